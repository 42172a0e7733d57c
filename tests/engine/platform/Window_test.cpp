/*
 * Opens real windows on an X display and checks what the engine makes of them: context bits, child
 * windows, resizes and moves, captured frames, mouse and key input, focus. The fixture creates a
 * view and hands it to the director. Tests then act from outside through xdotool or Xlib, or call
 * the installed GLFW callbacks directly, and run frames or poll events until the effect shows.
 * Results are collected on the receiving side, in the application's last frame report, in a
 * recorded viewport or in vectors filled by event listeners. Changes made from outside arrive
 * asynchronously, so those tests wait for a condition with a deadline before they check details.
 */
#include "engine/platform/GLViewImpl.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/EventMouse.h"
#include "engine/base/IMEDelegate.h"
#include "engine/base/Touch.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "tests/engine/platform/ServiceDoubles.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/Processes.h"

// Last: Xlib defines macros such as None.
#include <X11/Xlib.h>
#include <cstring>
#include "tests/support/TestPaths.h"

namespace {

// The latest frame report. The count shows that a new report came even when its numbers equal the
// previous ones.
struct FrameReport {
  int x = 0, y = 0, w = 0, h = 0;
  float zoomX = 0, zoomY = 0;
  int count = 0;
};

class WindowApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
  void onWindowFrameChanged(int x, int y, int w, int h, float zx, float zy) override {
    // The new value is built in full before it is assigned, so last.count + 1 still reads the old
    // count.
    last = {x, y, w, h, zx, zy, last.count + 1};
  }
  FrameReport last;
};

class WindowGl : public ::testing::Test {
 protected:
  // windowRect() is virtual and is called here, not in a constructor, so that a derived fixture's
  // rectangle is used.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy(
        [&] { return ge::GLViewImpl::createWithRect("WindowGl", windowRect(), 1.0f); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
  }
  void TearDown() override {
    // SetUp() may have stopped before it asked for the director, hence the check. The dispatcher
    // is disconnected only after the last mainLoop().
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    ge::disconnectEventDispatcher();
  }
  // Right of the program's own 960 x 640 window on the 1280 x 800 test screen, so that a
  // screenshot of it in a parallel test is not covered.
  virtual ge::Rect windowRect() const { return ge::Rect(960, 0, 320, 200); }
  // Runs frames until done() or 10 s pass; returns done().
  template <class F>
  bool runUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      director->mainLoop();
      // The wait returns early when an event arrives, and it runs the window's callbacks from
      // within.
      glfwWaitEventsTimeout(0.005);
    }
    return done();
  }
  void expectCaptureOfTheFrameDue(ge::Director::CaptureReadBack mode, unsigned int lag);
  WindowApp app;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
};

