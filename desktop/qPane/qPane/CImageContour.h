#pragma once
// Iso-value contours of a series: the series' pixels wrapped (by their own type) in a
// volume, and the points of one connected piece of a contour in patient coordinates.
#include <cstdint>

class CTavoSeries;
class vtkImageData;
class vtkPolyData;

/// Threads: the series' thread only.
class CImageContour {
 public:
  CImageContour() = default;
  virtual ~CImageContour();
  CImageContour(const CImageContour&) = delete;
  CImageContour& operator=(const CImageContour&) = delete;

  /// Wraps the series' pixel buffer (borrowed: the series must outlive the contour use).
  /// @return false (nothing changed) for a null series or one without pixels.
  bool SetSeries(CTavoSeries* series);
  /// The piece of the contour at `value` nearest to `point` (patient coordinates; replaced
  /// by its volume coordinates). Returns `count` new points of three doubles, each and the
  /// array owned by the caller (delete[]); null and count 0 without a series.
  double** ExtractClosestContour(uint16_t value, double point[3], int* count);
  /// The largest piece of the contour inside the voxel block `extent` (x0, x1, y0, y1, z0, z1).
  double** ExtractLargestContour(uint16_t value, const int extent[6], int* count);

 private:
  double** PointsOf(vtkPolyData* contour, int* count) const;

  double Placement[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  vtkImageData* Volume = nullptr;
};
