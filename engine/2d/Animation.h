#pragma once
#include <string>

#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"
#include "engine/base/Value.h"
#include "engine/base/Vector.h"
#include "engine/math/Rect.h"

namespace ge {

class SpriteFrame;
class Texture2D;

/// One entry of a frame animation: a sprite frame (retained), how many delay units it
/// lasts, and the data announced when it is shown. Main thread only.
class AnimationFrame : public Ref, public Clonable {
 public:
  /// Autoreleased; null only when allocation fails.
  static AnimationFrame* create(SpriteFrame* spriteFrame, float delayUnits,
                                const ValueMap& userInfo);
  ~AnimationFrame() override;
  /// A new autoreleased entry over a clone of the sprite frame.
  AnimationFrame* clone() const override;
  bool initWithSpriteFrame(SpriteFrame* spriteFrame, float delayUnits, const ValueMap& userInfo);

  SpriteFrame* getSpriteFrame() const { return spriteFrame_; }
  void setSpriteFrame(SpriteFrame* frame);
  float getDelayUnits() const { return delayUnits_; }
  void setDelayUnits(float delayUnits) { delayUnits_ = delayUnits; }
  const ValueMap& getUserInfo() const { return userInfo_; }
  ValueMap& getUserInfo() { return userInfo_; }
  void setUserInfo(const ValueMap& userInfo) { userInfo_ = userInfo; }

  AnimationFrame(const AnimationFrame&) = delete;
  AnimationFrame& operator=(const AnimationFrame&) = delete;

 protected:
  AnimationFrame() = default;
  SpriteFrame* spriteFrame_ = nullptr;
  float delayUnits_ = 0.0f;
  ValueMap userInfo_;
};

/// A list of animation frames with seconds per delay unit, a loop count and whether the
/// sprite's earlier frame is put back at the end. One pass lasts total delay units x
/// delay per unit seconds. Played by the Animate action. Main thread only.
class Animation : public Ref, public Clonable {
 public:
  static Animation* create();
  static Animation* createWithSpriteFrames(const Vector<SpriteFrame*>& frames,
                                           float delay = 0.0f, unsigned int loops = 1);
  static Animation* create(const Vector<AnimationFrame*>& arrayOfAnimationFrameNames,
                           float delayPerUnit, unsigned int loops = 1);
  ~Animation() override;
  /// A new autoreleased animation sharing the animation frames.
  Animation* clone() const override;

  bool init();
  bool initWithSpriteFrames(const Vector<SpriteFrame*>& frames, float delay = 0.0f,
                            unsigned int loops = 1);
  bool initWithAnimationFrames(const Vector<AnimationFrame*>& arrayOfAnimationFrames,
                               float delayPerUnit, unsigned int loops);

  void addSpriteFrame(SpriteFrame* frame);
  /// Nothing when the file gives no texture.
  void addSpriteFrameWithFile(const std::string& filename);
  void addSpriteFrameWithTexture(Texture2D* texture, const Rect& rect);

  float getTotalDelayUnits() const { return totalDelayUnits_; }
  void setDelayPerUnit(float delayPerUnit) { delayPerUnit_ = delayPerUnit; }
  float getDelayPerUnit() const { return delayPerUnit_; }
  /// Seconds of one pass.
  float getDuration() const { return totalDelayUnits_ * delayPerUnit_; }
  const Vector<AnimationFrame*>& getFrames() const { return frames_; }
  void setFrames(const Vector<AnimationFrame*>& frames);
  bool getRestoreOriginalFrame() const { return restoreOriginalFrame_; }
  void setRestoreOriginalFrame(bool restore) { restoreOriginalFrame_ = restore; }
  unsigned int getLoops() const { return loops_; }
  void setLoops(unsigned int loops) { loops_ = loops; }

  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;

 protected:
  Animation() = default;
  float totalDelayUnits_ = 0.0f;
  float delayPerUnit_ = 0.0f;
  Vector<AnimationFrame*> frames_;
  bool restoreOriginalFrame_ = false;
  unsigned int loops_ = 0;
};

}  // namespace ge
