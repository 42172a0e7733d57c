// Needs an X display. Scrolls through a 512 x 512 x 300 signed 16-bit series in a
// 1024 x 1024 window, one slice per frame, through the processor and the shader slice
// node, against a plain loop in the same run that updates one 16-bit texture with
// glTexSubImage2D and draws it, filtered linearly, on one quad per frame. Each measurement
// is the mean wall time of a frame (finished with glFinish) over kFrames frames, node and
// plain frames taken in turn; rounds interleave the paths (rzRounds.h). Goal: each node at
// most 1.3 x the plain loop.
//   zxbench_rzviewer --benchmark_filter=ScrollRounds
// For instruction counts of the three loops (the rasteriser on the calling thread; the
// counted run turns the shader node's slow-frame guard off, as every frame is slow there):
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --toggle-collect='*counted*Frames*'
//     zxbench_rzviewer --benchmark_filter=ScrollCounted
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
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
#include "rzRounds.h"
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
  // One frame first: a director that has measured none reports a second per frame, which
  // the shader node's slow-frame guard would take for a slow machine.
  director->mainLoop();
  ready = true;
  return true;
}

void drain() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

constexpr int kFrames = 30;
constexpr int kRounds = 7;

// A scene with one render window showing the series through one slice node.
struct NodeScene {
  ge::Scene* scene = nullptr;
  rzImageSDK::rzNodeImage* node = nullptr;
  int next = 0;
};

bool makeNodeScene(bool shader, NodeScene* out) {
  ge::Scene* scene = ge::Scene::create();
  rzImageSDK::rzRenderWindowBase* window = rzImageSDK::rzRenderWindowBase::create();
  window->setContentSize(ge::Size(kWindow, kWindow));
  window->setCameraPosition(ge::Vec3(0, 0, -1000));
  scene->addChild(window);
  rzImageSDK::rzNodeImage* node =
      shader ? rzImageSDK::rzNodeImageByShader::create() : rzImageSDK::rzNodeImage::create();
  if (!node || node->usesShader() != shader) return false;
  rzImageSDK::rzClut* clut = rzImageSDK::rzClut::create();
  clut->setWindowF(400, 40);
  node->setClut(clut);
  node->setSlice(series().slices[0].get());
  window->addActorNode(node);
  ge::Director* director = ge::Director::getInstance();
  if (director->getRunningScene())
    director->replaceScene(scene);
  else
    director->runWithScene(scene);
  out->scene = scene;
  out->node = node;
  for (int i = 0; i < 3; ++i) {
    director->mainLoop();
    drain();
  }
  return true;
}

[[gnu::noinline]] void nodeFrame(NodeScene& s) {
  s.node->setSlice(series().slices[s.next++ % kSlices].get());
  ge::Director::getInstance()->mainLoop();
  glFinish();
  drain();
}

// The reference: one 16-bit texture updated in place and one quad, per frame.
struct PlainLoop {
  GLuint texture = 0;
  int next = 0;
  PlainLoop() {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Linear, as both nodes show a slice.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE16, kSide, kSide, 0, GL_LUMINANCE,
                 GL_UNSIGNED_SHORT, nullptr);
    ge::GL::invalidateStateCache();
  }
  ~PlainLoop() {
    glDeleteTextures(1, &texture);
    ge::GL::invalidateStateCache();
  }
};

[[gnu::noinline]] void plainFrame(PlainLoop& p) {
  // A bare draw: none of the tests or the blending the node's frame may have left on.
  glUseProgram(0);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glViewport(0, 0, kWindow, kWindow);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, p.texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSide, kSide, GL_LUMINANCE, GL_UNSIGNED_SHORT,
                  series().slices[p.next++ % kSlices]->pixels);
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

// One round of a node path: kFrames frames of the node and kFrames of the plain loop in
// turn, each timed on its own, so that both see the same load; out: mean ms per frame.
void pairedRound(bool shader, double* nodeMs, double* plainMs) {
  using Clock = std::chrono::steady_clock;
  NodeScene s;
  *nodeMs = *plainMs = 0;
  if (!makeNodeScene(shader, &s)) return;
  PlainLoop p;
  Clock::duration node{}, plain{};
  for (int i = 0; i < kFrames; ++i) {
    for (int k = 0; k < 2; ++k) {
      const auto start = Clock::now();
      if ((i + k) % 2 == 0) {
        nodeFrame(s);
        node += Clock::now() - start;
      } else {
        plainFrame(p);
        plain += Clock::now() - start;
        ge::GL::invalidateStateCache();  // the director's frame sets its state afresh
      }
    }
  }
  if (s.node->usesShader() != shader)
    std::printf("the shader node left the shader path (a slow frame): this round is void\n");
  *nodeMs = std::chrono::duration<double, std::milli>(node).count() / kFrames;
  *plainMs = std::chrono::duration<double, std::milli>(plain).count() / kFrames;
}

void BM_ScrollRounds(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  NodeScene probe;
  if (!makeNodeScene(true, &probe)) {
    state.SkipWithError("the shader slice node cannot be made");
    return;
  }
  for (auto _ : state) {
    // [path][0]: the plain loop's frames, [path][1]: the node's, one entry per round.
    std::vector<std::vector<double>> measured[2] = {{{}, {}}, {{}, {}}};
    for (int r = 0; r < kRounds; ++r) {
      for (int k = 0; k < 2; ++k) {
        const int path = (r + k) % 2;  // 0 shader, 1 processor; the first turns each round
        double node = 0, plain = 0;
        pairedRound(path == 0, &node, &plain);
        measured[path][0].push_back(plain);
        measured[path][1].push_back(node);
      }
    }
    const char* names[2] = {"shader", "processor"};
    for (int path = 0; path < 2; ++path)
      rzbench::report(state, std::string("scrolling 512 x 512 x 300 in 1024 x 1024, ") + names[path] +
                                 " node, frames paired with the reference's",
                      "glTexSubImage2D of a 16-bit texture and one quad", {{names[path], nullptr}},
                      measured[path], rzbench::Goal{1.3, true}, "ms");
  }
}

// Distinct bodies (a flag each), so that the linker folds none of them into another.
[[gnu::noinline]] void countedShaderFrames(NodeScene& s) {
  static volatile int runs = 0;
  runs = runs + 1;
  for (int i = 0; i < 10; ++i) nodeFrame(s);
}
[[gnu::noinline]] void countedProcessorFrames(NodeScene& s) {
  static volatile int runs = 0;
  runs = runs + 2;
  for (int i = 0; i < 10; ++i) nodeFrame(s);
}
[[gnu::noinline]] void countedPlainFrames(PlainLoop& p) {
  for (int i = 0; i < 10; ++i) plainFrame(p);
}

// Ten frames of each loop after a warm-up, for instruction counts.
void BM_ScrollCounted(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  rzImageSDK::rzNodeImageByShader::TEST_setFrameTimeGuard(false);
  for (auto _ : state) {
    NodeScene shader, processor;
    if (makeNodeScene(true, &shader)) countedShaderFrames(shader);
    if (makeNodeScene(false, &processor)) countedProcessorFrames(processor);
    PlainLoop plain;
    plainFrame(plain);
    countedPlainFrames(plain);
  }
  rzImageSDK::rzNodeImageByShader::TEST_setFrameTimeGuard(true);
}

}  // namespace

BENCHMARK(BM_ScrollRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScrollCounted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
