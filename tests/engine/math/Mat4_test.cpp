#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/math/Mat4.h"

namespace {

const float kPi = 3.14159265f;

void expectMatEq(const ge::Mat4& e, const ge::Mat4& a, float tol = 0.0f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(e.m[i], a.m[i], tol) << "element " << i;
}

TEST(Mat4, RowByRowConstructorStoresColumnMajor) {
  const ge::Mat4 m(11, 12, 13, 14,  //
                   21, 22, 23, 24,  //
                   31, 32, 33, 34,  //
                   41, 42, 43, 44);
  EXPECT_EQ(11, m.m[0]);
  EXPECT_EQ(21, m.m[1]);
  EXPECT_EQ(12, m.m[4]);
  EXPECT_EQ(14, m.m[12]);
  EXPECT_EQ(23, m.getElement(1, 2));
  const ge::Mat4 axes(ge::Vec3(1, 2, 3), ge::Vec3(4, 5, 6), ge::Vec3(7, 8, 9), ge::Vec3(10, 11, 12));
  const float expected[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  expectMatEq(ge::Mat4(expected), axes);
}

TEST(Mat4, EqualsIdentityIsBytewise) {
  EXPECT_TRUE(ge::Mat4().equalsIdentity());
  ge::Mat4 m;
  m.m[4] = -0.0f;  // compares equal as a float, not as bytes
  EXPECT_FALSE(m.equalsIdentity());
}

TEST(Mat4, SingularInverseFailsAndLeavesTheMatrix) {
  ge::Mat4 zero;
  zero.setZero();
  EXPECT_FALSE(zero.inverse());
  for (float v : zero.m) EXPECT_EQ(0.0f, v);

  // Row 2 = 2 x row 1; written out again below rather than copied.
  ge::Mat4 rankTwo(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 1);
  const ge::Mat4 expected(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 0, 1);
  EXPECT_FALSE(rankTwo.inverse());
  expectMatEq(expected, rankTwo);
  expectMatEq(expected, rankTwo.getInversed());
}

TEST(Mat4, InverseOfTrsRoundTrips) {
  ge::Mat4 m;
  ge::Mat4::createTranslation(1, 2, 3, &m);
  m.rotateY(0.5f);
  m.scale(2.0f);
  const ge::Mat4 p = m * m.getInversed();
  expectMatEq(ge::Mat4::IDENTITY, p, 1e-6f);
}

TEST(Mat4, PerspectiveWithoutATangentWritesNothing) {
  // A half angle at a multiple of 90 degrees has no tangent: the caller's matrix stays.
  for (float fov : {180.0f, 0.0f, 360.0f, -180.0f}) {
    ge::Mat4 m;
    for (float& v : m.m) v = 7.0f;
    ge::Mat4::createPerspective(fov, 1.5f, 1.0f, 10.0f, &m);
    for (float v : m.m) EXPECT_EQ(7.0f, v) << fov;
  }
  ge::Mat4 m;
  ge::Mat4::createPerspective(90.0f, 2.0f, 1.0f, 3.0f, &m);
  EXPECT_NEAR(0.5f, m.m[0], 1e-6f);
  EXPECT_NEAR(1.0f, m.m[5], 1e-6f);
  EXPECT_FLOAT_EQ(-2.0f, m.m[10]);
  EXPECT_EQ(-1.0f, m.m[11]);
  EXPECT_FLOAT_EQ(-3.0f, m.m[14]);
  EXPECT_EQ(0.0f, m.m[15]);
}

TEST(Mat4, MultiplyIntoAnOperandMatchesSeparateDestination) {
  ge::Mat4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  ge::Mat4 b(2, 0, 1, 0, 0, 3, 0, 1, 1, 0, 1, 0, 4, 5, 6, 1);
  // The products worked out by hand, row by row.
  const ge::Mat4 ab(21, 26, 28, 6, 49, 58, 60, 14, 77, 90, 92, 22, 105, 122, 124, 30);
  const ge::Mat4 aa(90, 100, 110, 120, 202, 228, 254, 280, 314, 356, 398, 440,  //
                    426, 484, 542, 600);
  ge::Mat4 separate;
  ge::Mat4::multiply(a, b, &separate);
  expectMatEq(ab, separate);
  expectMatEq(ab, a * b);
  ge::Mat4 left = a, right = b;
  ge::Mat4::multiply(left, b, &left);
  ge::Mat4::multiply(a, right, &right);
  expectMatEq(ab, left);
  expectMatEq(ab, right);
  ge::Mat4 self = a;
  ge::Mat4::multiply(self, self, &self);
  expectMatEq(aa, self);
}

TEST(Mat4, OperationsPostMultiply) {
  // Translate then rotate: the rotation acts on the point first.
  ge::Mat4 m;
  m.translate(10, 0, 0);
  m.rotateZ(kPi / 2);
  ge::Vec3 p(1, 0, 0);
  m.transformPoint(&p);
  EXPECT_NEAR(10.0f, p.x, 1e-6f);
  EXPECT_NEAR(1.0f, p.y, 1e-6f);
  ge::Vec3 d(1, 0, 0);
  m.transformVector(&d);  // directions ignore the translation
  EXPECT_NEAR(0.0f, d.x, 1e-6f);
  EXPECT_NEAR(1.0f, d.y, 1e-6f);
}

TEST(Mat4, DecomposeWithZeroScaleFailsAfterWritingScaleAndTranslation) {
  for (int axis = 0; axis < 3; ++axis) {
    ge::Mat4 m;
    ge::Mat4::createTranslation(1, 2, 3, &m);
    m.scale(axis == 0 ? 0.0f : 2.0f, axis == 1 ? 0.0f : 2.0f, axis == 2 ? 0.0f : 2.0f);
    ge::Vec3 scale(-1, -1, -1), translation;
    ge::Quaternion rotation(9, 9, 9, 9);
    EXPECT_FALSE(m.decompose(&scale, &rotation, &translation)) << axis;
    EXPECT_EQ(ge::Vec3(1, 2, 3), translation) << axis;
    EXPECT_EQ(0.0f, axis == 0 ? scale.x : axis == 1 ? scale.y : scale.z) << axis;
    EXPECT_EQ(ge::Quaternion(9, 9, 9, 9), rotation) << axis;
    EXPECT_TRUE(m.getScale(&scale)) << axis;  // scale alone still succeeds
  }
}

TEST(Mat4, DecomposeMirroredMatrixNegatesZScale) {
  ge::Mat4 m;
  ge::Mat4::createRotationX(0.4f, &m);
  m.scale(2, 3, -4);
  ge::Vec3 scale;
  ge::Quaternion rotation;
  ASSERT_TRUE(m.decompose(&scale, &rotation, nullptr));
  EXPECT_NEAR(2.0f, scale.x, 1e-6f);
  EXPECT_NEAR(3.0f, scale.y, 1e-6f);
  EXPECT_NEAR(-4.0f, scale.z, 1e-6f);
  EXPECT_NEAR(std::sin(0.2f), std::fabs(rotation.x), 1e-6f);
}

TEST(Mat4, DecomposeEveryBranchOfTheTraceTest) {
  // Half turns give a trace of 0 and exercise the three fallback branches.
  const ge::Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}};
  for (const ge::Vec3& axis : axes) {
    ge::Mat4 m;
    ge::Mat4::createRotation(axis, kPi, &m);
    ge::Quaternion q;
    ASSERT_TRUE(m.getRotation(&q));
    const ge::Vec3 n = axis.getNormalized();
    EXPECT_NEAR(0.0f, q.w, 1e-6f) << axis.x << axis.y << axis.z;
    EXPECT_NEAR(n.x, std::fabs(q.x), 1e-6f) << axis.x << axis.y << axis.z;
    EXPECT_NEAR(n.y, std::fabs(q.y), 1e-6f) << axis.x << axis.y << axis.z;
    EXPECT_NEAR(n.z, std::fabs(q.z), 1e-6f) << axis.x << axis.y << axis.z;
  }
}

