#pragma once
#include <string>

#include "engine/ui/Text.h"
#include "public/kyui/UIControlBase.h"

namespace KyUI {

/// A text label carrying the control base. Main thread only.
class KyText : public ge::ui::Text, public UIControlBase {
 public:
  /// @param fontName [in] a font file, or a system font name (empty: the system font).
  /// @param textAreaSize [in] zero: the label takes the text's own size.
  /// @return autoreleased, or null on failure.
  static KyText* create(const std::string& text, const std::string& fontName, int fontSize,
                        const ge::Size& textAreaSize);

 protected:
  KyText() = default;
};

}  // namespace KyUI
