// Processor volume rendering of a 256^3 signed 16-bit phantom: our ray caster against VTK's
// vtkFixedPointVolumeRayCastMapper with the same camera, window ramp and step. Reports
// frames per second of both and the PSNR of our image against VTK's. Needs an X display.
#include <benchmark/benchmark.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkShortArray.h>
#include <vtkUnsignedCharArray.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzVRRayCaster.h"

namespace {

using namespace rzImageSDK;

constexpr int kN = 256;
constexpr int kView = 400;
constexpr float kZoom = 0.9f;  // the viewport spans 360 mm
constexpr float kLower = -200.0f, kWidth = 1200.0f;

// A body-like phantom: an ellipsoid of soft tissue with a ramp, dense spheres, noise.
std::vector<int16_t>& voxels() {
  static std::vector<int16_t> v = [] {
    std::vector<int16_t> r(static_cast<size_t>(kN) * kN * kN);
    std::mt19937 rnd(52);
    std::uniform_int_distribution<int> noise(-15, 15);
    for (int z = 0; z < kN; ++z)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          const double ex = (x - 128) / 110.0, ey = (y - 128) / 85.0, ez = (z - 128) / 120.0;
          double value = -1000.0;
          if (ex * ex + ey * ey + ez * ez <= 1.0) value = 40.0 + 0.5 * (x - 128) + noise(rnd);
          const double dx = x - 150, dy = y - 110, dz = z - 140;
          if (dx * dx + dy * dy + dz * dz < 30 * 30) value = 800.0 + noise(rnd);
          const double sx = x - 90, sy = y - 150, sz = z - 100;
          if (sx * sx + sy * sy + sz * sz < 18 * 18) value = 500.0;
          r[x + kN * (y + static_cast<size_t>(kN) * z)] = static_cast<int16_t>(value);
        }
    return r;
  }();
  return v;
}

const ge::Vec3 kFocus(127.5f, 127.5f, 127.5f);
ge::Vec3 eye() {
  ge::Vec3 d(0.35f, 0.25f, 0.9f);
  d.normalize();
  return kFocus - d * 600.0f;
}

struct Ours {
  vrVolumeInfo volume;
  vrRayCaster caster;
  Ours() {
    ge::PoolManager::getInstance();
    volume.voxels = voxels().data();
    volume.dims[0] = volume.dims[1] = volume.dims[2] = kN;
    caster.setVolume(&volume);
    caster.setWindowLevel(kWidth, kLower + kWidth / 2);
    std::vector<unsigned char> grey(768);
    for (int i = 0; i < 768; ++i) grey[i] = static_cast<unsigned char>(i / 3);
    caster.setColors(grey.data());
    rzCamera* camera = rzCamera::create();
    camera->setProjection(ge::Mat4(), 30.0f, kView, kView, 1.0f, 2000.0f);
    camera->setZoom(kZoom);
    camera->setPosition3D(eye());
    camera->lookAt(kFocus, ge::Vec3(0.0f, -1.0f, 0.0f));
    caster.setCamera(camera, true);
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
  const uint8_t* render() {
    caster.setRenderScale(1.0f);
    caster.render();
    return caster.getImage().pixels;
  }
};

struct Vtk {
  vtkNew<vtkImageData> image;
  vtkNew<vtkShortArray> scalars;
  vtkNew<vtkFixedPointVolumeRayCastMapper> mapper;
  vtkNew<vtkVolume> actor;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;
  Vtk() {
    image->SetDimensions(kN, kN, kN);
    scalars->SetArray(voxels().data(), static_cast<vtkIdType>(voxels().size()), 1);
    image->GetPointData()->SetScalars(scalars);
    mapper->SetInputData(image);
    mapper->SetAutoAdjustSampleDistances(0);
    mapper->SetLockSampleDistanceToInputSpacing(0);
    mapper->SetSampleDistance(1.0f);
    mapper->SetImageSampleDistance(1.0f);
    vtkNew<vtkPiecewiseFunction> opacity;
    opacity->AddPoint(kLower, 0.0);
    opacity->AddPoint(kLower + kWidth, 1.0);
    vtkNew<vtkColorTransferFunction> colour;
    colour->AddRGBPoint(kLower, 0.0, 0.0, 0.0);
    colour->AddRGBPoint(kLower + kWidth, 1.0, 1.0, 1.0);
    vtkNew<vtkVolumeProperty> property;
    property->SetScalarOpacity(opacity);
    property->SetColor(colour);
    property->SetInterpolationTypeToLinear();
    property->ShadeOff();
    property->SetScalarOpacityUnitDistance(1.0);
    actor->SetMapper(mapper);
    actor->SetProperty(property);
    renderer->AddVolume(actor);
    renderer->SetBackground(0, 0, 0);
    window->SetOffScreenRendering(1);
    window->SetSize(kView, kView);
    window->AddRenderer(renderer);
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    camera->SetParallelScale(kView * kZoom / 2.0);
    const ge::Vec3 e = eye();
    camera->SetPosition(e.x, e.y, e.z);
    camera->SetFocalPoint(kFocus.x, kFocus.y, kFocus.z);
    camera->SetViewUp(0.0, -1.0, 0.0);
    camera->SetClippingRange(1.0, 2000.0);
  }
  void render() { window->Render(); }
  // RGB rows from the top, as ours.
  std::vector<uint8_t> pixels() {
    vtkNew<vtkUnsignedCharArray> data;
    window->GetPixelData(0, 0, kView - 1, kView - 1, 0, data);
    std::vector<uint8_t> rgb(static_cast<size_t>(kView) * kView * 3);
    for (int row = 0; row < kView; ++row)
      std::copy_n(data->GetPointer((kView - 1 - row) * kView * 3), kView * 3, &rgb[row * kView * 3]);
    return rgb;
  }
};

double psnr(const uint8_t* a, const std::vector<uint8_t>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / b.size();
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

void BM_Ours(benchmark::State& state) {
  static Ours ours;
  static Vtk vtk;
  for (auto _ : state) benchmark::DoNotOptimize(ours.render());
  vtk.render();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.counters["psnrVsVtk"] = psnr(ours.render(), vtk.pixels());
}

void BM_Vtk(benchmark::State& state) {
  static Vtk vtk;
  for (auto _ : state) vtk.render();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Vtk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
