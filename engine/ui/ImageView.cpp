/*
 * Loads an image into an inner nine-slice sprite and fits that sprite to the widget. Loading
 * records the texture size, hands it to the widget's content size handling and marks the fit as
 * stale; size changes and mode switches mark it too. adaptRenderers then fits the sprite once,
 * however many changes came before. In nine-slice mode the sprite gets a preferred size, otherwise
 * it is scaled.
 */
#include "engine/ui/ImageView.h"


#include "engine/2d/Sprite.h"
#include "engine/base/ObjectFactory.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("ImageView", &ImageView::createInstance);
}  // namespace

ImageView::ImageView() : imageTextureSize_(contentSize_) {}

ImageView* ImageView::create() {
  return createAutoreleased<ImageView>();
}

ImageView* ImageView::create(const std::string& fileName, TextureResType type) {
  return createAutoreleased<ImageView>(fileName, type);
}

Ref* ImageView::createInstance() { return create(); }

bool ImageView::init() {
  if (!Widget::init()) return false;
  imageTexType_ = TextureResType::LOCAL;
  return true;
}

bool ImageView::init(const std::string& fileName, TextureResType type) {
  if (!Widget::init()) return false;
  // Widget::init has to succeed first, since loading writes straight into imageRenderer_, which is
  // null until initRenderer has run.
  loadTexture(fileName, type);
  return true;
}

void ImageView::initRenderer() {
  imageRenderer_ = Scale9Sprite::create();
  imageRenderer_->setScale9Enabled(false);
  addProtectedChild(imageRenderer_, -1, -1);
}

Node* ImageView::getVirtualRenderer() { return imageRenderer_; }

void ImageView::loadTexture(const std::string& fileName, TextureResType type) {
  if (fileName.empty()) return;
  imageTexType_ = type;
  loadRendererImage(imageRenderer_, fileName, type);
  setupTexture();
}

void ImageView::loadTexture(SpriteFrame* spriteFrame) {
  imageRenderer_->initWithSpriteFrame(spriteFrame);
  setupTexture();
}

void ImageView::setupTexture() {
  // The size is read after the load, because the scale factors and the inset clamp both work from
  // it.
  imageTextureSize_ = imageRenderer_->getContentSize();
  updateChildrenDisplayedRGBA();
  updateContentSizeWithTextureSize(imageTextureSize_);
  imageRendererAdaptDirty_ = true;
}

void ImageView::setTextureRect(const Rect& rect) {
  if (scale9Enabled_) return;
  if (Sprite* sprite = imageRenderer_->getSprite()) sprite->setTextureRect(rect);
}

void ImageView::setScale9Enabled(bool enabled) {
  if (scale9Enabled_ == enabled) return;
  scale9Enabled_ = enabled;
  imageRenderer_->setScale9Enabled(enabled);
  ignoreSizeForScale9(enabled, &prevIgnoreSize_);
  // Insets given outside nine-slice mode were stored without reaching the sprite, so they are
  // applied again after the switch.
  setCapInsets(capInsets_);
  imageRendererAdaptDirty_ = true;
}

void ImageView::ignoreContentAdaptWithSize(bool ignore) {
  ignoreSizeUnlessScale9(ignore, scale9Enabled_, &prevIgnoreSize_);
}

void ImageView::setCapInsets(const Rect& capInsets) {
  // The clamp works with the image loaded at this moment, so load first and set the insets
  // afterwards.
  capInsets_ = Helper::restrictCapInsetRect(capInsets, imageTextureSize_);
  if (scale9Enabled_) imageRenderer_->setCapInsets(capInsets_);
}

void ImageView::onSizeChanged() {
  Widget::onSizeChanged();
  imageRendererAdaptDirty_ = true;
}

void ImageView::adaptRenderers() {
  if (!imageRendererAdaptDirty_) return;
  imageTextureScaleChangedWithSize();
  imageRendererAdaptDirty_ = false;
}

void ImageView::imageTextureScaleChangedWithSize() {
  const Size& c = contentSize_;
  const Size& t = imageTextureSize_;
  if (ignoreSize_) {
    if (!scale9Enabled_) imageRenderer_->setScale(1.0f);
  } else if (scale9Enabled_) {
    imageRenderer_->setPreferredSize(c);
  } else {
    // An image without extent would mean a division by zero, so it gets scale 1 and its position
    // stays as it was.
    if (t.width <= 0 || t.height <= 0) {
      imageRenderer_->setScale(1.0f);
      return;
    }
    // A 100 x 100 texture in a 200 x 50 widget gets the scales 2 and 0.5.
    imageRenderer_->setScaleX(c.width / t.width);
    imageRenderer_->setScaleY(c.height / t.height);
  }
  imageRenderer_->setPosition(c.width / 2, c.height / 2);
}

Widget* ImageView::createCloneInstance() { return ImageView::create(); }

void ImageView::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<ImageView*>(widget);
  if (!model) return;
  prevIgnoreSize_ = model->prevIgnoreSize_;
  setScale9Enabled(model->scale9Enabled_);
  if (Sprite* sprite = model->imageRenderer_->getSprite()) {
    imageRenderer_->initWithSpriteFrame(sprite->getSpriteFrame());
    setupTexture();
  }
  // Insets come last, as their clamp needs the texture size that setupTexture has just taken.
  setCapInsets(model->capInsets_);
}

}  // namespace ui
}  // namespace ge
