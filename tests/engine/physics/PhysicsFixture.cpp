/*
 * Builds and takes down a headless physics scene without gravity that tests step by hand. The
 * scene is retained so that it outlives pool drains, and it's released and the pool drained while
 * the physics link is still connected.
 */
#include "tests/engine/physics/PhysicsFixture.h"

#include "engine/2d/Scene.h"
#include "engine/base/EventDispatcher.h"
#include "engine/physics/PhysicsLink.h"
#include "engine/physics/PhysicsWorld.h"

namespace zxtest {

void PhysicsTest::SetUp() {
  SceneGraphTest::SetUp();
  ge::connectPhysics();
  scene = ge::Scene::createWithPhysics();
  ASSERT_NE(nullptr, scene);
  scene->retain();
  world = scene->getPhysicsWorld();
  ASSERT_NE(nullptr, world);
  world->setGravity(ge::Vec2(0, 0));
  scene->getEventDispatcher()->setEnabled(true);  // as a director with a view does
}

void PhysicsTest::TearDown() {
  // The scene is null if its creation failed in SetUp.
  if (scene) scene->release();
  scene = nullptr;
  world = nullptr;
  drainPool();
  ge::disconnectPhysics();
  SceneGraphTest::TearDown();
}

void PhysicsTest::frames(int n, float dt) {
  for (int i = 0; i < n; ++i) scene->stepPhysicsAndNavigation(dt);
}

}  // namespace zxtest
