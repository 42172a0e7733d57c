/*
 * Tags the event as FOCUS and stores both widget pointers without retaining them.
 */
#include "engine/base/EventFocus.h"

namespace ge {

EventFocus::EventFocus(ui::Widget* widgetLoseFocus, ui::Widget* widgetGetFocus)
    : Event(Type::FOCUS), widgetLoseFocus_(widgetLoseFocus), widgetGetFocus_(widgetGetFocus) {}

}  // namespace ge
