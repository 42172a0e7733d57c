#include "public/kyui/KyImage.h"

#include "public/kyui/KyCreateInternal.h"

namespace KyUI {

KyImage* KyImage::create() { return initAndAutorelease(new KyImage()); }

bool KyImage::init() {
  if (!ge::ui::ImageView::init()) return false;
  setControlNode(this);
  return true;
}

}  // namespace KyUI
