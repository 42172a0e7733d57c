/*
 * Checks the geometry that DrawNode builds for its shapes, first as vertices and then as pixels.
 * The tests on the first fixture draw into a node and read back its counts and vertex arrays,
 * which covers array growth, splines, outlines with zero-length edges or reversals, and sharp
 * mitres. The last test shows one frame in a real window and samples colours around a dot and a
 * bordered square. Positions in the vertex arrays matter: a polygon's fill triangles come first,
 * then six border vertices for each edge, and several checks index straight into that layout.
 */
#include "engine/2d/DrawNode.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/2d/Scene.h"
#include "engine/actions/ActionCatmullRom.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/2d/Headless2dFixture.h"

namespace {

using ge::Color4F;
using ge::DrawNode;
using ge::Vec2;

class DrawNodeTest : public zxtest::Headless2dTest {};

TEST_F(DrawNodeTest, VertexCountsAndGrowth) {
  DrawNode* node = DrawNode::create();
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(512, node->getTriangleCapacity());
  EXPECT_EQ(64, node->getPointCapacity());
  EXPECT_EQ(256, node->getLineCapacity());
  const Vec2 square[] = {Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)};
  const Vec2 three[] = {Vec2(0, 0), Vec2(1, 0), Vec2(1, 1)};
  const Color4F c(1, 0, 0, 1);
  // Counts are vertices, three per triangle and two per line. A dot is one quad, 6; a closed poly
  // of three points has three lines, 6. The circle of 4 segments gives 10, five lines, one more
  // than its segments, and the line to the centre adds another.
  static const struct {
    const char* what;
    int tri, line, point;
  } expected[] = {
      {"dot", 6, 0, 0},        {"segment", 18, 0, 0}, {"triangle", 3, 0, 0},
      {"bordered square", 30, 0, 0}, {"solid square", 6, 0, 0},
      {"circle 4", 0, 10, 0},  {"circle 4 to centre", 0, 12, 0},
      {"poly open", 0, 4, 0},  {"poly closed", 0, 6, 0}, {"point", 0, 0, 1},
      {"circle 0", 0, 0, 0},   {"bezier 0", 0, 0, 0},
  };
  for (const auto& e : expected) {
    // Clearing makes each row count alone; the zeros in a row also show that a shape adds nothing
    // to the other two arrays.
    node->clear();
    const std::string what = e.what;
    if (what == "dot") node->drawDot(Vec2(5, 5), 3, c);
    if (what == "segment") node->drawSegment(Vec2(0, 0), Vec2(10, 0), 2, c);
    if (what == "triangle") node->drawTriangle(Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), c);
    if (what == "bordered square") node->drawPolygon(square, 4, c, 1, Color4F(0, 1, 0, 1));
    // The border colour has alpha 0, so no border is built and only the two fill triangles remain.
    if (what == "solid square") node->drawPolygon(square, 4, c, 1, Color4F(0, 1, 0, 0));
    if (what == "circle 4") node->drawCircle(Vec2(0, 0), 5, 0, 4, false, c);
    if (what == "circle 4 to centre") node->drawCircle(Vec2(0, 0), 5, 0, 4, true, c);
    if (what == "poly open") node->drawPoly(three, 3, false, c);
    if (what == "poly closed") node->drawPoly(three, 3, true, c);
    if (what == "point") node->drawPoint(Vec2(1, 1), 8, c);
    if (what == "circle 0") node->drawCircle(Vec2(0, 0), 5, 0, 0, false, c);
    if (what == "bezier 0") node->drawQuadBezier(Vec2(0, 0), Vec2(1, 1), Vec2(2, 0), 0, c);
    EXPECT_EQ(e.tri, node->getTriangleVertexCount()) << what;
    EXPECT_EQ(e.line, node->getLineVertexCount()) << what;
    EXPECT_EQ(e.point, node->getPointVertexCount()) << what;
  }
  node->drawPoint(Vec2(1, 1), 8, c);
  // A point carries its size in the u texture coordinate.
  EXPECT_FLOAT_EQ(8.0f, node->getPointVertices()[0].texCoords.u);

  node->clear();
  // An array that is too small grows by the larger of its capacity and the request: here 512 + 600
  // = 1112.
  ASSERT_TRUE(node->ensureTriangleCapacity(600));
  EXPECT_EQ(1112, node->getTriangleCapacity());
  DrawNode* other = DrawNode::create();
  // 500 / 6 + 1 is 84 dots, 504 vertices. Another 100 do not fit in 512, and since 100 is less
  // than the capacity the array doubles to 1024.
  for (int i = 0; i < 500 / 6 + 1; ++i) other->drawDot(Vec2(0, 0), 1, c);  // 504 in use
  ASSERT_TRUE(other->ensureTriangleCapacity(100));
  EXPECT_EQ(1024, other->getTriangleCapacity());
}

