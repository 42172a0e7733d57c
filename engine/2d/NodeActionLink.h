#pragma once
#include <sys/types.h>

#include <string>

namespace ge {

class Action;
class ActionManager;
class Node;
class Ref;

/// How nodes reach the action manager, which lives in the action layer built on top of
/// the scene graph. The action layer fills the hooks once on the main thread before nodes
/// are made; while `defaultManager` is null nodes have no action manager and their action
/// calls do nothing (getters give null or 0). Main thread only.
struct NodeActionLink {
  /// The director's action manager, taken by every new node.
  ActionManager* (*defaultManager)() = nullptr;
  /// The manager as a reference-counted object (the node retains its manager).
  Ref* (*asRef)(ActionManager*) = nullptr;
  void (*addAction)(ActionManager*, Action*, Node* target, bool paused) = nullptr;
  void (*removeAllActionsFromTarget)(ActionManager*, Node* target) = nullptr;
  void (*removeAction)(ActionManager*, Action*) = nullptr;
  void (*removeActionByTag)(ActionManager*, int tag, Node* target) = nullptr;
  void (*removeAllActionsByTag)(ActionManager*, int tag, Node* target) = nullptr;
  void (*removeActionsByFlags)(ActionManager*, unsigned int flags, Node* target) = nullptr;
  Action* (*getActionByTag)(ActionManager*, int tag, const Node* target) = nullptr;
  Action* (*getActionByName)(ActionManager*, const std::string& name,
                             const Node* target) = nullptr;
  ssize_t (*getNumberOfRunningActionsInTarget)(ActionManager*, const Node* target) = nullptr;
  void (*pauseTarget)(ActionManager*, Node* target) = nullptr;
  void (*resumeTarget)(ActionManager*, Node* target) = nullptr;
};

/// Installs the hooks (copied); a default-constructed link removes them.
void setNodeActionLink(const NodeActionLink& link);
const NodeActionLink& getNodeActionLink();

}  // namespace ge
