/*
 * Converts poses between roll/pitch/yaw, quaternion and matrix form and compares the results with
 * rotations composed in Eigen. The same pose goes through the free functions, the methods of QUAT
 * and those of Convertor, so the routes are also held against each other. RPY angles are in
 * degrees, while the Eigen side works in radians. The later tests fix the choices that the
 * mathematics leaves open: the signs of a half turn, the split between roll and yaw at a pitch of
 * 90 degrees, and the answer for matrices that are too small.
 */
#include "desktop/qPane/qPane/numerics/mvPose.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

namespace {

using mv_math::Convertor;
using mv_math::Matrix;
using mv_math::QUAT;
using mv_math::RPY;

constexpr double kDeg = M_PI / 180;

// Rz(yaw) Ry(pitch) Rx(roll), degrees.
Eigen::Quaterniond reference(double roll, double pitch, double yaw) {
  // The rightmost factor acts first: roll, then pitch, then yaw, each about the fixed axes.
  // Another order would agree only for special angles.
  return Eigen::AngleAxisd(yaw * kDeg, Eigen::Vector3d::UnitZ()) *
         Eigen::AngleAxisd(pitch * kDeg, Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(roll * kDeg, Eigen::Vector3d::UnitX());
}

// Reads a full 4 x 4 block without looking at the size of m, so it must not be given a smaller
// matrix.
Eigen::Matrix4d toEigen(const Matrix& m) {
  Eigen::Matrix4d e;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) e(i, j) = m.data[i][j];
  return e;
}

Matrix poseMatrix(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
  // Starts as the identity, so the bottom row is already 0, 0, 0, 1 and only the upper three rows
  // need filling.
  Matrix m(4, 4);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.data[i][j] = r(i, j);
    m.data[i][3] = t[i];
  }
  return m;
}

// The pi of the conversions differs from M_PI by 3.2e-15, so 1e-12 holds at any angle.
constexpr double kTol = 1e-12;

TEST(MvPose, RollPitchYawExampleAgainstEigen) {
  const RPY pose(1, 2, 3, 10, 20, 30);
  const QUAT q = mv_math::ToQUAT(pose);
  // The literals fix the convention independently of the reference function; the comparison with
  // Eigen below then adds the precision.
  EXPECT_NEAR(q.w, 0.951549, 1e-6);
  EXPECT_NEAR(q.qx, 0.038135, 1e-6);
  EXPECT_NEAR(q.qy, 0.189308, 1e-6);
  EXPECT_NEAR(q.qz, 0.239298, 1e-6);
  const Eigen::Quaterniond e = reference(10, 20, 30);
  EXPECT_NEAR(q.w, e.w(), kTol);
  EXPECT_NEAR(q.qx, e.x(), kTol);
  EXPECT_NEAR(q.qy, e.y(), kTol);
  EXPECT_NEAR(q.qz, e.z(), kTol);

  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.topLeftCorner<3, 3>() = e.toRotationMatrix();
  expected.topRightCorner<3, 1>() = Eigen::Vector3d(1, 2, 3);
  EXPECT_LE((toEigen(q.ToMatrix()) - expected).norm(), kTol);
  EXPECT_LE((toEigen(mv_math::ToMatrix(pose)) - expected).norm(), kTol);

  const Convertor convertor;
  const QUAT back = convertor.MatrixToQuat(q.ToMatrix());
  EXPECT_NEAR(back.w, q.w, kTol);
  EXPECT_NEAR(back.qx, q.qx, kTol);
  EXPECT_NEAR(back.qy, q.qy, kTol);
  EXPECT_NEAR(back.qz, q.qz, kTol);
  // The translation is carried along without arithmetic, so it is compared exactly.
  EXPECT_EQ(back.x, 1);
  EXPECT_EQ(back.z, 3);
  // Three routes back to angles, two from the quaternion and one from its matrix, must give the
  // same pose.
  for (const RPY& r : {q.ToRPY(), convertor.QuatToRPY(q), convertor.MatrixToRPY(q.ToMatrix())}) {
    EXPECT_NEAR(r.roll, 10, 1e-10);
    EXPECT_NEAR(r.pitch, 20, 1e-10);
    EXPECT_NEAR(r.yaw, 30, 1e-10);
    EXPECT_EQ(r.y, 2);
  }
}

