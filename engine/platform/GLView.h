#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

class Touch;

enum class ResolutionPolicy : int32_t {
  EXACT_FIT = 0,
  NO_BORDER = 1,
  SHOW_ALL = 2,
  FIXED_HEIGHT = 3,
  FIXED_WIDTH = 4,
  UNSET = 5,
};

/// Bits of the window's OpenGL context, in this order.
struct GLContextAttrs {
  int redBits;
  int greenBits;
  int blueBits;
  int alphaBits;
  int depthBits;
  int stencilBits;
};

/// The drawing surface: frame size (window points at zoom 1), design resolution and the
/// policy fitting one onto the other, scales and viewport, touch hand-over, and the pool
/// of native host views the volume layer draws into.
///
/// Threads: main thread only, except addHostView, takeHostView and returnHostView, which
/// take the host-view lock and may be called from any thread.
class GLView : public Ref {
 public:
  static constexpr int kMaxTouches = 15;

  ~GLView() override;

  virtual void end() = 0;
  virtual bool isOpenGLReady() = 0;
  virtual void swapBuffers() = 0;
  virtual void setIMEKeyboardState(bool open) = 0;
  virtual bool windowShouldClose() { return false; }
  virtual void pollInputEvents() { pollEvents(); }
  virtual void pollEvents() {}
  virtual const Size& getFrameSize() const { return screenSize_; }
  virtual void setFrameSize(float width, float height);
  virtual void setFrameZoomFactor(float x, float y) { (void)x; (void)y; }
  /// Watches the window's position and size once per frame.
  virtual void checkWindowFrame() {}
  virtual void getFrameZoomFactor(float* x, float* y) const { *x = 1.0f; *y = 1.0f; }
  virtual void setCursorVisible(bool visible) { (void)visible; }
  virtual int getRetinaFactor() const { return 1; }
  virtual bool setContentScaleFactor(float scale) { (void)scale; return false; }
  virtual float getContentScaleFactor() const { return 1.0f; }
  /// Nothing asks this; it answers 0.
  virtual float getReservedQuery() const { return 0.0f; }
  virtual Size getVisibleSize() const;
  virtual Vec2 getVisibleOrigin() const;
  virtual Rect getVisibleRect() const;
  virtual void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
  virtual const Size& getDesignResolutionSize() const { return designResolutionSize_; }
  /// Design units in; the cameras' default viewport becomes the rectangle in frame points.
  virtual void setViewPortInPoints(float x, float y, float w, float h);
  virtual void setScissorInPoints(float x, float y, float w, float h);
  virtual bool isScissorEnabled();
  virtual Rect getScissorRect() const;
  virtual void setViewName(const std::string& name) { viewName_ = name; }
  /// Touch reports in frame points, y downward. ids are the platform's touch ids.
  virtual void handleTouchesBegin(int num, intptr_t ids[], float xs[], float ys[]);
  virtual void handleTouchesMove(int num, intptr_t ids[], float xs[], float ys[]);
  virtual void handleTouchesEnd(int num, intptr_t ids[], float xs[], float ys[]);
  virtual void handleTouchesCancel(int num, intptr_t ids[], float xs[], float ys[]);
  /// The native window (on X11 the Window id).
  virtual void* getCocoaWindow() = 0;
  virtual int getMonitorIndex() { return 0; }

  const std::string& getViewName() const { return viewName_; }
  const Rect& getViewPortRect() const { return viewPortRect_; }
  float getScaleX() const { return scaleX_; }
  float getScaleY() const { return scaleY_; }
  ResolutionPolicy getResolutionPolicy() const { return resolutionPolicy_; }
  void updateDesignResolutionSize();
  /// The touches of all used slots, in slot order.
  std::vector<Touch*> getAllTouches() const;

  static void setGLContextAttrs(const GLContextAttrs& attrs);
  static GLContextAttrs getGLContextAttrs();

  // Host view pool; any thread.
  void addHostView(void* view);
  /// The first free view in insertion order, now taken; null when all are taken.
  void* takeHostView();
  /// Frees a taken view again; a view not in the pool is ignored.
  void returnHostView(void* view);

 protected:
  GLView();
  enum class TouchPhase { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELLED = 3 };
  void handleTouchesOfEndOrCancel(TouchPhase phase, int num, intptr_t ids[], float xs[],
                                  float ys[]);
  /// One touch event to the process's event dispatcher; nothing when touches is empty.
  static void dispatchTouches(TouchPhase phase, const std::vector<Touch*>& touches);

  Size screenSize_;
  Size designResolutionSize_;
  Rect viewPortRect_;
  std::string viewName_;
  float scaleX_ = 1.0f;
  float scaleY_ = 1.0f;
  ResolutionPolicy resolutionPolicy_ = ResolutionPolicy::UNSET;

  struct HostViewEntry {
    void* view;
    bool free;
  };
  mutable std::recursive_mutex hostViewMutex_;
  std::vector<HostViewEntry> hostViews_;   // guarded by hostViewMutex_
};

}  // namespace ge
