/*
 * Builds a VTK pipeline that turns a volume into one displayed plane and steers it afterwards.
 * SetData must come before GetProp, which creates the filters, mapper and prop once; most other
 * methods do nothing until then. In slice mode Show picks the axis, and UpdateSlabRange turns
 * sliceIndex_ and slabSliceCount_ into a slice range for the slab filter that vrSlabMode_ selects.
 * In oblique mode obliqueReslice_ cuts the plane instead, and slice index calls are ignored.
 * Window, level and colours go to the prop's property, or to the table held by vrSlab_ while the
 * VR slab is shown.
 */
#include "desktop/qPane/qPane/CActorImage.h"

#include <vtkImageData.h>
#include <vtkImageProperty.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkTransform.h>

#include <algorithm>
#include <cmath>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CImageSlabWrapper.h"
#include "desktop/qPane/qPane/CImageSliceMapperWrapper.h"
#include "desktop/qPane/qPane/CImageSliceWrapper.h"
#include "desktop/qPane/qPane/CLookupTableWrapper.h"
#include "desktop/qPane/qPane/CReslice.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/ImageSlabWrapperForVR.h"

namespace {

// VTK axis of each orientation: axial z, sagittal x, coronal y.
constexpr int kVtkAxis[3] = {2, 0, 1};

// Writes an opaque linear ramp; entry 51, for example, becomes 0.2 in each colour channel.
void fillGrey(CLookupTableWrapper* table) {
  for (int i = 0; i < 256; ++i) table->SetTableValue(i, i / 255.0, i / 255.0, i / 255.0, 1.0);
}

}  // namespace

CActorImage::CActorImage()
    : resliceSpace_(CConfigMgr::GetInstance()->GetDouble("General", "2DImageResliceSpace", 1.0)) {}

// The filters stay null if GetProp never built them. prop_ is left out because its creation
// reference belongs to the first caller of GetProp.
CActorImage::~CActorImage() {
  if (slab_) slab_->Delete();
  if (vrSlab_) vrSlab_->Delete();
  if (obliqueReslice_) obliqueReslice_->Delete();
  if (resample_) resample_->Delete();
}

// The spacing can only fall: a configured 1.0 with voxels of 0.7 x 0.7 x 5 gives 0.7, and a later
// coarser image leaves it there. Filters already built keep their old spacing until
// UseFullQualityReslice sets it again.
void CActorImage::SetData(CViewData* data) {
  CActorObject::SetData(data);
  if (!data || !data->GetImage()) return;
  const double* s = data->GetImage()->GetSpacing();
  resliceSpace_ = std::min({resliceSpace_, s[0], s[1], s[2]});
}

CImageSliceMapperWrapper* CActorImage::Mapper() const {
  return prop_ ? CImageSliceMapperWrapper::SafeDownCast(prop_->GetMapper()) : nullptr;
}

