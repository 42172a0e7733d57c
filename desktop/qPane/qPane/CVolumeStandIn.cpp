/*
 * Draws the view data's image as a VTK volume and maps the view's slice plane to and from the
 * renderer's camera. The first GetProp builds volume, mapper and property, and later calls return
 * the same volume. A colour table or sample distance given earlier is stored and applied then, but
 * the window and level are replaced by the data's defaults. The plane methods need just the
 * renderer, not the volume.
 */
#include "desktop/qPane/qPane/CVolumeStandIn.h"

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkImageData.h>
#include <vtkPiecewiseFunction.h>
#include <vtkRenderer.h>
#include <vtkSmartVolumeMapper.h>
#include <vtkTransform.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cmath>

#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/viewVector.h"

vtkProp* CVolumeStandIn::GetProp() {
  if (volume_) return volume_;
  if (!data_ || !data_->GetImage()) return nullptr;
  volume_ = vtkVolume::New();
  mapper_ = vtkSmartVolumeMapper::New();
  mapper_->SetInputData(data_->GetImage());
  volume_->SetMapper(mapper_);
  // The volume holds its own reference after SetMapper, so mapper_ stays valid as long as volume_
  // lives. Property and transform are handed over the same way.
  mapper_->Delete();
  vtkVolumeProperty* property = vtkVolumeProperty::New();
  property->SetInterpolationTypeToLinear();
  volume_->SetProperty(property);
  property->Delete();
  vtkTransform* t = vtkTransform::New();
  // The transform copies the matrix elements, so the world matrix has to be complete before the
  // first GetProp.
  t->SetMatrix(data_->GetWorldMatrix());
  volume_->SetUserTransform(t);
  t->Delete();
  float w = 0, l = 0;
  data_->GetDefaultWindowLevel(w, l);
  width_ = w, level_ = l;
  ApplyTransfer();
  ApplyImageSampleDistance();
  volume_->PickableOff();
  return volume_;
}

void CVolumeStandIn::ApplyTransfer() {
  if (!volume_) return;
  // Width 255 at level 127.5 gives the range 0 to 255.
  const double lo = level_ - width_ / 2, hi = level_ + width_ / 2;
  vtkColorTransferFunction* color = vtkColorTransferFunction::New();
  vtkPiecewiseFunction* opacity = vtkPiecewiseFunction::New();
  // Without a colour table the step of 255 visits just i = 0 and i = 255, and VTK interpolates the
  // grey ramp between them. With a table all 256 entries become points.
  for (int i = 0; i < 256; i += hasColors_ ? 1 : 255) {
    const double v = lo + (hi - lo) * i / 255.0;
    if (hasColors_)
      color->AddRGBPoint(v, colors_[3 * i] / 255.0, colors_[3 * i + 1] / 255.0,
                         colors_[3 * i + 2] / 255.0);
    else
      color->AddRGBPoint(v, i / 255.0, i / 255.0, i / 255.0);
  }
  opacity->AddPoint(lo, 0.0);
  opacity->AddPoint(hi, 1.0);
  volume_->GetProperty()->SetColor(color);
  volume_->GetProperty()->SetScalarOpacity(opacity);
  color->Delete();
  opacity->Delete();
}

void CVolumeStandIn::SetWindowLevel(double width, double level) {
  // A width of at least 1 keeps the low end below the high end, so the ramp's two end points do
  // not fall on one value.
  width_ = std::max(1.0, width);
  level_ = level;
  ApplyTransfer();
}

void CVolumeStandIn::GetWindowLevel(double& width, double& level) const {
  width = width_;
  level = level_;
}

void CVolumeStandIn::SetRowColorTable(const unsigned char rgb[768]) {
  std::copy(rgb, rgb + 768, colors_);
  hasColors_ = true;
  ApplyTransfer();
}

void CVolumeStandIn::SetBlendMode(int mode) {
  // A mode given before GetProp has made the mapper is dropped, not stored.
  if (!mapper_ || mode < 0 || mode > 2) return;
  mapper_->SetBlendMode(mode == 0   ? vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND
                        : mode == 1 ? vtkVolumeMapper::MINIMUM_INTENSITY_BLEND
                                    : vtkVolumeMapper::COMPOSITE_BLEND);
}

void CVolumeStandIn::SetImageSampleDistance(float value) {
  sampleDistance_ = value;
  if (!mapper_ || !data_ || !data_->GetImage()) return;
  const double* s = data_->GetImage()->GetSpacing();
  // The value is a factor on the finest voxel spacing: spacings 0.5, 0.5 and 2 with value 2 give a
  // step of 1.
  mapper_->SetSampleDistance(static_cast<float>(std::min({s[0], s[1], s[2]}) * value));
}

bool CVolumeStandIn::GetSlicePlane(double origin[3], double xAxis[3], double yAxis[3],
                                   double normal[3]) {
  if (!renderer_) return false;
  vtkCamera* camera = renderer_->GetActiveCamera();
  camera->GetFocalPoint(origin);
  camera->GetDirectionOfProjection(normal);
  const double* up = camera->GetViewUp();
  // Looking along -z with up = +y gives x = +x and y = -y, so y runs down the screen as image rows
  // do.
  viewvec::cross(normal, up, xAxis);
  yAxis[0] = -up[0], yAxis[1] = -up[1], yAxis[2] = -up[2];
  return true;
}

void CVolumeStandIn::SetSlicePlane(const double origin[3], const double[3],
                                   const double yAxis[3], const double normal[3]) {
  if (!renderer_) return;
  vtkCamera* camera = renderer_->GetActiveCamera();
  // The distance is read before the focal point moves, since moving it changes the distance. With
  // a normal of unit length the camera then stands as far from the new origin as from the old one.
  const double distance = camera->GetDistance();
  double position[3];
  viewvec::add_scaled(origin, -distance, normal, position);
  camera->SetFocalPoint(origin);
  camera->SetPosition(position);
  camera->SetViewUp(-yAxis[0], -yAxis[1], -yAxis[2]);
}
