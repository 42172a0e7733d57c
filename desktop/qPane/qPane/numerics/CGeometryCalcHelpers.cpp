// Small numeric operations of CGeometryCalc: flat matrix products, the SVD inverse,
// the shuffled uniform generator and its normal deviates, frames and arcs.
#include <cmath>
#include <limits>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/CNumericSupport.h"

namespace {
constexpr double kMaxRan = 2147483648.0;
constexpr double kHelperPi = 3.14159265358979;
}  // namespace

// The product is completed in r before out is written, so out may be the same array as a or b.
void CGeometryCalc::cross3(const double* a, const double* b, double* out) const {
  const double r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                       a[0] * b[1] - a[1] * b[0]};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

// Multiplies an r × n matrix by an n × c matrix, both stored row by row. C is written while A and
// B are still being read, so it must not overlap them; the fixed-size wrappers below use a
// temporary for that reason.
void CGeometryCalc::mat_mul(const double* A, int r, int n, const double* B, int c,
                            double* C) const {
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum += A[i * n + k] * B[k * c + j];
      C[i * c + j] = sum;
    }
}

// The temporary allows C to be A or B.
void CGeometryCalc::mat3_mul(const double* A, const double* B, double* C) const {
  double r[9];
  mat_mul(A, 3, 3, B, 3, r);
  for (int i = 0; i < 9; ++i) C[i] = r[i];
}

void CGeometryCalc::mat4_mul(const double* A, const double* B, double* C) const {
  double r[16];
  mat_mul(A, 4, 4, B, 4, r);
  for (int i = 0; i < 16; ++i) C[i] = r[i];
}

// Treats the vector as a 3 × 1 matrix; w may be the same array as v.
void CGeometryCalc::mat3_apply(const double* A, const double* v, double* w) const {
  double r[3];
  mat_mul(A, 3, 3, v, 1, r);
  for (int i = 0; i < 3; ++i) w[i] = r[i];
}

void CGeometryCalc::mat4_apply(const double* A, const double* v, double* w) const {
  double r[4];
  mat_mul(A, 4, 4, v, 1, r);
  for (int i = 0; i < 4; ++i) w[i] = r[i];
}

// Replaces A by V · W⁻¹ · Uᵀ from its singular value decomposition. The work arrays count from 1
// while A counts from 0, hence the +1 offsets. For a rank-deficient matrix A receives the
// pseudo-inverse, but the result is false.
bool CGeometryCalc::svd_invert(int n, double* const* A) const {
  if (n < 1) return false;
  CNumericSupport ns;
  double** u = ns.matrix(1, n, 1, n);
  double** v = ns.matrix(1, n, 1, n);
  double* w = ns.vector(1, n);
  bool ok = u && v && w;
  if (ok) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) u[i + 1][j + 1] = A[i][j];
    ok = ns.svd_decomp(u, n, n, w, v);
  }
  bool fullRank = ok;
  if (ok) {
    double wmax = 0.0;
    for (int j = 1; j <= n; ++j) wmax = std::fmax(wmax, w[j]);
    // The limit is relative to the largest singular value, so scaling the matrix does not change
    // its judged rank: wmax = 1000 gives a limit of 1e-9.
    const double floor = wmax * 1e-12;
    std::vector<double> inverse(n + 1, 0.0);
    for (int j = 1; j <= n; ++j) {
      if (w[j] > floor && w[j] > 0.0) {
        inverse[j] = 1.0 / w[j];
      } else {
        // The reciprocal stays 0, which removes this direction from the sum instead of letting it
        // swamp the result.
        fullRank = false;
      }
    }
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int l = 1; l <= n; ++l) sum += v[k + 1][l] * inverse[l] * u[j + 1][l];
        A[k][j] = sum;
      }
    if (!fullRank) CNumericSupport::numeric_error("SVD_INVERT: rank-deficient matrix");
  }
  ns.free_vector(w, 1, n);
  ns.free_matrix(v, 1, n, 1, n);
  ns.free_matrix(u, 1, n, 1, n);
  return fullRank;
}

// Shifts the negative half of atan2 up by a full turn: for y = -1 and x = 0, -1.571 becomes 4.712.
double CGeometryCalc::angle_2pi(double y, double x) const {
  const double a = std::atan2(y, x);
  return a < 0 ? a + 6.28318530717958 : a;
}

// The angle is in degrees. At 90 the point (1, 0, 0) goes to (0, 0, -1), a right-handed turn about
// +y. The local copy lets out be the same array as p.
void CGeometryCalc::rotate_about_y(const double* p, double* out, double angle) const {
  const double t = -angle * kHelperPi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  const double r[3] = {p[0] * c - p[2] * s, p[1], p[2] * c + p[0] * s};
  out[0] = r[0];
  out[1] = r[1];
  out[2] = r[2];
}

