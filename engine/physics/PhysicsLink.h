#pragma once

namespace ge {

/// Connects 2D physics to the scene graph: physics scenes, bodies on nodes and the
/// per-frame step. Call once on the main thread before physics scenes are made.
void connectPhysics();
void disconnectPhysics();

}  // namespace ge
