/*
 * Tags the event as KEYBOARD and fixes its key and state.
 */
#include "engine/base/EventKeyboard.h"

namespace ge {

EventKeyboard::EventKeyboard(KeyCode keyCode, bool isPressed)
    : Event(Type::KEYBOARD), keyCode_(keyCode), isPressed_(isPressed) {}

}  // namespace ge
