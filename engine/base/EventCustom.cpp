/*
 * Builds a custom event that keeps its own copy of the name.
 */
#include "engine/base/EventCustom.h"

namespace ge {

EventCustom::EventCustom(const std::string& eventName)
    : Event(Type::CUSTOM), eventName_(eventName) {}

}  // namespace ge