TEST(MvPose, RandomPosesRoundTripThroughEveryForm) {
  std::mt19937 rng(141);
  // Pitch stays within 89 degrees because roll and yaw are not unique at 90, and the other angles
  // stop at 179 because -180 and 180 are the same turn.
  std::uniform_real_distribution<double> angle(-179, 179), half(-89, 89), shift(-50, 50);
  const Convertor convertor;
  for (int trial = 0; trial < 200; ++trial) {
    const RPY pose(shift(rng), shift(rng), shift(rng), angle(rng), half(rng), angle(rng));
    const Eigen::Matrix3d r = reference(pose.roll, pose.pitch, pose.yaw).toRotationMatrix();
    const Matrix m = mv_math::ToMatrix(pose);
    EXPECT_LE((toEigen(m).topLeftCorner<3, 3>() - r).norm(), kTol) << trial;
    // This matrix comes from Eigen rather than from ToMatrix, so an error in ToMatrix cannot be
    // cancelled by a matching one in MatrixToQuat.
    const QUAT q = convertor.MatrixToQuat(poseMatrix(r, Eigen::Vector3d(pose.x, pose.y, pose.z)));
    const Eigen::Quaterniond e(q.w, q.qx, q.qy, q.qz);
    // A quaternion and its negative describe the same rotation, so the rotation matrices are
    // compared instead of the components.
    EXPECT_LE((e.toRotationMatrix() - r).norm(), 1e-10) << trial;
    for (const RPY& back : {q.ToRPY(), convertor.MatrixToRPY(m)}) {
      // Near a pitch of 89 degrees the cosine is only about 0.017, which magnifies rounding in
      // roll and yaw; hence the wider tolerance.
      EXPECT_NEAR(back.roll, pose.roll, 1e-8) << trial;
      EXPECT_NEAR(back.pitch, pose.pitch, 1e-8) << trial;
      EXPECT_NEAR(back.yaw, pose.yaw, 1e-8) << trial;
      EXPECT_NEAR(back.x, pose.x, 1e-12) << trial;
    }
  }
}

TEST(MvPose, GimbalBranchesOfToRPY) {
  // At a pitch of 90 only roll minus yaw matters, at -90 only their sum. The whole turn goes into
  // roll and yaw becomes 0: 10 - 30 = -20 in the first case, 10 + 30 = 40 in the second, 25 - 5 =
  // 20 in the last.
  const struct {
    double roll, pitch, yaw;
    double wantRoll, wantPitch;
  } cases[] = {
      {10, 90, 30, -20, 90},
      {10, -90, 30, 40, -90},
      {0, 90, 0, 0, 90},
      {25, -90, -5, 20, -90},
  };
  for (const auto& c : cases) {
    const QUAT q = mv_math::ToQUAT(RPY(0, 0, 0, c.roll, c.pitch, c.yaw));
    const RPY r = q.ToRPY();
    EXPECT_NEAR(r.roll, c.wantRoll, 1e-9) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_NEAR(r.pitch, c.wantPitch, 1e-12) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_EQ(r.yaw, 0) << c.roll << " " << c.pitch << " " << c.yaw;
    // The same rotation.
    const Eigen::Quaterniond e = reference(r.roll, r.pitch, r.yaw);
    // Unit quaternions of the same rotation have a dot product of 1 or -1, so the absolute value
    // accepts either sign.
    EXPECT_NEAR(std::fabs(e.dot(Eigen::Quaterniond(q.w, q.qx, q.qy, q.qz))), 1, 1e-12);
  }
}