TEST_F(DrawNodeTest, SplinePassesThroughItsEnds) {
  ge::PointArray* points = ge::PointArray::create(3);
  points->addControlPoint(Vec2(0, 0));
  points->addControlPoint(Vec2(10, 5));
  points->addControlPoint(Vec2(20, 0));
  DrawNode* node = DrawNode::create();
  node->drawCatmullRom(points, 12, Color4F(1, 1, 1, 1));
  ASSERT_EQ(2 * 12, node->getLineVertexCount());  // 13 points, open
  const ge::V2F_C4B_T2F* v = node->getLineVertices();
  EXPECT_NEAR(0.0f, v[0].vertices.x, 1e-4);
  // Twelve lines make 24 vertices, so index 23 is the end of the last line.
  EXPECT_NEAR(20.0f, v[2 * 12 - 1].vertices.x, 1e-4);
  EXPECT_NEAR(0.0f, v[2 * 12 - 1].vertices.y, 1e-4);
}

TEST_F(DrawNodeTest, DegenerateOutlinesGiveFiniteVertices) {
  const Color4F fill(1, 1, 1, 1), border(0, 0, 1, 1);
  // Each outline breaks a naive mitre. A repeated point gives an edge of length zero with no
  // normal, and a reversal gives opposite normals, where e1 . e2 + 1 is zero and would be a
  // divisor. Two points reverse at both ends.
  const Vec2 repeated[] = {Vec2(0, 0), Vec2(10, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)};
  const Vec2 spike[] = {Vec2(0, 0), Vec2(10, 0), Vec2(20, 0), Vec2(10, 0), Vec2(0, 10)};
  const Vec2 closedTwice[] = {Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 0)};
  const Vec2 allSame[] = {Vec2(3, 3), Vec2(3, 3), Vec2(3, 3)};
  const Vec2 line[] = {Vec2(0, 0), Vec2(10, 0)};
  static const struct {
    const char* what;
    const Vec2* points;
    int count;
  } cases[] = {{"repeated point", repeated, 5}, {"180-degree spike", spike, 5},
               {"first point repeated at the end", closedTwice, 4},
               {"all points equal", allSame, 3}, {"two points", line, 2}};
  for (const auto& c : cases) {
    DrawNode* node = DrawNode::create();
    node->drawPolygon(c.points, c.count, fill, 2, border);
    // Every point counts, repeated ones too: 3 x (3n - 2) vertices.
    EXPECT_EQ(3 * (3 * c.count - 2), node->getTriangleVertexCount()) << c.what;
    const ge::V2F_C4B_T2F* v = node->getTriangleVertices();
    for (int i = 0; i < node->getTriangleVertexCount(); ++i) {
      ASSERT_TRUE(std::isfinite(v[i].vertices.x) && std::isfinite(v[i].vertices.y) &&
                  std::isfinite(v[i].texCoords.u) && std::isfinite(v[i].texCoords.v))
          << c.what << " vertex " << i;
      // The shapes lie within 20 units of the origin, so a larger value means a corner offset that
      // is finite but has blown up.
      EXPECT_LT(std::fabs(v[i].vertices.x), 100.0f) << c.what << " vertex " << i;
    }
  }
  // Where the spike turns back (at (20, 0)), the band keeps its width along the edge's normal:
  // the inner and outer corners of the edge that ends there lie 2 x 2 apart.
  DrawNode* spiked = DrawNode::create();
  spiked->drawPolygon(spike, 5, fill, 2, border);
  // Skips three fill triangles (9 vertices) and the six vertices of edge 0, which leads to index
  // 15, the edge from (10,0) to (20,0).
  const ge::V2F_C4B_T2F* band = spiked->getTriangleVertices() + 3 * 3 + 6 * 1;  // edge 1
  EXPECT_FLOAT_EQ(20, band[1].vertices.x);
  EXPECT_NEAR(4, std::fabs(band[2].vertices.y - band[1].vertices.y), 1e-4);

  DrawNode* node = DrawNode::create();
  // Both ends coincide, so the segment has no direction to normalise.
  node->drawSegment(Vec2(4, 4), Vec2(4, 4), 2, fill);
  for (int i = 0; i < node->getTriangleVertexCount(); ++i)
    EXPECT_TRUE(std::isfinite(node->getTriangleVertices()[i].vertices.x)) << i;
}

