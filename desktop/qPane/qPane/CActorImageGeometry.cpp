// The image actor's slice geometry, pixel probes and display state.
#include <vtkDataArray.h>
#include <vtkDataObject.h>
#include <vtkImageData.h>
#include <vtkImageProperty.h>
#include <vtkImageReslice.h>
#include <vtkInformation.h>
#include <vtkMatrix4x4.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/CImageSlabWrapper.h"
#include "desktop/qPane/qPane/CImageSliceMapperWrapper.h"
#include "desktop/qPane/qPane/CImageSliceWrapper.h"
#include "desktop/qPane/qPane/CLookupTableWrapper.h"
#include "desktop/qPane/qPane/CReslice.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/ImageSlabWrapperForVR.h"

namespace {

constexpr int kSliceAxis[3] = {2, 0, 1};  // VTK axis of axial, sagittal, coronal
constexpr float kNoValue = -1.0e10f;

void translation(vtkMatrix4x4* m, const double t[3]) {
  m->Identity();
  for (int r = 0; r < 3; ++r) m->SetElement(r, 3, t[r]);
}

// Stored scalars as series values: stored / scale - shift.
template <typename T>
void copyValues(const T* in, float* out, vtkIdType n, double shift, double scale) {
  // With scale 1 and shift 1024, a stored 1064 becomes 40.
  for (vtkIdType i = 0; i < n; ++i) out[i] = static_cast<float>(in[i] / scale - shift);
}

// Takes the column first and the row second, the reverse of GetElement.
double column(vtkMatrix4x4* m, int c, int r) { return m->GetElement(r, c); }

// A zero vector has no direction and gives 90, which SetSlicePlane then treats as matching no
// axis. The clamp keeps rounding errors out of acos.
double angleDegrees(const double a[3], const double b[3]) {
  double u[3] = {a[0], a[1], a[2]}, v[3] = {b[0], b[1], b[2]};
  if (vtkMath::Normalize(u) == 0 || vtkMath::Normalize(v) == 0) return 90.0;
  const double d = std::min(std::max(vtkMath::Dot(u, v), -1.0), 1.0);
  return std::acos(d) * 180.0 / 3.14159265358979;
}

}  // namespace

