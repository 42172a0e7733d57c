#pragma once
// Polygon utilities: distance, centroid, bounds, point-in-polygon, normal, point-in-triangle
// and area. Points are three doubles; point lists are n consecutive triples.

/// Stateless: the shared instance may be used from any thread (VTK objects it makes are
/// local to each call).
class CPolygonHelper {
 public:
  static const CPolygonHelper& Shared();

  double Distance(const double a[3], const double b[3]) const;
  /// The mean of the points (not-a-number for none).
  void Centroid(int n, const double* points, double out[3]) const;
  /// xmin, xmax, ymin, ymax, zmin, zmax; (1e8, -1e8, ...) for no points.
  void Bounds(int n, const double* points, double out[6]) const;
  /// VTK's test: 1 inside, 0 outside, -1 degenerate.
  int PointInPolygon(const double x[3], int n, const double* points, const double bounds[6],
                     const double normal[3]) const;
  double PointInPolygonValue(const double x[3], int n, const double* points,
                             const double bounds[6], const double normal[3]) const;
  /// Even-odd rule over n vertex pairs (x, y): 1 inside, else 0.
  int PointInPolygon2D(const double p[2], int n, const double* vertices) const;
  void Normal(int n, const double* points, double out[3]) const;
  int PointInTriangle(const double x[3], const double p1[3], const double p2[3],
                      const double p3[3], double tol2) const;
  double Area(int n, const double* points) const;
};
