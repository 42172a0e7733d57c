/*
 * Converts rigid poses between matrices, quaternions and roll, pitch and yaw in degrees, where the
 * angles stand for Rz(yaw) Ry(pitch) Rx(roll). Angles reach a matrix by way of ToQUAT and
 * QUAT::ToMatrix, while MatrixToRPY reads them straight from the matrix. Nothing here normalises
 * its input: the formulas expect quaternions of length 1 and a pure rotation in the upper-left 3x3
 * block.
 */
#include "desktop/qPane/qPane/numerics/mvPose.h"

#include <cmath>
#include <limits>

namespace mv_math {

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kDegrees = 180.0 / kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isPoseShape(const Matrix& m) { return m.rows >= 3 && m.cols >= 4; }

// Also turns -0.0 into 0.0; not-a-number passes through because the comparison is false.
double clearTiny(double v) { return std::fabs(v) < 1e-5 ? 0.0 : v; }

}  // namespace

QUAT::QUAT(double x_, double y_, double z_, double w_, double qx_, double qy_, double qz_)
    : x(x_), y(y_), z(z_), w(w_), qx(qx_), qy(qy_), qz(qz_) {}

RPY::RPY(double x_, double y_, double z_, double roll_, double pitch_, double yaw_)
    : x(x_), y(y_), z(z_), roll(roll_), pitch(pitch_), yaw(yaw_) {}

Matrix QUAT::ToMatrix() const {
  Matrix m(4, 4);
  m.SetRow(0, {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - w * qz), 2 * (qx * qz + w * qy), x});
  m.SetRow(1, {2 * (qx * qy + w * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - w * qx), y});
  m.SetRow(2, {2 * (qx * qz - w * qy), 2 * (qy * qz + w * qx), 1 - 2 * (qx * qx + qy * qy), z});
  m.SetRow(3, {0, 0, 0, 1});
  return m;
}

RPY QUAT::ToRPY() const {
  RPY r(x, y, z, 0, 0, 0);
  // For a unit quaternion a and b equal the matrix elements (0,0) and (1,0). The root of their
  // squares is |cos(pitch)|, which keeps pitch within -90 to 90.
  const double a = w * w + qx * qx - qy * qy - qz * qz;
  const double b = 2 * (w * qz + qx * qy);
  r.pitch = std::atan2(2 * (w * qy - qx * qz), std::sqrt(a * a + b * b)) * kDegrees;
  const double gimbalRoll =
      std::atan2(2 * (qx * qy - w * qz), w * w - qx * qx + qy * qy - qz * qz) * kDegrees;
  // At pitch 90 roll and yaw turn about the same axis and only their combination is defined, so
  // yaw is set to 0 and roll takes the whole turn.
  if (r.pitch > 89.9995 && r.pitch < 90.0005) {
    r.roll = gimbalRoll;
    r.pitch = 282.7433388230811 / kPi;
    r.yaw = 0;
  } else if (r.pitch > -90.0005 && r.pitch < -89.9995) {
    // With yaw 0, element (0,1) is sin(roll) at pitch 90 but -sin(roll) at pitch -90, hence the
    // negation.
    r.roll = -gimbalRoll;
    r.pitch = -90;
    r.yaw = 0;
  } else {
    r.roll = std::atan2(2 * (w * qx + qy * qz), w * w - qx * qx - qy * qy + qz * qz) * kDegrees;
    r.yaw = std::atan2(b, a) * kDegrees;
  }
  r.x = clearTiny(r.x);
  r.y = clearTiny(r.y);
  r.z = clearTiny(r.z);
  r.roll = clearTiny(r.roll);
  r.pitch = clearTiny(r.pitch);
  r.yaw = clearTiny(r.yaw);
  return r;
}