// A width of 0 tells the caller there is no slice, which is also the answer for an active VR slab
// in slice mode. With infoOnly the pixels pointer is not touched, so callers set it themselves
// beforehand.
void CActorImage::GetSliceImage(SliceImage* image, bool infoOnly) {
  image->width = image->height = 0;
  if (!prop_) return;
  if (oblique_ ? !obliqueReslice_ : vrSlabMode_) return;
  vtkImageAlgorithm* source = oblique_ ? static_cast<vtkImageAlgorithm*>(obliqueReslice_)
                                       : static_cast<vtkImageAlgorithm*>(slab_);
  // The information pass gives origin, spacing and extent without computing pixels, which keeps
  // corner and probe queries cheap.
  if (infoOnly)
    source->UpdateInformation();
  else
    source->Update();
  vtkInformation* info = source->GetOutputInformation(0);
  double o[3], sp[3];
  int e[6];
  info->Get(vtkDataObject::ORIGIN(), o);
  info->Get(vtkDataObject::SPACING(), sp);
  info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), e);
  vtkMatrix4x4* world = data_->GetWorldMatrix();
  auto m = vtkSmartPointer<vtkMatrix4x4>::New();
  auto shift = vtkSmartPointer<vtkMatrix4x4>::New();
  // The filter's output origin becomes a translation applied first, so that local (0, 0) of the
  // slice frame falls on that origin.
  translation(shift, o);
  int width, height;
  double sx, sy;
  if (oblique_) {
    vtkMatrix4x4::Multiply4x4(world, obliqueReslice_->GetResliceAxes(), m);
    vtkMatrix4x4::Multiply4x4(m, shift, m);
    width = e[1] - e[0] + 1;
    height = e[3] - e[2] + 1;
    sx = sp[0];
    sy = sp[1];
  } else {
    const int dims[3] = {e[1] - e[0] + 1, e[3] - e[2] + 1, e[5] - e[4] + 1};
    auto t = vtkSmartPointer<vtkMatrix4x4>::New();
    vtkMatrix4x4::Multiply4x4(world, shift, t);
    // Columns of the slice frame out of T's columns, by the slab axis.
    int cols[3] = {0, 1, 2};
    // Coronal slices use x for columns and z for rows. Since x x z = -y, the third column is
    // negated to keep the frame right-handed; sagittal needs no sign because y x z = x.
    double sign2 = 1;
    const int axis = slab_->GetOrientation();
    if (axis == 1) {
      cols[1] = 2, cols[2] = 1, sign2 = -1;
      width = dims[0], height = dims[2], sx = sp[0], sy = sp[2];
    } else if (axis == 0) {
      cols[0] = 1, cols[1] = 2, cols[2] = 0;
      width = dims[1], height = dims[2], sx = sp[1], sy = sp[2];
    } else {
      width = dims[0], height = dims[1], sx = sp[0], sy = sp[1];
    }
    for (int r = 0; r < 4; ++r) {
      m->SetElement(r, 0, t->GetElement(r, cols[0]));
      m->SetElement(r, 1, t->GetElement(r, cols[1]));
      m->SetElement(r, 2, sign2 * t->GetElement(r, cols[2]));
      m->SetElement(r, 3, t->GetElement(r, 3));
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) image->matrix[4 * r + c] = m->GetElement(r, c);
  image->width = width;
  image->height = height;
  image->spacingX = sx;
  image->spacingY = sy;
  if (infoOnly) return;
  // A hidden slice still reports its size and matrix but has null pixels. Oblique mode does not
  // look at visibility.
  if (!oblique_ && !prop_->GetVisibility()) {
    image->pixels = nullptr;
    return;
  }
  // Widened before the multiplication so that a large slice cannot overflow int.
  const vtkIdType n = static_cast<vtkIdType>(width) * height;
  // The parentheses zero the buffer, so each early exit below still hands the caller a full-size
  // array of zeros to delete.
  image->pixels = new float[n]();
  vtkDataArray* scalars = source->GetOutputDataObject(0)
                              ? vtkImageData::SafeDownCast(source->GetOutputDataObject(0))
                                    ->GetPointData()
                                    ->GetScalars()
                              : nullptr;
  // Fewer tuples than pixels would make the copy read past the end of the scalars.
  if (!scalars || scalars->GetNumberOfTuples() < n) return;
  const double valueShift = data_->GetValueShift();
  // A scale of 0 counts as 1 to avoid dividing by zero; ProbeValue does the same, so both give
  // matching values.
  const double valueScale = data_->GetValueScale() != 0 ? data_->GetValueScale() : 1.0;
  if (scalars->GetNumberOfComponents() != 1) return;
  switch (scalars->GetDataType()) {
    vtkTemplateMacro(copyValues(static_cast<const VTK_TT*>(scalars->GetVoidPointer(0)),
                                image->pixels, n, valueShift, valueScale));
    default:
      break;
  }
}

// Corners run round the slice: origin, end of the first row, opposite corner, end of the first
// column. When there is no slice nothing is written, so callers fill the array beforehand.
void CActorImage::GetSliceCorners(double corners[4][3]) {
  if (!prop_ || !data_->GetWorldMatrix()) return;
  SliceImage s;
  s.pixels = nullptr;
  s.width = s.height = 0;
  s.spacingX = s.spacingY = 1.0;
  GetSliceImage(&s, true);
  if (s.width == 0) return;
  // The size counts whole pixels, so 512 columns of 0.5 reach 256, one spacing past the position
  // of the last column.
  const double w = s.width * s.spacingX, h = s.height * s.spacingY;
  const double local[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int k = 0; k < 4; ++k)
    for (int r = 0; r < 3; ++r)
      corners[k][r] =
          s.matrix[4 * r] * local[k][0] + s.matrix[4 * r + 1] * local[k][1] + s.matrix[4 * r + 3];
}

