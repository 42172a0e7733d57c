#pragma once
#include <string>

#include "engine/2d/Node.h"
#include "public/kyui/UIControlBase.h"

namespace KyUI {

/// The holder node through which showMessageBox reaches the running scene's toast; one
/// per scene, named "ky_fun_messageBox". Main thread only.
class messageView : public ge::Node, public UIControlBase {
 public:
  /// Autoreleased; null when init fails.
  static messageView* create();
  ~messageView() override;
};

/// Shows the text as a toast on the running scene for `seconds` (nothing without one).
/// Main thread.
void showMessageBox(const std::string& text, float seconds);

}  // namespace KyUI
