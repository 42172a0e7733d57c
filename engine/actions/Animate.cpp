/*
 * Turns an animation's frame delays into start times between 0 and 1, then shows on a sprite the
 * frames whose times have been reached. initWithAnimation builds these times once, for a single
 * loop, and update folds the progress of the whole action into the current loop before comparing.
 * nextFrame_ carries the position from one update to the next, so a frame is shown once per loop.
 * startWithTarget saves the sprite's frame and stop puts it back, both only if the animation asks
 * for that.
 */
#include "engine/actions/Animate.h"

#include <cmath>
#include <new>

#include "engine/2d/Animation.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace ge {

namespace {
const char kFrameDisplayedEvent[] = "GEAnimationFrameDisplayedNotification";
}

Animate* Animate::create(Animation* animation) {
  Animate* ret = new (std::nothrow) Animate();
  if (!ret) return nullptr;
  ret->initWithAnimation(animation);
  ret->autorelease();
  return ret;
}

bool Animate::initWithAnimation(Animation* animation) {
  float single = animation->getDuration();
  // The action lasts for all loops together: a 2 second animation with 3 loops gives 6 seconds.
  ActionInterval::initWithDuration(single * animation->getLoops());
  nextFrame_ = 0;
  setAnimation(animation);
  if (origFrame_) origFrame_->release();
  origFrame_ = nullptr;
  executedLoops_ = 0;

  splitTimes_.clear();
  const auto& frames = animation->getFrames();
  splitTimes_.reserve(static_cast<size_t>(frames.size()));
  float unit = single / animation->getTotalDelayUnits();
  float accumUnits = 0;
  for (AnimationFrame* frame : frames) {
    // Stores the start of each frame as a fraction of one loop. With delay units 1, 2, 1 over 2
    // seconds, unit is 0.5 and the times are 0, 0.25 and 0.75.
    splitTimes_.push_back((accumUnits * unit) / single);
    accumUnits += frame->getDelayUnits();
  }
  return true;
}

void Animate::setAnimation(Animation* animation) {
  if (animation_ == animation) return;
  // Retained before the old one is released. The split times are not rebuilt here;
  // initWithAnimation does that.
  if (animation) animation->retain();
  if (animation_) animation_->release();
  animation_ = animation;
}

Animate::~Animate() {
  if (animation_) animation_->release();
  if (origFrame_) origFrame_->release();
  delete frameDisplayedEvent_;
}

// The copy gets a cloned Animation, not the one held here.
Animate* Animate::clone() const { return create(animation_->clone()); }

// Clones the frames from last to first, each with its own delay. Units 1, 2, 3 become 3, 2, 1, so
// create computes split times 0, 0.5 and 0.83 instead of 0, 0.17 and 0.5.
Animate* Animate::reverse() const {
  const auto& frames = animation_->getFrames();
  Vector<AnimationFrame*> reversed(frames.size());
  for (ssize_t i = frames.size() - 1; i >= 0; --i) {
    AnimationFrame* frame = frames.at(i);
    if (!frame) break;
    reversed.pushBack(frame->clone());
  }
  Animation* animation = Animation::create(reversed, animation_->getDelayPerUnit(), animation_->getLoops());
  animation->setRestoreOriginalFrame(animation_->getRestoreOriginalFrame());
  return create(animation);
}

void Animate::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  auto* sprite = dynamic_cast<Sprite*>(target);
  // A frame saved by an earlier run is dropped, so a restarted action restores what the sprite
  // shows now.
  if (origFrame_) {
    origFrame_->release();
    origFrame_ = nullptr;
  }
  if (animation_->getRestoreOriginalFrame() && sprite) {
    origFrame_ = sprite->getSpriteFrame();
    if (origFrame_) origFrame_->retain();
  }
  nextFrame_ = 0;
  executedLoops_ = 0;
}

void Animate::stop() {
  auto* sprite = dynamic_cast<Sprite*>(target_);
  if (animation_->getRestoreOriginalFrame() && sprite) sprite->setSpriteFrame(origFrame_);
  ActionInterval::stop();
}

void Animate::update(float t) {
  // At exactly 1 the folding is skipped: it would give 0 and hide the last loop's remaining
  // frames. With 3 loops, 0.5 becomes 1.5, which means loop 1 at 0.5.
  if (t < 1.0f) {
    t *= animation_->getLoops();
    unsigned int loopNumber = static_cast<unsigned int>(t);
    if (loopNumber > executedLoops_) {
      nextFrame_ = 0;
      executedLoops_++;
    }
    t = fmodf(t, 1.0f);
  }
  // Only sprites show frames; any other target is left alone.
  auto* sprite = dynamic_cast<Sprite*>(target_);
  if (!sprite) return;
  const auto& frames = animation_->getFrames();
  int numberOfFrames = static_cast<int>(frames.size());
  // Walks through every frame that is due, so a long step still announces the ones it passes. Both
  // sizes bound the index because setAnimation can change the frames without the times.
  for (int i = nextFrame_; i < numberOfFrames && i < static_cast<int>(splitTimes_.size()); ++i) {
    if (t < splitTimes_[i]) break;
    AnimationFrame* frame = frames.at(i);
    currentFrameIndex_ = i;
    sprite->setSpriteFrame(frame->getSpriteFrame());
    const ValueMap& info = frame->getUserInfo();
    if (!info.empty()) {
      if (!frameDisplayedEvent_) frameDisplayedEvent_ = new EventCustom(kFrameDisplayedEvent);
      frameDisplayedEventInfo_.target = target_;
      // Points into the frame's own map; listeners that need the data later must copy it.
      frameDisplayedEventInfo_.userInfo = &info;
      frameDisplayedEvent_->setUserData(&frameDisplayedEventInfo_);
      if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->dispatchEvent(frameDisplayedEvent_);
    }
    nextFrame_ = i + 1;
  }
}

}  // namespace ge