// Finds the foot of the perpendicular at L + m·D and measures from there. D may have any length
// except zero, which would make m undefined. The distance is both stored and returned.
double CGeometryCalc::point_line_distance_d(double* out, const double* p, const double* L,
                                            const double* D) const {
  const double m = ((p[0] - L[0]) * D[0] + (p[1] - L[1]) * D[1] + (p[2] - L[2]) * D[2]) /
                   (D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  const double r[3] = {p[0] - (L[0] + m * D[0]), p[1] - (L[1] + m * D[1]),
                       p[2] - (L[2] + m * D[2])};
  *out = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  return *out;
}

// Uniform numbers between 0 and 1, shuffled through a 97-entry table to break up the serial
// correlation of the plain generator. A negative seed, or a generator not yet initialised,
// restarts the sequence; *seed is then set to 1 so that the next call continues it.
double CGeometryCalc::rand_minstd(minstdGenerator& g, int* seed) const {
  if (*seed < 0 || !g.initialised) {
    g.initialised = true;
    g.engine.seed(static_cast<std::minstd_rand::result_type>(static_cast<unsigned>(*seed)));
    *seed = 1;
    for (int j = 0; j < 97; ++j) g.engine();
    for (int j = 1; j <= 97; ++j) g.v[j] = static_cast<double>(g.engine());
    g.y = static_cast<double>(g.engine());
  }
  // The engine yields 1 to 2147483646, so the quotient stays below 97 and j within 1 to 97. For
  // g.y = 1073741824 the product is 48.5 and j = 49.
  const int j = 1 + static_cast<int>(97.0 * g.y / kMaxRan);
  if (j < 1 || j > 97) {
    CNumericSupport::numeric_error("RAND_MINSTD: This cannot happen.");
    return 0.0;
  }
  // The entry must be taken before its slot is refilled. It serves both as this result and as the
  // selector of the next slot.
  g.y = g.v[j];
  g.v[j] = static_cast<double>(g.engine());
  return g.y / kMaxRan;
}

// The polar method produces normal deviates in pairs: one is returned and the other waits in
// g.spare. A waiting spare is returned without looking at *idum, so a negative seed takes effect
// only on the call after it.
double CGeometryCalc::gauss_deviate(minstdGenerator& g, int* idum) const {
  if (g.haveSpare) {
    g.haveSpare = false;
    return g.spare;
  }
  double x1 = 0.0, x2 = 0.0, r = 0.0;
  // Points outside the unit circle are rejected so that the direction is uniform; r = 0 is
  // rejected because log(r) / r is undefined there.
  do {
    x1 = 2.0 * rand_minstd(g, idum) - 1.0;
    x2 = 2.0 * rand_minstd(g, idum) - 1.0;
    r = x1 * x1 + x2 * x2;
  } while (r >= 1.0 || r <= 0.0);
  const double fac = std::sqrt(-2.0 * std::log(r) / r);
  g.spare = x1 * fac;
  g.haveSpare = true;
  return x2 * fac;
}

// The trace of a rotation is 1 + 2·cos(angle), and its antisymmetric part is the axis times
// 2·sin(angle). For 90 degrees about z the trace is 1, s is 2 and (C[3] - C[1]) / s = 1. The angle
// must lie strictly between 0 and 180 degrees, or s vanishes.
bool CGeometryCalc::rotation_axis(const double* C, double* out) const {
  const double s = 2.0 * std::sin(std::acos((C[0] + C[4] + C[8] - 1.0) * 0.5));
  double axis[3] = {(C[7] - C[5]) / s, (C[2] - C[6]) / s, (C[3] - C[1]) / s};
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (int i = 0; i < 3; ++i) out[i] = axis[i] / length;
  return true;
}

// Computes C = A⁻¹ · B, the turn that takes frame A to frame B, and returns its angle in radians
// from 0 to pi. The axis is expressed in the coordinates of A. The copy in rows keeps the caller's
// A unchanged.
double CGeometryCalc::rotation_angle_between(const double* const* A, const double* B,
                                             double* axis) const {
  double rows[3][3];
  double* inv[3] = {rows[0], rows[1], rows[2]};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rows[i][j] = A[i][j];
  if (!svd_invert(3, inv)) {
    // A singular frame has no rotation to it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    axis[0] = axis[1] = axis[2] = nan;
    return nan;
  }
  double flat[9], C[9];
  for (int i = 0; i < 9; ++i) flat[i] = rows[i / 3][i % 3];
  mat_mul(flat, 3, 3, B, 3, C);
  rotation_axis(C, axis);
  // Rounding can put the cosine a hair past 1 for equal frames.
  const double cosine = std::fmax(-1.0, std::fmin(1.0, (C[0] + C[4] + C[8] - 1.0) * 0.5));
  return std::acos(cosine);
}

// The angle is half of what the arc spans, in radians, and k is the distance from the chord's
// midpoint to the centre. A chord of 2 with angle pi/4 gives k = 1, so the radius is 1.414 and the
// arc spans 90 degrees. A and B must differ, and n should be a unit vector perpendicular to the
// chord.
bool CGeometryCalc::arc_centre(const double* A, const double* B, const double* n, double* out,
                               double angle) const {
  const double d[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double u[3] = {d[0] / l, d[1] / l, d[2] / l};
  double un[3];
  cross3(u, n, un);
  const double k = (l / 2.0) / std::tan(angle);
  for (int i = 0; i < 3; ++i) out[i] = (A[i] + B[i]) / 2.0 + un[i] * k;
  return true;
}

// Builds a 4 × 4 row-major matrix with the axes as columns and the origin in the last column. The
// caller's x and y are normalised in place. They are not made perpendicular, so the caller must
// supply them that way for the matrix to be a rigid motion.
bool CGeometryCalc::frame_from_axes(double* y, const double* origin, double* x,
                                    double* out) const {
  normalize3(&y[0], &y[1], &y[2]);
  normalize3(&x[0], &x[1], &x[2]);
  double z[3];
  cross3(x, y, z);
  normalize3(&z[0], &z[1], &z[2]);
  const double m[16] = {x[0], y[0], z[0], origin[0], x[1], y[1], z[1], origin[1],
                        x[2], y[2], z[2], origin[2], 0,    0,    0,    1};
  for (int i = 0; i < 16; ++i) out[i] = m[i];
  return true;
}
