#pragma once

#include "engine/base/Vector.h"
#include "engine/editor-support/armature/ProcessBase.h"

namespace studio {

class ArmatureAnimation;
class Bone;
class FrameData;
class MovementBoneData;

/// Animates one bone: finds the key frames around the played time, eases within the
/// span and writes the in-between pose into the bone's pose record; at each key it
/// switches display, drawing order and blending and raises the key's frame event.
/// Threads: main thread only (inside the armature's update).
class Tween : public ProcessBase {
 public:
  static Tween* create(Bone* bone);
  Tween() = default;
  ~Tween() override;
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;

  virtual bool init(Bone* bone);
  using ProcessBase::play;
  /// Starts the bone's track; the track holds at least one key.
  virtual void play(MovementBoneData* movementBoneData, int durationTo, int durationTween,
                    int loop, int tweenEasing);
  virtual void gotoAndPlay(int frameIndex);
  /// update (dt) of every tween in order; plain Tweens (as every bone's is) take the same
  /// steps without the calls through the table.
  static void updateAll(const ge::Vector<Tween*>& tweens, float dt);
  virtual void gotoAndPause(int frameIndex);

  virtual void setMovementBoneData(MovementBoneData* data) { movementBoneData_ = data; }
  virtual MovementBoneData* getMovementBoneData() const { return movementBoneData_; }
  void setAnimation(ArmatureAnimation* animation) { animation_ = animation; }
  ArmatureAnimation* getAnimation() const { return animation_; }

 protected:
  void updateHandler() override;
  /// The eased position within the current span, after finding the span.
  virtual float updateFrameData(float currentPercent);
  virtual void setBetween(FrameData* from, FrameData* to, bool limit = true);
  /// Writes the in-between pose into node (the pose record when null).
  virtual FrameData* tweenNodeTo(float percent, FrameData* node = nullptr);
  virtual void tweenColorTo(float percent, FrameData* node);
  /// Display, drawing order, blending and child movement of a key.
  virtual void arriveKeyFrame(FrameData* keyFrameData);

  MovementBoneData* movementBoneData_ = nullptr;  // not retained
  FrameData* tweenData_ = nullptr;                // the bone's
  FrameData* fromFrame_ = nullptr;                // owned
  FrameData* betweenFrame_ = nullptr;             // owned
  Bone* bone_ = nullptr;
  int frameTweenEasing_ = 0;
  int betweenDuration_ = 0;
  int totalDuration_ = 0;
  int fromIndex_ = 0;
  int toIndex_ = 0;
  ArmatureAnimation* animation_ = nullptr;
  bool passLastFrame_ = false;

 private:
  template <bool kOwn>
  void handleStep();
  /// The phase change at the end of a pass (percent 1 or more).
  void endPhase();
  template <bool kOwn>
  float spanPercent(float currentPercent);
  /// totalDuration_ and betweenDuration_ with their float forms.
  void setSpan(int total, int between) {
    totalDuration_ = total;
    betweenDuration_ = between;
    spanStart_ = static_cast<float>(total);
    spanEnd_ = static_cast<float>(total + between);
    spanLength_ = static_cast<float>(between);
  }
  /// Moves to the span holding playedTime, raising the events of the keys passed; false
  /// when it held the first or last key instead (the percent then stays as it is).
  bool findSpan(float playedTime);
  template <bool kOwn>
  FrameData* writePose(float percent, FrameData* node);
  /// One frame of a plain Tween in its plain state (plainReady_): while the played time
  /// stays inside the current span it writes the pose from the copies below; else it goes
  /// on with the general steps from the advanced frame and returns false.
  bool plainStep(float frames);
  /// plainCached_, plainReady_ and the copies from the current state; run after every
  /// write here of the phase, frame span, easing, span keys, pause or completion.
  void refreshPlain();

  // rawDuration_ - 1, totalDuration_, its sum with betweenDuration_ and betweenDuration_ as
  // floats, kept by play and setSpan.
  float playedScale_ = -1;
  float spanStart_ = 0;
  float spanEnd_ = 0;
  float spanLength_ = 0;
  bool plain_ = false;      // this is a plain Tween (set by init): stepped without calls
  bool plainBone_ = false;  // bone_ is a plain Bone: its dirty flag is set directly

  // Kept by refreshPlain: nextFrameIndex_ as a float, and fromFrame_'s and betweenFrame_'s
  // x, y, scaleX, scaleY, skewX, skewY.
  float nextSpan_ = 0;
  float from_[6] = {};
  float change_[6] = {};
};

}  // namespace studio
