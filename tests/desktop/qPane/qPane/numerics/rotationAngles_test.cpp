/*
 * Checks the conversions between roll, pitch and yaw in degrees, quaternions and column-major
 * float matrices, mostly against Eigen. The helper reference builds the expected rotation in
 * double precision, and toEigen brings the engine's matrix into a form that can be subtracted from
 * it. Random poses go out to a quaternion and a matrix and back to angles, while fixed cases cover
 * pitch 90, where the angles are not unique. The remaining tests cover look-at frames and in-place
 * rotation about one axis, whose angle is in radians.
 */
#include "desktop/qPane/qPane/numerics/rotationAngles.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "engine/math/Mat4.h"

namespace {

// The free functions take pi as the single-precision value.
constexpr double kDeg = 3.1415927410125732 / 180;

// Roll about x acts first, then pitch about y, then yaw about z, all about fixed axes. The angles
// go through kDeg because exact pi would shift 170 degrees by about 8e-8 radians, far more than
// the 1e-12 allowed for the quaternions.
Eigen::Matrix3d reference(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw * kDeg, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(pitch * kDeg, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(roll * kDeg, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// Element (r, c) lies at 4 * c + r, so the translation sits in m[12] to m[14] and ends up in
// column 3.
Eigen::Matrix4d toEigen(const ge::Mat4& m) {
  Eigen::Matrix4d e;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) e(r, c) = m.m[4 * c + r];
  return e;
}

TEST(RotationAngles, PoseConversionsAgainstEigen) {
  std::mt19937 rng(122);
  // Pitch stays clear of 90 degrees, where roll and yaw can trade off against each other, and the
  // other two stay clear of the wrap at 180, so the angles read back can be compared directly.
  std::uniform_real_distribution<double> angle(-170, 170), half(-80, 80);
  for (int trial = 0; trial < 100; ++trial) {
    const double roll = angle(rng), pitch = half(rng), yaw = angle(rng);
    // Slots 3 to 6 hold the quaternion in the order w, x, y, z.
    double pose[7];
    pose_to_quaternion(pose, 1, 2, 3, roll, pitch, yaw);
    const Eigen::Quaterniond q(Eigen::Matrix3d(reference(roll, pitch, yaw)));
    // q and -q are the same rotation, so the reference takes the sign of the computed w before the
    // parts are compared.
    const double sign = q.w() * pose[3] < 0 ? -1 : 1;
    EXPECT_NEAR(pose[3], sign * q.w(), 1e-12) << trial;
    EXPECT_NEAR(pose[4], sign * q.x(), 1e-12) << trial;
    EXPECT_NEAR(pose[5], sign * q.y(), 1e-12) << trial;
    EXPECT_NEAR(pose[6], sign * q.z(), 1e-12) << trial;

    ge::Mat4 m;
    pose_to_matrix(ge::Vec3(1, 2, 3), &m, roll, pitch, yaw);
    const Eigen::Matrix4d e = toEigen(m);
    // The matrix holds floats, hence 1e-6 here against 1e-12 for the quaternion in doubles.
    EXPECT_LE((e.topLeftCorner<3, 3>() - reference(roll, pitch, yaw)).norm(), 1e-6) << trial;
    EXPECT_EQ(e.col(3), Eigen::Vector4d(1, 2, 3, 1)) << trial;
    double r, p, y;
    matrix_to_euler_degrees(m, &r, &p, &y);
    EXPECT_NEAR(r, roll, 1e-3) << trial;
    EXPECT_NEAR(p, pitch, 1e-3) << trial;
    EXPECT_NEAR(y, yaw, 1e-3) << trial;
  }
  double pose[7];
  // Fixed numbers that do not depend on Eigen: w = cos 5 cos 10 cos 15 + sin 5 sin 10 sin 15 =
  // 0.94763 + 0.00392 = 0.95155, from the half angles.
  pose_to_quaternion(pose, 0, 0, 0, 10, 20, 30);
  EXPECT_NEAR(pose[3], 0.951549, 1e-6);
  EXPECT_NEAR(pose[4], 0.038135, 1e-6);
  EXPECT_NEAR(pose[5], 0.189308, 1e-6);
  EXPECT_NEAR(pose[6], 0.239298, 1e-6);
}

TEST(RotationAngles, EulerEdgeCases) {
  ge::Mat4 degenerate;  // r00 = r10 = 0, r20 = -1: pitch +90
  degenerate.m[0] = 0, degenerate.m[1] = 0, degenerate.m[2] = -1;
  degenerate.m[8] = 1, degenerate.m[10] = 0;
  ge::Mat4 rolled;  // Ry(90) Rx(30): pitch +90 with a roll of 30 degrees
  // At pitch 90 roll and yaw turn about the same line, so the expected answer puts the whole turn
  // into roll and leaves yaw 0.
  const float c30 = static_cast<float>(std::cos(30 * kDeg)), s30 = static_cast<float>(std::sin(30 * kDeg));
  rolled.m[0] = 0, rolled.m[1] = 0, rolled.m[2] = -1;
  // Ry(90) takes (x, y, z) to (z, y, -x), so the Rx(30) columns (0, c, s) and (0, -s, c) become
  // (s, c, 0) and (c, -s, 0).
  rolled.m[4] = s30, rolled.m[5] = c30, rolled.m[6] = 0;
  rolled.m[8] = c30, rolled.m[9] = -s30, rolled.m[10] = 0;
  ge::Mat4 rz90, ry90;
  ge::Mat4::createRotationZ(float(M_PI / 2), &rz90);
  ge::Mat4::createRotationY(float(M_PI / 2), &ry90);
  // The last case depends on this tiny negative value; with an exact 0 it would no longer exercise
  // the general branch.
  ASSERT_NEAR(ry90.m[0], -4.4e-8, 1e-9);
  const struct {
    const char* what;
    ge::Mat4 m;
    double roll, pitch, yaw, tolerance;
  } cases[] = {
      {"identity", ge::Mat4(), 0, 0, 0, 0},
      {"Rz(90)", rz90, 0, 0, 90, 1e-5},
      {"degenerate branch", degenerate, 0, 90, 0, 1e-5},
      {"degenerate branch with a roll", rolled, 30, 90, 0, 1e-5},
      // r00 of a single-precision Ry(90) is about -4.4e-8: the general branch, which
      // names the same rotation with yaw and roll 180.
      {"Ry(90) in floats", ry90, 180, 90, 180, 1e-4},
  };
  for (const auto& c : cases) {
    double r, p, y;
    matrix_to_euler_degrees(c.m, &r, &p, &y);
    EXPECT_NEAR(r, c.roll, c.tolerance) << c.what;
    EXPECT_NEAR(p, c.pitch, c.tolerance) << c.what;
    EXPECT_NEAR(y, c.yaw, c.tolerance) << c.what;
  }

  ge::Mat4 yaw90;
  pose_to_matrix(ge::Vec3(), &yaw90, 0, 0, 90);
  ge::Vec3 x(1, 0, 0);
  // Fixes the sense of rotation: a yaw of +90 carries x onto +y.
  yaw90.transformVector(&x);
  EXPECT_NEAR(x.x, 0, 1e-7);
  EXPECT_NEAR(x.y, 1, 1e-7);
  double r, p, y;
  matrix_to_euler_degrees(yaw90, &r, &p, &y);
  EXPECT_NEAR(y, 90, 1e-5);
}

TEST(RotationAngles, LookAtFrame) {
  ge::Mat4 frame;
  // Looking from +z at the origin with y up needs no rotation, so only the translation differs
  // from the identity.
  look_at_frame(ge::Vec3(0, 0, 10), ge::Vec3(), ge::Vec3(0, 1, 0), &frame);
  Eigen::Matrix4d want = Eigen::Matrix4d::Identity();
  want(2, 3) = 10;
  EXPECT_EQ(toEigen(frame), want);

  // The frame's z axis points at the eye from the target and the axes are orthonormal.
  const ge::Vec3 eye(3, -4, 5), target(1, 1, -2), up(0.2f, 1, 0.3f);
  look_at_frame(eye, target, up, &frame);
  const Eigen::Matrix4d e = toEigen(frame);
  const Eigen::Vector3d f = Eigen::Vector3d(2, -5, 7).normalized();
  EXPECT_LE((e.block<3, 1>(0, 2) - f).norm(), 1e-6);
  EXPECT_LE((e.topLeftCorner<3, 3>().transpose() * e.topLeftCorner<3, 3>() -
             Eigen::Matrix3d::Identity()).norm(), 1e-6);
  const Eigen::Matrix3d axes = e.topLeftCorner<3, 3>();
  // A mirrored frame would also pass the orthonormality check; a determinant of +1 rules it out.
  EXPECT_NEAR(axes.determinant(), 1, 1e-6);
  EXPECT_EQ(e.col(3), Eigen::Vector4d(3, -4, 5, 1));
  double roll, pitch, yaw, r, p, y;
  look_at_angles(eye, target, up, &roll, &pitch, &yaw);
  matrix_to_euler_degrees(frame, &r, &p, &y);
  // Exact equality: look_at_angles must give the very angles read from the frame for the same
  // input.
  EXPECT_EQ(roll, r);
  EXPECT_EQ(pitch, p);
  EXPECT_EQ(yaw, y);
  // Rebuilding the rotation from the angles shows that they describe the frame, whichever
  // equivalent triple was chosen.
  EXPECT_LE((reference(roll, pitch, yaw) - axes).norm(), 1e-5);
}

TEST(RotationAngles, RotateMatricesOnTheRight) {
  ge::Mat4 t;
  ge::Mat4::createTranslation(4, 5, 6, &t);
  const struct {
    const char* what;
    void (*rotate)(ge::Mat4*, double);
    Eigen::Vector3d axis;
  } cases[] = {{"x", rotate_matrix_x, Eigen::Vector3d::UnitX()},
               {"y", rotate_matrix_y, Eigen::Vector3d::UnitY()},
               {"z", rotate_matrix_z, Eigen::Vector3d::UnitZ()}};
  for (const auto& c : cases) {
    // The translation tells the two orders apart: T * R keeps (4, 5, 6) in the last column, while
    // R * T would rotate it.
    ge::Mat4 m = t;
    c.rotate(&m, 0.6);
    Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
    r.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.6, c.axis).toRotationMatrix();
    EXPECT_LE((toEigen(m) - toEigen(t) * r).norm(), 1e-6) << c.what;
  }
  ge::Mat4 m;
  rotate_matrix_z(&m, M_PI / 2);
  EXPECT_NEAR(m.m[0], 0, 1e-7);
  EXPECT_EQ(m.m[1], 1);

  float columns[16] = {};
  // Column 3 starts at index 12; a column outside 0 to 3 is refused with false.
  EXPECT_TRUE(set_matrix_column(columns, 3, 1.5, 2.5, 3.5, 1));
  EXPECT_EQ(columns[12], 1.5f);
  EXPECT_EQ(columns[15], 1.0f);
  EXPECT_FALSE(set_matrix_column(columns, 4, 9, 9, 9, 9));
  EXPECT_FALSE(set_matrix_column(columns, -1, 9, 9, 9, 9));
}

}  // namespace
