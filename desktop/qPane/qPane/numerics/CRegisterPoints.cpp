/*
 * Builds a rigid transform from landmark pairs by laying an orthonormal frame on the same triangle
 * of points in both systems and combining the two frames. The calls are nested: Register tries
 * triples through RegisterThree, which averages FrameTransform over six point orders once
 * TriangleAngle has ruled out thin triangles. A mean of rotation matrices is in general no
 * rotation, so orthonormalise rebuilds the axes before a pose is formed. HandEye shares only the
 * small matrix helpers and takes its translation from svd_least_squares.
 */
#include "desktop/qPane/qPane/numerics/CRegisterPoints.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/qPane/qPane/numerics/CNumericSupport.h"
#include "desktop/qPane/qPane/numerics/mvPose.h"

using mv_math::Matrix;
using mv_math::Vector;

namespace {

constexpr double kRegisterPi = 3.14159265358979;

Vector point(const double* p) { return Vector(p[0], p[1], p[2]); }

Vector column(const Matrix& m, int c) { return Vector(m.data[0][c], m.data[1][c], m.data[2][c]); }

// The 4 x 4 pose with columns x, y, z and the origin o.
Matrix pose(const Vector& x, const Vector& y, const Vector& z, const Vector& o) {
  Matrix m(4, 4);
  m.SetRow(0, {x.data[0], y.data[0], z.data[0], o.data[0]});
  m.SetRow(1, {x.data[1], y.data[1], z.data[1], o.data[1]});
  m.SetRow(2, {x.data[2], y.data[2], z.data[2], o.data[2]});
  m.SetRow(3, {0, 0, 0, 1});
  return m;
}

// Origin at P, x axis towards Q, z normal to the triangle and y completing a right-handed set. The
// first edge fixes x exactly while R only sets the plane, so with noisy points the frame depends
// on the order of P, Q and R.
Matrix frameOf(const double* P, const double* Q, const double* R) {
  const Vector p = point(P);
  const Vector x = (point(Q) - p).Normalized();
  const Vector z = Vector::Cross(x, (point(R) - p).Normalized()).Normalized();
  const Vector y = Vector::Cross(z, x).Normalized();
  return pose(x, y, z, p);
}

// Columns 0 and 1 made orthonormal with their cross product as column 2.
void orthonormalise(const Vector& c0, const Vector& c1, Vector& x, Vector& y, Vector& z) {
  x = c0.Normalized();
  const Vector y0 = c1.Normalized();
  z = Vector::Cross(x, y0).Normalized();
  y = Vector::Cross(z, x).Normalized();
}

// Callers pass the inverse of T because T carries second onto first; the error is thus measured in
// the second system, and a rigid T gives the same length in either.
double residual(const Matrix& inverse, const CRegisterPoints::PointPair& p) {
  Vector h(4);
  h.Set({p.first[0], p.first[1], p.first[2], 1.0});
  const Vector moved = inverse * h;
  const double d[3] = {moved.data[0] - p.second[0], moved.data[1] - p.second[1],
                       moved.data[2] - p.second[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

double CRegisterPoints::TriangleAngle(PointPair p1, PointPair p2, PointPair p3) const {
  auto angle = [](const double* a, const double* b, const double* c) {
    const Vector u = (point(a) - point(c)).Normalized();
    const Vector v = (point(b) - point(c)).Normalized();
    const double dot = Vector::Dot(u, v);
    // The NaN must leave here: std::min(1.0, dot) would return 1.0 for it and the angle would come
    // out as a plain 0.
    if (std::isnan(dot)) return dot;
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives
    // not-a-number.
    return std::acos(std::max(-1.0, std::min(1.0, dot)));
  };
  const double a1 = angle(p1.first, p2.first, p3.first);
  const double a2 = angle(p1.second, p2.second, p3.second);
  // The sum is NaN if either angle is, whereas std::min could return the valid one and hide the
  // other.
  if (std::isnan(a1) || std::isnan(a2)) return a1 + a2;
  return std::min(a1, a2) * 180.0 / kRegisterPi;
}

void CRegisterPoints::FrameTransform(Matrix& T, PointPair p1, PointPair p2, PointPair p3) const {
  const Matrix F1 = frameOf(p1.first, p2.first, p3.first);
  const Matrix F2 = frameOf(p1.second, p2.second, p3.second);
  T = (F2 * F1.Inverse()).Inverse();
}

bool CRegisterPoints::RegisterThree(Matrix& T, double* residuals, double& mean, double& max,
                                    PointPair p1, PointPair p2, PointPair p3) const {
  for (double a : {TriangleAngle(p1, p2, p3), TriangleAngle(p1, p3, p2),
                   TriangleAngle(p3, p2, p1)})
    if (!(a >= 20.0)) return false;
  // All orderings of the triple, so that each point serves twice as origin and no single edge
  // dominates the averaged axes.
  const PointPair orders[6][3] = {{p1, p2, p3}, {p1, p3, p2}, {p2, p1, p3},
                                  {p2, p3, p1}, {p3, p2, p1}, {p3, p1, p2}};
  Vector sx(3), sy(3), st(3);
  for (const auto& o : orders) {
    Matrix F(4, 4);
    FrameTransform(F, o[0], o[1], o[2]);
    sx += column(F, 0);
    sy += column(F, 1);
    st += column(F, 3);
  }
  Vector x(3), y(3), z(3);
  // The column sums need no division by six since they are normalised here; only the translation
  // below is a true mean. Column 2 is not summed because it is rebuilt from the other two.
  orthonormalise(sx, sy, x, y, z);
  Vector t(st.data[0] / 6, st.data[1] / 6, st.data[2] / 6);
  T = pose(x, y, z, t);
  const Matrix inverse = T.Inverse();
  const PointPair* pairs[3] = {&p1, &p2, &p3};
  mean = 0.0;
  max = 0.0;
  for (int i = 0; i < 3; ++i) {
    residuals[i] = residual(inverse, *pairs[i]);
    mean += residuals[i] / 3;
    max = std::max(max, residuals[i]);
  }
  return true;
}

bool CRegisterPoints::Register(const std::vector<PointPair>& pairs, Matrix& T, double* residuals,
                               double& mean, double& max) const {
  const size_t n = pairs.size();
  if (n < 3) return false;
  Matrix sum(4, 4);
  sum.Zero();
  int count = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        Matrix Tk(4, 4);
        // The order of the conditions matters: mean and max belong to this triple only when
        // RegisterThree returned true. The caller's residuals, mean and max serve as scratch here
        // and are recomputed over all pairs after the loop.
        if (RegisterThree(Tk, residuals, mean, max, pairs[i], pairs[j], pairs[k]) &&
            mean <= 2 && max <= 5) {
          sum = sum + Tk;
          ++count;
        }
      }
  T.Resize(4, 4);
  T.Zero();
  if (count == 0) return false;
  const Matrix average = sum / count;
  Vector x(3), y(3), z(3);
  orthonormalise(column(average, 0), column(average, 1), x, y, z);
  T = pose(x, y, z, column(average, 3));
  const Matrix inverse = T.Inverse();
  mean = 0.0;
  max = 0.0;
  for (size_t i = 0; i < n; ++i) {
    residuals[i] = residual(inverse, pairs[i]);
    mean += residuals[i] / n;
    max = std::max(max, residuals[i]);
  }
  return true;
}

void CRegisterPoints::HandEye(const Matrix& A1, const Matrix& B1, const Matrix& A2,
                              const Matrix& B2, Matrix& X) const {
  const mv_math::Convertor convert;
  auto axis = [&](const Matrix& m) {
    const mv_math::QUAT q = convert.MatrixToQuat(m);
    return Vector(q.qx, q.qy, q.qz).Normalized();
  };
  // A = X B X^-1 turns each axis of B into the matching axis of A. Two axes and their normal give
  // three independent directions; parallel axes would leave the matrix singular.
  auto axes = [&](const Matrix& m1, const Matrix& m2) {
    const Vector a1 = axis(m1), a2 = axis(m2);
    const Vector c = Vector::Cross(a1, a2).Normalized();
    Matrix M(3, 3);
    M.SetColumn(0, a1);
    M.SetColumn(1, a2);
    M.SetColumn(2, c);
    return M;
  };
  const Matrix Rraw = axes(A1, A2) * axes(B1, B2).Inverse();
  Vector x(3), y(3), z(3);
  orthonormalise(column(Rraw, 0), column(Rraw, 1), x, y, z);
  // Translation: (RA_k - I) t = R tB_k - tA_k for both motions.
  double rows[6][3], rhs[6];
  const Matrix* As[2] = {&A1, &A2};
  const Matrix* Bs[2] = {&B1, &B2};
  const Vector* R[3] = {&x, &y, &z};  // columns
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) rows[3 * k + r][c] = As[k]->data[r][c] - (r == c ? 1.0 : 0.0);
      double rtb = 0.0;
      for (int c = 0; c < 3; ++c) rtb += R[c]->data[r] * Bs[k]->data[c][3];
      rhs[3 * k + r] = rtb - As[k]->data[r][3];
    }
  const double* A[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  double t[3] = {0, 0, 0};
  // No solution: not-a-number, as for motions that cannot give one.
  if (!svd_least_squares(6, 3, A, rhs, t, nullptr, nullptr))
    t[0] = t[1] = t[2] = std::numeric_limits<double>::quiet_NaN();
  X = pose(x, y, z, Vector(t[0], t[1], t[2]));
}