// Without an image this returns null and builds nothing, so a later call can still succeed. prop_
// has to be assigned before the calls at the end, since SetWindowLevel, ShowAxial and
// SetRenderMode return early without it.
vtkProp* CActorImage::GetProp() {
  if (prop_) return prop_;
  if (!data_ || !data_->GetImage()) return nullptr;
  vtkImageData* image = data_->GetImage();

  slab_ = CImageSlabWrapper::New();
  vrSlab_ = CImageSlabWrapperForVR::New();
  obliqueReslice_ = CReslice::New();
  obliqueReslice_->SetInputData(image);
  obliqueReslice_->SetOutputDimensionality(2);
  obliqueReslice_->SetInterpolationMode(VTK_RESLICE_CUBIC);
  obliqueReslice_->SetSlabMode(VTK_IMAGE_SLAB_MAX);
  obliqueReslice_->SetBackgroundColor(0, 1, 0, 1);
  obliqueReslice_->SetBypassReslice(gpuReslice_);
  vtkMatrix4x4* axes = vtkMatrix4x4::New();  // identity until a plane is set
  obliqueReslice_->SetResliceAxes(axes);
  axes->Delete();
  slab_->SetInputData(image);
  // One slice until Show picks the slab: the first update below would otherwise combine
  // every slice of the volume.
  slab_->SetSliceRange(0, 0);

  // The resampler puts the single slice on the finer resliceSpace_ grid with cubic interpolation.
  // The mapper starts on the slab output directly and moves to the resampler when SetImageFilter
  // is first called with kind 0.
  if (!resample_) resample_ = vtkImageReslice::New();
  resample_->SetInputConnection(slab_->GetOutputPort(0));
  resample_->SetOutputDimensionality(3);
  resample_->SetInterpolationMode(VTK_RESLICE_CUBIC);
  resample_->SetSlabMode(VTK_IMAGE_SLAB_MAX);
  resample_->SetBackgroundColor(0, 0, 0, 1);
  resample_->SetSlabNumberOfSlices(1);
  resample_->SetOutputSpacing(resliceSpace_, resliceSpace_, resliceSpace_);
  resample_->SetOutputOriginToDefault();
  resample_->SetOutputExtentToDefault();

  CImageSliceMapperWrapper* mapper = CImageSliceMapperWrapper::New();
  mapper->SetInputConnection(slab_->GetOutputPort(0));
  mapper->BorderOn();
  // With both camera options off, the slice shown depends on the mapper's orientation and slice
  // number and not on where the camera looks.
  mapper->SliceAtFocalPointOff();
  mapper->SliceFacesCameraOff();
  mapper->SetOrientation(2);
  mapper->SetSliceNumber(0);

  prop_ = CImageSliceWrapper::New();
  prop_->SetMapper(mapper);
  mapper->Delete();

  float w = 255, l = 127.5f;
  data_->GetDefaultWindowLevel(w, l);
  pixelScaleRatio_ = data_->GetPixelScaleRatio();
  SetWindowLevel(static_cast<int>(w), static_cast<int>(l));
  vtkImageProperty* property = prop_->GetProperty();
  property->SetInterpolationTypeToCubic();
  // SetWindowLevel takes whole numbers, so a default level of 127.5 reached the property as 127;
  // these two calls put the unrounded defaults there, while the members keep the rounded ones.
  property->SetColorWindow(w);
  property->SetColorLevel(l);
  CLookupTableWrapper* table = CLookupTableWrapper::New();
  property->SetLookupTable(table);
  table->Delete();
  fillGrey(table);

  prop_->PickableOn();
  // Index -1 is out of range, so the reset flag makes Show choose its default, axial slice 0, and
  // turn the prop on.
  ShowAxial(-1, true);
  SetRenderMode(1);
  return prop_;
}

// The reslice filter's output lies in the frame of its plane, so in oblique mode the prop needs
// world x reslice axes; a slab's output is still in volume coordinates and needs the world matrix
// alone. Only rotation and position are handed on to the prop.
void CActorImage::UpdatePropPose() {
  if (!prop_ || !data_ || !data_->GetWorldMatrix()) return;
  vtkMatrix4x4* world = data_->GetWorldMatrix();
  vtkMatrix4x4* pose = vtkMatrix4x4::New();
  if (oblique_ && obliqueReslice_->GetResliceAxes())
    vtkMatrix4x4::Multiply4x4(world, obliqueReslice_->GetResliceAxes(), pose);
  else
    pose->DeepCopy(world);
  vtkTransform* t = vtkTransform::New();
  t->SetMatrix(pose);
  double angles[3], position[3];
  t->GetOrientation(angles);
  t->GetPosition(position);
  prop_->SetOrientation(angles);
  prop_->SetPosition(position);
  t->Delete();
  pose->Delete();
}

void CActorImage::ShowAxial(int index, bool reset) { Show(0, index, reset); }
void CActorImage::ShowSagittal(int index, bool reset) { Show(1, index, reset); }
void CActorImage::ShowCoronal(int index, bool reset) { Show(2, index, reset); }

