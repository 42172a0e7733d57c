#pragma once

#include <vector>

#include "engine/actions/ActionInterval.h"
#include "engine/base/Value.h"

namespace ge {

class Animation;
class EventCustom;
class SpriteFrame;

/// Plays a frame animation on a sprite target: each frame for its share of the time, for
/// the animation's loop count; puts back the frame from before the start when the
/// animation asks for it; announces frames with user information through the custom
/// event "GEAnimationFrameDisplayedNotification" (user data: FrameDisplayedEventInfo).
/// Shows frames only on a Sprite target; any other target is left alone.
class Animate : public ActionInterval {
 public:
  /// What a frame-displayed event carries; overwritten for every announced frame.
  struct FrameDisplayedEventInfo {
    Node* target = nullptr;
    const ValueMap* userInfo = nullptr;
  };

  /// @param animation [in] not null; retained.
  static Animate* create(Animation* animation);
  bool initWithAnimation(Animation* animation);

  void setAnimation(Animation* animation);
  Animation* getAnimation() const { return animation_; }
  int getCurrentFrameIndex() const { return currentFrameIndex_; }

  Animate* clone() const override;
  Animate* reverse() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float t) override;

  ~Animate() override;

 protected:
  Animate() = default;

  std::vector<float> splitTimes_;
  int nextFrame_ = 0;
  SpriteFrame* origFrame_ = nullptr;  // retained
  int currentFrameIndex_ = 0;
  unsigned int executedLoops_ = 0;
  Animation* animation_ = nullptr;  // retained
  EventCustom* frameDisplayedEvent_ = nullptr;  // owned, made on first use
  FrameDisplayedEventInfo frameDisplayedEventInfo_;
};

}  // namespace ge
