#include "engine/renderer/DrawPrimitives.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/renderer/Renderer.h"
#include "tests/engine/renderer/DrawFixture.h"

namespace {

namespace DP = ge::DrawPrimitives;

class DrawPrimitivesGl : public zxtest::DrawGl {
 protected:
  void TearDown() override {
    DP::free();
    DP::setDrawColor4F(1, 1, 1, 1);
    DrawGl::TearDown();
  }
};

TEST_F(DrawPrimitivesGl, SolidShapesAndCounters) {
  DP::drawSolidRect(ge::Vec2(-1, -1), ge::Vec2(0, 1), ge::Color4F(0, 1, 0, 1));
  EXPECT_EQ(255, pixel(3, 8).g);
  EXPECT_EQ(0, pixel(12, 8).a);
  EXPECT_EQ(1u, renderer_->drawnBatches);
  EXPECT_EQ(4u, renderer_->drawnVertices);
  DP::setDrawColor4B(255, 128, 0, 255);
  const ge::Color4F c = DP::TEST_drawColor();
  EXPECT_NEAR(0.50196f, c.g, 1e-5);
  DP::drawSolidCircle(ge::Vec2(0.5f, 0), 0.4f, 0, 16);
  EXPECT_EQ(255, pixel(12, 8).r);
  EXPECT_EQ(128, pixel(12, 8).g);
  EXPECT_EQ(17u, renderer_->drawnVertices - 4);
}

TEST_F(DrawPrimitivesGl, OutlinesAndSetUpAgainAfterFree) {
  DP::drawCircle(ge::Vec2(0, 0), 0.5f, 0, 4, false);
  EXPECT_EQ(5u, renderer_->drawnVertices) << "segments + 1";
  DP::drawCircle(ge::Vec2(0, 0), 0.5f, 0, 4, true);
  EXPECT_EQ(5u + 6u, renderer_->drawnVertices) << "segments + 2 through the centre";
  DP::free();
  const ge::Vec2 poly[3] = {ge::Vec2(-1, -1), ge::Vec2(1, -1), ge::Vec2(0, 1)};
  DP::drawPoly(poly, 3, true);
  EXPECT_EQ(3u, renderer_->drawnBatches);
  DP::drawCatmullRom({ge::Vec2(-1, 0), ge::Vec2(0, 0.5f), ge::Vec2(1, 0)}, 8);
  EXPECT_EQ(4u, renderer_->drawnBatches);
  EXPECT_EQ(5u + 6u + 3u + 9u, renderer_->drawnVertices);
}

// The clip coordinate of a pixel centre of the 16 x 16 target.
float centre(int pixel) { return (pixel + 0.5f) / 8.0f - 1.0f; }

void clear() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

TEST_F(DrawPrimitivesGl, PolygonsCloseOnlyWhenAskedAndRectanglesDrawAllFourSides) {
  const ge::Vec2 square[4] = {ge::Vec2(centre(2), centre(2)), ge::Vec2(centre(13), centre(2)),
                              ge::Vec2(centre(13), centre(13)), ge::Vec2(centre(2), centre(13))};
  static const struct { bool closed; bool leftSide; } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    clear();
    DP::drawPoly(square, 4, c.closed);
    EXPECT_EQ(255, pixel(13, 8).r) << c.closed;
    EXPECT_EQ(c.leftSide ? 255 : 0, pixel(2, 8).r) << c.closed;  // last to first vertex
  }
  clear();
  const unsigned long batches = renderer_->drawnBatches;
  const unsigned long vertices = renderer_->drawnVertices;
  DP::drawRect(square[0], square[2]);
  for (const auto& p : {std::make_pair(8, 2), std::make_pair(13, 8), std::make_pair(8, 13),
                        std::make_pair(2, 8)})
    EXPECT_EQ(255, pixel(p.first, p.second).r) << p.first << "," << p.second;
  EXPECT_EQ(4u, renderer_->drawnBatches - batches);
  EXPECT_EQ(8u, renderer_->drawnVertices - vertices);
}

TEST_F(DrawPrimitivesGl, CircleStartsAtItsAngleAndTheLineToTheCentreEndsThere) {
  // Four segments about the centre of pixel (8, 8), 4 pixels across: the last vertex
  // coincides with the first, so the line to the centre runs from the starting point.
  const ge::Vec2 c(centre(8), centre(8));
  static const struct {
    float radius, angle, scaleX;
    bool toCentre;
    int litX, litY;  // a pixel on the line to the centre only
    bool lit;
  } cases[] = {
      {0.5f, 0.0f, 1.0f, true, 10, 8, true},
      {0.5f, 0.0f, 1.0f, false, 10, 8, false},
      {0.5f, 1.5707964f, 1.0f, true, 8, 10, true},
      {0.5f, 1.5707964f, 1.0f, true, 10, 8, false},
      {0.25f, 0.0f, 2.0f, true, 11, 8, true},  // x scaled: starts at pixel 12
  };
  for (const auto& k : cases) {
    clear();
    DP::drawCircle(c, k.radius, k.angle, 4, k.toCentre, k.scaleX, 1.0f);
    EXPECT_EQ(k.lit ? 255 : 0, pixel(k.litX, k.litY).r)
        << k.radius << " " << k.angle << " " << k.scaleX << " " << k.toCentre;
  }
}

