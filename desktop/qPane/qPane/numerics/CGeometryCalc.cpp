/*
 * Computes small geometry results on plain doubles: point statistics, singular vectors, feet and
 * intersections of lines and planes, distances and rotations. The methods work only from their
 * arguments and write to buffers the caller provides. Planes are given as a normal n and a value
 * k, holding the points with n . x = k. Angle units differ: pose_matrix takes degrees, while the
 * rotate methods take radians. Some methods divide by the squared length of a direction and accept
 * any non-zero one, others expect unit vectors.
 */
#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"

#include <cmath>

#include "desktop/qPane/qPane/numerics/CNumericSupport.h"

// Uses the mean of the products minus the product of the means, divided by count and not count -
// 1. The values 1 and 3 in one dimension give mean 2 and variance 10 / 2 - 4 = 1. count must be
// above zero.
void CGeometryCalc::point_covariance(int count, int n, const double* const* points,
                                     double* mean, double** cov) const {
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int p = 0; p < count; ++p) sum += points[p][i];
    mean[i] = sum / count;
  }
  // The means of all coordinates must be complete before this loop, since each entry needs both
  // mean[i] and mean[j].
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int p = 0; p < count; ++p) sum += points[p][i] * points[p][j];
      cov[i][j] = sum / count - mean[i] * mean[j];
    }
}

// Decomposes a copy of the n x n matrix and returns the column that belongs to the smallest or
// largest singular value. When an allocation or the decomposition fails, out is left untouched and
// the result is false.
bool CGeometryCalc::extreme_singular_vector(const double* const* matrix, int n, double* out,
                                            bool smallest) const {
  CNumericSupport ns;
  // The work arrays are indexed from 1 to n, so the copy below shifts both indices by one. The
  // decomposition overwrites a, which is why the caller's matrix is not passed directly.
  double** a = ns.matrix(1, n, 1, n);
  double** v = ns.matrix(1, n, 1, n);
  double* w = ns.vector(1, n);
  bool ok = a && v && w;
  if (ok) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i + 1][j + 1] = matrix[i][j];
    ok = ns.svd_decomp(a, n, n, w, v);
  }
  if (ok) {
    // The singular values are not assumed to be sorted. For w = 3, 9, 1 the smallest is column 3
    // and the largest column 2; on a tie the first column stays.
    int pick = 1;
    for (int j = 2; j <= n; ++j)
      if (smallest ? w[j] < w[pick] : w[j] > w[pick]) pick = j;
    double length = 1.0;
    if (smallest) {
      double sum = 0.0;
      for (int i = 1; i <= n; ++i) sum += a[i][pick] * a[i][pick];
      length = std::sqrt(sum);
    }
    // The vector is read from a, as the decomposition leaves it, and not from v. Only the smallest
    // case is scaled to unit length here; for the largest, length is still 1.
    for (int i = 0; i < n; ++i) out[i] = a[i + 1][pick] / length;
  }
  ns.free_vector(w, 1, n);
  ns.free_matrix(v, 1, n, 1, n);
  ns.free_matrix(a, 1, n, 1, n);
  return ok;
}

bool CGeometryCalc::smallest_singular_vector(const double* const* matrix, int n,
                                             double* out) const {
  return extreme_singular_vector(matrix, n, out, true);
}

bool CGeometryCalc::largest_singular_vector(const double* const* matrix, int n,
                                            double* out) const {
  return extreme_singular_vector(matrix, n, out, false);
}

// Foot of the perpendicular from q on the line through p along d. Dividing by d . d lets d have
// any length but zero: p = (0, 0, 0), d = (2, 0, 0), q = (3, 4, 0) give t = 6 / 4 = 1.5 and the
// foot (3, 0, 0).
void CGeometryCalc::line_foot_point_d(double* x, double* y, double* z, double qx, double qy,
                                      double qz, double px, double py, double pz, double dx,
                                      double dy, double dz) const {
  const double t = ((qx * dx + qy * dy + qz * dz) - (px * dx + py * dy + pz * dz)) /
                   (dx * dx + dy * dy + dz * dz);
  *x = px + t * dx;
  *y = py + t * dy;
  *z = pz + t * dz;
}

void CGeometryCalc::line_plane_intersection(double* x, double* y, double* z, double px,
                                            double py, double pz, double dx, double dy,
                                            double dz, double nx, double ny, double nz,
                                            double k) const {
  // Solves n . (p + t d) = k for t. Neither d nor n has to be a unit vector, but the line must not
  // run parallel to the plane, where the divisor is zero.
  const double t = (k - (px * nx + py * ny + pz * nz)) / (dx * nx + dy * ny + dz * nz);
  *x = px + t * dx;
  *y = py + t * dy;
  *z = pz + t * dz;
}

void CGeometryCalc::plane_projection(double* x, double* y, double* z, double qx, double qy,
                                     double qz, double nx, double ny, double nz,
                                     double k) const {
  // The signed distance from q to the plane, which holds only for a unit normal. With n = (0, 0,
  // 1), k = 5 and q = (1, 2, 7), t is -2 and the projection (1, 2, 5).
  const double t = k - (qx * nx + qy * ny + qz * nz);
  *x = qx + t * nx;
  *y = qy + t * ny;
  *z = qz + t * nz;
}

