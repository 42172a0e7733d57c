// The scroll view and its bars driven by synthetic touches through the window's touch
// entry, with the drag clock replaced and the per-frame update stepped by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Scene.h"
#include "engine/actions/TweenFunction.h"
#include "engine/base/Base64.h"
#include "engine/platform/Device.h"
#include "engine/platform/Image.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/ScrollViewBar.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

using ge::Size;

using zxtest::sizeText;
using ge::Vec2;
using ge::ui::ScrollView;
using ge::ui::ScrollViewBar;
using ge::ui::Widget;
using Event = ScrollView::EventType;

long long g_ms = 0;
long long fakeClock() { return g_ms; }

// A view of 100 x 100 at (30, 10) in the window, vertical, touch on.
class ScrollViewGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    g_ms = 0;
    ScrollView::TEST_setClock(&fakeClock);
  }
  void TearDown() override {
    ScrollView::TEST_setClock(nullptr);
    UiGlTest::TearDown();
  }

  ScrollView* makeView(float innerHeight, bool bounce = false) {
    ScrollView* view = ScrollView::create();
    view->setTouchEnabled(true);
    view->setContentSize(Size(100, 100));
    view->setPosition(Vec2(30, 10));
    view->setInnerContainerSize(Size(100, innerHeight));
    view->setBounceEnabled(bounce);
    scene = makeScene();
    scene->addChild(view);
    frames(scene, 1);
    return view;
  }

  // Presses at (80, y0), moves by dy every msPerMove, waits pauseMs and lifts.
  void drag(float y0, float dy, int moves, int msPerMove, int pauseMs = 0) {
    float y = y0;
    touch(Phase::Began, 80, y);
    for (int i = 0; i < moves; ++i) {
      g_ms += msPerMove;
      y += dy;
      touch(Phase::Moved, 80, y);
    }
    g_ms += pauseMs;
    touch(Phase::Ended, 80, y);
  }

  ge::Scene* scene = nullptr;
};

TEST_F(ScrollViewGl, FlingSpeedIsTwiceTheDragSpeedCappedAt2500) {
  // The view spans window y 10..110; every move stays inside it.
  const struct {
    const char* name;
    float start;
    int slowMoves;  // first moves of 5 points in 100 ms each
    int moves;      // then moves of dy points in ms each
    float dy;
    int ms, pauseMs;
    bool inertia;
    float speed;
  } cases[] = {
      {"six moves of 5 points in 10 ms", 40, 0, 6, 5, 10, 0, true, 1000},
      {"only the last six moves count", 40, 2, 6, 5, 10, 0, true, 1000},
      {"fast drag: capped", 15, 0, 6, 15, 10, 0, true, 2500},
      {"downwards: capped the other way", 105, 0, 6, -15, 10, 0, true, -2500},
      {"a pause before the release is not counted", 40, 0, 6, 5, 10, 2000, true, 1000},
      {"0.54 s of moves: no fling", 40, 0, 6, 5, 90, 0, false, 0},
  };
  for (const auto& c : cases) {
    ScrollView* view = makeView(2000);
    view->jumpToPercentVertical(50);
    const float y0 = view->getInnerContainerPosition().y;
    float y = c.start;
    touch(Phase::Began, 80, y);
    for (int i = 0; i < c.slowMoves; ++i) {
      g_ms += 100;
      touch(Phase::Moved, 80, y += 5);
    }
    for (int i = 0; i < c.moves; ++i) {
      g_ms += c.ms;
      touch(Phase::Moved, 80, y += c.dy);
    }
    g_ms += c.pauseMs;
    touch(Phase::Ended, 80, y);
    // The window's touch entry maps pixels to points within 0.2 percent.
    const float moved = view->getInnerContainerPosition().y - y0;
    EXPECT_NEAR(y - c.start, moved, 0.3) << c.name;
    EXPECT_EQ(c.inertia, view->isInertiaScrolling()) << c.name;
    const float last6 = moved * c.moves / (c.moves + c.slowMoves);  // all moves are equal
    // Twice the average speed of the last six moves, from the points actually moved.
    float speed = 2 * last6 / (6 * c.ms / 1000.0f);
    if (std::fabs(speed) > 2500) speed = std::copysign(2500.0f, speed);
    if (!c.inertia) speed = 0;
    EXPECT_NEAR(c.speed, speed, 5) << c.name;
    EXPECT_NEAR(speed, view->getInertiaInitialVelocity().y, 0.5) << c.name;
    EXPECT_EQ(0, view->getInertiaInitialVelocity().x) << c.name;
  }
}

