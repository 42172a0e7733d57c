#pragma once

#include <cstdint>
#include <functional>

#include "engine/actions/ActionInterval.h"
#include "engine/math/Color.h"

namespace ge {

/// Fades the node's opacity to a value. Values wrap through their low 8 bits. No reverse.
class FadeTo : public ActionInterval {
 public:
  static FadeTo* create(float duration, uint8_t opacity);
  bool initWithDuration(float duration, uint8_t opacity);

  FadeTo* clone() const override;
  FadeTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;
  void update(float time) override;
  /// The opacity found at the last start.
  uint8_t fromOpacity() const { return fromOpacity_; }

 protected:
  FadeTo() = default;

  uint8_t toOpacity_ = 0;
  uint8_t fromOpacity_ = 0;
};

/// Fades to 255, or, as the reverse of a fade out, back to the opacity that one started at.
class FadeIn : public FadeTo {
 public:
  static FadeIn* create(float d);
  void startWithTarget(Node* target) override;
  FadeIn* clone() const override;
  FadeTo* reverse() const override;
  /// The fade this one reverses; not retained, the caller keeps it alive.
  void setReverseAction(FadeTo* ac) { reverseAction_ = ac; }

 protected:
  FadeIn() = default;
  FadeTo* reverseAction_ = nullptr;
};

/// Fades to 0, or, as the reverse of a fade in, back to the opacity that one started at.
class FadeOut : public FadeTo {
 public:
  static FadeOut* create(float d);
  void startWithTarget(Node* target) override;
  FadeOut* clone() const override;
  FadeTo* reverse() const override;
  void setReverseAction(FadeTo* ac) { reverseAction_ = ac; }

 protected:
  FadeOut() = default;
  FadeTo* reverseAction_ = nullptr;
};

/// Tints to a colour. Channels wrap through their low 8 bits. No reverse.
class TintTo : public ActionInterval {
 public:
  static TintTo* create(float duration, uint8_t red, uint8_t green, uint8_t blue);
  static TintTo* create(float duration, const Color3B& color);
  bool initWithDuration(float duration, uint8_t red, uint8_t green, uint8_t blue);

  TintTo* clone() const override;
  TintTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  TintTo() = default;

  Color3B toColor_;
  Color3B fromColor_;
};

/// Tints by signed deltas. Channels wrap through their low 8 bits, unclamped.
class TintBy : public ActionInterval {
 public:
  static TintBy* create(float duration, int16_t deltaRed, int16_t deltaGreen, int16_t deltaBlue);
  bool initWithDuration(float duration, int16_t deltaRed, int16_t deltaGreen, int16_t deltaBlue);

  TintBy* clone() const override;
  TintBy* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  TintBy() = default;

  int16_t deltaR_ = 0, deltaG_ = 0, deltaB_ = 0;
  int16_t fromR_ = 0, fromG_ = 0, fromB_ = 0;
};

/// Hides the node in the first half of each blink and shows it in the second; puts the
/// visibility from before the start back when stopped.
class Blink : public ActionInterval {
 public:
  /// A negative count blinks with a count of 0.
  static Blink* create(float duration, int blinks);
  bool initWithDuration(float duration, int blinks);

  Blink* clone() const override;
  Blink* reverse() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float time) override;

 protected:
  Blink() = default;

  int blinkTimes_ = 0;
  bool visibleAtStart_ = false;
};

/// Interpolates a number from `from` to `to` and hands it to a callback.
class ActionFloat : public ActionInterval {
 public:
  using ActionFloatCallback = std::function<void(float value)>;

  static ActionFloat* create(float duration, float from, float to, ActionFloatCallback callback);
  bool initWithDuration(float duration, float from, float to, ActionFloatCallback callback);

  ActionFloat* clone() const override;
  ActionFloat* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float delta) override;

 protected:
  ActionFloat() = default;

  float from_ = 0, to_ = 0, delta_ = 0;
  ActionFloatCallback valueCallback_;
};

}  // namespace ge