bool CGeometryCalc::normalize3(double* x, double* y, double* z) const {
  const double length = std::sqrt(*x * *x + *y * *y + *z * *z);
  *x /= length;
  *y /= length;
  *z /= length;
  return true;
}

// Distance of P from the line through Q along d: the part of P - Q along d is removed and the rest
// measured. d must have length 1, or the removed part has the wrong size.
double CGeometryCalc::distance_to_unit_line(const double* d, const double* P,
                                            const double* Q) const {
  const double w[3] = {P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]};
  const double along = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
  const double r[3] = {w[0] - along * d[0], w[1] - along * d[1], w[2] - along * d[2]};
  return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

double CGeometryCalc::point_line_distance_2d(double* out, double x, double y, int form,
                                             double s, double b) const {
  // Form 0 is the line x = s * y + b, which can describe a vertical line; any other form is y = s
  // * x + b. With form 1, s = 0 and b = 2, the point (5, 6) gives |0 - 6 + 2| / 1 = 4.
  const double numerator = form == 0 ? x - s * y - b : s * x - y + b;
  *out = std::fabs(numerator) / std::sqrt(s * s + 1);
  return *out;
}

// Reads three points stored as nine doubles and compares squared distances, which saves the roots.
// A pair exactly r apart still counts as separated.
bool CGeometryCalc::points_well_separated(const double* points, double r) const {
  auto squared = [points](int i, int j) {
    const double* a = points + 3 * i;
    const double* b = points + 3 * j;
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
           (a[2] - b[2]) * (a[2] - b[2]);
  };
  const double r2 = r * r;
  return !(squared(0, 1) < r2 || squared(1, 2) < r2 || squared(0, 2) < r2);
}

void CGeometryCalc::pose_matrix(double* m, double yaw, double pitch, double roll, double x,
                                double y, double z) const {
  constexpr double kPi = 3.1415926;
  const double a = yaw * kPi / 180, b = pitch * kPi / 180, g = roll * kPi / 180;
  const double ca = std::cos(a), sa = std::sin(a);
  const double cb = std::cos(b), sb = std::sin(b);
  const double cg = std::cos(g), sg = std::sin(g);
  // Row-major, with the translation in the last column. The rotation applies roll about x first,
  // then pitch about y, then yaw about z, the same order as rotate_points_ypr.
  const double rows[16] = {ca * cb, ca * sb * sg - sa * cg, ca * sb * cg + sa * sg, x,
                           sa * cb, ca * cg + sa * sb * sg, sa * sb * cg - ca * sg, y,
                           -sb,     cb * sg,                cb * cg,                z,
                           0,       0,                      0,                      1};
  for (int i = 0; i < 16; ++i) m[i] = rows[i];
}

// Rodrigues' rotation by the right-hand rule, for a unit axis and an angle in radians. A quarter
// turn about (0, 0, 1) takes (1, 0, 0) to (0, 1, 0).
void CGeometryCalc::rotate_about_axis(const double* v, double* out, double angle,
                                      const double* axis) const {
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  const double a = axis[0], b = axis[1], d = axis[2];
  const double r[3][3] = {{t * a * a + c, t * a * b - s * d, t * a * d + s * b},
                          {t * a * b + s * d, t * b * b + c, t * b * d - s * a},
                          {t * a * d - s * b, t * b * d + s * a, t * d * d + c}};
  const double in[3] = {v[0], v[1], v[2]};  // out may be v
  for (int i = 0; i < 3; ++i) out[i] = r[i][0] * in[0] + r[i][1] * in[1] + r[i][2] * in[2];
}

void CGeometryCalc::rotate_point_about_axis(const double* P, const double* axis, double* out,
                                            double angle) const {
  // axis holds six values: the unit direction, then a point on the axis. The rotation runs
  // relative to that point, which is added back afterwards.
  const double* origin = axis + 3;
  const double local[3] = {P[0] - origin[0], P[1] - origin[1], P[2] - origin[2]};
  double turned[3];
  rotate_about_axis(local, turned, angle, axis);
  for (int i = 0; i < 3; ++i) out[i] = origin[i] + turned[i];
}

// Turns the points in place about the origin; ypr holds yaw, pitch and roll in radians, in that
// order.
void CGeometryCalc::rotate_points_ypr(int count, double* const* points,
                                      const double* ypr) const {
  const double cy = std::cos(ypr[0]), sy = std::sin(ypr[0]);
  const double cp = std::cos(ypr[1]), sp = std::sin(ypr[1]);
  const double cr = std::cos(ypr[2]), sr = std::sin(ypr[2]);
  for (int i = 0; i < count; ++i) {
    double* p = points[i];
    // Roll about x, then pitch about y, then yaw about z.
    double x = p[0];
    double y = cr * p[1] - sr * p[2];
    double z = sr * p[1] + cr * p[2];
    // Kept apart from x because the next line still needs the x from before the pitch.
    const double x2 = cp * x + sp * z;
    z = -sp * x + cp * z;
    x = cy * x2 - sy * y;
    y = sy * x2 + cy * y;
    p[0] = x;
    p[1] = y;
    p[2] = z;
  }
}
