#pragma once

namespace ge {

class ActionManager;

/// The one action manager of the process, which the director's frame steps (its
/// per-frame update at the lowest priority). Null before connectActions.
ActionManager* getActionManager();

/// Makes the action manager (once), registers the action layer's services with the
/// director (ActionServices: the manager's per-frame update, transition scenes and the flip
/// of an animated popScene) and connects the nodes to it (NodeActions: every new node
/// takes this manager). Main thread, before the first frame and before nodes are made.
void connectActions();
/// Unregisters the services and drops the process's reference on the manager; new nodes
/// get no manager. Nodes still alive keep theirs (and its actions) until they go.
void disconnectActions();

}  // namespace ge
