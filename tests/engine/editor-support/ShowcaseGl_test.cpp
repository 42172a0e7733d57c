// A screen of every control kind, converted from its XML source at build time and loaded
// from the binary layout, drawn beside the same controls built in code: each control's
// region of the two screenshots must match (ImageMagick's compare), and differ from an
// empty screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/TMXObjectGroup.h"
#include "engine/2d/TMXTiledMap.h"
#include "engine/base/Vector.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/ui/Button.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine/ui/TextBMFont.h"
#include "tests/engine/editor-support/ControlFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::Vec2;
using zxtest::controls::kFont;

const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);

// The controls of showcase.gsd, built with the widgets' own calls.
struct Control {
  // Also the name of the node in the loaded layout: the test looks the child up by it and labels
  // failures with it.
  const char* name;
  // Builds a new node on each call. The anchor point is left to the test, which sets it to the
  // lower left corner for all of them.
  std::function<ge::Node*()> make;
};

// The positions must equal those in the layout exactly, and a control added here needs a child of
// the same name there, since the test also compares the two counts.
const Control kControls[] = {
    {"button",
     [] {
       auto* b = ge::ui::Button::create("btn_normal.png", "btn_pressed.png");
       b->setTitleText("OK");
       b->setTitleFontName(kFont);
       b->setTitleFontSize(12);
       b->setTitleColor(ge::Color3B(255, 255, 0));
       b->setPosition(Vec2(4, 88));
       return b;
     }},
    {"text",
     [] {
       auto* t = ge::ui::Text::create("Hi", kFont, 14);
       t->setTextColor(ge::Color4B(255, 200, 40, 255));
       t->setPosition(Vec2(46, 92));
       return t;
     }},
    {"bmfont",
     [] {
       auto* t = ge::ui::TextBMFont::create("42", "digits.fnt");
       t->setPosition(Vec2(76, 90));
       return t;
     }},
    {"atlas",
     [] {
       auto* t = ge::ui::TextAtlas::create("0123", "cells.png", 8, 12, "0");
       t->setPosition(Vec2(116, 94));
       return t;
     }},
    {"slider",
     [] {
       auto* s = ge::ui::Slider::create();
       s->loadBarTexture("bar.png");
       s->loadSlidBallTextureNormal("ball.png");
       s->loadProgressBarTexture("progress.png");
       s->setPercent(50);
       s->setPosition(Vec2(6, 62));
       return s;
     }},
    {"bar",
     [] {
       auto* b = ge::ui::LoadingBar::create("loading.png", 40);
       b->setDirection(ge::ui::LoadingBar::Direction::RIGHT);
       b->setPosition(Vec2(88, 62));
       return b;
     }},
    {"map",
     [] {
       auto* m = ge::TMXTiledMap::create("good.tmx");
       m->setPosition(Vec2(6, 8));
       return m;
     }},
    {"pages",
     [] {
       using ColorType = ge::ui::Layout::BackGroundColorType;
       auto* view = ge::ui::PageView::create();
       view->setContentSize(ge::Size(50, 36));
       view->setClippingEnabled(true);
       view->setBackGroundColorType(ColorType::SOLID);
       view->setBackGroundColor(ge::Color3B(200, 50, 50));
       auto* page = ge::ui::Layout::create();
       // The page is as large as the view, 50 x 36, so it hides the reddish fill behind it; a page
       // missing or shifted on one side only shows up as a colour difference.
       page->setContentSize(ge::Size(50, 36));
       page->setBackGroundColorType(ColorType::GRADIENT);
       page->setBackGroundColor(ge::Color3B(20, 160, 60), ge::Color3B(20, 40, 160));
       page->setBackGroundColorVector(Vec2(0, 1));
       view->addPage(page);
       view->setPosition(Vec2(60, 8));
       return view;
     }},
};

