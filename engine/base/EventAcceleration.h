#pragma once

#include "engine/base/Event.h"

namespace ge {

/// One accelerometer sample. No device of this platform produces one.
struct Acceleration {
  double x = 0;
  double y = 0;
  double z = 0;
  double timestamp = 0;
};

/// Carries an acceleration sample to acceleration listeners.
class EventAcceleration : public Event {
 public:
  explicit EventAcceleration(const Acceleration& acc);

  const Acceleration& getAcceleration() const { return acc_; }

 private:
  friend class EventListenerAcceleration;
  Acceleration acc_;
};

}  // namespace ge
