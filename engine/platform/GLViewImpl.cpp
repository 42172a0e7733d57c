/*
 * Connects the engine to a GLFW window on an X11 display, from opening it to routing its input and
 * size changes. A factory runs the constructor, which starts GLFW, and then an init method, which
 * opens the window, makes its context current and registers the callbacks; on failure the reason
 * is left in s_lastError. While pollEvents runs, the callbacks find their view through
 * s_currentView, update its cursor and frame state and pass events to the dispatchers. Moves and
 * size changes raise frameMayHaveChanged_, and checkWindowFrame turns the new size into the zoom
 * factors that the viewport, scissor and cursor conversions share.
 */
#include "engine/platform/GLViewImpl.h"

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include "engine/platform/GlfwX11Internal.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/IMEDispatcher.h"
#include "engine/base/MessageBox.h"
#include "engine/base/StringUtils.h"
#include "engine/base/Utils.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/EventDispatcherHooks.h"

#ifndef GL_VERTEX_PROGRAM_POINT_SIZE
#define GL_VERTEX_PROGRAM_POINT_SIZE 0x8642
#endif

namespace ge {

const char* const GLViewImpl::EVENT_FOCUS_LOST = "glview_focus_lost";
const char* const GLViewImpl::EVENT_FOCUS_GAINED = "glview_focus_gained";

namespace {

// An upper bound: createHostViews skips the ones that come back null.
constexpr int kHostViewCount = 10;

// GLFW hands its callbacks a window but no view, so they look the view up here. The latest
// constructed view takes the slot, and each callback must cope with null.
GLViewImpl* s_currentView = nullptr;
// A successful factory call does not clear this, so it is meaningful only right after one returned
// null.
std::string s_lastError;
// GLFW's own text for its latest error, appended to s_lastError where there is one. initWithRect
// clears it before opening the window so that an older error is not blamed.
std::string s_lastGlfwError;

struct KeyRow {
  int glfwKey;
  int code;
};

// GLFW key number -> engine key code.
std::unordered_map<int, int>& keyCodeMap() {
  // Built once, on the first call, and shared from then on.
  static std::unordered_map<int, int> map = [] {
    std::unordered_map<int, int> m;
    const KeyRow rows[] = {
        {-1, 0},   {32, 59},  {39, 67},  {44, 72},  {45, 73},  {46, 74},  {47, 75},
        {59, 87},  {61, 89},  {91, 119}, {92, 120}, {93, 121}, {96, 123}, {161, 123},
        {162, 0},  {256, 6},  {257, 35}, {258, 8},  {259, 7},  {260, 20}, {261, 23},
        {262, 27}, {263, 26}, {264, 29}, {265, 28}, {266, 38}, {267, 44}, {268, 36},
        {269, 24}, {280, 11}, {281, 2},  {282, 30}, {283, 3},  {284, 1},  {330, 74},
        {331, 34}, {332, 33}, {333, 32}, {334, 31}, {335, 35}, {336, 89}, {340, 12},
        {341, 14}, {342, 16}, {343, 19}, {344, 13}, {345, 15}, {346, 17}, {347, 19},
        {348, 18}};
    for (const KeyRow& row : rows) m[row.glfwKey] = row.code;
    // The ranges are contiguous on both sides, so an offset is enough: GLFW key 55 ('7') becomes
    // 76 + 7 = 83, and 67 ('C') becomes 124 + 2 = 126.
    for (int i = 0; i <= 9; ++i) m[48 + i] = 76 + i;     // digits
    for (int i = 0; i < 26; ++i) m[65 + i] = 124 + i;    // letters
    for (int i = 0; i < 12; ++i) m[290 + i] = 47 + i;    // F1 to F12
    for (int i = 302; i <= 314; ++i) m[i] = 0;           // F13 to F25
    // Keypad digits share the codes of the top row, so listeners cannot tell the two apart.
    for (int i = 0; i <= 9; ++i) m[320 + i] = 76 + i;    // keypad digits
    return m;
  }();
  return map;
}

// Returns an empty string rather than null, because callers dereference the result and build a
// std::string from it.
const char* displayName() {
  const char* display = std::getenv("DISPLAY");
  return display ? display : "";
}

}  // namespace

// operator[] adds a missing key with the value 0, which is how unknown keys yield 0; the table
// therefore cannot be const.
int GLViewImpl::keyCodeFor(int glfwKey) { return keyCodeMap()[glfwKey]; }

const std::string& GLViewImpl::getLastError() { return s_lastError; }

void GLViewImpl::onError(int, const char* description) {
  // Copied, since GLFW's string is only good until the next error or the end of the callback.
  s_lastGlfwError = description ? description : "";
}

GLViewImpl::GLViewImpl() {
  viewName_ = "ge";
  keyCodeMap();
  s_currentView = this;
  // Installed before glfwInit, which GLFW permits, so that the reason for a failed start is caught
  // as well.
  glfwSetErrorCallback(onError);
  // A constructor cannot return failure, so the result is kept for the init methods to check.
  glfwReady_ = glfwInit() == GLFW_TRUE;
}

GLViewImpl::~GLViewImpl() {
  // After end() or a failed init window_ is null and there are no host views left to remove.
  if (window_) {
    std::lock_guard<std::recursive_mutex> lock(hostViewMutex_);
    for (HostViewEntry& entry : hostViews_) Application::removeHostView(entry.view);
    hostViews_.clear();
  }
  // A view constructed later may own the slot by now; clearing it regardless would cut that view
  // off from its input.
  if (s_currentView == this) s_currentView = nullptr;
  // Terminating GLFW also destroys its remaining windows, so the host views have to be gone by
  // this point.
  if (glfwReady_) glfwTerminate();
}

GLViewImpl* GLViewImpl::create(const std::string& viewName) {
  return createWithRect(viewName, Rect(0, 0, 960, 640), 1.0f);
}

GLViewImpl* GLViewImpl::createWithRect(const std::string& viewName, Rect rect,
                                       float frameZoomFactor) {
  auto* view = new (std::nothrow) GLViewImpl();
  if (!view) return nullptr;
  if (!view->initWithRect(viewName, rect, frameZoomFactor)) {
    // The view is not in an autorelease pool yet, so a failed one is deleted directly; autorelease
    // comes only after a successful init.
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

GLViewImpl* GLViewImpl::createWithFullScreen(const std::string& viewName) {
  auto* view = new (std::nothrow) GLViewImpl();
  if (!view) return nullptr;
  if (!view->initWithFullScreen(viewName)) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

GLViewImpl* GLViewImpl::createWithFullScreen(const std::string& viewName,
                                             const GLFWvidmode& mode, GLFWmonitor* monitor) {
  auto* view = new (std::nothrow) GLViewImpl();
  if (!view) return nullptr;
  if (!monitor || !view->glfwReady_) {
    s_lastError = monitor ? "no connection to the X display" : "no monitor given";
    delete view;
    return nullptr;
  }
  // A non-null monitor_ makes initWithRect open a full-screen window and skip its own reset of the
  // hints, so the refresh rate set below survives until the window is created.
  view->monitor_ = monitor;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_REFRESH_RATE, mode.refreshRate);
  glfwWindowHint(GLFW_RED_BITS, mode.redBits);
  glfwWindowHint(GLFW_BLUE_BITS, mode.blueBits);
  glfwWindowHint(GLFW_GREEN_BITS, mode.greenBits);
  if (!view->initWithRect(viewName, Rect(0, 0, mode.width, mode.height), 1.0f)) {
    delete view;
    return nullptr;
  }
  view->autorelease();
  return view;
}

bool GLViewImpl::initWithFullScreen(const std::string& viewName) {
  // The 1 x 1 rectangle is never used: without GLFW, initWithRect returns before it looks at the
  // size.
  if (!glfwReady_) return initWithRect(viewName, Rect(0, 0, 1, 1), 1.0f);   // sets the reason
  monitor_ = glfwGetPrimaryMonitor();
  if (!monitor_) {
    s_lastError = "no monitor on X display " + std::string(displayName());
    return false;
  }
  const GLFWvidmode* mode = glfwGetVideoMode(monitor_);
  if (!mode) {
    s_lastError = "no video mode on the primary monitor";
    return false;
  }
  // Done here because initWithRect leaves the hints alone once monitor_ is set.
  glfwDefaultWindowHints();
  return initWithRect(viewName, Rect(0, 0, mode->width, mode->height), 1.0f);
}

// Opens the window for a frame of rect.size, scaled by the zoom. The order matters: hints before
// creation, a current context before any GL call, and host views only after the version check, so
// that the failure paths have none to undo.
bool GLViewImpl::initWithRect(const std::string& viewName, Rect rect, float frameZoomFactor) {
  if (!glfwReady_) {
    if (!*displayName())
      s_lastError = "no X display (DISPLAY is not set)";
    else
      s_lastError = "no connection to X display " + std::string(displayName()) +
                    (s_lastGlfwError.empty() ? "" : ": " + s_lastGlfwError);
    return false;
  }
  setViewName(viewName);
  frameZoomFactorX_ = frameZoomFactorY_ = frameZoomFactor;

  const GLContextAttrs attrs = getGLContextAttrs();
  // Hints outlive the windows they were given for: start from GLFW's defaults, so that no
  // earlier window of the process (a hidden one, say) shapes this one. The full-screen
  // entries reset them before their mode's hints.
  if (!monitor_) glfwDefaultWindowHints();
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_RED_BITS, attrs.redBits);
  glfwWindowHint(GLFW_GREEN_BITS, attrs.greenBits);
  glfwWindowHint(GLFW_BLUE_BITS, attrs.blueBits);
  glfwWindowHint(GLFW_ALPHA_BITS, attrs.alphaBits);
  glfwWindowHint(GLFW_DEPTH_BITS, attrs.depthBits);
  glfwWindowHint(GLFW_STENCIL_BITS, attrs.stencilBits);

  // The window is the frame times the zoom: a 960 x 640 frame at zoom 0.5 asks for 480 x 320.
  const int neededWidth = static_cast<int>(rect.size.width * frameZoomFactorX_);
  const int neededHeight = static_cast<int>(rect.size.height * frameZoomFactorY_);
  s_lastGlfwError.clear();
  window_ = glfwCreateWindow(neededWidth, neededHeight, viewName.c_str(), monitor_, nullptr);
  if (!window_) {
    s_lastError = "no OpenGL window on X display " + std::string(displayName()) +
                  (s_lastGlfwError.empty() ? "" : ": " + s_lastGlfwError);
    return false;
  }
  glfwSetWindowPos(window_, static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y));
  lastWindowX_ = rect.origin.x;
  lastWindowY_ = rect.origin.y;
  glfwSetWindowSize(window_, neededWidth, neededHeight);
  // The window system may grant another size. What it gave is converted back to frame units:
  // asking for 640 high at zoom 0.5 means 320, and getting 300 makes the frame 300 / 0.5 = 600
  // high.
  int realW = 0, realH = 0;
  glfwGetWindowSize(window_, &realW, &realH);
  if (realW != neededWidth) rect.size.width = realW / frameZoomFactorX_;
  if (realH != neededHeight) rect.size.height = realH / frameZoomFactorY_;
  // The initial size stays fixed as the reference from which checkWindowFrame computes each later
  // zoom.
  initialFrameWidth_ = lastWindowWidth_ = rect.size.width;
  initialFrameHeight_ = lastWindowHeight_ = rect.size.height;

  // glGetString and glEnable below act on the current context, so this has to precede them.
  glfwMakeContextCurrent(window_);
  glfwSetMouseButtonCallback(window_, onMouseButton);
  glfwSetCursorPosCallback(window_, onCursorPos);
  glfwSetScrollCallback(window_, onScroll);
  glfwSetCharCallback(window_, onChar);
  glfwSetKeyCallback(window_, onKey);
  glfwSetWindowPosCallback(window_, onWindowPos);
  glfwSetFramebufferSizeCallback(window_, onFramebufferSize);
  glfwSetWindowSizeCallback(window_, onWindowSize);
  glfwSetWindowIconifyCallback(window_, onIconify);

  setFrameSize(rect.size.width, rect.size.height);

  // The string starts with the version number, as in "4.6.0 ...", and is null when GL cannot
  // answer; null is treated as too old.
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!version || utils::atof(version) < 1.5) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "OpenGL 1.5 or higher is required (your version is %s). Please upgrade the "
                  "driver of your video card.",
                  version ? version : "unknown");
    MessageBox(message, "OpenGL version too old");
    s_lastError = "OpenGL 1.5 or higher is required (the driver offers " +
                  std::string(version ? version : "none") + ")";
    glfwDestroyWindow(window_);
    // Keeps the destructor from treating the destroyed window as a live one.
    window_ = nullptr;
    return false;
  }
  createHostViews();
  // Lets a vertex shader set the size of its points through gl_PointSize.
  glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
  return true;
}

