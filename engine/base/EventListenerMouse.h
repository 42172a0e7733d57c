#pragma once

#include <functional>

#include "engine/base/EventListener.h"
#include "engine/math/Vec2.h"

namespace ge {

class EventMouse;

/// Mouse buttons, moves and scrolls. Always available: a listener with no
/// callbacks still receives events and tracks the last location.
class EventListenerMouse : public EventListener {
 public:
  static const ListenerID LISTENER_ID;  // "__ge_mouse"

  static EventListenerMouse* create();
  ~EventListenerMouse() override;

  bool checkAvailable() override;
  EventListenerMouse* clone() override;

  std::function<void(Event*)> onMouseDown;
  std::function<void(Event*)> onMouseUp;
  std::function<void(Event*)> onMouseMove;
  std::function<void(Event*)> onMouseScroll;

  bool init();

 private:
  EventListenerMouse();
  void handle(Event* event);

  Vec2 lastLocation_;
};

}  // namespace ge
