/*
 * Records the type by which the dispatcher later chooses listeners.
 */
#include "engine/base/Event.h"

namespace ge {

Event::Event(Type type) : type_(type) {}

Event::~Event() = default;

}  // namespace ge