TEST_F(ScrollViewGl, InertiaWithoutBounceStopsExactlyAtTheEdge) {
  ScrollView* view = makeView(300);  // at the top: y = -200
  drag(40, 5, 6, 10);                // 1000 points per second upwards, glide 286 points
  ASSERT_TRUE(view->isInertiaScrolling());
  float highest = -1000;
  int frames = 0;
  while (view->isInertiaScrolling() && frames++ < 1000) {
    view->update(1.0f / 60);
    highest = std::max(highest, view->getInnerContainerPosition().y);
  }
  EXPECT_FLOAT_EQ(0, view->getInnerContainerPosition().y);
  EXPECT_FLOAT_EQ(0, highest);
  EXPECT_FALSE(view->isAutoScrolling());
}

// A drag to the right end, bounce off: the move that would pass the edge stops exactly at
// it (inner right edge on the view's right boundary).
TEST_F(ScrollViewGl, HorizontalDragStopsAtTheRightEdge) {
  ScrollView* view = makeView(100);
  view->setDirection(ScrollView::Direction::HORIZONTAL);
  view->setInnerContainerSize(Size(150, 100));
  ASSERT_FLOAT_EQ(0, view->getInnerContainerPosition().x);
  float x = 120;
  touch(Phase::Began, x, 50);
  for (int i = 0; i < 8; ++i) {
    g_ms += 10;
    x -= 10;
    touch(Phase::Moved, x, 50);
    if (i == 3) EXPECT_GT(view->getInnerContainerPosition().x, -50) << "short of the edge";
  }
  EXPECT_FLOAT_EQ(-50, view->getInnerContainerPosition().x);
  g_ms += 600;  // no glide
  touch(Phase::Ended, x, 50);
  EXPECT_FLOAT_EQ(-50, view->getInnerContainerPosition().x);
}

// The inner container draws every child; the view's clip alone cuts what is outside. A
// child whose own box lies below the view still shows a descendant that reaches into it.
TEST_F(ScrollViewGl, ContentReachingIntoTheViewIsDrawn) {
  ScrollView* view = makeView(300);  // at the top: the inner container at y = -200
  ge::ui::Layout* row = ge::ui::Layout::create();
  row->setContentSize(Size(100, 20));
  row->setPosition(Vec2(0, 0));  // view y -200 to -180: out of view
  ge::ui::Layout* badge = ge::ui::Layout::create();
  badge->setContentSize(Size(100, 20));
  badge->setPosition(Vec2(0, 220));  // view y 20 to 40
  badge->setBackGroundColorType(ge::ui::Layout::BackGroundColorType::SOLID);
  badge->setBackGroundColor(ge::Color3B(0, 255, 0));
  row->addChild(badge);
  view->addChild(row);
  frames(scene);
  const Pixel p = at(80, 10 + 30);
  EXPECT_EQ(255, p.g);
  EXPECT_EQ(0, at(80, 10 + 60).g) << "nothing else there";
}

TEST_F(ScrollViewGl, InertiaDeceleratesAsQuartEaseOut) {
  ScrollView* view = makeView(3000);
  drag(40, 5, 6, 10);  // 1000 points per second, 1/0.7 s
  const float start = view->getInnerContainerPosition().y;
  const float speed = view->getInertiaInitialVelocity().y;  // 2 x 30 points / 0.06 s
  EXPECT_NEAR(1000, speed, 2);
  const float dt = 1.0f / 64, expected = speed / 700;
  float travelled = 0, elapsed = 0;
  for (int i = 0; i < 10; ++i) {
    elapsed += dt;
    travelled += speed * (1 - ge::tweenfunc::quartEaseOut(elapsed / expected)) * dt;
    view->update(dt);
  }
  EXPECT_NEAR(start + travelled, view->getInnerContainerPosition().y, 0.01);
}

TEST_F(ScrollViewGl, BounceHalvesThePullAndSpringsBackInOneSecond) {
  ScrollView* view = makeView(300, true);
  std::vector<Event> events;
  view->addEventListener([&events](ge::Ref*, Event e) {
    if (e != Event::CONTAINER_MOVED) events.push_back(e);
  });
  // Down from the top: the first move pulls the edge in, the next three move at half speed.
  drag(60, -10, 4, 10, 600);
  const float pulled = view->getInnerContainerPosition().y;
  EXPECT_NEAR(-225, pulled, 0.1);
  ASSERT_TRUE(view->isBouncing());
  EXPECT_FALSE(view->isInertiaScrolling());
  events.clear();
  for (int step = 1; step <= 8; ++step) {
    view->update(0.125f);
    const float want =
        step < 8 ? pulled + (-200 - pulled) * ge::tweenfunc::quintEaseOut(step / 8.0f) : -200;
    EXPECT_NEAR(want, view->getInnerContainerPosition().y, 1e-4) << "step " << step;
  }
  EXPECT_FALSE(view->isAutoScrolling());
  EXPECT_FALSE(view->isBouncing());
  EXPECT_EQ(std::vector<Event>(7, Event::BOUNCE_TOP), events);
}

