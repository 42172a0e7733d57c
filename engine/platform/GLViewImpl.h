#pragma once
#include <string>
#include <unordered_map>

#include "engine/base/EventMouse.h"
#include "engine/math/Rect.h"
#include "engine/platform/GLView.h"

struct GLFWwindow;
struct GLFWmonitor;
struct GLFWvidmode;

namespace ge {

/// The desktop window: one resizable GLFW window with an OpenGL context (compatibility
/// profile). Turns GLFW input into engine events (the left button is touch 0), follows
/// moves and resizes by zooming the frame, and reports every new frame to the
/// application. Main thread only.
class GLViewImpl : public GLView {
 public:
  /// Names of the focus events (no user data). The window does not send them: it installs
  /// no focus callback.
  static const char* const EVENT_FOCUS_LOST;
  static const char* const EVENT_FOCUS_GAINED;

  /// Each returns null when the window cannot be made (see getLastError), else an
  /// autoreleased view.
  static GLViewImpl* create(const std::string& viewName);
  static GLViewImpl* createWithRect(const std::string& viewName, Rect rect,
                                    float frameZoomFactor = 1.0f);
  static GLViewImpl* createWithFullScreen(const std::string& viewName);
  static GLViewImpl* createWithFullScreen(const std::string& viewName, const GLFWvidmode& mode,
                                          GLFWmonitor* monitor);
  /// Why the last factory call failed, one line ("no X display ...", "no OpenGL ...").
  static const std::string& getLastError();

  ~GLViewImpl() override;

  void end() override;
  bool isOpenGLReady() override { return window_ != nullptr; }
  void swapBuffers() override;
  void setIMEKeyboardState(bool) override {}
  bool windowShouldClose() override;
  void pollEvents() override;
  void setFrameSize(float width, float height) override;
  void setFrameZoomFactor(float x, float y) override;
  void checkWindowFrame() override;
  void getFrameZoomFactor(float* x, float* y) const override;
  void setCursorVisible(bool visible) override;
  int getRetinaFactor() const override { return retinaFactor_; }
  void setViewPortInPoints(float x, float y, float w, float h) override;
  void setScissorInPoints(float x, float y, float w, float h) override;
  Rect getScissorRect() const override;
  /// The X11 Window id of the window.
  void* getCocoaWindow() override;
  int getMonitorIndex() override;

  /// The engine key code of a GLFW key (0 when the key is not in the table).
  static int keyCodeFor(int glfwKey);

 protected:
  GLViewImpl();
  bool initWithRect(const std::string& viewName, Rect rect, float frameZoomFactor);
  bool initWithFullScreen(const std::string& viewName);
  void createHostViews();
  void updateFrameSize();

 private:
  static void onError(int code, const char* description);
  static void onMouseButton(GLFWwindow* window, int button, int action, int modifiers);
  static void onCursorPos(GLFWwindow* window, double x, double y);
  static void onScroll(GLFWwindow* window, double x, double y);
  static void onChar(GLFWwindow* window, unsigned int codepoint);
  static void onKey(GLFWwindow* window, int key, int scancode, int action, int modifiers);
  static void onWindowPos(GLFWwindow* window, int x, int y);
  static void onFramebufferSize(GLFWwindow* window, int w, int h);
  static void onWindowSize(GLFWwindow* window, int w, int h);
  static void onIconify(GLFWwindow* window, int iconified);
  void cursorInDesign(float* x, float* y) const;
  /// A mouse event at the cursor to the process's event dispatcher, if one is connected.
  void dispatchMouse(EventMouse::MouseEventType type, int button, float scrollX,
                     float scrollY) const;
  void resetDirectorViewport();

  bool glfwReady_ = false;
  bool captured_ = false;
  bool isInRetinaMonitor_ = false;
  int retinaFactor_ = 1;
  float frameZoomFactorX_ = 1.0f;
  float frameZoomFactorY_ = 1.0f;
  float initialFrameWidth_ = 1.0f, initialFrameHeight_ = 1.0f;
  float lastWindowWidth_ = 1.0f, lastWindowHeight_ = 1.0f;
  float lastWindowX_ = 0.0f, lastWindowY_ = 0.0f;
  // Set by the window's move, size and iconify callbacks (and at first): checkWindowFrame
  // asks the display only then.
  bool frameMayHaveChanged_ = true;
  GLFWwindow* window_ = nullptr;
  GLFWmonitor* monitor_ = nullptr;
  float mouseX_ = 0.0f, mouseY_ = 0.0f;
  int keyDown_ = 0;
};

}  // namespace ge
