/*
 * Round-trips bone keys (a position, two skews in radians and two scales) through the affine and
 * 4x4 matrix forms, then checks the parent-relative transforms, the adding and subtracting of
 * keys, the curve points and the sprite hit test. Inputs come from key(), and apply() maps a point
 * by plain trigonometry, so a mistake in the matrix code cannot hide in the expected value. The
 * transforms change their first argument in place, which is why some tests build a second, equal
 * key to compare with.
 */
#include "engine/editor-support/armature/TransformHelp.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/2d/Node.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/math/Mat4.h"

namespace studio {
namespace {

constexpr float kHelpPi = 3.14159265f;

BaseData* key(float x, float y, float skewX, float skewY, float scaleX, float scaleY) {
  auto* k = BaseData::create();
  k->x = x;
  k->y = y;
  k->skewX = skewX;
  k->skewY = skewY;
  k->scaleX = scaleX;
  k->scaleY = scaleY;
  return k;
}

// The image of a point under a key, worked out from the key's axes directly.
ge::Vec2 apply(const BaseData& k, float px, float py) {
  // The x axis is turned by skewY and the y axis by skewX, each stretched by its own scale. Equal
  // and opposite skews therefore make a plain rotation, while any other pair shears.
  return ge::Vec2(k.scaleX * std::cos(k.skewY) * px + k.scaleY * std::sin(k.skewX) * py + k.x,
                  k.scaleX * std::sin(k.skewY) * px + k.scaleY * std::cos(k.skewX) * py + k.y);
}

TEST(TransformHelp, RotationKeyGivesRotationMatrixAndBack) {
  BaseData* k = key(3, 4, 0.5f, -0.5f, 1, 1);
  ge::AffineTransform t;
  TransformHelp::nodeToMatrix(*k, t);
  EXPECT_NEAR(t.a, std::cos(0.5), 1e-6);
  EXPECT_NEAR(t.b, -std::sin(0.5), 1e-6);
  EXPECT_NEAR(t.c, std::sin(0.5), 1e-6);
  EXPECT_NEAR(t.d, std::cos(0.5), 1e-6);
  // The position takes no part in the trigonometry, so it has to come through exactly, with no
  // tolerance.
  EXPECT_EQ(t.tx, 3);
  EXPECT_EQ(t.ty, 4);

  BaseData back;
  TransformHelp::matrixToNode(t, back);
  EXPECT_NEAR(back.skewX, 0.5, 1e-5);
  EXPECT_NEAR(back.skewY, -0.5, 1e-5);
  EXPECT_NEAR(back.scaleX, 1, 1e-6);
  EXPECT_EQ(back.x, 3);
}

struct RoundTrip {
  float skewX, skewY, scaleX, scaleY;
};

class TransformRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(TransformRoundTrip, AffineAndMatrixFormsAgree) {
  const RoundTrip& c = GetParam();
  BaseData* k = key(-7, 11, c.skewX, c.skewY, c.scaleX, c.scaleY);
  ge::AffineTransform t;
  ge::Mat4 m;
  TransformHelp::nodeToMatrix(*k, t);
  TransformHelp::nodeToMatrix(*k, m);
  // Mat4 is column-major: index 0 is a, 5 is d and 13 is ty. Indices 10 and 2 belong to the z
  // axis, which a flat transform must leave as identity.
  EXPECT_EQ(m.m[0], t.a);
  EXPECT_EQ(m.m[5], t.d);
  EXPECT_EQ(m.m[13], t.ty);
  EXPECT_EQ(m.m[10], 1);
  EXPECT_EQ(m.m[2], 0);

