/*
 * Drives a node's opacity, colour or visibility, or a number handed to a callback, from a progress
 * value. Actions that work on a node note its state at start; updates then compute from the stored
 * values and the progress alone, so no rounding error builds up over the frames. The factories
 * return autoreleased objects, so a caller that keeps one has to retain it.
 */
#include "engine/actions/ActionAppearance.h"

#include <cmath>
#include <new>

#include "engine/2d/Node.h"

namespace ge {

namespace {
// Ends a factory: null stays null, an object whose init failed is deleted, and a good one leaves
// autoreleased. Callers pass ok as "ret && ret->init...", so a failed allocation does not reach
// the init.
template <class T>
T* finish(T* action, bool ok) {
  if (!action) return nullptr;
  if (!ok) {
    delete action;
    return nullptr;
  }
  action->autorelease();
  return action;
}

// Truncated towards zero, then the low 8 bits.
uint8_t low8(float value) { return static_cast<uint8_t>(static_cast<int>(value) & 0xff); }
}  // namespace

// ---- Fades ---------------------------------------------------------------------------

FadeTo* FadeTo::create(float duration, uint8_t opacity) {
  FadeTo* ret = new (std::nothrow) FadeTo();
  return finish(ret, ret && ret->initWithDuration(duration, opacity));
}

bool FadeTo::initWithDuration(float duration, uint8_t opacity) {
  ActionInterval::initWithDuration(duration);
  toOpacity_ = opacity;
  return true;
}

FadeTo* FadeTo::clone() const { return create(duration_, toOpacity_); }

void FadeTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (target) fromOpacity_ = target->getOpacity();
}

void FadeTo::update(float time) {
  // The operands are promoted to int, so the difference may be negative: from 200 to 100 at 0.25
  // gives 175. A progress above 1 can leave the byte range: from 0 to 255 at 1.1 gives 280, which
  // is stored as 24.
  if (target_) target_->setOpacity(low8(fromOpacity_ + (toOpacity_ - fromOpacity_) * time));
}

FadeIn* FadeIn::create(float d) {
  FadeIn* ret = new (std::nothrow) FadeIn();
  return finish(ret, ret && ret->initWithDuration(d, 255));
}

FadeIn* FadeIn::clone() const { return create(duration_); }

FadeTo* FadeIn::reverse() const {
  FadeOut* action = FadeOut::create(duration_);
  if (action) action->setReverseAction(const_cast<FadeIn*>(this));
  return action;
}

void FadeIn::startWithTarget(Node* target) {
  // Resolved at each start and not in reverse(), because the reversed fade learns its start
  // opacity only when it runs: after a fade out begun at 180, its reverse fades in to 180.
  toOpacity_ = reverseAction_ ? reverseAction_->fromOpacity() : 255;
  FadeTo::startWithTarget(target);
}

FadeOut* FadeOut::create(float d) {
  FadeOut* ret = new (std::nothrow) FadeOut();
  return finish(ret, ret && ret->initWithDuration(d, 0));
}

FadeOut* FadeOut::clone() const { return create(duration_); }

FadeTo* FadeOut::reverse() const {
  FadeIn* action = FadeIn::create(duration_);
  if (action) action->setReverseAction(const_cast<FadeOut*>(this));
  return action;
}

void FadeOut::startWithTarget(Node* target) {
  // The mirror case: after a fade in that began at 40, the reverse fades back down to 40 instead
  // of 0.
  toOpacity_ = reverseAction_ ? reverseAction_->fromOpacity() : 0;
  FadeTo::startWithTarget(target);
}

// ---- Tints ---------------------------------------------------------------------------

TintTo* TintTo::create(float duration, uint8_t red, uint8_t green, uint8_t blue) {
  TintTo* ret = new (std::nothrow) TintTo();
  return finish(ret, ret && ret->initWithDuration(duration, red, green, blue));
}

TintTo* TintTo::create(float duration, const Color3B& color) {
  return create(duration, color.r, color.g, color.b);
}

bool TintTo::initWithDuration(float duration, uint8_t red, uint8_t green, uint8_t blue) {
  ActionInterval::initWithDuration(duration);
  toColor_ = Color3B(red, green, blue);
  return true;
}

TintTo* TintTo::clone() const { return create(duration_, toColor_.r, toColor_.g, toColor_.b); }

void TintTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (target) fromColor_ = target->getColor();
}

