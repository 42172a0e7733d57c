#pragma once

#include <string>

#include "engine/base/Event.h"

namespace ge {

/// A named notification; custom listeners are filed under the name.
class EventCustom : public Event {
 public:
  explicit EventCustom(const std::string& eventName);

  void setUserData(void* data) { userData_ = data; }
  /// Not owned.
  void* getUserData() const { return userData_; }
  const std::string& getEventName() const { return eventName_; }

 private:
  void* userData_ = nullptr;
  std::string eventName_;
};

}  // namespace ge
