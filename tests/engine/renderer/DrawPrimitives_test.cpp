#include "engine/renderer/DrawPrimitives.h"

#include <gtest/gtest.h>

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

}  // namespace