TEST_F(ScrollViewGl, EdgeEventsRepeatAndContainerMovesSkipTheLegacyListener) {
  struct Legacy : ge::Ref {
    void onEvent(ge::Ref*, int e) { got.push_back(e); }
    std::vector<int> got;
  } legacy;
  ScrollView* view = makeView(300);
  std::vector<int> typed, loader;
  view->addEventListener([&typed](ge::Ref*, Event e) { typed.push_back(static_cast<int>(e)); });
  view->addStudioEventListener([&loader](ge::Ref*, int e) { loader.push_back(e); });
  view->addEventListenerScrollView(&legacy, scrollvieweventselector(Legacy::onEvent));
  drag(60, -10, 2, 300);  // pushing down against the top: the clamped moves are 0
  const int moved = static_cast<int>(Event::CONTAINER_MOVED);
  const int top = static_cast<int>(Event::SCROLL_TO_TOP);
  EXPECT_EQ((std::vector<int>{moved, top, moved, top}), typed);
  EXPECT_EQ(typed, loader);
  EXPECT_EQ((std::vector<int>{top, top}), legacy.got);
}

TEST_F(ScrollViewGl, ChildTouchBecomesADragBeyondTheThreshold) {
  const int dpi = ge::Device::getDPI() > 0 ? ge::Device::getDPI() : 96;
  const float threshold = 0.04375f * dpi;  // 4.2 points at 96 dpi
  ScrollView* view = makeView(300);
  Widget* child = Widget::create();
  child->setTouchEnabled(true);
  child->setContentSize(Size(80, 60));
  child->setPosition(Vec2(50, 250));  // the top of the content: window y 30..90
  view->addChild(child);
  std::vector<Widget::TouchEventType> childEvents;
  child->addTouchEventListener(
      [&childEvents](ge::Ref*, Widget::TouchEventType t) { childEvents.push_back(t); });
  frames(scene, 1);
  const float y0 = view->getInnerContainerPosition().y;

  touch(Phase::Began, 80, 60);
  touch(Phase::Moved, 80, 60 + std::floor(threshold));
  EXPECT_TRUE(child->isHighlighted());
  EXPECT_FLOAT_EQ(y0, view->getInnerContainerPosition().y);
  touch(Phase::Moved, 80, 60 + std::ceil(threshold));
  EXPECT_FALSE(child->isHighlighted());
  EXPECT_NEAR(y0 + 1, view->getInnerContainerPosition().y, 0.01);  // the last step only
  touch(Phase::Moved, 80, 70);
  EXPECT_NEAR(y0 + 6, view->getInnerContainerPosition().y, 0.02);
  touch(Phase::Ended, 80, 70);
  ASSERT_FALSE(childEvents.empty());
  EXPECT_EQ(Widget::TouchEventType::CANCELED, childEvents.back());
}

