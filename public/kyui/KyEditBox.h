#pragma once
#include <string>

#include "engine/ui/UIEditBox/EditBox.h"
#include "public/kyui/UIControlBase.h"

namespace KyUI {

/// The engine's edit box with the control base: the native text input of panels (typed
/// text, Return and the end of editing reach the box's delegate). Main thread only.
class KyEditBox : public ge::ui::EditBox, public UIControlBase {
 public:
  /// @param background [in] nine-patch background, retained by the box; null gives an
  ///   empty one. The pressed and disabled sprites are accepted for the callers' sake;
  ///   the box draws only its background.
  /// @return an autoreleased box, or null on failure.
  static KyEditBox* create(const ge::Size& size, ge::ui::Scale9Sprite* background,
                           ge::ui::Scale9Sprite* pressed = nullptr,
                           ge::ui::Scale9Sprite* disabled = nullptr);
  /// texType LOCAL: an image file; PLIST: a sprite-frame name.
  static KyEditBox* create(const ge::Size& size, const std::string& backgroundImage,
                           TextureResType texType = TextureResType::LOCAL);

 protected:
  KyEditBox() = default;
};

}  // namespace KyUI
