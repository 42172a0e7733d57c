/*
 * Turns a pixel threshold on a series into a list of patient-space points. SetSeries has to
 * succeed first: it wraps the pixels in a VTK volume and stores the matrix from volume to patient
 * coordinates. Both extract methods then chain a contour filter and a connectivity filter on that
 * volume, and PointsOf carries the resulting points through the matrix into arrays for the caller.
 * A later SetSeries replaces volume and matrix together.
 */
#include "desktop/qPane/qPane/CImageContour.h"

#include <vtkContourFilter.h>
#include <vtkExtractVOI.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkShortArray.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedShortArray.h>

#include <new>

#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"

CImageContour::~CImageContour() {
  if (Volume) Volume->Delete();
}

bool CImageContour::SetSeries(CTavoSeries* series) {
  if (!series || !series->GetImage(0) || !series->GetPixels()) return false;
  CSeriesImage* first = series->GetImage(0);
  const int dims[3] = {first->GetColumns(), first->GetRows(), series->GetDimensions()[2]};
  const vtkIdType n = static_cast<vtkIdType>(dims[0]) * dims[1] * dims[2];
  vtkDataArray* scalars;
  if (series->GetPixelType() == kSliceFloat) {
    auto* a = vtkFloatArray::New();
    // The last argument 1 tells VTK not to free the buffer, which stays with the series; the two
    // arrays below do the same.
    a->SetArray(series->GetFloatPixels(), n, 1);
    scalars = a;
  } else if (series->GetPixelType() == kSliceUInt16) {
    auto* a = vtkUnsignedShortArray::New();
    a->SetArray(reinterpret_cast<unsigned short*>(series->GetPixels()), n, 1);
    scalars = a;
  } else {
    auto* a = vtkShortArray::New();
    a->SetArray(series->GetPixels(), n, 1);
    scalars = a;
  }
  if (Volume) Volume->Delete();
  Volume = vtkImageData::New();
  Volume->SetDimensions(dims[0], dims[1], dims[2]);
  Volume->SetSpacing(series->GetSpacing()[0], series->GetSpacing()[1], series->GetSpacing()[2]);
  Volume->SetOrigin(0, 0, 0);
  Volume->GetPointData()->SetScalars(scalars);
  // The point data holds its own reference, so this gives up only the one from New.
  scalars->Delete();

  // VTK puts sample (0, 0, 0) at the origin, and this shift moves it half a voxel in x and y
  // before the patient matrix applies: spacing 0.8 adds 0.4. Only the translation is filled in,
  // which counts on Matrix(4, 4) starting as identity.
  mv_math::Matrix half(4, 4);
  half.data[0][3] = 0.5 * series->GetSpacing()[0];
  half.data[1][3] = 0.5 * series->GetSpacing()[1];
  const mv_math::Matrix placement = series->GetPatientMatrix() * half;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) Placement[r][c] = placement.data[r][c];
  return true;
}

// Needs a contour in volume coordinates. An empty contour still yields a non-null array of length
// 0, which the caller must free too.
double** CImageContour::PointsOf(vtkPolyData* contour, int* count) const {
  const vtkIdType n = contour->GetNumberOfPoints();
  auto** points = new double*[n];
  for (vtkIdType i = 0; i < n; ++i) {
    double p[3];
    contour->GetPoint(i, p);
    points[i] = new double[3];
    for (int r = 0; r < 3; ++r)
      points[i][r] = Placement[r][0] * p[0] + Placement[r][1] * p[1] + Placement[r][2] * p[2] +
                     Placement[r][3];
  }
  *count = static_cast<int>(n);
  return points;
}

double** CImageContour::ExtractClosestContour(uint16_t value, double point[3], int* count) {
  mv_math::Matrix a(4, 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) a.data[r][c] = Placement[r][c];
  const mv_math::Matrix inv = a.Inverse();
  double local[3];
  for (int r = 0; r < 3; ++r)
    local[r] = inv.data[r][0] * point[0] + inv.data[r][1] * point[1] + inv.data[r][2] * point[2] +
               inv.data[r][3];
  // The contour lies in volume coordinates, so the search point must as well. It is overwritten
  // even when there is no volume, so a caller that needs the patient position must keep a copy.
  for (int r = 0; r < 3; ++r) point[r] = local[r];
  *count = 0;
  if (!Volume) return nullptr;
  try {
    auto contour = vtkSmartPointer<vtkContourFilter>::New();
    contour->SetInputData(Volume);
    // The threshold is compared with stored pixel values, without any rescaling.
    contour->SetValue(0, static_cast<double>(value));
    auto connect = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
    connect->SetInputConnection(contour->GetOutputPort());
    connect->SetExtractionModeToClosestPointRegion();
    connect->SetClosestPoint(point);
    connect->Update();
    return PointsOf(connect->GetOutput(), count);
  } catch (const std::bad_alloc&) {
    *count = 0;
    return nullptr;
  }
}

double** CImageContour::ExtractLargestContour(uint16_t value, const int extent[6], int* count) {
  *count = 0;
  if (!Volume) return nullptr;
  try {
    auto voi = vtkSmartPointer<vtkExtractVOI>::New();
    voi->SetInputData(Volume);
    // The block keeps its position inside the volume, so Placement fits its points without an
    // extra offset.
    voi->SetVOI(extent[0], extent[1], extent[2], extent[3], extent[4], extent[5]);
    voi->SetSampleRate(1, 1, 1);
    auto contour = vtkSmartPointer<vtkContourFilter>::New();
    contour->SetInputConnection(voi->GetOutputPort());
    contour->SetValue(0, static_cast<double>(value));
    auto connect = vtkSmartPointer<vtkPolyDataConnectivityFilter>::New();
    connect->SetInputConnection(contour->GetOutputPort());
    connect->SetExtractionModeToLargestRegion();
    connect->Update();
    return PointsOf(connect->GetOutput(), count);
  } catch (const std::bad_alloc&) {
    *count = 0;
    // Running out of memory is reported like a missing series: null and count 0.
    return nullptr;
  }
}
