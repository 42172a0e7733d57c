/*
 * Pins down the edge conventions of the rectangle type and the comparison rule of the size type.
 * Edges belong to the rectangle, so touching counts as containing or intersecting, and the cases
 * sit just on and just off each boundary. Two ways of combining rectangles are kept apart by how
 * they treat negative extents.
 */
#include <string>

#include <gtest/gtest.h>

#include "engine/math/EmptyString.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"

namespace {

std::string str(const ge::Rect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
         std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}

// Prints both rectangles, because a failed EXPECT_TRUE alone would show just a false.
void expectRectEq(const ge::Rect& e, const ge::Rect& a) {
  EXPECT_TRUE(e.equals(a)) << "expected " << str(e) << " got " << str(a);
}

TEST(Size, EqualsUsesTheFloatEpsilon) {
  // Floats near 1 are 1.19e-7 apart, so 1 + 1e-8f rounds back to 1, while 1 + 1e-6f lands eight
  // steps higher and must differ.
  EXPECT_TRUE(ge::Size(1, 1).equals(ge::Size(1 + 1e-8f, 1)));
  EXPECT_FALSE(ge::Size(1, 1).equals(ge::Size(1 + 1e-6f, 1)));
  EXPECT_TRUE((ge::Size(2, 4) / 2).equals(ge::Size(1, 2)));
  EXPECT_TRUE((ge::Size(2, 4) - ge::Size(1, 1) + ge::Size(0, 1)).equals(ge::Size(1, 4)));
  ge::Size s;
  s = ge::Vec2(3, 5);
  EXPECT_TRUE(s.equals(ge::Size(3, 5)));
  EXPECT_TRUE(ge::Size(ge::Vec2(3, 5)).equals(s));
  EXPECT_TRUE(ge::Size::ZERO.equals(ge::Size()));
  EXPECT_TRUE(ge::kEmptyString.empty());
}

TEST(Rect, EdgesAreInclusive) {
  const ge::Rect r(0, 0, 10, 10);
  static const struct {
    ge::Vec2 p;
    bool inside;
  } cases[] = {{{10, 10}, true}, {{0, 0}, true}, {{10.001f, 5}, false}, {{5, -0.001f}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(c.inside, r.containsPoint(c.p)) << c.p.x << "," << c.p.y;
  EXPECT_FLOAT_EQ(5.0f, r.getMidX());
  EXPECT_FLOAT_EQ(10.0f, r.getMaxY());
}

TEST(Rect, RectanglesThatTouchIntersect) {
  const ge::Rect r(0, 0, 10, 10);
  EXPECT_TRUE(r.intersectsRect(ge::Rect(10, 0, 5, 5)));
  EXPECT_FALSE(r.intersectsRect(ge::Rect(10.5f, 0, 5, 5)));
  // Spans y from -6 to -1 and so stops one unit below the bottom edge.
  EXPECT_FALSE(r.intersectsRect(ge::Rect(0, -6, 5, 5)));
  EXPECT_TRUE(r.intersectsRect(ge::Rect(0, 10, 5, 5)));   // its bottom on the top edge
  EXPECT_TRUE(r.intersectsRect(ge::Rect(0, -5, 5, 5)));   // its top on the bottom edge
  EXPECT_TRUE(r.intersectsRect(ge::Rect(2, 2, 1, 1)));  // contained
}

TEST(Rect, IntersectsCircle) {
  const ge::Rect r(0, 0, 10, 10);
  static const struct {
    ge::Vec2 center;
    float radius;
    bool hit;
  } cases[] = {
      {{12, 12}, 2.9f, true},   // corner (10, 10) is sqrt(8) = 2.83 away
      {{12, 12}, 2.8f, false},
      {{5, 13}, 3.0f, true},    // over the top edge
      {{5, 13.1f}, 3.0f, false},
      {{5, 5}, 0.1f, true},     // inside
  };
  // What counts is the distance from the centre to the nearest point of the rectangle: (5, 13.1)
  // is 3.1 above the top edge, beyond radius 3.
  for (const auto& c : cases)
    EXPECT_EQ(c.hit, r.intersectsCircle(c.center, c.radius))
        << c.center.x << "," << c.center.y << " r " << c.radius;
}

TEST(Rect, UnionHandlesNegativeExtentsMergeDoesNot) {
  const ge::Rect a(0, 0, -10, -10), b(5, 5, 1, 1);
  // a covers -10 to 0 on each axis once its negative extent is unfolded; with b reaching 6, the
  // union is 16 wide from -10.
  expectRectEq(ge::Rect(-10, -10, 16, 16), a.unionWithRect(b));
  ge::Rect merged = a;
  merged.merge(b);
  // merge takes origin and origin + size as they are: the left edge is min(0, 5) = 0 and the right
  // edge max(-10, 6) = 6, so the area a covers below zero is lost.
  expectRectEq(ge::Rect(0, 0, 6, 6), merged);
  ge::Rect m(0, 0, 1, 1);
  m.merge(ge::Rect(-2, 3, 1, 1));
  // x runs from -2 to 1 and y from 0 to 4.
  expectRectEq(ge::Rect(-2, 0, 3, 4), m);
}

TEST(Rect, SetAndEquals) {
  ge::Rect r;
  r.setRect(1, 2, 3, 4);
  EXPECT_TRUE(r.equals(ge::Rect(ge::Vec2(1, 2), ge::Size(3, 4))));
  EXPECT_FALSE(r.equals(ge::Rect::ZERO));
  EXPECT_TRUE(ge::Rect().equals(ge::Rect::ZERO));
}

}  // namespace
