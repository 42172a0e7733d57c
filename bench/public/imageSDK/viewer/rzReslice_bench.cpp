// Oblique reslicing of a 512 x 512 x 300 signed 16-bit volume: ours against VTK's
// vtkImageReslice on the same voxels and the same plane, linear, cubic and as a 20 mm
// slab maximum. Two pairings per kind: both on every core (ours with its band workers,
// VTK with its own threads) and both on one thread. Rounds interleave ours and VTK's
// (rzRounds.h); a measurement is the mean time of a run of reslices (about 300 ms of VTK's
// work, at least 5). Goal: at most VTK's
// time. Also prints the largest difference of the two images.
//   zxbench_rzimagesdk --benchmark_filter=Reslice
#include <benchmark/benchmark.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkShortArray.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzImagePlane.h"
#include "public/imageSDK/viewer/rzImageReslice2D.h"
#include "rzRounds.h"
#include "rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

constexpr float kSpacing = 0.7f;

struct Scene {
  rzImageData* data = nullptr;
  ge::Mat4 axes;
  vtkImageData* image = nullptr;
};

// A body-like phantom: an ellipse of soft tissue with a ramp, bright spheres and noise.
Scene& scene() {
  static Scene s = [] {
    Scene r;
    rztest::VolumeSpec spec;
    spec.dims[0] = 512, spec.dims[1] = 512, spec.dims[2] = 300;
    spec.spacing[0] = spec.spacing[1] = spec.spacing[2] = kSpacing;
    std::mt19937 rnd(301);
    std::uniform_int_distribution<int> noise(-20, 20);
    r.data = rztest::makeVolume(spec, [&](int x, int y, int z) {
      const double ex = (x - 256) / 230.0, ey = (y - 256) / 180.0;
      if (ex * ex + ey * ey > 1.0) return -1000.0 + noise(rnd);
      double v = 40.0 + 0.2 * (x - 256) + 0.1 * z + noise(rnd);
      const double dx = x - 300, dy = y - 220, dz = z - 150;
      if (dx * dx + dy * dy + dz * dz < 40 * 40) v = 700.0 + noise(rnd);
      return v;
    });
    // A plane tilted about the first axis so that its cut of the volume is 512 x 512.
    rzImageReslice2D* probe = rzImageReslice2D::create();
    probe->setPhaseInput(r.data);
    for (double deg = 58.0; deg < 64.0; deg += 0.01) {
      ge::Mat4::createRotationX(static_cast<float>(deg * M_PI / 180.0), &r.axes);
      r.axes.m[12] = 255.0f * kSpacing, r.axes.m[13] = 255.0f * kSpacing,
      r.axes.m[14] = 149.0f * kSpacing;
      probe->setResliceAxes(r.axes);
      probe->updateInformation();
      const rzSlice* out = probe->getOutput()->getSliceInfo(0);
      if (out && out->columns == 512 && out->rows == 512) break;
    }
    r.image = vtkImageData::New();
    r.image->SetDimensions(spec.dims);
    r.image->SetSpacing(kSpacing, kSpacing, kSpacing);
    vtkNew<vtkShortArray> scalars;
    scalars->SetArray(static_cast<short*>(r.data->getVolumeBuffer()), 512L * 512 * 300, 1);
    r.image->GetPointData()->SetScalars(scalars);
    ge::PoolManager::getInstance()->getMainPool()->clear();
    return r;
  }();
  return s;
}

rzImageReslice2D* ours(rzInterpolation mode, float slab) {
  rzImageReslice2D* f = rzImageReslice2D::create();
  f->retain();
  f->setInterpolation(mode);
  f->setPhaseInput(scene().data);
  f->setResliceAxes(scene().axes);
  f->setSlabMode(kSlabMax);
  f->setSlabThickness(slab);
  f->updateInformation();
  return f;
}

