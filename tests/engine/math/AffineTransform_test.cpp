/*
 * Pins the conventions of the 2D affine functions by pushing small hand-worked points, sizes and
 * rectangles through them. The cases build a transform, combine or invert it, then read the result
 * from a mapped shape or from its six fields. One case repeats the rectangle and point checks
 * through a 4x4 matrix, so both routes have to agree on the sense of rotation and the order of
 * composition.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "engine/math/AffineTransform.h"
#include "engine/math/Mat4.h"

namespace {

const float kPi = 3.14159265f;

void expectAffineNear(const ge::AffineTransform& e, const ge::AffineTransform& a, float tol) {
  EXPECT_NEAR(e.a, a.a, tol);
  EXPECT_NEAR(e.b, a.b, tol);
  EXPECT_NEAR(e.c, a.c, tol);
  EXPECT_NEAR(e.d, a.d, tol);
  EXPECT_NEAR(e.tx, a.tx, tol);
  EXPECT_NEAR(e.ty, a.ty, tol);
}

TEST(AffineTransform, RotateQuarterTurn) {
  const ge::AffineTransform t = ge::AffineTransformRotate(ge::AffineTransformMakeIdentity(), kPi / 2);
  const ge::Vec2 p = ge::PointApplyAffineTransform(ge::Vec2(1, 0), t);
  EXPECT_NEAR(0.0f, p.x, 1e-6f);
  EXPECT_NEAR(1.0f, p.y, 1e-6f);
}

TEST(AffineTransform, ConcatWithInverseIsIdentity) {
  // The fixed seed repeats the same transforms on each run of a build, so a failing index can be
  // reproduced.
  std::mt19937 rng(301);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  for (int i = 0; i < 200; ++i) {
    const ge::AffineTransform t = ge::AffineTransformMake(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng));
    // A determinant near 0 makes the inverse's entries large, and their rounding error would
    // exceed the 1e-4 tolerance.
    if (std::fabs(t.a * t.d - t.b * t.c) < 0.1f) continue;
    const ge::AffineTransform p = ge::AffineTransformConcat(t, ge::AffineTransformInvert(t));
    // The helper's failures point at lines inside the helper, so the trace adds which transform
    // failed.
    SCOPED_TRACE(i);
    expectAffineNear(ge::AffineTransformMakeIdentity(), p, 1e-4f);
  }
}

TEST(AffineTransform, ConcatAppliesTheFirstTransformFirst) {
  const ge::AffineTransform scale = ge::AffineTransformScale(ge::AffineTransformMakeIdentity(), 2, 3);
  const ge::AffineTransform move = ge::AffineTransformMake(1, 0, 0, 1, 10, 20);
  // Scaling first gives (2, 3), then the move gives (12, 23); the other order would give (22, 63).
  const ge::Vec2 p = ge::PointApplyAffineTransform(ge::Vec2(1, 1), ge::AffineTransformConcat(scale, move));
  EXPECT_FLOAT_EQ(12.0f, p.x);
  EXPECT_FLOAT_EQ(23.0f, p.y);
  // Translate applies its translation before t.
  const ge::AffineTransform tr = ge::AffineTransformTranslate(scale, 1, 1);
  const ge::Vec2 q = ge::PointApplyAffineTransform(ge::Vec2(0, 0), tr);
  EXPECT_FLOAT_EQ(2.0f, q.x);
  EXPECT_FLOAT_EQ(3.0f, q.y);
}

TEST(AffineTransform, SizeIgnoresTranslationAndRectIsBounding) {
  const ge::AffineTransform t = ge::AffineTransformMake(0, 1, -1, 0, 100, 100);  // quarter turn + move
  // With x' = -y + tx and y' = x + ty, the size (4, 2) becomes (-2, 4): the sign survives and the
  // 100s are left out.
  const ge::Size s = ge::SizeApplyAffineTransform(ge::Size(4, 2), t);
  EXPECT_FLOAT_EQ(-2.0f, s.width);
  EXPECT_FLOAT_EQ(4.0f, s.height);
  // The corners map to x from 98 to 100 and y from 100 to 104; the rectangle is rebuilt from the
  // minimum, so its size is positive again, unlike the size above.
  const ge::Rect r = ge::RectApplyAffineTransform(ge::Rect(0, 0, 4, 2), t);
  EXPECT_TRUE(r.equals(ge::Rect(98, 100, 2, 4)));

  ge::Mat4 m;
  ge::Mat4::createTranslation(100, 100, 5, &m);
  m.rotateZ(kPi / 2);
  const ge::Rect rm = ge::RectApplyTransform(ge::Rect(0, 0, 4, 2), m);
  EXPECT_NEAR(98.0f, rm.origin.x, 1e-4f);
  EXPECT_NEAR(100.0f, rm.origin.y, 1e-4f);
  EXPECT_NEAR(2.0f, rm.size.width, 1e-4f);
  EXPECT_NEAR(4.0f, rm.size.height, 1e-4f);
  const ge::Vec2 p = ge::PointApplyTransform(ge::Vec2(1, 0), m);
  EXPECT_NEAR(100.0f, p.x, 1e-4f);
  EXPECT_NEAR(101.0f, p.y, 1e-4f);
  // Two quarter turns make a half turn, so the first element is cos(180 degrees) = -1.
  const ge::Mat4 c = ge::TransformConcat(m, m);
  EXPECT_NEAR(-1.0f, c.m[0], 1e-6f);
}

TEST(AffineTransform, EqualityIsExact) {
  const ge::AffineTransform a = ge::AffineTransformMake(1, 2, 3, 4, 5, 6);
  ge::AffineTransform b = a;
  EXPECT_TRUE(ge::AffineTransformEqualToTransform(a, b));
  // One float step above 6 is enough to break equality, so no tolerance is applied.
  b.ty = std::nextafter(b.ty, 7.0f);
  EXPECT_FALSE(ge::AffineTransformEqualToTransform(a, b));
}

}  // namespace
