// Frame time of the row mapper on a 256^3 CT phantom at 512 x 512 (shaded composite),
// against VTK's own GPU mapper with the same single transfer function, interleaved in one
// run. Goal: one row at most 1.2 x VTK's frame time; four rows are reported. Needs X
// (DISPLAY); Mesa renders in software, so frames take a while.
#include <benchmark/benchmark.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderer.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "tests/desktop/qPane/qPane/VolumePhantom.h"

namespace {

constexpr int kSize = 512;

vtkSmartPointer<vtkVolumeProperty> property() {
  auto color = vtkSmartPointer<vtkColorTransferFunction>::New();
  color->AddRGBPoint(-1000, 0, 0, 0);
  color->AddRGBPoint(40, 0.9, 0.5, 0.4);
  color->AddRGBPoint(1000, 1, 1, 0.9);
  auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
  opacity->AddPoint(-1000, 0);
  opacity->AddPoint(-200, 0);
  opacity->AddPoint(40, 0.03);
  opacity->AddPoint(1000, 0.8);
  auto prop = vtkSmartPointer<vtkVolumeProperty>::New();
  prop->SetColor(color);
  prop->SetScalarOpacity(opacity);
  prop->SetInterpolationTypeToLinear();
  prop->ShadeOn();
  return prop;
}

// One window per mapper, rendered again for each timed frame.
struct View {
  vtkRenderer* ren = nullptr;
  vtkSmartPointer<vtkRenderWindow> win;
  View(vtkGPUVolumeRayCastMapper* mapper, vtkImageData* image) {
    win = phantom::window(kSize, kSize, &ren);
    mapper->SetInputData(image);
    mapper->SetAutoAdjustSampleDistances(0);
    mapper->SetSampleDistance(1.0);
    auto volume = vtkSmartPointer<vtkVolume>::New();
    volume->SetMapper(mapper);
    volume->SetProperty(property());
    ren->AddVolume(volume);
    ren->ResetCamera();
    win->Render();  // upload and shader build outside the timing
  }
  double frameMs() {
    ren->GetActiveCamera()->Azimuth(1);
    const auto start = std::chrono::steady_clock::now();
    win->Render();
    vtkOpenGLRenderWindow::SafeDownCast(win)->WaitForCompletion();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
};

vtkSmartPointer<CRowVolumeMapper> rowMapper(int rows) {
  auto mapper = vtkSmartPointer<CRowVolumeMapper>::New();
  for (int r = 1; r < rows; ++r) {
    auto color = vtkSmartPointer<vtkColorTransferFunction>::New();
    color->AddRGBPoint(-1000, 0.2 * r, 0.8, 0.3);
    color->AddRGBPoint(1000, 0.2 * r, 0.8, 0.3);
    auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    opacity->AddPoint(-1000, 0);
    opacity->AddPoint(200 * r, 0);
    opacity->AddPoint(1000, 0.2);
    mapper->AddRowColorFunction(color);
    mapper->AddRowOpacityFunction(opacity);
  }
  return mapper;
}

void BM_RowMapperRatio(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  auto image = phantom::ct(256);
  auto vtkMapper = vtkSmartPointer<vtkOpenGLGPUVolumeRayCastMapper>::New();
  auto one = rowMapper(1), four = rowMapper(4);
  View reference(vtkMapper, image), oneRow(one, image), fourRows(four, image);
  std::vector<double> ratioOne, ratioFour, referenceMs;
  for (auto _ : state) {
    const double r = reference.frameMs();
    ratioOne.push_back(oneRow.frameMs() / r);
    ratioFour.push_back(fourRows.frameMs() / r);
    referenceMs.push_back(r);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["vtk_ms"] = median(referenceMs);
  state.counters["ratio_1row"] = median(ratioOne);
  state.counters["ratio_4rows"] = median(ratioFour);
  state.counters["goal_1row"] = 1.2;
}

}  // namespace

BENCHMARK(BM_RowMapperRatio)->Unit(benchmark::kMillisecond)->Iterations(7);
