#pragma once

#include "engine/ui/ImageView.h"
#include "public/kyui/UIControlBase.h"

namespace KyUI {

/// The engine's image view with the control base. Main thread only.
class KyImage : public ge::ui::ImageView, public UIControlBase {
 public:
  /// @return an autoreleased, empty image view, or null on failure.
  static KyImage* create();
  bool init() override;

 protected:
  KyImage() = default;
};

}  // namespace KyUI
