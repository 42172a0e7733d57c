/*
 * Models an animation as a list of reference-counted frames, each with a sprite frame and a length
 * in delay units. The units are summed once at creation, and delayPerUnit turns the sum into a
 * duration. Both create functions return autoreleased objects, so a caller who keeps one must
 * retain it.
 */
#pragma once
// Test stand-in, used only while the tree has no animation classes: what the animate
// action reads of an animation and its frames.
#include "engine/2d/SpriteFrame.h"
#include "engine/base/Value.h"
#include "engine/base/Vector.h"

namespace ge {

class AnimationFrame : public Ref, public Clonable {
 public:
  static AnimationFrame* create(SpriteFrame* frame, float delayUnits, const ValueMap& userInfo) {
    auto* f = new AnimationFrame();
    // Matched by the release in the destructor, which relies on frame being non-null.
    frame->retain();
    f->frame_ = frame;
    f->delayUnits_ = delayUnits;
    f->userInfo_ = userInfo;
    f->autorelease();
    return f;
  }
  ~AnimationFrame() override { frame_->release(); }
  // Clones the sprite frame too, so the copy does not share it with the original.
  AnimationFrame* clone() const override { return create(frame_->clone(), delayUnits_, userInfo_); }
  SpriteFrame* getSpriteFrame() const { return frame_; }
  float getDelayUnits() const { return delayUnits_; }
  const ValueMap& getUserInfo() const { return userInfo_; }

 private:
  SpriteFrame* frame_ = nullptr;
  float delayUnits_ = 0;
  ValueMap userInfo_;
};

class Animation : public Ref, public Clonable {
 public:
  static Animation* create(const Vector<AnimationFrame*>& frames, float delayPerUnit, unsigned int loops) {
    auto* a = new Animation();
    a->frames_ = frames;
    a->delayPerUnit_ = delayPerUnit;
    a->loops_ = loops;
    for (AnimationFrame* f : frames) a->totalDelayUnits_ += f->getDelayUnits();
    a->autorelease();
    return a;
  }
  Animation* clone() const override {
    // Passes on the same AnimationFrame pointers, so the frames are shared, not cloned. The
    // restore flag is no argument of create and has to be copied separately.
    Animation* a = create(frames_, delayPerUnit_, loops_);
    a->restoreOriginalFrame_ = restoreOriginalFrame_;
    return a;
  }
  const Vector<AnimationFrame*>& getFrames() const { return frames_; }
  float getDelayPerUnit() const { return delayPerUnit_; }
  float getTotalDelayUnits() const { return totalDelayUnits_; }
  unsigned int getLoops() const { return loops_; }
  // Covers one pass and ignores loops_: frames of 1, 2 and 1 units at 0.1 s a unit give 0.4 s.
  float getDuration() const { return totalDelayUnits_ * delayPerUnit_; }
  bool getRestoreOriginalFrame() const { return restoreOriginalFrame_; }
  void setRestoreOriginalFrame(bool restore) { restoreOriginalFrame_ = restore; }

 private:
  Vector<AnimationFrame*> frames_;
  float delayPerUnit_ = 0;
  float totalDelayUnits_ = 0;
  unsigned int loops_ = 1;
  bool restoreOriginalFrame_ = false;
};

}  // namespace ge
