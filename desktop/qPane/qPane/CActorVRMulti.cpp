/*
 * Turns presets into VTK transfer functions and mapper settings for one volume, and ties the
 * view's slice plane to the camera. GetProp builds the volume with either a GPU or a CPU mapper
 * and gives row 0 its first window. After that the window, colour table and preset setters end in
 * SetRowPreset, which stores the record and has ApplyRows rebuild the functions of the enabled
 * rows. Preset points stay in source values, and ApplyRows converts them to image values with the
 * data's shift and scale. A row's window is derived from its points, so the two stay in step.
 */
#include "desktop/qPane/qPane/CActorVRMulti.h"

#include "desktop/qPane/qPane/CFixedPointFrameMapper.h"

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkDataArray.h>
#include <vtkFixedPointVolumeRayCastMapper.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkMultiThreader.h>
#include <vtkPiecewiseFunction.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CRowVolumeMapper.h"
#include "desktop/qPane/qPane/CViewData.h"

namespace {

// Point j: X = j, opacity j / 255, grey j; shaded composite.
void initialPreset(VRPresetRecord& p) {
  std::memset(&p, 0, sizeof p);
  p.Shade = 1;
  p.BlendMode = 2;
  for (int j = 0; j < 256; ++j) {
    p.Points[j].X = j;
    p.Points[j].Opacity = j / 255.0;
    p.Points[j].Red = p.Points[j].Green = p.Points[j].Blue = static_cast<uint8_t>(j);
  }
  p.PointCount = 256;
  p.Diffuse = 1.0;
  p.Ambient = 0.2;
  p.Specular = 0.0;
  p.SpecularPower = 1.0;
}

int pointCount(const VRPresetRecord& p) { return std::clamp(p.PointCount, 0, 256); }

const int kCroppingFlags[5] = {VTK_CROP_SUBVOLUME, VTK_CROP_FENCE,
                               VTK_CROP_INVERTED_FENCE, VTK_CROP_CROSS,
                               VTK_CROP_INVERTED_CROSS};

// Blend, shading and cropping of row 0 on one mapper.
void applyMapperSettings(vtkVolumeMapper* mapper, const VRPresetRecord& row0) {
  const bool shadedComposite = row0.Shade != 0 && row0.BlendMode == 2;
  if (auto* gpu = vtkGPUVolumeRayCastMapper::SafeDownCast(mapper)) {
    gpu->SetAutoAdjustSampleDistances(1);
    if (shadedComposite) {
      // Window 0.9 at level 0.45 maps 0..0.9 to 0..1, so the final colours come out about 1.11
      // times brighter.
      gpu->SetFinalColorWindow(0.9f);
      gpu->SetFinalColorLevel(0.45f);
    }
  } else if (auto* cpu = vtkFixedPointVolumeRayCastMapper::SafeDownCast(mapper)) {
    cpu->SetAutoAdjustSampleDistances(1);
    if (shadedComposite) {
      cpu->SetFinalColorWindow(0.9f);
      cpu->SetFinalColorLevel(0.45f);
    }
  }
  mapper->SetBlendMode(row0.BlendMode == 2   ? vtkVolumeMapper::COMPOSITE_BLEND
                       : row0.BlendMode == 0 ? vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND
                                             : vtkVolumeMapper::MINIMUM_INTENSITY_BLEND);
  if (row0.Cropping != 0) {
    mapper->SetCropping(1);
    if (row0.CroppingMode >= 0 && row0.CroppingMode <= 4)
      mapper->SetCroppingRegionFlags(kCroppingFlags[row0.CroppingMode]);
    mapper->SetCroppingRegionPlanes(const_cast<double*>(row0.CroppingPlanes));
  } else {
    mapper->SetCropping(0);
  }
}

void setMinMaxImageSampleDistance(vtkVolumeMapper* mapper, float minimum, float maximum) {
  if (auto* gpu = vtkGPUVolumeRayCastMapper::SafeDownCast(mapper)) {
    gpu->SetMinimumImageSampleDistance(minimum);
    gpu->SetMaximumImageSampleDistance(maximum);
  } else if (auto* cpu = vtkFixedPointVolumeRayCastMapper::SafeDownCast(mapper)) {
    cpu->SetMinimumImageSampleDistance(minimum);
    cpu->SetMaximumImageSampleDistance(maximum);
  }
}

}  // namespace

CActorVRMulti::CActorVRMulti() {
  for (Row& r : rows_) initialPreset(r.preset);
  for (Row& r : maskRows_) initialPreset(r.preset);
}