void GLViewImpl::createHostViews() {
  void* window = getCocoaWindow();
  for (int i = 0; i < kHostViewCount; ++i) {
    void* hostView = Application::createHostView(window);
    if (hostView) addHostView(hostView);
  }
}

// Shuts the view down without destroying the window here; that happens when the destructor
// terminates GLFW. With window_ null, windowShouldClose reports true and swapBuffers does nothing.
// release() stays last, because dropping a reference may delete this object.
void GLViewImpl::end() {
  {
    std::lock_guard<std::recursive_mutex> lock(hostViewMutex_);
    for (HostViewEntry& entry : hostViews_) Application::removeHostView(entry.view);
    hostViews_.clear();
  }
  if (window_) glfwSetWindowShouldClose(window_, 1);
  window_ = nullptr;
  release();
}

void GLViewImpl::swapBuffers() {
  if (window_) glfwSwapBuffers(window_);
}

// A missing window counts as closed, so a loop that tests this ends after end().
bool GLViewImpl::windowShouldClose() { return !window_ || glfwWindowShouldClose(window_); }

// The input and window callbacks below run inside this call, on the calling thread.
void GLViewImpl::pollEvents() { glfwPollEvents(); }

void GLViewImpl::setCursorVisible(bool visible) {
  if (window_)
    glfwSetInputMode(window_, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
}

void* GLViewImpl::getCocoaWindow() {
  if (!window_) return nullptr;
  // The pointer carries an X11 window id, which is a number and not an address: convert it back
  // through uintptr_t and never dereference it.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(glfwGetX11Window(window_)));
}

void GLViewImpl::setFrameSize(float width, float height) {
  // Must come first, because updateFrameSize works from screenSize_.
  GLView::setFrameSize(width, height);
  updateFrameSize();
}

void GLViewImpl::updateFrameSize() {
  // Written as a negated comparison so that a NaN size is turned away along with zero and negative
  // ones.
  if (!(screenSize_.width > 0 && screenSize_.height > 0) || !window_) return;
  frameMayHaveChanged_ = true;
  int w = 0, h = 0, fw = 0, fh = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetFramebufferSize(window_, &fw, &fh);
  // Two framebuffer pixels per window unit in both directions mark a high-density display. There
  // the window size leaves out retinaFactor_, since the framebuffer is already doubled.
  if (fw == 2 * w && fh == 2 * h) {
    retinaFactor_ = 2;
    glfwSetWindowSize(window_, static_cast<int>(std::lround(screenSize_.width * frameZoomFactorX_)),
                      static_cast<int>(std::lround(screenSize_.height * frameZoomFactorY_)));
    isInRetinaMonitor_ = true;
  } else {
    // The factor drops back to 1 only when leaving such a display; otherwise it keeps its value.
    if (isInRetinaMonitor_) retinaFactor_ = 1;
    // Rounded: the zoom is the new size over the first one, and truncating its product
    // would shrink the window by a pixel after a resize.
    glfwSetWindowSize(
        window_, static_cast<int>(std::lround(screenSize_.width * retinaFactor_ * frameZoomFactorX_)),
        static_cast<int>(std::lround(screenSize_.height * retinaFactor_ * frameZoomFactorY_)));
    isInRetinaMonitor_ = false;
  }
}

// Does nothing when there is no director or when it draws through another view.
void GLViewImpl::resetDirectorViewport() {
  if (!Director::exists()) return;
  Director* director = Director::getInstance();
  if (director->getOpenGLView() == this) director->setViewport();
}

// Differences within FLT_EPSILON are ignored, which also ends the cycle of a resize setting the
// zoom and the zoom setting the size. Both factors are stored before the viewport is reset,
// because setViewPortInPoints multiplies by them.
void GLViewImpl::setFrameZoomFactor(float x, float y) {
  bool changed = false;
  if (std::fabs(frameZoomFactorX_ - x) > FLT_EPSILON) {
    frameZoomFactorX_ = x;
    changed = true;
  }
  if (std::fabs(frameZoomFactorY_ - y) > FLT_EPSILON) {
    frameZoomFactorY_ = y;
    changed = true;
  }
  if (!changed) return;
  resetDirectorViewport();
  updateFrameSize();
}

void GLViewImpl::getFrameZoomFactor(float* x, float* y) const {
  *x = frameZoomFactorX_;
  *y = frameZoomFactorY_;
}

void GLViewImpl::checkWindowFrame() {
  // Asking the display costs a round trip each; the window's callbacks say when to.
  if (!window_ || !frameMayHaveChanged_) return;
  // Cleared before the work, not after it: setFrameZoomFactor can raise it again through
  // updateFrameSize, and the next call then checks the resulting size.
  frameMayHaveChanged_ = false;
  int w = 0, h = 0, x = 0, y = 0;
  glfwGetWindowSize(window_, &w, &h);
  glfwGetWindowPos(window_, &x, &y);
  if (w <= 0 && h <= 0) {
    // Minimised: keep the last size.
    w = static_cast<int>(lastWindowWidth_);
    h = static_cast<int>(lastWindowHeight_);
  }
  // A plain move passes this test too; its zoom is unchanged, so only the application hears of it.
  if (lastWindowWidth_ == w && lastWindowHeight_ == h && lastWindowX_ == x && lastWindowY_ == y)
    return;
  // Always relative to the first frame, not the previous one, so errors do not build up: 960 x 640
  // grown to 1440 x 800 gives 1.5 and 1.25.
  const float zoomX = w / initialFrameWidth_;
  const float zoomY = h / initialFrameHeight_;
  setFrameZoomFactor(zoomX, zoomY);
  lastWindowWidth_ = static_cast<float>(w);
  lastWindowHeight_ = static_cast<float>(h);
  lastWindowX_ = static_cast<float>(x);
  lastWindowY_ = static_cast<float>(y);
  if (Application* app = Application::getInstance())
    app->onWindowFrameChanged(x, y, w, h, zoomX, zoomY);
}

// Treats the monitors as one row from left to right in GLFW's order and ignores vertical
// placement. With widths 1920 and 1280, a window at x = 2000 lies in 1920 to 3199 and yields 1. A
// position outside the row yields 0, and a monitor without a mode has no width and cannot match.
int GLViewImpl::getMonitorIndex() {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  int left = 0;
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    const int width = mode ? mode->width : 0;
    if (lastWindowX_ >= left && lastWindowX_ < left + width) return i;
    left += width;
  }
  return 0;
}

