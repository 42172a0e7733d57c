/*
 * Passes the custom events sent under one manager's event name to a typed callback. init takes the
 * id from the manager and gives the base a wrapper lambda that casts each event; checkAvailable
 * then insists on both a manager and a callback.
 */
#include "engine/extensions/EventListenerAssetsManagerEx.h"

#include <new>

#include "engine/extensions/AssetsManagerEx.h"
#include "engine/extensions/EventAssetsManagerEx.h"
#include "engine/base/StringUtils.h"

namespace ge {
namespace extension {

const std::string EventListenerAssetsManagerEx::LISTENER_ID = "__ge_assets_manager_";

EventListenerAssetsManagerEx::EventListenerAssetsManagerEx() = default;

EventListenerAssetsManagerEx::~EventListenerAssetsManagerEx() = default;

EventListenerAssetsManagerEx* EventListenerAssetsManagerEx::create(
    const AssetsManagerEx* manager, const std::function<void(EventAssetsManagerEx*)>& callback) {
  return createListener(new (std::nothrow) EventListenerAssetsManagerEx(), manager, callback);
}

bool EventListenerAssetsManagerEx::init(
    const AssetsManagerEx* manager, const std::function<void(EventAssetsManagerEx*)>& callback) {
  manager_ = manager;
  onAssetsManagerExEvent_ = callback;
  // A null manager still yields an id, the prefix plus a printed null pointer, but checkAvailable
  // then refuses the listener.
  const std::string id = manager ? manager->getEventName()
                                 : LISTENER_ID + StringUtils::format("%p", manager);
  // The lambda captures this, so it must not outlive the listener. An event of another class
  // reaches the callback as null.
  return EventListenerCustom::init(id, [this](EventCustom* event) {
    if (onAssetsManagerExEvent_)
      onAssetsManagerExEvent_(dynamic_cast<EventAssetsManagerEx*>(event));
  });
}

bool EventListenerAssetsManagerEx::checkAvailable() {
  return EventListenerCustom::checkAvailable() && manager_ != nullptr &&
         static_cast<bool>(onAssetsManagerExEvent_);
}

EventListenerAssetsManagerEx* EventListenerAssetsManagerEx::clone() {
  // Going through create gives the copy a lambda that captures the copy, not this listener.
  return create(manager_, onAssetsManagerExEvent_);
}

}  // namespace extension
}  // namespace ge
