/*
 * Unpacks a focus event into its two widgets and passes them to onFocusChanged, the one losing
 * focus first.
 */
#include "engine/base/EventListenerFocus.h"

#include <new>

#include "engine/base/EventFocus.h"

namespace ge {

const EventListener::ListenerID EventListenerFocus::LISTENER_ID = "__ge_focus_event";

EventListenerFocus::EventListenerFocus() = default;

EventListenerFocus::~EventListenerFocus() = default;

EventListenerFocus* EventListenerFocus::create() {
  return createListener(new (std::nothrow) EventListenerFocus());
}

bool EventListenerFocus::init() {
  return EventListener::init(Type::FOCUS, LISTENER_ID, [this](Event* event) {
    auto* focus = static_cast<EventFocus*>(event);
    // Called untested, and an empty std::function throws, so onFocusChanged must be set before an
    // event arrives.
    onFocusChanged(focus->getWidgetLoseFocus(), focus->getWidgetGetFocus());
  });
}

bool EventListenerFocus::isNodeVisible() const { return true; }

bool EventListenerFocus::checkAvailable() { return static_cast<bool>(onFocusChanged); }

EventListenerFocus* EventListenerFocus::clone() {
  // create gives the copy a base callback bound to itself; the user's function is then carried
  // over.
  EventListenerFocus* copy = create();
  if (copy == nullptr) return nullptr;
  copy->onFocusChanged = onFocusChanged;
  return copy;
}

}  // namespace ge
