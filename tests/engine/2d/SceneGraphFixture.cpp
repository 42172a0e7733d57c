#include "tests/engine/2d/SceneGraphFixture.h"

#include "engine/2d/Camera.h"
#include "engine/2d/FontAtlasCache.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/DrawPrimitives.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"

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
  // The director purges the render caches only where the renderer is connected; the
  // programs and atlases made here without a GL context must not reach a later test
  // that draws.
  ge::FontAtlasCache::purgeCachedData();
  ge::DrawPrimitives::free();
  ge::GLProgramStateCache::destroyInstance();
  ge::GLProgramCache::destroyInstance();
  ge::disconnectSceneGraph();
  ge::disconnectEventDispatcher();
  ge::Camera::setVisitingCamera(nullptr);
}

}  // namespace zxtest