CActorVRMulti::~CActorVRMulti() {
  if (maskImage_) maskImage_->Delete();
}

void CActorVRMulti::SetData(CViewData* data) {
  CActorObject::SetData(data);
  if (!data) return;
  rows_[0].enabled = true;
  for (vtkVolumeMapper* m : {static_cast<vtkVolumeMapper*>(cpuMapper_),
                             static_cast<vtkVolumeMapper*>(gpuMapper_)}) {
    if (m) m->SetInputData(data->GetImage());
  }
  if (frameSink_ && gpuMapper_) gpuMapper_->SetFrameSink(frameSink_);
  if (frameSink_ && cpuMapper_) static_cast<CFixedPointFrameMapper*>(cpuMapper_)->SetFrameSink(frameSink_);
}

void CActorVRMulti::SetFrameSink(QMSDK::CCallbackBase* sink) {
  if (gpuMapper_) gpuMapper_->SetFrameSink(sink);
  if (cpuMapper_) static_cast<CFixedPointFrameMapper*>(cpuMapper_)->SetFrameSink(sink);
  frameSink_ = sink;
}

vtkProp* CActorVRMulti::GetProp() {
  if (volume_) return volume_;
  if (!data_) return nullptr;

  // Row 0's ramp.
  VRPresetRecord& p0 = rows_[0].preset;
  // PET data starts as an unshaded maximum projection in inverted grey at full opacity: point 0 is
  // white, point 255 black. Other data starts as a composite whose opacity rises with the grey.
  if (data_->IsPet()) {
    p0.Shade = 0;
    p0.BlendMode = 0;
    for (int j = 0; j < 256; ++j) {
      p0.Points[j].Red = p0.Points[j].Green = p0.Points[j].Blue = static_cast<uint8_t>(255 - j);
      p0.Points[j].Opacity = 1.0;
    }
  } else {
    p0.BlendMode = 2;
    for (int j = 0; j < 256; ++j) {
      p0.Points[j].Red = p0.Points[j].Green = p0.Points[j].Blue = static_cast<uint8_t>(j);
      p0.Points[j].Opacity = static_cast<float>(j) * (1.0f / 255.0f);
    }
  }

  volume_ = vtkVolume::New();
  vtkColorTransferFunction* color = vtkColorTransferFunction::New();
  // A provisional ramp: SetWindowLevel below puts functions made from row 0 in its place.
  color->AddRGBPoint(0, 0, 0, 0);
  color->AddRGBPoint(255, 1, 1, 1);
  vtkPiecewiseFunction* opacity = vtkPiecewiseFunction::New();
  opacity->AddPoint(0, 0);
  opacity->AddPoint(255, 1);
  vtkVolumeProperty* prop = vtkVolumeProperty::New();
  prop->SetColor(0, color);
  prop->SetScalarOpacity(0, opacity);
  color->Delete();
  opacity->Delete();
  prop->SetShade(0, p0.Shade > 0 ? 1 : 0);
  prop->SetAmbient(0, 0.15);
  prop->SetDiffuse(0, 0.9);
  prop->SetSpecular(0, 0.3);
  prop->SetSpecularPower(0, 15.0);
  prop->SetInterpolationTypeToLinear();
  volume_->SetProperty(prop);
  prop->Delete();

  vtkVolumeMapper* mapper = nullptr;
  // The GPU mapper needs the setting, which defaults to on, and a render window, so
  // SetRenderWindow has to come before the first GetProp.
  if (CConfigMgr::GetInstance()->GetInt("VR", "Enable GPU", 1) > 0 && renderWindow_) {
    gpuMapper_ = CRowVolumeMapper::NewThroughFactory();
    distanceFactor_ = 1.2f;
    gpuMapper_->RenderToImageOn();
    gpuMapper_->SetAutoAdjustSampleDistances(1);
    gpuMapper_->SetMaxMemoryInBytes(gpuMemoryBudget_);
    gpuMapper_->SetMaxMemoryFraction(0.9f);
    gpuMapper_->SetMinimumImageSampleDistance(imageSampleDistance_);
    gpuMapper_->SetSampleDistance(sampleDistance_);
    gpuMapper_->SetMaximumImageSampleDistance(imageSampleDistance_ * distanceFactor_);
    mapper = gpuMapper_;
  } else {
    CFixedPointFrameMapper* cpu = CFixedPointFrameMapper::New();
    cpu->SetFrameSink(frameSink_);
    cpuMapper_ = cpu;
    // The mapper may coarsen its image sampling up to this factor to keep its render time: with
    // the default distance 1 and four threads it ranges over 1..2.5, with more threads over
    // 1..1.5.
    distanceFactor_ = vtkMultiThreader::GetGlobalDefaultNumberOfThreads() <= 4 ? 2.5f : 1.5f;
    cpuMapper_->LockSampleDistanceToInputSpacingOn();
    cpuMapper_->SetAutoAdjustSampleDistances(1);
    cpuMapper_->SetMinimumImageSampleDistance(imageSampleDistance_);
    cpuMapper_->SetSampleDistance(sampleDistance_);
    cpuMapper_->SetMaximumImageSampleDistance(imageSampleDistance_ * distanceFactor_);
    mapper = cpuMapper_;
  }
  volume_->SetMapper(mapper);
  // The volume keeps the mapper alive from here on; cpuMapper_ and gpuMapper_ are borrowed
  // pointers.
  mapper->Delete();
  mapper->SetCropping(0);
  mapper->SetInputData(data_->GetImage());

  SetBlendMode(p0.BlendMode);
  float w = 0, l = 0;
  data_->GetDefaultWindowLevel(w, l);
  // With row 0 current, its points are still 0..255 with window 255 and level 127.5, so this
  // spreads the ramp over the default window. Width 400 and level 40 put point 0 at -160 and point
  // 255 at 240.
  SetWindowLevel(w, l);
  volume_->PickableOff();

  if (vtkMatrix4x4* world = data_->GetWorldMatrix()) {
    vtkTransform* t = vtkTransform::New();
    // Only rotation and translation go to the volume; any scale in the matrix is dropped.
    t->Concatenate(world);
    volume_->SetOrientation(t->GetOrientation());
    volume_->SetPosition(t->GetPosition());
    t->Delete();
  }
  return volume_;
}

