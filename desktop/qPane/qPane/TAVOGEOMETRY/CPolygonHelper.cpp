/*
 * Answers geometric questions about point lists, partly with its own arithmetic and partly through
 * VTK. Bounds and Normal produce the values that PointInPolygon expects, so a caller runs them on
 * the same list first. Nothing is kept between calls.
 */
#include "desktop/qPane/qPane/TAVOGEOMETRY/CPolygonHelper.h"

#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolygon.h>
#include <vtkTriangle.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
const CPolygonHelper g_polygonHelper;

// VTK's statics take non-const arrays they do not change.
std::vector<double> copyOf(int n, const double* points) {
  // The count is clamped before the cast, since a negative one would turn into a huge unsigned
  // size.
  return std::vector<double>(points, points + 3 * static_cast<size_t>(n > 0 ? n : 0));
}
}  // namespace

const CPolygonHelper& CPolygonHelper::Shared() { return g_polygonHelper; }

double CPolygonHelper::Distance(const double a[3], const double b[3]) const {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Averages the vertices without weighting by area. The corners (0,0,0), (4,0,0), (4,2,0), (0,2,0)
// give (2, 1, 0); repeating the first corner to close the ring would pull that to (1.6, 0.8, 0).
void CPolygonHelper::Centroid(int n, const double* points, double out[3]) const {
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) sum[k] += points[3 * i + k];
  }
  for (int k = 0; k < 3; ++k) {
    out[k] = n > 0 ? sum[k] / n : std::numeric_limits<double>::quiet_NaN();
  }
}

void CPolygonHelper::Bounds(int n, const double* points, double out[6]) const {
  for (int k = 0; k < 3; ++k) {
    // The limits start crossed so that the first point replaces both, provided its coordinates lie
    // within ±1e8.
    out[2 * k] = 1e8;
    out[2 * k + 1] = -1e8;
  }
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double v = points[3 * i + k];
      if (v < out[2 * k]) out[2 * k] = v;
      // Not an else branch: a single point must set both the minimum and the maximum.
      if (v > out[2 * k + 1]) out[2 * k + 1] = v;
    }
  }
}

int CPolygonHelper::PointInPolygon(const double x[3], int n, const double* points,
                                   const double bounds[6], const double normal[3]) const {
  double px[3] = {x[0], x[1], x[2]};
  double b[6];
  for (int k = 0; k < 6; ++k) b[k] = bounds[k];
  double nrm[3] = {normal[0], normal[1], normal[2]};
  std::vector<double> pts = copyOf(n, points);
  return vtkPolygon::PointInPolygon(px, n, pts.data(), b, nrm);
}

// Passes the test's result on as a double, including -1 for a degenerate polygon, so compare with
// 1 instead of testing for nonzero.
double CPolygonHelper::PointInPolygonValue(const double x[3], int n, const double* points,
                                           const double bounds[6],
                                           const double normal[3]) const {
  return PointInPolygon(x, n, points, bounds, normal);
}

int CPolygonHelper::PointInPolygon2D(const double p[2], int n, const double* v) const {
  bool inside = false;
  // j trails i by one and starts at the last vertex, which closes the outline without a repeated
  // point.
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const double xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
    // Each edge includes its lower end and excludes its upper one, so a vertex level with the
    // point is not counted twice by an edge passing through it. Horizontal edges fail both halves,
    // which keeps the division below from dividing by zero. In the square (0,0) to (4,4), the
    // point (1,2) crosses only the edge at x = 4 and is inside.
    if (((yi <= p[1] && p[1] < yj) || (yj <= p[1] && p[1] < yi)) &&
        p[0] < (p[1] - yi) * (xj - xi) / (yj - yi) + xi) {
      inside = !inside;
    }
  }
  return inside ? 1 : 0;
}

void CPolygonHelper::Normal(int n, const double* points, double out[3]) const {
  std::vector<double> pts = copyOf(n, points);
  vtkPolygon::ComputeNormal(n, pts.data(), out);
}

int CPolygonHelper::PointInTriangle(const double x[3], const double p1[3], const double p2[3],
                                    const double p3[3], double tol2) const {
  return vtkTriangle::PointInTriangle(x, p1, p2, p3, tol2);
}

double CPolygonHelper::Area(int n, const double* points) const {
  if (n <= 0) return 0;
  vtkNew<vtkPolygon> polygon;
  // Both lists are sized first because SetId and SetPoint write into existing slots. Ids simply
  // map i to i.
  polygon->GetPointIds()->SetNumberOfIds(n);
  polygon->GetPoints()->SetNumberOfPoints(n);
  for (int i = 0; i < n; ++i) {
    polygon->GetPointIds()->SetId(i, i);
    polygon->GetPoints()->SetPoint(i, points + 3 * i);
  }
  return polygon->ComputeArea();
}
