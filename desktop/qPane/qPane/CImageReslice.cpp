/*
 * Cuts a series' voxels along new axes with vtkImageReslice and packs the resulting slices into
 * header records that carry their own pixels and patient-space geometry. SetSeries has to succeed
 * first: it wraps the voxels and keeps the matrices and first record that the later calls read.
 * MakeSlices and SetPlane then settle ResliceAxes, let runReslice choose the output grid, build a
 * pixel-to-patient matrix with outputToPatient and have recordOf copy out the slices. ResliceAxes
 * persists between calls, so an orientation type outside 0 to 2 in SetPlane reuses the axes last
 * computed.
 */
#include "desktop/qPane/qPane/CImageReslice.h"

#include <vtkAOSDataArrayTemplate.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkInformation.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "desktop/qPane/qPane/CTavoSeries.h"

namespace {

void identity16(double* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// Row-major 4 x 4 products and inverse through VTK's matrix.
void multiply16(const double* a, const double* b, double* out) {
  // The product goes through a local array, so out may be the same array as a or b.
  double r[16];
  vtkMatrix4x4::Multiply4x4(a, b, r);
  std::memcpy(out, r, sizeof r);
}

void invert16(const double* a, double* out) { vtkMatrix4x4::Invert(a, out); }

// Row-major layout puts the translation in elements 3, 7 and 11, the last column.
void translation16(double x, double y, double z, double* m) {
  identity16(m);
  m[3] = x;
  m[7] = y;
  m[11] = z;
}

// The three standard orientations: x axis, y axis and normal as columns.
const double kStandard[3][3][3] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                   {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
                                   {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}};

template <class T>
vtkDataArray* wrapped(void* pixels, vtkIdType count) {
  // The new array's single reference passes to the caller, who must Delete it once the image data
  // holds its own.
  auto* array = vtkAOSDataArrayTemplate<T>::New();
  array->SetNumberOfComponents(1);
  // The series keeps its buffer; the array never frees it.
  array->SetVoidArray(pixels, count, 1);
  return array;
}

size_t pixelBytes(int type) { return type == kSliceFloat ? 4 : 2; }

}  // namespace

CImageReslice::CImageReslice() {
  identity16(ResliceAxes);
  identity16(PatientMatrix);
  identity16(PixelCentreMatrix);
  identity16(UserMatrix);
  InitSliceHeaderRecord(&Template);
}

CImageReslice::~CImageReslice() {
  if (Volume) Volume->Delete();
}

bool CImageReslice::SetSeries(const CTavoSeries* series) {
  // Every check comes before the first member is written, so a refused series leaves the former
  // one in use.
  if (!series || series->GetDimensions()[2] < 5 || !series->GetImage(0) || !series->GetPixels())
    return false;
  const int* dims = series->GetDimensions();
  const double* spacing = series->GetSpacing();
  std::memcpy(VolumeSpacing, spacing, sizeof VolumeSpacing);
  const mv_math::Matrix patient = series->GetPatientMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) PatientMatrix[r * 4 + c] = patient.data[r][c];
  // VTK puts the centre of the first voxel at the origin, while the patient matrix counts from
  // that pixel's corner. The half-pixel shift joins the two: a spacing of 0.5 by 0.5 moves the
  // origin by (0.25, 0.25, 0).
  double shift[16];
  translation16(spacing[0] / 2, spacing[1] / 2, 0, shift);
  multiply16(PatientMatrix, shift, PixelCentreMatrix);

  if (Volume) Volume->Delete();
  Volume = vtkImageData::New();
  Volume->SetDimensions(dims[0], dims[1], dims[2]);
  Volume->SetSpacing(spacing[0], spacing[1], spacing[2]);
  Volume->SetOrigin(0, 0, 0);
  PixelType = series->GetPixelType();
  // Widened before multiplying, because 2048 x 2048 x 1024 voxels already exceed a 32-bit int.
  const vtkIdType count = static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2];
  void* pixels = series->GetPixels();
  vtkDataArray* scalars = PixelType == kSliceFloat    ? wrapped<float>(pixels, count)
                          : PixelType == kSliceUInt16 ? wrapped<uint16_t>(pixels, count)
                                                      : wrapped<int16_t>(pixels, count);
  Volume->GetPointData()->SetScalars(scalars);
  // SetScalars took its own reference, so this drops only the one from wrapped; the array now
  // lives as long as Volume.
  scalars->Delete();

  const CSeriesImage* first = series->GetImage(0);
  Modality = first->GetModality();
  if (first->GetRecord()) std::memcpy(&Template, first->GetRecord(), sizeof Template);
  const mv_math::Matrix user = series->GetUserMatrix();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) UserMatrix[r * 4 + c] = user.data[r][c];
  return true;
}

// The grid stays in force for later stacks and planes, and SetSeries does not clear it.
void CImageReslice::SetCustomGrid(const double spacing[3], const int dimensions[3]) {
  std::memcpy(CustomSpacing, spacing, sizeof CustomSpacing);
  std::memcpy(CustomDimensions, dimensions, sizeof CustomDimensions);
  UseCustomGrid = true;
}