void CActorImage::GetSliceCentre(double centre[3]) {
  if (!prop_) return;
  // These values stand when GetSliceCorners finds no slice, as with the VR slab, and the centre is
  // then (5, 5, 0).
  double c[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}};
  GetSliceCorners(c);
  for (int r = 0; r < 3; ++r) centre[r] = (c[0][r] + c[1][r] + c[2][r] + c[3][r]) / 4;
}

bool CActorImage::GetSlicePlane(double origin[3], double axisX[3], double axisY[3],
                                double normal[3]) {
  if (!prop_) return false;
  // World x reslice axes undoes the conversion in SetSlicePlane, so the plane that was set there
  // comes back.
  if (oblique_) {
    vtkMatrix4x4* p = vtkMatrix4x4::New();
    vtkMatrix4x4::Multiply4x4(data_->GetWorldMatrix(), obliqueReslice_->GetResliceAxes(), p);
    for (int r = 0; r < 3; ++r) {
      axisX[r] = column(p, 0, r);
      axisY[r] = column(p, 1, r);
      normal[r] = column(p, 2, r);
      origin[r] = column(p, 3, r);
    }
    p->Delete();
    return true;
  }
  double c[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}};
  GetSliceCorners(c);
  double d2[3];
  for (int r = 0; r < 3; ++r) {
    // Both differences run back towards corner 0, so axisX and axisY point against the slice's
    // columns and rows, while axisX x axisY still gives the normal.
    axisX[r] = c[0][r] - c[1][r];
    d2[r] = c[0][r] - c[2][r];
    origin[r] = c[0][r];
  }
  // d2 is the slice diagonal and not its second edge. That is enough for the normal, because the
  // part along axisX drops out, and the second product then gives an axisY at right angles to
  // both.
  vtkMath::Cross(axisX, d2, normal);
  vtkMath::Cross(normal, axisX, axisY);
  vtkMath::Normalize(axisX);
  vtkMath::Normalize(normal);
  vtkMath::Normalize(axisY);
  return true;
}

