/*
 * Adapts a typed acceleration callback to the generic one that the base listener stores.
 */
#include "engine/base/EventListenerAcceleration.h"

#include <new>

namespace ge {

const EventListener::ListenerID EventListenerAcceleration::LISTENER_ID = "__ge_acceleration";

EventListenerAcceleration::EventListenerAcceleration() = default;

EventListenerAcceleration::~EventListenerAcceleration() = default;

EventListenerAcceleration* EventListenerAcceleration::create(
    const std::function<void(Acceleration*, Event*)>& callback) {
  return createListener(new (std::nothrow) EventListenerAcceleration(), callback);
}

bool EventListenerAcceleration::init(const std::function<void(Acceleration*, Event*)>& callback) {
  // The wrapper reads onAccelerationEvent when an event arrives, so the member may be assigned
  // after this call. The cast relies on LISTENER_ID bringing in acceleration events alone.
  bool ok = EventListener::init(Type::ACCELERATION, LISTENER_ID, [this](Event* event) {
    auto* acc = static_cast<EventAcceleration*>(event);
    onAccelerationEvent(&acc->acc_, event);
  });
  onAccelerationEvent = callback;
  return ok;
}

bool EventListenerAcceleration::isNodeVisible() const { return true; }

bool EventListenerAcceleration::checkAvailable() { return true; }

EventListenerAcceleration* EventListenerAcceleration::clone() {
  // Going through create gives the copy a wrapper bound to itself; copying onEvent_ would call
  // back into this listener.
  return create(onAccelerationEvent);
}

}  // namespace ge
