/*
 * Checks image views and loading bars, first by their stored values and then by the pixels they
 * draw. The fixture builds two textures whose colours tell which column of the image a pixel came
 * from, so stretching, cutting and direction can be read off the screen. The helper bar() makes a
 * loading bar at half the size of its image. The drawing test places three widgets, runs the
 * frames and then samples single points.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/base/ObjectFactory.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Scale9Sprite.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Rect;
using ge::Size;
using ge::Vec2;
using ge::ui::ImageView;
using ge::ui::LoadingBar;

// Two 200 x 20 images: halves red and blue; columns whose red is the column index.
class ImageViewGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    std::vector<uint32_t> halves(200 * 20), ramp(200 * 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 200; ++x) {
        // The channels run red, green, blue, alpha from the highest byte down.
        halves[y * 200 + x] = x < 100 ? 0xFF0000FF : 0x0000FFFF;
        // Red holds the column, at most 199, so it fits in one byte. Green is 100 everywhere and
        // shows that something was drawn, even where red is close to 0.
        ramp[y * 200 + x] = (static_cast<uint32_t>(x) << 24) | 0x006400FF;
      }
    halvesTexture = makeTexture(halves, 200, 20);
    rampTexture = makeTexture(ramp, 200, 20);
    halvesFrame = ge::SpriteFrame::createWithTexture(halvesTexture, Rect(0, 0, 200, 20));
    rampFrame = ge::SpriteFrame::createWithTexture(rampTexture, Rect(0, 0, 200, 20));
    // The frames come from a create function that leaves no reference with the caller, so the
    // fixture takes its own for the length of the test.
    halvesFrame->retain();
    rampFrame->retain();
  }
  void TearDown() override {
    // Pointers may still be null if the set-up stopped early. The frames go before the textures
    // they refer to.
    for (ge::Ref* r : std::vector<ge::Ref*>{halvesFrame, rampFrame, halvesTexture, rampTexture})
      if (r) r->release();
    UiGlTest::TearDown();
  }

  LoadingBar* bar(float percent, LoadingBar::Direction direction) {
    LoadingBar* b = LoadingBar::create();
    b->loadTexture(rampFrame);
    // Without this the bar would keep the size of its image, 200 x 20, and not take the 100 x 10
    // set next.
    b->ignoreContentAdaptWithSize(false);
    b->setContentSize(Size(100, 10));
    b->setDirection(direction);
    b->setPercent(percent);
    return b;
  }

  ge::Texture2D* halvesTexture = nullptr;
  ge::Texture2D* rampTexture = nullptr;
  ge::SpriteFrame* halvesFrame = nullptr;
  ge::SpriteFrame* rampFrame = nullptr;
};

TEST_F(ImageViewGl, PercentClampAndCapInsetRestriction) {
  LoadingBar* b = bar(50, LoadingBar::Direction::LEFT);
  const struct {
    // The cut width is the stored percentage of 200 columns: 30 gives 60. Values are first limited
    // to 0..100, so 150 is stored as 100 and -5 as 0. The repeated row checks that setting the
    // same value again keeps the cut.
    float in, stored, cutWidth;
  } percents[] = {{150, 100, 200}, {-5, 0, 0}, {30, 30, 60}, {30, 30, 60}};
  for (const auto& p : percents) {
    b->setPercent(p.in);
    EXPECT_EQ(p.stored, b->getPercent()) << p.in;
    EXPECT_FLOAT_EQ(p.cutWidth, b->getBarRenderer()->getSprite()->getTextureRect().size.width) << p.in;
  }

  ImageView* view = ImageView::create();
  view->loadTexture(halvesFrame);
  const struct {
    // Both widgets hold a 200 x 20 image and must restrict the insets alike. An axis that is too
    // large loses its origin and its size; an exact fit stays, even with an origin of 1.
    Rect in, want;
  } insets[] = {
      {Rect(2, 3, 250, 10), Rect(0, 3, 0, 10)},  // wider than the texture
      {Rect(2, 3, 40, 30), Rect(2, 0, 40, 0)},   // taller than the texture
      {Rect(1, 1, 200, 20), Rect(1, 1, 200, 20)},
      {Rect(5, 6, 7, 8), Rect(5, 6, 7, 8)},
  };
  for (const auto& c : insets) {
    view->setCapInsets(c.in);
    b->setCapInsets(c.in);
    EXPECT_TRUE(view->getCapInsets().equals(c.want)) << c.in.size.width << "x" << c.in.size.height;
    EXPECT_TRUE(b->getCapInsets().equals(c.want)) << c.in.size.width << "x" << c.in.size.height;
  }

  // A percent set before any image only waits for the load.
  LoadingBar* early = LoadingBar::create();
  // There is no texture to cut yet. After the load, 40 % of 200 columns must give 80.
  early->setPercent(40);
  EXPECT_EQ(40.0f, early->getPercent());
  early->loadTexture(rampFrame);
  EXPECT_EQ(80.0f, early->getBarRenderer()->getSprite()->getTextureRect().size.width);

  // Nine-slice mode switches ignoring the content size off, and back.
  EXPECT_TRUE(view->isIgnoreContentAdaptWithSize());
  view->setScale9Enabled(true);
  EXPECT_FALSE(view->isIgnoreContentAdaptWithSize());
  view->ignoreContentAdaptWithSize(true);
  EXPECT_FALSE(view->isIgnoreContentAdaptWithSize()) << "refused in nine-slice mode";
  view->setScale9Enabled(false);
  // The request refused above has left no trace; the value from before nine-slice mode is back.
  EXPECT_TRUE(view->isIgnoreContentAdaptWithSize());

  // Registered with the object factory; clones keep percent and direction.
  EXPECT_NE(nullptr, dynamic_cast<ImageView*>(ge::ObjectFactory::getInstance()->createObject("ImageView")));
  b->setDirection(LoadingBar::Direction::RIGHT);
  auto* copy = static_cast<LoadingBar*>(b->clone());
  // The original was left at 30 by the last row of the percent table.
  EXPECT_EQ(30.0f, copy->getPercent());
  EXPECT_EQ(LoadingBar::Direction::RIGHT, copy->getDirection());
}

TEST_F(ImageViewGl, StretchedImageAndCutBars) {
  ge::Scene* scene = makeScene();
  ImageView* view = ImageView::create();
  view->loadTexture(halvesFrame);
  view->ignoreContentAdaptWithSize(false);
  view->setContentSize(Size(100, 10));
  view->setPosition(Vec2(60, 15));  // box 10..110 x 10..20
  LoadingBar* left = bar(30, LoadingBar::Direction::LEFT);
  left->setPosition(Vec2(60, 45));  // box 10..110 x 40..50
  LoadingBar* right = bar(30, LoadingBar::Direction::RIGHT);
  right->setPosition(Vec2(60, 75));  // box 10..110 x 70..80
  scene->addChild(view);
  scene->addChild(left);
  scene->addChild(right);
  // Pixels can be sampled only after the scene has been drawn.
  frames(scene);

  // 100 of 200 wide and 10 of 20 high, so half on both axes.
  EXPECT_EQ(0.5f, view->getImageRenderer()->getScaleX());
  EXPECT_EQ(0.5f, view->getImageRenderer()->getScaleY());
  // The renderer sits in the middle of the 100 x 10 widget, in the widget's own coordinates.
  EXPECT_EQ(Vec2(50, 5), view->getImageRenderer()->getPosition());
  // Screen x 30 is 20 into the widget and shows column 40, in the red half; x 90 shows column 160,
  // in the blue one.
  EXPECT_EQ(255, at(30, 15).r);
  EXPECT_EQ(255, at(90, 15).b);
  EXPECT_EQ(0, at(90, 15).r);

  // 30 % of a 200-wide image: 60 texture columns, shown 30 wide from the anchored edge.
  const struct {
    const char* name;
    int x, y;
    // Distance from the anchored edge times 2, as the image is shown at half size: (12 - 10) * 2 =
    // 4 on the left bar and (110 - 108) * 2 = 4 on the right one. The right bar is thus mirrored,
    // with column 0 at its right edge. The bars end at x = 40 and x = 80, so x = 60 is empty in
    // both.
    int red;  // -1: nothing drawn
  } probes[] = {
      {"left bar, near its start", 12, 45, 4},    {"left bar, middle", 25, 45, 30},
      {"left bar, near its end", 38, 45, 56},     {"left bar, past the cut", 60, 45, -1},
      {"right bar, near the right edge", 108, 75, 4},
      {"right bar, middle", 95, 75, 30},          {"right bar, near its end", 82, 75, 56},
      {"right bar, past the cut", 60, 75, -1},
  };
  for (const auto& p : probes) {
    const Pixel px = at(p.x, p.y);
    if (p.red < 0) {
      EXPECT_EQ(0, px.g) << p.name;
    } else {
      EXPECT_EQ(100, px.g) << p.name;
      // One screen pixel covers two columns whose red differs by 1, so the exact value depends on
      // the sampling.
      EXPECT_NEAR(p.red, px.r, 2) << p.name;
    }
  }
}

}  // namespace
