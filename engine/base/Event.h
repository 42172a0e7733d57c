#pragma once

#include "engine/base/EventNode.h"
#include "engine/base/Ref.h"

namespace ge {

/// Base of every event. Events are short-lived: a producer builds one, hands it
/// to EventDispatcher::dispatchEvent and destroys it; they are never
/// autoreleased. Main thread only.
class Event : public Ref {
 public:
  enum class Type {
    TOUCH = 0,
    KEYBOARD = 1,
    ACCELERATION = 2,
    MOUSE = 3,
    FOCUS = 4,
    GAME_CONTROLLER = 5,
    CUSTOM = 6,
  };

  explicit Event(Type type);
  ~Event() override;

  Type getType() const { return type_; }
  void stopPropagation() { stopped_ = true; }
  bool isStopped() const { return stopped_; }
  /// The receiving listener's node (null for a fixed-priority listener); not retained.
  EventNode* getCurrentTarget() const { return currentTarget_; }
  void setCurrentTarget(EventNode* target) { currentTarget_ = target; }

 private:
  Type type_;
  bool stopped_ = false;
  EventNode* currentTarget_ = nullptr;
};

}  // namespace ge
