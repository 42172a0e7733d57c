#include "engine/editor-support/ui/ActionManagerEx.h"

#include <new>
#include <set>
#include <string>

#include <rapidjson/document.h>

#include "engine/2d/Component.h"
#include "engine/2d/Node.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"

namespace studio {

namespace {

ActionManagerEx* s_uiActionManager = nullptr;

// Sits on the root of a loaded tree; when the tree goes, its animations go with it.
class UiActionsOwnerComponent : public ge::Component {
 public:
  static constexpr const char* kName = "GEUiActionsOwner";
  UiActionsOwnerComponent() { setName(kName); }
  void addFile(const std::string& file) { files_.insert(file); }
  void onRemove() override {
    if (!s_uiActionManager || !getOwner()) return;
    for (const std::string& file : files_)
      s_uiActionManager->releaseActionsOfRoot(file, getOwner());
  }

 private:
  std::set<std::string> files_;
};

}  // namespace

ActionManagerEx* ActionManagerEx::getInstance() {
  if (!s_uiActionManager) s_uiActionManager = new (std::nothrow) ActionManagerEx();
  return s_uiActionManager;
}

void ActionManagerEx::destroyInstance() {
  if (!s_uiActionManager) return;
  ActionManagerEx* manager = s_uiActionManager;
  manager->releaseActions();
  s_uiActionManager = nullptr;
  delete manager;
}

ActionManagerEx::~ActionManagerEx() { actionDic_.clear(); }

std::string ActionManagerEx::fileKey(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

void ActionManagerEx::store(const std::string& key, ge::Ref* root,
                            ge::Vector<ActionObject*>&& actions) {
  // The earlier list is taken out before it stops: a stop can end a root, whose guard
  // comes back here and changes the table.
  auto found = actionDic_.find(key);
  if (found != actionDic_.end()) {
    ge::Vector<ActionObject*> earlier = std::move(found->second.actions);
    stopAll(earlier, found->second.root);
  }
  FileActions& entry = actionDic_[key];
  entry.actions = std::move(actions);
  entry.root = dynamic_cast<ge::Node*>(root);
  if (!entry.root) return;
  auto* guard =
      dynamic_cast<UiActionsOwnerComponent*>(entry.root->getComponent(UiActionsOwnerComponent::kName));
  if (!guard) {
    guard = new (std::nothrow) UiActionsOwnerComponent();
    if (!guard) return;
    entry.root->addComponent(guard);
    guard->release();
  }
  guard->addFile(key);
}

void ActionManagerEx::initWithDictionary(const char* jsonName, const rapidjson::Value& dic,
                                         ge::Ref* root) {
  auto* helper = DictionaryHelper::getInstance();
  if (!helper || !jsonName) return;
  ge::Vector<ActionObject*> actions;
  const int count = helper->getArrayCount_json(dic, "actionlist");
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& entry = helper->getDictionaryFromArray_json(dic, "actionlist", i);
    auto* action = new ActionObject();
    action->initWithDictionary(entry, root);
    actions.pushBack(action);
    action->release();
  }
  store(fileKey(jsonName), root, std::move(actions));
}

void ActionManagerEx::initWithBinary(const char* file, ge::Ref* root, BinLoader* loader,
                                     const stExpBinNode* node) {
  if (!file) return;
  ge::Vector<ActionObject*> actions;
  const stExpBinNode* children = loader && node ? node->GetChildArray(loader) : nullptr;
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    if (std::string(children[i].GetName(loader)) != "actionlist") continue;
    const stExpBinNode* entries = children[i].GetChildArray(loader);
    for (int e = 0; entries && e < children[i].GetChildNum(); ++e) {
      auto* action = new ActionObject();
      action->initWithBinary(loader, &entries[e], root);
      actions.pushBack(action);
      action->release();
    }
    break;
  }
  store(fileKey(file), root, std::move(actions));
}

ActionObject* ActionManagerEx::getActionByName(const char* jsonName, const char* actionName) {
  if (!jsonName || !actionName) return nullptr;
  auto found = actionDic_.find(fileKey(jsonName));
  if (found == actionDic_.end()) return nullptr;
  for (ActionObject* action : found->second.actions) {
    if (std::string(action->getName()) == actionName) return action;
  }
  return nullptr;
}

ActionObject* ActionManagerEx::playActionByName(const char* jsonName, const char* actionName) {
  ActionObject* action = getActionByName(jsonName, actionName);
  if (action) action->play();
  return action;
}

ActionObject* ActionManagerEx::playActionByName(const char* jsonName, const char* actionName,
                                                ge::CallFunc* func) {
  ActionObject* action = getActionByName(jsonName, actionName);
  if (action) action->play(func);
  return action;
}

ActionObject* ActionManagerEx::stopActionByName(const char* jsonName, const char* actionName) {
  ActionObject* action = getActionByName(jsonName, actionName);
  if (action) action->stop();
  return action;
}

void ActionManagerEx::releaseActions() {
  // One file at a time, each out of the table before it stops (see store).
  while (!actionDic_.empty()) {
    auto first = actionDic_.begin();
    ge::Vector<ActionObject*> actions = std::move(first->second.actions);
    ge::Node* root = first->second.root;
    actionDic_.erase(first);
    stopAll(actions, root);
  }
}

void ActionManagerEx::releaseActionsOfRoot(const std::string& jsonName, ge::Node* root) {
  auto found = actionDic_.find(jsonName);
  if (found == actionDic_.end() || found->second.root != root) return;
  // Hold the list while stopping: a callback must not see it half gone.
  ge::Vector<ActionObject*> actions = std::move(found->second.actions);
  actionDic_.erase(found);
  stopAll(actions, root, true);
}

void ActionManagerEx::stopAll(const ge::Vector<ActionObject*>& actions, ge::Node* root,
                              bool rootGoes) {
  // A root mid-destruction has already let go of the nodes it keeps apart from its
  // children (a scroll view's inner container with its items): no track may reach into
  // the tree then; the nodes still alive drop their own actions when they go.
  const bool dying = root && root->getReferenceCount() == 0;
  // A root kept only by its running animations goes after the last stop, not between.
  ge::Node* held = dying ? nullptr : root;
  if (held) held->retain();
  for (ActionObject* action : actions) {
    for (ActionNode* track : action->getActionNodes()) {
      if (dying || (rootGoes && track->getObject() == root)) track->setObject(nullptr);
    }
    action->stop();
  }
  if (held) held->release();
}

}  // namespace studio