// Each inner row of kStandard is one axis and becomes a column here. Type 1 has x axis (0, 0, 1),
// so elements 0, 4 and 8 become 0, 0 and 1. The type must be 0 to 2; a null translation leaves the
// origin at zero.
void CImageReslice::standardAxes(int type, const double* translation) {
  identity16(ResliceAxes);
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) ResliceAxes[row * 4 + col] = kStandard[type][col][row];
  if (translation)
    for (int row = 0; row < 3; ++row) ResliceAxes[row * 4 + 3] = translation[row];
}

// Reads only columns 0, 1 and 3 of the frame; the normal is recomputed as X cross Y. X and Y must
// be non-zero and not parallel, or a normalisation divides by zero.
void CImageReslice::ComputeResliceAxes(const double frame[4][4]) {
  double X[3], Y[3], Z[3];
  for (int r = 0; r < 3; ++r) {
    X[r] = frame[r][0];
    Y[r] = frame[r][1];
  }
  auto unit = [](double* v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) v[k] /= l;
  };
  unit(X);
  unit(Y);
  Z[0] = X[1] * Y[2] - X[2] * Y[1];
  Z[1] = X[2] * Y[0] - X[0] * Y[2];
  Z[2] = X[0] * Y[1] - X[1] * Y[0];
  unit(Z);
  double A[16];
  identity16(A);
  for (int r = 0; r < 3; ++r) {
    A[r * 4 + 0] = X[r];
    A[r * 4 + 1] = Y[r];
    A[r * 4 + 2] = Z[r];
    A[r * 4 + 3] = frame[r][3];
  }
  double inverse[16], step[16];
  invert16(PixelCentreMatrix, inverse);
  // The patient matrix cancels out, leaving a move of minus half a pixel in x and y. With a
  // spacing of 0.5, a frame origin of (10, 20, 30) becomes (9.75, 19.75, 30), which is in VTK's
  // centre-based coordinates.
  multiply16(inverse, PatientMatrix, step);
  multiply16(step, A, ResliceAxes);
  ResliceAxes[12] = ResliceAxes[13] = ResliceAxes[14] = 0.0;
  ResliceAxes[15] = 1.0;
}

bool CImageReslice::runReslice(vtkImageReslice* reslice, int dimensionality, bool stack) {
  reslice->SetInputData(Volume);
  reslice->SetOutputDimensionality(dimensionality);
  // VTK wants the x axis, y axis and normal one after another, so the matrix is read down its
  // columns.
  reslice->SetResliceAxesDirectionCosines(ResliceAxes[0], ResliceAxes[4], ResliceAxes[8],
                                          ResliceAxes[1], ResliceAxes[5], ResliceAxes[9],
                                          ResliceAxes[2], ResliceAxes[6], ResliceAxes[10]);
  reslice->SetResliceAxesOrigin(ResliceAxes[3], ResliceAxes[7], ResliceAxes[11]);
  reslice->SetInterpolationMode(2);  // cubic
  int extent[6];
  double spacing[3];
  if (UseCustomGrid) {
    // A custom grid is made square from the larger spacing and larger side: 0.5 and 0.8 with 512 x
    // 400 give 512 x 512 pixels of 0.8.
    spacing[0] = spacing[1] = std::max(CustomSpacing[0], CustomSpacing[1]);
    spacing[2] = CustomSpacing[2];
    const int side = std::max(CustomDimensions[0], CustomDimensions[1]);
    extent[0] = extent[2] = 0;
    extent[1] = extent[3] = side - 1;
    extent[4] = 0;
    extent[5] = CustomDimensions[2] - 1;
  } else {
    // The filter's own grid for these axes, worked out before the output is sized.
    reslice->UpdateInformation();
    vtkInformation* info = reslice->GetOutputInformation(0);
    info->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), extent);
    info->Get(vtkDataObject::SPACING(), spacing);
  }
  if (stack) extent[5] = std::min(extent[5], extent[4] + 99);
  // Comes before the range test, so a custom depth of 0 fails for a stack but still yields a
  // single plane.
  if (dimensionality == 2) extent[5] = extent[4];
  if (extent[1] < extent[0] || extent[3] < extent[2] || extent[5] < extent[4]) return false;
  // The output origin is left to the filter, which is why the callers read it back from the
  // output.
  reslice->SetOutputSpacing(spacing);
  reslice->SetOutputExtent(extent);
  reslice->Update();
  vtkImageData* out = reslice->GetOutput();
  return out && out->GetPointData()->GetScalars() != nullptr;
}

