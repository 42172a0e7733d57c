// Processor volume rendering of a 256^3 signed 16-bit phantom at 400 x 400 pixels: our ray
// caster against VTK's vtkFixedPointVolumeRayCastMapper (its own threads, one per core)
// with the same camera, window ramp and step. Rounds interleave the two (rzRounds.h), each
// measuring kFrames frames of one in frames per second; the figure is ours / VTK's per
// round. Goal: at least 1 at the median, the worst round at least 0.9. Also prints the
// PSNR of our image against VTK's. Needs an X display.
//   zxbench_rzraycast --benchmark_filter=RayCastRounds
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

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

void BM_RayCastRounds(benchmark::State& state) {
  rzImageSDK::vrVolumeInfo volume;
  rzImageSDK::vrRayCaster caster;
  scene().setUp(caster, volume);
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
    rzbench::report(state, "ray casting 256^3 at 400 x 400", "vtkFixedPointVolumeRayCastMapper",
                    {{"ours", nullptr}}, measured, rzbench::Goal{1.0, false}, "fps");
  }
  ours();
  scene().renderVtk();
  const double psnr = rztest::psnr(caster.getImage().pixels, scene().vtkPixels());
  std::printf("  PSNR of ours against VTK's image: %.1f dB\n", psnr);
  state.counters["psnrVsVtk"] = psnr;
}

}  // namespace

BENCHMARK(BM_RayCastRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
