/*
 * Builds a repeatable test volume with a fixed view and renders it through VTK as a reference for
 * the ray caster. The constructor fills the voxels and places the eye; setUp passes these to the
 * caster, and renderVtk gives the same voxels, intensity ramp and camera position to a VTK
 * pipeline. vtkPixels then returns the VTK image with its top row first, and psnr measures how
 * close two images are. Any change to the view or ramp must be made on both sides, or the images
 * stop being comparable.
 */
#include "rzVRVtkScene.h"

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkMultiThreader.h>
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
#include <random>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "public/imageSDK/viewer/rzCamera.h"
#include "public/imageSDK/viewer/rzVRRayCaster.h"

namespace rztest {

struct VRScene::Vtk {
  vtkNew<vtkImageData> image;
  vtkNew<vtkShortArray> scalars;
  vtkNew<vtkFixedPointVolumeRayCastMapper> mapper;
  vtkNew<vtkVolume> actor;
  vtkNew<vtkRenderer> renderer;
  vtkNew<vtkRenderWindow> window;
};

VRScene::VRScene(int size, int viewSize, float viewZoom)
    : n(size), view(viewSize), zoom(viewZoom), voxels(static_cast<size_t>(size) * size * size) {
  // Sizes scale with n; the shapes are those of a 256 mm cube.
  const double s = n / 256.0;
  // The fixed seed repeats the same noise on every run.
  std::mt19937 rnd(52);
  std::uniform_int_distribution<int> noise(-15, 15);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // For n = 128, s is 0.5, so the ellipsoid is centred at 64 with half axes of 55, 42.5 and
        // 60 voxels.
        const double ex = (x - 128 * s) / (110 * s), ey = (y - 128 * s) / (85 * s),
                     ez = (z - 128 * s) / (120 * s);
        double value = -1000.0;
        // The base value rises along X from about -15 to 95 across the ellipsoid, before noise.
        if (ex * ex + ey * ey + ez * ez <= 1.0) value = 40.0 + 0.5 * (x - 128 * s) / s + noise(rnd);
        const double dx = x - 150 * s, dy = y - 110 * s, dz = z - 140 * s;
        // Later shapes overwrite earlier ones: this sphere has radius 30 * s, the next one 18 * s
        // and no noise.
        if (dx * dx + dy * dy + dz * dz < 900 * s * s) value = 800.0 + noise(rnd);
        const double sx = x - 90 * s, sy = y - 150 * s, sz = z - 100 * s;
        if (sx * sx + sy * sy + sz * sz < 324 * s * s) value = 500.0;
        voxels[x + n * (y + static_cast<size_t>(n) * z)] = static_cast<int16_t>(value);
      }
  const float c = (n - 1) / 2.0f;
  focus = ge::Vec3(c, c, c);
  ge::Vec3 d(0.35f, 0.25f, 0.9f);
  d.normalize();
  // The eye is 2.5 * n from the centre and the cube's half diagonal is about 0.87 * n, so the
  // volume lies between 1.63 * n and 3.37 * n, well inside the far plane at 10 * n.
  eye = focus - d * (2.5f * n);
}

// Defined here because Vtk must be a complete type where it is deleted.
VRScene::~VRScene() = default;

// The volume points into this scene's voxels, so the scene must outlive its use by the caster.
void VRScene::setUp(rzImageSDK::vrRayCaster& caster, rzImageSDK::vrVolumeInfo& volume) const {
  ge::PoolManager::getInstance();
  volume.voxels = voxels.data();
  volume.dims[0] = volume.dims[1] = volume.dims[2] = n;
  caster.setVolume(&volume);
  // Takes width and centre, which cover the same kLower to kLower + kWidth as the VTK ramps.
  caster.setWindowLevel(kWidth, kLower + kWidth / 2);
  std::vector<unsigned char> grey(768);
  // Three equal bytes per entry make a grey ramp: entry 0 is black and entry 255 is white.
  for (int i = 0; i < 768; ++i) grey[i] = static_cast<unsigned char>(i / 3);
  caster.setColors(grey.data());
  rzImageSDK::rzCamera* camera = rzImageSDK::rzCamera::create();
  camera->setProjection(ge::Mat4(), 30.0f, view, view, 1.0f, 10.0f * n);
  camera->setZoom(zoom);
  camera->setPosition3D(eye);
  camera->lookAt(focus, ge::Vec3(0.0f, -1.0f, 0.0f));
  caster.setCamera(camera, true);
  // Cleared last, so that the camera is still alive while it is configured and handed over.
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

// The pipeline is built on the first call and reused; later calls only set the thread count and
// render.
void VRScene::renderVtk() {
  if (!vtk_) {
    vtk_ = std::make_unique<Vtk>();
    Vtk& v = *vtk_;
    v.image->SetDimensions(n, n, n);
    // The final 1 tells VTK not to free the array, which the scene's vector owns.
    v.scalars->SetArray(voxels.data(), static_cast<vtkIdType>(voxels.size()), 1);
    v.image->GetPointData()->SetScalars(v.scalars);
    v.mapper->SetInputData(v.image);
    // Automatic adjustment would let the mapper trade sampling for speed, so image quality would
    // depend on timing.
    v.mapper->SetAutoAdjustSampleDistances(0);
    v.mapper->SetLockSampleDistanceToInputSpacing(0);
    v.mapper->SetSampleDistance(1.0f);
    v.mapper->SetImageSampleDistance(1.0f);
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
    // Equal to the sample distance, so the ramp's opacity applies to each sample without
    // rescaling.
    property->SetScalarOpacityUnitDistance(1.0);
    v.actor->SetMapper(v.mapper);
    v.actor->SetProperty(property);
    v.renderer->AddVolume(v.actor);
    v.renderer->SetBackground(0, 0, 0);
    v.window->SetOffScreenRendering(1);
    v.window->SetSize(view, view);
    v.window->AddRenderer(v.renderer);
    vtkCamera* camera = v.renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    // Parallel scale is half the view height in world units: 200 pixels at zoom 0.5 give 50, or
    // 0.5 units per pixel.
    camera->SetParallelScale(view * zoom / 2.0);
    camera->SetPosition(eye.x, eye.y, eye.z);
    camera->SetFocalPoint(focus.x, focus.y, focus.z);
    camera->SetViewUp(0.0, -1.0, 0.0);
    camera->SetClippingRange(1.0, 10.0 * n);
  }
  vtk_->mapper->SetNumberOfThreads(vtkThreads_ > 0 ? vtkThreads_
                                                   : vtkMultiThreader::GetGlobalDefaultNumberOfThreads());
  vtk_->window->Render();
}

// renderVtk must have run first, since the window is created there.
std::vector<uint8_t> VRScene::vtkPixels() {
  vtkNew<vtkUnsignedCharArray> data;
  vtk_->window->GetPixelData(0, 0, view - 1, view - 1, 0, data);
  std::vector<uint8_t> rgb(static_cast<size_t>(view) * view * 3);
  for (int row = 0; row < view; ++row)
    std::copy_n(data->GetPointer((view - 1 - row) * view * 3), view * 3, &rgb[row * view * 3]);
  return rgb;
}

// Compares b.size() bytes, so a must hold at least that many and b must not be empty.
double psnr(const uint8_t* a, const std::vector<uint8_t>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / b.size();
  // Identical images would divide by zero and get 99 instead; a mean squared error of 1 gives
  // about 48.1 dB.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace rztest