// In oblique mode index and reset have no effect: the plane goes through the volume centre and
// orientation_ keeps its last slice mode value.
void CActorImage::Show(int orientation, int index, bool reset) {
  if (!prop_) return;
  vtkImageData* image = data_->GetImage();
  const double* spacing = image->GetSpacing();
  if (oblique_) {
    vtkMatrix4x4* m = data_->GetWorldMatrix();
    const double* size = data_->GetExtent();
    double local[4], centre[4];
    // One spacing is taken off before halving, because local coordinates start at the first
    // voxel's position: an extent of 256 with spacing 0.5 gives 127.75.
    for (int i = 0; i < 3; ++i) local[i] = (size[i] - spacing[i]) / 2;
    local[3] = 1;
    m->MultiplyPoint(local, centre);
    double x[3], y[3], z[3];
    for (int r = 0; r < 3; ++r) {
      x[r] = m->GetElement(r, 0);
      y[r] = m->GetElement(r, 1);
      z[r] = m->GetElement(r, 2);
    }
    // The negated axes make columns x rows equal the normal in each case: (-y) x (-z) = x for
    // sagittal and x x (-z) = y for coronal, given right-handed volume axes.
    double ny[3], nz[3];
    for (int r = 0; r < 3; ++r) ny[r] = -y[r], nz[r] = -z[r];
    if (orientation == 0)
      SetSlicePlane(centre, x, y, z);
    else if (orientation == 1)
      SetSlicePlane(centre, ny, nz, x);
    else
      SetSlicePlane(centre, x, nz, y);
    SetSlabThickness(spacing[kVtkAxis[orientation]]);
    return;
  }
  CImageSliceMapperWrapper* mapper = Mapper();
  if (!mapper) return;
  orientation_ = orientation;
  const int axis = kVtkAxis[orientation];
  // Only the active slab filter is told the axis; SetRenderMode copies it across when the other
  // one takes over.
  if (vrSlabMode_)
    vrSlab_->SetOrientation(axis);
  else
    slab_->SetOrientation(axis);
  mapper->SetOrientation(axis);
  const int* dims = image->GetDimensions();
  slabThickness_ = spacing[axis];
  maxSliceIndex_ = dims[axis] - 1;
  if (index >= 0 && index < dims[axis]) {
    sliceIndex_ = index;
    prop_->VisibilityOn();
  } else if (reset) {
    // Axial starts at slice 0 and the others in the middle, so 512 sagittal planes start at 256. A
    // volume with a single z slice starts at 0 in each orientation.
    sliceIndex_ = (orientation == 0 || dims[2] <= 1) ? 0 : dims[axis] / 2;
    prop_->VisibilityOn();
  } else {
    prop_->VisibilityOff();
  }
  // A new orientation starts with one slice, so a caller that wants to keep a thicker slab has to
  // set the thickness again after Show.
  UpdateSlabRange(1);
}

void CActorImage::NextSlice(int step) {
  if (prop_ && !oblique_) SetSliceIndex(sliceIndex_ + step);
}

void CActorImage::PreviousSlice(int step) {
  if (prop_ && !oblique_) SetSliceIndex(sliceIndex_ - step);
}

// Stepping past an end parks the index on the last valid slice and hides the prop. With slices 0
// to 99, asking for 100 stores 99 hidden, and a PreviousSlice(1) after that shows 98.
void CActorImage::SetSliceIndex(int index) {
  if (!prop_ || oblique_) return;
  if (index < minSliceIndex_) {
    sliceIndex_ = minSliceIndex_;
    prop_->VisibilityOff();
  } else if (index > maxSliceIndex_) {
    sliceIndex_ = maxSliceIndex_;
    prop_->VisibilityOff();
  } else {
    sliceIndex_ = index;
    prop_->VisibilityOn();
  }
  UpdateSlabRange(slabSliceCount_);
}

int CActorImage::GetSliceIndex() const { return prop_ && !oblique_ ? sliceIndex_ : -1; }

