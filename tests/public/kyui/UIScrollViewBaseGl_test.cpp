// The scroll view base driven by synthetic touches through the window's touch entry and
// by mouse events through the dispatcher, with fixed frame times.
#include "public/kyui/UIScrollViewBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/LayoutParameter.h"
#include "tests/public/kyui/KyScrollFixture.h"

namespace {

using ge::Size;
using ge::Vec2;
using KyUI::UIScrollViewBase;

// A view of 100 x 100 at (30, 10) in the window (it spans window y 10..110).
class ScrollViewBaseGl : public zxtest::KyScrollGl {
 protected:
  // Builds a view in a scene of its own, which becomes the current scene. The view size is set
  // before the inner size because content smaller than the view is raised to it. The events list
  // is shared between views and not emptied here, so a test that makes several views clears it
  // itself.
  UIScrollViewBase* makeView(Size inner, int direction = UIScrollViewBase::DIRECTION_VERTICAL,
                             bool bounce = false) {
    UIScrollViewBase* view = UIScrollViewBase::create();
    view->setContentSize(Size(100, 100));
    view->setPosition(Vec2(30, 10));
    view->setDirection(direction);
    view->setInnerContainerSize(inner);
    view->setBounceEnabled(bounce);
    view->setScrollEventCallback([this](ge::Ref*, int code) {
      // SCROLLING is left out so that the list holds just the edge and bounce codes, which can be
      // compared exactly.
      if (code != UIScrollViewBase::SCROLLING) events.push_back(code);
    });
    scene = makeScene();
    scene->addChild(view);
    frames(scene, 1);
    return view;
  }
  // The position is the content's lower left corner in the view. With a height of 400 in a view of
  // 100, y = -300 puts the tops together and y = 0 the bottoms.
  static Vec2 pos(UIScrollViewBase* view) { return view->getInnerContainer()->getPosition(); }

  // Presses at (80, y), makes the moves of dy with `framesPerMove` frames before each,
  // waits `framesBeforeRelease` frames and lifts.
  void drag(float y, float dy, int moves, int framesPerMove, int framesBeforeRelease = 0) {
    touch(Phase::Began, 80, y);
    for (int i = 0; i < moves; ++i) {
      // Time passes before a move, not after it, so the press lasts moves x framesPerMove +
      // framesBeforeRelease frames: 6 x 1 + 6 = 12 frames, or 0.2 s. The fling test computes its
      // speeds from this.
      step(framesPerMove);
      y += dy;
      touch(Phase::Moved, 80, y);
    }
    step(framesBeforeRelease);
    touch(Phase::Ended, 80, y);
  }

