#pragma once

#include <memory>
#include <typeinfo>

#include "engine/base/Ref.h"

namespace ge {
namespace audio {

class SDSoundSource;
class SDSoundEngine;
class SDLongAudioSource;

enum SDInterpolationType {
  SDInterpolationLinear = 0,
  SDInterpolationSmooth = 1,
  SDInterpolationExponential = 2,
};

/// A curve from start to end over progress 0..1; progress from 1 on (or NaN) gives end.
class SDFloatInterpolator {
 public:
  SDFloatInterpolator(int type, float startVal, float endVal)
      : start_(startVal), end_(endVal), interpolationType_(type) {}
  float interpolate(float x) const;
  float start() const { return start_; }
  void setStart(float v) { start_ = v; }
  float end() const { return end_; }
  void setEnd(float v) { end_ = v; }
  int interpolationType() const { return interpolationType_; }
  void setInterpolationType(int t) { interpolationType_ = t; }

 private:
  float start_;
  float end_;
  int interpolationType_;
};

/// Moves one property of a target along an interpolator as the caller's progress grows.
/// Retains the target. The base class writes nothing and stops nothing.
class SDPropertyModifier : public Ref {
 public:
  SDPropertyModifier(Ref* target, int interpolationType, float startVal, float endVal);
  ~SDPropertyModifier() override;

  /// Below 1 writes the interpolated value; from 1 on writes the end value and, when
  /// stopTargetWhenComplete is set, stops the target.
  void modify(float x);
  float startValue() const { return startValue_; }
  void setStartValue(float v);
  float endValue() const { return endValue_; }
  void setEndValue(float v);
  int interpolationType() const { return interpolator_->interpolationType(); }
  void setInterpolationType(int t) { interpolator_->setInterpolationType(t); }
  bool stopTargetWhenComplete() const { return stopTargetWhenComplete_; }
  void setStopTargetWhenComplete(bool v) { stopTargetWhenComplete_ = v; }
  Ref* target() const { return target_; }

  virtual void _setTargetProperty(float) {}
  virtual float _getTargetProperty() { return 0.0f; }
  virtual void _stopTarget() {}
  /// The class a target must be of (any Ref for the base).
  virtual const std::type_info& _allowableType() const { return typeid(Ref); }

 protected:
  Ref* target_ = nullptr;

 private:
  std::unique_ptr<SDFloatInterpolator> interpolator_;
  float startValue_;
  float endValue_;
  bool stopTargetWhenComplete_ = false;
};

// The subclasses bind one property and one stop action of their target class.
#define SD_DECLARE_MODIFIER(Class, Target)                                 \
  class Class : public SDPropertyModifier {                                \
   public:                                                                 \
    Class(Target* target, int type, float startVal, float endVal);         \
    void _setTargetProperty(float v) override;                             \
    float _getTargetProperty() override;                                   \
    void _stopTarget() override;                                           \
    const std::type_info& _allowableType() const override;                 \
  };

/// Gain of a sound source; stops it.
SD_DECLARE_MODIFIER(SDSoundSourceFader, SDSoundSource)
/// Pan of a sound source; stops it.
SD_DECLARE_MODIFIER(SDSoundSourcePanner, SDSoundSource)
/// Pitch of a sound source; stops it.
SD_DECLARE_MODIFIER(SDSoundSourcePitchBender, SDSoundSource)
/// Master gain of the effect engine; stops all its sounds.
SD_DECLARE_MODIFIER(SDSoundEngineFader, SDSoundEngine)
/// Volume of a long-audio channel; pauses it.
SD_DECLARE_MODIFIER(SDLongAudioSourceFader, SDLongAudioSource)

#undef SD_DECLARE_MODIFIER

}  // namespace audio
}  // namespace ge