int CActorImage::GetSliceCount() const {
  return prop_ && !oblique_ ? maxSliceIndex_ - minSliceIndex_ + 1 : -1;
}

void CActorImage::UpdateSlabRange(int count) {
  if (!prop_ || oblique_) return;
  slabSliceCount_ = std::max(count, 1);
  // Around slice 10, five slices cover 8 to 12 either way. An even count cannot be centred, so the
  // extra slice changes side: four cover 8 to 11, or 9 to 12 when reversed.
  const int half = slabSliceCount_ / 2;
  int first, last;
  if (reverseSlab_) {
    last = sliceIndex_ + half;
    first = last - slabSliceCount_ + 1;
  } else {
    first = sliceIndex_ - half;
    last = first + slabSliceCount_ - 1;
  }
  // At the volume's ends the slab gets thinner and is not shifted: five slices around slice 0
  // become 0 to 2.
  first = std::max(first, minSliceIndex_);
  last = std::min(last, maxSliceIndex_);
  if (vrSlabMode_) {
    vrSlab_->SetSliceRange(first, last);
  } else {
    slab_->SetSliceRange(first, last);
    if (slab_->GetSliceIndex() != sliceIndex_) {
      slab_->SetSliceIndex(sliceIndex_);
      slab_->Modified();  // the output's origin follows the slice index
    }
  }
}

void CActorImage::SetSlabThickness(double t) {
  if (!prop_) return;
  if (oblique_) {
    obliqueSlabThickness_ = t;
    // Truncation and 2 x half + 1 keep the count odd, with a sample on the plane itself: thickness
    // 5 at spacing 1 gives half 2 and 5 samples.
    const int half = static_cast<int>(t / (2 * obliqueSliceSpacing_));
    const int n = 2 * half + 1;
    if (obliqueReslice_->GetSlabNumberOfSlices() != n) obliqueReslice_->SetSlabNumberOfSlices(n);
    // The samples are spread to span the full thickness, here 5 / 4 = 1.25 apart. A single sample
    // has half 0, which must not reach the division.
    if (n >= 2) {
      double s[3];
      obliqueReslice_->GetOutputSpacing(s);
      obliqueReslice_->SetOutputSpacing(s[0], s[1], t / (2 * half));
    }
    return;
  }
  const double s =
      orientation_ >= 0 && orientation_ <= 2
          ? data_->GetImage()->GetSpacing()[kVtkAxis[orientation_]]
          : 1.0;
  const int half = static_cast<int>(t / (2 * s));
  const int n = 2 * half + 1;
  UpdateSlabRange(n);
  // Slices cannot be spread like oblique samples, so the span really covered is stored: 5 mm asked
  // of 1 mm slices gives 5 slices and stores 4. A single slice stores its own spacing.
  slabThickness_ = n >= 2 ? s * 2 * half : s;
}

void CActorImage::AddSlabThickness(double delta) { SetSlabThickness(GetSlabThickness() + delta); }

// Halves the sample distance, with 0.5 as the floor, and sets the same thickness again to get the
// new count: thickness 4 at spacing 2 goes from 3 samples to 5 at spacing 1.
void CActorImage::RefineSlabSampling() {
  if (!prop_ || !oblique_) return;
  double s[3];
  obliqueReslice_->GetOutputSpacing(s);
  s[2] = std::max(0.5, s[2] / 2);
  obliqueReslice_->SetOutputSpacing(s);
  obliqueSliceSpacing_ = s[2];
  SetSlabThickness(obliqueSlabThickness_);
}

