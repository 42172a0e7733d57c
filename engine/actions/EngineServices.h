#pragma once

namespace ge {

/// Connects every engine service to the director's frame loop, in order: the event
/// dispatcher (and the configuration's events through it), the scene graph, the action
/// manager, the scene graph's caches (freed by the director's reset), and the renderer
/// with its texture cache. After it, Director::getInstance
/// makes a director whose passes run the actions, render the running scene through the
/// renderer and dispatch the director's events.
/// Main thread only; call once before the director is first used (the program entry
/// does, and tests that drive a director). A second call changes nothing.
void connectEngineServices();
/// Undoes connectEngineServices in reverse order. Call after the director's purge.
void disconnectEngineServices();

}  // namespace ge
