/*
 * Sets up two touch listener kinds, one whose callbacks take a single touch and one whose
 * callbacks take a vector of them. Neither gives the base class a callback: the handlers are
 * public members, and EventDispatcher is a friend of the one-by-one kind so that it can reach the
 * claim list and swallow flag. Cloning builds a fresh listener through create and then copies
 * handlers and state.
 */
#include "engine/base/EventListenerTouch.h"

#include <new>

namespace ge {

const EventListener::ListenerID EventListenerTouchOneByOne::LISTENER_ID = "__ge_touch_one_by_one";
const EventListener::ListenerID EventListenerTouchAllAtOnce::LISTENER_ID =
    "__ge_touch_all_at_once";

EventListenerTouchOneByOne::EventListenerTouchOneByOne() = default;

EventListenerTouchOneByOne::~EventListenerTouchOneByOne() = default;

EventListenerTouchOneByOne* EventListenerTouchOneByOne::create() {
  return createListener(new (std::nothrow) EventListenerTouchOneByOne());
}

bool EventListenerTouchOneByOne::init() {
  return EventListener::init(Type::TOUCH_ONE_BY_ONE, LISTENER_ID, nullptr);
}

// The one required callback, because its return value decides whether a touch is claimed; the
// other three follow claimed touches.
bool EventListenerTouchOneByOne::checkAvailable() { return static_cast<bool>(onTouchBegan); }

EventListenerTouchOneByOne* EventListenerTouchOneByOne::clone() {
  EventListenerTouchOneByOne* copy = create();
  if (copy == nullptr) return nullptr;
  copy->onTouchBegan = onTouchBegan;
  copy->onTouchMoved = onTouchMoved;
  copy->onTouchEnded = onTouchEnded;
  copy->onTouchCancelled = onTouchCancelled;
  // Copies pointers, not touches: both listeners now list the same touches, in separate vectors.
  copy->claimedTouches_ = claimedTouches_;
  copy->needSwallow_ = needSwallow_;
  return copy;
}

EventListenerTouchAllAtOnce::EventListenerTouchAllAtOnce() = default;

EventListenerTouchAllAtOnce::~EventListenerTouchAllAtOnce() = default;

EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::create() {
  return createListener(new (std::nothrow) EventListenerTouchAllAtOnce());
}

bool EventListenerTouchAllAtOnce::init() {
  return EventListener::init(Type::TOUCH_ALL_AT_ONCE, LISTENER_ID, nullptr);
}

bool EventListenerTouchAllAtOnce::checkAvailable() {
  // Any one suffices, as no callback here depends on another having claimed a touch.
  return onTouchesBegan || onTouchesMoved || onTouchesEnded || onTouchesCancelled;
}

EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::clone() {
  EventListenerTouchAllAtOnce* copy = create();
  if (copy == nullptr) return nullptr;
  copy->onTouchesBegan = onTouchesBegan;
  copy->onTouchesMoved = onTouchesMoved;
  copy->onTouchesEnded = onTouchesEnded;
  copy->onTouchesCancelled = onTouchesCancelled;
  return copy;
}

}  // namespace ge