void CActorImage::SetRenderMode(int mode) {
  if (!prop_) return;
  renderMode_ = mode;
  vtkImageProperty* property = prop_->GetProperty();
  if (oblique_) {
    // Modes 0 to 2 have the same numbers as VTK's min, max and mean slabs; others, 4 included,
    // become a sum. vrSlabMode_ is left alone, so a VR slab can resume after oblique mode.
    obliqueReslice_->SetSlabMode(mode >= 0 && mode <= 2 ? mode : VTK_IMAGE_SLAB_SUM);
    return;
  }
  if (mode == 4) {
    if (vrSlabMode_) return;
    // The flag has to change before SetWindowLevel below, which uses it to choose between the
    // property and the table.
    vrSlabMode_ = true;
    vrSlab_->SetSliceRange(slab_->GetSliceRange());
    vrSlab_->SetOrientation(slab_->GetOrientation());
    vrSlab_->SetInputData(data_->GetImage());
    resample_->SetInputConnection(vrSlab_->GetOutputPort(0));
    // The table moves to the VR slab before the property lets go of it, and the property gets a
    // plain 0 to 255 window, so that window and colours are not applied a second time.
    vrSlab_->SetLookupTable(property->GetLookupTable());
    property->SetLookupTable(nullptr);
    property->SetColorWindow(255.0);
    property->SetColorLevel(127.5);
    SetWindowLevel(static_cast<int>(colorWindow_), static_cast<int>(colorLevel_));
    vrSlab_->SetOperation(CImageSlabWrapperForVR::kVR);
    vrSlab_->SetReverseDirection(reverseSlab_);
    return;
  }
  if (!vrSlabMode_) {
    slab_->SetOperation(mode);
    resample_->SetInputConnection(slab_->GetOutputPort(0));
    return;
  }
  vrSlabMode_ = false;
  property->SetLookupTable(vrSlab_->GetLookupTable());
  slab_->SetSliceRange(vrSlab_->GetSliceRange());
  slab_->SetOrientation(vrSlab_->GetOrientation());
  // UpdateSlabRange does not pass the slice index on during VR mode, so the plain slab has to
  // catch up here.
  slab_->SetSliceIndex(sliceIndex_);
  slab_->SetInputData(data_->GetImage());
  resample_->SetInputConnection(slab_->GetOutputPort(0));
  SetWindowLevel(static_cast<int>(colorWindow_), static_cast<int>(colorLevel_));
  slab_->SetOperation(mode);
}

void CActorImage::SetViewDirection(const double d[3]) {
  if (!prop_ || oblique_) return;
  const int axis = vrSlabMode_ ? vrSlab_->GetOrientation() : slab_->GetOrientation();
  vtkMatrix4x4* m = data_->GetWorldMatrix();
  double dot = 0;
  for (int c = 0; c < 3; ++c) dot += d[c] * m->GetElement(axis, c);
  // The clamp keeps acos from returning NaN when rounding pushes the product past 1. The limit
  // 1.58 is just over a right angle (1.5708), so an edge-on view does not count as reversed.
  const bool reverse = std::acos(std::min(std::max(dot, -1.0), 1.0)) > 1.58;
  if (reverse == reverseSlab_) return;
  reverseSlab_ = reverse;
  UpdateSlabRange(slabSliceCount_);
  if (vrSlabMode_) vrSlab_->SetReverseDirection(reverse);
}

void CActorImage::SetWindowLevel(int width, int level) {
  if (!prop_) return;
  width = std::max(width, 0);
  colorWindow_ = width;
  colorLevel_ = level;
  // The VR slab takes the window as a table range: width 400 at level 40 becomes -160 to 240.
  if (InVRSlab()) {
    if (vtkScalarsToColors* table = vrSlab_->GetLookupTable())
      table->SetRange(level - width / 2, level + width / 2);
  } else {
    prop_->GetProperty()->SetColorWindow(width);
    prop_->GetProperty()->SetColorLevel(level);
  }
  prop_->Update();
}

void CActorImage::AdjustWindowLevel(int dWidth, int dLevel) {
  if (!prop_) return;
  const int w = static_cast<int>(dWidth * pixelScaleRatio_ + colorWindow_);
  const int l = static_cast<int>(dLevel * pixelScaleRatio_ + colorLevel_);
  SetWindowLevel(std::max(w, 0), l);
}

