/*
 * Shows progress by revealing part of an image held in a Scale9Sprite that is a protected child of
 * the bar. Loading a texture records its full size and derives totalLength_, the width that 100
 * percent stands for; updateProgressBar then turns percent_ into either a preferred width for the
 * slices or a narrower texture rect. A size change only sets barRendererAdaptDirty_, and
 * adaptRenderers refits the renderer later. The texture size has to be recorded before insets,
 * length or percentage are worked out from it.
 */
#include "engine/ui/LoadingBar.h"

#include <algorithm>

#include "engine/2d/Sprite.h"
#include "engine/base/ObjectFactory.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/WidgetInternal.h"

namespace ge {
namespace ui {

namespace {
const ObjectFactory::TInfo s_type("LoadingBar", &LoadingBar::createInstance);
}  // namespace

LoadingBar::LoadingBar() = default;

LoadingBar* LoadingBar::create() {
  return createAutoreleased<LoadingBar>();
}

LoadingBar* LoadingBar::create(const std::string& textureName, float percentage) {
  return create(textureName, TextureResType::LOCAL, percentage);
}

LoadingBar* LoadingBar::create(const std::string& textureName, TextureResType type,
                               float percentage) {
  LoadingBar* bar = create();
  if (!bar) return nullptr;
  bar->loadTexture(textureName, type);
  bar->setPercent(percentage);
  return bar;
}

Ref* LoadingBar::createInstance() { return create(); }

void LoadingBar::initRenderer() {
  barRenderer_ = Scale9Sprite::create();
  barRenderer_->setScale9Enabled(false);
  addProtectedChild(barRenderer_, -1, -1);
  barRenderer_->setAnchorPoint(Vec2(0, 0.5f));
}

Node* LoadingBar::getVirtualRenderer() { return barRenderer_; }

void LoadingBar::placeRenderer() {
  // The renderer is anchored on the edge the bar grows from, so for RIGHT it is pinned at the far
  // end of the full length and extends to the left.
  const float x = direction_ == Direction::RIGHT ? totalLength_ : 0;
  barRenderer_->setPosition(x, contentSize_.height / 2);
}

void LoadingBar::handleSpriteFlipX() {
  const bool right = direction_ == Direction::RIGHT;
  barRenderer_->setAnchorPoint(right ? Vec2(1, 0.5f) : Vec2(0, 0.5f));
  placeRenderer();
  // The cut in updateProgressBar keeps the left part of the texture; mirroring the sprite makes
  // that part start at the right end. In nine-slice mode the anchor alone sets the direction.
  if (!scale9Enabled_)
    if (Sprite* sprite = barRenderer_->getSprite()) sprite->setFlippedX(right);
}

void LoadingBar::setDirection(Direction direction) {
  if (direction_ == direction) return;
  direction_ = direction;
  handleSpriteFlipX();
}

void LoadingBar::loadTexture(const std::string& texture, TextureResType type) {
  if (texture.empty()) return;
  renderBarTexType_ = type;
  loadRendererImage(barRenderer_, texture, type);
  setupTexture();
}

void LoadingBar::loadTexture(SpriteFrame* spriteFrame) {
  barRenderer_->initWithSpriteFrame(spriteFrame);
  setupTexture();
}

void LoadingBar::setupTexture() {
  // The full, uncut size. Each later cut is computed from it, so repeated percentage changes do
  // not compound.
  barRendererTextureSize_ = barRenderer_->getContentSize();
  handleSpriteFlipX();
  barRenderer_->setCapInsets(capInsets_);
  updateChildrenDisplayedRGBA();
  updateContentSizeWithTextureSize(barRendererTextureSize_);
  // Can change totalLength_, so it has to run before updateProgressBar reads it.
  barRendererScaleChangedWithSize();
  updateProgressBar();
  barRendererAdaptDirty_ = true;
}

void LoadingBar::setScale9Enabled(bool enabled) {
  if (scale9Enabled_ == enabled) return;
  scale9Enabled_ = enabled;
  barRenderer_->setScale9Enabled(enabled);
  ignoreSizeForScale9(enabled, &prevIgnoreSize_);
  setCapInsets(capInsets_);
  updateProgressBar();
  barRendererAdaptDirty_ = true;
}

void LoadingBar::ignoreContentAdaptWithSize(bool ignore) {
  ignoreSizeUnlessScale9(ignore, scale9Enabled_, &prevIgnoreSize_);
}

void LoadingBar::setCapInsets(const Rect& capInsets) {
  // The clamped rect is kept outside nine-slice mode too; setScale9Enabled hands it to the
  // renderer when the mode is turned on.
  capInsets_ = Helper::restrictCapInsetRect(capInsets, barRendererTextureSize_);
  if (scale9Enabled_) barRenderer_->setCapInsets(capInsets_);
}

void LoadingBar::setPercent(float percent) {
  // NaN ends up as 0, because the comparison inside std::max is false and its first argument is
  // returned.
  percent = std::min(100.0f, std::max(0.0f, percent));
  if (percent == percent_) return;
  percent_ = percent;
  // Without a length the value is only stored; setupTexture applies it once a texture is loaded.
  if (totalLength_ <= 0) return;
  updateProgressBar();
}

void LoadingBar::updateProgressBar() {
  const float fraction = percent_ / 100.0f;
  if (scale9Enabled_) {
    barRenderer_->setPreferredSize(Size(fraction * totalLength_, contentSize_.height));
    return;
  }
  Sprite* sprite = barRenderer_->getSprite();
  if (!sprite) return;
  Rect rect = sprite->getTextureRect();
  // The origin stays, so 25 percent of an 80 wide texture keeps its first 20 columns. In a 200
  // wide bar the renderer is scaled by 2.5, which makes them 50 wide.
  rect.size.width = barRendererTextureSize_.width * fraction;
  sprite->setTextureRect(rect, sprite->isTextureRectRotated(), rect.size);
}

void LoadingBar::onSizeChanged() {
  Widget::onSizeChanged();
  barRendererAdaptDirty_ = true;
}

void LoadingBar::adaptRenderers() {
  if (!barRendererAdaptDirty_) return;
  barRendererScaleChangedWithSize();
  barRendererAdaptDirty_ = false;
}

void LoadingBar::barRendererScaleChangedWithSize() {
  const Size& c = contentSize_;
  const Size& t = barRendererTextureSize_;
  if (unifySize_) {
    totalLength_ = c.width;
  } else if (ignoreSize_) {
    if (!scale9Enabled_) {
      totalLength_ = t.width;
      barRenderer_->setScale(1.0f);
    }
  } else {
    totalLength_ = c.width;
    if (scale9Enabled_) {
      barRenderer_->setPreferredSize(Size(percent_ / 100.0f * totalLength_, c.height));
      barRenderer_->setScale(1.0f);
    } else {
      // An empty texture would make the divisions below divide by zero.
      if (t.width <= 0 || t.height <= 0) {
        barRenderer_->setScale(1.0f);
        return;
      }
      barRenderer_->setScaleX(c.width / t.width);
      barRenderer_->setScaleY(c.height / t.height);
    }
  }
  placeRenderer();
}

Widget* LoadingBar::createCloneInstance() { return LoadingBar::create(); }

void LoadingBar::copySpecialProperties(Widget* widget) {
  auto* model = dynamic_cast<LoadingBar*>(widget);
  if (!model) return;
  // Copied first, because setScale9Enabled passes this field on by pointer.
  prevIgnoreSize_ = model->prevIgnoreSize_;
  setScale9Enabled(model->scale9Enabled_);
  if (Sprite* sprite = model->barRenderer_->getSprite()) {
    barRenderer_->initWithSpriteFrame(sprite->getSpriteFrame());
    setupTexture();
  }
  // Has to follow setupTexture, since the clamp uses the size of the texture just taken over.
  setCapInsets(model->capInsets_);
  setPercent(model->percent_);
  setDirection(model->direction_);
}

}  // namespace ui
}  // namespace ge
