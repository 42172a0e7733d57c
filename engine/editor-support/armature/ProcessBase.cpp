/*
 * Switches a process between running, paused and complete, and calls updateHandler after each step
 * that advanced; starting or jumping also clears the plain-step flags.
 */
#include "engine/editor-support/armature/ProcessBase.h"

namespace studio {

ProcessBase::~ProcessBase() = default;

void ProcessBase::play(int durationTo, int /*durationTween*/, int /*loop*/, int tweenEasing) {
  paused_ = false;
  complete_ = false;
  playing_ = true;
  currentFrame_ = 0;
  nextFrameIndex_ = durationTo;
  tweenEasing_ = tweenEasing;
  plainCached_ = plainReady_ = false;
}

void ProcessBase::pause() {
  paused_ = true;
  playing_ = false;
  updatePlainReady();
}

void ProcessBase::resume() {
  paused_ = false;
  playing_ = true;
  updatePlainReady();
}

void ProcessBase::stop() {
  complete_ = true;
  playing_ = false;
  updatePlainReady();
}

void ProcessBase::update(float dt) {
  if (stepFrame(dt)) updateHandler();
}

int ProcessBase::getCurrentFrameIndex() {
  // With rawDuration_ 11 and a percentage of 0.55, 10 x 0.55 = 5.5 gives frame 5.
  currentFrameIndex_ = static_cast<int>((rawDuration_ - 1) * currentPercent_);
  return currentFrameIndex_;
}

void ProcessBase::gotoFrame(int frameIndex) {
  // A blend passes into the phase it leads to; other phases stay as they are.
  if (loopType_ == ANIMATION_NO_LOOP)
    loopType_ = ANIMATION_MAX;
  else if (loopType_ == ANIMATION_TO_LOOP_FRONT)
    loopType_ = ANIMATION_LOOP_FRONT;
  currentFrameIndex_ = frameIndex;
  nextFrameIndex_ = durationTween_;
  plainCached_ = plainReady_ = false;
}

}  // namespace studio
