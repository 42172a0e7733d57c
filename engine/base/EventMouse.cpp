/*
 * Keeps the current, previous and first cursor positions of a mouse event.
 */
#include "engine/base/EventMouse.h"

namespace ge {

EventMouse::EventMouse(MouseEventType mouseEventCode)
    : Event(Type::MOUSE), mouseEventType_(mouseEventCode) {}

void EventMouse::setCursorPosition(float x, float y) {
  // Must precede the set, which overwrites point_.
  prevPoint_ = point_;
  point_.set(x, y);
  if (!startPointCaptured_) {
    startPoint_ = point_;
    startPointCaptured_ = true;
  }
}

}  // namespace ge
