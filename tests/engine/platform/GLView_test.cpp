/*
 * Tests the part of GLView that needs no window, through a stub view: fitting a design size into
 * the frame, touch events, and the pool of host views. The touch fixture connects the event
 * dispatcher, records what its listener receives and clears the touch table afterwards, since that
 * table outlives a view. Two further tests use GLViewImpl without opening a window: the mapping
 * from GLFW keys to engine codes, and the error text left when no display can be reached.
 */
#include "engine/platform/GLView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "tests/engine/platform/ServiceDoubles.h"

namespace {

// Stubs out the window calls, so that GLView's own code runs without a display. end() frees
// nothing here, so the tests drop a view with release().
class PlainView : public ge::GLView {
 public:
  PlainView() = default;
  void end() override {}
  bool isOpenGLReady() override { return false; }
  void swapBuffers() override {}
  void setIMEKeyboardState(bool) override {}
  void* getCocoaWindow() override { return nullptr; }
};

TEST(GLView, DesignResolutionPolicies) {
  using P = ge::ResolutionPolicy;
  // The frame is 1000 x 600 and the design 800 x 600, so the ratios are 1.25 across and 1 down.
  // SHOW_ALL takes the smaller: 800 wide, centred at (1000 - 800) / 2 = 100. NO_BORDER takes the
  // larger: 600 * 1.25 = 750 high, starting at (600 - 750) / 2 = -75, of which 600 / 1.25 = 480
  // design units are visible, from (600 - 480) / 2 = 60. The FIXED policies keep one design side
  // and recompute the other, as in 1000 / 1 = 1000.
  static const struct {
    P policy;
    float scaleX, scaleY, designW, designH;
    ge::Rect viewport;
    ge::Size visible;
    ge::Vec2 origin;
  } cases[] = {
      {P::FIXED_HEIGHT, 1, 1, 1000, 600, {0, 0, 1000, 600}, {1000, 600}, {0, 0}},
      {P::SHOW_ALL, 1, 1, 800, 600, {100, 0, 800, 600}, {800, 600}, {0, 0}},
      {P::NO_BORDER, 1.25f, 1.25f, 800, 600, {0, -75, 1000, 750}, {800, 480}, {0, 60}},
      {P::EXACT_FIT, 1.25f, 1, 800, 600, {0, 0, 1000, 600}, {800, 600}, {0, 0}},
      {P::FIXED_WIDTH, 1.25f, 1.25f, 800, 480, {0, 0, 1000, 600}, {800, 480}, {0, 0}},
  };
  for (const auto& c : cases) {
    const int policy = static_cast<int>(c.policy);
    auto* view = new PlainView();
    view->setFrameSize(1000, 600);
    view->setDesignResolutionSize(800, 600, c.policy);
    EXPECT_FLOAT_EQ(c.scaleX, view->getScaleX()) << policy;
    EXPECT_FLOAT_EQ(c.scaleY, view->getScaleY()) << policy;
    EXPECT_TRUE(ge::Size(c.designW, c.designH).equals(view->getDesignResolutionSize())) << policy;
    EXPECT_TRUE(c.viewport.equals(view->getViewPortRect()))
        << policy << ": " << view->getViewPortRect().origin.x << " "
        << view->getViewPortRect().origin.y << " " << view->getViewPortRect().size.width << " "
        << view->getViewPortRect().size.height;
    EXPECT_TRUE(c.visible.equals(view->getVisibleSize())) << policy;
    EXPECT_TRUE(c.origin.equals(view->getVisibleOrigin())) << policy;
    view->release();
  }
  // A design side that the scale does not divide exactly is rounded up.
  auto* view = new PlainView();
  view->setFrameSize(1001, 600);
  view->setDesignResolutionSize(800, 400, P::FIXED_HEIGHT);
  EXPECT_FLOAT_EQ(668, view->getDesignResolutionSize().width);  // 1001 / 1.5 = 667.3
  view->setFrameSize(1000, 601);
  view->setDesignResolutionSize(400, 600, P::FIXED_WIDTH);
  EXPECT_FLOAT_EQ(241, view->getDesignResolutionSize().height);  // 601 / 2.5 = 240.4
  view->release();
}

TEST(GLView, ZeroDesignSizeOrFrameChangesNothing) {
  auto* view = new PlainView();
  view->setFrameSize(1000, 600);
  // A zero side drops the whole call: the policy stays unset and the design size remains the one
  // setFrameSize() gave.
  view->setDesignResolutionSize(0, 768, ge::ResolutionPolicy::FIXED_HEIGHT);
  EXPECT_EQ(ge::ResolutionPolicy::UNSET, view->getResolutionPolicy());
  EXPECT_TRUE(ge::Size(1000, 600).equals(view->getDesignResolutionSize()));
  view->release();

  view = new PlainView();   // frame still 0 x 0: stored, nothing computed
  view->setDesignResolutionSize(800, 600, ge::ResolutionPolicy::SHOW_ALL);
  EXPECT_TRUE(ge::Size(800, 600).equals(view->getDesignResolutionSize()));
  EXPECT_EQ(ge::ResolutionPolicy::SHOW_ALL, view->getResolutionPolicy());
  EXPECT_EQ(1.0f, view->getScaleX());
  EXPECT_TRUE(view->getViewPortRect().equals(ge::Rect::ZERO));
  view->release();
}

TEST(GLView, ViewportInPointsGoesToTheCameras) {
  zxtest::ViewportRecorder cameras;
  auto* view = new PlainView();
  view->setFrameSize(1000, 600);
  view->setDesignResolutionSize(800, 600, ge::ResolutionPolicy::SHOW_ALL);
  // The x is scaled by 1 and moved by the viewport's left edge: 10 + 100 = 110. SHOW_ALL leaves no
  // offset in y here.
  view->setViewPortInPoints(10, 20, 100, 50);
  EXPECT_TRUE(cameras.viewport.equals(ge::Rect(110, 20, 100, 50)));
  view->release();
}

// Touch events reach a listener on the process's event dispatcher; the view owns the touches.
class GLViewTouches : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
    dispatcher->setEnabled(true);
    auto* listener = ge::EventListenerTouchAllAtOnce::create();
    // Makes a callback that stores its code, 0 to 3 for began, moved, ended and cancelled, with
    // the slots of the touches it was given.
    auto record = [this](int code) {
      return [this, code](const std::vector<ge::Touch*>& touches, ge::Event*) {
        std::vector<int> slots;
        for (ge::Touch* t : touches) slots.push_back(t->getID());
        events.push_back({code, slots});
      };
    };
    listener->onTouchesBegan = record(0);
    listener->onTouchesMoved = record(1);
    listener->onTouchesEnded = record(2);
    listener->onTouchesCancelled = record(3);
    dispatcher->addEventListenerWithFixedPriority(listener, 1);
    view = new PlainView();
    view->setFrameSize(1000, 600);
    view->setDesignResolutionSize(500, 300, ge::ResolutionPolicy::SHOW_ALL);   // scale 2
  }
  void TearDown() override {
    // Leave the process-wide table empty for the next test.
    std::vector<intptr_t> ids(200);
    // The ids from 0 to 199 cover the 100 to 115 used below; ids that are not down are skipped. A
    // test using a larger id would leave it in the table.
    for (int i = 0; i < 200; ++i) ids[i] = i;
    std::vector<float> xs(200, 0), ys(200, 0);
    view->handleTouchesCancel(200, ids.data(), xs.data(), ys.data());
    EXPECT_TRUE(view->getAllTouches().empty());
    view->release();
    // The cancel above still reaches the listener, whose callbacks hold this, so the dispatcher
    // goes after it and before the fixture does.
    ge::disconnectEventDispatcher();
  }
  struct Event {
    int code;
    std::vector<int> slots;
  };
  PlainView* view = nullptr;
  std::vector<Event> events;
};

