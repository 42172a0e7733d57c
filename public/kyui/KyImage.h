#pragma once

#include "engine/ui/ImageView.h"
#include "public/kyui/UIControlBase.h"

namespace KyUI {

/// An image view carrying the control base. Main thread only.
class KyImage : public ge::ui::ImageView, public UIControlBase {
 public:
  /// Initialised and autoreleased; null on failure.
  static KyImage* create();

 protected:
  KyImage() = default;
};

}  // namespace KyUI
