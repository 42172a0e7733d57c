/*
 * Joins nodes and the director to the action manager through two adapter objects that hold no
 * state of their own. connectActions makes the manager and registers both adapters. After that, a
 * node's calls carry the manager to work on as an argument, while the director's frame step goes
 * to the process-wide pointer. disconnectActions withdraws the director's adapter and then gives
 * up the manager.
 */
#include "engine/actions/ActionsLink.h"

#include "engine/2d/Node.h"
#include "engine/2d/NodeActionLink.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/TransitionFlip.h"
#include "engine/platform/DirectorServices.h"

namespace ge {

namespace {

ActionManager* s_actionManager = nullptr;  // main thread only

// Works on whichever manager a node holds; stays registered after disconnectActions so
// that nodes still alive can give theirs back.
class ManagerNodeActions : public NodeActions {
 public:
  ActionManager* defaultManager() override { return s_actionManager; }
  // The upcast needs the complete ActionManager type; a null pointer stays null.
  Ref* asRef(ActionManager* m) override { return m; }
  void addAction(ActionManager* m, Action* a, Node* n, bool paused) override {
    // Goes to m rather than s_actionManager, as do the calls below, so a node that outlives
    // disconnectActions still reaches its own manager once the global pointer is null.
    m->addAction(a, n, paused);
  }
  void removeAllActionsFromTarget(ActionManager* m, Node* n) override {
    m->removeAllActionsFromTarget(n);
  }
  void removeAction(ActionManager* m, Action* a) override { m->removeAction(a); }
  void removeActionByTag(ActionManager* m, int tag, Node* n) override {
    m->removeActionByTag(tag, n);
  }
  void removeAllActionsByTag(ActionManager* m, int tag, Node* n) override {
    m->removeAllActionsByTag(tag, n);
  }
  void removeActionsByFlags(ActionManager* m, unsigned int flags, Node* n) override {
    m->removeActionsByFlags(flags, n);
  }
  Action* getActionByTag(ActionManager* m, int tag, const Node* n) override {
    return m->getActionByTag(tag, n);
  }
  Action* getActionByName(ActionManager* m, const std::string& name, const Node* n) override {
    return m->getActionByName(name, n);
  }
  ssize_t getNumberOfRunningActionsInTarget(ActionManager* m, const Node* n) override {
    return m->getNumberOfRunningActionsInTarget(n);
  }
  void pauseTarget(ActionManager* m, Node* n) override { m->pauseTarget(n); }
  void resumeTarget(ActionManager* m, Node* n) override { m->resumeTarget(n); }
};

ManagerNodeActions s_nodeActions;

// The action layer's services to the director: the manager's update and the transitions.
class ActionLayerServices : public ActionServices {
 public:
  void updateActions(float dt) override {
    // With no manager the frame step does nothing.
    if (s_actionManager) s_actionManager->update(dt);
  }
  bool isTransition(Scene* scene) override {
    // The cast also yields null for a null scene, so that counts as no transition.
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
  // A repeated call keeps the existing manager and its running actions; after disconnectActions a
  // fresh one is made.
  if (!s_actionManager) s_actionManager = new ActionManager();
  setNodeActions(&s_nodeActions);
  setActionServices(&s_services);
}

void disconnectActions() {
  // Unregistered first, so the director has no services to step by the time the manager is
  // released.
  setActionServices(nullptr);
  if (s_actionManager) {
    ActionManager* manager = s_actionManager;
    // Cleared before the release, so anything that runs during the manager's destruction gets null
    // from getActionManager instead of a dying object.
    s_actionManager = nullptr;
    manager->release();
  }
}

}  // namespace ge
