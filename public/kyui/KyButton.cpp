/*
 * Builds an engine button from three image names and adds title, nine-slice and overlay helpers
 * that work directly on the engine's own parts.
 */
#include "public/kyui/KyButton.h"

#include <new>

#include "engine/2d/ClippingNode.h"
#include "engine/2d/Label.h"
#include "engine/2d/Layer.h"
#include "public/kyui/KyCreate.h"

namespace KyUI {

KyButton* KyButton::create(const std::string& normalImage, const std::string& pressedImage,
                           const std::string& disabledImage, int textureType) {
  // Any value other than 1 counts as local files.
  const TextureResType type = textureType == 1 ? TextureResType::PLIST : TextureResType::LOCAL;
  // A failed allocation arrives as null and passes through as null, so the zoom is set only on an
  // initialised button.
  KyButton* button = initAutoreleased(new (std::nothrow) KyButton(), normalImage, pressedImage,
                                      disabledImage, type);
  if (button != nullptr) button->setZoomScale(0.0f);
  return button;
}

void KyButton::setTitleAnchorPoint(const ge::Vec2& anchor) {
  if (ge::Label* title = getTitleRenderer()) title->setAnchorPoint(anchor);
}

void KyButton::setScale9(bool enabled, const ge::Rect& capInsets) {
  if (enabled) {
    setCapInsetsNormalRenderer(capInsets);
    setCapInsetsPressedRenderer(capInsets);
    setCapInsetsDisabledRenderer(capInsets);
  }
  setScale9Enabled(enabled);
}

void KyButton::addClipOverlay(bool enabled) {
  if (!enabled) return;
  ge::ClippingNode* clip = ge::ClippingNode::create();
  clip->setInverted(true);
  clip->setAlphaThreshold(0.0f);
  addChild(clip);
  ge::LayerColor* layer = ge::LayerColor::create(ge::Color4B(255, 255, 255, 255));
  clip->addChild(layer, 1);
  // The size is read once, at this call; resizing the button later does not resize the layer.
  layer->setContentSize(getContentSize());
}

}  // namespace KyUI
