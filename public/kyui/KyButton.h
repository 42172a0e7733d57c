#pragma once
#include <string>

#include "engine/ui/Button.h"

namespace ge {
class Rect;
class Vec2;
}  // namespace ge

namespace KyUI {

/// The library's button: the engine button made from three images in one call, with the
/// pressed zoom off. Main thread only.
class KyButton : public ge::ui::Button {
 public:
  /// @param textureType [in] 0 local files, 1 sprite-frame names.
  /// @return autoreleased, or null when the button cannot be initialised.
  static KyButton* create(const std::string& normalImage, const std::string& pressedImage,
                          const std::string& disabledImage, int textureType);

  /// Anchor of the title label; nothing without a title.
  void setTitleAnchorPoint(const ge::Vec2& anchor);
  /// When enabled, sets the cap insets of all three images first; then switches
  /// nine-slice to `enabled`.
  void setScale9(bool enabled, const ge::Rect& capInsets);
  /// When enabled, adds an inverted clipping node holding an opaque white layer of the
  /// button's size (one more per call).
  void addClipOverlay(bool enabled);

 protected:
  KyButton() = default;
};

}  // namespace KyUI