// Stores a preset and rebuilds the functions. Row 0 is the base: setting it switches rows 1 to 15
// off, so a caller sets row 0 first and the others after it. Shading, blend and cropping come from
// row 0 alone.
void CActorVRMulti::SetRowPreset(int index, const VRPresetRecord& preset) {
  if (!volume_ || index < 0 || index >= kRows) return;
  std::memmove(&rows_[index].preset, &preset, sizeof preset);
  rows_[index].enabled = true;
  if (index == 0)
    for (int i = 1; i < kRows; ++i) rows_[i].enabled = false;
  ApplyRows();
  if (index != 0) return;

  const VRPresetRecord& p0 = rows_[0].preset;
  vtkVolumeProperty* prop = volume_->GetProperty();
  if (p0.Shade != 0 && p0.BlendMode == 2) {
    prop->SetShade(0, 1);
    prop->SetDiffuse(0, p0.Diffuse);
    prop->SetAmbient(0, p0.Ambient);
    prop->SetSpecular(0, p0.Specular);
    prop->SetSpecularPower(0, p0.SpecularPower);
  } else {
    prop->SetShade(0, 0);
  }
  prop->SetInterpolationTypeToLinear();
  if (gpuMapper_) applyMapperSettings(gpuMapper_, p0);
  if (cpuMapper_) applyMapperSettings(cpuMapper_, p0);
}

