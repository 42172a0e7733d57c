/*
 * Sends touches and keys to widgets in a running scene and compares the exact order of what the
 * widgets report. For touches, a button inside two nested layouts writes its looks, callbacks and
 * clicks to one shared log, and the layouts add each event that climbs through them. The log is
 * attached only after the scene has been drawn, so building the tree leaves no entries. Keys take
 * the longer way through the window system, so those tests wait for them and keep a separate list
 * in each widget.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/Touch.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Widget.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/Processes.h"

namespace {

using ge::Size;
using ge::Vec2;
using ge::ui::Layout;
using ge::ui::Widget;
using TouchType = Widget::TouchEventType;

// Points at the current case's log while its steps run and is null otherwise. Most writers do not
// check it, so touches may be sent only while it is set.
std::vector<std::string>* s_log = nullptr;

const char* typeName(TouchType t) {
  switch (t) {
    case TouchType::BEGAN: return "began";
    case TouchType::MOVED: return "moved";
    case TouchType::ENDED: return "ended";
    case TouchType::CANCELED: return "canceled";
  }
  // Reached for a value outside the four listed, which a cast from a plain int in legacy() could
  // produce.
  return "?";
}

// A container that notes what climbs through it and can refuse a began touch.
class RecordingLayout : public Layout {
 public:
  // The new object's reference is handed to the autorelease pool, so the layout has to be added to
  // a parent before the pool is next drained.
  static RecordingLayout* create(const std::string& name) {
    auto* layout = new RecordingLayout();
    layout->init();
    layout->setName(name);
    layout->autorelease();
    return layout;
  }
  // Notes the event before deciding, so a refusal shows in the log too. The base call is what
  // carries the event on to the next ancestor: when the panel refuses, the outer layout logs
  // nothing.
  bool interceptTouchEvent(TouchType type, Widget* sender, ge::Touch* touch) override {
    s_log->push_back(getName() + ".intercept." + typeName(type));
    // Only the began event is refused; later ones would still go to the base class.
    if (refuseBegan && type == TouchType::BEGAN) return false;
    return Layout::interceptTouchEvent(type, sender, touch);
  }
  bool refuseBegan = false;
};

// A widget that notes its press looks.
class RecordingWidget : public Widget {
 public:
  static RecordingWidget* create() {
    auto* widget = new RecordingWidget();
    widget->init();
    widget->autorelease();
    return widget;
  }
  // The older callback form passes the event type as an int, so it is cast back to share
  // typeName() with the newer form.
  void legacy(ge::Ref*, int code) {
    s_log->push_back(std::string("btn.selector.") + typeName(static_cast<TouchType>(code)));
  }

 protected:
  void onPressStateChangedToPressed() override { s_log->push_back("btn.look.pressed"); }
  void onPressStateChangedToNormal() override {
    // The normal look can also be set outside the scripted steps, when no log is attached; such a
    // call is left out.
    if (s_log) s_log->push_back("btn.look.normal");
  }
};

// Plain pointers into the scene, which own nothing. The test takes an extra reference to the
// button because one case removes it from the tree.
struct Tree {
  RecordingLayout* outer;  // 160 x 120 at the origin
  RecordingLayout* panel;  // clipping (scissor) 80 x 60 at (20, 20)
  RecordingWidget* button; // 40 x 20 centred at (70, 30) in the panel: 50..90 x 20..40
};

class WidgetTouchGl : public zxtest::UiGlTest {};

// Runs each row of the table on a tree of its own: build, adjust, draw, then play the steps with
// the log attached. Besides the order of events, it checks whether the button looks pressed after
// the first step and after the last.
TEST_F(WidgetTouchGl, ScriptedTouches) {
  using P = Phase;
  struct Step {
    P phase;
    float x, y;  // GL coordinates
  };
  // Button in world space: x 70..110, y 40..60; the panel clips at x 100.
  const struct {
    const char* name;
    // Changes the finished standard tree before it is drawn; null leaves it as it is.
    std::function<void(Tree&)> setup;
    std::vector<Step> steps;
    // The whole log in order. An empty list means that the touch must not reach the button or its
    // ancestors at all.
    std::vector<std::string> want;
    // Read from the button's highlight right after the first step, since a later step may clear
    // it.
    bool claimedAfterBegin;
    bool leftPressed = false;  // refused by an ancestor after the pressed look: no end comes
  } cases[] = {
      {"press and release on the button", nullptr,
       {{P::Began, 80, 50}, {P::Ended, 80, 50}},
       {"btn.look.pressed", "panel.intercept.began", "outer.intercept.began", "btn.touch.began",
        "btn.selector.began", "panel.intercept.ended", "outer.intercept.ended",
        "btn.look.normal", "btn.touch.ended", "btn.selector.ended", "btn.click"},
       true},
      {"inside the button, outside the clipping panel", nullptr,
       {{P::Began, 105, 50}, {P::Ended, 105, 50}}, {}, false},
      {"drag off and release: cancel, no click", nullptr,
       {{P::Began, 80, 50}, {P::Moved, 130, 50}, {P::Ended, 130, 50}},
       {"btn.look.pressed", "panel.intercept.began", "outer.intercept.began", "btn.touch.began",
        "btn.selector.began", "btn.look.normal", "panel.intercept.moved",
        "outer.intercept.moved", "btn.touch.moved", "btn.selector.moved",
        "panel.intercept.ended", "outer.intercept.ended", "btn.touch.canceled",
        "btn.selector.canceled"},
       true},
      {"disabled widget ancestor", [](Tree& t) { t.panel->setEnabled(false); },
       {{P::Began, 80, 50}, {P::Ended, 80, 50}}, {}, false},
      {"invisible scene-graph ancestor", [](Tree& t) { t.outer->setVisible(false); },
       {{P::Began, 80, 50}, {P::Ended, 80, 50}}, {}, false},
      {"propagation off", [](Tree& t) { t.button->setPropagateTouchEvents(false); },
       {{P::Began, 80, 50}, {P::Ended, 80, 50}},
       {"btn.look.pressed", "btn.touch.began", "btn.selector.began", "btn.look.normal",
        "btn.touch.ended", "btn.selector.ended", "btn.click"},
       true},
      {"an ancestor refuses: the press gets no end",
       [](Tree& t) { t.panel->refuseBegan = true; },
       {{P::Began, 80, 50}, {P::Ended, 80, 50}},
       {"btn.look.pressed", "panel.intercept.began", "btn.touch.began", "btn.selector.began"},
       true, true},
      {"touch-hit check refuses a point outside the container",
       [](Tree& t) {
         // With clipping on, the panel's edge at x 100 would already turn away the touch at x 105.
         // Without it the button is hit, and the refusal has to come from the outer layout, which
         // now ends at x 90.
         t.panel->setClippingEnabled(false);
         t.outer->setContentSize(Size(90, 120));
         t.outer->enableTouchHitCheck();
       },
       {{P::Began, 105, 50}, {P::Ended, 105, 50}},
       {"btn.look.pressed", "panel.intercept.began", "outer.intercept.began", "btn.touch.began",
        "btn.selector.began"},
       true, true},
      {"hit-area scale 1.5 widens the hit test by a quarter",
       [](Tree& t) {
         t.panel->setClippingEnabled(false);
         // The 40 point width counts as 60 around the centre at x 90, so the hit area runs from 60
         // to 120. The touch at 62 is a hit although the button is drawn from 70.
         t.button->setHitAreaScale(1.5f, 1.0f);
       },
       {{P::Began, 62, 50}, {P::Cancelled, 62, 50}},
       {"btn.look.pressed", "panel.intercept.began", "outer.intercept.began", "btn.touch.began",
        "btn.selector.began", "btn.look.normal", "btn.touch.canceled", "btn.selector.canceled"},
       true},
      {"hit-area scale: beyond the quarter misses",
       [](Tree& t) {
         t.panel->setClippingEnabled(false);
         // The same hit area starts at x 60, so the touch at 58 falls two points short and nothing
         // is logged.
         t.button->setHitAreaScale(1.5f, 1.0f);
       },
       {{P::Began, 58, 50}, {P::Ended, 58, 50}}, {}, false},
      {"callback removes the widget", [](Tree& t) {
         // The expected log holds a single click, so this listener has to take the place of the
         // one set in the loop below.
         t.button->addClickEventListener([](ge::Ref* sender) {
           s_log->push_back("btn.click");
           // Takes the button out of the tree in the middle of its own callback. The test's extra
           // reference keeps it alive for the highlight check afterwards.
           static_cast<Widget*>(sender)->removeFromParent();
         });
       },
       {{P::Began, 80, 50}, {P::Ended, 80, 50}},
       {"btn.look.pressed", "panel.intercept.began", "outer.intercept.began", "btn.touch.began",
        "btn.selector.began", "panel.intercept.ended", "outer.intercept.ended",
        "btn.look.normal", "btn.touch.ended", "btn.selector.ended", "btn.click"},
       true},
  };

  for (const auto& c : cases) {
    std::vector<std::string> log;
    // The tree is built and the previous scene replaced with no log attached, so looks that change
    // on the way do not count.
    s_log = nullptr;
    ge::Scene* scene = makeScene();
    Tree t;
    t.outer = RecordingLayout::create("outer");
    t.outer->setContentSize(Size(kW, kH));
    t.panel = RecordingLayout::create("panel");
    t.panel->setContentSize(Size(80, 60));
    t.panel->setPosition(Vec2(20, 20));
    t.panel->setClippingEnabled(true);
    t.panel->setClippingType(Layout::ClippingType::SCISSOR);
    t.button = RecordingWidget::create();
    // Otherwise the content size would follow the renderer's size and the 40 x 20 set next would
    // be kept only as the custom size.
    t.button->ignoreContentAdaptWithSize(false);
    t.button->setContentSize(Size(40, 20));
    t.button->setPosition(Vec2(70, 30));
    t.button->setTouchEnabled(true);
    // Three kinds of listener are set side by side. The expected logs fix their order on release:
    // touch callback, selector, then click.
    t.button->addTouchEventListener(
        [](ge::Ref*, TouchType type) { s_log->push_back(std::string("btn.touch.") + typeName(type)); });
    t.button->addTouchEventListener(t.button, toucheventselector(RecordingWidget::legacy));
    t.button->addClickEventListener([](ge::Ref*) { s_log->push_back("btn.click"); });
    scene->addChild(t.outer);
    t.outer->addChild(t.panel);
    t.panel->addChild(t.button);
    // Comes after the whole tree is joined up, so a case can override any setting made above.
    if (c.setup) c.setup(t);
    t.button->retain();
    // The scene must be running before it can be touched, so it is drawn first and the log
    // attached after that.
    frames(scene);
    s_log = &log;
    bool claimed = false;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      touch(c.steps[i].phase, c.steps[i].x, c.steps[i].y);
      if (i == 0) claimed = t.button->isHighlighted();
    }
    // Detached before the log goes out of scope at the end of this round, so a later look change
    // cannot write to a dead vector.
    s_log = nullptr;
    EXPECT_EQ(c.want, log) << c.name;
    EXPECT_EQ(c.claimedAfterBegin, claimed) << c.name;
    // True only for the cases where an ancestor refused: the button gets no end and stays
    // highlighted.
    EXPECT_EQ(c.leftPressed, t.button->isHighlighted()) << c.name;
    t.button->release();
  }
}

// Counts began events to show how many listeners are at work: switching touch on twice must still
// give one event per press, and switching it off must give none.
TEST_F(WidgetTouchGl, ListenerRegistersOnce) {
  ge::Scene* scene = makeScene();
  Widget* w = Widget::create();
  w->ignoreContentAdaptWithSize(false);
  w->setContentSize(Size(20, 20));
  w->setPosition(Vec2(30, 30));
  int began = 0;
  // Adds one for a began event and zero for the others. The counter is captured by reference and
  // so is shared with the callback copied into the clone.
  w->addTouchEventListener([&](ge::Ref*, TouchType type) { began += type == TouchType::BEGAN; });
  scene->addChild(w);
  w->setTouchEnabled(true);
  // Repeated on purpose: a second registration would make the single press below count twice.
  w->setTouchEnabled(true);
  frames(scene);
  touch(Phase::Began, 30, 30);
  touch(Phase::Ended, 30, 30);
  EXPECT_EQ(1, began) << "one listener";
  w->setTouchEnabled(false);
  touch(Phase::Began, 30, 30);
  touch(Phase::Ended, 30, 30);
  EXPECT_EQ(1, began) << "no listener";
  EXPECT_FALSE(w->isSwallowTouches());

  // A clone keeps the callbacks but gets its own listener only when touch is on.
  w->setTouchEnabled(true);
  Widget* copy = w->clone();
  // Moved 70 points to the right, clear of the 20 point wide model, so the press at x 100 can only
  // hit the clone.
  copy->setPosition(Vec2(100, 30));
  scene->addChild(copy);
  frames(scene, 1);
  touch(Phase::Began, 100, 30);
  touch(Phase::Ended, 100, 30);
  // One event from the model's first press and one from the clone; the presses made while touch
  // was off added nothing.
  EXPECT_EQ(2, began) << "the clone fires the model's callback";
}

// Notes the keys its own keyboard listener hands over.
class KeyWidget : public Widget {
 public:
  static KeyWidget* create() {
    auto* widget = new KeyWidget();
    widget->init();
    widget->autorelease();
    return widget;
  }
  // Keeps the list in the widget and not in the shared log, so two widgets listening at once can
  // be told apart.
  void onKeyPressed(ge::EventKeyboard::KeyCode code, ge::Event*) override {
    keys.push_back("pressed." + std::to_string(static_cast<int>(code)));
  }
  void onKeyReleased(ge::EventKeyboard::KeyCode code, ge::Event*) override {
    keys.push_back("released." + std::to_string(static_cast<int>(code)));
  }
  std::vector<std::string> keys;
};

// Sends real key strokes through the X server, first to one listening widget, then with that
// widget switched off and a second one listening.
TEST_F(WidgetTouchGl, KeysReachAWidgetWithItsKeyboardOn) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  ge::Scene* scene = makeScene();
  KeyWidget* w = KeyWidget::create();
  scene->addChild(w);
  w->setKeyboardEnabled(true);
  w->setKeyboardEnabled(true);
  frames(scene);
  xdotool({"key", "a"});
  // The keys arrive some passes later, so the test polls. Waiting for at least two entries, not
  // exactly two, lets doubled entries end the wait and show up in the comparison below.
  ASSERT_TRUE(runUntil([&] { return w->keys.size() >= 2; })) << w->keys.size();
  const std::string a = std::to_string(static_cast<int>(ge::EventKeyboard::KeyCode::KEY_A));
  EXPECT_EQ((std::vector<std::string>{"pressed." + a, "released." + a}), w->keys)
      << "one listener";
  // Switched off, a widget hears nothing; a sibling listener shows the keys still came.
  w->setKeyboardEnabled(false);
  KeyWidget* other = KeyWidget::create();
  scene->addChild(other);
  other->setKeyboardEnabled(true);
  xdotool({"key", "a"});
  // Once the second widget has both entries, the stroke is known to have been delivered. Without
  // it, an unchanged list in the first could just mean that the key was still on its way.
  ASSERT_TRUE(runUntil([&] { return other->keys.size() >= 2; }));
  EXPECT_EQ(2u, w->keys.size());
}

}  // namespace
