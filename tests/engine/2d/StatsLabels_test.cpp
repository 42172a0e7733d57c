#include <GL/gl.h>
#include <gtest/gtest.h>

#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Renderer.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/platform/ServiceDoubles.h"

namespace {

// Clears with the director's colour and draws what the overlays queued after the scene's
// own passes into the fixture's renderer.
class OverlayRenderer : public zxtest::NullRenderServices {
 public:
  void clear() override {
    const ge::Color4F& c = ge::Director::getInstance()->getClearColor();
    glClearColor(c.r, c.g, c.b, c.a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
  void render() override {
    if (renderer) renderer->render();
  }
  ge::Renderer* renderer = nullptr;
};

class StatsLabelsGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    DrawGlTest::SetUp();
    if (HasFatalFailure()) return;
    overlays.renderer = renderer;
    ge::setRenderServices(&overlays);
    scene = makeScene();
    scene->addChild(ge::LayerColor::create(ge::Color4B(0, 0, 0, 255), kW, kH));
  }
  void TearDown() override {
    director->setDisplayStats(false);
    DrawGlTest::TearDown();
    ge::setRenderServices(nullptr);
  }

  OverlayRenderer overlays;

  // White ink in the rectangle [x0, x1) x [y0, y1), y up from the bottom row.
  int ink(int x0, int x1, int y0, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Pixel p = at(x, y);
        if (p.r > 128 && p.g > 128 && p.b > 128) ++n;
      }
    return n;
  }

  ge::Scene* scene = nullptr;
};

TEST_F(StatsLabelsGl, LabelsDrawOnlyWhileStatisticsAreOn) {
  director->setDisplayStats(false);
  showFrame(scene);
  EXPECT_EQ(0, ink(0, kW, 0, kH)) << "statistics off";

  director->setDisplayStats(true);
  showFrame(scene);
  // Three rows 22 points apart from the bottom left: vertices "00000" on top, draw calls
  // "000" below it, the frame rate at the bottom. Cells are 12 x 32 pixels.
  static const struct { const char* what; int chars, y0; } rows[] = {
      {"vertices", 5, 44}, {"draw calls", 3, 22}};
  for (const auto& row : rows) {
    const int inkInText = ink(0, row.chars * 12, row.y0 + 12, row.y0 + 30);
    EXPECT_GT(inkInText, 40 * row.chars) << row.what;
    EXPECT_EQ(0, ink(row.chars * 12 + 2, kW, row.y0 + 12, row.y0 + 30)) << row.what;
  }
  EXPECT_GT(ink(0, kW, 8, 30), 100) << "frame rate";
  EXPECT_EQ(0, ink(0, kW, 76, kH)) << "nothing above the vertices row";

  director->setDisplayStats(false);
  showFrame(scene);
  EXPECT_EQ(0, ink(0, kW, 0, kH)) << "statistics off again";
}

// The director hands out the glyph strip the labels are made from: 12 x 32 pixel cells.
TEST_F(StatsLabelsGl, DirectorGivesTheGlyphStrip) {
  const unsigned char* data = nullptr;
  size_t length = 0;
  ge::Director::getFPSImageData(&data, &length);
  ASSERT_NE(nullptr, data);
  auto* image = new ge::Image();
  ASSERT_TRUE(image->initWithImageData(data, static_cast<ssize_t>(length)));
  EXPECT_EQ(32, image->getHeight());
  EXPECT_GT(image->getWidth(), 12 * 12);  // "." to "9" at least
  EXPECT_EQ(0, image->getWidth() % 12);
  image->release();
}

}  // namespace
