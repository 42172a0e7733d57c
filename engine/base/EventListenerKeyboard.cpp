/*
 * Splits keyboard events between a press and a release callback by the event's pressed flag, under
 * one listener ID.
 */
#include "engine/base/EventListenerKeyboard.h"

#include <new>

namespace ge {

const EventListener::ListenerID EventListenerKeyboard::LISTENER_ID = "__ge_keyboard";

EventListenerKeyboard::EventListenerKeyboard() = default;

EventListenerKeyboard::~EventListenerKeyboard() = default;

EventListenerKeyboard* EventListenerKeyboard::create() {
  return createListener(new (std::nothrow) EventListenerKeyboard());
}

bool EventListenerKeyboard::init() {
  return EventListener::init(Type::KEYBOARD, LISTENER_ID, [this](Event* event) {
    auto* key = static_cast<EventKeyboard*>(event);
    if (key->isPressed()) {
      // The test is nested so that a press with no onKeyPressed is dropped rather than falling
      // through to onKeyReleased.
      if (onKeyPressed) onKeyPressed(key->getKeyCode(), event);
    } else if (onKeyReleased) {
      onKeyReleased(key->getKeyCode(), event);
    }
  });
}

// One callback is enough, since the lambda tests each before calling it.
bool EventListenerKeyboard::checkAvailable() { return onKeyPressed || onKeyReleased; }

EventListenerKeyboard* EventListenerKeyboard::clone() {
  EventListenerKeyboard* copy = create();
  if (copy == nullptr) return nullptr;
  copy->onKeyPressed = onKeyPressed;
  copy->onKeyReleased = onKeyReleased;
  return copy;
}

}  // namespace ge
