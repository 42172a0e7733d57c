/*
 * Moves a property of an audio object from a start to an end value as the caller reports progress.
 * modify turns progress into a value through the interpolator and passes it to a virtual setter,
 * which the macro-made subclasses bind to one method of their target. No clock runs here, so the
 * caller must keep calling modify.
 */
#include "engine/audio/SDPropertyModifier.h"

#include <cmath>

#include "engine/audio/SDAudioManager.h"
#include "engine/audio/SDSoundEngine.h"

namespace ge {
namespace audio {

float SDFloatInterpolator::interpolate(float x) const {
  // Written as a negation so that NaN, which fails every comparison, also lands on the end value.
  // Nothing clamps below 0, so callers keep x at 0 or more.
  if (!(x < 1.0f)) return end_;
  float f;
  switch (interpolationType_) {
    case SDInterpolationLinear: f = x; break;
    // Eases in and out: x = 0.25 gives 2.5 * 0.0625 = 0.15625 of the way.
    case SDInterpolationSmooth: f = (3.0f - 2.0f * x) * x * x; break;
    case SDInterpolationExponential:
      if (end_ > start_)
        f = x == 0.0f ? 0.0f : std::pow(2.0f, 10.0f * (x - 1.0f)) - 0.001f;
      else
        f = 1.0f - std::pow(2.0f, -10.0f * x);
      break;
    default: return 0.0f;
  }
  return start_ + (end_ - start_) * f;
}

SDPropertyModifier::SDPropertyModifier(Ref* target, int interpolationType, float startVal,
                                       float endVal)
    : interpolator_(new SDFloatInterpolator(interpolationType, startVal, endVal)),
      startValue_(startVal),
      endValue_(endVal) {
  if (target) target->retain();
  target_ = target;
}

SDPropertyModifier::~SDPropertyModifier() {
  if (target_) target_->release();
}

void SDPropertyModifier::modify(float x) {
  if (x < 1.0f) {
    _setTargetProperty(interpolator_->interpolate(x));
    return;
  }
  _setTargetProperty(endValue_);
  if (stopTargetWhenComplete_) _stopTarget();
}

// The value is kept here and in the interpolator, so both copies must change together.
void SDPropertyModifier::setStartValue(float v) {
  startValue_ = v;
  interpolator_->setStart(v);
}

void SDPropertyModifier::setEndValue(float v) {
  endValue_ = v;
  interpolator_->setEnd(v);
}

// The static_casts rely on the typed constructor having supplied the target, and they need the
// complete class, hence the includes above. The hooks dereference target_, so it must not be null.
#define SD_MODIFIER(Class, Target, setter, getter, stopper)                                 \
  Class::Class(Target* target, int type, float startVal, float endVal)                      \
      : SDPropertyModifier(target, type, startVal, endVal) {}                               \
  void Class::_setTargetProperty(float v) { static_cast<Target*>(target_)->setter(v); }     \
  float Class::_getTargetProperty() { return static_cast<Target*>(target_)->getter(); }     \
  void Class::_stopTarget() { static_cast<Target*>(target_)->stopper(); }                  \
  const std::type_info& Class::_allowableType() const { return typeid(Target); }

SD_MODIFIER(SDSoundSourceFader, SDSoundSource, setGain, gain, stop)
SD_MODIFIER(SDSoundSourcePanner, SDSoundSource, setPan, pan, stop)
SD_MODIFIER(SDSoundSourcePitchBender, SDSoundSource, setPitch, pitch, stop)
SD_MODIFIER(SDSoundEngineFader, SDSoundEngine, setMasterGain, masterGain, stopAllSounds)
SD_MODIFIER(SDLongAudioSourceFader, SDLongAudioSource, setVolume, volume, pause)

#undef SD_MODIFIER

}  // namespace audio
}  // namespace ge