TEST(Mat4, DecomposeNearAHalfTurnKeepsItsPrecision) {
  // w = sin(0.0015): the trace is just above 1e-6, and dividing by that small
  // w would turn rounding noise into degrees of error.
  const ge::Vec3 axis = ge::Vec3(1, 2, 3).getNormalized();
  for (float angle : {kPi - 0.003f, kPi - 0.0003f, -(kPi - 0.003f)}) {
    ge::Quaternion q;
    ge::Quaternion::createFromAxisAngle(axis, angle, &q);
    ge::Mat4 m;
    ge::Mat4::createRotation(q, &m);
    m.scale(2.0f, 0.5f, 3.0f);
    ge::Quaternion r;
    ASSERT_TRUE(m.getRotation(&r)) << angle;
    const float sign = (q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x, sign * r.x, 1e-6f) << angle;
    EXPECT_NEAR(q.y, sign * r.y, 1e-6f) << angle;
    EXPECT_NEAR(q.z, sign * r.z, 1e-6f) << angle;
    EXPECT_NEAR(q.w, sign * r.w, 1e-6f) << angle;
  }
}

TEST(Mat4, DecomposeGivesAPositiveWWheneverTheTraceIsAboveTheTolerance) {
  // Turns of more than 90 degrees about one axis make x, y or z the largest
  // component, yet the result is the quaternion with w > 0, not its negative.
  static const struct { ge::Vec3 axis; float angle; } cases[] = {
      {{1, 0, 0}, -2.0944f}, {{0, 1, 0}, -1.9f}, {{0, 0, 1}, 2.5f},
      {{1, 2, 3}, -2.8f},    {{-3, 1, 2}, 2.2f}, {{0, 0, 1}, 0.3f},
  };
  for (const auto& c : cases) {
    ge::Quaternion q;
    ge::Quaternion::createFromAxisAngle(c.axis, c.angle, &q);
    ge::Mat4 m;
    ge::Mat4::createRotation(q, &m);
    m.scale(1.5f, 0.5f, 2.0f);
    ge::Quaternion r;
    ASSERT_TRUE(m.getRotation(&r)) << c.angle;
    EXPECT_GT(r.w, 0.0f) << c.angle;
    EXPECT_NEAR(q.x, r.x, 1e-5f) << c.angle;
    EXPECT_NEAR(q.y, r.y, 1e-5f) << c.angle;
    EXPECT_NEAR(q.z, r.z, 1e-5f) << c.angle;
    EXPECT_NEAR(q.w, r.w, 1e-5f) << c.angle;
  }
}

