#pragma once

#include "engine/base/Event.h"

namespace ge {

/// A key press (also an auto-repeat) or release.
class EventKeyboard : public Event {
 public:
  /// The codes the desktop window produces; no other value is produced.
  enum class KeyCode {
    KEY_NONE = 0,
    KEY_PAUSE = 1,
    KEY_SCROLL_LOCK = 2,
    KEY_PRINT = 3,
    KEY_ESCAPE = 6,
    KEY_BACKSPACE = 7,
    KEY_TAB = 8,
    KEY_CAPS_LOCK = 11,
    KEY_LEFT_SHIFT = 12,
    KEY_RIGHT_SHIFT = 13,
    KEY_LEFT_CTRL = 14,
    KEY_RIGHT_CTRL = 15,
    KEY_LEFT_ALT = 16,
    KEY_RIGHT_ALT = 17,
    KEY_MENU = 18,
    KEY_HYPER = 19,  // left or right super (command) key
    KEY_INSERT = 20,
    KEY_DELETE = 23,
    KEY_END = 24,
    KEY_LEFT_ARROW = 26,
    KEY_RIGHT_ARROW = 27,
    KEY_UP_ARROW = 28,
    KEY_DOWN_ARROW = 29,
    KEY_NUM_LOCK = 30,
    KEY_KP_PLUS = 31,
    KEY_KP_MINUS = 32,
    KEY_KP_MULTIPLY = 33,
    KEY_KP_DIVIDE = 34,
    KEY_ENTER = 35,
    KEY_HOME = 36,
    KEY_PG_UP = 38,
    KEY_PG_DOWN = 44,
    KEY_F1 = 47,
    KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11,
    KEY_F12 = 58,
    KEY_SPACE = 59,
    KEY_APOSTROPHE = 67,
    KEY_COMMA = 72,
    KEY_MINUS = 73,
    KEY_PERIOD = 74,
    KEY_SLASH = 75,
    KEY_0 = 76,
    KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8,
    KEY_9 = 85,
    KEY_SEMICOLON = 87,
    KEY_EQUAL = 89,
    KEY_LEFT_BRACKET = 119,
    KEY_BACK_SLASH = 120,
    KEY_RIGHT_BRACKET = 121,
    KEY_GRAVE = 123,
    KEY_A = 124,
    KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y,
    KEY_Z = 149,
  };

  /// isPressed: true for a press and an auto-repeat, false for a release.
  EventKeyboard(KeyCode keyCode, bool isPressed);

  KeyCode getKeyCode() const { return keyCode_; }
  bool isPressed() const { return isPressed_; }

 private:
  KeyCode keyCode_;
  bool isPressed_;
};

}  // namespace ge
