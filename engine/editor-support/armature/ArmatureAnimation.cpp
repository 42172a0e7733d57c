/*
 * Runs one movement at a time on an armature and keeps the bones' tweens in step with it. play
 * turns a name into movement data, sets up the base process and refills tweenList_ with the tweens
 * that have keys; update then advances the process and those tweens and delivers the queued events
 * last. updateHandler moves loopType_ from the blend to the movement proper and queues events on
 * the way. A play list goes through the same play call, the end of one movement asking
 * updateMovementList for the next. setAnimationData must come before play, which does nothing
 * without data.
 */
#include "engine/editor-support/armature/ArmatureAnimation.h"

#include <cmath>
#include <new>

#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Tween.h"
#include "engine/editor-support/armature/ArmatureInternal.h"

namespace studio {

ArmatureAnimation* ArmatureAnimation::create(Armature* armature) { return internal::createWithInit<ArmatureAnimation>(armature); }

ArmatureAnimation::~ArmatureAnimation() {
  if (animationData_) animationData_->release();
  if (userObject_) userObject_->release();
}

bool ArmatureAnimation::init(Armature* armature) {
  // No reference is taken here, so the armature has to outlive its use by play, setSpeedScale and
  // update.
  armature_ = armature;
  tweenList_.clear();
  return true;
}

void ArmatureAnimation::pause() {
  for (Tween* tween : tweenList_) tween->pause();
  ProcessBase::pause();
}

void ArmatureAnimation::resume() {
  for (Tween* tween : tweenList_) tween->resume();
  ProcessBase::resume();
}

void ArmatureAnimation::stop() {
  for (Tween* tween : tweenList_) tween->stop();
  // With the list emptied, later updates have no tween to advance until play fills it again.
  tweenList_.clear();
  ProcessBase::stop();
}

void ArmatureAnimation::setSpeedScale(float speedScale) {
  if (speedScale == speedScale_) return;
  speedScale_ = speedScale;
  // The movement's own scale multiplies the user's speed: speed 2 with a movement scale of 0.5
  // runs at 1. Child armatures receive this product as their speed and apply their own movement's
  // scale on top.
  processScale_ = movementData_ ? speedScale_ * movementData_->scale : speedScale_;
  for (const auto& entry : armature_->getBoneDic()) {
    Bone* bone = entry.second;
    bone->getTween()->setProcessScale(processScale_);
    if (Armature* child = bone->getChildArmature())
      child->getAnimation()->setSpeedScale(processScale_);
  }
}

void ArmatureAnimation::play(const std::string& animationName, int durationTo, int loop) {
  if (animationName.empty() || !animationData_) return;
  movementData_ = animationData_->getMovement(animationName);
  if (!movementData_) return;

  rawDuration_ = movementData_->duration;
  movementID_ = animationName;
  processScale_ = speedScale_ * movementData_->scale;

  durationTo = durationTo == -1 ? movementData_->durationTo : durationTo;
  // A durationTween of 0 means one pass takes as many frames as the movement has; another value
  // stretches or squeezes it, so 20 frames with a durationTween of 40 play at half pace.
  int durationTween =
      movementData_->durationTween == 0 ? rawDuration_ : movementData_->durationTween;
  int tweenEasing = movementData_->tweenEasing;
  loop = loop < 0 ? movementData_->loop : loop;

  // A direct play ends a running play list. updateMovementList sets the flag again after its own
  // call.
  onMovementList_ = false;
  ProcessBase::play(durationTo, durationTween, loop, tweenEasing);

  // Chosen after ProcessBase::play so that this loop type is the one that stands. updateHandler
  // later turns the two animated kinds into their follow-up states once the blend is over.
  if (rawDuration_ == 0) {
    loopType_ = SINGLE_FRAME;
  } else {
    loopType_ = loop ? ANIMATION_TO_LOOP_FRONT : ANIMATION_NO_LOOP;
    durationTween_ = durationTween;
  }

  tweenList_.clear();
  for (const auto& entry : armature_->getBoneDic()) {
    Bone* bone = entry.second;
    MovementBoneData* track = movementData_->getMovementBoneData(bone->getName());
    Tween* tween = bone->getTween();
    // A track without keys counts as no track. Such a bone gets display index -1 and a stopped
    // tween, unless it is marked to ignore movement data, in which case it is left as it was.
    if (track && !track->frameList.empty()) {
      tweenList_.pushBack(tween);
      track->duration = static_cast<float>(movementData_->duration);
      tween->play(track, durationTo, durationTween, loop, tweenEasing);
      tween->setProcessScale(processScale_);
      if (Armature* child = bone->getChildArmature())
        child->getAnimation()->setSpeedScale(processScale_);
    } else if (!bone->isIgnoreMovementBoneData()) {
      bone->getDisplayManager()->changeDisplayWithIndex(-1, false);
      tween->stop();
    }
  }
  // A step of zero time brings the armature up to date with the new movement without waiting for
  // the next frame.
  armature_->update(0);
}

void ArmatureAnimation::playByIndex(int animationIndex, int durationTo, int loop) {
  playWithIndex(animationIndex, durationTo, loop);
}

void ArmatureAnimation::playWithIndex(int animationIndex, int durationTo, int loop) {
  if (!animationData_) return;
  const auto& names = animationData_->movementNames;
  if (animationIndex < 0 || static_cast<size_t>(animationIndex) >= names.size()) return;
  play(names[static_cast<size_t>(animationIndex)], durationTo, loop);
}

void ArmatureAnimation::playWithNames(const std::vector<std::string>& movementNames,
                                      int durationTo, bool loop) {
  movementList_ = movementNames;
  movementListLoop_ = loop;
  movementListDurationTo_ = durationTo;
  onMovementList_ = true;
  movementIndex_ = 0;
  // Starts the first entry at once; an empty list starts nothing and leaves the current movement
  // running.
  updateMovementList();
}

void ArmatureAnimation::playWithIndexes(const std::vector<int>& movementIndexes, int durationTo,
                                        bool loop) {
  std::vector<std::string> names;
  if (animationData_) {
    const auto& all = animationData_->movementNames;
    // Indexes out of range are skipped, so the list may come out shorter than the input, or empty.
    for (int index : movementIndexes) {
      if (index >= 0 && static_cast<size_t>(index) < all.size())
        names.push_back(all[static_cast<size_t>(index)]);
    }
  }
  playWithNames(names, durationTo, loop);
}

void ArmatureAnimation::gotoAndPlay(int frameIndex) {
  if (!movementData_ || frameIndex < 0 || frameIndex >= movementData_->duration) return;
  // The old value is put back at the end instead of false, so a jump made from inside a frame
  // callback does not lift the suppression that update has set.
  bool ignoreFrameEvent = ignoreFrameEvent_;
  ignoreFrameEvent_ = true;
  playing_ = true;
  complete_ = paused_ = false;

  ProcessBase::gotoFrame(frameIndex);
  // A movement of one frame has no span to divide by: it stays at its start.
  currentPercent_ =
      movementData_->duration > 1
          ? static_cast<float>(currentFrameIndex_) / (movementData_->duration - 1)
          : 0.0f;
  // Frame 10 of a 21-frame movement gives 10 / 20 = 0.5, hence half of nextFrameIndex_; the last
  // frame, 20, gives exactly 1.
  currentFrame_ = nextFrameIndex_ * currentPercent_;

  for (Tween* tween : tweenList_) tween->gotoAndPlay(frameIndex);
  armature_->update(0);
  ignoreFrameEvent_ = ignoreFrameEvent;
}

void ArmatureAnimation::gotoAndPause(int frameIndex) {
  gotoAndPlay(frameIndex);
  // Runs even when gotoAndPlay has rejected the index, so the animation is paused either way.
  pause();
}

ssize_t ArmatureAnimation::getMovementCount() const {
  return animationData_ ? animationData_->getMovementCount() : 0;
}

std::string ArmatureAnimation::getCurrentMovementName() const {
  return complete_ ? std::string() : movementID_;
}

void ArmatureAnimation::update(float dt) {
  ProcessBase::update(dt);
  Tween::updateAll(tweenList_, dt);

  if (!frameEventQueue_.empty() || !movementEventQueue_.empty()) {
    // A callback may drop the last outside reference to the armature; the retain paired with
    // autorelease keeps it alive while the queues are drained.
    armature_->retain();
    armature_->autorelease();
  }
  while (!frameEventQueue_.empty()) {
    // Each event leaves the queue before its callbacks run, so a callback may queue more. Those
    // are delivered by this same loop.
    FrameEvent event = std::move(frameEventQueue_.front());
    frameEventQueue_.pop_front();
    // frameEvent does not test this flag itself; code that raises events has to ask
    // isIgnoreFrameEvent.
    ignoreFrameEvent_ = true;
    if (frameEventTarget_ && frameEventCallFunc_) {
      (frameEventTarget_->*frameEventCallFunc_)(event.bone, event.frameEventName,
                                                event.originFrameIndex,
                                                event.currentFrameIndex);
    }
    if (frameEventListener_) {
      frameEventListener_(event.bone, event.frameEventName, event.originFrameIndex,
                          event.currentFrameIndex);
    }
    ignoreFrameEvent_ = false;
  }
  while (!movementEventQueue_.empty()) {
    MovementEvent event = std::move(movementEventQueue_.front());
    movementEventQueue_.pop_front();
    if (movementEventTarget_ && movementEventCallFunc_)
      (movementEventTarget_->*movementEventCallFunc_)(event.armature, event.type,
                                                      event.movementID);
    if (movementEventListener_) movementEventListener_(event.armature, event.type, event.movementID);
  }
}

void ArmatureAnimation::updateHandler() {
  if (currentPercent_ < 1) return;
  switch (loopType_) {
    case ANIMATION_NO_LOOP:
      loopType_ = ANIMATION_MAX;
      // The overshoot of the blend is carried into the movement. With a blend of 8 frames at 1.25,
      // currentFrame_ becomes 2, and a pass of 20 frames then starts at 0.1.
      currentFrame_ = (currentPercent_ - 1) * nextFrameIndex_;
      // The pass is never 0 frames here (a movement of 0 frames does not advance); a
      // negative one from a file gives a finite ratio below 1.
      currentPercent_ = durationTween_ != 0 ? currentFrame_ / durationTween_ : 1.0f;
      // The overshoot already covers the whole pass: no START is queued, and loopType_ stays at
      // ANIMATION_MAX for the completion.
      if (currentPercent_ >= 1.0f) break;
      nextFrameIndex_ = durationTween_;
      movementEvent(armature_, START, movementID_);
      break;
    case ANIMATION_MAX:
      currentPercent_ = 1;
      complete_ = true;
      playing_ = false;
      // Must precede updateMovementList, whose play overwrites movementID_; the event has to carry
      // the name of the movement that ended.
      movementEvent(armature_, COMPLETE, movementID_);
      updateMovementList();
      break;
    case ANIMATION_TO_LOOP_FRONT:
      loopType_ = ANIMATION_LOOP_FRONT;
      currentPercent_ = std::fmod(currentPercent_, 1.0f);
      // The guard avoids fmod by zero, which yields NaN. The next line keeps the divisor at 1 or
      // more for the later loop passes.
      currentFrame_ =
          nextFrameIndex_ == 0 ? 0 : std::fmod(currentFrame_, static_cast<float>(nextFrameIndex_));
      nextFrameIndex_ = durationTween_ > 0 ? durationTween_ : 1;
      movementEvent(armature_, START, movementID_);
      break;
    default:
      // Keeps the frames beyond the end so that looping does not lose time: frame 23 of 20 goes on
      // at 3.
      currentFrame_ = std::fmod(currentFrame_, static_cast<float>(nextFrameIndex_));
      movementEvent(armature_, LOOP_COMPLETE, movementID_);
      break;
  }
}

void ArmatureAnimation::updateMovementList() {
  if (!onMovementList_) return;
  if (movementListLoop_) {
    if (!movementList_.empty()) {
      // Loop is passed as 0 so that the movement reaches its completion, which is what triggers
      // the next entry. While play runs, onMovementList_ is false, so a nested call of this method
      // returns at once.
      play(movementList_[movementIndex_], movementListDurationTo_, 0);
      ++movementIndex_;
      if (movementIndex_ >= movementList_.size()) movementIndex_ = 0;
    }
  } else if (movementIndex_ < movementList_.size()) {
    play(movementList_[movementIndex_], movementListDurationTo_, 0);
    ++movementIndex_;
  }
  // play has cleared the flag; without this the list would end after one entry.
  onMovementList_ = true;
}

void ArmatureAnimation::setAnimationData(AnimationData* data) {
  internal::replaceRetained(animationData_, data);
}

void ArmatureAnimation::setUserObject(ge::Ref* userObject) {
  internal::replaceRetained(userObject_, userObject);
}

void ArmatureAnimation::setMovementEventCallFunc(ge::Ref* target,
                                                 SEL_MovementEventCallFunc callFunc) {
  // The target is stored without a retain, so its owner must clear it here before the target goes
  // away. A listener set through the other overload is independent, and both are called.
  movementEventTarget_ = target;
  movementEventCallFunc_ = callFunc;
}

void ArmatureAnimation::setFrameEventCallFunc(ge::Ref* target, SEL_FrameEventCallFunc callFunc) {
  frameEventTarget_ = target;
  frameEventCallFunc_ = callFunc;
}

void ArmatureAnimation::setMovementEventCallFunc(MovementListener listener) {
  movementEventListener_ = std::move(listener);
}

void ArmatureAnimation::setFrameEventCallFunc(FrameListener listener) {
  frameEventListener_ = std::move(listener);
}

void ArmatureAnimation::movementEvent(Armature* armature, MovementEventType type,
                                      const std::string& name) {
  // With nobody to receive it the event is dropped, not held for a callback set later.
  if ((movementEventTarget_ && movementEventCallFunc_) || movementEventListener_)
    movementEventQueue_.push_back({armature, type, name});
}

void ArmatureAnimation::frameEvent(Bone* bone, const std::string& frameEventName,
                                   int originFrameIndex, int currentFrameIndex) {
  if ((frameEventTarget_ && frameEventCallFunc_) || frameEventListener_)
    frameEventQueue_.push_back({bone, frameEventName, originFrameIndex, currentFrameIndex});
}

}  // namespace studio
