#include "public/kyui/UIControlGenerater.h"

#include "engine/ui/TextField.h"
#include "public/kyui/KyTextField.h"

namespace KyUI {

KyTextField* UIControlGenerater::createTextField(const std::string& placeHolder,
                                                 const ge::Vec2& position, int fontSize,
                                                 const ge::Vec2& anchor) {
  KyTextField* field = KyTextField::create(ge::Size(150, static_cast<float>(fontSize)));
  if (field == nullptr) return nullptr;
  field->setFontSize(fontSize);
  field->setPlaceHolder(placeHolder);
  field->setPlaceHolderFontSize(fontSize);
  field->setAnchorPoint(anchor);
  field->setPosition(position);
  return field;
}

KyTextField* UIControlGenerater::replaceWithTextField(ge::Node* widget) {
  if (widget == nullptr || widget->getParent() == nullptr) return nullptr;
  KyTextField* field = KyTextField::create(widget->getContentSize());
  if (field == nullptr) return nullptr;
  // A loaded text field passes on its look; any other widget only its place.
  if (auto* text = dynamic_cast<ge::ui::TextField*>(widget)) {
    field->setTextColor(ge::Color3B(text->getTextColor()));
    field->setFontSize(text->getFontSize());
    field->setPlaceHolderFontSize(text->getFontSize());
    field->setPlaceHolderColor(ge::Color3B(text->getPlaceHolderColor()));
    field->setPlaceHolder(text->getPlaceHolder());
  }
  field->setAnchorPoint(widget->getAnchorPoint());
  field->setPosition(widget->getPosition());
  field->setName(widget->getName());
  widget->getParent()->addChild(field, widget->getLocalZOrder() + 100);
  widget->removeFromParent();
  return field;
}

}  // namespace KyUI