TEST_F(GLViewTouches, SlotsDuplicatesAndUnknownIds) {
  std::vector<intptr_t> ids;
  std::vector<float> xs, ys;
  for (int i = 0; i < 16; ++i) {
    ids.push_back(100 + i);
    xs.push_back(20.0f * i);
    ys.push_back(10.0f);
  }
  view->handleTouchesBegin(16, ids.data(), xs.data(), ys.data());
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(0, events[0].code);
  EXPECT_EQ(15u, events[0].slots.size());   // the sixteenth is dropped
  EXPECT_EQ(15u, view->getAllTouches().size());
  const ge::Touch* third = view->getAllTouches()[2];
  // getID() is the slot, counted from 0, not the id passed in, which was 102 here.
  EXPECT_EQ(2, third->getID());
  EXPECT_FLOAT_EQ(20.0f, third->getLocationInView().x);   // (40 - 0) / 2
  EXPECT_FLOAT_EQ(5.0f, third->getLocationInView().y);

  view->handleTouchesBegin(1, &ids[3], &xs[3], &ys[3]);   // already down
  intptr_t stranger = 7;
  view->handleTouchesMove(1, &stranger, &xs[0], &ys[0]);  // never began
  view->handleTouchesEnd(1, &stranger, &xs[0], &ys[0]);
  EXPECT_EQ(1u, events.size());

  // Ending slot 4 frees it for the next new touch.
  float x = 100, y = 60;
  view->handleTouchesEnd(1, &ids[4], &x, &y);
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(2, events[1].code);
  EXPECT_EQ(std::vector<int>{4}, events[1].slots);
  // Id 115 was the one dropped above; it now takes slot 4, the only free one.
  view->handleTouchesBegin(1, &ids[15], &x, &y);
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ(std::vector<int>{4}, events[2].slots);
  // The positions equal those of the begin, yet the move is still sent, as one event for both
  // touches.
  view->handleTouchesMove(2, &ids[0], &xs[0], &ys[0]);
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ(1, events[3].code);
  EXPECT_EQ((std::vector<int>{0, 1}), events[3].slots);
}