// Goes from design points to framebuffer pixels: scale, add the viewport origin, then multiply by
// density and zoom. With scale 2, origin 5, density 2 and zoom 1.5, x = 10 becomes 10 * 2 * 3 + 5
// * 3 = 75. The origin is not added to the width and height.
void GLViewImpl::setViewPortInPoints(float x, float y, float w, float h) {
  const float kx = retinaFactor_ * frameZoomFactorX_;
  const float ky = retinaFactor_ * frameZoomFactorY_;
  const Rect viewport(x * scaleX_ * kx + viewPortRect_.origin.x * kx,
                      y * scaleY_ * ky + viewPortRect_.origin.y * ky, w * scaleX_ * kx,
                      h * scaleY_ * ky);
  if (SceneServices* scenes = getSceneServices()) scenes->setDefaultViewport(viewport);
}

void GLViewImpl::setScissorInPoints(float x, float y, float w, float h) {
  const float kx = retinaFactor_ * frameZoomFactorX_;
  const float ky = retinaFactor_ * frameZoomFactorY_;
  // glScissor takes whole pixels; adding a half before the cast takes 74.5 to 75.
  auto round = [](float v) { return static_cast<GLint>(static_cast<double>(v) + 0.5); };
  glScissor(round(viewPortRect_.origin.x * kx + x * scaleX_ * kx),
            round(viewPortRect_.origin.y * ky + y * scaleY_ * ky), round(w * scaleX_ * kx),
            round(h * scaleY_ * ky));
}

