/*
 * Entering a key frame writes its stored value to the node. The tweened kinds also keep the
 * difference to the next key frame at that moment, and apply later sets the value plus that
 * difference times the eased percent. So onEnter has to run before apply, and again once a value
 * or the next frame changes, because the differences are computed nowhere else. Kinds without an
 * onApply switch at their frame and hold. Clones carry the values but need their own timeline and
 * node before they affect anything.
 */
#include "engine/editor-support/Frame.h"

#include <cstdint>
#include <new>

#include "engine/2d/Node.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/actions/TweenFunction.h"
#include "engine/editor-support/ActionTimeline.h"

namespace studio {
namespace timeline {

namespace {

constexpr int kTweenNone = 10000;

// Null when the allocation fails, which the create methods pass on. The frame is autoreleased, so
// a caller that keeps it must retain it.
template <typename T>
T* make() {
  T* frame = new (std::nothrow) T();
  if (frame) frame->autorelease();
  return frame;
}

// The next frame as this frame's class; the timeline holds one class per property.
template <typename T>
const T* next(Frame* frame) {
  // Null for a missing frame or one of another class; callers then use a difference of 0, so the
  // value holds over the span.
  return dynamic_cast<const T*>(frame);
}

// Drops the fraction, then keeps the low eight bits, so a value outside 0..255 wraps instead of
// clamping: 260.7 becomes 4.
uint8_t low8(float value) { return static_cast<uint8_t>(static_cast<int>(value) & 0xff); }

}  // namespace

// An untweened frame stops here, so differences left from an earlier onEnter are not applied to
// it.
void Frame::apply(float percent) {
  if (!tween_) return;
  if (tweenType_ != 0 && tweenType_ != kTweenNone) percent = tweenPercent(percent);
  onApply(percent);
}

float Frame::tweenPercent(float percent) {
  // An empty vector's data() need not be null, so the absence of parameters is passed on
  // explicitly as null.
  return ge::tweenfunc::tweenTo(percent, tweenType_,
                                easingParams_.empty() ? nullptr : easingParams_.data());
}

// Does nothing until the frame belongs to a timeline that itself has an action.
void Frame::emitEvent() {
  if (timeline_ && timeline_->getActionTimeline())
    timeline_->getActionTimeline()->emitFrameEvent(this);
}

// The timeline, node and enterWhenPassed_ are left out: the first two belong to the source's
// place, and the flag is set by the class's own create.
void Frame::cloneProperty(Frame* source) {
  frameIndex_ = source->frameIndex_;
  tween_ = source->tween_;
  tweenType_ = source->tweenType_;
  easingParams_ = source->easingParams_;
}

// Visible.
VisibleFrame* VisibleFrame::create() { return make<VisibleFrame>(); }
// There is nothing to interpolate, so visibility changes at the frame itself and stays until
// something else sets it.
void VisibleFrame::onEnter(Frame*, int) {
  if (node_) node_->setVisible(visible_);
}
Frame* VisibleFrame::clone() {
  return cloneAs<VisibleFrame>(this, [this](VisibleFrame* f) { f->setVisible(visible_); });
}

// Texture.
TextureFrame* TextureFrame::create() { return make<TextureFrame>(); }
// The cast is done once per node; for a node that is not a sprite it gives null and onEnter then
// does nothing.
void TextureFrame::setNode(ge::Node* node) {
  Frame::setNode(node);
  sprite_ = dynamic_cast<ge::Sprite*>(node);
}
void TextureFrame::onEnter(Frame*, int) {
  if (!sprite_) return;
  // Remembered so that a blend function changed by the texture swap below can be put back.
  const ge::BlendFunc kept = sprite_->getBlendFunc();
  ge::SpriteFrameCache* cache = ge::SpriteFrameCache::getInstance();
  // The name is looked up as a sprite frame first and is used as a texture name only when the
  // cache has no such frame.
  ge::SpriteFrame* frame = cache ? cache->getSpriteFrameByName(textureName_) : nullptr;
  if (frame)
    sprite_->setSpriteFrame(frame);
  else
    sprite_->setTexture(textureName_);
  if (sprite_->getBlendFunc() != kept) sprite_->setBlendFunc(kept);
}
Frame* TextureFrame::clone() {
  return cloneAs<TextureFrame>(this, [this](TextureFrame* f) { f->setTextureName(textureName_); });
}

// Rotation.
RotationFrame* RotationFrame::create() { return make<RotationFrame>(); }
void RotationFrame::onEnter(Frame* nextFrame, int) {
  if (!node_) return;
  node_->setRotation(rotation_);
  if (tween_) {
    const auto* n = next<RotationFrame>(nextFrame);
    // The last key frame is handed itself as next, which gives 0. Going from 10 to 40 gives 30, so
    // onApply sets 25 at percent 0.5.
    between_ = n ? n->rotation_ - rotation_ : 0;
  }
}
void RotationFrame::onApply(float percent) {
  // With no difference the node is left alone after onEnter, so a rotation set elsewhere during
  // the span survives.
  if (node_ && between_ != 0) node_->setRotation(between_ * percent + rotation_);
}
Frame* RotationFrame::clone() {
  return cloneAs<RotationFrame>(this, [this](RotationFrame* f) { f->setRotation(rotation_); });
}

// Skew and rotation skew.
SkewFrame* SkewFrame::create() { return make<SkewFrame>(); }
// Virtual so that the entering and tweening code also serves the rotation skew. It uses node_
// unchecked; both callers test it first.
void SkewFrame::set(float x, float y) {
  node_->setSkewX(x);
  node_->setSkewY(y);
}
void SkewFrame::onEnter(Frame* nextFrame, int) {
  if (!node_) return;
  set(skewX_, skewY_);
  if (tween_) {
    const auto* n = next<SkewFrame>(nextFrame);
    betweenX_ = n ? n->skewX_ - skewX_ : 0;
    betweenY_ = n ? n->skewY_ - skewY_ : 0;
  }
}
void SkewFrame::onApply(float percent) {
  // Skipped only when neither axis changes; if one does, both are written and the constant one
  // gets its stored value again.
  if (!node_ || (betweenX_ == 0 && betweenY_ == 0)) return;
  set(betweenX_ * percent + skewX_, betweenY_ * percent + skewY_);
}
Frame* SkewFrame::clone() {
  return cloneAs<SkewFrame>(this, [this](SkewFrame* f) {
    f->setSkewX(skewX_);
    f->setSkewY(skewY_);
  });
}

RotationSkewFrame* RotationSkewFrame::create() { return make<RotationSkewFrame>(); }
void RotationSkewFrame::set(float x, float y) {
  node_->setRotationSkewX(x);
  node_->setRotationSkewY(y);
}
// Needs its own clone although the fields are inherited, since the base version would create a
// plain SkewFrame that sets the ordinary skew.
Frame* RotationSkewFrame::clone() {
  return cloneAs<RotationSkewFrame>(this, [this](RotationSkewFrame* f) {
    f->setSkewX(skewX_);
    f->setSkewY(skewY_);
  });
}

// Position.
PositionFrame* PositionFrame::create() { return make<PositionFrame>(); }
void PositionFrame::onEnter(Frame* nextFrame, int) {
  if (!node_) return;
  node_->setPosition(position_);
  if (tween_) {
    const auto* n = next<PositionFrame>(nextFrame);
    betweenX_ = n ? n->position_.x - position_.x : 0;
    betweenY_ = n ? n->position_.y - position_.y : 0;
  }
}
void PositionFrame::onApply(float percent) {
  // The x and y differences share one eased percent, so the node moves along a straight line
  // between the two positions.
  if (!node_ || (betweenX_ == 0 && betweenY_ == 0)) return;
  node_->setPosition(
      ge::Vec2(betweenX_ * percent + position_.x, betweenY_ * percent + position_.y));
}
Frame* PositionFrame::clone() {
  return cloneAs<PositionFrame>(this, [this](PositionFrame* f) { f->setPosition(position_); });
}

// Scale.
ScaleFrame* ScaleFrame::create() { return make<ScaleFrame>(); }
// Both axes are set even without a tween; the differences are refreshed only for a tweened frame,
// the only case where apply reads them.
void ScaleFrame::onEnter(Frame* nextFrame, int) {
  if (!node_) return;
  node_->setScaleX(scaleX_);
  node_->setScaleY(scaleY_);
  if (tween_) {
    const auto* n = next<ScaleFrame>(nextFrame);
    betweenX_ = n ? n->scaleX_ - scaleX_ : 0;
    betweenY_ = n ? n->scaleY_ - scaleY_ : 0;
  }
}
void ScaleFrame::onApply(float percent) {
  if (!node_ || (betweenX_ == 0 && betweenY_ == 0)) return;
  node_->setScaleX(betweenX_ * percent + scaleX_);
  node_->setScaleY(betweenY_ * percent + scaleY_);
}
Frame* ScaleFrame::clone() {
  return cloneAs<ScaleFrame>(this, [this](ScaleFrame* f) {
    f->setScaleX(scaleX_);
    f->setScaleY(scaleY_);
  });
}

// Anchor point.
AnchorPointFrame* AnchorPointFrame::create() { return make<AnchorPointFrame>(); }
void AnchorPointFrame::onEnter(Frame*, int) {
  if (node_) node_->setAnchorPoint(anchor_);
}
Frame* AnchorPointFrame::clone() {
  return cloneAs<AnchorPointFrame>(this,
                                   [this](AnchorPointFrame* f) { f->setAnchorPoint(anchor_); });
}

// Nested action.
const std::string InnerActionFrame::AnimationAllName = "-- ALL --";
InnerActionFrame* InnerActionFrame::create() { return make<InnerActionFrame>(); }
void InnerActionFrame::onEnter(Frame*, int) {
  if (!node_) return;
  // The nested action must already be on the node under the node's own tag; otherwise the frame
  // has no effect.
  auto* inner = dynamic_cast<ActionTimeline*>(node_->getActionByTag(node_->getTag()));
  if (!inner) return;
  if (innerActionType_ == SingleFrame) {
    inner->gotoFrameAndPause(singleFrameIndex_);
    return;
  }
  // The stored range is the default; it also remains in use when entering by a name the nested
  // action does not know.
  int start = startFrameIndex_;
  int end = endFrameIndex_;
  if (enterWithName_) {
    if (animationName_ == AnimationAllName) {
      start = 0;
      end = inner->getDuration();
    } else if (inner->hasAnimationInfo(animationName_)) {
      const AnimationInfo info = inner->getAnimationInfo(animationName_);
      start = info.startIndex;
      end = info.endIndex;
    }
  }
  const ActionTimeline* outer = timeline_ ? timeline_->getActionTimeline() : nullptr;
  const int duration = outer ? outer->getDuration() : 0;
  // Frames left in the outer action after this key frame, less the length of the nested range.
  // With an outer duration of 100, this frame at 80 and a range of 10 to 50 it is -20, so the end
  // moves to 30 and the nested part stops with the outer one. The sum is 64-bit because
  // frameIndex_ is unsigned and the result can be negative.
  const int64_t odd = static_cast<int64_t>(duration) - frameIndex_ - end + start;
  if (odd < 0) end = static_cast<int>(end + odd);
  if (innerActionType_ == NoLoopAction)
    inner->gotoFrameAndPlay(start, end, false);
  else if (innerActionType_ == LoopAction)
    inner->gotoFrameAndPlay(start, end, true);
}
Frame* InnerActionFrame::clone() {
  return cloneAs<InnerActionFrame>(this, [this](InnerActionFrame* f) {
    f->setInnerActionType(innerActionType_);
    f->setSingleFrameIndex(singleFrameIndex_);
    if (enterWithName_) {
      f->setEnterWithName(true);
      f->setAnimationName(animationName_);
    } else {
      f->setStartFrameIndex(startFrameIndex_);
      f->setEndFrameIndex(endFrameIndex_);
    }
  });
}

// Colour.
ColorFrame* ColorFrame::create() { return make<ColorFrame>(); }
void ColorFrame::onEnter(Frame* nextFrame, int) {
  if (!node_) return;
  node_->setColor(color_);
  if (tween_) {
    const auto* n = next<ColorFrame>(nextFrame);
    // Kept as int so that a falling channel keeps its sign: 200 to 50 gives -150, and percent 0.5
    // then yields 125.
    betweenR_ = n ? n->color_.r - color_.r : 0;
    betweenG_ = n ? n->color_.g - color_.g : 0;
    betweenB_ = n ? n->color_.b - color_.b : 0;
  }
}
void ColorFrame::onApply(float percent) {
  if (!node_ || (betweenR_ == 0 && betweenG_ == 0 && betweenB_ == 0)) return;
  node_->setColor(ge::Color3B(low8(betweenR_ * percent + color_.r),
                              low8(betweenG_ * percent + color_.g),
                              low8(betweenB_ * percent + color_.b)));
}
Frame* ColorFrame::clone() {
  return cloneAs<ColorFrame>(this, [this](ColorFrame* f) { f->setColor(color_); });
}

// Alpha.
AlphaFrame* AlphaFrame::create() { return make<AlphaFrame>(); }
void AlphaFrame::onEnter(Frame* nextFrame, int) {
  if (!node_) return;
  node_->setOpacity(alpha_);
  if (tween_) {
    const auto* n = next<AlphaFrame>(nextFrame);
    between_ = n ? n->alpha_ - alpha_ : 0;
  }
}
void AlphaFrame::onApply(float percent) {
  // Unlike the other tweened kinds there is no test for a zero difference, so opacity is rewritten
  // on every apply, even over a constant span.
  if (node_) node_->setOpacity(low8(between_ * percent + alpha_));
}
Frame* AlphaFrame::clone() {
  return cloneAs<AlphaFrame>(this, [this](AlphaFrame* f) { f->setAlpha(alpha_); });
}

// Event.
EventFrame* EventFrame::create() {
  EventFrame* frame = make<EventFrame>();
  // make only constructs the object; init sets the pass-through flag, and clones get it too
  // because they are built by create.
  if (frame) frame->init();
  return frame;
}
bool EventFrame::init() {
  enterWhenPassed_ = true;
  return true;
}
void EventFrame::setNode(ge::Node* node) {
  Frame::setNode(node);
  // The action is read once, here, so setTimeline must come before setNode; otherwise action_
  // stays null and the event does not fire.
  action_ = timeline_ ? timeline_->getActionTimeline() : nullptr;
}
void EventFrame::onEnter(Frame*, int currentFrameIndex) {
  if (!action_) return;
  const auto index = static_cast<int>(frameIndex_);
  // Both ends of the played range count as inside. A frame at 30 stays silent while the action
  // plays 0 to 20.
  if (index < action_->getStartFrame() || index > action_->getEndFrame()) return;
  // Entering early, with the action still before this frame, emits nothing.
  if (currentFrameIndex >= index) emitEvent();
}
Frame* EventFrame::clone() {
  return cloneAs<EventFrame>(this, [this](EventFrame* f) { f->setEvent(event_); });
}

// Z order.
ZOrderFrame* ZOrderFrame::create() { return make<ZOrderFrame>(); }
void ZOrderFrame::onEnter(Frame*, int) {
  if (node_) node_->setLocalZOrder(zOrder_);
}
Frame* ZOrderFrame::clone() {
  return cloneAs<ZOrderFrame>(this, [this](ZOrderFrame* f) { f->setZOrder(zOrder_); });
}

// Blend function.
BlendFuncFrame* BlendFuncFrame::create() { return make<BlendFuncFrame>(); }
void BlendFuncFrame::onEnter(Frame*, int) {
  // The cast yields null both for no node and for a node without a blend function, so one test
  // covers the two cases.
  if (auto* blend = dynamic_cast<ge::BlendProtocol*>(node_)) blend->setBlendFunc(blendFunc_);
}
Frame* BlendFuncFrame::clone() {
  return cloneAs<BlendFuncFrame>(this, [this](BlendFuncFrame* f) { f->setBlendFunc(blendFunc_); });
}

}  // namespace timeline
}  // namespace studio