TEST(Mat4, BillboardFacesTheCamera) {
  ge::Mat4 m;
  // The rotation is the transposed look-at from the object to the camera: its
  // z axis points from the camera to the object.
  ge::Mat4::createBillboard(ge::Vec3(1, 2, 3), ge::Vec3(1, 2, 13), ge::Vec3(0, 1, 0), &m);
  expectMatEq(ge::Mat4(-1, 0, 0, 1, 0, 1, 0, 2, 0, 0, -1, 3, 0, 0, 0, 1), m, 1e-6f);

  // Camera at the object: identity rotation without a forward vector...
  ge::Mat4::createBillboard(ge::Vec3(1, 2, 3), ge::Vec3(1, 2, 3), ge::Vec3(0, 1, 0), &m);
  expectMatEq(ge::Mat4(1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1), m);
  // ...and the z axis along the forward vector with one.
  ge::Mat4::createBillboard(ge::Vec3(0, 0, 0), ge::Vec3(0, 0, 0), ge::Vec3(0, 1, 0),
                            ge::Vec3(1, 0, 0), &m);
  ge::Vec3 back;
  m.getBackVector(&back);
  EXPECT_NEAR(1.0f, back.x, 1e-6f);
}

TEST(Mat4, DirectionVectors) {
  const ge::Mat4 m(1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 0, 0, 0, 1);
  ge::Vec3 v;
  m.getRightVector(&v);
  EXPECT_EQ(ge::Vec3(1, 2, 3), v);
  m.getLeftVector(&v);
  EXPECT_EQ(ge::Vec3(-1, -2, -3), v);
  m.getUpVector(&v);
  EXPECT_EQ(ge::Vec3(4, 5, 6), v);
  m.getDownVector(&v);
  EXPECT_EQ(ge::Vec3(-4, -5, -6), v);
  m.getBackVector(&v);
  EXPECT_EQ(ge::Vec3(7, 8, 9), v);
  m.getForwardVector(&v);
  EXPECT_EQ(ge::Vec3(-7, -8, -9), v);
  m.getTranslation(nullptr);  // a null destination is ignored
}

TEST(Mat4, ElementWiseOperations) {
  ge::Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  const ge::Mat4 twice(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32);
  ge::Mat4 sum = m + m;
  expectMatEq(twice, sum);
  expectMatEq(twice, m * 2.0f);
  ge::Mat4 diff = sum - m;
  expectMatEq(ge::Mat4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), diff);
  ge::Mat4 neg = -m;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(-m.m[i], neg.m[i]);
  ge::Mat4 plus = m;
  plus.add(1.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i] + 1.0f, plus.m[i]);
  ge::Mat4 t = m;
  t.transpose();
  EXPECT_EQ(8.0f, t.getElement(3, 1));
  EXPECT_EQ(13.0f, t.getElement(0, 3));
}

TEST(Mat4, RotationAxisIsNormalisedUnlessTiny) {
  ge::Mat4 a, b;
  ge::Mat4::createRotation(ge::Vec3(0, 0, 5), 0.3f, &a);
  ge::Mat4::createRotationZ(0.3f, &b);
  expectMatEq(b, a, 1e-6f);
}

}  // namespace