// Undoes setScissorInPoints from the box GL holds now: 75 becomes (75 - 5 * 3) / (2 * 3) = 10.
// That box was rounded to whole pixels, so the result can differ slightly from what was set. Needs
// a current context and nonzero scales.
Rect GLViewImpl::getScissorRect() const {
  const float kx = retinaFactor_ * frameZoomFactorX_;
  const float ky = retinaFactor_ * frameZoomFactorY_;
  const float sx = scaleX_ * kx;
  const float sy = scaleY_ * ky;
  GLfloat box[4] = {0, 0, 0, 0};
  glGetFloatv(GL_SCISSOR_BOX, box);
  return Rect((box[0] - viewPortRect_.origin.x * kx) / sx,
              (box[1] - viewPortRect_.origin.y * ky) / sy, box[2] / sx, box[3] / sy);
}

// ---- Input callbacks ---------------------------------------------------------------------

void GLViewImpl::cursorInDesign(float* x, float* y) const {
  *x = (mouseX_ - viewPortRect_.origin.x) / scaleX_;
  *y = (viewPortRect_.origin.y + viewPortRect_.size.height - mouseY_) / scaleY_;
}

void GLViewImpl::onCursorPos(GLFWwindow* window, double x, double y) {
  GLViewImpl* view = s_currentView;
  if (!view) return;
  // Dividing by the zoom gives frame units, which touches and viewPortRect_ use: 720 at zoom 1.5
  // is 480. The position is stored because GLFW's button and scroll callbacks carry none.
  view->mouseX_ = static_cast<float>(x) / view->frameZoomFactorX_;
  view->mouseY_ = static_cast<float>(y) / view->frameZoomFactorY_;
  if (view->captured_) {
    intptr_t id = 0;
    view->handleTouchesMove(1, &id, &view->mouseX_, &view->mouseY_);
  }
  // The lowest-numbered held button wins (left, right, middle); -1 means that none is down.
  int button = -1;
  for (int b = 0; b <= 2; ++b) {
    if (glfwGetMouseButton(window, b) == GLFW_PRESS) {
      button = b;
      break;
    }
  }
  view->dispatchMouse(EventMouse::MouseEventType::MOUSE_MOVE, button, 0, 0);
}

