#pragma once
// Small helpers of the desktop viewer's VTK tests: catching a VTK object's error events
// and making CT-like volumes.
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkImageData.h>
#include <vtkObject.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <string>

#include "desktop/qPane/qPane/CViewData.h"

namespace zxtest {

/// Collects the messages of the error (or warning) events of one VTK object.
class VtkMessages {
 public:
  explicit VtkMessages(vtkObject* object, unsigned long event = vtkCommand::ErrorEvent)
      : callback_(vtkSmartPointer<vtkCallbackCommand>::New()) {
    callback_->SetClientData(this);
    callback_->SetCallback([](vtkObject*, unsigned long, void* self, void* data) {
      static_cast<VtkMessages*>(self)->text_ += data ? static_cast<const char*>(data) : "";
      static_cast<VtkMessages*>(self)->text_ += "\n";
      ++static_cast<VtkMessages*>(self)->count_;
    });
    object->AddObserver(event, callback_);
  }
  const std::string& text() const { return text_; }
  int count() const { return count_; }

 private:
  vtkSmartPointer<vtkCallbackCommand> callback_;
  std::string text_;
  int count_ = 0;
};

/// A CT-like phantom of unsigned shorts (series value + 1024): air (-1024) around a water
/// cylinder (0 .. 60 with a gradient) holding a bone sphere (1200) off the centre.
inline vtkSmartPointer<vtkImageData> ctPhantom(int nx, int ny, int nz, double sx, double sy,
                                               double sz) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  image->SetSpacing(sx, sy, sz);
  image->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* p = static_cast<unsigned short*>(image->GetScalarPointer());
  const double cx = (nx - 1) / 2.0, cy = (ny - 1) / 2.0, cz = (nz - 1) / 2.0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const double dx = (x - cx) * sx, dy = (y - cy) * sy, dz = (z - cz) * sz;
        const double r = std::sqrt(dx * dx + dy * dy);
        double hu = -1024;
        if (r < 0.4 * nx * sx) hu = 60.0 * x / nx + 20.0 * std::sin(0.3 * y + 0.2 * z);
        const double bx = dx - 0.1 * nx * sx, by = dy + 0.05 * ny * sy;
        if (std::sqrt(bx * bx + by * by + dz * dz) < 0.15 * nx * sx) hu = 1200;
        *p++ = static_cast<unsigned short>(std::lround(hu + 1024));
      }
  return image;
}

/// A view data record over `image` (it takes a reference of its own) with the image
/// manager's shift and scale, a world matrix of rows `world` (null: identity) and the
/// window; one reference held: Release() it.
inline CViewData* viewData(vtkImageData* image, float shift, float scale,
                           const double* world = nullptr, float window = 400,
                           float level = 40 + 1024) {
  auto* d = new CViewData;
  image->Register(nullptr);
  d->SetValueShift(shift);
  d->SetValueScale(scale);
  d->SetImage(image);
  if (world) {
    const double* rows[4] = {world, world + 4, world + 8, world + 12};
    d->SetPatientMatrix(rows);
  }
  d->SetDefaultWindowLevel(window, level);
  d->AddRef();
  return d;
}

}  // namespace zxtest
