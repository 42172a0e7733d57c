/*
 * Flips a check box when its touch ends and tells the registered listeners, and also creates and
 * clones check boxes. The selection changes first, the base class then finishes the touch, and the
 * event goes out last, so a listener finds the new state already in place.
 */
#include "engine/ui/CheckBox.h"


#include "engine/base/ObjectFactory.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("CheckBox", &CheckBox::createInstance);
}  // namespace

CheckBox* CheckBox::create() {
  return createAutoreleased<CheckBox>();
}

CheckBox* CheckBox::create(const std::string& backGround, const std::string& backGroundSelected,
                           const std::string& cross, const std::string& backGroundDisabled,
                           const std::string& frontCrossDisabled, TextureResType texType) {
  return createAutoreleased<CheckBox>(backGround, backGroundSelected, cross, backGroundDisabled,
                                      frontCrossDisabled, texType);
}

CheckBox* CheckBox::create(const std::string& backGround, const std::string& cross,
                           TextureResType texType) {
  return create(backGround, "", cross, "", "", texType);
}

Ref* CheckBox::createInstance() { return create(); }

void CheckBox::onTouchEnded(Touch* touch, Event* event) {
  // The new state is kept in a local, so the event reports what this touch set even if the base
  // class's handling changes the selection again.
  const bool selected = !isSelected_;
  setSelected(selected);
  AbstractCheckButton::onTouchEnded(touch, event);
  dispatchSelectChangedEvent(selected);
}

void CheckBox::dispatchSelectChangedEvent(bool selected) {
  const EventType type = selected ? EventType::SELECTED : EventType::UNSELECTED;
  // A listener may drop the last outside reference to this box. The extra one keeps it alive for
  // the remaining calls, and no member is touched after release().
  retain();
  if (checkBoxEventCallback_) checkBoxEventCallback_(this, type);
  if (ccEventCallback_) ccEventCallback_(this, static_cast<int>(type));
  if (checkBoxEventListener_ && checkBoxEventSelector_)
    (checkBoxEventListener_->*checkBoxEventSelector_)(this, type);
  release();
}

Widget* CheckBox::createCloneInstance() { return CheckBox::create(); }

void CheckBox::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<CheckBox*>(widget);
  if (!model) return;
  AbstractCheckButton::copySpecialProperties(model);
  // The target is copied as a plain pointer, without a retain, so it must outlive the clone as
  // well as the model.
  checkBoxEventListener_ = model->checkBoxEventListener_;
  checkBoxEventSelector_ = model->checkBoxEventSelector_;
  checkBoxEventCallback_ = model->checkBoxEventCallback_;
  ccEventCallback_ = model->ccEventCallback_;
}

}  // namespace ui
}  // namespace ge
