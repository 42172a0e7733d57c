/*
 * Builds the engine's edit box joined to the control base; the overload taking an image name makes
 * a sprite from it and leaves construction to the sprite overload.
 */
#include "public/kyui/KyEditBox.h"

#include "engine/ui/Scale9Sprite.h"

namespace KyUI {

KyEditBox* KyEditBox::create(const ge::Size& size, ge::ui::Scale9Sprite* background,
                             ge::ui::Scale9Sprite*, ge::ui::Scale9Sprite*) {
  if (background == nullptr) background = ge::ui::Scale9Sprite::create();
  auto* box = new KyEditBox();
  if (background == nullptr || !box->initWithSizeAndBackgroundSprite(size, background)) {
    // The box has not entered the autorelease pool yet, so a failed setup must delete it here.
    delete box;
    return nullptr;
  }
  box->setControlNode(box);
  box->autorelease();
  return box;
}

KyEditBox* KyEditBox::create(const ge::Size& size, const std::string& backgroundImage,
                             TextureResType texType) {
  using ge::ui::Scale9Sprite;
  Scale9Sprite* sprite = texType == TextureResType::PLIST
                             ? Scale9Sprite::createWithSpriteFrameName(backgroundImage)
                             : Scale9Sprite::create(backgroundImage);
  return create(size, sprite);
}

}  // namespace KyUI
