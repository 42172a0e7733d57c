/*
 * Checks a check box and a slider by their getters, by the geometry of their renderers and by the
 * events that real mouse input raises. Newer callbacks and legacy selectors write to one log
 * through a shared pointer, so a single comparison covers both which events came and in what
 * order. An input test must point that pointer at its own log before any event can arrive, and
 * tear-down clears it. The widgets show flat-coloured frames whose sizes turn scales and
 * percentages into simple numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/platform/Director.h"
#include "engine/base/ObjectFactory.h"
#include "engine/renderer/Texture2D.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Slider.h"
#include "tests/support/Processes.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Rect;
using ge::Size;
using ge::Vec2;
using ge::ui::CheckBox;
using ge::ui::Slider;
using TouchType = ge::ui::Widget::TouchEventType;

// The callbacks use this without a null check. It refers to a vector local to the running test.
std::vector<std::string>* s_log = nullptr;

// Receives the legacy selectors.
class LegacyTarget : public ge::Ref {
 public:
  // The prefix separates these entries from those of the other callbacks; the number is the enum
  // value, 0 for selected and 1 for unselected in the logs below.
  void onCheck(ge::Ref*, CheckBox::EventType type) {
    s_log->push_back("legacy." + std::to_string(static_cast<int>(type)));
  }
  void onSlide(ge::Ref*, int code) { s_log->push_back("legacy." + std::to_string(code)); }
};

class CheckBoxSliderGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    // The mark is half the size of its box, so the two need different scales to fill the same
    // area. The track is 100 long, so one percent is one point.
    frameOf(20, 20, 0x808080FF, &box);
    frameOf(10, 10, 0xFF0000FF, &cross);
    frameOf(100, 10, 0x404040FF, &track);
    frameOf(100, 10, 0x00FF00FF, &fill);
    frameOf(8, 8, 0xFFFFFFFF, &ball);
  }
  void TearDown() override {
    for (ge::SpriteFrame* f : {box, cross, track, fill, ball})
      if (f) f->release();
    // The log this pointed to ended with the test body, so the pointer must not outlive it.
    s_log = nullptr;
    UiGlTest::TearDown();
  }
  void frameOf(int w, int h, uint32_t colour, ge::SpriteFrame** frame) {
    // The local reference to the texture is dropped at the end, once the frame exists and keeps it
    // in use. The caller receives a retained frame and has to release it.
    ge::Texture2D* t = makeTexture(std::vector<uint32_t>(w * h, colour), w, h);
    *frame = ge::SpriteFrame::createWithTexture(t, Rect(0, 0, w, h));
    (*frame)->retain();
    t->release();
  }
  // Loads no pressed or disabled images, so those states show as a zoom and as grey unless a test
  // adds more.
  CheckBox* checkBox() {
    CheckBox* c = CheckBox::create();
    c->loadTextureBackGround(box);
    c->loadTextureFrontCross(cross);
    return c;
  }
  Slider* slider() {
    Slider* s = Slider::create();
    s->loadBarTexture(track);
    s->loadProgressBarTexture(fill);
    s->loadSlidBallTextureNormal(ball);
    return s;
  }
  ge::SpriteFrame *box = nullptr, *cross = nullptr, *track = nullptr, *fill = nullptr,
                  *ball = nullptr;
};

TEST_F(CheckBoxSliderGl, CheckBoxStatesAndStretch) {
  CheckBox* c = checkBox();
  EXPECT_FALSE(c->isSelected());
  EXPECT_FALSE(c->getRendererFrontCross()->isVisible());
  c->setSelected(true);
  EXPECT_TRUE(c->getRendererFrontCross()->isVisible()) << "shown, no event";
  c->ignoreContentAdaptWithSize(false);
  c->setContentSize(Size(40, 40));
  ge::Scene* scene = makeScene();
  scene->addChild(c);
  frames(scene, 1);
  // 40 / 20 gives 2 for the box and 40 / 10 gives 4 for the mark.
  EXPECT_EQ(2.0f, c->getRendererBackground()->getScaleX());
  EXPECT_EQ(4.0f, c->getRendererFrontCross()->getScaleX()) << "stretched by its own size";

  // Only one of the two disabled images loaded by name: the normal box and mark in grey.
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(box, "test_disabled_box.png");
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(cross, "test_disabled_cross.png");
  using Res = ge::ui::Widget::TextureResType;
  c->loadTextureBackGroundDisabled("test_disabled_box.png", Res::PLIST);
  c->loadTextureFrontCrossDisabled(std::string());
  c->setEnabled(false);
  // Compares pointers: the renderer must use the very state object that the widget class shares,
  // not an equal copy.
  EXPECT_EQ(ge::ui::Widget::getGrayGLProgramState(), c->getRendererBackground()->getGLProgramState());
  EXPECT_TRUE(c->getRendererBackground()->isVisible());
  c->setEnabled(true);
  EXPECT_EQ(ge::ui::Widget::getNormalGLProgramState(),
            c->getRendererBackground()->getGLProgramState());
  // Both: the disabled box in place of the box.
  c->loadTextureFrontCrossDisabled("test_disabled_cross.png", Res::PLIST);
  // The box was enabled again in between, so this is a real change of state that picks the look
  // anew with both images present.
  c->setEnabled(false);
  EXPECT_FALSE(c->getRendererBackground()->isVisible());
  EXPECT_TRUE(c->getRendererFrontCrossDisabled()->isVisible()) << "selected";
  c->setEnabled(true);
  // The cache is shared by the whole process, so the names are taken out again to keep them from
  // other tests.
  ge::SpriteFrameCache::getInstance()->removeSpriteFrameByName("test_disabled_box.png");
  ge::SpriteFrameCache::getInstance()->removeSpriteFrameByName("test_disabled_cross.png");

  EXPECT_NE(nullptr, dynamic_cast<CheckBox*>(ge::ObjectFactory::getInstance()->createObject("CheckBox")));
  CheckBox* copy = static_cast<CheckBox*>(c->clone());
  EXPECT_TRUE(copy->isSelected());
}

TEST_F(CheckBoxSliderGl, CheckBoxRealClicks) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  std::vector<std::string> log;
  s_log = &log;
  LegacyTarget target;
  CheckBox* c = checkBox();
  c->setPosition(Vec2(60, 60));  // 20 x 20: 50..70 each way
  // Captures nothing and reaches the log through the shared pointer. Only a move directly after a
  // move is left out.
  c->addTouchEventListener([](ge::Ref*, TouchType t) {
    static const char* names[] = {"began", "moved", "ended", "canceled"};
    if (t != TouchType::MOVED || s_log->empty() || s_log->back() != "moved")
      s_log->push_back(names[static_cast<int>(t)]);
  });
  c->addClickEventListener([](ge::Ref*) { s_log->push_back("click"); });
  c->addEventListener([](ge::Ref*, CheckBox::EventType t) {
    s_log->push_back(t == CheckBox::EventType::SELECTED ? "selected" : "unselected");
  });
  c->addStudioEventListener([](ge::Ref*, int code) { s_log->push_back("studio." + std::to_string(code)); });
  // The cast turns a LegacyTarget member pointer into the selector type of the base class. Calling
  // it is valid only on an object that really is a LegacyTarget, as target is.
  c->addEventListener(&target, static_cast<CheckBox::SEL_SelectedStateEvent>(&LegacyTarget::onCheck));
  ge::Scene* scene = makeScene();
  scene->addChild(c);
  frames(scene);

  xdotool({"mousemove", "60", "60"});
  xdotool({"mousedown", "1"});
  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  EXPECT_FLOAT_EQ(1.1f, c->getRendererBackground()->getScaleX()) << "zoomed while pressed";
  xdotool({"mouseup", "1"});
  // Six entries: three from touch and click, then the same toggle reported to three listeners. The
  // click comes before the toggle.
  ASSERT_TRUE(runUntil([&] { return log.size() >= 6; })) << log.size();
  EXPECT_EQ((std::vector<std::string>{"began", "ended", "click", "selected", "studio.0", "legacy.0"}),
            log);
  EXPECT_TRUE(c->isSelected());
  EXPECT_FLOAT_EQ(1.0f, c->getRendererBackground()->getScaleX());

  // Press, drag off, release: still toggles; canceled, no click.
  log.clear();
  // The pointer is still over the box. The move that follows goes to x 120, well past the right
  // edge at 70.
  xdotool({"mousedown", "1"});
  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  xdotool({"mousemove", "120", "60"});
  xdotool({"mouseup", "1"});
  // Again six: moved and canceled stand where ended and click stood, and the toggle is still
  // reported three times, now with code 1.
  ASSERT_TRUE(runUntil([&] { return log.size() >= 6; })) << log.size();
  EXPECT_EQ((std::vector<std::string>{"began", "moved", "canceled", "unselected", "studio.1",
                                      "legacy.1"}),
            log);
  EXPECT_FALSE(c->isSelected());
}

TEST_F(CheckBoxSliderGl, SliderValues) {
  Slider* s = slider();  // ignoring size: 100 x 10, track 100
  ge::Scene* scene = makeScene();
  scene->addChild(s);
  frames(scene, 1);
  // On a 100-point track the ball's x and the fill's width equal the value. 150 and -5 are clamped
  // to the ends, and 33.3 shows that fractions are kept.
  const struct {
    float in, stored, ballX, fillWidth;
  } cases[] = {{150, 100, 100, 100}, {-5, 0, 0, 0}, {33.3f, 33.3f, 33.3f, 33.3f}, {25, 25, 25, 25}};
  for (const auto& c : cases) {
    s->setPercent(c.in);
    EXPECT_FLOAT_EQ(c.stored, s->getPercent()) << c.in;
    EXPECT_FLOAT_EQ(c.ballX, s->getSlidBallRenderer()->getPositionX()) << c.in;
    EXPECT_FLOAT_EQ(c.fillWidth,
                    s->getProgressBarRenderer()->getSprite()->getTextureRect().size.width)
        << c.in << ": the fill is cut from its image, unscaled";
  }
  // A maximum of 0 leaves the ball at the left end instead of dividing by zero.
  s->setMaxPercent(0);
  s->setPercent(10);
  EXPECT_EQ(0.0f, s->getPercent());
  EXPECT_EQ(0.0f, s->getSlidBallRenderer()->getPositionX());
  // Restored so that the 25 set below counts as a quarter again.
  s->setMaxPercent(100);

  // Nine slices: the fill's preferred size follows the value.
  s->setScale9Enabled(true);
  s->setContentSize(Size(200, 10));
  frames(scene, 1);
  s->setPercent(25);
  // 25 of 100 on a bar 200 long is 50; the height stays at 10.
  EXPECT_TRUE(s->getProgressBarRenderer()->getPreferredSize().equals(Size(50, 10)));

  // Cap insets are restricted to the bar.
  s->setCapInsets(Rect(10, 2, 300, 4));
  // Width 300 is more than the bar has, so x and width fall to 0; height 4 fits, so y 2 and height
  // 4 stay.
  EXPECT_TRUE(s->getCapInsetsBarRenderer().equals(Rect(0, 2, 0, 4)));

  EXPECT_NE(nullptr, dynamic_cast<Slider*>(ge::ObjectFactory::getInstance()->createObject("Slider")));
  Slider* copy = static_cast<Slider*>(s->clone());
  EXPECT_FLOAT_EQ(25, copy->getPercent());
}

TEST_F(CheckBoxSliderGl, SliderRealDrags) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  std::vector<std::string> log;
  s_log = &log;
  LegacyTarget target;
  Slider* s = slider();
  s->setPosition(Vec2(60, 60));  // track 10..110
  s->setPercent(30);
  // Logs every event unfolded, so that the count can be matched with the legacy calls at the end.
  s->addEventListener([](ge::Ref*, Slider::EventType t) {
    static const char* names[] = {"changed", "down", "up", "canceled"};
    s_log->push_back(names[static_cast<int>(t)]);
  });
  s->addEventListener(&target, static_cast<Slider::SEL_SlidPercentChangedEvent>(&LegacyTarget::onSlide));
  ge::Scene* scene = makeScene();
  scene->addChild(s);
  frames(scene);

  // A press and release without moving: down and up, the value stays.
  xdotool({"mousemove", "30", "60"});
  // x 30 is the 20 percent point of the track, while the ball for 30 percent sits at x 40. A value
  // still at 30 shows that a press does not pull the ball to the pointer.
  xdotool({"click", "1"});
  // Two events, each reported first to the legacy selector and then to the callback.
  ASSERT_TRUE(runUntil([&] { return log.size() >= 4; })) << log.size();
  EXPECT_EQ((std::vector<std::string>{"legacy.0", "down", "legacy.0", "up"}), log);
  EXPECT_FLOAT_EQ(30, s->getPercent());

  // Dragging 20 points right on a 100-point track raises the value by 20, wherever the
  // touch began; past the end it stays at 100; back by 10 lowers it at once.
  log.clear();
  xdotool({"mousedown", "1"});
  ASSERT_TRUE(runUntil([&] { return !log.empty(); }));
  xdotool({"mousemove", "50", "60"});
  ASSERT_TRUE(runUntil([&] { return s->getPercent() > 30; }));
  EXPECT_NEAR(50, s->getPercent(), 0.1);
  xdotool({"mousemove", "159", "60"});
  // The end must be reached before the pointer turns back. If both moves were taken as one, from x
  // 50 to 149, the value would stop at 100 and never drop.
  ASSERT_TRUE(runUntil([&] { return s->getPercent() >= 100; }));
  xdotool({"mousemove", "149", "60"});
  ASSERT_TRUE(runUntil([&] { return s->getPercent() < 100; }));
  // Each move adds its own step to the clamped value: 100 - 10 = 90. Measured from the press at x
  // 30 it would be 30 + 119 = 149, still clamped to 100.
  EXPECT_NEAR(90, s->getPercent(), 0.1);
  xdotool({"mouseup", "1"});
  // Waits for the last event and not for a count, because the number of moves is not fixed.
  ASSERT_TRUE(runUntil([&] { return !log.empty() && log.back() == "up"; })) << log.size();
  std::vector<std::string> own;
  size_t legacy = 0;
  for (const std::string& e : log) {
    if (e == "legacy.0") ++legacy;
    else if (own.empty() || own.back() != e) own.push_back(e);  // moves may come in several
  }
  EXPECT_EQ((std::vector<std::string>{"down", "changed", "up"}), own);
  // What remains after taking out the legacy entries is the unfolded count of the callback's
  // events, so equality means one legacy call for each.
  EXPECT_EQ(log.size() - legacy, legacy) << "the legacy selector gets 0 for every event";
}

}  // namespace