  ge::Scene* scene = nullptr;
  // Codes in the order reported; the tests expect 0 for the top edge, 1 bottom, 2 left and 3
  // right.
  std::vector<int> events;
};

TEST_F(ScrollViewBaseGl, SizeStepPutsTheContentTopOnTheViewTop) {
  UIScrollViewBase* view = makeView(Size(100, 400));
  // 100 - 400 = -300.
  EXPECT_EQ(Vec2(0, -300), pos(view));
  // Content smaller than the view is raised to it; the indicator stays hidden.
  UIScrollViewBase* small = makeView(Size(40, 30));
  EXPECT_EQ("100x100", zxtest::sizeText(small->getInnerContainerSize()));
  EXPECT_EQ(Vec2(0, 0), pos(small));
  ASSERT_NE(nullptr, small->getScrollIndicator());
  EXPECT_FALSE(small->getScrollIndicator()->isVisible());
  // Children go to the inner container.
  ge::Node* child = ge::Node::create();
  child->setTag(7);
  small->addChild(child);
  EXPECT_EQ(small->getInnerContainer(), child->getParent());
  // Lookup and count go to the inner container as well, so the indicator, a child of the view
  // itself, is not counted.
  EXPECT_EQ(child, small->getChildByTag(7));
  EXPECT_EQ(1, small->getChildrenCount());
  // Without the indicator image the view scrolls without one.
  ge::FileUtils::getInstance()->setSearchPaths(savedPaths);
  UIScrollViewBase* bare = makeView(Size(100, 400));
  // Jumping moves the content and would update the indicator, so this runs that path with none
  // present.
  bare->jumpToBottom();
  EXPECT_EQ(nullptr, bare->getScrollIndicator());
  EXPECT_EQ(Vec2(0, 0), pos(bare));
}

TEST_F(ScrollViewBaseGl, DragWithoutBounceStopsAtTheBoundaries) {
  UIScrollViewBase* view = makeView(Size(100, 400));
  // At the top a downward drag moves nothing and reports the top edge each step.
  drag(90, -10, 3, 1);
  EXPECT_EQ(Vec2(0, -300), pos(view));
  // One report for each of the three moves; the release itself adds none.
  EXPECT_EQ((std::vector<int>{0, 0, 0}), events);
  // Upward by 20 points a step: stops exactly with the content's bottom on the view's.
  events.clear();
  // Without inertia the releases add no travel. The four drags offer 4 x 80 = 320 points for a
  // range of 300, so the last move has to be cut off at the edge.
  view->setInertiaScrollEnabled(false);
  for (int i = 0; i < 4; ++i) drag(15, 20, 4, 1);
  EXPECT_EQ(Vec2(0, 0), pos(view));
  EXPECT_EQ(1, events.back());
  EXPECT_EQ(0, pos(view).x);
}

TEST_F(ScrollViewBaseGl, BounceStopsAThirdBeyondAndSpringsBackInAFifthOfASecond) {
  UIScrollViewBase* view = makeView(Size(100, 400), UIScrollViewBase::DIRECTION_VERTICAL, true);
  touch(Phase::Began, 80, 100);
  // Eight moves of 10 offer 80 points, well past the 33.3 allowed, so the limit and not the finger
  // decides where the content stops.
  for (int i = 0; i < 8; ++i) {
    step();
    touch(Phase::Moved, 80, 100 - 10 * (i + 1));
  }
  // The top edge of the content may come down to H - H/3.
  EXPECT_NEAR(100 - 100.0f / 3, view->getInnerContainer()->getTopBoundary(), 1e-3);
  step();
  touch(Phase::Ended, 80, 20);
  // Out of bounds: a bounce, not a fling.
  EXPECT_TRUE(view->isBouncing());
  EXPECT_FALSE(view->isAutoScrolling());
  events.clear();
  // The bounce lasts 0.2 s: 11 frames are still inside it, and the 13 reached below make 0.217 s.
  step(11);  // 0.183 s
  EXPECT_TRUE(view->isBouncing());
  EXPECT_LT(view->getInnerContainer()->getTopBoundary(), 100);
  step(2);
  EXPECT_FALSE(view->isBouncing());
  EXPECT_FLOAT_EQ(100, view->getInnerContainer()->getTopBoundary());
  // The list was cleared after the release, so this code was reported during the frames of the
  // spring back.
  EXPECT_EQ(UIScrollViewBase::BOUNCE_TOP, events.back());
}

TEST_F(ScrollViewBaseGl, ScrollStepsTestTheEdgesTheirDirectionFaces) {
  using V = UIScrollViewBase;
  // The result is false when an edge stopped the step, even if part of it was made. From y = -300
  // a step of 350 would end at 50; it is cut to 0, returns false and reports the bottom. With both
  // axes the horizontal edge is reported first: a step of (-500, -500) stops at x = 100 - 300 =
  // -200 and gives 3, then 0.
  const struct {
    const char* name;
    int direction;
    Vec2 step;
    Vec2 expected;  // from (0, -300), a 300 x 400 content in the 100 x 100 view
    bool result;
    std::vector<int> events;
  } cases[] = {
      {"both, right against the left edge", V::DIRECTION_BOTH, {20, 0}, {0, -300}, false, {2}},
      {"both, free", V::DIRECTION_BOTH, {-50, 10}, {-50, -290}, true, {}},
      {"both, past the right and top edges", V::DIRECTION_BOTH, {-500, -500}, {-200, -300}, false, {3, 0}},
      {"both, zero is not tested", V::DIRECTION_BOTH, {0, 0}, {0, -300}, true, {}},
      {"horizontal ignores dy", V::DIRECTION_HORIZONTAL, {-30, 50}, {-30, -300}, true, {}},
      {"horizontal, past the right edge", V::DIRECTION_HORIZONTAL, {-250, 0}, {-200, -300}, false, {3}},
      {"vertical ignores dx", V::DIRECTION_VERTICAL, {-30, 50}, {0, -250}, true, {}},
      {"vertical, past the bottom edge", V::DIRECTION_VERTICAL, {0, 350}, {0, 0}, false, {1}},
      {"none", V::DIRECTION_NONE, {10, 10}, {0, -300}, true, {}},
  };
  for (const auto& c : cases) {
    // Each case gets a new view, since the expected positions are counted from the untouched
    // start.
    UIScrollViewBase* view = makeView(Size(300, 400), c.direction);
    events.clear();
    EXPECT_EQ(c.result, view->scrollChildren(c.step.x, c.step.y)) << c.name;
    EXPECT_EQ(c.expected, pos(view)) << c.name;
    EXPECT_EQ(c.events, events) << c.name;
  }
}

TEST_F(ScrollViewBaseGl, FlingIsTheAverageSpeedOfThePressCappedAndDecelerating) {
  // The speed is the dragged distance over the time pressed. 60 points in 6 frames give 60 / 0.1 =
  // 600; six idle frames before the release halve that to 300. 80 points in a single frame would
  // be 4800 and are capped at 4000. With no frame during the press there is no time to divide by,
  // and no fling.
  const struct {
    const char* name;
    int moves, framesPerMove, framesBeforeRelease;
    float dy;
    float speed;  // expected fling speed, 0 for none
  } cases[] = {
      {"60 points in 0.1 s", 6, 1, 0, 10, 600},
      {"a pause lowers the average", 6, 1, 6, 10, 300},
      {"no frame while pressed", 6, 0, 0, 10, 0},
      {"one frame of 0.0167 s flings, capped", 8, 0, 1, 10, 4000},
      {"downwards", 3, 2, 0, -20, 600},
  };
  for (const auto& c : cases) {
    // The content is tall enough that no fling meets an edge: halfway is y = -19950, and the
    // longest fling covers 4000 x 4000 / 2000 = 8000 points.
    UIScrollViewBase* view = makeView(Size(100, 40000));
    view->jumpToPercentVertical(50);
    const float before = pos(view).y;
    // Upward drags start near the view's bottom and downward ones near its top, which keeps the
    // touch within window y 10..110.
    drag(c.dy > 0 ? 15 : 105, c.dy, c.moves, c.framesPerMove, c.framesBeforeRelease);
    // The window's touch conversion is exact to about 0.2 %.
    const float dragged = c.moves * c.dy;
    const float released = pos(view).y;
    EXPECT_NEAR(before + dragged, released, 0.002f * std::fabs(dragged)) << c.name;
    EXPECT_EQ(c.speed > 0, view->isAutoScrolling()) << c.name;
    int frames = 0;
    // The limit turns a fling that never ends into a failure instead of a hang; the longest
    // expected one takes 4 s, or 240 frames.
    while (view->isAutoScrolling() && frames < 1000) {
      step();
      ++frames;
    }
    // v / 1000 seconds and v^2 / 2000 points, to within one frame.
    const float flung = std::fabs(pos(view).y - released);
    // This is constant deceleration by 1000 points per second squared: 600 stops after 0.6 s, or
    // 36 frames, having covered 180 points.
    const float expected = c.speed * c.speed / 2000;
    EXPECT_LE(flung, expected * 1.005f + 1e-3f) << c.name;
    // The lower bound allows for one frame of travel at the starting speed, 10 points at 600.
    EXPECT_GE(flung, expected * 0.995f - c.speed * kDt) << c.name;
    EXPECT_NEAR(c.speed / 1000 * 60, frames, 1.5) << c.name;
    if (c.speed > 0) {
      EXPECT_EQ(c.dy > 0, pos(view).y > released) << c.name;
    }
  }
}

TEST_F(ScrollViewBaseGl, AxisLockKeepsTheTouchOnItsFirstDirection) {
  UIScrollViewBase* view = makeView(Size(100, 400));
  view->jumpToPercentVertical(50);
  const float start = pos(view).y;
  touch(Phase::Began, 80, 60);
  step();
  touch(Phase::Moved, 80.5f, 60.4f);  // 0.64 points: undecided, scrolls 0.4
  EXPECT_NEAR(start + 0.4f, pos(view).y, 1e-3);
  step();
  // From the press point the finger is now 1.5 across and 0.8 up. Sideways is larger, and as this
  // view scrolls only vertically, the 0.4 already scrolled is taken back.
  touch(Phase::Moved, 81.5f, 60.8f);  // decided sideways: back to the press point's y
  EXPECT_NEAR(start, pos(view).y, 1e-3);
  step();
  // In total the finger is now 30 up and 15 across, so a fresh decision would be vertical; the
  // first one has to hold.
  touch(Phase::Moved, 95, 90);
  EXPECT_NEAR(start, pos(view).y, 1e-3);
  // The release is locked too: no vertical fling from the unlocked 30 points.
  touch(Phase::Ended, 95, 90);
  // Some frames have to run, because a fling would show only in later steps and not at the
  // release.
  step(5);
  EXPECT_NEAR(start, pos(view).y, 1e-3);
}

// Within five points a press still belongs to the child and the content rests; beyond that the
// view takes the touch over and the child loses its highlight.
TEST_F(ScrollViewBaseGl, DragOnAChildWidgetScrollsOnlyBeyondFivePoints) {
  UIScrollViewBase* view = makeView(Size(100, 400));
  view->jumpToPercentVertical(50);
  const float start = pos(view).y;
  ge::ui::Widget* button = ge::ui::Widget::create();
  button->ignoreContentAdaptWithSize(false);
  button->setContentSize(Size(60, 60));
  // Anchored at its corner, the button starts at x = 30 + 10 = 40 and y = 10 + start + (20 -
  // start) = 30. Subtracting start cancels the scroll offset, so the touches at y 50 to 62 all lie
  // on it.
  button->setAnchorPoint(Vec2(0, 0));
  // Window (40, 30)..(100, 90) at this scroll position.
  button->setPosition(Vec2(10, 20 - start));
  button->setTouchEnabled(true);
  view->addChild(button);
  frames(scene, 1);
  touch(Phase::Began, 70, 50);
  EXPECT_TRUE(button->isHighlighted());
  step();
  touch(Phase::Moved, 70, 54);
  EXPECT_TRUE(button->isHighlighted());
  EXPECT_NEAR(start, pos(view).y, 1e-3);
  step();
  touch(Phase::Moved, 70, 62);
  EXPECT_FALSE(button->isHighlighted());
  // The content moves 62 - 54 = 8, the last move alone; the first 4 points, made before scrolling
  // began, are not caught up.
  EXPECT_NEAR(start + 8, pos(view).y, 0.02);
  touch(Phase::Ended, 70, 62);
  EXPECT_TRUE(view->isAutoScrolling());  // the drag's release flings
}

TEST_F(ScrollViewBaseGl, WheelStepsTwentyPointsPerUnit) {
  // A wheel value of 2 moves 2 x 20 = 40 points, and -1.5 in a horizontal view moves x by -30. An
  // event over the view is consumed even if nothing moves, as at the top edge or with no
  // direction, but not when the content fits. The view spans x 30..130 and both borders count as
  // outside.
  const struct {
    const char* name;
    int direction;
    Size inner;
    float scrollY;
    float x, y;  // cursor
    Vec2 moved;
    bool consumed;
  } cases[] = {
      {"vertical", UIScrollViewBase::DIRECTION_VERTICAL, Size(100, 400), 2, 80, 60, Vec2(0, 40), true},
      {"vertical back at the top", UIScrollViewBase::DIRECTION_VERTICAL, Size(100, 400), -1, 80, 60,
       Vec2(0, 0), true},
      {"horizontal scrolls sideways", UIScrollViewBase::DIRECTION_HORIZONTAL, Size(400, 100), -1.5f,
       80, 60, Vec2(-30, 0), true},
      {"both uses y", UIScrollViewBase::DIRECTION_BOTH, Size(400, 400), 1, 80, 60, Vec2(0, 20), true},
      {"content fits", UIScrollViewBase::DIRECTION_VERTICAL, Size(100, 80), 1, 80, 60, Vec2(0, 0),
       false},
      {"direction none", UIScrollViewBase::DIRECTION_NONE, Size(100, 400), 1, 80, 60, Vec2(0, 0), true},
      {"on the left edge", UIScrollViewBase::DIRECTION_VERTICAL, Size(100, 400), 1, 30, 60,
       Vec2(0, 0), false},
      {"on the right edge", UIScrollViewBase::DIRECTION_VERTICAL, Size(100, 400), 1, 130, 60,
       Vec2(0, 0), false},
      {"outside", UIScrollViewBase::DIRECTION_VERTICAL, Size(100, 400), 1, 10, 60, Vec2(0, 0), false},
  };
  for (const auto& c : cases) {
    UIScrollViewBase* view = makeView(c.inner, c.direction);
    const Vec2 before = pos(view);
    // The helper returns true when the event was passed on, hence the negation.
    EXPECT_EQ(!c.consumed, mouse(kMouseScroll, c.x, c.y, -1, c.scrollY)) << c.name;
    EXPECT_EQ(before + c.moved, pos(view)) << c.name;
    // The wheel sets the position at once and starts no animation.
    EXPECT_FALSE(view->isAutoScrolling()) << c.name;
  }
}

// Exposes the protected button flags of the view and records how they stand while the mouse up
// hook runs.
class ButtonRecorder : public UIScrollViewBase {
 public:
  static ButtonRecorder* create() {
    auto* v = new ButtonRecorder();
    v->init();
    // The autorelease pool owns the new view until a parent retains it, so it has to be added to a
    // scene before the pool is drained.
    v->autorelease();
    return v;
  }
  bool handleMouseUp(ge::EventMouse*, float x, float y) override {
    seen.push_back({leftMouseDown_, rightMouseDown_, middleMouseDown_, x, y});
    // Consumes right button releases only, so the test can see both outcomes of the hook.
    return rightMouseDown_;
  }
  struct Up {
    bool left, right, middle;
    float x, y;
  };
  std::vector<Up> seen;
  bool anyDown() const { return leftMouseDown_ || rightMouseDown_ || middleMouseDown_; }
};

TEST_F(ScrollViewBaseGl, MouseUpHookSeesTheReleasedButton) {
  ButtonRecorder* view = ButtonRecorder::create();
  view->setContentSize(Size(100, 100));
  view->setPosition(Vec2(30, 10));
  scene = makeScene();
  scene->addChild(view);
  frames(scene, 1);
  // The helper's last argument is the button: 1 sets the right flag and 0 the left one.
  EXPECT_TRUE(mouse(kMouseDown, 50, 50, 1));  // passed on: the down hook says no
  EXPECT_TRUE(view->anyDown());
  EXPECT_FALSE(mouse(kMouseUp, 50, 50, 1));  // consumed by the hook
  ASSERT_EQ(1u, view->seen.size());
  EXPECT_TRUE(view->seen[0].right);
  EXPECT_FALSE(view->seen[0].left);
  EXPECT_EQ(50, view->seen[0].x);  // design coordinates, not the view's space
  // The flag is still set inside the hook and is cleared after it, even though the hook consumed
  // the event.
  EXPECT_FALSE(view->anyDown());
  mouse(kMouseDown, 50, 50, 0);
  EXPECT_TRUE(mouse(kMouseUp, 50, 50, 0));
  EXPECT_TRUE(view->seen.back().left);
  EXPECT_TRUE(mouse(kMouseUp, 130, 50, 1));  // on the right edge: ignored
  // Two entries: the right release and the left one. The release on the border never reached the
  // hook.
  EXPECT_EQ(2u, view->seen.size());
}

TEST_F(ScrollViewBaseGl, RequestsAndJumpsReachTheirDestinations) {
  using V = UIScrollViewBase;
  // Vertical percentages count from the top and horizontal ones from the left. 25 percent of the
  // 300 point range gives -300 + 75 = -225, and 50 percent of the 200 point width range gives x =
  // -100. Corner jumps need both directions; with one they do nothing.
  const struct {
    const char* name;
    int direction;
    void (*jump)(V*);
    Vec2 expected;  // from the start position (0, -300) of a 300 x 400 content
  } cases[] = {
      {"bottom", V::DIRECTION_VERTICAL, [](V* v) { v->jumpToBottom(); }, Vec2(0, 0)},
      {"top", V::DIRECTION_VERTICAL, [](V* v) { v->jumpToTop(); }, Vec2(0, -300)},
      {"percent 25", V::DIRECTION_VERTICAL, [](V* v) { v->jumpToPercentVertical(25); }, Vec2(0, -225)},
      {"right", V::DIRECTION_HORIZONTAL, [](V* v) { v->jumpToRight(); }, Vec2(-200, -300)},
      {"horizontal percent 50", V::DIRECTION_HORIZONTAL, [](V* v) { v->jumpToPercentHorizontal(50); },
       Vec2(-100, -300)},
      {"corner, vertical: nothing", V::DIRECTION_VERTICAL, [](V* v) { v->jumpToBottomRight(); },
       Vec2(0, -300)},
      {"corner, both", V::DIRECTION_BOTH, [](V* v) { v->jumpToBottomRight(); }, Vec2(-200, 0)},
      {"both percent", V::DIRECTION_BOTH,
       [](V* v) { v->jumpToPercentBothDirection(Vec2(100, 100)); }, Vec2(-200, 0)},
      {"below the range is clamped", V::DIRECTION_VERTICAL,
       [](V* v) { v->jumpToDestination(Vec2(0, -1000)); }, Vec2(0, -300)},
      {"a positive coordinate is not", V::DIRECTION_VERTICAL,
       [](V* v) { v->jumpToDestination(Vec2(0, 50)); }, Vec2(0, 50)},
  };
  for (const auto& c : cases) {
    UIScrollViewBase* view = makeView(Size(300, 400), c.direction);
    events.clear();
    c.jump(view);
    EXPECT_EQ(c.expected, pos(view)) << c.name;
    // Jumps stay silent even when they land exactly on an edge.
    EXPECT_TRUE(events.empty()) << c.name;
  }
  // An attenuated request arrives after its time; a linear one moves evenly.
  UIScrollViewBase* view = makeView(Size(100, 400));
  view->scrollToBottom(0.5f, true);
  // 29 frames are 0.483 s, just short of the half second; the two further ones pass it.
  step(29);
  EXPECT_TRUE(view->isAutoScrolling());
  EXPECT_LT(pos(view).y, 0);
  step(2);
  EXPECT_FALSE(view->isAutoScrolling());
  EXPECT_NEAR(0, pos(view).y, 0.5);  // the last frame may stop short
  view->scrollToTop(0.5f, false);
  // 15 frames are half the time, and at an even speed half of the 300 points.
  step(15);
  EXPECT_NEAR(-150, pos(view).y, 0.5);
  step(16);
  EXPECT_FALSE(view->isAutoScrolling());
  EXPECT_FLOAT_EQ(-300, pos(view).y);
  view->scrollToTopLeft(0.5f, false);  // vertical: nothing
  EXPECT_FALSE(view->isAutoScrolling());
}

// A slowing request ends on its destination even when the frames do not add up to its
// time exactly: nine frames of 1/60 s make a little more than 0.15 s, and the last one,
// whose speed ends below zero, still covers the rest of the way.
TEST_F(ScrollViewBaseGl, SlowingRequestArrivesWhateverTheFrameTimes) {
  const struct {
    const char* name;
    float time;
  } cases[] = {{"0.15 s", 0.15f}, {"0.3 s", 0.3f}, {"0.2 s", 0.2f}};
  for (const auto& c : cases) {
    UIScrollViewBase* view = makeView(Size(100, 1100));
    ASSERT_FLOAT_EQ(-1000, pos(view).y) << c.name;
    view->scrollToBottom(c.time, true);
    // The cast drops a fraction, and rounding may put the quotient just below a whole number. Two
    // more frames get past the end either way: 0.15 s needs about 9 and gets 10 or 11.
    step(static_cast<int>(c.time / kDt) + 2);
    EXPECT_FALSE(view->isAutoScrolling()) << c.name;
    // Over 1000 points this is a tight bound, so a last frame left out or cut short would show.
    EXPECT_NEAR(0, pos(view).y, 0.01) << c.name;
  }
}

TEST_F(ScrollViewBaseGl, IndicatorShowsTheVisiblePartAndFades) {
  UIScrollViewBase* view = makeView(Size(100, 400));
  view->jumpToPercentVertical(50);
  ge::Sprite* bar = view->getScrollIndicator();
  ASSERT_NE(nullptr, bar);
  EXPECT_EQ(view, bar->getParent());  // does not scroll with the content
  EXPECT_TRUE(bar->isVisible());
  // The bar is a sprite stretched by its scale, so its shown size is content size times scale: 100
  // x 100 / 400 = 25.
  EXPECT_FLOAT_EQ(25, bar->getContentSize().height * bar->getScaleY());  // H^2 / h
  EXPECT_FLOAT_EQ(5, bar->getContentSize().width * bar->getScaleX());
  // Its x is the view's right border. The bar has 100 - 25 = 75 points of travel, and halfway that
  // is 37.5.
  EXPECT_EQ(Vec2(100, 37.5f), bar->getPosition());  // (H - 25) x 0.5
  EXPECT_EQ(255, bar->getOpacity());
  // After one second the bar is partly faded, and after 121 frames, just over two seconds, it is
  // gone. A new jump brings it back at full opacity.
  step(60);
  EXPECT_LT(bar->getOpacity(), 140);
  step(61);
  EXPECT_EQ(0, bar->getOpacity());
  view->jumpToTop();
  // At the top the bar sits at the end of its travel, 100 - 25 = 75.
  EXPECT_EQ(75, bar->getPositionY());
  EXPECT_EQ(255, bar->getOpacity());
}

TEST_F(ScrollViewBaseGl, ControlBaseLayoutParameters) {
  using P = ge::ui::LayoutParameter;
  const ge::ui::Margin margin(1, 2, 3, 4);
  // The cases probe both ends of the accepted ranges: 1 to 9 relative to the parent, 10 to 21
  // relative to another widget. A value outside its range leaves the view without a relative
  // parameter.
  const struct {
    const char* name;
    int align;
    bool toWidget;
    bool set;
  } cases[] = {
      {"parent 0", 0, false, false}, {"parent 1", 1, false, true},  {"parent 9", 9, false, true},
      {"parent 10", 10, false, false}, {"widget 9", 9, true, false}, {"widget 10", 10, true, true},
      {"widget 21", 21, true, true},  {"widget 22", 22, true, false},
  };
  for (const auto& c : cases) {
    UIScrollViewBase* view = UIScrollViewBase::create();
    if (c.toWidget)
      view->setRelativeToWidget(c.align, "other", "me", margin);
    else
      view->setRelativeToParent(c.align, "me", margin);
    // The cast gives null both for an absent parameter and for one of another type, so one check
    // covers both.
    auto* p = dynamic_cast<ge::ui::RelativeLayoutParameter*>(view->getLayoutParameter(P::Type::RELATIVE));
    EXPECT_EQ(c.set, p != nullptr) << c.name;
    if (!p) continue;
    EXPECT_EQ(c.align, static_cast<int>(p->getAlign())) << c.name;
    EXPECT_EQ("me", p->getRelativeName()) << c.name;
    EXPECT_EQ(c.toWidget ? "other" : "", p->getRelativeToWidgetName()) << c.name;
    EXPECT_EQ(margin, p->getMargin()) << c.name;
  }
  UIScrollViewBase* view = UIScrollViewBase::create();
  view->setLinearGravity(42, margin);
  auto* linear = dynamic_cast<ge::ui::LinearLayoutParameter*>(view->getLayoutParameter(P::Type::LINEAR));
  ASSERT_NE(nullptr, linear);
  // Gravity is not checked against a range as the alignments are; 42 arrives unchanged.
  EXPECT_EQ(42, static_cast<int>(linear->getGravity()));
  // A plain node gets nothing (and nothing breaks).
  KyUI::UIControlBase plain;
  plain.setControlNode(ge::Node::create());
  plain.setRelativeToParent(1, "me", margin);
  plain.setLinearGravity(1, margin);
  // The same calls are repeated with no node at all. Nothing is compared here; the check is that
  // the calls return.
  plain.setControlNode(nullptr);
  plain.setRelativeToParent(1, "me", margin);
}

TEST_F(ScrollViewBaseGl, ToastGeometryFollowsTheWindow) {
  // The view that shows the message is never added to this scene. The panel is looked up in the
  // scene, so it has to be attached there and not to the view.
  scene = makeScene();
  frames(scene, 1);
  UIScrollViewBase* view = UIScrollViewBase::create();
  view->showMessage("hello", 2.0f);
  ge::Node* panel = scene->getChildByName("messageBox");
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ("128x80", zxtest::sizeText(panel->getContentSize()));  // 0.8 W on the desktop
  // With the anchor in its middle, the panel is centred across the window, its centre at 15
  // percent of the height.
  EXPECT_EQ(Vec2(kW * 0.5f, kH * 0.15f), panel->getPosition());
  EXPECT_EQ(Vec2(0.5f, 0.5f), panel->getAnchorPoint());
}

}  // namespace
