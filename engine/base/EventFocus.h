#pragma once

#include "engine/base/Event.h"

namespace ge {
namespace ui {
class Widget;
}

/// Focus moving from one widget to another; no part of this system builds one.
class EventFocus : public Event {
 public:
  EventFocus(ui::Widget* widgetLoseFocus, ui::Widget* widgetGetFocus);

  ui::Widget* getWidgetLoseFocus() const { return widgetLoseFocus_; }
  ui::Widget* getWidgetGetFocus() const { return widgetGetFocus_; }

 private:
  ui::Widget* widgetLoseFocus_;
  ui::Widget* widgetGetFocus_;
};

}  // namespace ge
