#pragma once
#include <string>

#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class Node;
}

namespace KyUI {

/// Mixin that gives a control the running scene's toast: one panel named "messageBox" per
/// scene, made on the first message and reused. Main thread only.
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

 private:
  ge::Node* controlNode_ = nullptr;
};

}  // namespace KyUI
