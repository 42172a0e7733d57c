#pragma once
#include "tests/engine/2d/SceneGraphFixture.h"

namespace ge {
class PhysicsWorld;
class Scene;
}  // namespace ge

namespace zxtest {

/// A headless physics scene (zero gravity unless a test sets it) with the physics link
/// connected.
class PhysicsTest : public SceneGraphTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// n frames of dt through the scene's frame step.
  void frames(int n, float dt);

  ge::Scene* scene = nullptr;
  ge::PhysicsWorld* world = nullptr;
};

}  // namespace zxtest