TEST(MvPose, SmallValuesClearedOnlyByToRPY) {
  // The arguments are x, y, z, then w, qx, qy, qz: no rotation and two tiny offsets. ToRPY turns
  // 5e-6 into 0 while the route through the matrix keeps it, so the two are not interchangeable
  // for small translations.
  const QUAT q(5e-6, 1, -5e-6, 1, 0, 0, 0);
  const RPY r = q.ToRPY();
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 1);
  EXPECT_EQ(r.z, 0);
  const RPY m = Convertor().MatrixToRPY(q.ToMatrix());
  EXPECT_EQ(m.x, 5e-6);
  EXPECT_EQ(m.z, -5e-6);
}

TEST(MvPose, MatrixToQuatOfHalfTurnsAndIdentity) {
  const Convertor convertor;
  // With w at 0 both signs of a half turn are valid, so the table fixes one: the largest component
  // is positive. About (0, 1, -2) that is qz, which makes qy negative.
  const struct {
    const char* what;
    Eigen::Vector3d axis;
    double angle;
    Eigen::Vector4d want;  // w, qx, qy, qz
  } cases[] = {
      {"identity", Eigen::Vector3d::UnitX(), 0, {1, 0, 0, 0}},
      {"half turn about (1, 1, 0)", Eigen::Vector3d(1, 1, 0).normalized(), M_PI,
       {0, M_SQRT1_2, M_SQRT1_2, 0}},
      // B and A tie: the first of them gives the signs.
      {"half turn about (1, -1, 0)", Eigen::Vector3d(1, -1, 0).normalized(), M_PI,
       {0, M_SQRT1_2, -M_SQRT1_2, 0}},
      {"half turn about y", Eigen::Vector3d::UnitY(), M_PI, {0, 0, 1, 0}},
      {"half turn about (0, 1, -2)", Eigen::Vector3d(0, 1, -2).normalized(), M_PI,
       {0, 0, -1 / std::sqrt(5.0), 2 / std::sqrt(5.0)}},
  };
  for (const auto& c : cases) {
    const Eigen::Matrix3d r = Eigen::AngleAxisd(c.angle, c.axis).toRotationMatrix();
    const QUAT q = convertor.MatrixToQuat(poseMatrix(r, Eigen::Vector3d::Zero()));
    // w is compared exactly, even though r carries the rounding of M_PI and of the normalised
    // axis.
    EXPECT_EQ(q.w, c.want[0]) << c.what;
    EXPECT_NEAR(q.qx, c.want[1], 1e-7) << c.what;
    EXPECT_NEAR(q.qy, c.want[2], 1e-7) << c.what;
    EXPECT_NEAR(q.qz, c.want[3], 1e-7) << c.what;
  }
}

TEST(MvPose, SmallMatricesGiveNotANumber) {
  const Convertor convertor;
  EXPECT_TRUE(std::isnan(convertor.MatrixToQuat(Matrix(3, 3)).w));
  EXPECT_TRUE(std::isnan(convertor.MatrixToRPY(Matrix(2, 4)).roll));
  // Three rows and four columns are enough, since the bottom row is not needed; 3 x 3 lacks the
  // translation column and 2 x 4 lacks a row.
  EXPECT_EQ(convertor.MatrixToQuat(Matrix(3, 4)).w, 1);
}

TEST(MvPose, ToQuatSingleAxes) {
  const QUAT roll = mv_math::ToQUAT(RPY(4, 5, 6, 90, 0, 0));
  // A quaternion holds the half angle, so 90 degrees gives the cosine and sine of 45, and a yaw of
  // 180 gives w = 0 and qz = 1.
  EXPECT_NEAR(roll.w, M_SQRT1_2, 1e-14);
  EXPECT_NEAR(roll.qx, M_SQRT1_2, 1e-14);
  EXPECT_EQ(roll.x, 4);
  const Matrix m = mv_math::ToMatrix(RPY(0, 0, 0, 90, 0, 0));
  EXPECT_NEAR(m.data[2][1], 1, 1e-14);  // y axis to z axis
  const QUAT yaw = mv_math::ToQUAT(RPY(0, 0, 0, 0, 0, 180));
  EXPECT_NEAR(yaw.w, 0, 1e-14);
  EXPECT_NEAR(yaw.qz, 1, 1e-14);
}

}  // namespace