SliceHeaderRecord* CImageReslice::recordOf(vtkImageData* image, int slice, const double B[4][4],
                                           const double spacing[3], bool fromTemplate) const {
  int dims[3];
  image->GetDimensions(dims);
  const int W = dims[0], H = dims[1];
  auto* record = new SliceHeaderRecord;
  if (fromTemplate) {
    std::memcpy(record, &Template, sizeof *record);
  } else {
    InitSliceHeaderRecord(record);
    std::snprintf(record->ModalityText, sizeof record->ModalityText, "%s", "DCMUS");
    record->BodyPose = Template.BodyPose;
    record->BodyEntry = Template.BodyEntry;
    record->WindowCenter = Template.WindowCenter;
    record->WindowWidth = Template.WindowWidth;
  }
  record->PixelType = PixelType;
  const size_t bytes = pixelBytes(PixelType) * W * H;
  auto* pixels = new uint8_t[bytes];
  int extent[6];
  image->GetExtent(extent);
  // The pointer is asked for in extent coordinates, which need not start at 0; slice counts from
  // the first one produced.
  const uint8_t* source =
      static_cast<const uint8_t*>(image->GetScalarPointer(extent[0], extent[2], extent[4] + slice));
  std::memcpy(pixels, source, bytes);
  // Replaces the pointer copied from the template, so the record owns its pixels and shares none
  // with the series.
  record->Pixels = pixels;
  record->PhysicalWidth = static_cast<float>(spacing[0] * W);
  record->PhysicalHeight = static_cast<float>(spacing[1] * H);
  record->Columns = static_cast<uint16_t>(W);
  record->Rows = static_cast<uint16_t>(H);
  for (int r = 0; r < 3; ++r) {
    // The columns of B are as long as the spacing, so dividing by it gives unit directions.
    record->RowDirection[r] = static_cast<float>(B[r][0] / spacing[0]);
    record->ColumnDirection[r] = static_cast<float>(B[r][1] / spacing[1]);
    // Half the width and height from the corner: 4 x 2 pixels of 0.5 with B unrotated and at zero
    // give a centre of (1, 0.5).
    record->CenterPosition[r] =
        static_cast<float>(B[r][0] * W / 2.0 + B[r][1] * H / 2.0 + B[r][2] * slice + B[r][3]);
  }
  if (fromTemplate) std::snprintf(record->InstanceText, sizeof record->InstanceText, "%i", slice);
  return record;
}

namespace {

// B = PixelCentreMatrix x R x translation, its first three columns unit length times the
// output's spacings: (column, row, slice, 1) to patient space.
void outputToPatient(const double* pixelCentre, const double* R, const double* shift,
                     const double* spacing, double B[4][4]) {
  double t[16], step[16], out[16];
  translation16(shift[0], shift[1], shift[2], t);
  multiply16(pixelCentre, R, step);
  multiply16(step, t, out);
  // Scaling follows the translation because the shift is already a distance, not a pixel count.
  for (int c = 0; c < 3; ++c) {
    const double l = std::sqrt(out[c] * out[c] + out[4 + c] * out[4 + c] + out[8 + c] * out[8 + c]);
    for (int r = 0; r < 3; ++r) out[r * 4 + c] = out[r * 4 + c] / l * spacing[c];
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) B[r][c] = out[r * 4 + c];
}

}  // namespace

bool CImageReslice::MakeSlices(int type, std::list<SliceHeaderRecord*>& list) {
  if (!Volume) return false;
  if (type >= 0 && type <= 2) standardAxes(type, nullptr);
  // A fresh filter for each call carries no output spacing or extent over from an earlier one.
  auto reslice = vtkSmartPointer<vtkImageReslice>::New();
  if (!runReslice(reslice, 3, true)) return false;
  vtkImageData* out = reslice->GetOutput();
  double sp[3], o[3];
  out->GetSpacing(sp);
  out->GetOrigin(o);
  int extent[6];
  out->GetExtent(extent);
  double R[16];
  std::memcpy(R, ResliceAxes, sizeof R);
  R[3] = R[7] = R[11] = 0.0;
  // Steps back from the centre of the first output pixel to its corner: origin -100 with spacing
  // 0.5 gives -100.25.
  const double shift[3] = {o[0] - sp[0] / 2, o[1] - sp[1] / 2, o[2] - sp[2] / 2};
  double B[4][4];
  outputToPatient(PixelCentreMatrix, R, shift, sp, B);
  for (int k = 0; k <= extent[5] - extent[4]; ++k) list.push_back(recordOf(out, k, B, sp, true));
  return true;
}

SliceHeaderRecord* CImageReslice::SetPlane(int type, const double point[3]) {
  if (!Volume) return nullptr;
  // For types 0 to 2 the point becomes the frame's origin. Other types ignore it and cut along the
  // axes already set by ComputeResliceAxes.
  if (type >= 0 && type <= 2) {
    double frame[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) frame[row][col] = kStandard[type][col][row];
    for (int row = 0; row < 3; ++row) frame[row][3] = point[row];
    ComputeResliceAxes(frame);
  }
  auto reslice = vtkSmartPointer<vtkImageReslice>::New();
  if (!runReslice(reslice, 2, false)) return nullptr;
  vtkImageData* out = reslice->GetOutput();
  double sp[3], o[3];
  out->GetSpacing(sp);
  out->GetOrigin(o);
  const double shift[3] = {o[0] - sp[0] / 2, o[1] - sp[1] / 2, o[2]};
  double B[4][4];
  outputToPatient(PixelCentreMatrix, ResliceAxes, shift, sp, B);
  return recordOf(out, 0, B, sp, false);
}
