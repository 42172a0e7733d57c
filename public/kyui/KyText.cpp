/*
 * Builds the label through the shared initAutoreleased() helper, applies a text area only when one
 * is given, and registers the label as its own control node.
 */
#include "public/kyui/KyText.h"

#include <new>

#include "public/kyui/KyCreate.h"

namespace KyUI {

KyText* KyText::create(const std::string& text, const std::string& fontName, int fontSize,
                       const ge::Size& textAreaSize) {
  KyText* label =
      initAutoreleased(new (std::nothrow) KyText(), text, fontName, static_cast<float>(fontSize));
  if (label == nullptr) return nullptr;
  if (!textAreaSize.equals(ge::Size::ZERO)) label->setTextAreaSize(textAreaSize);
  label->setControlNode(label);
  return label;
}

}  // namespace KyUI