void CActorImage::GetWindowLevel(int& width, int& level) const {
  if (!prop_) return;
  width = static_cast<int>(colorWindow_);
  level = static_cast<int>(colorLevel_);
}

CLookupTableWrapper* CActorImage::GetLookupTable() const {
  if (!prop_) return nullptr;
  if (InVRSlab()) return CLookupTableWrapper::SafeDownCast(vrSlab_->GetLookupTable());
  return CLookupTableWrapper::SafeDownCast(prop_->GetProperty()->GetLookupTable());
}

void CActorImage::SetColorTable(const int colors[256], int count, bool alphaRamp) {
  if (!prop_ || count != 256) return;
  CLookupTableWrapper* table = GetLookupTable();
  // The property has no table when oblique mode was entered from the VR slab, because
  // SetRenderMode moved it to vrSlab_.
  if (!table) {
    table = CLookupTableWrapper::New();
    if (InVRSlab())
      vrSlab_->SetLookupTable(table);
    else
      prop_->GetProperty()->SetLookupTable(table);
    table->Delete();
  }
  for (int i = 0; i < 256; ++i) {
    const unsigned c = static_cast<unsigned>(colors[i]);
    table->SetTableValue(i, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                         (c & 0xff) / 255.0, alphaRamp ? i / 255.0 : 1.0);
  }
  alphaRamp_ = alphaRamp;
}

void CActorImage::SetLogScale(int on) {
  CLookupTableWrapper* table = GetLookupTable();
  if (!table) return;
  if (on) {
    table->SetScale(1);
    table->InverseLog = false;
  } else {
    table->SetScale(0);
  }
}

void CActorImage::SetOpacity(double opacity) {
  if (!prop_) return;
  prop_->GetProperty()->SetOpacity(opacity);
  prop_->SetOpacity(static_cast<float>(opacity));
}

void CActorImage::SetImageFilter(int kind) {
  CImageSliceMapperWrapper* mapper = Mapper();
  if (!mapper || InVRSlab()) return;
  if (kind != 0) {
    filterKind_ = kind;
    // The filter works on finished image data and not on a pipeline connection, so the resampler
    // has to run first.
    resample_->Update();
    filter_.SetInput(resample_->GetOutput());
    filter_.SetFilterType(kind);
    mapper->SetInputData(filter_.GetOutput());
    return;
  }
  filterKind_ = 0;
  if (mapper->GetInput() != resample_->GetOutput())
    mapper->SetInputConnection(resample_->GetOutputPort(0));
}

// Nearest neighbour sampling at the default spacing trades quality for speed. The flag makes
// repeated calls free, so the filters are not marked modified again.
void CActorImage::UseFastReslice() {
  if (!obliqueReslice_ || !fullQualityReslice_) return;
  obliqueReslice_->SetInterpolationMode(VTK_RESLICE_NEAREST);
  resample_->SetInterpolationMode(VTK_RESLICE_NEAREST);
  resample_->SetOutputSpacingToDefault();
  fullQualityReslice_ = false;
}

void CActorImage::UseFullQualityReslice() {
  if (!obliqueReslice_ || fullQualityReslice_) return;
  obliqueReslice_->SetInterpolationMode(VTK_RESLICE_CUBIC);
  resample_->SetInterpolationMode(VTK_RESLICE_CUBIC);
  resample_->SetOutputSpacing(resliceSpace_, resliceSpace_, resliceSpace_);
  fullQualityReslice_ = true;
}

// The choice is remembered even before the filter exists; GetProp applies it when it builds the
// filter.
void CActorImage::SetGpuReslice(bool on) {
  gpuReslice_ = on;
  if (obliqueReslice_) obliqueReslice_->SetBypassReslice(on);
}

void CActorImage::SetVisibility(bool visible) {
  if (prop_) prop_->SetVisibility(visible);
}

bool CActorImage::GetVisibility() const { return prop_ && prop_->GetVisibility() > 0; }