TEST_F(WindowGl, ContextHasRequestedBitsAndTenHostViews) {
  // These are the six values passed to setGLContextAttrs() in SetUp(), in the same order, read
  // back from the current context.
  static const struct { GLenum name; int bits; const char* what; } cases[] = {
      {GL_RED_BITS, 8, "red"},     {GL_GREEN_BITS, 8, "green"}, {GL_BLUE_BITS, 8, "blue"},
      {GL_ALPHA_BITS, 8, "alpha"}, {GL_DEPTH_BITS, 24, "depth"}, {GL_STENCIL_BITS, 8, "stencil"},
  };
  for (const auto& c : cases) {
    GLint bits = 0;
    glGetIntegerv(c.name, &bits);
    EXPECT_EQ(c.bits, bits) << c.what;
  }
  EXPECT_TRUE(ge::Size(320, 200).equals(view->getFrameSize()));

  void* views[10];
  for (void*& v : views) {
    v = view->takeHostView();
    ASSERT_NE(nullptr, v);
    ASSERT_NE(nullptr, ge::Application::getHostView(v));
  }
  // Ten views are out, so the eleventh request gets null.
  EXPECT_EQ(nullptr, view->takeHostView());
  // X11 places children from the top left: no flip.
  ge::Application::setHostViewFrame(views[0], 10, 20, 300, 150);
  // A connection of its own sees only what has reached the X server, not what the engine believes
  // it has set.
  Display* display = zxtest::retryWhileDisplayBusy([] { return XOpenDisplay(nullptr); });
  ASSERT_NE(nullptr, display);
  // The handle from getHostView() is the inner window. Its parent is the container that
  // setHostViewFrame() placed, so the tree is queried to find it.
  const Window inner =
      static_cast<Window>(reinterpret_cast<uintptr_t>(ge::Application::getHostView(views[0])));
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(display, inner, &root, &parent, &children, &count));
  // Xlib allocates the child list and the caller has to free it; without children the pointer is
  // null.
  if (children) XFree(children);
  int x, y;
  unsigned int w, h, border, depth;
  // X gives positions relative to the parent window. The container therefore reports 10, 20 with
  // 300 x 150, while the inner window reports x = 0 and the same width, so it spans the container.
  XGetGeometry(display, parent, &root, &x, &y, &w, &h, &border, &depth);
  EXPECT_EQ(10, x);
  EXPECT_EQ(20, y);
  EXPECT_EQ(300u, w);
  EXPECT_EQ(150u, h);
  XGetGeometry(display, inner, &root, &x, &y, &w, &h, &border, &depth);
  EXPECT_EQ(0, x);
  EXPECT_EQ(300u, w);
  XCloseDisplay(display);
  for (void* v : views) view->returnHostView(v);
}

