#include "engine/editor-support/armature/Tween.h"

#include <cmath>
#include <new>
#include <typeinfo>

#include "engine/actions/TweenFunction.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/editor-support/armature/ArmatureInternal.h"

namespace studio {

namespace {
constexpr double kBlendQuarterTurn = 3.141592653589793 / 2;
constexpr int kNoTweenEasing = 10000;  // a key whose span does not move the bone
}  // namespace

Tween* Tween::create(Bone* bone) { return internal::createWithInit<Tween>(bone); }

Tween::~Tween() {
  if (fromFrame_) fromFrame_->release();
  if (betweenFrame_) betweenFrame_->release();
}

bool Tween::init(Bone* bone) {
  if (fromFrame_) fromFrame_->release();
  if (betweenFrame_) betweenFrame_->release();
  fromFrame_ = new FrameData();
  betweenFrame_ = new FrameData();
  bone_ = bone;
  plain_ = typeid(*this) == typeid(Tween);
  plainBone_ = typeid(*bone) == typeid(Bone);
  tweenData_ = bone->getTweenData();
  tweenData_->displayIndex = -1;
  animation_ = bone->getArmature() ? bone->getArmature()->getAnimation() : nullptr;
  refreshPlain();
  return true;
}

void Tween::play(MovementBoneData* movementBoneData, int durationTo, int durationTween, int loop,
                 int tweenEasing) {
  ProcessBase::play(durationTo, durationTween, loop, tweenEasing);
  loopType_ = loop ? ANIMATION_TO_LOOP_FRONT : ANIMATION_NO_LOOP;
  fromIndex_ = toIndex_ = 0;
  setSpan(0, 0);

  bool sameTrack = movementBoneData_ == movementBoneData;
  setMovementBoneData(movementBoneData);
  rawDuration_ = static_cast<int>(movementBoneData_->duration);
  playedScale_ = static_cast<float>(rawDuration_ - 1);

  FrameData* first = movementBoneData_->getFrameData(0);
  tweenData_->displayIndex = first->displayIndex;

  Armature* armature = bone_->getArmature();
  if (armature && armature->getArmatureData() &&
      armature->getArmatureData()->dataVersion >= kVersionCombinedRelative) {
    TransformHelp::nodeSub(*tweenData_, *bone_->getBoneData());
    tweenData_->scaleX += 1;
    tweenData_->scaleY += 1;
  }

  if (rawDuration_ == 0) {
    loopType_ = SINGLE_FRAME;
    if (durationTo == 0)
      setBetween(first, first);
    else
      setBetween(tweenData_, first);
    frameTweenEasing_ = ge::tweenfunc::Linear;
  } else if (movementBoneData_->frameList.size() > 1) {
    durationTween_ = static_cast<int>(durationTween * movementBoneData_->scale);
    if (loop && movementBoneData_->delay != 0) {
      setBetween(tweenData_,
                 tweenNodeTo(updateFrameData(1 - movementBoneData_->delay), betweenFrame_));
    } else if (sameTrack || durationTo == 0) {
      setBetween(first, first);
    } else {
      setBetween(tweenData_, first);
    }
  }
  tweenNodeTo(0);
  refreshPlain();
}

void Tween::gotoAndPlay(int frameIndex) {
  ProcessBase::gotoFrame(frameIndex);
  fromIndex_ = toIndex_ = 0;
  setSpan(0, 0);
  playing_ = true;
  complete_ = paused_ = false;
  // A track of one frame has no span to divide by: it stays at its start.
  currentPercent_ = rawDuration_ != 1
                        ? static_cast<float>(currentFrameIndex_) / (rawDuration_ - 1)
                        : 0.0f;
  currentFrame_ = nextFrameIndex_ * currentPercent_;
  refreshPlain();
}

void Tween::gotoAndPause(int frameIndex) {
  gotoAndPlay(frameIndex);
  pause();
}

void Tween::updateAll(const ge::Vector<Tween*>& tweens, float dt) {
  // A plain Tween's frame interval is never changed: its frames per dt are the same for
  // all. A frame over one second steps none of them.
  // By index: a tween's step can change the list (a child armature's handler playing or
  // removing bones), which then goes on from the same place.
  if (dt > 1) {
    for (ssize_t i = 0; i < tweens.size(); ++i) {
      Tween* tween = tweens.at(i);
      if (!tween->plain_) tween->update(dt);
    }
    return;
  }
  const float frames = dt / kFrameInterval;
  // The list is read again after every step that calls out; a plain step inside its span
  // calls nothing.
  auto list = tweens.begin();
  ssize_t count = tweens.size();
  for (ssize_t i = 0; i < count; ++i) {
    Tween* tween = list[i];
    if (tween->plainReady_) {
      if (tween->plainStep(frames)) continue;
    } else if (tween->plain_) {
      if (tween->complete_ || tween->paused_ || tween->rawDuration_ <= 0) continue;
      tween->advanceFrames(frames);
      tween->handleStep<true>();
    } else {
      tween->update(dt);
    }
    list = tweens.begin();
    count = tweens.size();
  }
}

// advanceFrames and handleStep<true> for the plain state: the same operations on the same
// values, from the copies, each result stored once.
inline bool Tween::plainStep(float frames) {
  const float span = nextSpan_;
  float frame = frames * processScale_ + currentFrame_;
  const float percent = frame / span;
  currentPercent_ = percent;
  if (!(std::fabs(frame) < span)) frame = std::fmod(frame, span);
  currentFrame_ = frame;

  // At the pass's end or outside the span (also when not a number) the general steps go on.
  const float playedTime = playedScale_ * percent;
  if (!(percent < 1) || playedTime < spanStart_ || playedTime >= spanEnd_) {
    handleStep<true>();
    return false;
  }
  // Inside the span betweenDuration_ is above 0; the easing is linear or none.
  const float p = (playedTime - spanStart_) / spanLength_;
  FrameData* node = tweenData_;
  node->x = from_[0] + p * change_[0];
  node->y = from_[1] + p * change_[1];
  node->scaleX = from_[2] + p * change_[2];
  node->scaleY = from_[3] + p * change_[3];
  node->skewX = from_[4] + p * change_[4];
  node->skewY = from_[5] + p * change_[5];
  bone_->Bone::setTransformDirty(true);
  return true;
}

void Tween::refreshPlain() {
  if (!fromFrame_ || !betweenFrame_) {
    plainCached_ = plainReady_ = false;
    return;
  }
  // Everything else takes the general steps: a blend or a single pass in its first phase,
  // no frame span, no pose written, an easing curve, a key without tweening, colour, or a
  // tween or bone of a derived class.
  const int type = frameTweenEasing_ != ge::tweenfunc::Linear ? frameTweenEasing_ : tweenEasing_;
  plainCached_ = plain_ && plainBone_ && rawDuration_ > 0 && loopType_ >= ANIMATION_LOOP_FRONT &&
                 nextFrameIndex_ > 0 && frameTweenEasing_ != kNoTweenEasing &&
                 (type == ge::tweenfunc::Linear || type == kNoTweenEasing || passLastFrame_) &&
                 fromFrame_->tweenEnabled && !betweenFrame_->useColorInfo;
  updatePlainReady();
  nextSpan_ = static_cast<float>(nextFrameIndex_);
  // The transform fields in the order plainStep reads them.
  const auto copyKey = [](const FrameData& key, float* to) {
    to[0] = key.x;
    to[1] = key.y;
    to[2] = key.scaleX;
    to[3] = key.scaleY;
    to[4] = key.skewX;
    to[5] = key.skewY;
  };
  copyKey(*fromFrame_, from_);
  copyKey(*betweenFrame_, change_);
}

void Tween::updateHandler() { handleStep<false>(); }

// kOwn: this class's steps called directly (the object is known to be a plain Tween).
template <bool kOwn>
inline void Tween::handleStep() {
  if (currentPercent_ >= 1) endPhase();

  float percent = currentPercent_;
  if (currentPercent_ < 1 && loopType_ < ANIMATION_LOOP_FRONT) {
    currentPercent_ = static_cast<float>(std::sin(currentPercent_ * kBlendQuarterTurn));
    percent = currentPercent_;
  } else if (loopType_ >= ANIMATION_LOOP_FRONT) {
    percent = kOwn ? spanPercent<true>(currentPercent_) : updateFrameData(currentPercent_);
  }
  if (frameTweenEasing_ != kNoTweenEasing) {
    if (kOwn)
      writePose<true>(percent, tweenData_);
    else
      tweenNodeTo(percent);
  }
}

void Tween::endPhase() {
  switch (loopType_) {
    case ANIMATION_NO_LOOP:
      loopType_ = ANIMATION_MAX;
      if (durationTween_ <= 0) {
        currentPercent_ = 1;
      } else {
        currentPercent_ = (currentPercent_ - 1) * nextFrameIndex_ / durationTween_;
      }
      if (currentPercent_ >= 1) {
        currentPercent_ = 1;
        complete_ = true;
        playing_ = false;
        break;
      }
      nextFrameIndex_ = durationTween_;
      currentFrame_ = currentPercent_ * nextFrameIndex_;
      fromIndex_ = toIndex_ = 0;
      setSpan(0, 0);
      break;
    case ANIMATION_TO_LOOP_FRONT:
      loopType_ = ANIMATION_LOOP_FRONT;
      nextFrameIndex_ = durationTween_ > 0 ? durationTween_ : 1;
      if (movementBoneData_->delay != 0) {
        currentFrame_ = (1 - movementBoneData_->delay) * static_cast<float>(nextFrameIndex_);
        currentPercent_ = currentFrame_ / static_cast<float>(nextFrameIndex_);
      } else {
        currentPercent_ = 0;
        currentFrame_ = 0;
      }
      fromIndex_ = toIndex_ = 0;
      setSpan(0, 0);
      break;
    case ANIMATION_MAX:
      currentPercent_ = 1;
      complete_ = true;
      playing_ = false;
      break;
    default: {
      // fmod returns a value already inside (-n, n) unchanged; skip the call for it. Only
      // the frame changes here, which the plain state does not copy.
      const float span = static_cast<float>(nextFrameIndex_);
      if (!(std::fabs(currentFrame_) < span)) currentFrame_ = std::fmod(currentFrame_, span);
      return;
    }
  }
  refreshPlain();
}

float Tween::updateFrameData(float currentPercent) { return spanPercent<false>(currentPercent); }

template <bool kOwn>
inline float Tween::spanPercent(float currentPercent) {
  if (currentPercent > 1 && movementBoneData_->delay != 0)
    currentPercent = std::fmod(currentPercent, 1.0f);

  // kOwn: the durations as floats from setSpan (only this class writes them then); else
  // converted here, as a derived class may have set them.
  const float scale = kOwn ? playedScale_ : static_cast<float>(rawDuration_ - 1);
  float playedTime = scale * currentPercent;

  if (kOwn ? playedTime < spanStart_ || playedTime >= spanEnd_
           : playedTime < totalDuration_ || playedTime >= totalDuration_ + betweenDuration_) {
    if (!findSpan(playedTime)) return currentPercent_;
  }

  float percent;
  if (kOwn)
    percent = betweenDuration_ == 0 ? 0.0f : (playedTime - spanStart_) / spanLength_;
  else
    percent = betweenDuration_ == 0 ? 0.0f : (playedTime - totalDuration_) / betweenDuration_;

  int type = frameTweenEasing_ != ge::tweenfunc::Linear ? frameTweenEasing_ : tweenEasing_;
  if (type != ge::tweenfunc::Linear && type != kNoTweenEasing && !passLastFrame_)
    percent = ge::tweenfunc::tweenTo(percent, type, fromFrame_->easingParams);
  return percent;
}

bool Tween::findSpan(float playedTime) {
  auto& frames = movementBoneData_->frameList;
  int length = static_cast<int>(frames.size());
  FrameData* firstKey = frames.at(0);
  FrameData* lastKey = frames.at(length - 1);
  if (playedTime < firstKey->frameIndex) {
    setBetween(firstKey, firstKey);
    return false;
  }
  if (playedTime >= lastKey->frameIndex) {
    if (passLastFrame_) {
      setBetween(lastKey, lastKey);
      return false;
    }
    passLastFrame_ = true;
  } else {
    passLastFrame_ = false;
  }

  FrameData* from = nullptr;
  FrameData* to = nullptr;
  // Forward from the previous span, wrapping; every key passed raises its event. Keys
  // out of order cannot keep the walk going past two rounds.
  for (int steps = 0; steps < 2 * length; ++steps) {
    fromIndex_ = toIndex_ < length ? toIndex_ : 0;
    from = frames.at(fromIndex_);
    totalDuration_ = from->frameIndex;
    toIndex_ = fromIndex_ + 1 >= length ? 0 : fromIndex_ + 1;
    to = frames.at(toIndex_);

    if (!from->eventName.empty() && animation_ && !animation_->isIgnoreFrameEvent()) {
      animation_->frameEvent(bone_, from->eventName, from->frameIndex,
                             static_cast<int>(playedTime));
    }
    if (playedTime == from->frameIndex || (passLastFrame_ && fromIndex_ == length - 1))
      break;
    if (!(playedTime < from->frameIndex || playedTime >= to->frameIndex)) break;
  }

  setSpan(totalDuration_, to->frameIndex - from->frameIndex);
  frameTweenEasing_ = from->tweenEasing;
  setBetween(from, to, false);
  return true;
}

void Tween::setBetween(FrameData* from, FrameData* to, bool limit) {
  if (from->displayIndex < 0 && to->displayIndex >= 0) {
    fromFrame_->copy(to);
    betweenFrame_->subtract(to, to, limit);
  } else if (to->displayIndex < 0 && from->displayIndex >= 0) {
    fromFrame_->copy(from);
    betweenFrame_->subtract(to, to, limit);
  } else {
    fromFrame_->copy(from);
    betweenFrame_->subtract(from, to, limit);
  }
  if (!from->tweenEnabled) {
    tweenData_->copy(from);
    tweenData_->tweenEnabled = true;
  }
  arriveKeyFrame(from);
  refreshPlain();
}

FrameData* Tween::tweenNodeTo(float percent, FrameData* node) {
  return writePose<false>(percent, node ? node : tweenData_);
}

template <bool kOwn>
inline FrameData* Tween::writePose(float percent, FrameData* node) {
  if (!fromFrame_->tweenEnabled) percent = 0;
  node->x = fromFrame_->x + percent * betweenFrame_->x;
  node->y = fromFrame_->y + percent * betweenFrame_->y;
  node->scaleX = fromFrame_->scaleX + percent * betweenFrame_->scaleX;
  node->scaleY = fromFrame_->scaleY + percent * betweenFrame_->scaleY;
  node->skewX = fromFrame_->skewX + percent * betweenFrame_->skewX;
  node->skewY = fromFrame_->skewY + percent * betweenFrame_->skewY;
  if (plainBone_)
    bone_->Bone::setTransformDirty(true);
  else
    bone_->setTransformDirty(true);
  if (betweenFrame_->useColorInfo) {
    if (kOwn)
      Tween::tweenColorTo(percent, node);
    else
      tweenColorTo(percent, node);
  }
  return node;
}

void Tween::tweenColorTo(float percent, FrameData* node) {
  node->a = static_cast<int>(fromFrame_->a + percent * betweenFrame_->a);
  node->r = static_cast<int>(fromFrame_->r + percent * betweenFrame_->r);
  node->g = static_cast<int>(fromFrame_->g + percent * betweenFrame_->g);
  node->b = static_cast<int>(fromFrame_->b + percent * betweenFrame_->b);
  bone_->updateColor();
}

void Tween::arriveKeyFrame(FrameData* keyFrameData) {
  if (!keyFrameData) return;
  DisplayManager* displayManager = bone_->getDisplayManager();
  if (!displayManager->isForceChangeDisplay())
    displayManager->changeDisplayWithIndex(keyFrameData->displayIndex, false);
  tweenData_->zOrder = keyFrameData->zOrder;
  bone_->updateZOrder();
  bone_->setBlendFunc(keyFrameData->blendFunc);
  Armature* child = bone_->getChildArmature();
  if (child && !keyFrameData->movementName.empty())
    child->getAnimation()->play(keyFrameData->movementName, -1, -1);
}

}  // namespace studio
