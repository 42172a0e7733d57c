/*
 * Checks a push button by values read from its getters, by pixels of rendered frames and by
 * callbacks that real pointer input raises through xdotool. The fixture builds a texture and a
 * sprite frame for each look before a test and holds a reference to each until tear-down, so a
 * test can make buttons with whichever looks it needs. Tests of pixels or input place their
 * buttons in a scene and run frames before they sample or click. Later steps in a test often rely
 * on the button, pointer or log state left by earlier ones.
 */
#include "engine/ui/Button.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/platform/Director.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/ObjectFactory.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/Scale9Sprite.h"
#include "tests/engine/2d/FntGenerator.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Rect;
using ge::Size;
using ge::Vec2;
using ge::ui::Button;
using TouchType = ge::ui::Widget::TouchEventType;

// Packed with red in the top byte, then green, then blue: 0x2040FFFF is expected on screen as red
// 32, green 64, blue 255.
constexpr uint32_t kPressed = 0x2040FFFF;
constexpr uint32_t kDisabled = 0x808080FF;

// Normal: the nine-cell image; pressed and disabled: plain 30 x 30 colours.
class ButtonGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    // The tuples carry the addresses of the members, so the loop body fills the fixture itself.
    // Each frame is retained here and released once in TearDown.
    for (auto [texture, frame, pixels] :
         {std::make_tuple(&textures[0], &normal, zxtest::nineCellImage()),
          std::make_tuple(&textures[1], &pressed, std::vector<uint32_t>(900, kPressed)),
          std::make_tuple(&textures[2], &disabled, std::vector<uint32_t>(900, kDisabled))}) {
      *texture = makeTexture(pixels, 30, 30);
      *frame = ge::SpriteFrame::createWithTexture(*texture, Rect(0, 0, 30, 30));
      (*frame)->retain();
    }
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, and the members start as
    // null, so whatever was not created is skipped.
    for (ge::Ref* r : {static_cast<ge::Ref*>(normal), static_cast<ge::Ref*>(pressed),
                       static_cast<ge::Ref*>(disabled)})
      if (r) r->release();
    for (ge::Texture2D* t : textures)
      if (t) t->release();
    UiGlTest::TearDown();
  }

  // Leaving an image out is what brings up a fallback look: a zoom when there is no pressed image,
  // grey when there is no disabled one.
  Button* button(bool withPressed, bool withDisabled) {
    Button* b = Button::create();
    b->loadTextureNormal(normal);
    if (withPressed) b->loadTexturePressed(pressed);
    if (withDisabled) b->loadTextureDisabled(disabled);
    return b;
  }

  // Compares the channels one by one without stopping, so a mismatch reports all that differ;
  // alpha is not compared. y counts upwards from the bottom of the frame.
  void expectColour(int x, int y, uint32_t rgba, const std::string& what) {
    const Pixel p = at(x, y);
    EXPECT_EQ(static_cast<int>(rgba >> 24), p.r) << what << " at " << x << "," << y;
    EXPECT_EQ(static_cast<int>((rgba >> 16) & 0xFF), p.g) << what << " at " << x << "," << y;
    EXPECT_EQ(static_cast<int>((rgba >> 8) & 0xFF), p.b) << what << " at " << x << "," << y;
  }

  ge::Texture2D* textures[3] = {};
  ge::SpriteFrame* normal = nullptr;
  ge::SpriteFrame* pressed = nullptr;
  ge::SpriteFrame* disabled = nullptr;
};