TEST_F(ScrollViewGl, ProgrammaticScrolls) {
  ScrollView* view = makeView(300);
  const struct {
    const char* name;
    void (*act)(ScrollView*);
    float y;
  } cases[] = {
      {"percent 0 shows the top", [](ScrollView* v) { v->jumpToPercentVertical(0); }, -200},
      {"percent 100 shows the bottom", [](ScrollView* v) { v->jumpToPercentVertical(100); }, 0},
      {"percent 25", [](ScrollView* v) { v->jumpToPercentVertical(25); }, -150},
      {"bottom", [](ScrollView* v) { v->jumpToBottom(); }, 0},
      {"top", [](ScrollView* v) { v->jumpToTop(); }, -200},
      {"a corner needs both directions", [](ScrollView* v) { v->jumpToBottomLeft(); }, -200},
  };
  for (const auto& c : cases) {
    c.act(view);
    EXPECT_FLOAT_EQ(c.y, view->getInnerContainerPosition().y) << c.name;
  }
  view->scrollToBottom(1.0f, false);  // linear
  view->update(0.25f);
  EXPECT_FLOAT_EQ(-150, view->getInnerContainerPosition().y);
  view->update(0.75f);
  EXPECT_FLOAT_EQ(0, view->getInnerContainerPosition().y);
  EXPECT_FALSE(view->isAutoScrolling());
  // A time of 0, even with a first step of 0 s, or below 0 ends at the destination at once.
  const struct { float time, dt; } instant[] = {{0, 0}, {0, 0.1f}, {-1, 0.5f}};
  for (const auto& c : instant) {
    view->jumpToBottom();
    view->scrollToTop(c.time, c.time == 0);
    view->update(c.dt);
    EXPECT_FLOAT_EQ(-200, view->getInnerContainerPosition().y) << c.time << " s, step " << c.dt;
    EXPECT_FALSE(view->isAutoScrolling()) << c.time << " s, step " << c.dt;
  }
  view->setDirection(ScrollView::Direction::BOTH);
  view->setInnerContainerSize(Size(300, 300));
  view->jumpToTopRight();
  EXPECT_EQ(Vec2(-200, -200), view->getInnerContainerPosition());
}

TEST_F(ScrollViewGl, InnerSizeKeepsTheTopAndResizeShowsTheTopLeft) {
  ScrollView* view = makeView(300);
  view->setInnerContainerSize(Size(40, 50));
  EXPECT_EQ("100x100", sizeText(view->getInnerContainerSize()));
  view->setInnerContainerSize(Size(100, 300));
  EXPECT_FLOAT_EQ(-200, view->getInnerContainerPosition().y);
  view->jumpToPercentVertical(50);  // y -100: content top 100 above the view's top
  view->setInnerContainerSize(Size(100, 400));
  EXPECT_FLOAT_EQ(-200, view->getInnerContainerPosition().y);
  view->setContentSize(Size(100, 150));
  EXPECT_FLOAT_EQ(-250, view->getInnerContainerPosition().y);
  view->setContentSize(Size(100, 500));
  EXPECT_EQ("100x500", sizeText(view->getInnerContainerSize()));
  EXPECT_FLOAT_EQ(0, view->getInnerContainerPosition().y);
}

TEST_F(ScrollViewGl, DirectionRebuildsTheBars) {
  ScrollView* view = makeView(300);
  const struct {
    ScrollView::Direction direction;
    bool vertical, horizontal;
  } cases[] = {{ScrollView::Direction::HORIZONTAL, false, true},
               {ScrollView::Direction::BOTH, true, true},
               {ScrollView::Direction::VERTICAL, true, false},
               {ScrollView::Direction::NONE, true, true}};
  for (const auto& c : cases) {
    view->setDirection(c.direction);
    EXPECT_EQ(c.vertical, view->getVerticalScrollBar() != nullptr) << int(c.direction);
    EXPECT_EQ(c.horizontal, view->getHorizontalScrollBar() != nullptr) << int(c.direction);
  }
  view->setScrollBarEnabled(false);
  EXPECT_EQ(nullptr, view->getVerticalScrollBar());
  EXPECT_EQ(255, view->getScrollBarOpacity());
  EXPECT_EQ(ge::Color3B::WHITE, view->getScrollBarColor());
}

TEST_F(ScrollViewGl, CloneCopiesTheContentAndTheFeel) {
  ScrollView* view = makeView(300, true);
  Widget* child = Widget::create();
  child->setContentSize(Size(10, 10));
  view->addChild(child);
  view->setScrollBarWidth(6);
  auto* copy = static_cast<ScrollView*>(view->clone());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ("ScrollView", copy->getDescription());
  EXPECT_EQ(1, copy->getChildrenCount());
  EXPECT_EQ(copy->getInnerContainer(), copy->getChildren().at(0)->getParent());
  EXPECT_EQ("100x300", sizeText(copy->getInnerContainerSize()));
  EXPECT_TRUE(copy->isBounceEnabled());
  EXPECT_FLOAT_EQ(6, copy->getScrollBarWidth());
}

// ---- the bar ------------------------------------------------------------------------------

