/*
 * Builds a touch event with room reserved for kMaxTouches pointers.
 */
#include "engine/base/EventTouch.h"

namespace ge {

EventTouch::EventTouch() : Event(Type::TOUCH) { touches_.reserve(kMaxTouches); }

}  // namespace ge
