// Needs an X display (DISPLAY=:77 on the shared machine). One iteration is one director
// pass: visit, render, swap. Counters: draw calls of the frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace {

// Measures whole frames of 10,000 small sprites, placed either directly in the scene or under one
// batch node, and either still or moving. setUp creates the window, renderer and texture once and
// leaves them in globals that all four benchmarks share. runSprites then builds a scene, hands it
// to the director, runs a few untimed frames and times the main loop. The batch count comes from
// the difference in the renderer's running counter.
constexpr int kSprites = 10000;
constexpr int kW = 512;
constexpr int kH = 384;

ge::Renderer* g_renderer = nullptr;
ge::TextureCache* g_cache = nullptr;
ge::Texture2D* g_texture = nullptr;

// The outcome of the first call is remembered, so after a failure later benchmarks get false at
// once instead of trying to open another window.
bool setUp() {
  static bool ready = false, tried = false;
  if (tried) return ready;
  tried = true;
  ge::connectEventDispatcher();
  // Has to come before the view is created, since a context's pixel format is fixed at creation.
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  ge::GLView* view = ge::GLViewImpl::createWithRect("sprites", ge::Rect(0, 0, kW, kH), 1.0f);
  if (!view) return false;
  ge::connectSceneGraph();
  ge::Director* director = ge::Director::getInstance();
  director->setOpenGLView(view);
  director->setProjection(ge::Director::Projection::_2D);
  // Comes after the view, because the renderer's and the texture's GL calls need a context.
  g_renderer = new ge::Renderer();
  g_renderer->initGLView();
  ge::setRenderer(g_renderer);
  g_cache = new ge::TextureCache(director->getScheduler());
  ge::setLinkedRenderer(g_renderer);
  ge::setLinkedTextureCache(g_cache);
  // A 64 x 64 sheet of 8 x 8 cells.
  std::vector<unsigned char> rgba(64 * 64 * 4);
  // Red wraps modulo 256 (texel 37 gives 259, stored as 3), green rises by 4 per row up to 252,
  // and alpha stays opaque.
  for (int i = 0; i < 64 * 64; ++i) {
    rgba[i * 4] = static_cast<unsigned char>(i * 7);
    rgba[i * 4 + 1] = static_cast<unsigned char>(i / 64 * 4);
    rgba[i * 4 + 2] = 128;
    rgba[i * 4 + 3] = 255;
  }
  g_texture = new ge::Texture2D();
  if (!g_texture->initWithData(rgba.data(), rgba.size(), ge::Texture2D::PixelFormat::RGBA8888,
                               64, 64, ge::Size(64, 64)))
    return false;
  ready = true;
  return true;
}

void drain() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

/// Builds a scene of kSprites sprites of 8 x 8 cells at fixed random places.
ge::Scene* buildScene(bool batched, std::vector<ge::Sprite*>* sprites) {
  // The pointers put in sprites carry no ownership; they are good only as long as the scene keeps
  // its children.
  ge::Scene* scene = ge::Scene::create();
  ge::Node* parent = scene;
  if (batched) {
    ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(g_texture, kSprites);
    scene->addChild(batch);
    parent = batch;
  }
  // The fixed seed gives the batched and the standalone scene the same layout, so their times can
  // be compared.
  std::mt19937 rnd(301);
  std::uniform_real_distribution<float> x(0, kW - 8), y(0, kH - 8);
  std::uniform_int_distribution<int> cell(0, 63);
  for (int i = 0; i < kSprites; ++i) {
    const int c = cell(rnd);
    // Cell 13 is column 5, row 1 of the sheet, which gives the rectangle at (40, 8).
    ge::Sprite* s = ge::Sprite::createWithTexture(g_texture, ge::Rect(c % 8 * 8, c / 8 * 8, 8, 8));
    s->setPosition(x(rnd), y(rnd));
    parent->addChild(s);
    sprites->push_back(s);
  }
  return scene;
}

void runSprites(benchmark::State& state, bool batched, bool moving) {
  if (!setUp()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  ge::Director* director = ge::Director::getInstance();
  std::vector<ge::Sprite*> sprites;
  ge::Scene* scene = buildScene(batched, &sprites);
  // Only the first benchmark finds no running scene; later ones replace the scene left by the one
  // before.
  if (director->getRunningScene())
    director->replaceScene(scene);
  else
    director->runWithScene(scene);
  // These frames are untimed, which also keeps first-frame costs out of the result.
  for (int i = 0; i < 3; ++i) {  // the scene becomes the running one
    director->mainLoop();
    drain();
  }
  uint64_t draws = 0;
  int frame = 0;
  for (auto _ : state) {
    if (moving) {
      // Steps alternate between -1 and +1, so the sprites swing around their places instead of
      // drifting off however many iterations run.
      const float d = (frame++ & 1) ? 1.0f : -1.0f;
      for (ge::Sprite* s : sprites) s->setPosition(s->getPositionX() + d, s->getPositionY());
    }
    // drawnBatches keeps growing across frames, hence the difference; the counter reported at the
    // end is that of the last frame.
    const uint64_t before = g_renderer->drawnBatches;
    director->mainLoop();
    // Waits until the GL has carried out the frame's commands; otherwise the time could cover
    // little more than submitting them.
    glFinish();
    draws = g_renderer->drawnBatches - before;
    drain();
  }
  state.counters["draw_calls"] = static_cast<double>(draws);
  state.counters["sprites"] = kSprites;
}

void BM_SpritesStandalone(benchmark::State& state) { runSprites(state, false, false); }
void BM_SpritesBatched(benchmark::State& state) { runSprites(state, true, false); }
void BM_SpritesStandaloneMoving(benchmark::State& state) { runSprites(state, false, true); }
void BM_SpritesBatchedMoving(benchmark::State& state) { runSprites(state, true, true); }

// Any subset can be run by filter, because whichever benchmark comes first does the setup.
BENCHMARK(BM_SpritesStandalone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesBatched)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesStandaloneMoving)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesBatchedMoving)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