// Works without a scene or a frame. Button b collects its title, size and font along the way, and
// the clone is later checked against that collected state, so changing an early step changes what
// the clone must hold.
TEST_F(ButtonGl, SizesInsetsAndTitles) {
  Button* b = Button::create();
  EXPECT_TRUE(b->getContentSize().equals(Size::ZERO));
  EXPECT_TRUE(b->isIgnoreContentAdaptWithSize());
  EXPECT_TRUE(b->isTouchEnabled());
  b->setTitleText("");
  EXPECT_EQ(nullptr, b->getTitleRenderer()) << "empty text on a fresh button makes no title";
  EXPECT_TRUE(b->getTitleColor() == ge::Color3B::WHITE);
  b->setTitleFontName("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  b->setTitleText("Open");
  ASSERT_NE(nullptr, b->getTitleRenderer());
  // No image is loaded, so the title alone gives the button its size.
  EXPECT_GT(b->getContentSize().width, 0);
  EXPECT_TRUE(b->getContentSize().equals(b->getTitleRenderer()->getContentSize()));
  // The size is cut to its integer part, not rounded: 12.7 gives 12, where rounding would give 13.
  b->setTitleFontSize(12.7f);
  EXPECT_EQ(12.0f, b->getTitleFontSize());
  EXPECT_EQ(12, b->getTitleRenderer()->getTTFConfig().fontSize);
  b->setTitleFontName("Arial");
  EXPECT_EQ("Arial", b->getTitleFontName()) << "no such file: a system font";

  // Loading the normal image overwrites the size asked for.
  Button* s = button(false, false);
  // With the flag off, 90 x 60 is the size asked for, yet reloading the 30 x 30 image leaves 30 x
  // 30 as the custom size.
  s->ignoreContentAdaptWithSize(false);
  s->setContentSize(Size(90, 60));
  s->loadTextureNormal(normal);
  EXPECT_TRUE(s->getCustomSize().equals(Size(30, 30)));

  // Each axis is judged alone: an extent larger than the image loses both its origin and its
  // length. Width 200 exceeds 30, so x and width become 0 while y 10 and height 20 stay. An extent
  // of exactly 30 is kept, even though 5 + 30 passes the image's edge.
  const struct {
    Rect in;
    Size texture;  // of the normal image
    Rect want;
  } insets[] = {
      {Rect(10, 10, 200, 20), Size(30, 30), Rect(0, 10, 0, 20)},
      {Rect(5, 5, 20, 40), Size(30, 30), Rect(5, 0, 20, 0)},
      {Rect(5, 5, 30, 30), Size(30, 30), Rect(5, 5, 30, 30)},
  };
  for (const auto& c : insets) {
    s->setCapInsets(c.in);
    EXPECT_TRUE(s->getCapInsetsNormalRenderer().equals(c.want)) << c.in.size.width;
    EXPECT_TRUE(s->getCapInsetsPressedRenderer().equals(Rect::ZERO) ||
                s->getCapInsetsPressedRenderer().size.width == 0)
        << "no pressed texture: every inset extent exceeds its size 0";
  }

  // Nine-slice mode and the ignore-size flag.
  Button* n = button(false, false);
  EXPECT_TRUE(n->isIgnoreContentAdaptWithSize());
  // Nine-slice mode forces the flag off and holds it there; leaving the mode brings back the true
  // that was set before.
  n->setScale9Enabled(true);
  EXPECT_FALSE(n->isIgnoreContentAdaptWithSize());
  n->ignoreContentAdaptWithSize(true);
  EXPECT_FALSE(n->isIgnoreContentAdaptWithSize()) << "refused in nine-slice mode";
  n->setScale9Enabled(false);
  EXPECT_TRUE(n->isIgnoreContentAdaptWithSize());

  // The cast yields null for a wrong type as well as for no object, so this checks both the
  // registered name and what it creates.
  EXPECT_NE(nullptr, dynamic_cast<Button*>(ge::ObjectFactory::getInstance()->createObject("Button")));
  Button* copy = static_cast<Button*>(b->clone());
  EXPECT_EQ("Open", copy->getTitleText());
  EXPECT_EQ(12.0f, copy->getTitleFontSize());
  EXPECT_EQ("Arial", copy->getTitleFontName());

  // A bitmap font is told by ".fnt" in any case.
  zxtest::TempDir dir;
  const std::string fnt = dir.file("Title.FNT");
  ASSERT_TRUE(zxtest::writeBitmapFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16,
                                      U"Open", fnt, "title.png", false));
  // Comes after the clone checks because it replaces b's font name, which the clone is expected to
  // share.
  b->setTitleFontName(fnt);
  EXPECT_EQ(fnt, b->getTitleRenderer()->getBMFontFilePath());
  EXPECT_EQ(fnt, b->getTitleFontName());
}

// Normal, pressed and disabled looks, with nine slices off (top row) and on (bottom row),
// saved as ButtonGallery.png in the working folder.
TEST_F(ButtonGl, Gallery) {
  ge::Scene* scene = makeScene();
  Button* cells[2][4];
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 4; ++col) {
      // Columns: 0 normal, 1 pressed, 2 disabled with its own image, 3 disabled without one.
      Button* b = button(col != 3, col == 2);
      b->setScale9Enabled(row == 1);
      // Needed in the stretched row, where the flag is still on and the button would follow its 30
      // x 30 image instead of 36 x 45.
      b->ignoreContentAdaptWithSize(false);
      b->setContentSize(Size(36, 45));
      b->setAnchorPoint(Vec2::ZERO);
      // Positions are lower-left corners. Columns start at x 2, 42, 82 and 122, 4 pixels apart;
      // the rows cover y 70 to 115 and 10 to 55.
      b->setPosition(Vec2(2 + col * 40, 70 - row * 60));
      scene->addChild(b);
      cells[row][col] = b;
    }
  for (int row = 0; row < 2; ++row) {
    cells[row][1]->setHighlighted(true);
    cells[row][2]->setEnabled(false);
    cells[row][3]->setEnabled(false);
  }
  frames(scene);
  EXPECT_TRUE(saveFrame("ButtonGallery.png"));

  using zxtest::kNineColours;
  for (int row = 0; row < 2; ++row) {
    const int x0 = 2, y0 = 70 - row * 60;
    const std::string mode = row ? "nine-slice " : "stretched ";
    // Normal: 30 x 30 image on 36 x 45. Stretched: cells 12 x 15; nine-slice: corners 10 x 10.
    expectColour(x0 + 3, y0 + 42, kNineColours[0], mode + "normal, top-left");
    expectColour(x0 + 18, y0 + 22, kNineColours[4], mode + "normal, centre");
    expectColour(x0 + 33, y0 + 2, kNineColours[8], mode + "normal, bottom-right");
    // These two points tell the modes apart. x 11 is still in the first 12-wide stretched cell but
    // past a 10-wide corner; y 13 is still in the lowest 15-high stretched cell but above a
    // 10-high corner.
    expectColour(x0 + 11, y0 + 42, kNineColours[row ? 1 : 0], mode + "normal, x 11 of the top row");
    expectColour(x0 + 3, y0 + 13, kNineColours[row ? 3 : 6], mode + "normal, y 13 of the left column");
    expectColour(x0 + 40 + 18, y0 + 22, kPressed, mode + "pressed");
    expectColour(x0 + 80 + 18, y0 + 22, kDisabled, mode + "disabled image");
    // No disabled image: the normal one in grey (luminance of white stays white).
    expectColour(x0 + 120 + 18, y0 + 22, 0xFFFFFFFF, mode + "grey normal, centre");
    // Asks only for equal channels, so the test does not depend on how bright the grey comes out.
    const Pixel grey = at(x0 + 120 + 3, y0 + 42);
    EXPECT_TRUE(grey.r == grey.g && grey.g == grey.b) << mode << "grey normal, top-left is grey";
  }
}

