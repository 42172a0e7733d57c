#pragma once

#include <functional>

#include "engine/base/EventListener.h"

namespace ge {
namespace ui {
class Widget;
}

/// Focus changes between widgets (lost first, gained second).
class EventListenerFocus : public EventListener {
 public:
  static const ListenerID LISTENER_ID;  // "__ge_focus_event"

  static EventListenerFocus* create();
  ~EventListenerFocus() override;

  /// True when onFocusChanged is set.
  bool checkAvailable() override;
  /// True whatever the node: this kind does not follow one.
  bool isNodeVisible() const override;
  EventListenerFocus* clone() override;

  std::function<void(ui::Widget*, ui::Widget*)> onFocusChanged;

  bool init();

 private:
  EventListenerFocus();
};

}  // namespace ge
