// Processor volume rendering of a 256^3 signed 16-bit phantom at 400 x 400 pixels: our ray
// caster against VTK's vtkFixedPointVolumeRayCastMapper with the same camera, window ramp
// and step. Reports frames per second of both and the PSNR of ours against VTK's image.
// Needs an X display.
#include <benchmark/benchmark.h>

#include "public/imageSDK/viewer/rzVRRayCaster.h"
#include "rzVRVtkScene.h"

namespace {

rztest::VRScene& scene() {
  static rztest::VRScene s(256, 400, 0.9f);
  return s;
}

void BM_Ours(benchmark::State& state) {
  rzImageSDK::vrVolumeInfo volume;
  rzImageSDK::vrRayCaster caster;
  scene().setUp(caster, volume);
  for (auto _ : state) {
    caster.setRenderScale(1.0f);
    caster.render();
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  scene().renderVtk();
  state.counters["psnrVsVtk"] = rztest::psnr(caster.getImage().pixels, scene().vtkPixels());
}

void BM_Vtk(benchmark::State& state) {
  for (auto _ : state) scene().renderVtk();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Vtk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
