/*
 * Gives listeners their common starting state and default visibility test.
 */
#include "engine/base/EventListener.h"

#include "engine/base/EventNode.h"

namespace ge {

EventListener::EventListener() = default;

EventListener::~EventListener() = default;

bool EventListener::init(Type type, const ListenerID& listenerID,
                         const std::function<void(Event*)>& callback) {
  onEvent_ = callback;
  type_ = type;
  listenerID_ = listenerID;
  isRegistered_ = false;
  // Starts paused, so a scene-graph listener stays silent until its node is running.
  paused_ = true;
  isEnabled_ = true;
  return true;
}

bool EventListener::isNodeVisible() const { return node_ == nullptr || node_->isVisible(); }

}  // namespace ge
