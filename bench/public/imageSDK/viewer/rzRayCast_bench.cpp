// Processor volume rendering of a 256^3 signed 16-bit phantom at 400 x 400 pixels: our ray
// caster against VTK's vtkFixedPointVolumeRayCastMapper with the same camera, window ramp
// and step. Two pairings: VTK with its own threads (one per core), and VTK on as many
// threads as our caster takes (one per core, eight at most); on a machine of eight cores or
// fewer the two are the same. Rounds interleave the two (rzRounds.h), each measuring
// kFrames frames of one in frames per second; the figure is ours / VTK's per round. Goal:
// at least 1 at the median, the worst round at least 0.9. Also prints the PSNR of our image
// against VTK's. Needs an X display.
//   zxbench_rzraycast --benchmark_filter=RayCastRounds
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "rzRounds.h"
#include "rzVRVtkScene.h"

namespace {

constexpr int kFrames = 12;
constexpr int kRounds = 7;

rztest::VRScene& scene() {
  static rztest::VRScene s(256, 400, 0.9f);
  return s;
}

template <typename Frame>
double framesPerSecond(Frame frame) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) frame();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? kFrames / seconds : 0.0;
}

// The caster's workers: one per core, eight at most.
int casterThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 8u));
}

// sameThreads false: VTK with its own threads; true: VTK on as many as the caster takes.
void BM_RayCastRounds(benchmark::State& state, bool sameThreads) {
  rzImageSDK::vrVolumeInfo volume;
  rzImageSDK::vrRayCaster caster;
  scene().setUp(caster, volume);
  scene().setVtkThreads(sameThreads ? casterThreads() : 0);
  auto ours = [&] {
    caster.setRenderScale(1.0f);
    caster.render();
  };
  // Warm both: VTK builds its tables and window in the first frame, ours its grid.
  ours();
  scene().renderVtk();
  for (auto _ : state) {
    const auto measured = rzbench::interleave(
        kRounds, [] { return framesPerSecond([] { scene().renderVtk(); }); },
        {{"ours", [&] { return framesPerSecond(ours); }}});
    const std::string reference =
        sameThreads ? "vtkFixedPointVolumeRayCastMapper on " + std::to_string(casterThreads()) +
                          " threads, as many as ours"
                    : "vtkFixedPointVolumeRayCastMapper, its threads";
    rzbench::report(state, "ray casting 256^3 at 400 x 400", reference, {{"ours", nullptr}},
                    measured, rzbench::Goal{1.0, false}, "fps");
  }
  ours();
  scene().renderVtk();
  const double psnr = rztest::psnr(caster.getImage().pixels, scene().vtkPixels());
  std::printf("  PSNR of ours against VTK's image: %.1f dB\n", psnr);
  state.counters["psnrVsVtk"] = psnr;
  scene().setVtkThreads(0);
}

}  // namespace

BENCHMARK_CAPTURE(BM_RayCastRounds, vtk_threads, false)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_RayCastRounds, same_threads, true)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
