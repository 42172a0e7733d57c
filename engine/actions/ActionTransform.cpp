#include "engine/actions/ActionTransform.h"

#include <cmath>
#include <new>

#include "engine/2d/Node.h"

namespace ge {

namespace {
// Only a negative jump count fails to initialise; that action is still handed out and
// keeps the node still for its duration.
template <class T>
T* finish(T* action, bool /*initialised*/) {
  action->autorelease();
  return action;
}

}  // namespace

// ---- MoveBy / MoveTo -----------------------------------------------------------------

MoveBy* MoveBy::create(float duration, const Vec2& deltaPosition) {
  return create(duration, Vec3(deltaPosition.x, deltaPosition.y, 0.0f));
}

MoveBy* MoveBy::create(float duration, const Vec3& deltaPosition) {
  MoveBy* ret = new (std::nothrow) MoveBy();
  return ret ? finish(ret, ret->initWithDuration(duration, deltaPosition)) : nullptr;
}

bool MoveBy::initWithDuration(float duration, const Vec2& deltaPosition) {
  return initWithDuration(duration, Vec3(deltaPosition.x, deltaPosition.y, 0.0f));
}

bool MoveBy::initWithDuration(float duration, const Vec3& deltaPosition) {
  ActionInterval::initWithDuration(duration);
  positionDelta_ = deltaPosition;
  return true;
}

MoveBy* MoveBy::clone() const { return create(duration_, positionDelta_); }

MoveBy* MoveBy::reverse() const {
  return create(duration_, Vec3(-positionDelta_.x, -positionDelta_.y, -positionDelta_.z));
}

void MoveBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  previousPosition_ = startPosition_ = target->getPosition3D();
}

void MoveBy::update(float t) {
  if (!target_) return;
  // Take in what else moved the node since the last update.
  Vec3 current = target_->getPosition3D();
  startPosition_ = startPosition_ + (current - previousPosition_);
  Vec3 newPos = startPosition_ + positionDelta_ * t;
  target_->setPosition3D(newPos);
  previousPosition_ = newPos;
}

MoveTo* MoveTo::create(float duration, const Vec2& position) {
  return create(duration, Vec3(position.x, position.y, 0.0f));
}

MoveTo* MoveTo::create(float duration, const Vec3& position) {
  MoveTo* ret = new (std::nothrow) MoveTo();
  return ret ? finish(ret, ret->initWithDuration(duration, position)) : nullptr;
}

bool MoveTo::initWithDuration(float duration, const Vec2& position) {
  return initWithDuration(duration, Vec3(position.x, position.y, 0.0f));
}

bool MoveTo::initWithDuration(float duration, const Vec3& position) {
  ActionInterval::initWithDuration(duration);
  endPosition_ = position;
  return true;
}

MoveTo* MoveTo::clone() const { return create(duration_, endPosition_); }

void MoveTo::startWithTarget(Node* target) {
  MoveBy::startWithTarget(target);
  positionDelta_ = endPosition_ - target->getPosition3D();
}

// ---- RotateTo / RotateBy -------------------------------------------------------------

RotateTo* RotateTo::create(float duration, float dstAngle) { return create(duration, dstAngle, dstAngle); }

RotateTo* RotateTo::create(float duration, float dstAngleX, float dstAngleY) {
  RotateTo* ret = new (std::nothrow) RotateTo();
  return ret ? finish(ret, ret->initWithDuration(duration, dstAngleX, dstAngleY)) : nullptr;
}

RotateTo* RotateTo::create(float duration, const Vec3& dstAngle3D) {
  RotateTo* ret = new (std::nothrow) RotateTo();
  return ret ? finish(ret, ret->initWithDuration(duration, dstAngle3D)) : nullptr;
}

bool RotateTo::initWithDuration(float duration, float dstAngleX, float dstAngleY) {
  ActionInterval::initWithDuration(duration);
  dstAngle_.x = dstAngleX;
  dstAngle_.y = dstAngleY;
  is3D_ = false;
  return true;
}

bool RotateTo::initWithDuration(float duration, const Vec3& dstAngle3D) {
  ActionInterval::initWithDuration(duration);
  dstAngle_ = dstAngle3D;
  is3D_ = true;
  return true;
}

RotateTo* RotateTo::clone() const {
  RotateTo* ret = new (std::nothrow) RotateTo();
  if (!ret) return nullptr;
  if (is3D_) ret->initWithDuration(duration_, dstAngle_);
  else ret->initWithDuration(duration_, dstAngle_.x, dstAngle_.y);
  ret->autorelease();
  return ret;
}

void RotateTo::calculateAngles(float& startAngle, float& diffAngle, float dstAngle) {
  startAngle = startAngle > 0 ? fmodf(startAngle, 360.0f) : fmodf(startAngle, -360.0f);
  diffAngle = dstAngle - startAngle;
  if (diffAngle > 180) diffAngle -= 360;
  if (diffAngle < -180) diffAngle += 360;
}

void RotateTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (is3D_) {
    startAngle_ = target->getRotation3D();
  } else {
    startAngle_.x = target->getRotationSkewX();
    startAngle_.y = target->getRotationSkewY();
  }
  calculateAngles(startAngle_.x, diffAngle_.x, dstAngle_.x);
  calculateAngles(startAngle_.y, diffAngle_.y, dstAngle_.y);
  calculateAngles(startAngle_.z, diffAngle_.z, dstAngle_.z);
}

void RotateTo::update(float t) {
  if (!target_) return;
  if (is3D_) {
    target_->setRotation3D(Vec3(startAngle_.x + diffAngle_.x * t, startAngle_.y + diffAngle_.y * t,
                                startAngle_.z + diffAngle_.z * t));
  } else if (startAngle_.x == startAngle_.y && diffAngle_.x == diffAngle_.y) {
    target_->setRotation(startAngle_.x + diffAngle_.x * t);
  } else {
    target_->setRotationSkewX(startAngle_.x + diffAngle_.x * t);
    target_->setRotationSkewY(startAngle_.y + diffAngle_.y * t);
  }
}

RotateBy* RotateBy::create(float duration, float deltaAngle) {
  RotateBy* ret = new (std::nothrow) RotateBy();
  return ret ? finish(ret, ret->initWithDuration(duration, deltaAngle)) : nullptr;
}

RotateBy* RotateBy::create(float duration, float deltaAngleZ_X, float deltaAngleZ_Y) {
  RotateBy* ret = new (std::nothrow) RotateBy();
  return ret ? finish(ret, ret->initWithDuration(duration, deltaAngleZ_X, deltaAngleZ_Y)) : nullptr;
}

RotateBy* RotateBy::create(float duration, const Vec3& deltaAngle3D) {
  RotateBy* ret = new (std::nothrow) RotateBy();
  return ret ? finish(ret, ret->initWithDuration(duration, deltaAngle3D)) : nullptr;
}

bool RotateBy::initWithDuration(float duration, float deltaAngle) {
  return initWithDuration(duration, deltaAngle, deltaAngle);
}

bool RotateBy::initWithDuration(float duration, float deltaAngleZ_X, float deltaAngleZ_Y) {
  ActionInterval::initWithDuration(duration);
  deltaAngle_.x = deltaAngleZ_X;
  deltaAngle_.y = deltaAngleZ_Y;
  is3D_ = false;
  return true;
}

bool RotateBy::initWithDuration(float duration, const Vec3& deltaAngle3D) {
  ActionInterval::initWithDuration(duration);
  deltaAngle_ = deltaAngle3D;
  is3D_ = true;
  return true;
}

RotateBy* RotateBy::clone() const {
  return is3D_ ? create(duration_, deltaAngle_) : create(duration_, deltaAngle_.x, deltaAngle_.y);
}

RotateBy* RotateBy::reverse() const {
  if (is3D_) return create(duration_, Vec3(-deltaAngle_.x, -deltaAngle_.y, -deltaAngle_.z));
  return create(duration_, -deltaAngle_.x, -deltaAngle_.y);
}

void RotateBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (is3D_) {
    startAngle_ = target->getRotation3D();
  } else {
    startAngle_.x = target->getRotationSkewX();
    startAngle_.y = target->getRotationSkewY();
  }
}

void RotateBy::update(float t) {
  if (!target_) return;
  if (is3D_) {
    target_->setRotation3D(Vec3(startAngle_.x + deltaAngle_.x * t, startAngle_.y + deltaAngle_.y * t,
                                startAngle_.z + deltaAngle_.z * t));
  } else if (startAngle_.x == startAngle_.y && deltaAngle_.x == deltaAngle_.y) {
    target_->setRotation(startAngle_.x + deltaAngle_.x * t);
  } else {
    target_->setRotationSkewX(startAngle_.x + deltaAngle_.x * t);
    target_->setRotationSkewY(startAngle_.y + deltaAngle_.y * t);
  }
}

// ---- ScaleTo / ScaleBy ---------------------------------------------------------------

ScaleTo* ScaleTo::create(float duration, float s) { return create(duration, s, s, s); }
ScaleTo* ScaleTo::create(float duration, float sx, float sy) { return create(duration, sx, sy, 1.0f); }

ScaleTo* ScaleTo::create(float duration, float sx, float sy, float sz) {
  ScaleTo* ret = new (std::nothrow) ScaleTo();
  return ret ? finish(ret, ret->initWithDuration(duration, sx, sy, sz)) : nullptr;
}