void CActorImage::SetSlicePlane(const double origin[3], const double axisX[3],
                                const double axisY[3], const double normal[3]) {
  if (!prop_) return;
  vtkMatrix4x4* world = data_->GetWorldMatrix();
  vtkImageData* image = data_->GetImage();
  const double* spacing = image->GetSpacing();
  if (oblique_) {
    if (!obliqueReslice_) return;
    vtkMatrix4x4* a = vtkMatrix4x4::New();
    for (int r = 0; r < 3; ++r) {
      a->SetElement(r, 0, axisX[r]);
      a->SetElement(r, 1, axisY[r]);
      a->SetElement(r, 2, normal[r]);
      a->SetElement(r, 3, origin[r]);
    }
    vtkMatrix4x4* inv = vtkMatrix4x4::New();
    // The plane arrives in world coordinates but the filter cuts in volume coordinates, so the
    // inverse world matrix goes in front. UpdatePropPose multiplies by the world matrix again to
    // place the result.
    vtkMatrix4x4::Invert(world, inv);
    vtkMatrix4x4* axes = vtkMatrix4x4::New();
    vtkMatrix4x4::Multiply4x4(inv, a, axes);
    obliqueReslice_->SetResliceAxes(axes);
    axes->Delete();
    inv->Delete();
    a->Delete();
    const double s = std::min({spacing[0], spacing[1], spacing[2]});
    // Square samples at the smallest voxel spacing replace the spacing an earlier slab thickness
    // left behind. Extent and origin return to their defaults so that they are worked out afresh
    // for the new axes.
    obliqueReslice_->SetOutputSpacing(s, s, s);
    obliqueReslice_->SetOutputExtentToDefault();
    obliqueReslice_->SetOutputOriginToDefault();
    // The output spacing can only be read back once the information pass has run.
    obliqueReslice_->UpdateInformation();
    double outSpacing[3];
    obliqueReslice_->GetOutputInformation(0)->Get(vtkDataObject::SPACING(), outSpacing);
    obliqueSliceSpacing_ = outSpacing[2];
    // The sample count and distance depend on the spacing just reset, so the stored thickness has
    // to be applied again.
    SetSlabThickness(obliqueSlabThickness_);
    UpdatePropPose();
    return;
  }
  double axes[3][3];
  // axes[c] is the world direction of volume axis c, taken from a column of the matrix.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) axes[c][r] = world->GetElement(r, c);
  int orientation = -1;
  for (int candidate : {0, 1, 2}) {
    const double deg = angleDegrees(axes[kSliceAxis[candidate]], normal);
    // Either sense of the normal counts: 175 degrees is 5 away from 180 and matches. A plane
    // tilted 10 degrees or more from each axis leaves the display as it was.
    if (deg < 10 || std::fabs(deg - 180) < 10) {
      orientation = candidate;
      break;
    }
  }
  if (orientation < 0) return;
  // Show cuts the slab back to one slice, so the thickness is saved first and then rounded to the
  // spacing of the new axis.
  const double t = slabThickness_;
  if (orientation != orientation_) Show(orientation, 0, true);
  SetSlabThickness(t);
  const int axis = kSliceAxis[orientation];
  double unit[3] = {axes[axis][0], axes[axis][1], axes[axis][2]};
  vtkMath::Normalize(unit);
  double offset[3];
  for (int r = 0; r < 3; ++r) offset[r] = origin[r] - world->GetElement(r, 3);
  const double distance = vtkMath::Dot(offset, unit);
  // The origin's distance along the axis becomes the nearest slice: 12.4 at spacing 5 is 2.48,
  // plus 0.5 is 2.98, which truncates to 2.
  const int index = static_cast<int>(distance / spacing[axis] + 0.5);
  if (index >= 0 && index < image->GetDimensions()[axis]) {
    if (!prop_->GetVisibility()) prop_->VisibilityOn();
    SetSliceIndex(index);
  } else {
    // Outside the volume the slice is hidden and the index stays as it is, unlike SetSliceIndex,
    // which moves it to the nearer end.
    prop_->VisibilityOff();
  }
}

// In slice mode a point beyond the volume parks the index at an end and hides the prop, through
// SetSliceIndex. In oblique mode only the origin changes and the plane keeps its directions.
void CActorImage::MoveSliceToPoint(double x, double y, double z) {
  if (!prop_) return;
  if (!oblique_) {
    SetSliceIndex(GetSliceIndexOfPoint(orientation_, x, y, z));
    return;
  }
  double origin[3], ax[3], ay[3], n[3];
  GetSlicePlane(origin, ax, ay, n);
  const double p[3] = {x, y, z};
  SetSlicePlane(p, ax, ay, n);
}

// The result is not limited to the volume, so callers have to check the range. A 0 may also mean
// that there was no prop, an oblique plane or a bad orientation.
int CActorImage::GetSliceIndexOfPoint(int orientation, double x, double y, double z) const {
  if (!prop_ || oblique_ || orientation < 0 || orientation > 2) return 0;
  vtkMatrix4x4* inv = vtkMatrix4x4::New();
  vtkMatrix4x4::Invert(data_->GetWorldMatrix(), inv);
  const double p[4] = {x, y, z, 1};
  double local[4];
  inv->MultiplyPoint(p, local);
  inv->Delete();
  const int axis = kSliceAxis[orientation];
  return static_cast<int>(local[axis] / data_->GetImage()->GetSpacing()[axis] + 0.5);
}