void GLViewImpl::dispatchMouse(EventMouse::MouseEventType type, int button, float scrollX,
                               float scrollY) const {
  EventDispatcher* dispatcher = getEventDispatcher();
  if (!dispatcher) return;
  float cx = 0, cy = 0;
  // Flips the vertical axis, as GLFW counts down from the top: with a viewport 640 high at origin
  // 0 and scale 1, a cursor at y = 100 is reported at 540.
  cursorInDesign(&cx, &cy);
  // The event lives on the stack, so a listener must not keep a pointer to it.
  EventMouse event(type);
  event.setCursorPosition(cx, cy);
  event.setMouseButton(button);
  event.setScrollData(scrollX, scrollY);
  dispatcher->dispatchEvent(&event);
}

void GLViewImpl::onMouseButton(GLFWwindow*, int button, int action, int) {
  GLViewImpl* view = s_currentView;
  if (!view) return;
  if (button == GLFW_MOUSE_BUTTON_LEFT) {
    intptr_t id = 0;
    if (action == GLFW_PRESS) {
      view->captured_ = true;
      const Rect& vp = view->viewPortRect_;
      // An all-zero viewport means none has been set, so a press anywhere starts the touch;
      // otherwise it has to fall inside.
      const bool zero = std::fabs(vp.origin.x) < FLT_EPSILON &&
                        std::fabs(vp.origin.y) < FLT_EPSILON &&
                        std::fabs(vp.size.width) < FLT_EPSILON &&
                        std::fabs(vp.size.height) < FLT_EPSILON;
      if (zero || vp.containsPoint(Vec2(view->mouseX_, view->mouseY_)))
        view->handleTouchesBegin(1, &id, &view->mouseX_, &view->mouseY_);
    } else if (action == GLFW_RELEASE && view->captured_) {
      view->captured_ = false;
      view->handleTouchesEnd(1, &id, &view->mouseX_, &view->mouseY_);
    }
  }
  // Sent for all buttons, and for the left one in addition to its touch.
  if (action == GLFW_PRESS || action == GLFW_RELEASE)
    view->dispatchMouse(action == GLFW_PRESS ? EventMouse::MouseEventType::MOUSE_DOWN
                                             : EventMouse::MouseEventType::MOUSE_UP,
                        button, 0, 0);
}