// A sharp corner (about 174 degrees) keeps its whole mitre: (e1 + e2) / (e1 . e2 + 1).
TEST_F(DrawNodeTest, SharpCornersKeepTheirWholeMitre) {
  const Vec2 points[] = {Vec2(0, 0), Vec2(100, 0), Vec2(0, 10)};
  DrawNode* node = DrawNode::create();
  // With a border of 1 the corner offset is the mitre vector itself, unscaled.
  node->drawPolygon(points, 3, Color4F(1, 1, 1, 1), 1, Color4F(0, 0, 1, 1));
  ASSERT_EQ(21, node->getTriangleVertexCount());
  // The corner at (100, 0): e1 = (0, 1), e2 = the unit normal of (-100, 10) turned left.
  const double len = std::sqrt(100.0 * 100.0 + 10.0 * 10.0);
  // Turning (-100, 10) left gives (-10, -100), divided by its length, about 100.5.
  const double e2x = -10.0 / len, e2y = -100.0 / len;
  const double d = e2y + 1.0;  // e1 . e2 + 1
  // Here d is about 0.005, so ox is about -20.05 and oy is 1: the corner's two border vertices lie
  // near (120.05, -1) and (79.95, 1).
  const double ox = e2x / d, oy = (1.0 + e2y) / d;
  const ge::V2F_C4B_T2F* v = node->getTriangleVertices();
  // The first edge's band: fill (3 vertices), then inner0, inner1, outer1, ...
  EXPECT_NEAR(100.0 - ox, v[4].vertices.x, 1e-3);
  EXPECT_NEAR(0.0 - oy, v[4].vertices.y, 1e-3);
  EXPECT_NEAR(100.0 + ox, v[5].vertices.x, 1e-3);
  EXPECT_NEAR(0.0 + oy, v[5].vertices.y, 1e-3);
  // A limit on the mitre length would shorten this offset of about 20 for a border of 1.
  EXPECT_GT(std::fabs(ox), 19.0) << "not limited";
}

class DrawNodeGl : public zxtest::DrawGlTest {};

TEST_F(DrawNodeGl, DotIsADiscAndBordersHaveTheirWidth) {
  ge::Scene* scene = makeScene();
  DrawNode* node = DrawNode::create();
  // The dot's geometry is a square; the sample 18,18 from the centre is inside that square but
  // about 25.5 away, beyond the radius of 20, so it must stay black. The one at 12,12 is about 17
  // away and red.
  node->drawDot(Vec2(32, 48), 20, Color4F(1, 0, 0, 1));
  const Vec2 square[] = {Vec2(70, 20), Vec2(110, 20), Vec2(110, 76), Vec2(70, 76)};
  // The border reaches 4 to each side of the outline: around the left edge at x = 70 it covers 66
  // to 74, so 67 and 72 are green, 64 is black and 76 shows the fill.
  node->drawPolygon(square, 4, Color4F(0, 0, 1, 1), 4, Color4F(0, 1, 0, 1));
  scene->addChild(node);
  showFrame(scene);

  static const struct {
    const char* what;
    int x, y, r, g, b;
  } cases[] = {
      {"dot centre", 32, 48, 255, 0, 0},
      {"dot edge inside", 32 + 17, 48, 255, 0, 0},
      {"dot square corner", 32 + 18, 48 + 18, 0, 0, 0},
      {"dot diagonal inside", 32 + 12, 48 + 12, 255, 0, 0},
      {"outside the dot", 32 + 22, 48, 0, 0, 0},
      {"fill", 90, 48, 0, 0, 255},
      {"border outside edge", 70 - 3, 48, 0, 255, 0},
      {"border inside edge", 70 + 2, 48, 0, 255, 0},
      {"beyond the border", 70 - 6, 48, 0, 0, 0},
      {"fill after border", 70 + 6, 48, 0, 0, 255},
      {"top border", 90, 76 + 3, 0, 255, 0},
      {"above the top border", 90, 76 + 6, 0, 0, 0},
      {"mitred corner", 70 - 3, 20 - 3, 0, 255, 0},
  };
  for (const auto& c : cases) {
    const Pixel p = at(c.x, c.y);
    EXPECT_EQ(c.r, p.r) << c.what;
    EXPECT_EQ(c.g, p.g) << c.what;
    EXPECT_EQ(c.b, p.b) << c.what;
  }
}

}  // namespace
