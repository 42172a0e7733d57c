/*
 * Builds an acceleration event around its own copy of the sample.
 */
#include "engine/base/EventAcceleration.h"

namespace ge {

EventAcceleration::EventAcceleration(const Acceleration& acc)
    : Event(Type::ACCELERATION), acc_(acc) {}

}  // namespace ge