TEST_F(WindowGl, ResizeReachesFrameChangedWithZoom) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  view->setDesignResolutionSize(320, 200, ge::ResolutionPolicy::SHOW_ALL);
  // One frame before the resize, so that the report waited for below comes from the new size and
  // not from the window's first appearance.
  director->mainLoop();
  // xdotool takes the X window id as a decimal number, and the view returns that id in the form of
  // a pointer.
  const std::string window =
      std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
  zxtest::RunResult r = zxtest::run({"xdotool", "windowsize", window, "640", "200"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  // xdotool can exit before the window has its resize event, so frames run until the report
  // arrives.
  ASSERT_TRUE(runUntil([&] { return app.last.w == 640; }))
      << "last report " << app.last.w << "x" << app.last.h;
  EXPECT_EQ(200, app.last.h);
  // The zoom is the new size over the frame size: 640 / 320 = 2 across and 200 / 200 = 1 down.
  EXPECT_FLOAT_EQ(2.0f, app.last.zoomX);
  EXPECT_FLOAT_EQ(1.0f, app.last.zoomY);
  float zx = 0, zy = 0;
  view->getFrameZoomFactor(&zx, &zy);
  EXPECT_FLOAT_EQ(2.0f, zx);
  EXPECT_FLOAT_EQ(1.0f, zy);
  // The frame and the design resolution stay; the scene is stretched.
  EXPECT_TRUE(ge::Size(320, 200).equals(view->getFrameSize()));
  EXPECT_TRUE(ge::Size(320, 200).equals(director->getWinSize()));
  const int reports = app.last.count;
  for (int i = 0; i < 5; ++i) director->mainLoop();
  EXPECT_EQ(reports, app.last.count);   // nothing changed since: no report
}

TEST_F(WindowGl, FramebufferResizeMovesTheViewportWithinTheEventPoll) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  // Registers itself as the scene services until the end of the test and keeps the last default
  // viewport. A call that needs a scene or node would fail the test.
  zxtest::ViewportRecorder cameras;
  const ge::Rect& viewport = cameras.viewport;
  // The first frame sets the viewport to the original width, so the later 640 can only come from
  // the resize.
  director->mainLoop();
  EXPECT_FLOAT_EQ(320.0f, viewport.size.width);
  const std::string window =
      std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
  zxtest::RunResult r = zxtest::run({"xdotool", "windowsize", window, "640", "100"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  // Only the window's events: no frame runs the per-frame frame check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (viewport.size.width != 640.0f && std::chrono::steady_clock::now() < deadline)
    glfwWaitEventsTimeout(0.005);
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(glfwGetCurrentContext(), &fw, &fh);
  EXPECT_EQ(640, fw);
  EXPECT_EQ(100, fh);
  EXPECT_TRUE(ge::Rect(0, 0, 640, 100).equals(viewport))
      << viewport.origin.x << "," << viewport.origin.y << " " << viewport.size.width << "x"
      << viewport.size.height;
  float zx = 0, zy = 0;
  view->getFrameZoomFactor(&zx, &zy);
  // 640 / 320 = 2 across and 100 / 200 = 0.5 down; the two factors are independent.
  EXPECT_FLOAT_EQ(2.0f, zx);
  EXPECT_FLOAT_EQ(0.5f, zy);
  EXPECT_EQ(640, app.last.w) << "the application hears of the new frame";
  EXPECT_EQ(1, view->getRetinaFactor());
  EXPECT_TRUE(ge::Size(320, 200).equals(view->getFrameSize()));
}

// Captures once the interval (60 frames at 1/60 s) has gathered, as RGBA bottom row
// first, while the web server's thread copies frames; the capture is the frame drawn when it
// was due, also when its pixels arrive a frame later (`lag`: frames between the drawing and
// the count moving, as the test sees them).
void WindowGl::expectCaptureOfTheFrameDue(ge::Director::CaptureReadBack mode, unsigned int lag) {
  // Blue below, red above, standing in for the renderer's clear; the red band's green is
  // the number of the frame drawn.
  struct TwoBands : zxtest::NullRenderServices {
    void clear() override {
      const unsigned int frame = ge::Director::getInstance()->getTotalFrames();
      // A scissor box still switched on would limit the first clear, so it is turned off before
      // the whole frame is painted red. The box then confines the blue to the lower 100 rows, and
      // it is turned off again for whatever draws next.
      glDisable(GL_SCISSOR_TEST);
      // An 8-bit channel stores n / 255 as n, so the green byte read back is the frame number
      // modulo 256. Frame 59 gives 59, frame 300 gives 44.
      glClearColor(1, (frame % 256) / 255.0f, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, 0, 320, 100);
      glClearColor(0, 0, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
    }
  } bands;
  // Unregisters when the function returns, also after a failed ASSERT. It is declared after bands
  // and so destroyed before it, which keeps the registered pointer valid.
  zxtest::ScopedRenderServices registered(&bands);
  director->setCaptureReadBack(mode);
  director->setAnimationInterval(1.0f / 60);
  director->setCaptureEnabled(true);
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  // Copies frames all the time the main thread is producing them, so both sides meet inside the
  // capture code.
  std::thread reader([&] {
    while (!stop) {
      int w = 0, h = 0;
      if (ge::Director::getInstance()->copyCapturedFrame(&w, &h)) ++copies;
      std::this_thread::yield();
    }
  });
  const unsigned int start = director->getTotalFrames();
  unsigned int firstCaptureFrame = 0;
  const bool captured = runUntil([&] {
    // Only the first sighting is noted, because runUntil() asks this condition again after its
    // loop.
    if (director->getCaptureCount() > 0 && !firstCaptureFrame)
      firstCaptureFrame = director->getTotalFrames();
    return director->getCaptureCount() > 0;
  });
  // The thread is stopped and joined before the first ASSERT: returning with a joinable
  // std::thread would terminate the program.
  stop = true;
  reader.join();
  ASSERT_TRUE(captured);
  // The total has moved on by the time the test sees the count change. With a lag of 2, a change
  // seen 61 frames after the start means that frame 59 was captured, which lies within the
  // accepted 58 to 60.
  const unsigned int drawn = firstCaptureFrame - lag;  // the frame that was captured
  EXPECT_GE(drawn - start, 58u);
  EXPECT_LE(drawn - start, 60u);

  int w = 0, h = 0;
  // The reader thread has ended, so nothing else is copying while these pixels are read.
  const unsigned char* pixels = director->copyCapturedFrame(&w, &h);
  ASSERT_NE(nullptr, pixels);
  ASSERT_EQ(320, w);
  ASSERT_EQ(200, h);
  const unsigned char blue[4] = {0, 0, 255, 255};
  const unsigned char red[4] = {255, static_cast<unsigned char>(drawn % 256), 0, 255};
  EXPECT_EQ(0, memcmp(blue, pixels, 4)) << "bottom row first";
  // The last pixel of row 99, the top row of the blue band. The next check takes the first pixel
  // of row 100, so the two together fix the edge between the bands and the row order.
  EXPECT_EQ(0, memcmp(blue, pixels + (99 * 320 + 319) * 4, 4));
  EXPECT_EQ(0, memcmp(red, pixels + (100 * 320) * 4, 4))
      << "frame " << int(pixels[100 * 320 * 4 + 1]) << " captured, " << drawn % 256 << " due";
  EXPECT_EQ(0, memcmp(red, pixels + (199 * 320 + 319) * 4, 4));
  director->setCaptureEnabled(false);
  // Once capturing is switched off, even the frame read a moment ago is no longer handed out.
  EXPECT_EQ(nullptr, director->copyCapturedFrame(&w, &h));
}

TEST_F(WindowGl, CaptureIsRGBABottomRowFirst) {
  expectCaptureOfTheFrameDue(ge::Director::CaptureReadBack::Async, 2);  // copied out on the frame after
}

TEST_F(WindowGl, CaptureReadWhileItsFrameWaits) {
  // The lag is one frame less than in the asynchronous mode. It is not zero, since the frame total
  // has already advanced when runUntil() looks.
  expectCaptureOfTheFrameDue(ge::Director::CaptureReadBack::Sync, 1);
}

TEST_F(WindowGl, MoveWithoutResizeKeepsTheZoom) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  director->mainLoop();
  // Taken after one frame, so that the window's first report is not mistaken for the one caused by
  // the move.
  const int before = app.last.count;
  const std::string window =
      std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
  zxtest::RunResult r = zxtest::run({"xdotool", "windowmove", window, "970", "300"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  // Waits for a newer report that also carries the new x, as a report with the old position could
  // come in between.
  ASSERT_TRUE(runUntil([&] { return app.last.count > before && app.last.x == 970; }))
      << app.last.x << "," << app.last.y;
  EXPECT_EQ(300, app.last.y);
  EXPECT_EQ(320, app.last.w);
  EXPECT_EQ(200, app.last.h);
  EXPECT_FLOAT_EQ(1.0f, app.last.zoomX);
  EXPECT_FLOAT_EQ(1.0f, app.last.zoomY);
}

// Input tests put their window in the bottom right corner, where no other test's window
// reaches.
class WindowInputGl : public WindowGl {
 protected:
  // 960 + 320 = 1280 and 600 + 200 = 800, so the window ends exactly at the edges of the test
  // screen.
  ge::Rect windowRect() const override { return ge::Rect(960, 600, 320, 200); }
};

// The left button is touch 0; keys arrive with the engine's key codes.
TEST_F(WindowInputGl, ClickAndKeysBecomeTouchesAndKeyEvents) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  // One touch event; the codes given below are 0 for began and 2 for ended.
  struct Touched { int code; float x, y; };
  std::vector<Touched> touches;
  std::vector<std::pair<int, bool>> keys;
  std::vector<int> mouseDowns;
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  auto* touch = ge::EventListenerTouchAllAtOnce::create();
  auto record = [&](int code) {
    // The code is captured by value because it is a parameter of record() and is gone once
    // record() returns. The vector is captured by reference and outlives the frames run here.
    return [&, code](const std::vector<ge::Touch*>& ts, ge::Event*) {
      touches.push_back({code, ts.at(0)->getLocationInView().x, ts.at(0)->getLocationInView().y});
    };
  };
  touch->onTouchesBegan = record(0);
  touch->onTouchesEnded = record(2);
  dispatcher->addEventListenerWithFixedPriority(touch, 1);
  auto* mouse = ge::EventListenerMouse::create();
  mouse->onMouseDown = [&](ge::Event* e) {
    mouseDowns.push_back(static_cast<ge::EventMouse*>(e)->getMouseButton());
  };
  dispatcher->addEventListenerWithFixedPriority(mouse, 1);
  auto* keyboard = ge::EventListenerKeyboard::create();
  keyboard->onKeyPressed = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    keys.push_back({static_cast<int>(code), true});
  };
  keyboard->onKeyReleased = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    keys.push_back({static_cast<int>(code), false});
  };
  dispatcher->addEventListenerWithFixedPriority(keyboard, 1);
  view->setDesignResolutionSize(160, 100, ge::ResolutionPolicy::SHOW_ALL);   // scale 2
  director->mainLoop();

  const std::string window =
      std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
  // The window is raised first so that no other window takes the click. X numbers the buttons from
  // 1, with 3 for the right one, while the engine reports left as 0 and right as 1.
  zxtest::RunResult r = zxtest::run(
      {"xdotool", "windowraise", window, "mousemove", "--window", window, "100", "50",
       "click", "1", "click", "3"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(runUntil([&] { return touches.size() >= 2 && mouseDowns.size() >= 2; }))
      << touches.size() << " touch events, " << mouseDowns.size() << " mouse downs";
  EXPECT_EQ(0, touches[0].code);
  EXPECT_EQ(2, touches[1].code);
  // The pointer was at 100, 50 in the window; divided by the scale of 2, that is 50, 25.
  EXPECT_FLOAT_EQ(50.0f, touches[0].x);   // frame points / scale, y downward
  EXPECT_FLOAT_EQ(25.0f, touches[0].y);
  EXPECT_EQ((std::vector<int>{0, 1}), mouseDowns);   // the right button is no touch

  r = zxtest::run({"xdotool", "key", "--window", window, "a", "F2", "Escape", "Delete"}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  // Four keys with a press and a release each make eight events.
  ASSERT_TRUE(runUntil([&] { return keys.size() >= 8; })) << keys.size() << " key events";
  // In the order sent: a, F2, Escape, Delete.
  const std::vector<std::pair<int, bool>> expected = {
      {124, true}, {124, false}, {48, true}, {48, false},
      {6, true},   {6, false},   {23, true}, {23, false}};
  EXPECT_EQ(expected, keys);
}

// The callbacks the window installed, called with GLFW's arguments as glfwPollEvents would.
struct InstalledCallbacks {
  explicit InstalledCallbacks(GLFWwindow* w) : window(w) {
    // GLFW has no call to read a callback. Setting one returns the previous one, so each is
    // swapped for null and put back at once.
    key = glfwSetKeyCallback(w, nullptr);
    glfwSetKeyCallback(w, key);
    button = glfwSetMouseButtonCallback(w, nullptr);
    glfwSetMouseButtonCallback(w, button);
    cursor = glfwSetCursorPosCallback(w, nullptr);
    glfwSetCursorPosCallback(w, cursor);
  }
  GLFWwindow* window;
  GLFWkeyfun key = nullptr;
  GLFWmousebuttonfun button = nullptr;
  GLFWcursorposfun cursor = nullptr;
};

// A text field that agrees to attach and detach, and counts the backward deletes it is sent.
class CountingField : public ge::IMEDelegate {
 public:
  bool canAttachWithIME() override { return true; }
  bool canDetachWithIME() override { return true; }
  void deleteBackward() override { ++deletes; }
  int deletes = 0;
};

// A held backspace: a key event and a delete per press and per repeat, an unpressed key
// event and no delete on release; a repeat after the release sends no key event (its
// delete still goes); a key outside the table arrives with code 0.
TEST_F(WindowInputGl, HeldBackspaceDeletesPerPressAndRepeatOnly) {
  std::vector<std::pair<int, bool>> keys;
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  auto* keyboard = ge::EventListenerKeyboard::create();
  keyboard->onKeyPressed = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    keys.push_back({static_cast<int>(code), true});
  };
  keyboard->onKeyReleased = [&](ge::EventKeyboard::KeyCode code, ge::Event*) {
    keys.push_back({static_cast<int>(code), false});
  };
  dispatcher->addEventListenerWithFixedPriority(keyboard, 1);
  CountingField field;
  // The field has to be attached before the first key, or the deletes would not reach it.
  ASSERT_TRUE(field.attachWithIME());
  InstalledCallbacks glfw(glfwGetCurrentContext());
  ASSERT_NE(nullptr, glfw.key);

  // The keys listed are those of one step, as the vector is cleared before each. The deletes are a
  // running total over all steps, so an unchanged number means that the step deleted nothing.
  static const struct { int key, action; std::vector<std::pair<int, bool>> keys; int deletes; } steps[] = {
      {GLFW_KEY_BACKSPACE, GLFW_PRESS, {{7, true}}, 1},
      {GLFW_KEY_BACKSPACE, GLFW_REPEAT, {{7, true}}, 2},
      {GLFW_KEY_BACKSPACE, GLFW_REPEAT, {{7, true}}, 3},
      {GLFW_KEY_BACKSPACE, GLFW_RELEASE, {{7, false}}, 3},
      {GLFW_KEY_BACKSPACE, GLFW_REPEAT, {}, 4},
      {GLFW_KEY_F13, GLFW_PRESS, {{0, true}}, 4},
      {999, GLFW_RELEASE, {{0, false}}, 4},
  };
  for (const auto& step : steps) {
    keys.clear();
    // Calling the callback directly gives exact repeats, whatever the keyboard's repeat delay and
    // rate. Scan code and modifiers are passed as 0.
    glfw.key(glfw.window, step.key, 0, step.action, 0);
    EXPECT_EQ(step.keys, keys) << "key " << step.key << " action " << step.action;
    EXPECT_EQ(step.deletes, field.deletes) << "key " << step.key << " action " << step.action;
  }
  // The field is a local object, so it detaches before it goes out of scope.
  field.detachWithIME();
}

// A press outside a non-empty viewport captures the mouse but begins no touch: the moves
// and the release send no touch either, while every mouse event still goes out.
TEST_F(WindowInputGl, PressOutsideTheViewportBeginsNoTouch) {
  std::vector<int> touches;
  std::vector<std::pair<int, int>> mouse;   // type, button
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  auto* touch = ge::EventListenerTouchAllAtOnce::create();
  touch->onTouchesBegan = [&](const std::vector<ge::Touch*>&, ge::Event*) { touches.push_back(0); };
  touch->onTouchesMoved = [&](const std::vector<ge::Touch*>&, ge::Event*) { touches.push_back(1); };
  touch->onTouchesEnded = [&](const std::vector<ge::Touch*>&, ge::Event*) { touches.push_back(2); };
  dispatcher->addEventListenerWithFixedPriority(touch, 1);
  auto* listener = ge::EventListenerMouse::create();
  // One handler serves all three mouse events, so the vector keeps them in the order they were
  // sent.
  auto record = [&](ge::Event* e) {
    auto* m = static_cast<ge::EventMouse*>(e);
    mouse.push_back({static_cast<int>(m->getMouseEventType()), m->getMouseButton()});
  };
  listener->onMouseDown = record;
  listener->onMouseUp = record;
  listener->onMouseMove = record;
  dispatcher->addEventListenerWithFixedPriority(listener, 1);
  // SHOW_ALL takes the smaller scale: 320 / 100 = 3.2 and 200 / 100 = 2 give 2. The viewport is
  // then 200 wide and centred, starting at (320 - 200) / 2 = 60.
  view->setDesignResolutionSize(100, 100, ge::ResolutionPolicy::SHOW_ALL);   // viewport x 60 to 260
  ASSERT_TRUE(ge::Rect(60, 0, 200, 200).equals(view->getViewPortRect()));
  InstalledCallbacks glfw(glfwGetCurrentContext());
  ASSERT_NE(nullptr, glfw.button);

  // x = 10 is left of the viewport's edge at 60, so the press that follows is outside. The next
  // move goes to x = 100, inside, and still starts no touch.
  glfw.cursor(glfw.window, 10, 50);
  glfw.button(glfw.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
  glfw.cursor(glfw.window, 100, 50);
  glfw.button(glfw.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  EXPECT_TRUE(touches.empty()) << touches.size() << " touch events";
  // Move, down, move, up. A move carries button -1, also while the left button is held.
  const std::vector<std::pair<int, int>> sent = {{3, -1}, {1, 0}, {3, -1}, {2, 0}};
  EXPECT_EQ(sent, mouse);

  // The cursor was last put at 100, 50, so the same press now begins a touch and its release ends
  // it.
  glfw.button(glfw.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);   // inside now
  glfw.button(glfw.window, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
  EXPECT_EQ((std::vector<int>{0, 2}), touches);
}

// Focus changes reach the window but send no custom event (the window installs no focus
// callback).
TEST_F(WindowInputGl, FocusChangesSendNoCustomEvent) {
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  std::vector<std::string> events;
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  // The name is captured by value, because the loop variable is gone when an event arrives.
  for (const char* name : {ge::GLViewImpl::EVENT_FOCUS_LOST, ge::GLViewImpl::EVENT_FOCUS_GAINED})
    dispatcher->addCustomEventListener(name, [&events, name](ge::EventCustom*) {
      events.push_back(name);
    });
  GLFWwindow* window = glfwGetCurrentContext();
  const std::string id = std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
  zxtest::RunResult r = zxtest::run({"xdotool", "windowfocus", "--sync", id}, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
  ASSERT_TRUE(runUntil([&] { return glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE; }));
  // The attribute asks X at once; the focus events come in later polls.
  auto pollAWhile = [&] {
    // Forty frames with up to 10 ms of waiting after each, so at most 0.4 s is spent in the waits.
    for (int i = 0; i < 40; ++i) {
      director->mainLoop();
      glfwWaitEventsTimeout(0.01);
    }
  };
  // Polls before the focus is taken away, so that an event for gaining it would be recorded too.
  pollAWhile();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // The root window itself, not PointerRoot: with the pointer left over this window (a
  // click test before) PointerRoot would hand the focus straight back.
  XSetInputFocus(display, DefaultRootWindow(display), RevertToPointerRoot, CurrentTime);
  // Xlib only queues the focus request; without a flush it could stay in this connection's buffer.
  XFlush(display);
  ASSERT_TRUE(runUntil([&] { return glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_FALSE; }));
  pollAWhile();
  XCloseDisplay(display);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(events.empty()) << events.size() << " events, the first " << events.front();
}

TEST(WindowPacingGl, ToolMeasuresOneHundredTwentyFrames) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  // The measurement runs in a process of its own, with its own window and director.
  zxtest::RunResult r = zxtest::run({zxtest::binaryPath(ZX_FRAME_PACING_TOOL)}, 60);
  EXPECT_EQ(0, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("120 frames at 1/60 s")) << r.output;
  // Printed on success too, so the measured figures appear in the test log. The text goes through
  // "%s" so that a percent sign in it is not taken for a format.
  std::printf("%s", r.output.c_str());
}

}  // namespace
