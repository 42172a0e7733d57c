#include "public/kyui/KyText.h"

#include <new>

namespace KyUI {

KyText* KyText::create(const std::string& text, const std::string& fontName, int fontSize,
                       const ge::Size& textAreaSize) {
  auto* label = new (std::nothrow) KyText();
  if (label == nullptr) return nullptr;
  if (!label->init(text, fontName, static_cast<float>(fontSize))) {
    delete label;
    return nullptr;
  }
  if (!textAreaSize.equals(ge::Size::ZERO)) label->setTextAreaSize(textAreaSize);
  label->setControlNode(label);
  label->autorelease();
  return label;
}

}  // namespace KyUI