TEST(GLViewHostViews, PoolTakesInOrderAndReturns) {
  auto* view = new PlainView();
  // Any address serves as a handle here; the ints are the test's own, so the view must not free
  // them.
  int handles[10];
  for (int& h : handles) view->addHostView(&h);
  std::vector<std::thread> takers;
  std::vector<void*> taken(10);
  for (int i = 0; i < 10; ++i) takers.emplace_back([&, i] { taken[i] = view->takeHostView(); });
  for (auto& t : takers) t.join();
  for (void* t : taken) EXPECT_NE(nullptr, t);
  EXPECT_EQ(nullptr, view->takeHostView());
  view->returnHostView(&handles[6]);
  int stranger = 0;
  view->returnHostView(&stranger);   // ignored
  EXPECT_EQ(&handles[6], view->takeHostView());
  EXPECT_EQ(nullptr, view->takeHostView());
  view->release();
}

TEST(GLViewImplKeys, GlfwKeysMapToEngineCodes) {
  // Both ends of a run are checked, as 65 to 90 gives 124 to 149. Two keys may share a code (48
  // and 320 both give 76), and numbers without a code, -1 and 999 among them, give 0.
  static const struct { int glfwKey, code; } cases[] = {
      {-1, 0},    {32, 59},   {39, 67},   {48, 76},   {57, 85},   {65, 124},  {90, 149},
      {96, 123},  {161, 123}, {162, 0},   {256, 6},   {259, 7},   {265, 28},  {269, 24},
      {284, 1},   {290, 47},  {301, 58},  {302, 0},   {314, 0},   {320, 76},  {329, 85},
      {330, 74},  {336, 89},  {343, 19},  {347, 19},  {348, 18},  {999, 0},   {58, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.code, ge::GLViewImpl::keyCodeFor(c.glfwKey)) << "GLFW key " << c.glfwKey;
}

TEST(GLViewImplLaunch, UnreachableDisplayGivesNullAndAReason) {
  const char* saved = std::getenv("DISPLAY");
  // Copied because setenv() may overwrite or free the text getenv() points to; saved serves later
  // only as a flag.
  const std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":987", 1);
  EXPECT_EQ(nullptr, ge::GLViewImpl::createWithRect("x", ge::Rect(0, 0, 64, 64)));
  const std::string reason = ge::GLViewImpl::getLastError();
  EXPECT_NE(std::string::npos, reason.find(":987")) << reason;
  EXPECT_EQ(std::string::npos, reason.find('\n')) << reason;
  unsetenv("DISPLAY");
  EXPECT_EQ(nullptr, ge::GLViewImpl::create("x"));
  EXPECT_EQ("no X display (DISPLAY is not set)", ge::GLViewImpl::getLastError());
  if (saved) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
