#include "public/kyui/UIControlGenerater.h"

#include <functional>

#include "engine/ui/TextField.h"
#include "public/kyui/KyTextField.h"

namespace KyUI {

KyTextField* UIControlGenerater::createTextField(const std::string& placeHolder,
                                                 const ge::Vec2& position, int fontSize,
                                                 const ge::Vec2& anchor) {
  // The font size doubles as the field's height, so size 24 gives a field of 150 x 24.
  KyTextField* field = KyTextField::create(ge::Size(150, static_cast<float>(fontSize)));
  if (field == nullptr) return nullptr;
  field->setPlaceHolder(placeHolder);
  field->setPosition(position);
  field->setAnchorPoint(anchor);
  field->setFontSize(fontSize);
  return field;
}

namespace {

// The field in the node's place: its size, position, anchor, name and local z-order + 100.
KyTextField* takePlace(ge::Node* node, const std::function<void(KyTextField*)>& look) {
  // Without a parent there is no place to take over, so nothing is created and the node stays
  // untouched.
  if (node == nullptr || node->getParent() == nullptr) return nullptr;
  KyTextField* field = KyTextField::create(node->getContentSize());
  if (field == nullptr) return nullptr;
  field->setPosition(node->getPosition());
  field->setAnchorPoint(node->getAnchorPoint());
  field->setContentSize(node->getContentSize());
  field->setLocalZOrder(node->getLocalZOrder() + 100);
  field->setName(node->getName());
  // The look is copied while the old node is still attached, and before the new field becomes
  // visible in the tree.
  if (look) look(field);
  node->getParent()->addChild(field, field->getLocalZOrder());
  // This must stay last: the parent may hold the final reference, so the old node can be destroyed
  // here and callers should not use their pointer afterwards.
  node->removeFromParent();
  return field;
}

}  // namespace

KyTextField* UIControlGenerater::replaceWithTextField(ge::ui::TextField* text) {
  // Capturing the raw pointer is enough because takePlace calls the function before it returns and
  // before it removes the old field.
  return takePlace(text, [text](KyTextField* field) {
    field->setTextColor(ge::Color3B(text->getTextColor()));
    field->setFontSize(text->getFontSize());
    field->setPlaceHolderFontSize(text->getFontSize());
    field->setPlaceHolderColor(ge::Color3B(text->getPlaceHolderColor()));
    field->setPlaceHolder(text->getPlaceHolder());
  });
}

KyTextField* UIControlGenerater::replaceWithTextField(ge::Node* node) {
  return takePlace(node, nullptr);
}

}  // namespace KyUI