// Only the position within the plane is tested: a point off the slice is projected onto it along
// the normal. On a false result column and row may be unset or out of range.
bool CActorImage::ProbePixel(const double point[3], SliceImage* info, int* column, int* row) {
  if (!prop_ || InVRSlab()) return false;
  info->pixels = nullptr;
  GetSliceImage(info, true);
  if (info->width <= 0 || info->height <= 0) return false;
  vtkMatrix4x4* m = vtkMatrix4x4::New();
  // The matrix maps millimetre offsets in the slice to world, so its inverse gives offsets that
  // still need dividing by the spacing: 12.4 at 0.5 is 24.8 and rounds to column 25.
  m->DeepCopy(info->matrix);
  m->Invert();
  const double p[4] = {point[0], point[1], point[2], 1};
  double local[4];
  m->MultiplyPoint(p, local);
  m->Delete();
  *column = static_cast<int>(local[0] / info->spacingX + 0.5);
  *row = static_cast<int>(local[1] / info->spacingY + 0.5);
  return *column >= 0 && *column < info->width && *row >= 0 && *row < info->height;
}

float CActorImage::ProbeValue(const double point[3]) {
  SliceImage info;
  int column, row;
  if (!ProbePixel(point, &info, &column, &row)) return kNoValue;
  vtkImageAlgorithm* source = oblique_ ? static_cast<vtkImageAlgorithm*>(obliqueReslice_)
                                       : static_cast<vtkImageAlgorithm*>(slab_);
  // ProbePixel ran only the information pass, so the pixels may be out of date until this update.
  source->Update();
  vtkImageData* out = vtkImageData::SafeDownCast(source->GetOutputDataObject(0));
  vtkDataArray* scalars = out ? out->GetPointData()->GetScalars() : nullptr;
  // Pixels are stored row after row: column 10 of row 2 in a slice 512 wide is number 1034.
  const vtkIdType at = static_cast<vtkIdType>(row) * info.width + column;
  if (!scalars || at >= scalars->GetNumberOfTuples()) return kNoValue;
  const double scale = data_->GetValueScale() != 0 ? data_->GetValueScale() : 1.0;
  return static_cast<float>(scalars->GetComponent(at, 0) / scale - data_->GetValueShift());
}

void CActorImage::ProbeIndex(const double point[3], int index[2]) {
  SliceImage info;
  int column, row;
  if (!ProbePixel(point, &info, &column, &row)) {
    index[0] = index[1] = -1;
    return;
  }
  index[0] = column;
  index[1] = row;
}

void CActorImage::GetDisplayState(ImageDisplayState* s) {
  if (!prop_) return;
  s->window = static_cast<int32_t>(colorWindow_);
  s->level = static_cast<int32_t>(colorLevel_);
  s->opacity = prop_->GetProperty()->GetOpacity();
  CLookupTableWrapper* table = GetLookupTable();
  s->logScale = table && table->GetScale() != 0 ? 1 : 0;
  s->filterKind = filterKind_;
  for (int i = 0; i < 256; ++i) {
    double rgba[4] = {0, 0, 0, 0};
    if (table) table->GetTableValue(i, rgba);
    // Packs the entry the way SetColorTable unpacks it, so pure red (1, 0, 0) becomes 0xFF0000.
    s->colors[i] = (static_cast<uint32_t>(rgba[0] * 255) << 16) |
                   (static_cast<uint32_t>(rgba[1] * 255) << 8) |
                   static_cast<uint32_t>(rgba[2] * 255);
  }
  s->alphaRamp = alphaRamp_ ? 1 : 0;
  s->renderMode = renderMode_;
  s->pixelScaleRatio = pixelScaleRatio_;
  s->oblique = oblique_ ? 1 : 0;
  if (orientation_ >= 0 && orientation_ <= 2)
    s->sliceSpacing = data_->GetImage()->GetSpacing()[kSliceAxis[orientation_]];
  // The other mode's fields are not written and keep what the caller put there, which is why the
  // record is cleared beforehand.
  if (oblique_) {
    s->fullQuality = fullQualityReslice_ ? 1 : 0;
  } else {
    s->orientation = orientation_;
    s->sliceCount = maxSliceIndex_ - minSliceIndex_ + 1;
  }
  s->sliceThickness = s->obliqueThickness = GetSlabThickness();
}

