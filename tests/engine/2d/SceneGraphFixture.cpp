#include "tests/engine/2d/SceneGraphFixture.h"

#include "engine/2d/Camera.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace zxtest {

void SceneGraphTest::SetUp() {
  ge::connectEventDispatcher();
  ge::Director::getInstance();
  ge::connectSceneGraph();
}

void SceneGraphTest::drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

void SceneGraphTest::TearDown() {
  drainPool();
  if (ge::Director::exists()) {
    ge::Director::getInstance()->end();
    ge::Director::getInstance()->mainLoop();
  }
  drainPool();
  ge::disconnectSceneGraph();
  ge::disconnectEventDispatcher();
  ge::Camera::setVisitingCamera(nullptr);
}

}  // namespace zxtest
