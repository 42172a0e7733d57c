#include "public/kyui/KyImage.h"

namespace KyUI {

KyImage* KyImage::create() {
  auto* image = new KyImage();
  if (!image->init()) {
    delete image;
    return nullptr;
  }
  image->autorelease();
  return image;
}

bool KyImage::init() {
  if (!ge::ui::ImageView::init()) return false;
  setControlNode(this);
  return true;
}

}  // namespace KyUI
