#pragma once
#include <sys/types.h>

#include <string>

namespace ge {

class Action;
class ActionManager;
class Node;
class Ref;

/// How nodes reach the action manager, which lives in the action layer built on top of
/// the scene graph. The action layer registers its implementation once on the main thread
/// before nodes are made (connectActions) and keeps it registered, so that nodes still
/// alive can give their manager back. While none is registered new nodes have no action
/// manager and their action calls do nothing (getters give null or 0); a node that holds a
/// manager without a registered implementation aborts. Main thread only.
class NodeActions {
 public:
  virtual ~NodeActions() = default;
  /// The director's action manager, taken by every new node.
  virtual ActionManager* defaultManager() = 0;
  /// The manager as a reference-counted object (the node retains its manager).
  virtual Ref* asRef(ActionManager* manager) = 0;
  virtual void addAction(ActionManager* manager, Action* action, Node* target, bool paused) = 0;
  virtual void removeAllActionsFromTarget(ActionManager* manager, Node* target) = 0;
  virtual void removeAction(ActionManager* manager, Action* action) = 0;
  virtual void removeActionByTag(ActionManager* manager, int tag, Node* target) = 0;
  virtual void removeAllActionsByTag(ActionManager* manager, int tag, Node* target) = 0;
  virtual void removeActionsByFlags(ActionManager* manager, unsigned int flags,
                                    Node* target) = 0;
  virtual Action* getActionByTag(ActionManager* manager, int tag, const Node* target) = 0;
  virtual Action* getActionByName(ActionManager* manager, const std::string& name,
                                  const Node* target) = 0;
  virtual ssize_t getNumberOfRunningActionsInTarget(ActionManager* manager,
                                                    const Node* target) = 0;
  virtual void pauseTarget(ActionManager* manager, Node* target) = 0;
  virtual void resumeTarget(ActionManager* manager, Node* target) = 0;
};

/// Registers the action layer's implementation (not owned); null unregisters it.
void setNodeActions(NodeActions* actions);
/// The registered implementation, or null.
NodeActions* getNodeActions();
/// The registered implementation; aborts with a message when none is registered.
NodeActions& nodeActions();

}  // namespace ge
