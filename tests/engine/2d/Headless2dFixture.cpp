/*
 * Ends a scene-graph test, then drops the shared program cache.
 */
#include "tests/engine/2d/Headless2dFixture.h"

#include "engine/renderer/GLProgramCache.h"

namespace zxtest {

void Headless2dTest::TearDown() {
  SceneGraphTest::TearDown();
  ge::GLProgramCache::destroyInstance();
}

}  // namespace zxtest
