// Needs an X display. Drags the desktop viewer's slice slider through a 512 x 512 x 300
// signed 16-bit volume in a 1280 x 720 window, one slider move per frame (the panel hands
// the index to the viewer at its next visit), against sending 9005 straight to the same
// viewer once per frame in the same run. "fps" is frames per second; compare the ratio.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include "application/shell/AppConfig.h"
#include "application/viewer/imageViewerPC.h"
#include "engine/2d/Scene.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/services/EngineServices.h"
#include "engine/ui/Slider.h"
#include "public/imageSDK/viewer/appManager.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzViewerMulti.h"
#include "public/imageSDK/viewer/winManager.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/UIScrollViewBase.h"
#include "rzVolumeFixture.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

ge::Director* g_director = nullptr;
imageViewerPC* g_panel = nullptr;
ge::ui::Slider* g_slider = nullptr;
int g_count = 0;

// glFinish blocks until the queued GL work is done, so the time of a frame includes its drawing
// and not just the calls that submit it. The pool is cleared by hand once the frame is complete.
void passFrame() {
  g_director->mainLoop();
  glFinish();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

bool setUp() {
  // The benchmark library can enter a benchmark function several times while it settles on an
  // iteration count, so window and panel are built on the first call only. A failed attempt is
  // remembered too and is not repeated.
  static bool tried = false, ready = false;
  if (tried) return ready;
  tried = true;
  ge::connectEngineServices();
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  ge::GLViewImpl* view = ge::GLViewImpl::createWithRect("slider", ge::Rect(0, 0, kWidth, kHeight), 1.0f);
  if (view == nullptr) return false;
  g_director = ge::Director::getInstance();
  g_director->setOpenGLView(view);
  view->setDesignResolutionSize(kWidth, kHeight, ge::ResolutionPolicy::SHOW_ALL);
  KyUI::setMainScheduler(g_director->getScheduler());
  const std::string root = ZX_RES_ROOT;
  ge::FileUtils::getInstance()->setSearchPaths({root + "/app/", root + "/imageSDK/", root + "/"});
  ge::Scene* scene = ge::Scene::create();
  g_director->runWithScene(scene);
  passFrame();
  rztest::VolumeSpec spec;
  spec.dims[0] = spec.dims[1] = 512;
  spec.dims[2] = 300;
  // Values run from -1000 to 999. Voxel (511, 511, 299) gives 3028 % 2000 - 1000 = 28.
  // Neighbouring slices differ at each pixel, so a move changes the picture.
  rzImageSDK::rzImageData* data =
      rztest::makeVolume(spec, [](int x, int y, int z) { return (x + 2 * y + 5 * z) % 2000 - 1000.0; });
  if (data == nullptr) return false;
  g_panel = imageViewerPC::create();
  g_panel->setContentSize(ge::Size(kWidth, kHeight));
  g_panel->buildLayout();
  g_panel->loadStudy("");
  scene->addChild(g_panel);
  rzImageSDK::appManager* window = g_panel->getWindows()->getCurrentWindow();
  window->setSingleSeries(data, window->getRect(), 1);
  data->release();
  if (window->getViewer()->getParent() == nullptr) g_panel->addChild(window->getViewer());
  g_panel->createToolPanel(1);
  // These frames run before any timing, so work the panel spreads over its first frames stays out
  // of the result.
  for (int i = 0; i < 30; ++i) passFrame();
  int current = 0;
  // g_count is later a divisor and part of a modulus, so a series without at least two slices ends
  // the setup here.
  if (!g_panel->currentViewer()->getSliceRange(&current, &g_count) || g_count < 2) return false;
  g_slider = dynamic_cast<ge::ui::Slider*>(g_panel->getToolHolder()->getDescendantByName("sliderSlice"));
  ready = g_slider != nullptr;
  return ready;
}

void report(benchmark::State& state) {
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SliderDrag(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no X display, layouts or slider");
    return;
  }
  int k = 0;
  for (auto _ : state) {
    // One move per frame, across the series and back.
    const int step = k++ % (2 * g_count);
    // Walks up and back down. With 300 slices, steps 0 to 299 give the same index, step 300 gives
    // 299 again and step 599 gives 0, so each end is shown for two frames.
    const int index = step < g_count ? step : 2 * g_count - 1 - step;
    // Aims at the middle of the slice's share of the track: index 0 of 300 is about 0.17 percent
    // and index 299 about 99.83. Float rounding then cannot tip the value into a neighbouring
    // slice.
    g_slider->setPercent((index + 0.5f) * 100.f / g_count);
    g_panel->onSlider(g_slider, ge::ui::Slider::EventType::PERCENT_CHANGED);
    passFrame();
  }
  report(state);
}

void BM_DirectCommand(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("no X display, layouts or slider");
    return;
  }
  rzImageSDK::rzViewerMulti* viewer = g_panel->currentViewer();
  int k = 0;
  for (auto _ : state) {
    const int step = k++ % (2 * g_count);
    // Same walk as in BM_SliderDrag, so both benchmarks ask for the same slices in the same order.
    const int index = step < g_count ? step : 2 * g_count - 1 - step;
    auto* data = new KyUI::KyNotificationData();
    data->setIntValue(index);
    viewer->command(9005, data, nullptr);
    data->release();
    passFrame();
  }
  report(state);
}

}  // namespace

// The direct command runs before and after the slider, so drift during the process shows up as a
// gap between its two results. Real time is used because CPU time would miss waiting in glFinish.
BENCHMARK(BM_DirectCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_SliderDrag)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_DirectCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