// Every enabled row becomes transfer functions: row 0 the property's, the others the GPU
// mapper's rows in index order.
void CActorVRMulti::ApplyRows() {
  // An image value is (source value + s) * k, and x / k - s goes back. With s = 1024 and k = 1,
  // source value -160 is image value 864. k must not be 0.
  const float s = data_->GetValueShift();
  const float k = data_->GetValueScale();
  vtkVolumeProperty* prop = volume_->GetProperty();
  // The rows are added anew below, so the old ones go first. Rows that are off are skipped: with
  // rows 2 and 5 on, row 5 is the second one added.
  if (gpuMapper_) gpuMapper_->ClearRowTransferFunctions();
  double range[2] = {0, 0};
  if (vtkImageData* image = data_->GetImage()) image->GetScalarRange(range);
  for (int i = 0; i < kRows; ++i) {
    Row& row = rows_[i];
    if (!row.enabled) continue;
    VRPresetRecord& p = row.preset;
    vtkColorTransferFunction* color = vtkColorTransferFunction::New();
    vtkPiecewiseFunction* opacity = vtkPiecewiseFunction::New();
    const int n = pointCount(p);
    for (int j = 0; j < n; ++j) {
      VRPresetPoint& pt = p.Points[j];
      double x = (pt.X + s) * k;
      // A two-point maximum-intensity ramp ending past 4999 ends at the data maximum.
      if (j == 1 && n == 2 && p.BlendMode == 0 && pt.X > 4999 && !data_->IsPet()) {
        x = range[1];
        // Written back to the preset, so a later window change starts from the end really used:
        // maximum 3000 with s = 1024 and k = 1 gives 1976.
        pt.X = range[1] / k - s;
      }
      color->AddRGBPoint(x, pt.Red / 255.0, pt.Green / 255.0, pt.Blue / 255.0);
      opacity->AddPoint(x, pt.Opacity);
    }
    if (i == 0) {
      prop->SetColor(0, color);
      prop->SetScalarOpacity(0, opacity);
    } else if (gpuMapper_) {
      gpuMapper_->AddRowColorFunction(color);
      gpuMapper_->AddRowOpacityFunction(opacity);
    }
    double lohi[2];  // (0, 0) for a row without points
    opacity->GetRange(lohi);
    // The ends of the opacity points define the window: 864..1264 with s = 1024 and k = 1 is width
    // 400 and level 864 - 1024 + 200 = 40. Without a GPU mapper this is all that rows above 0
    // produce.
    row.windowWidth = (lohi[1] - lohi[0]) / k;
    row.windowLevel = lohi[0] / k - s + row.windowWidth / 2;
    color->Delete();
    opacity->Delete();
  }
  const VRPresetRecord& p0 = rows_[0].preset;
  if (p0.GradientOpacityOn != 0 && p0.BlendMode == 2) {
    vtkPiecewiseFunction* gradient = vtkPiecewiseFunction::New();
    const int n = std::clamp(p0.GradientPointCount, 0, 256);
    for (int j = 0; j < n; ++j) gradient->AddPoint(p0.GradientPoints[j].X + s, p0.GradientPoints[j].Y);
    prop->SetGradientOpacity(0, gradient);
    gradient->Delete();
  } else {
    prop->SetGradientOpacity(0, nullptr);
  }
}

void CActorVRMulti::SetWindowLevel(double width, double level) {
  if (!volume_) return;
  Row& row = rows_[currentRow_];
  // The old window is read before it is overwritten, since the points are scaled from it to the
  // new one. Going from width 400, level 40 to width 200, level 100 moves -160 to 0 and 240 to
  // 200.
  const double w0 = row.windowWidth, l0 = row.windowLevel;
  row.windowWidth = width;
  row.windowLevel = level;
  // A row whose points sit at one value has no window to remap from: its points stay.
  if (w0 != 0) {
    for (int j = 0; j < pointCount(row.preset); ++j) {
      double& x = row.preset.Points[j].X;
      x = (x - (l0 - w0 / 2)) * width / w0 + (level - width / 2);
    }
  }
  const VRPresetRecord copy = row.preset;
  // ApplyRows derives the window again from the points, so a row without a window gets width 0
  // back. With row 0 current, the other rows go off.
  SetRowPreset(currentRow_, copy);
}

void CActorVRMulti::GetWindowLevel(double& width, double& level) const {
  width = rows_[currentRow_].windowWidth;
  level = rows_[currentRow_].windowLevel;
}

void CActorVRMulti::SetRowColorTable(const uint8_t rgb[768]) {
  if (!volume_) return;
  VRPresetRecord p = rows_[currentRow_].preset;
  const int n = pointCount(p);
  if (n == 0) return;
  vtkPiecewiseFunction* opacity = vtkPiecewiseFunction::New();
  // Opacity is resampled at 256 even steps between the first and last point, so X must rise with
  // the index. Points -160 (opacity 0) and 240 (opacity 1) give steps of about 1.57, and new point
  // 51 lies at -80 with opacity 0.2.
  for (int j = 0; j < n; ++j) opacity->AddPoint(p.Points[j].X, p.Points[j].Opacity);
  const double x0 = p.Points[0].X, x1 = p.Points[n - 1].X;
  double samples[256];
  opacity->GetTable(x0, x1, 256, samples);
  opacity->Delete();
  const float step = static_cast<float>((x1 - x0) / 255.0);
  for (int j = 0; j < 256; ++j) {
    p.Points[j].X = x0 + j * step;
    p.Points[j].Opacity = samples[j];
    p.Points[j].Red = rgb[3 * j];
    p.Points[j].Green = rgb[3 * j + 1];
    p.Points[j].Blue = rgb[3 * j + 2];
  }
  p.PointCount = 256;
  SetRowPreset(currentRow_, p);
}