TEST_F(ScrollViewGl, BuiltInImagesHaveTheHalfCircleAlpha) {
  static const int kAlpha[6][12] = {
      {0, 0, 6, 110, 199, 243, 243, 199, 110, 6, 0, 0},
      {0, 27, 207, 255, 255, 255, 255, 255, 255, 207, 27, 0},
      {6, 207, 255, 255, 255, 255, 255, 255, 255, 255, 208, 7},
      {109, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 109},
      {199, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 199},
      {249, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 248}};
  const struct {
    const char* text;
    int w, h;
  } images[] = {{ScrollViewBar::TEST_halfCircleBase64(), 12, 6},
                {ScrollViewBar::TEST_bodyBase64(), 12, 1}};
  for (const auto& im : images) {
    unsigned char* bytes = nullptr;
    const int n = ge::base64Decode(reinterpret_cast<const unsigned char*>(im.text),
                                   static_cast<unsigned int>(std::string(im.text).size()), &bytes);
    ge::Image image;
    ASSERT_TRUE(n > 0 && image.initWithImageData(bytes, n));
    std::free(bytes);
    ASSERT_EQ(im.w, image.getWidth());
    ASSERT_EQ(im.h, image.getHeight());
    ASSERT_EQ(im.w * im.h * 4, image.getDataLen());
    const unsigned char* p = image.getData();
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < im.w; ++x) {
        const unsigned char* px = p + (y * im.w + x) * 4;
        EXPECT_EQ(im.h == 6 ? kAlpha[y][x] : 255, px[3]) << im.h << " rows, " << x << "," << y;
        EXPECT_EQ(px[3], px[0]) << "white, premultiplied: " << x << "," << y;
      }
  }
}

TEST_F(ScrollViewGl, BarLengthAndPlace) {
  ScrollView* view = ScrollView::create();
  view->setContentSize(Size(200, 400));
  view->setInnerContainerSize(Size(200, 800));
  ScrollViewBar* bar = view->getVerticalScrollBar();
  ASSERT_NE(nullptr, bar);
  bar->onScrolled(Vec2::ZERO);
  // (400 - 40) x 400 / 800 = 180 long, at the top of its track, 20 left of the edge.
  const ge::Rect box = bar->getBoundingBox();
  EXPECT_FLOAT_EQ(180, bar->getProtectedChildren().at(2)->getBoundingBox().size.height);
  EXPECT_EQ(Vec2(180, 200), bar->getPosition()) << box.origin.x;
  EXPECT_FLOAT_EQ(12, bar->getWidth());
  view->jumpToPercentVertical(100);  // content bottom: ratio 0, the bottom of the track
  EXPECT_EQ(Vec2(180, 20), bar->getPosition());
  view->setInnerContainerSize(Size(200, 400));  // content equals the view: the whole track
  EXPECT_FLOAT_EQ(360, bar->getProtectedChildren().at(2)->getBoundingBox().size.height);
  EXPECT_FLOAT_EQ(20, bar->getPosition().y);
  view->setScrollBarWidth(6);
  EXPECT_FLOAT_EQ(6, bar->getWidth());
  EXPECT_FLOAT_EQ(0.5f, bar->getProtectedChildren().at(0)->getScaleX());
  // Content pulled 10 points past an edge: as if it were 200 points longer.
  bar->onScrolled(Vec2(0, -10));  // 360 x 400 / (400 + 200)
  EXPECT_FLOAT_EQ(240, bar->getProtectedChildren().at(2)->getBoundingBox().size.height);
}

TEST_F(ScrollViewGl, BarFadesAndPausesWhileTouched) {
  ScrollView* view = makeView(300);
  ScrollViewBar* bar = view->getVerticalScrollBar();
  EXPECT_FLOAT_EQ(0.2f, bar->getAutoHideTime());
  bar->setAutoHideTime(0.25f);  // steps exact in binary
  bar->onScrolled(Vec2::ZERO);
  EXPECT_EQ(102, bar->getDisplayedOpacity());
  bar->update(0.125f);
  EXPECT_EQ(51, bar->getDisplayedOpacity());
  bar->onTouchBegan();
  bar->update(0.0625f);
  EXPECT_EQ(51, bar->getDisplayedOpacity());
  bar->onTouchEnded();  // the fade was under way: it starts over
  bar->update(0.125f);
  EXPECT_EQ(51, bar->getDisplayedOpacity());
  bar->update(0.25f);
  EXPECT_EQ(0, bar->getDisplayedOpacity());
  bar->onTouchBegan();
  bar->onTouchEnded();  // finished: no restart
  bar->update(0.01f);
  EXPECT_EQ(0, bar->getDisplayedOpacity());
  bar->setOpacity(200);
  EXPECT_EQ(200, bar->getOpacity());
  EXPECT_EQ(0, bar->getDisplayedOpacity());
  bar->onScrolled(Vec2::ZERO);
  EXPECT_EQ(200, bar->getDisplayedOpacity());
}

}  // namespace
