/*
 * Checks quaternion arithmetic against results that can be worked out by hand, without a second
 * library. Most rotations are about the z axis, where x and y are zero and z and w are the sine
 * and cosine of half the angle, so angles simply add. Results that should be a copy of an input or
 * plain arithmetic are compared with ==; those that pass through trigonometry or division get a
 * tolerance. Several tests pin down special cases callers rely on, such as zero and near-zero
 * input.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec3.h"

namespace {

const float kPi = 3.14159265f;

// Gives (0, 0, sin(angle/2), cos(angle/2)); a quarter turn has z = w = 0.7071.
ge::Quaternion aboutZ(float angle) {
  return ge::Quaternion(ge::Vec3(0, 0, 1), angle);
}

float length4(const ge::Quaternion& q) {
  return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

TEST(Quaternion, DefaultsAndConstants) {
  EXPECT_TRUE(ge::Quaternion().equalsIdentity());
  EXPECT_TRUE(ge::Quaternion::identity().equalsIdentity());
  EXPECT_TRUE(ge::Quaternion::zero().equalsZero());
  const float arr[4] = {1, 2, 3, 4};
  EXPECT_EQ(ge::Quaternion(1, 2, 3, 4), ge::Quaternion(arr));
}

TEST(Quaternion, SlerpEndPointsAreExact) {
  // a is slightly off unit length (squared length about 0.9993), so slerp has to hand back the end
  // point itself, not a normalised one.
  const ge::Quaternion a(0.1f, 0.2f, 0.3f, 0.927f), b = aboutZ(2.0f);
  ge::Quaternion r;
  ge::Quaternion::slerp(a, b, 0.0f, &r);
  EXPECT_EQ(a, r);
  ge::Quaternion::slerp(a, b, 1.0f, &r);
  EXPECT_EQ(b, r);
  ge::Quaternion::slerp(a, a, 0.3f, &r);
  EXPECT_EQ(a, r);
}

TEST(Quaternion, SlerpHalfWayToNinetyDegreesIsFortyFive) {
  ge::Quaternion r;
  ge::Quaternion::slerp(ge::Quaternion(), aboutZ(kPi / 2), 0.5f, &r);
  const ge::Quaternion e = aboutZ(kPi / 4);
  EXPECT_NEAR(e.x, r.x, 1e-5f);
  EXPECT_NEAR(e.y, r.y, 1e-5f);
  EXPECT_NEAR(e.z, r.z, 1e-5f);
  EXPECT_NEAR(e.w, r.w, 1e-5f);
  EXPECT_NEAR(1.0f, length4(r), 1e-5f);
}

TEST(Quaternion, SlerpTakesTheShorterArc) {
  // -q is the same rotation: interpolating towards it must not swing round.
  const ge::Quaternion q = aboutZ(kPi / 2);
  ge::Quaternion r;
  ge::Quaternion::slerp(ge::Quaternion(), ge::Quaternion(-q.x, -q.y, -q.z, -q.w), 0.5f, &r);
  const ge::Quaternion e = aboutZ(kPi / 4);
  // The absolute dot of two unit quaternions is 1 when they are the same rotation, whatever the
  // sign. Going the long way round would end at a right angle to e and give 0.
  const float d = std::fabs(r.x * e.x + r.y * e.y + r.z * e.z + r.w * e.w);
  EXPECT_NEAR(1.0f, d, 1e-5f);
}

TEST(Quaternion, InverseOfZeroFailsAndLeavesItUnchanged) {
  ge::Quaternion q(0, 0, 0, 0);
  EXPECT_FALSE(q.inverse());
  EXPECT_TRUE(q.equalsZero());
}

TEST(Quaternion, InverseUndoesTheRotation) {
  ge::Quaternion q(1, 2, 3, 4);  // not unit: divided by the squared length
  // The squared length is 30, so the inverse is (-1, -2, -3, 4) / 30 and the product has w = 30 /
  // 30 = 1. The conjugate alone would give 30.
  ge::Quaternion inv = q.getInversed();
  ge::Quaternion p;
  ge::Quaternion::multiply(q, inv, &p);
  EXPECT_NEAR(0.0f, p.x, 1e-6f);
  EXPECT_NEAR(0.0f, p.y, 1e-6f);
  EXPECT_NEAR(0.0f, p.z, 1e-6f);
  EXPECT_NEAR(1.0f, p.w, 1e-6f);
  // Squared length exactly 1: the conjugate, bit for bit.
  ge::Quaternion unit(0.6f, 0.0f, 0.8f, 0.0f);
  ASSERT_TRUE(unit.inverse());
  EXPECT_EQ(ge::Quaternion(-0.6f, -0.0f, -0.8f, 0.0f), unit);
}

TEST(Quaternion, MultiplyComposesRotations) {
  ge::Quaternion q = aboutZ(0.3f);
  // The half angles add: 0.15 + 0.2 = 0.35. Rotations about one axis commute, so the order of the
  // factors is settled by the i * j check below; j * i would be -k.
  q.multiply(aboutZ(0.4f));
  const ge::Quaternion e = aboutZ(0.7f);
  EXPECT_NEAR(e.z, q.z, 1e-6f);
  EXPECT_NEAR(e.w, q.w, 1e-6f);
  // Hamilton product: i * j = k.
  EXPECT_EQ(ge::Quaternion(0, 0, 1, 0), ge::Quaternion(1, 0, 0, 0) * ge::Quaternion(0, 1, 0, 0));
}

TEST(Quaternion, NormalizeAndAxisAngle) {
  ge::Quaternion tiny(1e-7f, 0, 0, 0);
  // Too short to normalise: the value stays as it was instead of being blown up to length 1.
  tiny.normalize();
  EXPECT_EQ(ge::Quaternion(1e-7f, 0, 0, 0), tiny);
  // With the axis used as given, y would be 2 sin(0.6) = 1.13, which no unit quaternion can hold.
  const ge::Quaternion q(ge::Vec3(0, 2, 0), 1.2f);  // axis is normalised
  ge::Vec3 axis;
  EXPECT_NEAR(1.2f, q.toAxisAngle(&axis), 1e-5f);
  EXPECT_NEAR(1.0f, axis.y, 1e-6f);
}

TEST(Quaternion, FromMatrixMatchesRotation) {
  ge::Mat4 m;
  ge::Mat4::createRotationZ(1.0f, &m);
  const ge::Quaternion q(m);
  const ge::Quaternion e = aboutZ(1.0f);
  EXPECT_NEAR(e.z, q.z, 1e-6f);
  EXPECT_NEAR(e.w, q.w, 1e-6f);
}

TEST(Quaternion, LerpIsNotNormalised) {
  ge::Quaternion r;
  // The result has length 0.707, so a caller who needs a rotation must normalise it.
  ge::Quaternion::lerp(ge::Quaternion(1, 0, 0, 0), ge::Quaternion(0, 1, 0, 0), 0.5f, &r);
  EXPECT_EQ(ge::Quaternion(0.5f, 0.5f, 0, 0), r);
}

TEST(Quaternion, SquadWithEqualControlsFollowsTheArc) {
  const ge::Quaternion a, b = aboutZ(kPi / 2);
  ge::Quaternion r;
  // With the controls equal to the end points, both inner interpolations give the same point on
  // the arc, and blending them leaves it there.
  ge::Quaternion::squad(a, b, a, b, 0.5f, &r);
  const ge::Quaternion e = aboutZ(kPi / 4);
  EXPECT_NEAR(e.z, r.z, 1e-5f);
  EXPECT_NEAR(e.w, r.w, 1e-5f);
  ge::Quaternion::squad(a, a, a, a, 0.5f, &r);  // |cos| = 1: the first input
  EXPECT_EQ(a, r);
}

}  // namespace
