#pragma once

#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"

namespace ge {
class ActionInterval;
}

namespace studio {

/// Frame kinds of the older UI animations, also the index of a track's frame list.
enum class FrameType { Move = 0, Scale, Rotate, Tint, Fade, Max };

/// One key frame of an older UI animation track: its index on the time axis (in unit
/// times), its easing and its target value; turns itself into an eased engine action that
/// brings a widget to that value. Threads: main thread only.
class ActionFrame : public ge::Ref {
 public:
  ActionFrame() = default;
  ~ActionFrame() override = default;

  /// An autoreleased action reaching the frame's value in duration seconds; the base class
  /// has no value and returns null.
  virtual ge::ActionInterval* getAction(float duration);
  /// The same; only the rotation frame uses the source frame (it rotates by the difference).
  virtual ge::ActionInterval* getAction(float duration, ActionFrame* source);
  virtual void setEasingParameter(const std::vector<float>& parameters);
  /// The action wrapped in the ease of the easing type; null for null.
  virtual ge::ActionInterval* getEasingAction(ge::ActionInterval* action);

  void setFrameIndex(int index) { frameIndex_ = index; }
  int getFrameIndex() const { return frameIndex_; }
  void setFrameTime(float time) { frameTime_ = time; }
  float getFrameTime() const { return frameTime_; }
  void setFrameType(int type) { frameType_ = type; }
  int getFrameType() const { return frameType_; }
  void setEasingType(int type) { easingType_ = type; }
  int getEasingType() const { return easingType_; }
  const std::vector<float>& getEasingParameter() const { return easingParameter_; }

 protected:
  int frameType_ = 0;
  int frameIndex_ = 0;
  float frameTime_ = 0;
  int easingType_ = 0;
  std::vector<float> easingParameter_;
};

class ActionMoveFrame : public ActionFrame {
 public:
  ActionMoveFrame();
  ge::ActionInterval* getAction(float duration) override;
  using ActionFrame::getAction;
  void setPosition(const ge::Vec2& position) { position_ = position; }
  ge::Vec2 getPosition() const { return position_; }

 private:
  ge::Vec2 position_;
};

class ActionScaleFrame : public ActionFrame {
 public:
  ActionScaleFrame();
  ge::ActionInterval* getAction(float duration) override;
  using ActionFrame::getAction;
  void setScaleX(float scale) { scaleX_ = scale; }
  float getScaleX() const { return scaleX_; }
  void setScaleY(float scale) { scaleY_ = scale; }
  float getScaleY() const { return scaleY_; }

 private:
  float scaleX_ = 1.0f, scaleY_ = 1.0f;
};

class ActionRotationFrame : public ActionFrame {
 public:
  ActionRotationFrame();
  ge::ActionInterval* getAction(float duration) override;
  ge::ActionInterval* getAction(float duration, ActionFrame* source) override;
  void setRotation(float rotation) { rotation_ = rotation; }
  float getRotation() const { return rotation_; }

 private:
  float rotation_ = 0;
};

class ActionTintFrame : public ActionFrame {
 public:
  ActionTintFrame();
  ge::ActionInterval* getAction(float duration) override;
  using ActionFrame::getAction;
  void setColor(const ge::Color3B& color) { color_ = color; }
  ge::Color3B getColor() const { return color_; }

 private:
  ge::Color3B color_{255, 255, 255};
};

class ActionFadeFrame : public ActionFrame {
 public:
  ActionFadeFrame();
  ge::ActionInterval* getAction(float duration) override;
  using ActionFrame::getAction;
  void setOpacity(int opacity) { opacity_ = static_cast<float>(opacity); }
  int getOpacity() const { return static_cast<int>(opacity_); }

 private:
  float opacity_ = 255;
};

}  // namespace studio