bool ScaleTo::initWithDuration(float duration, float s) { return initWithDuration(duration, s, s, s); }
bool ScaleTo::initWithDuration(float duration, float sx, float sy) {
  return initWithDuration(duration, sx, sy, 1.0f);
}

bool ScaleTo::initWithDuration(float duration, float sx, float sy, float sz) {
  ActionInterval::initWithDuration(duration);
  endScaleX_ = sx;
  endScaleY_ = sy;
  endScaleZ_ = sz;
  return true;
}

ScaleTo* ScaleTo::clone() const { return create(duration_, endScaleX_, endScaleY_, endScaleZ_); }

void ScaleTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  startScaleX_ = target->getScaleX();
  startScaleY_ = target->getScaleY();
  startScaleZ_ = target->getScaleZ();
  deltaX_ = endScaleX_ - startScaleX_;
  deltaY_ = endScaleY_ - startScaleY_;
  deltaZ_ = endScaleZ_ - startScaleZ_;
}

void ScaleTo::update(float t) {
  if (!target_) return;
  target_->setScaleX(startScaleX_ + deltaX_ * t);
  target_->setScaleY(startScaleY_ + deltaY_ * t);
  target_->setScaleZ(startScaleZ_ + deltaZ_ * t);
}

ScaleBy* ScaleBy::create(float duration, float s) { return create(duration, s, s, s); }
ScaleBy* ScaleBy::create(float duration, float sx, float sy) { return create(duration, sx, sy, 1.0f); }

ScaleBy* ScaleBy::create(float duration, float sx, float sy, float sz) {
  ScaleBy* ret = new (std::nothrow) ScaleBy();
  return ret ? finish(ret, ret->initWithDuration(duration, sx, sy, sz)) : nullptr;
}

ScaleBy* ScaleBy::clone() const { return create(duration_, endScaleX_, endScaleY_, endScaleZ_); }

ScaleBy* ScaleBy::reverse() const {
  return create(duration_, 1 / endScaleX_, 1 / endScaleY_, 1 / endScaleZ_);
}

void ScaleBy::startWithTarget(Node* target) {
  ScaleTo::startWithTarget(target);
  deltaX_ = startScaleX_ * endScaleX_ - startScaleX_;
  deltaY_ = startScaleY_ * endScaleY_ - startScaleY_;
  deltaZ_ = startScaleZ_ * endScaleZ_ - startScaleZ_;
}

// ---- SkewTo / SkewBy -----------------------------------------------------------------

namespace {
void foldDelta(float& delta) {
  if (delta > 180) delta -= 360;
  if (delta < -180) delta += 360;
}
}  // namespace

SkewTo* SkewTo::create(float t, float sx, float sy) {
  SkewTo* ret = new (std::nothrow) SkewTo();
  return ret ? finish(ret, ret->initWithDuration(t, sx, sy)) : nullptr;
}

bool SkewTo::initWithDuration(float t, float sx, float sy) {
  ActionInterval::initWithDuration(t);
  endSkewX_ = sx;
  endSkewY_ = sy;
  return true;
}

SkewTo* SkewTo::clone() const { return create(duration_, endSkewX_, endSkewY_); }

void SkewTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  startSkewX_ = target->getSkewX();
  startSkewX_ = startSkewX_ > 0 ? fmodf(startSkewX_, 180.f) : fmodf(startSkewX_, -180.f);
  deltaX_ = endSkewX_ - startSkewX_;
  foldDelta(deltaX_);
  startSkewY_ = target->getSkewY();
  startSkewY_ = startSkewY_ > 0 ? fmodf(startSkewY_, 360.f) : fmodf(startSkewY_, -360.f);
  deltaY_ = endSkewY_ - startSkewY_;
  foldDelta(deltaY_);
}

void SkewTo::update(float t) {
  target_->setSkewX(startSkewX_ + deltaX_ * t);
  target_->setSkewY(startSkewY_ + deltaY_ * t);
}

SkewBy* SkewBy::create(float t, float deltaSkewX, float deltaSkewY) {
  SkewBy* ret = new (std::nothrow) SkewBy();
  return ret ? finish(ret, ret->initWithDuration(t, deltaSkewX, deltaSkewY)) : nullptr;
}

bool SkewBy::initWithDuration(float t, float sx, float sy) {
  SkewTo::initWithDuration(t, sx, sy);
  skewX_ = sx;
  skewY_ = sy;
  return true;
}

SkewBy* SkewBy::clone() const { return create(duration_, skewX_, skewY_); }
SkewBy* SkewBy::reverse() const { return create(duration_, -skewX_, -skewY_); }

void SkewBy::startWithTarget(Node* target) {
  SkewTo::startWithTarget(target);
  deltaX_ = skewX_;
  deltaY_ = skewY_;
  endSkewX_ = startSkewX_ + deltaX_;
  endSkewY_ = startSkewY_ + deltaY_;
}

