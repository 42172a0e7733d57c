#pragma once

#include <functional>
#include <string>

#include "engine/base/EventListener.h"

namespace ge {

class EventCustom;

/// Named notifications; filed under the event name.
class EventListenerCustom : public EventListener {
 public:
  static EventListenerCustom* create(const std::string& eventName,
                                     const std::function<void(EventCustom*)>& callback);
  ~EventListenerCustom() override;

  /// True when a callback was given.
  bool checkAvailable() override;
  /// True whatever the node: this kind does not follow one.
  bool isNodeVisible() const override;
  EventListenerCustom* clone() override;

  bool init(const ListenerID& listenerId, const std::function<void(EventCustom*)>& callback);

 protected:
  EventListenerCustom();

  std::function<void(EventCustom*)> onCustomEvent_;
};

}  // namespace ge
