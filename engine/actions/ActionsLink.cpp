#include "engine/actions/ActionsLink.h"

#include "engine/2d/Node.h"
#include "engine/2d/NodeActionLink.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/TransitionFlip.h"
#include "engine/platform/DirectorServices.h"

namespace ge {

namespace {

ActionManager* s_actionManager = nullptr;  // main thread only

// The node hooks work on whichever manager a node holds; they stay installed after
// disconnectActions so that nodes still alive can give theirs back.
NodeActionLink makeNodeLink() {
  NodeActionLink link;
  link.defaultManager = [] { return s_actionManager; };
  link.asRef = [](ActionManager* m) -> Ref* { return m; };
  link.addAction = [](ActionManager* m, Action* a, Node* n, bool paused) { m->addAction(a, n, paused); };
  link.removeAllActionsFromTarget = [](ActionManager* m, Node* n) { m->removeAllActionsFromTarget(n); };
  link.removeAction = [](ActionManager* m, Action* a) { m->removeAction(a); };
  link.removeActionByTag = [](ActionManager* m, int tag, Node* n) { m->removeActionByTag(tag, n); };
  link.removeAllActionsByTag = [](ActionManager* m, int tag, Node* n) { m->removeAllActionsByTag(tag, n); };
  link.removeActionsByFlags = [](ActionManager* m, unsigned int flags, Node* n) {
    m->removeActionsByFlags(flags, n);
  };
  link.getActionByTag = [](ActionManager* m, int tag, const Node* n) { return m->getActionByTag(tag, n); };
  link.getActionByName = [](ActionManager* m, const std::string& name, const Node* n) {
    return m->getActionByName(name, n);
  };
  link.getNumberOfRunningActionsInTarget = [](ActionManager* m, const Node* n) {
    return m->getNumberOfRunningActionsInTarget(n);
  };
  link.pauseTarget = [](ActionManager* m, Node* n) { m->pauseTarget(n); };
  link.resumeTarget = [](ActionManager* m, Node* n) { m->resumeTarget(n); };
  return link;
}

// The action layer's services to the director: the manager's update and the transitions.
class ActionLayerServices : public ActionServices {
 public:
  void updateActions(float dt) override {
    if (s_actionManager) s_actionManager->update(dt);
  }
  bool isTransition(Scene* scene) override {
    return dynamic_cast<TransitionScene*>(scene) != nullptr;
  }
  Scene* createFlipXTransition(float seconds, Scene* scene) override {
    return TransitionFlipX::create(seconds, scene);
  }
};

ActionLayerServices s_services;

}  // namespace

ActionManager* getActionManager() { return s_actionManager; }

void connectActions() {
  if (!s_actionManager) s_actionManager = new ActionManager();
  setNodeActionLink(makeNodeLink());
  setActionServices(&s_services);
}

void disconnectActions() {
  setActionServices(nullptr);
  if (s_actionManager) {
    ActionManager* manager = s_actionManager;
    s_actionManager = nullptr;
    manager->release();
  }
}

}  // namespace ge
