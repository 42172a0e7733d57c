#include "engine/actions/ActionManager.h"

#include <algorithm>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/actions/Action.h"

namespace ge {

namespace {
constexpr size_t kInitialListCapacity = 4;
}

// One node with actions.
struct ActionTargetElement {
  std::vector<Action*> actions;  // each holds one reference
  Node* target = nullptr;        // retained
  ssize_t actionIndex = 0;
  Action* currentAction = nullptr;
  bool currentActionSalvaged = false;
  bool paused = false;
  ActionTargetElement* prev = nullptr;
  ActionTargetElement* next = nullptr;
};

ActionManager::ActionManager() = default;

ActionManager::~ActionManager() { removeAllActions(); }

ActionManager::Element* ActionManager::find(const Node* target) const {
  auto it = targets_.find(target);
  return it == targets_.end() ? nullptr : it->second;
}

void ActionManager::deleteTargetElement(Element* element) {
  for (Action* action : element->actions) action->release();
  element->actions.clear();
  targets_.erase(element->target);
  if (element->prev) element->prev->next = element->next; else head_ = element->next;
  if (element->next) element->next->prev = element->prev; else tail_ = element->prev;
  element->target->release();
  delete element;
}

void ActionManager::addAction(Action* action, Node* target, bool paused) {
  if (!action || !target) return;
  Element* element = find(target);
  if (!element) {
    element = new Element();
    element->paused = paused;
    target->retain();
    element->target = target;
    targets_.emplace(target, element);
    element->prev = tail_;
    if (tail_) tail_->next = element; else head_ = element;
    tail_ = element;
  }
  std::vector<Action*>& list = element->actions;
  growActionList(element);
  list.push_back(action);
  action->retain();
  action->startWithTarget(target);
}

void ActionManager::growActionList(Element* element) {
  std::vector<Action*>& list = element->actions;
  if (list.capacity() == 0) list.reserve(kInitialListCapacity);
  else if (list.size() == list.capacity()) list.reserve(list.capacity() * 2);
}

void ActionManager::removeActionAtIndex(ssize_t index, Element* element) {
  Action* action = element->actions[index];
  if (action == element->currentAction && !element->currentActionSalvaged) {
    action->retain();
    element->currentActionSalvaged = true;
  }
  element->actions.erase(element->actions.begin() + index);
  action->release();
  if (element->actionIndex >= index) element->actionIndex--;
  if (element->actions.empty()) {
    if (currentTarget_ == element) currentTargetSalvaged_ = true;
    else deleteTargetElement(element);
  }
}

void ActionManager::removeAllActionsFromTarget(Node* target) {
  if (!target) return;
  Element* element = find(target);
  if (!element) return;
  std::vector<Action*>& list = element->actions;
  if (element->currentAction && !element->currentActionSalvaged &&
      std::find(list.begin(), list.end(), element->currentAction) != list.end()) {
    element->currentAction->retain();
    element->currentActionSalvaged = true;
  }
  while (!list.empty()) {
    Action* last = list.back();
    list.pop_back();
    last->release();
  }
  if (currentTarget_ == element) currentTargetSalvaged_ = true;
  else deleteTargetElement(element);
}

void ActionManager::removeAllActions() {
  for (Element* element = head_; element;) {
    Element* next = element->next;
    removeAllActionsFromTarget(element->target);
    element = next;
  }
}

void ActionManager::removeAction(Action* action) {
  if (!action) return;
  Element* element = find(action->getOriginalTarget());
  if (!element) return;
  auto& list = element->actions;
  auto it = std::find(list.begin(), list.end(), action);
  if (it != list.end()) removeActionAtIndex(it - list.begin(), element);
}

void ActionManager::removeActionByTag(int tag, Node* target) {
  Element* element = find(target);
  if (!element) return;
  auto& list = element->actions;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->getTag() == tag && list[i]->getOriginalTarget() == target) {
      removeActionAtIndex(static_cast<ssize_t>(i), element);
      return;
    }
  }
}

void ActionManager::removeAllActionsByTag(int tag, Node* target) {
  Element* element = find(target);
  if (!element) return;
  // The element may be deleted by the last removal.
  ssize_t i = 0;
  ssize_t count = static_cast<ssize_t>(element->actions.size());
  while (i < count) {
    Action* action = element->actions[i];
    if (action->getTag() == tag && action->getOriginalTarget() == target) {
      bool last = count == 1;
      removeActionAtIndex(i, element);
      if (last) return;
      --count;
    } else {
      ++i;
    }
  }
}

void ActionManager::removeActionsByFlags(unsigned int flags, Node* target) {
  if (flags == 0) return;
  Element* element = find(target);
  if (!element) return;
  ssize_t i = 0;
  ssize_t count = static_cast<ssize_t>(element->actions.size());
  while (i < count) {
    Action* action = element->actions[i];
    if ((action->getFlags() & flags) != 0 && action->getOriginalTarget() == target) {
      bool last = count == 1;
      removeActionAtIndex(i, element);
      if (last) return;
      --count;
    } else {
      ++i;
    }
  }
}

Action* ActionManager::getActionByTag(int tag, const Node* target) const {
  Element* element = find(target);
  if (!element) return nullptr;
  for (Action* action : element->actions)
    if (action->getTag() == tag) return action;
  return nullptr;
}

Action* ActionManager::getActionByName(const std::string& name, const Node* target) const {
  Element* element = find(target);
  if (!element) return nullptr;
  for (Action* action : element->actions)
    if (action->getName() == name) return action;
  return nullptr;
}

ssize_t ActionManager::getNumberOfRunningActionsInTarget(const Node* target) const {
  Element* element = find(target);
  return element ? static_cast<ssize_t>(element->actions.size()) : 0;
}

void ActionManager::pauseTarget(Node* target) {
  if (Element* element = find(target)) element->paused = true;
}

void ActionManager::resumeTarget(Node* target) {
  if (Element* element = find(target)) element->paused = false;
}

Vector<Node*> ActionManager::pauseAllRunningActions() {
  Vector<Node*> paused;
  for (Element* element = head_; element; element = element->next) {
    if (!element->paused) {
      element->paused = true;
      paused.pushBack(element->target);
    }
  }
  return paused;
}

void ActionManager::resumeTargets(const Vector<Node*>& targets) {
  for (Node* node : targets) resumeTarget(node);
}

void ActionManager::update(float dt) {
  for (Element* element = head_; element;) {
    currentTarget_ = element;
    currentTargetSalvaged_ = false;
    if (!element->paused && !element->actions.empty()) {
      for (element->actionIndex = 0;
           element->actionIndex < static_cast<ssize_t>(element->actions.size());
           element->actionIndex++) {
        element->currentAction = element->actions[element->actionIndex];
        if (!element->currentAction) continue;
        element->currentActionSalvaged = false;
        element->currentAction->step(dt);
        if (element->currentActionSalvaged) {
          // Removed during its own step: drop the salvage reference, no isDone, no stop.
          element->currentAction->release();
        } else if (element->currentAction->isDone()) {
          element->currentAction->stop();
          Action* action = element->currentAction;
          element->currentAction = nullptr;
          removeAction(action);
        }
        element->currentAction = nullptr;
      }
    }
    Element* next = element->next;
    if (currentTargetSalvaged_ && element->actions.empty()) deleteTargetElement(element);
    element = next;
  }
  currentTarget_ = nullptr;
}

}  // namespace ge
