#pragma once

#include <cmath>

#include "engine/base/Ref.h"

namespace studio {

/// Phases of a process.
enum AnimationType {
  SINGLE_FRAME = -4,         // a movement of length 0: the pose is set once
  ANIMATION_NO_LOOP = -3,    // blending into a movement that does not loop
  ANIMATION_TO_LOOP_FRONT = -2,  // blending into a looping movement
  ANIMATION_LOOP_FRONT = 0,  // looping
  ANIMATION_LOOP_BACK = 1,   // before anything is played; handled as looping
  ANIMATION_MAX = 2,         // the single pass of a movement that does not loop
};

/// Turns elapsed time into progress through a movement: a frame counter advanced by the
/// frame time and a speed factor, and the percentage of the current phase. Frames are
/// 1/60 s whatever the display rate.
/// Threads: main thread only.
class ProcessBase : public ge::Ref {
 public:
  ProcessBase() = default;
  ~ProcessBase() override;

  /// Starts a phase of durationTo frames; the other lengths are for derived classes.
  virtual void play(int durationTo, int durationTween, int loop, int tweenEasing);
  virtual void pause();
  virtual void resume();
  virtual void stop();
  /// Advances by dt seconds; a frame over one second is dropped.
  virtual void update(float dt);
  /// (rawDuration - 1) x currentPercent, truncated.
  virtual int getCurrentFrameIndex();

  virtual void setProcessScale(float processScale) { processScale_ = processScale; }
  virtual float getProcessScale() const { return processScale_; }
  virtual void setPaused(bool paused) {
    paused_ = paused;
    updatePlainReady();
  }
  virtual bool isPaused() const { return paused_; }
  virtual void setComplete(bool complete) {
    complete_ = complete;
    updatePlainReady();
  }
  virtual bool isComplete() const { return complete_; }
  virtual void setPlaying(bool playing) { playing_ = playing; }
  virtual bool isPlaying() const { return playing_; }
  virtual float getCurrentPercent() const { return currentPercent_; }
  virtual int getRawDuration() const { return rawDuration_; }

  /// Jumps to a frame; ends any blend.
  virtual void gotoFrame(int frameIndex);

 protected:
  /// Runs after every update that advanced the percentage.
  virtual void updateHandler() {}
  /// The frame step of update: false when nothing advanced (complete, paused, a frame over
  /// one second or no duration), else the handler is due.
  bool stepFrame(float dt) {
    if (complete_ || paused_) return false;
    if (dt > 1 || rawDuration_ <= 0) return false;
    advanceFrames(dt / animationInterval_);
    return true;
  }
  /// The rest of stepFrame once the checks passed; frames = dt / animationInterval_.
  void advanceFrames(float frames) {
    if (nextFrameIndex_ <= 0) {
      currentPercent_ = 1;
      currentFrame_ = 0;
    } else {
      currentFrame_ = frames * processScale_ + currentFrame_;
      currentPercent_ = currentFrame_ / static_cast<float>(nextFrameIndex_);
      // fmod returns a value already inside (-n, n) unchanged; skip the call for it.
      const float span = static_cast<float>(nextFrameIndex_);
      if (!(std::fabs(currentFrame_) < span)) currentFrame_ = std::fmod(currentFrame_, span);
    }
  }

  void updatePlainReady() { plainReady_ = plainCached_ && !paused_ && !complete_; }

  static constexpr float kFrameInterval = 1.0f / 60.0f;

  float processScale_ = 1;
  bool paused_ = true;
  bool complete_ = true;
  bool playing_ = false;
  // plainCached_: set by a derived class whose step reads copies of the phase, frame span
  // and easing; cleared by every write of those here, so that the class takes its general
  // steps until it has refreshed its copies. plainReady_: that, neither paused nor
  // complete; every write of paused_ or complete_ runs updatePlainReady.
  bool plainCached_ = false;
  bool plainReady_ = false;
  float currentPercent_ = 0;
  int rawDuration_ = 0;
  int loopType_ = ANIMATION_LOOP_BACK;
  int tweenEasing_ = 0;
  float animationInterval_ = kFrameInterval;
  int durationTween_ = 0;
  float currentFrame_ = 0;
  int currentFrameIndex_ = 0;
  int nextFrameIndex_ = 0;
};

}  // namespace studio
