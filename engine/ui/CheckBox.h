#pragma once
#include <functional>
#include <string>

#include "engine/ui/AbstractCheckButton.h"

namespace ge {
namespace ui {

/// A check box: every touch it claimed toggles it when the touch ends (also off the box),
/// then fires the selection event to the callback, the layout loader's event callback
/// and the legacy selector, in that order. Main thread only.
class CheckBox : public AbstractCheckButton {
 public:
  enum class EventType { SELECTED, UNSELECTED };
  using ccCheckBoxCallback = std::function<void(Ref*, EventType)>;
  using SEL_SelectedStateEvent = void (Ref::*)(Ref*, EventType);

  static CheckBox* create();
  static CheckBox* create(const std::string& backGround, const std::string& backGroundSelected,
                          const std::string& cross, const std::string& backGroundDisabled,
                          const std::string& frontCrossDisabled,
                          TextureResType texType = TextureResType::LOCAL);
  static CheckBox* create(const std::string& backGround, const std::string& cross,
                          TextureResType texType = TextureResType::LOCAL);
  /// The object factory's creator ("CheckBox").
  static Ref* createInstance();

  std::string getDescription() const override { return "CheckBox"; }
  void onTouchEnded(Touch* touch, Event* event) override;
  void addEventListener(const ccCheckBoxCallback& callback) { checkBoxEventCallback_ = callback; }
  void addEventListener(Ref* target, SEL_SelectedStateEvent selector) {
    checkBoxEventListener_ = target;
    checkBoxEventSelector_ = selector;
  }

 protected:
  CheckBox() = default;

  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;
  void dispatchSelectChangedEvent(bool selected) override;

  Ref* checkBoxEventListener_ = nullptr;
  SEL_SelectedStateEvent checkBoxEventSelector_ = nullptr;
  ccCheckBoxCallback checkBoxEventCallback_;
};

}  // namespace ui
}  // namespace ge
