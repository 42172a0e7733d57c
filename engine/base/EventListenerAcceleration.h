#pragma once

#include <functional>

#include "engine/base/EventAcceleration.h"
#include "engine/base/EventListener.h"

namespace ge {

/// Accelerometer samples; needs a callback (the wrapper calls it untested).
class EventListenerAcceleration : public EventListener {
 public:
  static const ListenerID LISTENER_ID;  // "__ge_acceleration"

  static EventListenerAcceleration* create(
      const std::function<void(Acceleration*, Event*)>& callback);
  ~EventListenerAcceleration() override;

  bool checkAvailable() override;
  /// True whatever the node: this kind does not follow one.
  bool isNodeVisible() const override;
  EventListenerAcceleration* clone() override;

  bool init(const std::function<void(Acceleration*, Event*)>& callback);

 private:
  EventListenerAcceleration();

  std::function<void(Acceleration*, Event*)> onAccelerationEvent;
};

}  // namespace ge
