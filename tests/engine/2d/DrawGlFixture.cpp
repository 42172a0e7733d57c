#include "tests/engine/2d/DrawGlFixture.h"

#include <GL/gl.h>

#include <cstdlib>

#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextureCache.h"
#include "tests/support/DisplayRetry.h"

namespace zxtest {

namespace {
ge::Renderer* s_renderer = nullptr;
ge::TextureCache* s_cache = nullptr;
}  // namespace

void DrawGlTest::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  // Programs cached before this window (by headless tests, without a context) failed to
  // build: the caches start afresh in the new context.
  ge::GLProgramStateCache::destroyInstance();
  ge::GLProgramCache::destroyInstance();
  ge::connectEventDispatcher();
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, stencilBits});
  view = retryWhileDisplayBusy([this] {
    return ge::GLViewImpl::createWithRect("DrawGl", ge::Rect(0, 0, viewW, viewH), 1.0f);
  });
  ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
  ge::GL::invalidateStateCache();  // a new context: nothing is bound in it yet
  ge::connectSceneGraph();
  director = ge::Director::getInstance();
  director->setOpenGLView(view);
  director->setProjection(ge::Director::Projection::_2D);
  renderer = new ge::Renderer();
  renderer->initGLView();
  ge::setRenderer(renderer);
  // The mirror of the GL state, through which state blocks reach GL, as the director's
  // own renderer services make it.
  ge::RenderState::initialize();
  // Group commands take their queues from the linked renderer.
  s_renderer = renderer;
  ge::setLinkedRenderer(s_renderer);
  s_cache = new ge::TextureCache(director->getScheduler());
  ge::setLinkedTextureCache(s_cache);
  afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
        pixels.assign(static_cast<size_t>(viewW) * viewH * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, viewW, viewH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
}

void DrawGlTest::TearDown() {
  if (afterDraw && ge::getEventDispatcher())
    ge::getEventDispatcher()->removeEventListener(afterDraw);
  drainPool();
  // The cache unregisters from the director's scheduler: it goes first.
  if (s_cache != nullptr) {
    s_cache->waitForQuit();
    s_cache->release();
    s_cache = nullptr;
  }
  {
    ge::setLinkedTextureCache(nullptr);
  }
  if (ge::Director::exists()) {
    ge::Director::getInstance()->end();
    ge::Director::getInstance()->mainLoop();
  }
  drainPool();
  ge::RenderState::finalize();
  ge::setRenderer(nullptr);
  ge::setLinkedRenderer(nullptr);
  delete renderer;
  s_renderer = nullptr;
  ge::disconnectSceneGraph();
  ge::disconnectEventDispatcher();
  // Programs belong to this window's context, which is gone now.
  ge::GLProgramStateCache::destroyInstance();
  ge::GLProgramCache::destroyInstance();
}

void DrawGlTest::drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

ge::Scene* DrawGlTest::makeScene() {
  return ge::Scene::create();
}

void DrawGlTest::showFrame(ge::Scene* scene) {
  if (director->getRunningScene() == nullptr)
    director->runWithScene(scene);
  else if (director->getRunningScene() != scene)
    director->replaceScene(scene);
  for (int i = 0; i < 3; ++i) {
    pixels.clear();
    director->mainLoop();
    drainPool();
  }
  ASSERT_EQ(static_cast<size_t>(viewW) * viewH * 4, pixels.size());
}

DrawGlTest::Pixel DrawGlTest::at(int x, int y) const {
  const unsigned char* p = &pixels[(static_cast<size_t>(y) * viewW + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace zxtest
