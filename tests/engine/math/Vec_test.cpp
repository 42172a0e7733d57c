/*
 * Checks vector and scalar helpers with small hand-computed cases. Tables cover normalising and
 * angles, and the line and segment tests go from a plain crossing to parallel, collinear, touching
 * and degenerate input. The later tests cover time-based smoothing and the raw float-array
 * routines, which must give the right result even when the destination is one of the inputs.
 * Tolerances are used where trigonometry or a square root rounds; bit or value equality is used
 * where the result must not drift.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/math/MathUtil.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"

namespace {

const float kPi = 3.14159265f;

// Compares the stored bytes, so unlike == it tells 0.0 from -0.0 and allows no rounding.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Vec2, NormalizeTable) {
  static const struct {
    ge::Vec2 in, out;
  } cases[] = {
      {{0, 0}, {0, 0}},               // zero stays zero
      {{3, 4}, {0.6f, 0.8f}},
      {{1e-38f, 0}, {1e-38f, 0}},     // below 2e-37: unchanged
      {{0, -5}, {0, -1}},
  };
  for (const auto& c : cases) {
    const ge::Vec2 n = c.in.getNormalized();
    // With this tolerance the 1e-38 row can't show the exact value, but scaling the vector up to
    // length 1 would fail.
    EXPECT_NEAR(c.out.x, n.x, 1e-7f) << c.in.x << "," << c.in.y;
    EXPECT_NEAR(c.out.y, n.y, 1e-7f) << c.in.x << "," << c.in.y;
  }
}

TEST(Vec2, UnitVectorIsKeptBitForBit) {
  // 0.6^2 + 0.8^2 is exactly 1 in floats; 1/sqrt would perturb the last bit.
  ge::Vec2 v(0.6f, 0.8f);
  // Confirms the premise first: if the squared length were not exactly 1 here, the bit checks
  // below would prove nothing.
  ASSERT_EQ(1.0f, v.x * v.x + v.y * v.y);
  v.normalize();
  EXPECT_TRUE(sameBits(0.6f, v.x));
  EXPECT_TRUE(sameBits(0.8f, v.y));
  ge::Vec3 u(0.0f, 1.0f, 0.0f);
  u.normalize();
  EXPECT_EQ(ge::Vec3(0, 1, 0), u);
}

TEST(Vec2, AngleTable) {
  static const struct {
    ge::Vec2 a, b;
    float angle;
  } cases[] = {
      {{1, 0}, {2, 0}, 0.0f},
      {{1, 0}, {-3, 0}, kPi},
      {{0, 0}, {1, 1}, kPi / 2},      // the bias keeps atan2 away from (0, 0)
      {{1, 0}, {0, -1}, kPi / 2},     // unsigned
  };
  // A zero vector has a zero dot product, so the small bias alone decides atan2 and the angle is
  // pi / 2.
  for (const auto& c : cases)
    EXPECT_NEAR(c.angle, ge::Vec2::angle(c.a, c.b), 1e-6f)
        << c.a.x << "," << c.a.y << " / " << c.b.x << "," << c.b.y;
}

TEST(Vec2, GetAngleIsSigned) {
  // Positive is counter-clockwise: from the x axis to the y axis is +90 degrees, and swapping the
  // two flips the sign.
  EXPECT_NEAR(kPi / 2, ge::Vec2(1, 0).getAngle(ge::Vec2(0, 1)), 1e-6f);
  EXPECT_NEAR(-kPi / 2, ge::Vec2(0, 1).getAngle(ge::Vec2(1, 0)), 1e-6f);
  EXPECT_EQ(0.0f, ge::Vec2(1, 0).getAngle(ge::Vec2(5, 1e-9f)));  // snapped to 0
}

TEST(Vec2, ClampRaisesThenLowers) {
  ge::Vec2 v(-5, 5);
  v.clamp(ge::Vec2(0, 0), ge::Vec2(1, 1));
  EXPECT_EQ(ge::Vec2(0, 1), v);
  ge::Vec2 r;
  // 0.5 is raised to 3, then lowered to 2, so the maximum wins when the bounds are crossed.
  ge::Vec2::clamp(ge::Vec2(0.5f, 0.5f), ge::Vec2(3, 3), ge::Vec2(2, 2), &r);  // min > max
  EXPECT_EQ(ge::Vec2(2, 2), r);
}

TEST(Vec2, RotateAround) {
  ge::Vec2 v(2, 1);
  // The offset from the pivot is (1, 0), which a quarter turn makes (0, 1); adding the pivot back
  // gives (1, 2).
  v.rotateAround(ge::Vec2(1, 1), kPi / 2);
  EXPECT_NEAR(1.0f, v.x, 1e-6f);
  EXPECT_NEAR(2.0f, v.y, 1e-6f);
  const ge::Vec2 w = ge::Vec2(1, 0).rotatedAround(ge::Vec2::ZERO, kPi);
  EXPECT_NEAR(-1.0f, w.x, 1e-6f);
  EXPECT_NEAR(0.0f, w.y, 1e-6f);
}

TEST(Vec2, EqualsUsesEpsilonAndEqualsWithinIsInclusive) {
  EXPECT_TRUE(ge::Vec2(1, 1).equals(ge::Vec2(1 + 1e-8f, 1)));
  EXPECT_FALSE(ge::Vec2(1, 1).equals(ge::Vec2(1.000001f, 1)));
  // Each component is checked by itself: the distance here is 0.707, yet neither difference
  // exceeds 0.5.
  EXPECT_TRUE(ge::Vec2(0, 0).equalsWithin(ge::Vec2(0.5f, -0.5f), 0.5f));
  EXPECT_FALSE(ge::Vec2(0, 0).equalsWithin(ge::Vec2(0.5f, -0.51f), 0.5f));
}

TEST(Vec2, LineTests) {
  const ge::Vec2 a(0, 0), b(2, 0), c(1, -1), d(1, 1);
  // Start values outside the expected result, so outputs left unwritten would be noticed.
  float s = -1, t = -1;
  ASSERT_TRUE(ge::Vec2::linesIntersect(a, b, c, d, &s, &t));
  // s is the fraction along a to b and t along c to d: 0.5 x 2 puts the crossing at (1, 0).
  EXPECT_FLOAT_EQ(0.5f, s);
  EXPECT_FLOAT_EQ(0.5f, t);
  EXPECT_EQ(ge::Vec2(1, 0), ge::Vec2::intersectionPoint(a, b, c, d));

  // An undefined line (two equal points) intersects, parallels and overlaps nothing.
  EXPECT_FALSE(ge::Vec2::linesIntersect(a, a, c, d));
  EXPECT_FALSE(ge::Vec2::linesParallel(a, a, c, d));
  EXPECT_FALSE(ge::Vec2::linesOverlap(a, a, a, b));

  // Parallel distinct lines.
  const ge::Vec2 p(0, 1), q(2, 1);
  EXPECT_TRUE(ge::Vec2::linesParallel(a, b, p, q));
  EXPECT_FALSE(ge::Vec2::linesOverlap(a, b, p, q));
  // Zero stands for no crossing. Lines that cross at the origin give the same value, so a caller
  // who must tell them apart asks linesIntersect.
  EXPECT_EQ(ge::Vec2::ZERO, ge::Vec2::intersectionPoint(a, b, p, q));
  EXPECT_FALSE(ge::Vec2::segmentsIntersect(a, b, p, q));
}

TEST(Vec2, SegmentsMeetingAtAnEndPointIntersect) {
  EXPECT_TRUE(ge::Vec2::segmentsIntersect(ge::Vec2(0, 0), ge::Vec2(1, 1), ge::Vec2(1, 1),
                                          ge::Vec2(2, 0)));
  // The second segment starts on the line of the first but half its length past the end, so the
  // lines meet and the segments don't.
  EXPECT_FALSE(ge::Vec2::segmentsIntersect(ge::Vec2(0, 0), ge::Vec2(1, 1), ge::Vec2(1.5f, 1.5f),
                                           ge::Vec2(3, 0)));
}

TEST(Vec2, CollinearSegmentsOverlapOnTheSharedStretch) {
  ge::Vec2 start, end;
  // The second segment runs backwards, from 6 to 2, so its ends have to be ordered before the
  // shared stretch from 2 to 4 can be found.
  ASSERT_TRUE(ge::Vec2::segmentsOverlap(ge::Vec2(0, 0), ge::Vec2(4, 0), ge::Vec2(6, 0),
                                        ge::Vec2(2, 0), &start, &end));
  EXPECT_EQ(ge::Vec2(2, 0), start);
  EXPECT_EQ(ge::Vec2(4, 0), end);
  EXPECT_TRUE(ge::Vec2::linesOverlap(ge::Vec2(0, 0), ge::Vec2(4, 0), ge::Vec2(6, 0), ge::Vec2(2, 0)));
  // Same line, disjoint stretches.
  EXPECT_FALSE(ge::Vec2::segmentsOverlap(ge::Vec2(0, 0), ge::Vec2(1, 0), ge::Vec2(2, 0),
                                         ge::Vec2(3, 0)));
  // Touching stretches overlap in one point.
  ASSERT_TRUE(ge::Vec2::segmentsOverlap(ge::Vec2(0, 0), ge::Vec2(1, 1), ge::Vec2(1, 1),
                                        ge::Vec2(3, 3), &start, &end));
  EXPECT_EQ(ge::Vec2(1, 1), start);
  EXPECT_EQ(ge::Vec2(1, 1), end);
}

TEST(Vec3, FromColorAndAngle) {
  // Red is the high byte: 0xFF gives 255 / 255, 0x80 gives 128 / 255 and the low byte gives 0.
  const ge::Vec3 c = ge::Vec3::fromColor(0xFF8000);
  EXPECT_FLOAT_EQ(1.0f, c.x);
  EXPECT_FLOAT_EQ(128 / 255.0f, c.y);
  EXPECT_FLOAT_EQ(0.0f, c.z);
  EXPECT_NEAR(kPi / 2, ge::Vec3::angle(ge::Vec3(1, 0, 0), ge::Vec3(0, 0, 3)), 1e-6f);
  EXPECT_NEAR(kPi / 2, ge::Vec3::angle(ge::Vec3(), ge::Vec3(0, 0, 3)), 1e-6f);
  EXPECT_NEAR(kPi, ge::Vec3::angle(ge::Vec3(1, 1, 0), ge::Vec3(-2, -2, 0)), 1e-6f);
}

TEST(Vec3, CrossAndConstructors) {
  ge::Vec3 x(1, 0, 0);
  x.cross(ge::Vec3(0, 1, 0));
  EXPECT_EQ(ge::Vec3(0, 0, 1), x);
  const float arr[3] = {1, 2, 3};
  EXPECT_EQ(ge::Vec3(1, 2, 3), ge::Vec3(arr));
  EXPECT_EQ(ge::Vec3(3, 2, 1), ge::Vec3(ge::Vec3(1, 2, 3), ge::Vec3(4, 4, 4)));  // p2 - p1
  EXPECT_FLOAT_EQ(25.0f, ge::Vec3(0, 0, 0).distanceSquared(ge::Vec3(3, 4, 0)));
  ge::Vec3 zero;
  zero.normalize();
  EXPECT_EQ(ge::Vec3(), zero);
}

TEST(Vec3, Smooth) {
  ge::Vec3 v(0, 0, 0);
  // The step is elapsed / (elapsed + response) of the distance: 1 / (1 + 1) of 10 is 5.
  v.smooth(ge::Vec3(10, 0, 0), 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(5.0f, v.x);
  v.smooth(ge::Vec3(100, 0, 0), 0.0f, 1.0f);  // no time elapsed: nothing
  EXPECT_FLOAT_EQ(5.0f, v.x);
}

TEST(MathUtil, ScalarHelpers) {
  float x = 0.0f;
  ge::MathUtil::smooth(&x, 10.0f, 1.0f, 1.0f, 3.0f);  // rising: response 1
  EXPECT_FLOAT_EQ(5.0f, x);
  // Falling from 5 to 1 uses the second response: 1 / (1 + 3) of -4 is -1, which leaves 4.
  ge::MathUtil::smooth(&x, 1.0f, 1.0f, 1.0f, 3.0f);   // falling: response 3
  EXPECT_FLOAT_EQ(4.0f, x);
  EXPECT_FLOAT_EQ(2.5f, ge::MathUtil::lerp(0.0f, 10.0f, 0.25f));
}

TEST(MathUtil, DestinationMayBeAnInput) {
  float m[16], copy[16], expected[16];
  for (int i = 0; i < 16; ++i) m[i] = copy[i] = static_cast<float>(i + 1);
  ge::MathUtil::multiplyMatrix(copy, copy, expected);
  // Source and destination are the same array. Writing entries before the sums are finished would
  // feed new values into later ones, and the result would differ from the one computed out of
  // place.
  ge::MathUtil::multiplyMatrix(m, m, m);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(expected[i], m[i]) << i;

  float v[4] = {1, 2, 3, 4}, w[4];
  ge::MathUtil::transformVec4(copy, v, w);
  ge::MathUtil::transformVec4(copy, v, v);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w[i], v[i]) << i;

  float a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  // If a[0] were overwritten with 0 too early, the z term a[0] * b[1] would come out 0 instead of
  // 1.
  ge::MathUtil::crossVec3(a, b, a);
  EXPECT_EQ(0.0f, a[0]);
  EXPECT_EQ(0.0f, a[1]);
  EXPECT_EQ(1.0f, a[2]);
}

TEST(MathUtil, ThreeComponentTransformWritesOnlyThree) {
  // The fourth column moves by (5, 6, 7). The 9s in the bottom row would make a fourth output 9 x
  // (1 + 2 + 3 + 1) = 63, so a stray write over the -42 is easy to see.
  const float m[16] = {1, 0, 0, 9, 0, 1, 0, 9, 0, 0, 1, 9, 5, 6, 7, 9};
  float dst[4] = {0, 0, 0, -42};
  ge::MathUtil::transformVec4(m, 1, 2, 3, 1, dst);
  EXPECT_EQ(6.0f, dst[0]);
  EXPECT_EQ(8.0f, dst[1]);
  EXPECT_EQ(10.0f, dst[2]);
  EXPECT_EQ(-42.0f, dst[3]);
}

}  // namespace