// ---- JumpBy / JumpTo -----------------------------------------------------------------

JumpBy* JumpBy::create(float duration, const Vec2& position, float height, int jumps) {
  JumpBy* ret = new (std::nothrow) JumpBy();
  return ret ? finish(ret, ret->initWithDuration(duration, position, height, jumps)) : nullptr;
}

bool JumpBy::initWithDuration(float duration, const Vec2& position, float height, int jumps) {
  ActionInterval::initWithDuration(duration);
  if (jumps < 0) return false;
  delta_ = position;
  height_ = height;
  jumps_ = jumps;
  return true;
}

JumpBy* JumpBy::clone() const { return create(duration_, delta_, height_, jumps_); }
JumpBy* JumpBy::reverse() const { return create(duration_, -delta_, height_, jumps_); }

void JumpBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  previousPosition_ = startPosition_ = target->getPosition();
}

void JumpBy::update(float t) {
  if (!target_) return;
  float frac = fmodf(t * jumps_, 1.0f);
  float y = height_ * 4 * frac * (1 - frac);
  y += delta_.y * t;
  float x = delta_.x * t;
  Vec2 current = target_->getPosition();
  startPosition_ += current - previousPosition_;
  Vec2 newPos = startPosition_ + Vec2(x, y);
  target_->setPosition(newPos);
  previousPosition_ = newPos;
}

JumpTo* JumpTo::create(float duration, const Vec2& position, float height, int jumps) {
  JumpTo* ret = new (std::nothrow) JumpTo();
  return ret ? finish(ret, ret->initWithDuration(duration, position, height, jumps)) : nullptr;
}

bool JumpTo::initWithDuration(float duration, const Vec2& position, float height, int jumps) {
  ActionInterval::initWithDuration(duration);
  if (jumps < 0) return false;
  endPosition_ = position;
  height_ = height;
  jumps_ = jumps;
  return true;
}

JumpTo* JumpTo::clone() const { return create(duration_, endPosition_, height_, jumps_); }

void JumpTo::startWithTarget(Node* target) {
  JumpBy::startWithTarget(target);
  delta_ = endPosition_ - startPosition_;
}

// ---- BezierBy / BezierTo -------------------------------------------------------------

namespace {
float bezierOffset(float a, float b, float c, float d, float t) {
  return powf(1 - t, 3) * a + 3 * t * (1 - t) * (1 - t) * b + 3 * t * t * (1 - t) * c + powf(t, 3) * d;
}
}  // namespace

BezierBy* BezierBy::create(float t, const BezierConfig& c) {
  BezierBy* ret = new (std::nothrow) BezierBy();
  return ret ? finish(ret, ret->initWithDuration(t, c)) : nullptr;
}

bool BezierBy::initWithDuration(float t, const BezierConfig& c) {
  ActionInterval::initWithDuration(t);
  config_ = c;
  return true;
}

BezierBy* BezierBy::clone() const { return create(duration_, config_); }

BezierBy* BezierBy::reverse() const {
  BezierConfig r;
  r.endPosition = -config_.endPosition;
  r.controlPoint1 = config_.controlPoint2 + (-config_.endPosition);
  r.controlPoint2 = config_.controlPoint1 + (-config_.endPosition);
  return create(duration_, r);
}

void BezierBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  previousPosition_ = startPosition_ = target->getPosition();
}

void BezierBy::update(float t) {
  if (!target_) return;
  float x = bezierOffset(0, config_.controlPoint1.x, config_.controlPoint2.x, config_.endPosition.x, t);
  float y = bezierOffset(0, config_.controlPoint1.y, config_.controlPoint2.y, config_.endPosition.y, t);
  Vec2 current = target_->getPosition();
  startPosition_ += current - previousPosition_;
  Vec2 newPos = startPosition_ + Vec2(x, y);
  target_->setPosition(newPos);
  previousPosition_ = newPos;
}

BezierTo* BezierTo::create(float t, const BezierConfig& c) {
  BezierTo* ret = new (std::nothrow) BezierTo();
  return ret ? finish(ret, ret->initWithDuration(t, c)) : nullptr;
}

bool BezierTo::initWithDuration(float t, const BezierConfig& c) {
  ActionInterval::initWithDuration(t);
  toConfig_ = c;
  return true;
}

BezierTo* BezierTo::clone() const { return create(duration_, toConfig_); }

void BezierTo::startWithTarget(Node* target) {
  BezierBy::startWithTarget(target);
  config_.controlPoint1 = toConfig_.controlPoint1 - startPosition_;
  config_.controlPoint2 = toConfig_.controlPoint2 - startPosition_;
  config_.endPosition = toConfig_.endPosition - startPosition_;
}

}  // namespace ge
