#pragma once
#include "engine/math/Vec2.h"
#include "engine/ui/Text.h"
#include "public/imageSDK/viewer/rzNodeObject.h"

namespace ge {
namespace ui {
class Layout;
}
}  // namespace ge

namespace rzImageSDK {

/// The text label of a measurement, drawn on a translucent black box. Dragging it moves it
/// within its parent and posts 9122 (scope the parent); a release posts 9123 to the target
/// (the owning ROI actor); a tap without movement on an editable label opens the note
/// editor on a host at least 400 points wide and posts 9126 (scope the parent).
///
/// Main thread only.
class rzNodeText : public ge::ui::Text, public rzNodeObject {
 public:
  /// Minimum width of the panel that hosts the note editor.
  static constexpr float kEditorHostWidth = 400.0f;

  /// Autoreleased; null when init fails.
  static rzNodeText* create();

  bool init() override;
  using ge::ui::Text::init;
  void cleanup() override;
  using ge::ui::Text::setPosition;
  /// With a relative layout parameter the margin follows: (x, 0, 0, y).
  void setPosition(const ge::Vec2& position) override;
  bool onTouchBegan(ge::Touch* touch, ge::Event* event) override;
  void onTouchMoved(ge::Touch* touch, ge::Event* event) override;
  void onTouchEnded(ge::Touch* touch, ge::Event* event) override;
  void onTouchCancelled(ge::Touch* touch, ge::Event* event) override;

  void setEditable(bool editable) { editable_ = editable; }
  bool isEditable() const { return editable_; }
  /// Scope of 9123 and receiver of the editor's text; not retained.
  void setTarget(ge::Ref* target) { target_ = target; }
  ge::Ref* getTarget() const { return target_; }
  bool isDragged() const { return dragged_; }
  ge::ui::Layout* getBackground() const { return background_; }

 protected:
  rzNodeText() = default;
  void onSizeChanged() override;
  void openEditor();

  bool dragged_ = false;
  bool tapCandidate_ = true;
  bool editable_ = false;
  ge::ui::Layout* background_ = nullptr;  // child
  ge::Ref* target_ = nullptr;
  ge::Vec2 pressLocation_;
};

}  // namespace rzImageSDK
