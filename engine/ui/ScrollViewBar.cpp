/*
 * Builds a scroll indicator from one stretched body sprite and two caps, and works out its length
 * and place whenever the owning view reports a move. onScrolled reads the inner container's size
 * and position along the bar's axis, passes them through calculateLength and calculatePosition,
 * and restarts the fade countdown. update then runs the countdown down and scales the displayed
 * opacity by the share that is left. Two opacities are in play: opacity_ holds the configured
 * value, while ProtectedNode::setOpacity changes the drawn one.
 */
#include "engine/ui/ScrollViewBar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/2d/Sprite.h"
#include "engine/base/Base64.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"

namespace ge {
namespace ui {

namespace {

// White with the alpha of the upper half of a disc 12 pixels across, and a white line.
const char kHalfCircle[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAwAAAAGCAYAAAD37n+BAAAASUlEQVR42mP4//8/AxSzAXEeEB8H4s9QfBwqxgZTB1Ms"
    "DcTn/+MG56FqGGAm41MMAxeAmB2kIfc/8SCXAepOYsFxkIafJGj4AQARHA9BszZGCAAAAABJRU5ErkJggg==";
const char kBody[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAwAAAABCAYAAADq6085AAAADElEQVR42mP4TyIAAJPVL9H9FOSBAAAAAElFTkSuQmCC";

const Color3B kDefaultColor(52, 65, 87);

Sprite* createSpriteFromBase64(const char* text) {
  unsigned char* bytes = nullptr;
  const int length = base64Decode(reinterpret_cast<const unsigned char*>(text),
                                  static_cast<unsigned int>(std::strlen(text)), &bytes);
  Sprite* sprite = nullptr;
  auto* image = new (std::nothrow) Image();
  if (image && length > 0 && image->initWithImageData(bytes, length)) {
    auto* texture = new (std::nothrow) Texture2D();
    if (texture && texture->initWithImage(image)) {
      texture->setAliasTexParameters();
      sprite = Sprite::createWithTexture(texture);
    }
    // The reference from new is given up on success and failure alike; from here on only the
    // sprite keeps the texture.
    if (texture) texture->release();
  }
  if (image) image->release();
  std::free(bytes);
  return sprite;
}

}  // namespace

const char* ScrollViewBar::TEST_halfCircleBase64() { return kHalfCircle; }
const char* ScrollViewBar::TEST_bodyBase64() { return kBody; }

ScrollViewBar::ScrollViewBar(ScrollView* parent, ScrollView::Direction direction)
    : parent_(parent), direction_(direction) {
  setCascadeColorEnabled(true);
  setCascadeOpacityEnabled(true);
}

ScrollViewBar* ScrollViewBar::create(ScrollView* parent, ScrollView::Direction direction) {
  auto* bar = new (std::nothrow) ScrollViewBar(parent, direction);
  if (bar && bar->init()) {
    bar->autorelease();
    return bar;
  }
  delete bar;
  return nullptr;
}

bool ScrollViewBar::init() {
  if (!ProtectedNode::init()) return false;
  upperHalfCircle_ = createSpriteFromBase64(kHalfCircle);
  body_ = createSpriteFromBase64(kBody);
  if (!upperHalfCircle_ || !body_) return false;
  upperHalfCircle_->setAnchorPoint(Vec2(0.5f, 0));
  addProtectedChild(upperHalfCircle_);

  // The lower cap reuses the upper one's texture, so the image is decoded once.
  lowerHalfCircle_ = Sprite::createWithTexture(upperHalfCircle_->getTexture(),
                                               upperHalfCircle_->getTextureRect(),
                                               upperHalfCircle_->isTextureRectRotated());
  if (!lowerHalfCircle_) return false;
  // The anchor sits on the flat edge, so the flip makes this cap hang below y 0, where the body
  // begins.
  lowerHalfCircle_->setScaleY(-1);
  lowerHalfCircle_->setAnchorPoint(Vec2(0.5f, 0));
  addProtectedChild(lowerHalfCircle_);

  body_->setAnchorPoint(Vec2(0.5f, 0));
  addProtectedChild(body_);

  setColor(kDefaultColor);
  if (direction_ == ScrollView::Direction::HORIZONTAL) setRotation(90);
  // The base setter is needed because this class's own setOpacity only stores the value. The bar
  // stays invisible until onScrolled shows it.
  if (autoHideEnabled_) ProtectedNode::setOpacity(0);
  return true;
}

void ScrollViewBar::onEnter() {
  ProtectedNode::onEnter();
  scheduleUpdate();
}

void ScrollViewBar::update(float dt) { processAutoHide(dt); }

void ScrollViewBar::setPositionFromCorner(const Vec2& corner) {
  if (direction_ == ScrollView::Direction::VERTICAL) {
    marginForLength_ = corner.y;
    marginFromBoundary_ = corner.x;
  } else {
    marginForLength_ = corner.x;
    marginFromBoundary_ = corner.y;
  }
}

Vec2 ScrollViewBar::getPositionFromCorner() const {
  if (direction_ == ScrollView::Direction::VERTICAL)
    return Vec2(marginFromBoundary_, marginForLength_);
  return Vec2(marginForLength_, marginFromBoundary_);
}

void ScrollViewBar::setWidth(float width) {
  const float scale = width / body_->getContentSize().width;
  body_->setScaleX(scale);
  upperHalfCircle_->setScale(scale);
  // The negative y scale keeps the cap upside down; the mirrored x makes no difference to a
  // symmetric half disc.
  lowerHalfCircle_->setScale(-scale);
}

float ScrollViewBar::getWidth() const { return body_->getBoundingBox().size.width; }

void ScrollViewBar::setAutoHideEnabled(bool enabled) {
  autoHideEnabled_ = enabled;
  ProtectedNode::setOpacity(opacity_);
}

void ScrollViewBar::onTouchBegan() {
  if (autoHideEnabled_) touching_ = true;
}

void ScrollViewBar::onTouchEnded() {
  if (!autoHideEnabled_) return;
  touching_ = false;
  // Only a fade still under way restarts. Once the countdown has reached 0 the bar is hidden, and
  // a touch without scrolling does not bring it back.
  if (autoHideRemainingTime_ > 0) autoHideRemainingTime_ = autoHideTime_;
}

void ScrollViewBar::onScrolled(const Vec2& outOfBoundary) {
  if (autoHideEnabled_) {
    autoHideRemainingTime_ = autoHideTime_;
    ProtectedNode::setOpacity(opacity_);
  }
  const Layout* inner = parent_->getInnerContainer();
  float innerLength, viewLength, oob, pos;
  if (direction_ == ScrollView::Direction::VERTICAL) {
    innerLength = inner->getContentSize().height;
    viewLength = parent_->getContentSize().height;
    oob = outOfBoundary.y;
    // The container moves down as the view scrolls up, so the negated position is the distance
    // scrolled from the bottom: y of -400 gives 400.
    pos = -inner->getPosition().y;
  } else {
    innerLength = inner->getContentSize().width;
    viewLength = parent_->getContentSize().width;
    oob = outOfBoundary.x;
    pos = -inner->getPosition().x;
  }
  const float length = calculateLength(innerLength, viewLength, oob);
  const Vec2 position = calculatePosition(innerLength, viewLength, pos, oob, length);
  updateLength(length);
  setPosition(position);
}

// The track, which is the view less both margins, is scaled by view / inner. With inner 1000, view
// 200 and margins of 20 that is 160 * 200 / 1000 = 32. Overscroll counts twentyfold in the
// denominator, so a pull of 50 makes it 2000 and halves the bar to 16.
float ScrollViewBar::calculateLength(float inner, float view, float oob) const {
  float denominator = inner;
  if (oob != 0) denominator += std::fabs(oob) * 20;
  if (denominator <= 0) return 0;  // a view and content of no size
  return std::fabs(view - 2 * marginForLength_) * view / denominator;
}

Vec2 ScrollViewBar::calculatePosition(float inner, float view, float pos, float oob,
                                      float length) const {
  float denominator = inner - view;
  if (oob != 0) denominator += std::fabs(oob);
  // The clamp keeps the bar inside its track during overscroll, and content exactly as long as the
  // view gets ratio 0 instead of a division by zero. With inner 1000, view 200 and pos 400 the
  // ratio is 400 / 800 = 0.5.
  const float ratio = denominator == 0 ? 0 : std::min(1.0f, std::max(0.0f, pos / denominator));
  // The free track is what the bar and both margins leave over. Continuing with length 32: (200 -
  // 32 - 40) * 0.5 + 20 = 84, so the bar spans 84 to 116, the middle of the view.
  const float p = (view - length - 2 * marginForLength_) * ratio + marginForLength_;
  if (direction_ == ScrollView::Direction::VERTICAL)
    return Vec2(parent_->getContentSize().width - marginFromBoundary_, p);
  return Vec2(p, marginFromBoundary_);
}

void ScrollViewBar::updateLength(float length) {
  body_->setScaleY(length / body_->getTextureRect().size.height);
  // The upper cap rides on the body's top end. The length covers the body alone, so both caps
  // stick out beyond it.
  upperHalfCircle_->setPositionY(body_->getPositionY() + length);
}

void ScrollViewBar::processAutoHide(float dt) {
  if (!autoHideEnabled_ || autoHideRemainingTime_ <= 0 || touching_) return;
  autoHideRemainingTime_ -= dt;
  // The countdown exceeds autoHideTime_ only if that time was shortened meanwhile; the opacity
  // then holds until the rest fits. Otherwise it falls linearly: 0.1 left of 0.2 seconds turns 102
  // into 51.
  if (autoHideRemainingTime_ <= autoHideTime_) {
    autoHideRemainingTime_ = std::max(autoHideRemainingTime_, 0.0f);
    const float share = autoHideTime_ > 0 ? autoHideRemainingTime_ / autoHideTime_ : 0;
    ProtectedNode::setOpacity(static_cast<uint8_t>(opacity_ * share));
  }
}

}  // namespace ui
}  // namespace ge
