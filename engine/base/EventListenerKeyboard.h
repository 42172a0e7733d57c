#pragma once

#include <functional>

#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListener.h"

namespace ge {

/// Key presses (and repeats) and releases.
class EventListenerKeyboard : public EventListener {
 public:
  static const ListenerID LISTENER_ID;  // "__ge_keyboard"

  static EventListenerKeyboard* create();
  ~EventListenerKeyboard() override;

  /// True when either callback is set.
  bool checkAvailable() override;
  EventListenerKeyboard* clone() override;

  std::function<void(EventKeyboard::KeyCode, Event*)> onKeyPressed;
  std::function<void(EventKeyboard::KeyCode, Event*)> onKeyReleased;

  bool init();

 private:
  EventListenerKeyboard();
};

}  // namespace ge