void GLViewImpl::onScroll(GLFWwindow*, double x, double y) {
  GLViewImpl* view = s_currentView;
  if (!view) return;
  // The vertical offset changes sign: GLFW's +1 for scrolling up goes out as -1. No button is
  // involved, hence -1.
  view->dispatchMouse(EventMouse::MouseEventType::MOUSE_SCROLL, -1, static_cast<float>(x),
                      -static_cast<float>(y));
}

void GLViewImpl::onKey(GLFWwindow*, int key, int, int action, int) {
  GLViewImpl* view = s_currentView;
  if (!view) return;
  const int code = keyCodeFor(key);
  // One flag for all keys, following the latest press or release; a repeat is passed on only while
  // it is set.
  if (action == GLFW_PRESS || action == GLFW_RELEASE) view->keyDown_ = action == GLFW_PRESS;
  const bool keyEvent =
      action == GLFW_PRESS || action == GLFW_RELEASE || (action == GLFW_REPEAT && view->keyDown_);
  EventDispatcher* dispatcher = getEventDispatcher();
  if (!dispatcher) return;
  if (keyEvent) {
    // A repeat is delivered as another press, since only a release counts as not pressed.
    EventKeyboard event(static_cast<EventKeyboard::KeyCode>(code), action != GLFW_RELEASE);
    dispatcher->dispatchEvent(&event);
  }
  // Code 7 is what the table gives for GLFW key 259, Backspace. Holding it keeps deleting, because
  // repeats pass here too.
  if (action != GLFW_RELEASE && code == 7)
    IMEDispatcher::sharedDispatcher()->dispatchDeleteBackward();
}