void CActorVRMulti::SetBlendMode(int mode) {
  if (!volume_) return;
  // Changes the blend only; shading and gradient opacity, which depend on it, follow with the next
  // row 0 preset.
  rows_[0].preset.BlendMode = mode;
  if (mode < 0 || mode > 2) return;
  const int vtkMode = mode == 0   ? vtkVolumeMapper::MAXIMUM_INTENSITY_BLEND
                      : mode == 1 ? vtkVolumeMapper::MINIMUM_INTENSITY_BLEND
                                  : vtkVolumeMapper::COMPOSITE_BLEND;
  if (cpuMapper_) cpuMapper_->SetBlendMode(vtkMode);
  if (gpuMapper_) gpuMapper_->SetBlendMode(vtkMode);
}

void CActorVRMulti::SetImageSampleDistance(float value) {
  // Kept even without a mapper, since GetProp reads it when it makes one.
  imageSampleDistance_ = value;
  if (cpuMapper_) setMinMaxImageSampleDistance(cpuMapper_, value, value * distanceFactor_);
  if (gpuMapper_) setMinMaxImageSampleDistance(gpuMapper_, value, value * distanceFactor_);
}

bool CActorVRMulti::GetSlicePlane(double origin[3], double xAxis[3], double yAxis[3],
                                  double normal[3]) {
  // With a renderer the plane is read from the camera; without one the last stored plane is
  // returned.
  if (renderer_) {
    vtkCamera* camera = renderer_->GetActiveCamera();
    double up[3];
    camera->GetFocalPoint(plane_[0]);
    camera->GetDirectionOfProjection(plane_[3]);
    camera->GetViewUp(up);
    const double* n = plane_[3];
    // The x axis is direction cross up, and y points down the screen. Direction (0, 0, -1) with up
    // (0, 1, 0) gives x (1, 0, 0) and y (0, -1, 0). x has unit length only when up is
    // perpendicular to the direction.
    plane_[1][0] = n[1] * up[2] - n[2] * up[1];
    plane_[1][1] = n[2] * up[0] - n[0] * up[2];
    plane_[1][2] = n[0] * up[1] - n[1] * up[0];
    for (int i = 0; i < 3; ++i) plane_[2][i] = -up[i];
  }
  for (int i = 0; i < 3; ++i) {
    origin[i] = plane_[0][i];
    xAxis[i] = plane_[1][i];
    yAxis[i] = plane_[2][i];
    normal[i] = plane_[3][i];
  }
  return true;
}

void CActorVRMulti::SetSlicePlane(const double origin[3], const double xAxis[3],
                                  const double yAxis[3], const double normal[3]) {
  for (int i = 0; i < 3; ++i) {
    plane_[0][i] = origin[i];
    plane_[1][i] = xAxis[i];
    plane_[2][i] = yAxis[i];
    plane_[3][i] = normal[i];
  }
  if (!renderer_) return;
  vtkCamera* camera = renderer_->GetActiveCamera();
  // Read before the focal point moves, because vtkCamera recomputes the distance then. The normal
  // must have unit length for the camera to keep it: origin (10, 0, 0), normal (0, 0, -1) and
  // distance 500 put the camera at (10, 0, 500).
  const double d = camera->GetDistance();
  camera->SetFocalPoint(origin[0], origin[1], origin[2]);
  camera->SetPosition(origin[0] - normal[0] * d, origin[1] - normal[1] * d,
                      origin[2] - normal[2] * d);
  camera->SetViewUp(-yAxis[0], -yAxis[1], -yAxis[2]);
}

void CActorVRMulti::SetShade(bool on) {
  if (volume_) volume_->GetProperty()->SetShade(0, on ? 1 : 0);
}

void CActorVRMulti::SetLighting(double ambient, double diffuse, double specular,
                                double specularPower) {
  if (!volume_) return;
  // These values go to the property and not to row 0's preset, so the next shaded composite preset
  // for row 0, also one sent by SetWindowLevel, replaces them.
  vtkVolumeProperty* prop = volume_->GetProperty();
  prop->SetAmbient(0, ambient);
  prop->SetDiffuse(0, diffuse);
  prop->SetSpecular(0, specular);
  prop->SetSpecularPower(0, specularPower);
}
