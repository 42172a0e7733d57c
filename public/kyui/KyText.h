#pragma once
#include <string>

#include "engine/ui/Text.h"
#include "public/kyui/UIControlBase.h"

namespace KyUI {

/// The engine's text widget with the control base. Main thread only.
class KyText : public ge::ui::Text, public UIControlBase {
 public:
  /// @param areaSize [in] the text area; 0 x 0 keeps the text's own size.
  /// @return an autoreleased text, or null when the font cannot be had.
  static KyText* create(const std::string& text, const std::string& fontName, int fontSize,
                        const ge::Size& areaSize = ge::Size::ZERO);
  bool init(const std::string& text, const std::string& fontName, float fontSize) override;

 protected:
  KyText() = default;
};

}  // namespace KyUI
