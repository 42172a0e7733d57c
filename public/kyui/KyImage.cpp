/*
 * Builds an image view that is its own control node, or returns null.
 */
#include "public/kyui/KyImage.h"

#include <new>

#include "public/kyui/KyCreate.h"

namespace KyUI {

KyImage* KyImage::create() {
  KyImage* image = initAutoreleased(new (std::nothrow) KyImage());
  if (image != nullptr) image->setControlNode(image);
  return image;
}

}  // namespace KyUI
