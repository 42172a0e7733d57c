/*
 * Hands an event filed under a caller-chosen name to a std::function, by way of a lambda that init
 * passes to the base listener and that casts the event to EventCustom.
 */
#include "engine/base/EventListenerCustom.h"

#include <new>

#include "engine/base/EventCustom.h"

namespace ge {

EventListenerCustom::EventListenerCustom() = default;

EventListenerCustom::~EventListenerCustom() = default;

EventListenerCustom* EventListenerCustom::create(
    const std::string& eventName, const std::function<void(EventCustom*)>& callback) {
  return createListener(new (std::nothrow) EventListenerCustom(), eventName, callback);
}

bool EventListenerCustom::init(const ListenerID& listenerId,
                               const std::function<void(EventCustom*)>& callback) {
  onCustomEvent_ = callback;
  return EventListener::init(Type::CUSTOM, listenerId, [this](Event* event) {
    if (onCustomEvent_) onCustomEvent_(static_cast<EventCustom*>(event));
  });
}

bool EventListenerCustom::isNodeVisible() const { return true; }

bool EventListenerCustom::checkAvailable() {
  return EventListener::getCallback() && onCustomEvent_;
}

// Goes through create rather than copying members, because the base callback captures this and a
// copied one would call into the original.
EventListenerCustom* EventListenerCustom::clone() {
  return create(getListenerID(), onCustomEvent_);
}

}  // namespace ge
