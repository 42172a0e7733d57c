#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace studio {

/// A node that supplies the named callbacks of the widgets loaded below it. Each lookup
/// returns an empty callable when the handler has no callback of that name.
class WidgetCallBackHandlerProtocol {
 public:
  virtual ~WidgetCallBackHandlerProtocol() = default;
  virtual ge::ui::Widget::ccWidgetTouchCallback locateTouchCallback(
      const std::string& callBackName) = 0;
  virtual ge::ui::Widget::ccWidgetClickCallback locateClickCallback(
      const std::string& callBackName) = 0;
  virtual ge::ui::Widget::ccWidgetEventCallback locateEventCallback(
      const std::string& callBackName) = 0;
};

}  // namespace studio
