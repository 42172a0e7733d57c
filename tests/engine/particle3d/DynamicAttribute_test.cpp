/*
 * Checks how the kinds of dynamic attribute turn a parameter x into a value, and how the spline,
 * perpendicular, deviation and sphere helpers behave at their edges. Curves are built through
 * dynCurve, which leaves them ready for getValue; the other kinds are set up by hand in the tests.
 * Expected values come from tables, from closed forms, or from a second generator started with the
 * same seed. Randomness is seeded per source: psSeedRandomEngineForTest for the random attribute,
 * std::srand for randomDeviant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSRandom.h"
#include "engine/particle3d/ps/PSUtil.h"

namespace {

using ge::PSDynamicAttribute;
using ge::PSDynamicAttributeCurved;
using ge::PSDynamicAttributeFixed;
using ge::PSDynamicAttributeOscillate;
using ge::PSDynamicAttributeRandom;
using ge::PSSimpleSpline;
using ge::Vec3;

// Adds the points in the order given, so a caller may pass them unsorted, and runs
// processControlPoints once after the last one, before the curve is read.
std::unique_ptr<PSDynamicAttributeCurved> dynCurve(PSDynamicAttributeCurved::InterpolationType type,
                                                   std::initializer_list<std::pair<float, float>> points) {
  auto curve = std::make_unique<PSDynamicAttributeCurved>(type);
  for (const auto& p : points) curve->addControlPoint(p.first, p.second);
  curve->processControlPoints();
  return curve;
}

TEST(PSDynamicAttribute, LinearCurveInterpolatesAndExtrapolatesTheFirstSegment) {
  auto forward = dynCurve(PSDynamicAttributeCurved::LINEAR, {{0, 0}, {1, 10}});
  auto backward = dynCurve(PSDynamicAttributeCurved::LINEAR, {{1, 10}, {0, 0}});
  // Past the last point the value is held (x = 2 gives 10), but before the first point the first
  // segment's slope of 10 carries on, so x = -1 gives -10. The order in which the points were
  // added must not matter.
  struct Case {
    float x, want;
  } cases[] = {{0.5f, 5.0f}, {1.0f, 10.0f}, {2.0f, 10.0f}, {-1.0f, -10.0f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(forward->getValue(c.x), c.want) << c.x;
    EXPECT_FLOAT_EQ(backward->getValue(c.x), c.want) << c.x;
  }
  EXPECT_FLOAT_EQ(forward->range, 1.0f);
}

TEST(PSDynamicAttribute, EmptyAndSinglePointCurves) {
  for (auto type : {PSDynamicAttributeCurved::LINEAR, PSDynamicAttributeCurved::SPLINE}) {
    auto empty = dynCurve(type, {});
    // With one point there is no segment to interpolate over, so its value holds at x = 0 and
    // beyond; a curve without points gives 0.
    auto single = dynCurve(type, {{0.0f, 7.0f}});
    for (float x : {0.0f, 0.5f, 3.0f}) {
      EXPECT_EQ(empty->getValue(x), 0.0f);
      EXPECT_FLOAT_EQ(single->getValue(x), 7.0f) << type << " " << x;
    }
  }
}

TEST(PSDynamicAttribute, LinearCurveWithTwoPointsAtOneXDoesNotDivideByZero) {
  // The middle segment has no width: dividing by 0.5 - 0.5 would give a NaN or an infinity. Only
  // finiteness is asked for, not a value at the doubled x.
  auto step = dynCurve(PSDynamicAttributeCurved::LINEAR, {{0, 0}, {0.5f, 2}, {0.5f, 2}, {1, 4}});
  for (float x : {0.25f, 0.5f, 0.75f}) EXPECT_TRUE(std::isfinite(step->getValue(x))) << x;
}

TEST(PSDynamicAttribute, SplineCurvePassesItsPointsUniformlyOverSegments) {
  // Three points make two segments, each taking half of the parameter range, so 0.5 lands on the
  // middle point. A parameter past 1 stays on the last point.
  auto even = dynCurve(PSDynamicAttributeCurved::SPLINE, {{0, 0}, {0.5f, 10}, {1, 0}});
  EXPECT_FLOAT_EQ(even->getValue(0.5f), 10.0f);
  EXPECT_FLOAT_EQ(even->getValue(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(even->getValue(5.0f), 0.0f);
  // The middle point now sits at x = 0.9, yet 0.5 still reaches it: a spline uses the x values for
  // order at most, not for spacing.
  auto uneven = dynCurve(PSDynamicAttributeCurved::SPLINE, {{0, 0}, {0.9f, 10}, {1, 0}});
  EXPECT_FLOAT_EQ(uneven->getValue(0.5f), 10.0f);
  // A negative parameter is clamped to the first point.
  EXPECT_FLOAT_EQ(even->getValue(-3.0f), 0.0f);
}

TEST(PSDynamicAttribute, InterpolationTypeChangeDropsPointsOnlyWhenItChanges) {
  auto curve = dynCurve(PSDynamicAttributeCurved::LINEAR, {{0, 0}, {1, 1}});
  curve->setInterpolationType(PSDynamicAttributeCurved::LINEAR);
  EXPECT_EQ(curve->getNumControlPoints(), 2u);
  curve->setInterpolationType(PSDynamicAttributeCurved::SPLINE);
  EXPECT_EQ(curve->getNumControlPoints(), 0u);
}

TEST(PSDynamicAttribute, OscillationSineAndSquare) {
  // The defaults act as a plain sine with one cycle per unit of x: a quarter of the way in, sin(pi
  // / 2) = 1.
  PSDynamicAttributeOscillate osc;
  EXPECT_NEAR(osc.getValue(0.25f), 1.0f, 1e-6);
  EXPECT_NEAR(osc.getValue(0.0f), 0.0f, 1e-6);
  // A square wave has two levels, base + amplitude = 5 in the first half cycle and base -
  // amplitude = -1 in the second.
  osc.setOscillationType(PSDynamicAttributeOscillate::SQUARE);
  osc.setBase(2.0f);
  osc.setAmplitude(3.0f);
  EXPECT_FLOAT_EQ(osc.getValue(0.1f), 5.0f);
  EXPECT_FLOAT_EQ(osc.getValue(0.6f), -1.0f);
  osc.setFrequency(2.0f);
  EXPECT_FLOAT_EQ(osc.getValue(0.1f), 5.0f);   // a = 0.4 pi
  EXPECT_FLOAT_EQ(osc.getValue(0.3f), -1.0f);  // a = 1.2 pi
}

TEST(PSDynamicAttribute, RandomStaysWithinItsBoundsInEitherOrder) {
  ge::psSeedRandomEngineForTest(7);
  PSDynamicAttributeRandom equal;
  equal.setMinMax(5.0f, 5.0f);
  PSDynamicAttributeRandom reversed;
  reversed.setMinMax(5.0f, 1.0f);
  // Both start on the wrong side of the range 1 to 5, so the first draw replaces them.
  float lo = 10.0f, hi = -10.0f;
  for (int i = 0; i < 10000; ++i) {
    EXPECT_EQ(equal.getValue(), 5.0f);
    const float v = reversed.getValue();
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 1.0f);
  EXPECT_LE(hi, 5.0f);
  // The last 0.01 at either end is 1/400 of the range, so about 25 of the 10000 draws fall there;
  // a narrowed range would fail.
  EXPECT_LT(lo, 1.01f);
  EXPECT_GT(hi, 4.99f);
}

TEST(PSDynamicAttribute, RandomDrawsFromTheSharedEngine) {
  ge::psSeedRandomEngineForTest(99);
  std::mt19937 reference(99);
  PSDynamicAttributeRandom a;
  a.setMinMax(0.0f, 1.0f);
  PSDynamicAttributeRandom b;
  b.setMinMax(0.0f, 1.0f);
  // Two attributes take turns while one reference generator runs along. The values agree only if
  // both draw from the same engine and use exactly one draw per value.
  for (int i = 0; i < 8; ++i) {
    PSDynamicAttributeRandom& which = (i % 2) ? a : b;
    // The factor is 2^-32, which maps a 32-bit draw to the range 0 to 1. The comparison is exact,
    // so the cast to float must come before the multiplication.
    EXPECT_EQ(which.getValue(), static_cast<float>(reference()) * 2.3283064365386963e-10f) << i;
  }
}

TEST(PSDynamicAttribute, CloneCopiesEveryKindAndCopyIntoAnotherKindDoesNothing) {
  PSDynamicAttributeFixed fixed;
  fixed.setValue(4.0f);
  PSDynamicAttributeOscillate osc;
  osc.setFrequency(3.0f);
  osc.setPhase(0.5f);
  osc.setBase(1.0f);
  osc.setAmplitude(2.0f);
  auto curve = dynCurve(PSDynamicAttributeCurved::SPLINE, {{0, 0}, {0.5f, 10}, {1, 0}});
  // clone returns a raw pointer that the caller owns, hence the unique_ptr wrappers.
  std::unique_ptr<PSDynamicAttribute> fixedCopy(fixed.clone());
  std::unique_ptr<PSDynamicAttribute> oscCopy(osc.clone());
  // The copy is read without another processControlPoints call, so a clone must carry over the
  // processed state as well as the points.
  std::unique_ptr<PSDynamicAttribute> curveCopy(curve->clone());
  EXPECT_EQ(fixedCopy->getValue(9.0f), 4.0f);
  for (float x : {0.1f, 0.37f, 0.8f}) {
    EXPECT_EQ(oscCopy->getValue(x), osc.getValue(x));
    EXPECT_EQ(curveCopy->getValue(x), curve->getValue(x));
  }
  EXPECT_EQ(static_cast<PSDynamicAttributeCurved*>(curveCopy.get())->getNumControlPoints(), 3u);

  // Copying settings into another kind, or into null, leaves the target alone: the oscillation
  // keeps its frequency of 3.
  fixed.copySettingsTo(&osc);
  fixed.copySettingsTo(nullptr);
  EXPECT_EQ(osc.getFrequency(), 3.0f);
  // calculate falls back to its last argument, 42, only where there is no attribute.
  EXPECT_EQ(PSDynamicAttribute::calculate(nullptr, 1.0f, 42.0f), 42.0f);
  EXPECT_EQ(PSDynamicAttribute::calculate(&fixed, 1.0f, 42.0f), 4.0f);
}

TEST(PSSimpleSpline, TangentsOfOpenClosedAndTwoPointSplines) {
  // With two points, both tangents are half the step between them: (4, 2, 0) / 2 = (2, 1, 0).
  PSSimpleSpline two;
  two.addPoint(Vec3(0, 0, 0));
  two.addPoint(Vec3(4, 2, 0));
  ASSERT_EQ(two.getTangents().size(), 2u);
  EXPECT_EQ(two.getTangents()[0], Vec3(2, 1, 0));
  EXPECT_EQ(two.getTangents()[1], Vec3(2, 1, 0));

  // Repeating the first point at the end closes the spline, so both ends share one tangent. Here n
  // is 4, and (p1 - p2) / 2 = ((1, 0, 0) - (1, 1, 0)) / 2.
  PSSimpleSpline closed;
  for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 0, 0)}) closed.addPoint(p);
  EXPECT_EQ(closed.getTangents().front(), closed.getTangents().back());
  EXPECT_EQ(closed.getTangents().front(), Vec3(0.0f, -0.5f, 0.0f));  // (p1 - p(n-2)) / 2
}

TEST(PSSimpleSpline, InterpolationMatchesTheHermiteForm) {
  PSSimpleSpline spline;
  const Vec3 pts[] = {Vec3(0, 0, 0), Vec3(2, 3, 1), Vec3(5, -1, 2), Vec3(6, 0, 0)};
  for (const Vec3& p : pts) spline.addPoint(p);
  const auto& tan = spline.getTangents();
  for (unsigned seg = 0; seg < 3; ++seg) {
    for (float t : {0.25f, 0.5f, 0.9f}) {
      // Weights of the two end points, then of the two end tangents. At t = 0.5 they are 0.5, 0.5,
      // 0.125 and -0.125.
      const float h1 = 2 * t * t * t - 3 * t * t + 1, h2 = -2 * t * t * t + 3 * t * t;
      const float h3 = t * t * t - 2 * t * t + t, h4 = t * t * t - t * t;
      const Vec3 want = pts[seg] * h1 + pts[seg + 1] * h2 + tan[seg] * h3 + tan[seg + 1] * h4;
      const Vec3 got = spline.interpolate(seg, t);
      EXPECT_NEAR(got.x, want.x, 1e-5);
      EXPECT_NEAR(got.y, want.y, 1e-5);
      EXPECT_NEAR(got.z, want.z, 1e-5);
    }
  }
  EXPECT_EQ(spline.interpolate(1.0f), pts[3]);
  // The unsigned first argument picks the overload taking a segment index. Index 3 is the last
  // point and has no successor, so t is ignored.
  EXPECT_EQ(spline.interpolate(3u, 0.4f), pts[3]);
  EXPECT_EQ(spline.interpolate(7.0f), pts[3]);   // clamped, no read past the points
  EXPECT_EQ(spline.interpolate(-2.0f), pts[0]);
  EXPECT_EQ(PSSimpleSpline().interpolate(0.5f), Vec3());
}

// ---- geometry utilities ----

TEST(PSUtil, PerpendicularTable) {
  // The wanted vectors equal src x X scaled to length one, or src x Y where src lies along X
  // itself: (0, 0, 2) x X = (0, 2, 0), giving (0, 1, 0). A zero vector has no perpendicular and
  // stays zero.
  struct Case {
    Vec3 src, want;
  } cases[] = {{Vec3(1, 0, 0), Vec3(0, 0, 1)},
               {Vec3(0, 1, 0), Vec3(0, 0, -1)},
               {Vec3(0, 0, 2), Vec3(0, 1, 0)},
               {Vec3(0, 0, 0), Vec3(0, 0, 0)}};
  for (const Case& c : cases) {
    const Vec3 got = ge::PSUtil::perpendicular(c.src);
    EXPECT_NEAR(got.x, c.want.x, 1e-6);
    EXPECT_NEAR(got.y, c.want.y, 1e-6);
    EXPECT_NEAR(got.z, c.want.z, 1e-6);
  }
}

TEST(PSUtil, RandomDeviantTiltsByTheAngleToEverySide) {
  std::srand(3);
  const Vec3 same = ge::PSUtil::randomDeviant(Vec3(0, 2, 0), 0.0f, Vec3(1, 0, 0));
  EXPECT_NEAR((same - Vec3(0, 2, 0)).length(), 0.0f, 1e-6);
  int quadrants[4] = {0, 0, 0, 0};
  for (int i = 0; i < 400; ++i) {
    // A quarter turn away from Z must land in the XY plane with the length kept.
    const Vec3 v = ge::PSUtil::randomDeviant(Vec3(0, 0, 1), 1.5707963f, Vec3());
    ASSERT_NEAR(v.length(), 1.0f, 1e-5);
    ASSERT_NEAR(v.z, 0.0f, 1e-5);
    // Adds 1 for a negative x and 2 for a negative y, giving an index from 0 to 3. An even spread
    // puts about 100 of the 400 vectors in each slot.
    ++quadrants[(v.x >= 0 ? 0 : 1) + (v.y >= 0 ? 0 : 2)];
  }
  for (int q : quadrants) EXPECT_GT(q, 50);
}

TEST(PSSphere, MergeTable) {
  // A default sphere has radius 1. The second sphere reaches only 0.2 + 0.5 = 0.7 from the origin,
  // so the larger one wins in either order. In the last row the spheres span -1 to 1 and 3 to 5 on
  // x, together -1 to 5: radius 3 around x = 2.
  struct Case {
    ge::PSSphere a, b;
    float radius;
    Vec3 center;
  } cases[] = {
      {ge::PSSphere(), ge::PSSphere(Vec3(0.2f, 0, 0), 0.5f), 1.0f, Vec3()},
      {ge::PSSphere(Vec3(0.2f, 0, 0), 0.5f), ge::PSSphere(), 1.0f, Vec3()},
      {ge::PSSphere(), ge::PSSphere(Vec3(4, 0, 0), 1.0f), 3.0f, Vec3(2, 0, 0)},
  };
  for (Case& c : cases) {
    c.a.merge(c.b);
    EXPECT_FLOAT_EQ(c.a.radius, c.radius);
    EXPECT_NEAR((c.a.center - c.center).length(), 0.0f, 1e-6);
  }
  EXPECT_EQ(ge::PSSphere().radius, 1.0f);
}

}  // namespace