class ShowcaseGl : public zxtest::controls::ControlGlTest {
 protected:
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    ControlGlTest::TearDown();
  }

  // Draws the nodes on a fresh scene and saves the frame.
  void shoot(const std::vector<ge::Node*>& nodes, const std::string& file) {
    // An empty list is allowed and gives the bare background that the other shots are held
    // against.
    ge::Scene* scene = makeScene();
    for (ge::Node* node : nodes) scene->addChild(node);
    frames(scene, 3);
    ASSERT_TRUE(saveFrame(file)) << file;
  }

  // Pixels of the region (x, y from the bottom left) that differ by more than 3%.
  static long differing(const std::string& a, const std::string& b, const ge::Rect& r) {
    // The crop is the box grown by 2 pixels on each side and cut off at the window's edges. Node
    // coordinates count up from the bottom but image rows count down from the top, so the box's
    // top edge gives the first row. For "pages", at (60, 8) and 50 x 36 in size, x is 58, y is kH
    // - 44 - 2, w is 54 and h is 40. Adding 0.999 before the cast rounds a fractional edge up.
    const int x = std::max(0, static_cast<int>(r.getMinX()) - 2);
    const int y = std::max(0, kH - static_cast<int>(r.getMaxY() + 0.999f) - 2);
    const int w = std::min(kW - x, static_cast<int>(r.size.width + 0.999f) + 4);
    const int h = std::min(kH - y, static_cast<int>(r.size.height + 0.999f) + 4);
    // ImageMagick reads a geometry in brackets after a file name as the part to load, width x
    // height + x + y.
    const std::string crop = "[" + std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(x) + "+" + std::to_string(y) + "]";
    // The AE metric is the number of differing pixels, and "null:" throws away the difference
    // picture that compare would otherwise write.
    const zxtest::RunResult result =
        zxtest::run({"compare", "-metric", "AE", "-fuzz", "3%", a + crop, b + crop, "null:"});
    // 0 similar, 1 dissimilar; anything else is an error of compare.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.output;
    // Text that does not start with a number reads as 0, which would pass for a perfect match; the
    // exit code check above is what reports a failed run.
    return std::atol(result.output.c_str());
  }

};

TEST_F(ShowcaseGl, EveryControlOfTheLayoutLooksAsBuiltInCode) {
  ASSERT_TRUE(zxtest::haveProgram("compare")) << "ImageMagick is needed";
  ge::Node* layout = ge::LayoutLoader::getInstance()->createNode(
      kLayouts + "/showcase.gsb", false, false);
  ASSERT_NE(layout, nullptr);
  // The loop below looks up only names from the table, so this count is what catches an extra
  // control in the layout.
  ASSERT_EQ(layout->getChildrenCount(), std::size(kControls));
  // The nodes outlive the scenes they are drawn on (a scene's clean-up detaches children).
  ge::Vector<ge::Node*> kept;
  kept.pushBack(layout);
  std::vector<ge::Node*> built;
  std::vector<ge::Rect> boxes;
  for (const Control& c : kControls) {
    built.push_back(c.make());
    ASSERT_NE(built.back(), nullptr) << c.name;
    kept.pushBack(built.back());
    // This has to come before the box is taken, because the anchor point shifts the bounding box.
    built.back()->setAnchorPoint(Vec2(0, 0));
    boxes.push_back(built.back()->getBoundingBox());
    ge::Node* fromLayout = layout->getChildByName(c.name);
    ASSERT_NE(fromLayout, nullptr) << c.name;
    EXPECT_EQ(fromLayout->getPosition(), built.back()->getPosition()) << c.name;
    EXPECT_TRUE(fromLayout->getContentSize().equals(built.back()->getContentSize()))
        << c.name << ": " << zxtest::sizeText(fromLayout->getContentSize()) << " against "
        << zxtest::sizeText(built.back()->getContentSize());
  }

  const std::string loaded = dir.file("loaded.png");
  const std::string coded = dir.file("coded.png");
  const std::string empty = dir.file("empty.png");
  shoot({layout}, loaded);
  shoot(built, coded);
  shoot({}, empty);
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const char* name = kControls[i].name;
    // Up to 2 stray pixels are tolerated. Two blank regions would also pass with 0, so the next
    // check demands more than 20 pixels that differ from the empty screen.
    EXPECT_LE(differing(loaded, coded, boxes[i]), 2) << name;
    EXPECT_GT(differing(loaded, empty, boxes[i]), 20) << name << " drew nothing";
  }
  // ZX_KEEP_SHOTS=FOLDER keeps the two screenshots for a look.
  if (const char* keep = std::getenv("ZX_KEEP_SHOTS")) zxtest::run({"cp", loaded, coded, keep});
}

}  // namespace
