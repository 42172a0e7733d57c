#pragma once
#include <string>

#include "engine/math/Color.h"
#include "engine/ui/Layout.h"

namespace ge {
namespace ui {
class Button;
class Text;
}  // namespace ui
}  // namespace ge

namespace KyUI {

/// The process-wide busy overlay: a translucent panel over a layout that takes every
/// touch while it is shown, with a text at its centre and an optional cancel button
/// whose click posts notification 1003 (the overlay as sender, no data, no scope,
/// immediate). Main thread only.
class KyActivity : public ge::ui::Layout {
 public:
  static constexpr int kCancelMessage = 1003;

  /// Shows the overlay over the layout (sized to it, or to the window when it has no
  /// size), creating it when none is shown; an overlay already shown is returned
  /// unchanged. Null when the layout is null or the overlay cannot be made.
  static KyActivity* show(ge::Node* layout);
  /// Removes the overlay's observers, removes it from its parent and releases it;
  /// nothing when none is shown.
  static void hide();
  /// The overlay shown, or null.
  static KyActivity* current();

  void setText(const std::string& text);
  void setTextColor(const ge::Color4B& color);
  /// Adds (once) a button at the overlay's centre x, 150 points below its middle.
  void showCancelButton(const std::string& title, const ge::Color3B& color, int fontSize);

  ge::ui::Text* getTextLabel() const { return text_; }
  ge::ui::Button* getCancelButton() const { return cancel_; }

 protected:
  KyActivity() = default;
  bool init() override;

 private:
  ge::ui::Text* text_ = nullptr;      // child
  ge::ui::Button* cancel_ = nullptr;  // child
};

}  // namespace KyUI
