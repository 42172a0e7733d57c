// Point-set registration and transform fits of CGeometryCalc.
#include <cmath>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"

namespace {

// Inverts a flat 4 x 4 in place through its row pointers; false when it is singular.
bool invert4(const CGeometryCalc& calc, double* flat) {
  double* rows[4] = {flat, flat + 4, flat + 8, flat + 12};
  return calc.svd_invert(4, rows);
}

}  // namespace

// Finds the rotation and shift that carry source onto target in closed form, through the
// quaternion of the best rotation, and writes them as a 4 x 4 matrix for column vectors. source[i]
// pairs with target[i]. A rotation built from a unit quaternion cannot come out as a mirror image.
// result is written only after the eigenvector has been found, and rms may be null.
bool CGeometryCalc::register_points_rigid(const double* const* source,
                                          const double* const* target, int count,
                                          double* const* result, double* rms) const {
  if (count < 1) return false;
  double ps[3] = {0, 0, 0}, pt[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) {
      ps[k] += source[i][k] / count;
      pt[k] += target[i][k] / count;
    }
  double M[3][3] = {};
  // Rows of M follow the source and columns the target; swapping them would flip the sign of D and
  // give the inverse rotation.
  for (int i = 0; i < count; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        M[r][c] += (source[i][r] - ps[r]) * (target[i][c] - pt[c]) / count;
  const double tr = M[0][0] + M[1][1] + M[2][2];
  // The points (1,0,0), (-1,0,0), (0,1,0) and (0,-1,0), turned 90 degrees about z, give M[0][1] =
  // 0.5, M[1][0] = -0.5, tr = 0 and D = (0, 0, 1). N then has the eigenvalues 1, -1, 0 and 0, and
  // q = (1, 0, 0, 1) / sqrt(2) belongs to 1.
  const double D[3] = {M[1][2] - M[2][1], M[2][0] - M[0][2], M[0][1] - M[1][0]};
  double N[4][4];
  N[0][0] = tr;
  for (int i = 0; i < 3; ++i) {
    N[0][1 + i] = N[1 + i][0] = D[i];
    for (int j = 0; j < 3; ++j) N[1 + i][1 + j] = M[i][j] + M[j][i] - (i == j ? tr : 0.0);
  }
  // The rotation's quaternion belongs to N's largest eigenvalue. N's trace is 0, so a
  // negative eigenvalue can be the largest in magnitude; shifting by the Frobenius norm
  // makes N positive semidefinite, and then the largest singular value is that
  // eigenvalue.
  double norm = 0.0;
  for (auto& row : N)
    for (double v : row) norm += v * v;
  norm = std::sqrt(norm);
  // In that example the norm is 1.414, so the eigenvalues 1 and -1, equal in magnitude, become
  // 2.414 and 0.414.
  for (int i = 0; i < 4; ++i) N[i][i] += norm;
  const double* rows[4] = {N[0], N[1], N[2], N[3]};
  double q[4];
  if (!largest_singular_vector(rows, 4, q)) return false;
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // R is quadratic in q: a length other than 1 would scale R by its square, while the sign of q
  // makes no difference.
  for (double& v : q) v /= l;
  const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
  const double R[3][3] = {
      {q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q0 * q2 + q1 * q3)},
      {2 * (q0 * q3 + q1 * q2), q0 * q0 + q2 * q2 - q1 * q1 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
      {2 * (q1 * q3 - q0 * q2), 2 * (q0 * q1 + q2 * q3), q0 * q0 + q3 * q3 - q1 * q1 - q2 * q2}};
  for (int r = 0; r < 3; ++r) {
    // This shift puts the rotated source centroid exactly on the target centroid.
    const double t = pt[r] - (R[r][0] * ps[0] + R[r][1] * ps[1] + R[r][2] * ps[2]);
    for (int c = 0; c < 3; ++c) result[r][c] = R[r][c];
    result[r][3] = t;
  }
  result[3][0] = result[3][1] = result[3][2] = 0.0;
  result[3][3] = 1.0;
  double sum = 0.0;
  for (int i = 0; i < count; ++i)
    for (int r = 0; r < 3; ++r) {
      const double moved = result[r][0] * source[i][0] + result[r][1] * source[i][1] +
                           result[r][2] * source[i][2] + result[r][3];
      sum += (moved - target[i][r]) * (moved - target[i][r]);
    }
  // The mean is taken over points, not over the 3 * count coordinates.
  if (rms) *rms = std::sqrt(sum / count);
  return true;
}

// Turns a row-major count x n array into n x count; the two must not overlap. With count = 4 and n
// = 3, source[5] (row 1, column 2) goes to destination[9].
bool CGeometryCalc::transpose_copy(const double* source, int count, int n,
                                   double* destination) const {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < n; ++j) destination[j * count + i] = source[i * n + j];
  return true;
}

// Least-squares T with T * P close to Q, where P and Q hold one point per column: T = Q Pt (P
// Pt)^-1. T is left alone when P Pt is singular.
bool CGeometryCalc::fit_transform_columns(int count, const double* P, const double* Q,
                                          double* T) const {
  std::vector<double> Pt(4 * static_cast<size_t>(count));
  transpose_copy(P, 4, count, Pt.data());
  double C1[16], C2[16];
  mat_mul(P, 4, count, Pt.data(), 4, C1);
  mat_mul(Q, 4, count, Pt.data(), 4, C2);
  if (!invert4(*this, C1)) return false;
  mat_mul(C2, 4, 4, C1, 4, T);
  return true;
}

// Counterpart for one point per row: P * T is close to Q, with T = (Pt P)^-1 Pt Q, so the inverse
// multiplies from the left.
bool CGeometryCalc::fit_transform_rows(int count, const double* P, const double* Q,
                                       double* T) const {
  std::vector<double> Pt(4 * static_cast<size_t>(count));
  transpose_copy(P, count, 4, Pt.data());
  double C1[16], C2[16];
  mat_mul(Pt.data(), 4, count, P, 4, C1);
  mat_mul(Pt.data(), 4, count, Q, 4, C2);
  if (!invert4(*this, C1)) return false;
  mat_mul(C1, 4, 4, C2, 4, T);
  return true;
}

bool CGeometryCalc::solve_left_4x4(const double* A, const double* B, double* result) const {
  double inv[16];
  // invert4 overwrites its argument, so A is copied first.
  for (int i = 0; i < 16; ++i) inv[i] = A[i];
  if (!invert4(*this, inv)) return false;
  mat_mul(inv, 4, 4, B, 4, result);
  return true;
}