// oblique_ and the resampler's input change first, because the setters called below branch on the
// mode. The record holds no plane, so an oblique display keeps its earlier reslice axes until
// SetSlicePlane is called.
void CActorImage::SetDisplayState(const ImageDisplayState* s) {
  CImageSliceMapperWrapper* mapper = Mapper();
  if (!mapper) return;
  if (s->oblique) {
    oblique_ = 1;
    resample_->SetInputConnection(obliqueReslice_->GetOutputPort(0));
    // The reslice output is a single two-dimensional image, so the mapper has to look along its z
    // axis.
    mapper->SetOrientation(2);
  } else {
    oblique_ = 0;
    // A VR slab left active before the oblique mode feeds the display again.
    if (vrSlabMode_)
      resample_->SetInputConnection(vrSlab_->GetOutputPort(0));
    else
      resample_->SetInputConnection(slab_->GetOutputPort(0));
    // Takes away the oblique rotation, which would otherwise tilt the slab's output.
    UpdatePropPose();
  }
  prop_->VisibilityOn();
  // The render mode decides whether the property or the VR slab holds the colour table, so it
  // comes before the colours and the window.
  SetRenderMode(s->renderMode);
  SetImageFilter(s->filterKind);
  SetColorTable(reinterpret_cast<const int*>(s->colors), 256, s->alphaRamp != 0);
  SetWindowLevel(s->window, s->level);
  SetOpacity(s->opacity);
  SetLogScale(s->logScale);
  if (s->oblique) {
    SetSlabThickness(s->obliqueThickness);
    if (s->fullQuality)
      UseFullQualityReslice();
    else
      UseFastReslice();
    return;
  }
  // Index -1 with reset picks each orientation's default slice, because the record stores no
  // index. The thickness follows afterwards, since Show returns the slab to one slice.
  if (s->orientation == 1)
    ShowSagittal(-1, true);
  else if (s->orientation == 0)
    ShowAxial(-1, true);
  else
    ShowCoronal(-1, true);
  SetSlabThickness(s->sliceThickness);
}

void CActorImage::EnterObliqueMode() {
  if (!prop_ || oblique_ == 1) return;
  ImageDisplayState s;
  std::memset(&s, 0, sizeof(s));
  GetDisplayState(&s);
  if (s.oblique) return;
  double origin[3], ax[3], ay[3], n[3];
  // The plane is read while the actor is still in slice mode; after SetDisplayState the same call
  // would return the reslice filter's old axes. SetSlicePlane then puts the oblique plane where
  // the slice was.
  GetSlicePlane(origin, ax, ay, n);
  s.oblique = 1;
  s.obliqueThickness = s.sliceThickness;
  s.fullQuality = 1;
  SetDisplayState(&s);
  SetSlicePlane(origin, ax, ay, n);
}

void CActorImage::LeaveObliqueMode() {
  if (!prop_ || oblique_ == 0) return;
  ImageDisplayState s;
  std::memset(&s, 0, sizeof(s));
  // In oblique mode no orientation is written, so the cleared record asks for axial. SetSlicePlane
  // at the end switches to the orientation within 10 degrees of the old plane, or leaves axial
  // slice 0 if there is none.
  GetDisplayState(&s);
  double origin[3], ax[3], ay[3], n[3];
  GetSlicePlane(origin, ax, ay, n);
  if (s.oblique) {
    s.oblique = 0;
    s.sliceThickness = s.obliqueThickness;
  }
  SetDisplayState(&s);
  SetSlicePlane(origin, ax, ay, n);
}
