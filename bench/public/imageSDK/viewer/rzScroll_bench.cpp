// Needs an X display. Scrolls through a 512 x 512 x 300 signed 16-bit series in a
// 1024 x 1024 window, one slice per frame, through the processor and the shader slice
// node, against a plain loop in the same run that updates one texture with
// glTexSubImage2D and draws one quad per frame. Time is per frame (wall, with the frame
// finished); CPU is the main thread's per frame; "fps" is frames per second.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextureCache.h"
#include "public/imageSDK/viewer/rzClut.h"
#include "public/imageSDK/viewer/rzNodeImageByShader.h"
#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyMainScheduler.h"
#include "rzVolumeFixture.h"

namespace {

constexpr int kSide = 512;
constexpr int kSlices = 300;
constexpr int kWindow = 1024;

ge::Renderer* g_renderer = nullptr;
ge::TextureCache* g_cache = nullptr;
ge::GLView* g_view = nullptr;

struct Series {
  std::vector<int16_t> pixels;
  std::vector<std::unique_ptr<rzImageSDK::rzSlice>> slices;
  Series() : pixels(static_cast<size_t>(kSide) * kSide * kSlices) {
    for (int k = 0; k < kSlices; ++k) {
      auto s = std::make_unique<rzImageSDK::rzSlice>();
      s->columns = s->rows = kSide;
      s->spacingX = s->spacingY = 2.0f;  // 1024 mm: the window at one point per millimetre
      s->pixelType = rzImageSDK::kPixelInt16;
      int16_t* p = pixels.data() + static_cast<size_t>(k) * kSide * kSide;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
          p[y * kSide + x] = static_cast<int16_t>((x + 2 * y + 5 * k) % 2000 - 1000);
      s->pixels = p;
      s->matrix.m[12] = s->matrix.m[13] = -511.0f;
      s->loaded = true;
      slices.push_back(std::move(s));
    }
  }
  ~Series() {
    for (auto& s : slices) s->pixels = nullptr;
  }
};

Series& series() {
  static Series s;
  return s;
}

bool setUp() {
  static bool ready = false, tried = false;
  if (tried) return ready;
  tried = true;
  ge::connectEventDispatcher();
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  g_view = ge::GLViewImpl::createWithRect("scroll", ge::Rect(0, 0, kWindow, kWindow), 1.0f);
  if (!g_view) return false;
  ge::connectSceneGraph();
  ge::Director* director = ge::Director::getInstance();
  director->setOpenGLView(g_view);
  director->setProjection(ge::Director::Projection::_2D);
  g_renderer = new ge::Renderer();
  g_renderer->initGLView();
  ge::setRenderer(g_renderer);
  g_cache = new ge::TextureCache(director->getScheduler());
  ge::setLinkedRenderer(g_renderer);
  ge::setLinkedTextureCache(g_cache);
  ge::FileUtils::getInstance()->addSearchPath(rztest::resourceRoot(), true);
  KyUI::setMainScheduler(director->getScheduler());
  rzImageSDK::rzNodeImageByShader::TEST_setFrameTimeGuard(false);
  ready = true;
  return true;
}

void drain() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

void report(benchmark::State& state) {
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ScrollNode(benchmark::State& state, bool shader) {
  if (!setUp()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  Series& s = series();
  ge::Director* director = ge::Director::getInstance();
  ge::Scene* scene = ge::Scene::create();
  rzImageSDK::rzRenderWindowBase* window = rzImageSDK::rzRenderWindowBase::create();
  window->setContentSize(ge::Size(kWindow, kWindow));
  window->setCameraPosition(ge::Vec3(0, 0, -1000));
  scene->addChild(window);
  rzImageSDK::rzNodeImage* node =
      shader ? rzImageSDK::rzNodeImageByShader::create() : rzImageSDK::rzNodeImage::create();
  if (!node || node->usesShader() != shader) {
    state.SkipWithError("the slice node of this path cannot be made");
    return;
  }
  rzImageSDK::rzClut* clut = rzImageSDK::rzClut::create();
  clut->setWindowF(400, 40);
  node->setClut(clut);
  node->setSlice(s.slices[0].get());
  window->addActorNode(node);
  if (director->getRunningScene())
    director->replaceScene(scene);
  else
    director->runWithScene(scene);
  for (int i = 0; i < 3; ++i) {
    director->mainLoop();
    drain();
  }
  int k = 0;
  for (auto _ : state) {
    node->setSlice(s.slices[k++ % kSlices].get());
    director->mainLoop();
    glFinish();
    drain();
  }
  report(state);
}

// The reference: one 16-bit texture updated in place and one quad, per frame.
void BM_ScrollPlainLoop(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  Series& s = series();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE16, kSide, kSide, 0, GL_LUMINANCE, GL_UNSIGNED_SHORT,
               nullptr);
  glUseProgram(0);
  int k = 0;
  for (auto _ : state) {
    glViewport(0, 0, kWindow, kWindow);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_LUMINANCE, GL_UNSIGNED_SHORT,
                    s.slices[k++ % kSlices]->pixels);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0, 1);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, -1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, 1);
    glTexCoord2f(1, 0);
    glVertex2f(1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    g_view->swapBuffers();
    glFinish();
  }
  glDeleteTextures(1, &texture);
  ge::GL::invalidateStateCache();
  report(state);
}

}  // namespace

BENCHMARK(BM_ScrollPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScrollNode, shader, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ScrollNode, processor, false)->Unit(benchmark::kMillisecond)->UseRealTime();
