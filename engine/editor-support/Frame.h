#pragma once

#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {
class Node;
class Sprite;
}  // namespace ge

namespace studio {
namespace timeline {

class ActionTimeline;
class Timeline;

/// A key frame of a timeline: its frame index, whether the span after it is tweened and
/// how it is eased, and the node it drives. The timeline enters it (onEnter with the next
/// key frame) and applies the elapsed fraction of the span (apply). Frames refer to their
/// timeline and node without retaining them.
/// Threads: main thread only.
class Frame : public ge::Ref {
 public:
  virtual void setFrameIndex(unsigned int frameIndex) { frameIndex_ = frameIndex; }
  virtual unsigned int getFrameIndex() const { return frameIndex_; }
  virtual void setTimeline(Timeline* timeline) { timeline_ = timeline; }
  virtual Timeline* getTimeline() const { return timeline_; }
  virtual void setNode(ge::Node* node) { node_ = node; }
  virtual ge::Node* getNode() const { return node_; }
  virtual void setTween(bool tween) { tween_ = tween; }
  virtual bool isTween() const { return tween_; }
  /// A tweenfunc::TweenType; 0 and 10000 leave the percent as it is.
  virtual void setTweenType(int type) { tweenType_ = type; }
  virtual int getTweenType() const { return tweenType_; }
  virtual void setEasingParams(const std::vector<float>& params) { easingParams_ = params; }
  virtual const std::vector<float>& getEasingParams() const { return easingParams_; }
  virtual bool isEnterWhenPassed() const { return enterWhenPassed_; }

  /// This frame becomes current; next is the following key frame (this one when last).
  virtual void onEnter(Frame* nextFrame, int currentFrameIndex) = 0;
  /// Applies percent (0 at this frame) of the span to the next frame, when tweened.
  virtual void apply(float percent);
  /// A new autoreleased frame of the same class with the same values and no node.
  virtual Frame* clone() = 0;

 protected:
  virtual void onApply(float) {}
  virtual float tweenPercent(float percent);
  virtual void emitEvent();
  virtual void cloneProperty(Frame* source);
  /// A new T with copy applied to it, then the base values of source.
  template <typename T, typename Copy>
  static Frame* cloneAs(Frame* source, Copy copy) {
    T* frame = T::create();
    if (!frame) return nullptr;
    copy(frame);
    frame->cloneProperty(source);
    return frame;
  }

  unsigned int frameIndex_ = 0;
  bool tween_ = true;
  bool enterWhenPassed_ = false;
  int tweenType_ = 0;
  std::vector<float> easingParams_;
  Timeline* timeline_ = nullptr;
  ge::Node* node_ = nullptr;
};

class VisibleFrame : public Frame {
 public:
  static VisibleFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setVisible(bool visible) { visible_ = visible; }
  bool isVisible() const { return visible_; }

 private:
  bool visible_ = true;
};

class TextureFrame : public Frame {
 public:
  static TextureFrame* create();
  void setNode(ge::Node* node) override;
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setTextureName(const std::string& name) { textureName_ = name; }
  const std::string& getTextureName() const { return textureName_; }

 private:
  ge::Sprite* sprite_ = nullptr;
  std::string textureName_;
};

class RotationFrame : public Frame {
 public:
  static RotationFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setRotation(float rotation) { rotation_ = rotation; }
  float getRotation() const { return rotation_; }

 protected:
  void onApply(float percent) override;

 private:
  float rotation_ = 0;
  float between_ = 0;
};

class SkewFrame : public Frame {
 public:
  static SkewFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setSkewX(float x) { skewX_ = x; }
  float getSkewX() const { return skewX_; }
  void setSkewY(float y) { skewY_ = y; }
  float getSkewY() const { return skewY_; }

 protected:
  void onApply(float percent) override;
  virtual void set(float x, float y);

  float skewX_ = 0, skewY_ = 0;
  float betweenX_ = 0, betweenY_ = 0;
};

/// A skew frame that sets the rotation skew.
class RotationSkewFrame : public SkewFrame {
 public:
  static RotationSkewFrame* create();
  Frame* clone() override;

