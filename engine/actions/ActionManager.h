#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "engine/base/Ref.h"
#include "engine/base/Vector.h"

namespace ge {

class Action;
class Node;
struct ActionTargetElement;

/// Runs the actions of every node: one element per node with actions, stepped once per
/// frame in the order the elements were created. Holds one reference on each running
/// action and on each node that has actions. Actions may add, remove and pause actions
/// of any node (their own included) while `update` steps them. Main thread only.
class ActionManager : public Ref {
 public:
  ActionManager();
  ~ActionManager() override;

  /// Appends the action to the node's list (retaining both) and starts it on the node.
  /// A node that already has actions keeps its own paused state. An action already in
  /// the node's list is not added again (it would be stopped and released twice).
  /// @param action [in] not null. @param target [in] not null.
  void addAction(Action* action, Node* target, bool paused);
  /// Removes every action of the node without stopping them.
  void removeAllActionsFromTarget(Node* target);
  void removeAllActions();
  /// Removes the action from its original target's list; it is not stopped.
  void removeAction(Action* action);
  void removeActionByTag(int tag, Node* target);
  void removeAllActionsByTag(int tag, Node* target);
  /// Removes every action sharing a bit with flags; nothing for flags 0.
  void removeActionsByFlags(unsigned int flags, Node* target);
  /// @return the first action with the tag, else null.
  Action* getActionByTag(int tag, const Node* target) const;
  Action* getActionByName(const std::string& name, const Node* target) const;
  /// Counts paused and finished-but-not-removed actions too.
  ssize_t getNumberOfRunningActionsInTarget(const Node* target) const;
  void pauseTarget(Node* target);
  void resumeTarget(Node* target);
  /// Pauses every element that was running. @return their nodes, in table order.
  Vector<Node*> pauseAllRunningActions();
  void resumeTargets(const Vector<Node*>& targets);

  /// Steps the actions of every unpaused node by dt seconds.
  void update(float dt);

 private:
  using Element = ActionTargetElement;

  Element* find(const Node* target) const;
  /// Makes room for one more action: capacity 4 at first, doubled when full.
  static void growActionList(Element* element);
  void removeActionAtIndex(ssize_t index, Element* element);
  void deleteTargetElement(Element* element);

  // Elements by node, plus an insertion-ordered list through their prev/next links so that
  // the pass can go on across insertions and deletions.
  std::unordered_map<const Node*, Element*> targets_;
  Element* head_ = nullptr;
  Element* tail_ = nullptr;
  Element* currentTarget_ = nullptr;
  bool currentTargetSalvaged_ = false;
};

}  // namespace ge