TEST_F(ButtonGl, RealClicksAndDrags) {
  // Fails at once with a clear message; otherwise a missing tool would show up as waits that time
  // out.
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  std::vector<std::string> log;
  Button* b = button(false, false);
  b->setTitleText("Go");
  b->setPosition(Vec2(60, 60));  // 30 x 30 centred: 45..75 each way
  b->addTouchEventListener([&log](ge::Ref*, TouchType t) {
    static const char* names[] = {"began", "moved", "ended", "canceled"};
    // Repeated moves fold into one entry, since one drag may arrive in several steps. Other events
    // are logged every time, so a doubled one would show.
    if (log.empty() || log.back() != names[static_cast<int>(t)] || t != TouchType::MOVED)
      log.push_back(names[static_cast<int>(t)]);
  });
  b->addClickEventListener([&log](ge::Ref*) { log.push_back("click"); });
  ge::Scene* scene = makeScene();
  scene->addChild(b);
  frames(scene);

  // A click in the middle (window y grows downwards).
  xdotool({"mousemove", "60", "60"});
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return log.size() >= 3; })) << log.size();
  EXPECT_EQ((std::vector<std::string>{"began", "ended", "click"}), log);

  // Press: the normal image and the title grow by the zoom at once; release restores.
  log.clear();
  // The pointer still rests at 60,60 from the click before, so the press lands on the button.
  xdotool({"mousedown", "1"});
  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  EXPECT_FLOAT_EQ(1.1f, b->getRendererNormal()->getScaleX());
  EXPECT_FLOAT_EQ(1.1f, b->getTitleRenderer()->getScaleX());
  // Drag off and release: a cancel, no click, the look back to normal.
  xdotool({"mousemove", "140", "60"});
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(runUntil([&] { return log.size() >= 3; })) << log.size();
  EXPECT_EQ((std::vector<std::string>{"began", "moved", "canceled"}), log);
  EXPECT_FLOAT_EQ(1.0f, b->getRendererNormal()->getScaleX());
  EXPECT_FLOAT_EQ(1.0f, b->getTitleRenderer()->getScaleX());

  // A disabled button takes no click: only the click after enabling it again arrives
  // (events come in order).
  int releases = 0;
  auto* watcher = ge::EventListenerTouchOneByOne::create();  // shares every touch
  // A touch must be claimed in began for its ended to be delivered to this listener.
  watcher->onTouchBegan = [](ge::Touch*, ge::Event*) { return true; };
  watcher->onTouchEnded = [&releases](ge::Touch*, ge::Event*) { ++releases; };
  ge::getEventDispatcher()->addEventListenerWithFixedPriority(watcher, -1);
  log.clear();
  b->setEnabled(false);
  xdotool({"mousemove", "60", "60"});
  xdotool({"click", "1"});
  // The watcher shows that the ignored click has been handled. Without this wait the button could
  // be enabled while that click was still on its way, and would then take it.
  ASSERT_TRUE(runUntil([&] { return releases == 1; }));
  b->setEnabled(true);
  xdotool({"click", "1"});
  ASSERT_TRUE(runUntil([&] { return log.size() >= 3; })) << log.size();
  EXPECT_EQ((std::vector<std::string>{"began", "ended", "click"}), log);
  // A fixed-priority listener belongs to no node, so it must be removed by hand, before the
  // counter its callback refers to goes out of scope.
  ge::getEventDispatcher()->removeEventListener(watcher);
}

}  // namespace
