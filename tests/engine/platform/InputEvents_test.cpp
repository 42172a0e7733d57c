// Real X input through the desktop window into the event dispatcher.
#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Touch.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/Processes.h"

namespace {

// Stub application whose launch succeeds and whose background changes do nothing. The fixture
// keeps one as a member, so an application object exists for as long as the director and the view
// are in use.
class InputApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// Gives each test a real 320 x 200 window. Input starts in xdotool, passes through the X server
// and GLFW, and reaches the listeners while runUntil pumps the loop. A missing display or tool
// fails the set-up instead of skipping the test.
class InputGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
    dispatcher = ge::connectEventDispatcher();
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    // Creation is wrapped in a lambda that captures nothing, so the helper can call it repeatedly.
    // A view that is still null ends the set-up before the director sees it.
    view = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("InputGl", ge::Rect(0, 0, 320, 200), 1.0f); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    // Design units twice the window's points: a click at (40, 50) is (80, 100).
    view->setDesignResolutionSize(640, 400, ge::ResolutionPolicy::SHOW_ALL);
    // xdotool takes window ids as decimal text, so the native handle goes through an integer to a
    // string.
    window = std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
    director->mainLoop();
  }
  // GoogleTest runs this even when SetUp stopped early, hence the exists() check: asking for the
  // instance could otherwise create a director only to end it. One more loop pass follows end(),
  // so that shutdown work left to the loop is done before the hooks are disconnected.
  void TearDown() override {
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    ge::disconnectEventDispatcher();
  }
  // Alternates engine frames with GLFW event processing until done() holds or ten seconds have
  // passed. The wait handles pending events and sleeps at most 5 ms, so the loop neither spins nor
  // stalls. The last done() call counts a condition met in the final pass, and callers must assert
  // the result.
  template <class F>
  bool runUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      director->mainLoop();
      glfwWaitEventsTimeout(0.005);
    }
    return done();
  }
  // Waits for the tool to finish. The assertion returns from this helper only, so after a failed
  // command the calling test goes on and usually fails in its runUntil.
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    zxtest::RunResult r = zxtest::run(argv, 20);
    ASSERT_EQ(0, r.exitCode) << r.output;
  }

  InputApp app;
  ge::EventDispatcher* dispatcher = nullptr;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  std::string window;
};

TEST_F(InputGl, ClickReachesTheSwallowingListenerInDesignUnitsAndNotTheOneBelow) {
  ASSERT_TRUE(dispatcher->isEnabled()) << "the director enables it with its GL view";
  std::vector<std::string> upper, lower;
  ge::Vec2 began, beganGL, ended;
  auto* top = ge::EventListenerTouchOneByOne::create();
  top->setSwallowTouches(true);
  top->onTouchBegan = [&](ge::Touch* t, ge::Event*) {
    upper.push_back("began");
    began = t->getLocationInView();
    beganGL = t->getLocation();
    // Claims the touch. Combined with swallowing, this is what keeps it from the listener with the
    // later priority.
    return true;
  };
  top->onTouchEnded = [&](ge::Touch* t, ge::Event*) {
    upper.push_back("ended");
    ended = t->getLocationInView();
  };
  auto* below = ge::EventListenerTouchOneByOne::create();
  below->onTouchBegan = [&](ge::Touch*, ge::Event*) {
    lower.push_back("began");
    return true;
  };
  below->onTouchEnded = [&](ge::Touch*, ge::Event*) { lower.push_back("ended"); };
  // Lower fixed priorities are served first, so top at -1 sees the touch before below at 1.
  dispatcher->addEventListenerWithFixedPriority(top, -1);
  dispatcher->addEventListenerWithFixedPriority(below, 1);

  // The display is shared: raise the window and address it directly.
  xdotool({"windowraise", window});
  xdotool({"mousemove", "--window", window, "40", "50"});
  xdotool({"click", "--window", window, "1"});
  ASSERT_TRUE(runUntil([&] { return upper.size() == 2; })) << upper.size();
  EXPECT_EQ((std::vector<std::string>{"began", "ended"}), upper);
  EXPECT_TRUE(lower.empty()) << "swallowed";
  // The tolerance of one design unit is half a window point, which leaves room for rounding.
  EXPECT_NEAR(80, began.x, 1.0f);
  EXPECT_NEAR(100, began.y, 1.0f);
  EXPECT_NEAR(80, beganGL.x, 1.0f);
  // 640 x 400 has the window's own aspect ratio, so SHOW_ALL adds no borders, and y is simply 400
  // - 100 = 300.
  EXPECT_NEAR(300, beganGL.y, 1.0f) << "GL coordinates have y upward";
  EXPECT_NEAR(80, ended.x, 1.0f);

  // Without the swallowing listener the lower one gets the next click.
  dispatcher->removeEventListener(top);
  // The pointer still rests at (40, 50), so no second move is needed.
  xdotool({"click", "--window", window, "1"});
  ASSERT_TRUE(runUntil([&] { return lower.size() == 2; })) << lower.size();
}

TEST_F(InputGl, KeyPressesArriveWithEngineKeyCodes) {
  std::vector<std::pair<int, bool>> keys;
  auto* listener = ge::EventListenerKeyboard::create();
  listener->onKeyPressed = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    keys.emplace_back(static_cast<int>(code), true);
  };
  listener->onKeyReleased = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    keys.emplace_back(static_cast<int>(code), false);
  };
  dispatcher->addEventListenerWithFixedPriority(listener, 1);
  // Sent to the window itself: the display's focus is shared with other programs.
  xdotool({"key", "--window", window, "a", "Escape", "F5", "5"});
  // Four keys with a press and a release each make eight entries. The assertion also keeps the
  // indexing below within range.
  ASSERT_TRUE(runUntil([&] { return keys.size() >= 8; })) << keys.size();
  // Pairs follow the order sent: a is 124, Escape 6, F5 51 and the digit 5 is 81. Each key is
  // released before the next is pressed.
  static const std::pair<int, bool> expected[] = {
      {124, true}, {124, false}, {6, true}, {6, false},
      {51, true}, {51, false}, {81, true}, {81, false},
  };
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(expected[i].first, keys[i].first) << "key " << i;
    EXPECT_EQ(expected[i].second, keys[i].second) << "key " << i;
  }
}

}  // namespace
