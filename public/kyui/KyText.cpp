#include "public/kyui/KyText.h"

namespace KyUI {

KyText* KyText::create(const std::string& text, const std::string& fontName, int fontSize,
                       const ge::Size& areaSize) {
  auto* label = new KyText();
  if (!label->init(text, fontName, static_cast<float>(fontSize))) {
    delete label;
    return nullptr;
  }
  if (areaSize.width != 0 || areaSize.height != 0) label->setTextAreaSize(areaSize);
  label->autorelease();
  return label;
}

bool KyText::init(const std::string& text, const std::string& fontName, float fontSize) {
  if (!ge::ui::Text::init(text, fontName, fontSize)) return false;
  setControlNode(this);
  return true;
}

}  // namespace KyUI
