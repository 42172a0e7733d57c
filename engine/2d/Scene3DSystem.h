#pragma once
#include "engine/base/Ref.h"

namespace ge {

class Camera;
class Renderer;

/// A per-scene system above the scene graph (the 3D physics world, the navigation mesh)
/// that the scene steps once per frame and lets draw in each camera pass. Main thread only.
class Scene3DSystem : public Ref {
 public:
  ~Scene3DSystem() override = default;
  /// The frame step, after the 2D physics step.
  virtual void sceneStep(float dt) = 0;
  /// Draws the system's debug view into renderer, with the camera's view-projection loaded
  /// as the projection. The navigation mesh draws in its debug camera's pass; the 3D physics
  /// world once a frame after the passes, while isSceneDebugDrawEnabled.
  virtual void sceneDraw(Renderer* renderer, Camera* camera) = 0;
  virtual bool isSceneDebugDrawEnabled() const { return true; }
};

}  // namespace ge
