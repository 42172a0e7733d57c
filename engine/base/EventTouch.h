#pragma once

#include <vector>

#include "engine/base/Event.h"

namespace ge {

class Touch;

/// Touches that began, moved, ended or were cancelled together.
class EventTouch : public Event {
 public:
  static constexpr int kMaxTouches = 15;

  enum class EventCode { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELLED = 3 };

  EventTouch();

  EventCode getEventCode() const { return eventCode_; }
  void setEventCode(EventCode code) { eventCode_ = code; }
  /// Not owned: the GL view owns the touches.
  const std::vector<Touch*>& getTouches() const { return touches_; }
  void setTouches(const std::vector<Touch*>& touches) { touches_ = touches; }

 private:
  EventCode eventCode_ = EventCode::BEGAN;
  std::vector<Touch*> touches_;
};

}  // namespace ge
