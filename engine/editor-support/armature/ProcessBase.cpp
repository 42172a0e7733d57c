#include "engine/editor-support/armature/ProcessBase.h"

#include <cmath>

namespace studio {

ProcessBase::~ProcessBase() = default;

void ProcessBase::play(int durationTo, int /*durationTween*/, int /*loop*/, int tweenEasing) {
  paused_ = false;
  complete_ = false;
  playing_ = true;
  currentFrame_ = 0;
  nextFrameIndex_ = durationTo;
  tweenEasing_ = tweenEasing;
}

void ProcessBase::pause() {
  paused_ = true;
  playing_ = false;
}

void ProcessBase::resume() {
  paused_ = false;
  playing_ = true;
}

void ProcessBase::stop() {
  complete_ = true;
  playing_ = false;
}

void ProcessBase::update(float dt) {
  if (complete_ || paused_) return;
  if (dt > 1 || rawDuration_ <= 0) return;

  if (nextFrameIndex_ <= 0) {
    currentPercent_ = 1;
    currentFrame_ = 0;
  } else {
    currentFrame_ = dt / animationInterval_ * processScale_ + currentFrame_;
    currentPercent_ = currentFrame_ / static_cast<float>(nextFrameIndex_);
    // fmod returns a value already inside (-n, n) unchanged; skip the call for it.
    const float span = static_cast<float>(nextFrameIndex_);
    if (!(std::fabs(currentFrame_) < span)) currentFrame_ = std::fmod(currentFrame_, span);
  }
  updateHandler();
}

int ProcessBase::getCurrentFrameIndex() {
  currentFrameIndex_ = static_cast<int>((rawDuration_ - 1) * currentPercent_);
  return currentFrameIndex_;
}

void ProcessBase::gotoFrame(int frameIndex) {
  if (loopType_ == ANIMATION_NO_LOOP)
    loopType_ = ANIMATION_MAX;
  else if (loopType_ == ANIMATION_TO_LOOP_FRONT)
    loopType_ = ANIMATION_LOOP_FRONT;
  currentFrameIndex_ = frameIndex;
  nextFrameIndex_ = durationTween_;
}

}  // namespace studio