 protected:
  void set(float x, float y) override;
};

class PositionFrame : public Frame {
 public:
  static PositionFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setPosition(const ge::Vec2& position) { position_ = position; }
  const ge::Vec2& getPosition() const { return position_; }

 protected:
  void onApply(float percent) override;

 private:
  ge::Vec2 position_;
  float betweenX_ = 0, betweenY_ = 0;
};

class ScaleFrame : public Frame {
 public:
  static ScaleFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setScaleX(float x) { scaleX_ = x; }
  float getScaleX() const { return scaleX_; }
  void setScaleY(float y) { scaleY_ = y; }
  float getScaleY() const { return scaleY_; }

 protected:
  void onApply(float percent) override;

 private:
  float scaleX_ = 1, scaleY_ = 1;
  float betweenX_ = 0, betweenY_ = 0;
};

class AnchorPointFrame : public Frame {
 public:
  static AnchorPointFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setAnchorPoint(const ge::Vec2& anchor) { anchor_ = anchor; }
  const ge::Vec2& getAnchorPoint() const { return anchor_; }

 private:
  ge::Vec2 anchor_{0.5f, 0.5f};
};

enum InnerActionType { LoopAction = 0, NoLoopAction = 1, SingleFrame = 2 };

/// Drives the timeline action running on its own node (the one tagged with the node's tag).
class InnerActionFrame : public Frame {
 public:
  static const std::string AnimationAllName;  // "-- ALL --"
  static InnerActionFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setInnerActionType(InnerActionType type) { innerActionType_ = type; }
  InnerActionType getInnerActionType() const { return innerActionType_; }
  void setEnterWithName(bool on) { enterWithName_ = on; }
  void setStartFrameIndex(int index) { startFrameIndex_ = index; }
  int getStartFrameIndex() const { return startFrameIndex_; }
  void setEndFrameIndex(int index) { endFrameIndex_ = index; }
  int getEndFrameIndex() const { return endFrameIndex_; }
  void setAnimationName(const std::string& name) { animationName_ = name; }
  void setSingleFrameIndex(int index) { singleFrameIndex_ = index; }
  int getSingleFrameIndex() const { return singleFrameIndex_; }

 private:
  InnerActionType innerActionType_ = SingleFrame;
  int startFrameIndex_ = 0;
  int endFrameIndex_ = 0;
  int singleFrameIndex_ = 0;
  std::string animationName_;
  bool enterWithName_ = false;
};

class ColorFrame : public Frame {
 public:
  static ColorFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setColor(const ge::Color3B& color) { color_ = color; }
  const ge::Color3B& getColor() const { return color_; }

 protected:
  void onApply(float percent) override;

 private:
  ge::Color3B color_{255, 255, 255};
  int betweenR_ = 0, betweenG_ = 0, betweenB_ = 0;
};

class AlphaFrame : public Frame {
 public:
  static AlphaFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setAlpha(uint8_t alpha) { alpha_ = alpha; }
  uint8_t getAlpha() const { return alpha_; }

 protected:
  void onApply(float percent) override;

 private:
  uint8_t alpha_ = 255;
  int between_ = 0;
};

/// Fires its event through the action's frame-event callback, also when a step passes it.
class EventFrame : public Frame {
 public:
  static EventFrame* create();
  bool init();
  void setNode(ge::Node* node) override;
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setEvent(const std::string& event) { event_ = event; }
  const std::string& getEvent() const { return event_; }

 private:
  std::string event_;
  ActionTimeline* action_ = nullptr;  // not retained
};

class ZOrderFrame : public Frame {
 public:
  static ZOrderFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setZOrder(int z) { zOrder_ = z; }
  int getZOrder() const { return zOrder_; }

 private:
  int zOrder_ = 0;
};

class BlendFuncFrame : public Frame {
 public:
  static BlendFuncFrame* create();
  void onEnter(Frame* nextFrame, int currentFrameIndex) override;
  Frame* clone() override;
  void setBlendFunc(const ge::BlendFunc& blend) { blendFunc_ = blend; }
  const ge::BlendFunc& getBlendFunc() const { return blendFunc_; }

 private:
  ge::BlendFunc blendFunc_{1u, 0x303u};
};

}  // namespace timeline
}  // namespace studio
