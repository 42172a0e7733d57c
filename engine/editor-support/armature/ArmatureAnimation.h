#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Vector.h"
#include "engine/editor-support/armature/ProcessBase.h"
#include "engine/editor-support/armature/Tween.h"

namespace studio {

class AnimationData;
class Armature;
class Bone;
class MovementData;

enum MovementEventType {
  START = 0,          // the blend is over and the movement proper begins
  COMPLETE = 1,       // a movement that does not loop has finished
  LOOP_COMPLETE = 2,  // one pass of a looping movement has finished
};

using SEL_MovementEventCallFunc = void (ge::Ref::*)(Armature*, MovementEventType,
                                                    const std::string&);
using SEL_FrameEventCallFunc = void (ge::Ref::*)(Bone*, const std::string&, int, int);

/// Plays the movements of one armature by name, index or play list, drives one tween per
/// moving bone and delivers movement and frame events at the end of each update: all
/// frame events first, then movement events, each oldest first.
/// Threads: main thread only.
class ArmatureAnimation : public ProcessBase {
 public:
  using MovementListener =
      std::function<void(Armature*, MovementEventType, const std::string&)>;
  using FrameListener = std::function<void(Bone*, const std::string&, int, int)>;

  static ArmatureAnimation* create(Armature* armature);
  ArmatureAnimation() = default;
  ~ArmatureAnimation() override;
  ArmatureAnimation(const ArmatureAnimation&) = delete;
  ArmatureAnimation& operator=(const ArmatureAnimation&) = delete;

  void pause() override;
  void resume() override;
  void stop() override;
  void update(float dt) override;

  virtual bool init(Armature* armature);
  virtual void setAnimationScale(float scale) { setSpeedScale(scale); }
  virtual float getAnimationScale() const { return getSpeedScale(); }
  virtual void setSpeedScale(float speedScale);
  virtual float getSpeedScale() const { return speedScale_; }
  /// The frame length stays 1/60 s.
  virtual void setAnimationInterval(float /*interval*/) {}

  using ProcessBase::play;
  /// durationTo and loop of -1 (loop: any negative) take the movement's own.
  virtual void play(const std::string& animationName, int durationTo = -1, int loop = -1);
  virtual void playByIndex(int animationIndex, int durationTo = -1, int loop = -1);
  virtual void playWithIndex(int animationIndex, int durationTo = -1, int loop = -1);
  virtual void playWithNames(const std::vector<std::string>& movementNames, int durationTo = -1,
                             bool loop = true);
  virtual void playWithIndexes(const std::vector<int>& movementIndexes, int durationTo = -1,
                               bool loop = true);
  /// Jumps to a frame of the current movement; keys passed raise no frame events.
  virtual void gotoAndPlay(int frameIndex);
  virtual void gotoAndPause(int frameIndex);

  virtual void setAnimationData(AnimationData* data);
  virtual AnimationData* getAnimationData() const { return animationData_; }
  virtual ge::Ref* getUserObject() { return userObject_; }
  virtual const ge::Ref* getUserObject() const { return userObject_; }
  virtual void setUserObject(ge::Ref* userObject);

  ssize_t getMovementCount() const;
  /// Empty once the movement is complete.
  std::string getCurrentMovementName() const;
  MovementData* getCurrentMovementData() const { return movementData_; }

  void setMovementEventCallFunc(ge::Ref* target, SEL_MovementEventCallFunc callFunc);
  void setFrameEventCallFunc(ge::Ref* target, SEL_FrameEventCallFunc callFunc);
  void setMovementEventCallFunc(MovementListener listener);
  void setFrameEventCallFunc(FrameListener listener);

  bool isIgnoreFrameEvent() const { return ignoreFrameEvent_; }
  /// Queues an event when a callback for it is set.
  void movementEvent(Armature* armature, MovementEventType type, const std::string& name);
  void frameEvent(Bone* bone, const std::string& frameEventName, int originFrameIndex,
                  int currentFrameIndex);

 protected:
  friend class Armature;  // drops the tween of a bone it removes

  void updateHandler() override;
  void updateMovementList();

  struct MovementEvent {
    Armature* armature;
    MovementEventType type;
    std::string movementID;
  };
  struct FrameEvent {
    Bone* bone;
    std::string frameEventName;
    int originFrameIndex;
    int currentFrameIndex;
  };

  AnimationData* animationData_ = nullptr;  // retained
  float speedScale_ = 1;
  MovementData* movementData_ = nullptr;
  Armature* armature_ = nullptr;
  std::string movementID_;
  ge::Vector<Tween*> tweenList_;
  bool ignoreFrameEvent_ = false;
  std::deque<FrameEvent> frameEventQueue_;
  std::deque<MovementEvent> movementEventQueue_;
  std::vector<std::string> movementList_;
  bool onMovementList_ = false;
  bool movementListLoop_ = false;
  unsigned int movementIndex_ = 0;
  int movementListDurationTo_ = -1;
  ge::Ref* userObject_ = nullptr;  // retained
  SEL_MovementEventCallFunc movementEventCallFunc_ = nullptr;
  SEL_FrameEventCallFunc frameEventCallFunc_ = nullptr;
  ge::Ref* movementEventTarget_ = nullptr;
  ge::Ref* frameEventTarget_ = nullptr;
  MovementListener movementEventListener_;
  FrameListener frameEventListener_;
};

}  // namespace studio
