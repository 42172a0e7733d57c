#include "public/kyui/KyImage.h"

#include <new>

namespace KyUI {

KyImage* KyImage::create() {
  auto* image = new (std::nothrow) KyImage();
  if (image == nullptr) return nullptr;
  if (!image->init()) {
    delete image;
    return nullptr;
  }
  image->setControlNode(image);
  image->autorelease();
  return image;
}

}  // namespace KyUI
