#pragma once

namespace ge {
namespace ui {
class Widget;
}
}  // namespace ge

namespace KyUI {

class KyTextField;

/// Builders of the framework's controls.
class UIControlGenerater {
 public:
  virtual ~UIControlGenerater() = default;

  /// Replaces a layout's text widget (a text field or a text) by a KyTextField with the
  /// same size, position, anchor, name, font and place-holder, at the widget's local
  /// z-order + 100 in the same parent; the widget is removed from its parent.
  /// @return the field, or null when the widget is null, has no parent or the field
  ///   cannot be made (the widget then stays).
  static KyTextField* replaceWithTextField(ge::ui::Widget* widget);
};

}  // namespace KyUI
