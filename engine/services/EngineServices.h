#pragma once

namespace ge {

/// Starts the engine in order: the file utilities and the configuration, the event
/// dispatcher, the scene graph, the action layer (actions and transitions) and the renderer
/// with its texture cache, each registering its services with the director. After it,
/// Director::getInstance makes a director whose passes run the actions, render the running
/// scene through the renderer and dispatch the director's events.
/// Main thread only; call once before the director is first used (the program entry
/// does, and tests that drive a director). A second call changes nothing.
void connectEngineServices();
/// The engine's one shut-down: undoes connectEngineServices in reverse order, then
/// destroys the user defaults, the configuration and the file utilities. Call after the
/// director's purge.
void disconnectEngineServices();

}  // namespace ge
