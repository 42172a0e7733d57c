#pragma once
#include <string>

#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class Node;
namespace ui {
struct Margin;
}
}  // namespace ge

namespace KyUI {

/// Mixin that gives a control the running scene's toast (one panel named "messageBox" per
/// scene, made on the first message and reused) and helpers that give the control node
/// the layout parameter by which a parent layout places it. Main thread only.
class UIControlBase {
 public:
  virtual ~UIControlBase() = default;

  /// The node that carries the mixin (not retained).
  void setControlNode(ge::Node* node) { controlNode_ = node; }
  ge::Node* getControlNode() const { return controlNode_; }

  /// The toast panel, named "messageBox", holding a text named "messageBox.text"; null
  /// means no toast. Size and position are set by showMessage.
  virtual ge::Node* createMessageBox();
  /// Shows the text in the running scene's toast; the scene hides it after `seconds`
  /// (a message shown while the panel is visible keeps the earlier hide time).
  void showMessage(const std::string& text, float seconds);

  /// (x ratio x W, y ratio x H) of the director's window size in points.
  ge::Vec2 getPositionByRatio(float xRatio, float yRatio) const;
  ge::Size getSizeByRatio(float widthRatio, float heightRatio) const;

  /// A relative layout parameter with an align that places the control at one of the
  /// nine positions of its parent (1 to 9), its own relative name and the margin. Nothing
  /// for other aligns or when the control node is not a widget.
  void setRelativeToParent(int align, const std::string& relativeName, const ge::ui::Margin& margin);
  void setRelativeAlign(int align, const std::string& relativeName, const ge::ui::Margin& margin) {
    setRelativeToParent(align, relativeName, margin);
  }
  /// The same for the aligns that place it next to the named widget (10 to 21).
  void setRelativeToWidget(int align, const std::string& widgetName,
                           const std::string& relativeName, const ge::ui::Margin& margin);
  /// A linear layout parameter with the gravity (unchecked) and the margin; nothing when
  /// the control node is not a widget.
  void setLinearGravity(int gravity, const ge::ui::Margin& margin);

 private:
  ge::Node* controlNode_ = nullptr;
};

}  // namespace KyUI
