/*
 * Routes a mouse event to one of four optional callbacks by its type, and gives the event a
 * previous cursor position that spans dispatches. Each listener remembers where it last saw the
 * cursor; handle offers that to the event, runs the callback, then records the current location.
 * Recording has to come last, or the previous point would equal the current one.
 */
#include "engine/base/EventListenerMouse.h"

#include <new>

#include "engine/base/EventMouse.h"

namespace ge {

const EventListener::ListenerID EventListenerMouse::LISTENER_ID = "__ge_mouse";

EventListenerMouse::EventListenerMouse() = default;

EventListenerMouse::~EventListenerMouse() = default;

EventListenerMouse* EventListenerMouse::create() {
  return createListener(new (std::nothrow) EventListenerMouse());
}

bool EventListenerMouse::init() {
  return EventListener::init(Type::MOUSE, LISTENER_ID, [this](Event* event) { handle(event); });
}

void EventListenerMouse::handle(Event* event) {
  auto* mouse = static_cast<EventMouse*>(event);
  // The first listener of a dispatch fills the previous point from where it
  // last saw the cursor; later listeners of the same dispatch keep that value.
  if (!mouse->prevPointFilled_) {
    // Replaces what setCursorPosition stored: if this listener last saw (10, 10) and the event is
    // at (14, 10), callbacks read (10, 10) as previous.
    mouse->prevPoint_ = lastLocation_;
    mouse->prevPointFilled_ = true;
  }
  switch (mouse->getMouseEventType()) {
    case EventMouse::MouseEventType::MOUSE_DOWN:
      if (onMouseDown) onMouseDown(event);
      break;
    case EventMouse::MouseEventType::MOUSE_UP:
      if (onMouseUp) onMouseUp(event);
      break;
    case EventMouse::MouseEventType::MOUSE_MOVE:
      if (onMouseMove) onMouseMove(event);
      break;
    case EventMouse::MouseEventType::MOUSE_SCROLL:
      if (onMouseScroll) onMouseScroll(event);
      break;
    default:
      break;
  }
  lastLocation_ = mouse->getLocationInView();
}

bool EventListenerMouse::checkAvailable() { return true; }

EventListenerMouse* EventListenerMouse::clone() {
  EventListenerMouse* copy = create();
  if (copy == nullptr) return nullptr;
  copy->onMouseDown = onMouseDown;
  copy->onMouseUp = onMouseUp;
  copy->onMouseMove = onMouseMove;
  copy->onMouseScroll = onMouseScroll;
  // Carried over so the copy's first event continues from the original's last location.
  copy->lastLocation_ = lastLocation_;
  return copy;
}

}  // namespace ge
