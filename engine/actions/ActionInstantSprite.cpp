// The instant actions that act on sprites.
#include <new>

#include "engine/2d/Sprite.h"
#include "engine/actions/ActionInstant.h"

namespace ge {

FlipX* FlipX::create(bool x) {
  FlipX* ret = new (std::nothrow) FlipX();
  if (!ret) return nullptr;
  ret->initWithFlipX(x);
  ret->autorelease();
  return ret;
}

bool FlipX::initWithFlipX(bool x) {
  flippedX_ = x;
  return true;
}

void FlipX::update(float) {
  // Only sprites flip; any other node is left as it is.
  if (auto* sprite = dynamic_cast<Sprite*>(target_)) sprite->setFlippedX(flippedX_);
}

FlipX* FlipX::reverse() const { return create(!flippedX_); }
FlipX* FlipX::clone() const { return create(flippedX_); }

FlipY* FlipY::create(bool y) {
  FlipY* ret = new (std::nothrow) FlipY();
  if (!ret) return nullptr;
  ret->initWithFlipY(y);
  ret->autorelease();
  return ret;
}

bool FlipY::initWithFlipY(bool y) {
  flippedY_ = y;
  return true;
}

void FlipY::update(float) {
  if (auto* sprite = dynamic_cast<Sprite*>(target_)) sprite->setFlippedY(flippedY_);
}

FlipY* FlipY::reverse() const { return create(!flippedY_); }
FlipY* FlipY::clone() const { return create(flippedY_); }

}  // namespace ge