void GLViewImpl::onChar(GLFWwindow*, unsigned int codepoint) {
  if (!s_currentView || !getEventDispatcher()) return;
  // The whole code point: characters outside the basic plane arrive intact.
  char utf8[4];
  // The conversion moves end past the bytes it wrote, so the length is the difference: U+00E9
  // gives 2. No terminator is added, and four bytes hold the longest UTF-8 sequence.
  char* end = utf8;
  if (codepoint == 0 || !StringUtils::convertCodePointToUTF8(codepoint, &end)) return;
  IMEDispatcher::sharedDispatcher()->dispatchInsertText(utf8, static_cast<size_t>(end - utf8));
}

void GLViewImpl::onWindowPos(GLFWwindow*, int, int) {
  if (!s_currentView) return;
  s_currentView->frameMayHaveChanged_ = true;
  s_currentView->resetDirectorViewport();
}

void GLViewImpl::onFramebufferSize(GLFWwindow* window, int width, int height) {
  GLViewImpl* view = s_currentView;
  // A minimised window reports an empty framebuffer: keep what was there.
  if (!view || window != view->window_ || width <= 0 || height <= 0) return;
  // Has to be raised before the checkWindowFrame call below, which returns at once without it.
  view->frameMayHaveChanged_ = true;
  int w = 0, h = 0;
  glfwGetWindowSize(window, &w, &h);
  // Twice the window's size: a display with two framebuffer pixels a point.
  const bool retina = width == 2 * w && height == 2 * h;
  if (retina != view->isInRetinaMonitor_) {
    view->isInRetinaMonitor_ = retina;
    view->retinaFactor_ = retina ? 2 : 1;
    view->resetDirectorViewport();
  }
  // Zoom and viewport follow the new size now rather than at the next frame's check.
  view->checkWindowFrame();
}

void GLViewImpl::onWindowSize(GLFWwindow*, int, int) {
  GLViewImpl* view = s_currentView;
  // Raised ahead of the policy test, so the zoom follows a resize even when no design resolution
  // is set.
  if (view) view->frameMayHaveChanged_ = true;
  if (!view || view->resolutionPolicy_ == ResolutionPolicy::UNSET) return;
  view->updateDesignResolutionSize();
  view->resetDirectorViewport();
}

void GLViewImpl::onIconify(GLFWwindow*, int iconified) {
  if (!s_currentView) return;
  s_currentView->frameMayHaveChanged_ = true;
  Application* app = Application::getInstance();
  if (!app) return;
  if (iconified == 1)
    app->applicationDidEnterBackground();
  else
    app->applicationWillEnterForeground();
}

}  // namespace ge
