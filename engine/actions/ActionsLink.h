#pragma once

namespace ge {

class ActionManager;

/// The one action manager of the process, which the director's frame steps (its
/// per-frame update at the lowest priority). Null before connectActions.
ActionManager* getActionManager();

/// Makes the action manager (once) and hands its update to the director's frame through
/// EngineHooks::updateActions. Main thread, before the first frame.
void connectActions();
/// Empties the hook and releases the manager with every action it still runs.
void disconnectActions();

}  // namespace ge