void TintTo::update(float time) {
  if (!target_) return;
  target_->setColor(Color3B(low8(fromColor_.r + (toColor_.r - fromColor_.r) * time),
                            low8(fromColor_.g + (toColor_.g - fromColor_.g) * time),
                            low8(fromColor_.b + (toColor_.b - fromColor_.b) * time)));
}

TintBy* TintBy::create(float duration, int16_t deltaRed, int16_t deltaGreen, int16_t deltaBlue) {
  TintBy* ret = new (std::nothrow) TintBy();
  return finish(ret, ret && ret->initWithDuration(duration, deltaRed, deltaGreen, deltaBlue));
}

bool TintBy::initWithDuration(float duration, int16_t deltaRed, int16_t deltaGreen, int16_t deltaBlue) {
  ActionInterval::initWithDuration(duration);
  deltaR_ = deltaRed;
  deltaG_ = deltaGreen;
  deltaB_ = deltaBlue;
  return true;
}

TintBy* TintBy::clone() const { return create(duration_, deltaR_, deltaG_, deltaB_); }

TintBy* TintBy::reverse() const {
  // Negating an int16_t yields an int, hence the casts back.
  return create(duration_, static_cast<int16_t>(-deltaR_), static_cast<int16_t>(-deltaG_),
                static_cast<int16_t>(-deltaB_));
}

void TintBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (!target) return;
  const Color3B& color = target->getColor();
  fromR_ = color.r;
  fromG_ = color.g;
  fromB_ = color.b;
}

void TintBy::update(float time) {
  if (!target_) return;
  // The sum may leave the byte range: red 200 with delta 100 at 0.75 is 275 and becomes 19, while
  // red 10 with delta -50 at 0.5 is -15 and becomes 241.
  target_->setColor(Color3B(low8(fromR_ + deltaR_ * time), low8(fromG_ + deltaG_ * time),
                            low8(fromB_ + deltaB_ * time)));
}

// ---- Blink ---------------------------------------------------------------------------

Blink* Blink::create(float duration, int blinks) {
  Blink* ret = new (std::nothrow) Blink();
  if (!ret) return nullptr;
  if (blinks >= 0) {
    ret->initWithDuration(duration, blinks);
  } else {
    // Sets just the duration and leaves blinkTimes_ at 0, so a negative count still yields an
    // action instead of null.
    ret->ActionInterval::initWithDuration(duration);
  }
  ret->autorelease();
  return ret;
}

bool Blink::initWithDuration(float duration, int blinks) {
  ActionInterval::initWithDuration(duration);
  if (blinks < 0) return false;
  blinkTimes_ = blinks;
  return true;
}

Blink* Blink::clone() const { return create(duration_, blinkTimes_); }
Blink* Blink::reverse() const { return create(duration_, blinkTimes_); }

void Blink::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (target) visibleAtStart_ = target->isVisible();
}

void Blink::stop() {
  // Has to come before the base stop, which clears target_.
  if (target_) target_->setVisible(visibleAtStart_);
  ActionInterval::stop();
}

void Blink::update(float time) {
  if (!target_ || isDone()) return;
  float slice = 1.0f / blinkTimes_;
  // With 2 blinks a slice is 0.5: progress 0.6 leaves m at 0.1, below 0.25, so the node is hidden;
  // 0.8 leaves 0.3 and shows it.
  float m = fmodf(time, slice);
  target_->setVisible(m > slice * 0.5f);
}

// ---- ActionFloat ---------------------------------------------------------------------

ActionFloat* ActionFloat::create(float duration, float from, float to, ActionFloatCallback callback) {
  ActionFloat* ret = new (std::nothrow) ActionFloat();
  return finish(ret, ret && ret->initWithDuration(duration, from, to, std::move(callback)));
}

bool ActionFloat::initWithDuration(float duration, float from, float to, ActionFloatCallback callback) {
  ActionInterval::initWithDuration(duration);
  from_ = from;
  to_ = to;
  valueCallback_ = std::move(callback);
  return true;
}

ActionFloat* ActionFloat::clone() const { return create(duration_, from_, to_, valueCallback_); }
ActionFloat* ActionFloat::reverse() const { return create(duration_, to_, from_, valueCallback_); }

void ActionFloat::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  delta_ = to_ - from_;
}

void ActionFloat::update(float delta) {
  // Counts back from to_, so that a progress of 1 yields exactly to_. From 10 to 20 at 0.25 gives
  // 20 - 10 * 0.75 = 12.5. The target plays no part here, and an empty callback is skipped.
  if (valueCallback_) valueCallback_(to_ - delta_ * (1 - delta));
}

}  // namespace ge