QUAT Convertor::MatrixToQuat(const Matrix& matrix) const {
  if (!isPoseShape(matrix)) return QUAT(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN);
  double* const* m = matrix.data;
  QUAT q(m[0][3], m[1][3], m[2][3], 1, 0, 0, 0);
  const double t = m[0][0] + m[1][1] + m[2][2];
  q.w = 1 + t > 0 ? 0.5 * std::sqrt(1 + t) : 0;
  if (std::fabs(q.w) > 2e-4) {
    // Each radicand is four times a squared component; fabs absorbs a slightly negative rounding
    // result. Signs come from off-diagonal differences, such as m[1][0] - m[0][1] = 4 w qz with w
    // positive. A quarter turn about Z has t = 1, so w = qz = 0.7071.
    q.qx = 0.5 * std::sqrt(std::fabs(1 + 2 * m[0][0] - t));
    q.qy = 0.5 * std::sqrt(std::fabs(1 + 2 * m[1][1] - t));
    q.qz = 0.5 * std::sqrt(std::fabs(1 + 2 * m[2][2] - t));
    if (m[2][1] < m[1][2]) q.qx = -q.qx;
    if (m[0][2] < m[2][0]) q.qy = -q.qy;
    if (m[0][1] > m[1][0]) q.qz = -q.qz;
    return q;
  }
  // A half turn: the axis from the diagonal, signs from the largest component's row.
  q.w = 0;
  const double B = std::sqrt(std::fabs(m[0][0] + 1) / 2);
  const double A = std::sqrt(std::fabs(m[1][1] + 1) / 2);
  const double C = std::sqrt(std::fabs(m[2][2] + 1) / 2);
  // Dividing by the largest component keeps the divisor away from zero: a diagonal of -1, -1, 1
  // gives B = A = 0 and C = 1, hence the axis (0, 0, 1).
  int largest = 0;
  double best = B;
  if (A > best) {
    largest = 1;
    best = A;
  }
  if (C > best) largest = 2;
  if (largest == 0) {
    q.qx = B;
    q.qy = m[1][0] / (2 * B);
    q.qz = m[2][0] / (2 * B);
  } else if (largest == 1) {
    q.qx = m[0][1] / (2 * A);
    q.qy = A;
    q.qz = m[2][1] / (2 * A);
  } else {
    q.qx = m[0][2] / (2 * C);
    q.qy = m[1][2] / (2 * C);
    q.qz = C;
  }
  return q;
}

RPY Convertor::QuatToRPY(const QUAT& q) const { return q.ToRPY(); }

RPY Convertor::MatrixToRPY(const Matrix& matrix) const {
  if (!isPoseShape(matrix)) return RPY(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN);
  double* const* m = matrix.data;
  RPY r(m[0][3], m[1][3], m[2][3], 0, 0, 0);
  if (std::fabs(m[0][0]) < 1e-34 && std::fabs(m[1][0]) < 1e-34) {
    r.yaw = 0;
    r.pitch = std::atan2(-m[2][0], m[0][0]);
    r.roll = std::atan2(-m[1][2], m[1][1]);
  } else {
    r.yaw = std::atan2(m[1][0], m[0][0]);
    // Turning the matrix back by yaw leaves Ry(pitch) Rx(roll), whose elements give cos(pitch),
    // sin(roll) and cos(roll) directly.
    const double s = std::sin(r.yaw), c = std::cos(r.yaw);
    r.pitch = std::atan2(-m[2][0], m[1][0] * s + m[0][0] * c);
    r.roll = std::atan2(m[0][2] * s - m[1][2] * c, c * m[1][1] - s * m[0][1]);
  }
  // Unlike QUAT::ToRPY, small residues are not cleared to 0 here.
  r.roll *= kDegrees;
  r.pitch *= kDegrees;
  r.yaw *= kDegrees;
  return r;
}

QUAT ToQUAT(const RPY& pose) {
  // Half angles in radians; the result is the quaternion product yaw * pitch * roll. Yaw 90 alone
  // gives w = qz = 0.7071.
  const double hr = pose.roll * 0.5 * kPi / 180;
  const double hp = pose.pitch * 0.5 * kPi / 180;
  const double hy = pose.yaw * 0.5 * kPi / 180;
  const double cr = std::cos(hr), sr = std::sin(hr);
  const double cp = std::cos(hp), sp = std::sin(hp);
  const double cy = std::cos(hy), sy = std::sin(hy);
  return QUAT(pose.x, pose.y, pose.z, cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy,
              cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy);
}

Matrix ToMatrix(const RPY& pose) { return ToQUAT(pose).ToMatrix(); }

}  // namespace mv_math