// VTK set up to produce exactly our output grid.
vtkImageReslice* theirs(rzImageReslice2D* f, int threads) {
  const rzSlice* out = f->getOutput()->getSliceInfo(0);
  const ge::Mat4 grid =
      scene().axes.getInversed() * scene().data->getMatrix().getInversed() * out->matrix;
  vtkNew<vtkMatrix4x4> m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->SetElement(r, c, scene().axes.m[c * 4 + r]);
  vtkImageReslice* v = vtkImageReslice::New();
  v->SetInputData(scene().image);
  v->SetResliceAxes(m);
  const float step = f->getSlabStep();
  v->SetOutputSpacing(out->spacingX, out->spacingY, step > 0 ? step : out->spacingX);
  v->SetOutputOrigin(grid.m[12], grid.m[13], 0.0);
  v->SetOutputExtent(0, out->columns - 1, 0, out->rows - 1, 0, 0);
  v->SetBackgroundLevel(-32768.0);
  if (f->getInterpolation() == rzInterpolation::Cubic)
    v->SetInterpolationModeToCubic();
  else
    v->SetInterpolationModeToLinear();
  if (f->getSlabCount() > 1) {
    v->SetSlabNumberOfSlices(f->getSlabCount());
    v->SetSlabModeToMax();
  }
  if (threads > 0) {
    v->SetEnableSMP(false);
    v->SetNumberOfThreads(threads);
  }
  return v;
}

// Largest difference between the two outputs (pixels where VTK has data).
int maxDifference(rzImageReslice2D* f, vtkImageReslice* v) {
  f->markModified();
  f->update();
  v->Modified();
  v->Update();
  const rzSlice* out = f->getOutput()->getSliceInfo(0);
  const short* a = static_cast<const short*>(out->pixels);
  const short* b = static_cast<const short*>(v->GetOutput()->GetScalarPointer());
  int worst = 0;
  for (long i = 0; i < static_cast<long>(out->columns) * out->rows; ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

constexpr int kRounds = 7;

template <typename Reslice>
double meanMs(Reslice reslice, int repeats) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeats; ++i) reslice();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         repeats;
}

// threads 0: ours on every core against VTK with its own threads; 1: both on one thread.
void BM_Reslice(benchmark::State& state, const char* kind, rzInterpolation mode, float slab,
                int threads) {
  rzImageReslice2D* f = ours(mode, slab);
  f->setThreadCount(threads);
  vtkImageReslice* v = theirs(f, threads);
  const int diff = maxDifference(f, v);
  auto oursOnce = [f] {
    f->markDataModified();
    f->update();
    benchmark::DoNotOptimize(f->getOutput()->getSliceInfo(0)->pixels);
  };
  auto vtkOnce = [v] {
    v->Modified();
    v->Update();
    benchmark::DoNotOptimize(v->GetOutput()->GetScalarPointer());
  };
  // Enough reslices per measurement for about 300 ms of VTK's work, 5 at least.
  const int repeats = std::min(100, std::max(5, static_cast<int>(300 / meanMs(vtkOnce, 2))));
  for (auto _ : state) {
    const auto measured =
        rzbench::interleave(kRounds, [&] { return meanMs(vtkOnce, repeats); },
                            {{"ours", [&] { return meanMs(oursOnce, repeats); }}});
    const std::string figure = std::string("oblique reslice 512 x 512 of 512 x 512 x 300, ") +
                               kind + (threads == 1 ? ", one thread each" : ", every core");
    rzbench::report(state, figure,
                    threads == 1 ? "vtkImageReslice on one thread" : "vtkImageReslice, its threads",
                    {{"ours", nullptr}}, measured, rzbench::Goal{1.0, true}, "ms");
  }
  std::printf("  largest difference from VTK's image: %d\n", diff);
  state.counters["maxDiffVsVtk"] = diff;
  state.counters["samples"] = f->getSlabCount();
  v->Delete();
  f->release();
}

BENCHMARK_CAPTURE(BM_Reslice, linear, "linear", rzInterpolation::Linear, 0.0f, 0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Reslice, linear_1thread, "linear", rzInterpolation::Linear, 0.0f, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Reslice, cubic, "cubic", rzInterpolation::Cubic, 0.0f, 0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Reslice, cubic_1thread, "cubic", rzInterpolation::Cubic, 0.0f, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Reslice, slab_mip_20mm, "20 mm slab maximum, linear", rzInterpolation::Linear,
                  20.0f, 0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Reslice, slab_mip_20mm_1thread, "20 mm slab maximum, linear",
                  rzInterpolation::Linear, 20.0f, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