  BaseData fromAffine, fromMatrix;
  TransformHelp::matrixToNode(t, fromAffine);
  TransformHelp::matrixToNode(m, fromMatrix);
  // Only positive scales and angles within half a turn are used, since those have a single
  // decomposition. Skew 2.5 lies past a quarter turn, where the cosine is negative: an arctangent
  // of the plain ratio would give about -0.64.
  for (const BaseData* back : {&fromAffine, &fromMatrix}) {
    EXPECT_NEAR(back->skewX, c.skewX, 1e-5);
    EXPECT_NEAR(back->skewY, c.skewY, 1e-5);
    EXPECT_NEAR(back->scaleX, c.scaleX, 1e-5);
    EXPECT_NEAR(back->scaleY, c.scaleY, 1e-5);
    EXPECT_EQ(back->x, -7);
  }
  ge::Vec2 p = ge::PointApplyAffineTransform(ge::Vec2(2, 3), t);
  ge::Vec2 q = apply(*k, 2, 3);
  EXPECT_NEAR(p.x, q.x, 1e-4);
  EXPECT_NEAR(p.y, q.y, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformRoundTrip,
                         ::testing::Values(RoundTrip{0, 0, 1, 1}, RoundTrip{0.3f, 0.1f, 2, 0.5f},
                                           RoundTrip{-1.2f, 1.2f, 1, 3},
                                           RoundTrip{2.5f, -0.4f, 0.25f, 1.5f}));

TEST(TransformHelp, NegativeScaleComesBackAsHalfTurn) {
  BaseData* k = key(0, 0, 0, 0, -1, 1);
  ge::AffineTransform t;
  TransformHelp::nodeToMatrix(*k, t);
  BaseData back;
  TransformHelp::matrixToNode(t, back);
  EXPECT_NEAR(back.scaleX, 1, 1e-6);
  // Scale -1 makes the x axis (-1, 0), which has length 1 and points half a turn away. The sign of
  // the zero decides between plus and minus pi, so only the size is checked.
  EXPECT_NEAR(std::fabs(back.skewY), kHelpPi, 1e-5);
  EXPECT_NEAR(back.skewX, 0, 1e-6);
}

TEST(TransformHelp, FromAndToParent) {
  BaseData* parent = key(10, 20, 0.4f, -0.4f, 2, 2);
  BaseData* same = key(10, 20, 0.4f, -0.4f, 2, 2);
  // A key taken relative to an equal parent must become the identity: no offset, no skew, scale 1.
  TransformHelp::transformFromParent(*same, *parent);
  EXPECT_NEAR(same->x, 0, 1e-4);
  EXPECT_NEAR(same->y, 0, 1e-4);
  EXPECT_NEAR(same->skewX, 0, 1e-5);
  EXPECT_NEAR(same->skewY, 0, 1e-5);
  EXPECT_NEAR(same->scaleX, 1, 1e-5);

  // A child of (5, 0) under the parent lies at the parent's image of (5, 0).
  BaseData* child = key(5, 0, 0.1f, -0.1f, 1, 1);
  BaseData* original = key(5, 0, 0.1f, -0.1f, 1, 1);
  TransformHelp::transformToParent(*child, *parent);
  // With the parent turned by 0.4 and doubled, x is 2 * cos(-0.4) * 5 + 10, about 19.21, and y is
  // 2 * sin(-0.4) * 5 + 20, about 16.11.
  ge::Vec2 expect = apply(*parent, 5, 0);
  EXPECT_NEAR(child->x, expect.x, 1e-4);
  EXPECT_NEAR(child->y, expect.y, 1e-4);
  EXPECT_NEAR(child->scaleX, 2, 1e-5);
  TransformHelp::transformFromParent(*child, *parent);
  EXPECT_NEAR(child->x, original->x, 1e-4);
  EXPECT_NEAR(child->skewX, original->skewX, 1e-5);

  BaseData* unscaled = key(5, 0, 0, 0, 1, 1);
  TransformHelp::transformToParentWithoutScale(*unscaled, *parent);
  EXPECT_NEAR(unscaled->scaleX, 1, 1e-5);
  EXPECT_EQ(parent->scaleX, 2);  // the parent is not touched
  TransformHelp::transformFromParentWithoutScale(*unscaled, *parent);
  EXPECT_NEAR(unscaled->x, 5, 1e-4);

  // A parent with both scales 0 has no inverse. The result is then not finite rather than an
  // error, so callers must keep such parents out.
  BaseData* flat = key(0, 0, 0, 0, 0, 0);
  BaseData* any = key(1, 1, 0, 0, 1, 1);
  TransformHelp::transformFromParent(*any, *flat);
  EXPECT_FALSE(std::isfinite(any->x));
}

TEST(TransformHelp, ConcatAddsScales) {
  BaseData* target = key(1, 2, 0.1f, 0.2f, 1, 1);
  BaseData* source = key(3, 4, 0.3f, 0.4f, 1, 1);
  TransformHelp::nodeConcat(*target, *source);
  EXPECT_EQ(target->x, 4);
  EXPECT_EQ(target->y, 6);
  EXPECT_FLOAT_EQ(target->skewX, 0.4f);
  EXPECT_FLOAT_EQ(target->skewY, 0.6f);
  // Scales are summed like the other fields, 1 + 1 = 2, where a product would give 1. nodeSub
  // undoes this by subtracting.
  EXPECT_EQ(target->scaleX, 2);
  EXPECT_EQ(target->scaleY, 2);
  TransformHelp::nodeSub(*target, *source);
  EXPECT_EQ(target->x, 1);
  EXPECT_EQ(target->scaleX, 1);
}

TEST(TransformHelp, CurvePoints) {
  ge::Vec2 p1(0, 0), p2(10, 20), p3(30, 0), p4(40, 40);
  ge::Vec2 q0 = quadraticBezierPoint(0, p1, p2, p3);
  ge::Vec2 q1 = quadraticBezierPoint(1, p1, p2, p3);
  ge::Vec2 qh = quadraticBezierPoint(0.5f, p1, p2, p3);
  EXPECT_EQ(q0.x, 0);
  EXPECT_EQ(q1.x, 30);
  EXPECT_FLOAT_EQ(qh.x, 12.5f);  // 0.25*0 + 0.5*10 + 0.25*30
  EXPECT_FLOAT_EQ(qh.y, 10);
  ge::Vec2 c1 = cubicBezierPoint(1, p1, p2, p3, p4);
  ge::Vec2 ch = cubicBezierPoint(0.5f, p1, p2, p3, p4);
  EXPECT_EQ(cubicBezierPoint(0, p1, p2, p3, p4).x, 0);
  EXPECT_EQ(c1.y, 40);
  EXPECT_FLOAT_EQ(ch.x, 20);  // (0 + 3*10 + 3*30 + 40) / 8
  // The first argument runs from 0 to 1 and sweeps the angle from 0 to a quarter turn around (1,
  // 1) at radius 2, from (3, 1) to (1, 3).
  ge::Vec2 a = circlePoint(0, ge::Vec2(1, 1), 2, 0, kHelpPi / 2);
  ge::Vec2 b = circlePoint(1, ge::Vec2(1, 1), 2, 0, kHelpPi / 2);
  EXPECT_NEAR(a.x, 3, 1e-6);
  EXPECT_NEAR(a.y, 1, 1e-6);
  EXPECT_NEAR(b.x, 1, 1e-6);
  EXPECT_NEAR(b.y, 3, 1e-6);
}

TEST(TransformHelp, SpriteContainsPointIncludesEdges) {
  ge::Node* node = ge::Node::create();
  node->setContentSize(ge::Size(20, 10));
  node->setPosition(ge::Vec2(100, 50));
  ge::Vec2 local;
  // The point is (20, 10) from the node's corner, exactly its far corner, and still counts as
  // inside. The misses below lie one unit past the right edge and one unit under the bottom.
  EXPECT_TRUE(spriteContainsPoint(node, ge::Vec2(120, 60), local));
  EXPECT_EQ(local.x, 20);
  EXPECT_EQ(local.y, 10);
  EXPECT_TRUE(spriteContainsPoint(node, ge::Vec2(100, 50)));
  EXPECT_FALSE(spriteContainsPoint(node, ge::Vec2(121, 55)));
  EXPECT_FALSE(spriteContainsPoint(node, ge::Vec2(110, 49)));
}

}  // namespace
}  // namespace studio