// A draw of no vertices is still one GL draw, counted; a curve of no segments draws its
// destination alone, a circle of no segments its one (NaN) vertex.
TEST_F(DrawPrimitivesGl, EmptyDrawsAreCountedAndCurvesOfNoSegmentsDrawTheirDestination) {
  const ge::Vec2 points[1] = {ge::Vec2(0, 0)};
  const ge::Vec2 a(-0.5f, -0.5f), b(0, 0.5f), c(0.5f, 0), d(0.5f, 0.5f);
  static const struct {
    const char* name;
    unsigned long vertices;
  } cases[] = {{"drawPoints 0", 0}, {"drawPoly 0", 0},       {"drawSolidPoly 0", 0},
               {"quad bezier 0", 1}, {"cubic bezier 0", 1},   {"circle 0", 1},
               {"solid circle 0", 1}};
  for (const auto& k : cases) {
    const unsigned long batches = renderer_->drawnBatches;
    const unsigned long vertices = renderer_->drawnVertices;
    const std::string name = k.name;
    if (name == "drawPoints 0") DP::drawPoints(points, 0);
    if (name == "drawPoly 0") DP::drawPoly(points, 0, true);
    if (name == "drawSolidPoly 0") DP::drawSolidPoly(points, 0, ge::Color4F(1, 0, 0, 1));
    if (name == "quad bezier 0") DP::drawQuadBezier(a, b, c, 0);
    if (name == "cubic bezier 0") DP::drawCubicBezier(a, b, c, d, 0);
    if (name == "circle 0") DP::drawCircle(b, 0.5f, 0, 0, false);
    if (name == "solid circle 0") DP::drawSolidCircle(b, 0.5f, 0, 0);
    EXPECT_EQ(1u, renderer_->drawnBatches - batches) << k.name;
    EXPECT_EQ(k.vertices, renderer_->drawnVertices - vertices) << k.name;
  }
}

// A cardinal spline passes through its control points: with 3 points and 6 segments every
// second vertex is one of them (d = 0, 1/3, 2/3), the last the final point again. The
// peak at pixel (8, 13) ends two segments at a pixel centre, which lights neither; their
// neighbours one row below are lit, and nothing is above.
TEST_F(DrawPrimitivesGl, CardinalSplinePassesThroughItsControlPoints) {
  clear();
  const std::vector<ge::Vec2> points = {ge::Vec2(centre(2), centre(2)),
                                        ge::Vec2(centre(8), centre(13)),
                                        ge::Vec2(centre(14), centre(2))};
  DP::drawCardinalSpline(points, 0.5f, 6);
  for (const auto& p : {std::make_pair(2, 2), std::make_pair(7, 12), std::make_pair(9, 12),
                        std::make_pair(14, 3)})
    EXPECT_EQ(255, pixel(p.first, p.second).r) << p.first << "," << p.second;
  int above = 0;
  for (int y = 13; y < 16; ++y)
    for (int x = 0; x < 16; ++x) above += pixel(x, y).r != 0;
  EXPECT_EQ(0, above);
  EXPECT_EQ(0, pixel(8, 2).r) << "the curve stays above the chord between the ends";
}

// Shapes with no defined vertex draw nothing and leave the counters alone: a circle of no
// segments through its centre (its line would start at a NaN point), a spline of no
// segments (its parameter would be 0 / 0) and a spline of no points (its lookup would read
// before the first).
TEST_F(DrawPrimitivesGl, ShapesWithoutADefinedVertexDrawNothing) {
  static const char* const cases[] = {"circle 0 to centre", "spline 0 segments",
                                      "spline no points", "catmull-rom no points"};
  const std::vector<ge::Vec2> points = {ge::Vec2(-1, -1), ge::Vec2(0, 1), ge::Vec2(1, -1)};
  for (const std::string name : cases) {
    clear();
    const unsigned long batches = renderer_->drawnBatches;
    const unsigned long vertices = renderer_->drawnVertices;
    if (name == "circle 0 to centre")
      DP::drawCircle(ge::Vec2(centre(8), centre(8)), 0.5f, 0, 0, true);
    if (name == "spline 0 segments") DP::drawCardinalSpline(points, 0.5f, 0);
    if (name == "spline no points") DP::drawCardinalSpline({}, 0.5f, 8);
    if (name == "catmull-rom no points") DP::drawCatmullRom({}, 8);
    EXPECT_EQ(0u, renderer_->drawnBatches - batches) << name;
    EXPECT_EQ(0u, renderer_->drawnVertices - vertices) << name;
    int lit = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) lit += pixel(x, y).a != 0;
    EXPECT_EQ(0, lit) << name;
  }
}

// Two segments from pixel (2, 2) to (14, 2) with the control at (0, 14): the middle
// vertex is (1 - t)^2 o + 2 (1 - t) t c + t^2 d = (4, 8) (clip x -0.4375), a peak left of
// the centre.
TEST_F(DrawPrimitivesGl, QuadBezierMiddleVertexWeighsTheControlTwice) {
  clear();
  DP::drawQuadBezier(ge::Vec2(centre(2), centre(2)), ge::Vec2(centre(0), centre(14)),
                     ge::Vec2(centre(14), centre(2)), 2);
  EXPECT_EQ(255, pixel(4, 8).r);
  EXPECT_EQ(0, pixel(6, 8).r);
  EXPECT_EQ(255, pixel(3, 5).r);
}

}  // namespace
