#pragma once

namespace ge {

class ActionManager;

/// The one action manager of the process, which the director's frame steps (its
/// per-frame update at the lowest priority). Null before connectActions.
ActionManager* getActionManager();

/// Makes the action manager (once), hands its update to the director's frame through
/// EngineHooks::updateActions and connects the nodes to it (NodeActionLink: every new node
/// takes this manager). Main thread, before the first frame and before nodes are made.
void connectActions();
/// Empties the frame hook and drops the process's reference on the manager; new nodes get
/// no manager. Nodes still alive keep theirs (and its actions) until they go.
void disconnectActions();

}  // namespace ge
