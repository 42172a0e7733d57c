#pragma once

#include "engine/base/Event.h"
#include "engine/math/Vec2.h"

namespace ge {

class EventListenerMouse;

/// Mouse button, move and scroll. Points are stored as the producer gives them:
/// design coordinates of the GL view with y upward.
class EventMouse : public Event {
 public:
  enum class MouseEventType {
    MOUSE_NONE = 0,
    MOUSE_DOWN = 1,
    MOUSE_UP = 2,
    MOUSE_MOVE = 3,
    MOUSE_SCROLL = 4,
  };

  explicit EventMouse(MouseEventType mouseEventCode);

  MouseEventType getMouseEventType() const { return mouseEventType_; }
  void setScrollData(float scrollX, float scrollY) {
    scrollX_ = scrollX;
    scrollY_ = scrollY;
  }
  float getScrollX() const { return scrollX_; }
  float getScrollY() const { return scrollY_; }

  /// previous = point; point = (x, y); the first call also captures the start.
  void setCursorPosition(float x, float y);
  /// 0 left, 1 right, 2 middle, up to 7; -1 until set.
  void setMouseButton(int button) { mouseButton_ = button; }
  int getMouseButton() const { return mouseButton_; }
  float getCursorX() const { return point_.x; }
  float getCursorY() const { return point_.y; }

  Vec2 getLocationInView() const { return point_; }
  Vec2 getPreviousLocationInView() const { return prevPoint_; }
  Vec2 getStartLocationInView() const { return startPoint_; }

 private:
  friend class EventListenerMouse;

  MouseEventType mouseEventType_;
  int mouseButton_ = -1;
  float scrollX_ = 0.0f;
  float scrollY_ = 0.0f;
  bool startPointCaptured_ = false;
  Vec2 startPoint_;
  Vec2 point_;
  Vec2 prevPoint_;
  // Set by the first mouse listener that receives the event.
  bool prevPointFilled_ = false;
};

}  // namespace ge
