/*
 * Pure easing curves that map a progress value, normally 0 to 1, to an eased one. tweenTo picks a
 * curve by its type code, and the curves can also be called directly. The in-out forms double t
 * and join two half curves at the middle. Elastic and back curves leave the 0 to 1 range on
 * purpose, so callers must not assume a bounded result. Nothing here clamps its input or keeps
 * state.
 */
#include "engine/actions/TweenFunction.h"

#include <cmath>

namespace ge {
namespace tweenfunc {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = kPi * 2.0f;
constexpr float kBack = 1.70158f;
// Must stay kBack + 1: backEaseIn then ends at 2.70158 - 1.70158 = 1. The in-out pair below
// follows the same rule.
constexpr float kBackPlusOne = 2.70158f;
constexpr float kBackInOut = 2.5949094f;
constexpr float kBackInOutPlusOne = 3.5949094f;
}  // namespace

// params is dereferenced for the custom and elastic codes alone. A non-null array needs eight
// elements for Custom and one for the elastic types.
float tweenTo(float time, int type, const float* params) {
  switch (type) {
    case Custom: return customEase(time, params);
    case Linear: return linear(time);
    case SineIn: return sineEaseIn(time);
    case SineOut: return sineEaseOut(time);
    case SineInOut: return sineEaseInOut(time);
    case QuadIn: return quadEaseIn(time);
    case QuadOut: return quadEaseOut(time);
    case QuadInOut: return quadEaseInOut(time);
    case CubicIn: return cubicEaseIn(time);
    case CubicOut: return cubicEaseOut(time);
    case CubicInOut: return cubicEaseInOut(time);
    case QuartIn: return quartEaseIn(time);
    case QuartOut: return quartEaseOut(time);
    case QuartInOut: return quartEaseInOut(time);
    case QuintIn: return quintEaseIn(time);
    case QuintOut: return quintEaseOut(time);
    case QuintInOut: return quintEaseInOut(time);
    case ExpoIn: return expoEaseIn(time);
    case ExpoOut: return expoEaseOut(time);
    case ExpoInOut: return expoEaseInOut(time);
    case CircIn: return circEaseIn(time);
    case CircOut: return circEaseOut(time);
    case CircInOut: return circEaseInOut(time);
    case ElasticIn: return elasticEaseIn(time, params ? params[0] : 0.3f);
    case ElasticOut: return elasticEaseOut(time, params ? params[0] : 0.3f);
    // Null params give 0.3 here too; the 0.45 inside elasticEaseInOut applies when the period
    // passed is 0.
    case ElasticInOut: return elasticEaseInOut(time, params ? params[0] : 0.3f);
    case BackIn: return backEaseIn(time);
    case BackOut: return backEaseOut(time);
    case BackInOut: return backEaseInOut(time);
    case BounceIn: return bounceEaseIn(time);
    case BounceOut: return bounceEaseOut(time);
    case BounceInOut: return bounceEaseInOut(time);
    default: return sineEaseInOut(time);
  }
}

float linear(float t) { return t; }

float sineEaseIn(float t) { return -1.0f * cosf(t * kHalfPi) + 1.0f; }
float sineEaseOut(float t) { return sinf(t * kHalfPi); }
float sineEaseInOut(float t) { return -0.5f * (cosf(kPi * t) - 1.0f); }

float quadEaseIn(float t) { return t * t; }
float quadEaseOut(float t) { return -1.0f * t * (t - 2.0f); }
// At t = 0.25, u is 0.5 and the result 0.125; at t = 0.75, v is 0.5 and the result 0.875, the
// mirror image.
float quadEaseInOut(float t) {
  float u = t * 2.0f;
  if (u < 1.0f) return 0.5f * u * u;
  float v = u - 1.0f;
  return -0.5f * (v * (v - 2.0f) - 1.0f);
}

float cubicEaseIn(float t) { return t * t * t; }
float cubicEaseOut(float t) {
  float v = t - 1.0f;
  return v * v * v + 1.0f;
}
float cubicEaseInOut(float t) {
  float u = t * 2.0f;
  if (u < 1.0f) return 0.5f * u * u * u;
  // v runs from -1 to 0 in the second half: t = 0.75 gives v = -0.5 and 0.5 * (-0.125 + 2) =
  // 0.9375.
  float v = u - 2.0f;
  return 0.5f * (v * v * v + 2.0f);
}

float quartEaseIn(float t) { return t * t * t * t; }
float quartEaseOut(float t) {
  float v = t - 1.0f;
  return -(v * v * v * v - 1.0f);
}
float quartEaseInOut(float t) {
  float u = t * 2.0f;
  if (u < 1.0f) return 0.5f * u * u * u * u;
  float v = u - 2.0f;
  // An even power loses the sign of v, so this half is negated, unlike the cubic and quintic ones:
  // t = 0.75 gives -0.5 * (0.0625 - 2) = 0.96875.
  return -0.5f * (v * v * v * v - 2.0f);
}

float quintEaseIn(float t) { return t * t * t * t * t; }
float quintEaseOut(float t) {
  float v = t - 1.0f;
  return v * v * v * v * v + 1.0f;
}
float quintEaseInOut(float t) {
  float u = t * 2.0f;
  if (u < 1.0f) return 0.5f * u * u * u * u * u;
  float v = u - 2.0f;
  return 0.5f * (v * v * v * v * v + 2.0f);
}

float expoEaseIn(float t) {
  // Without the test, t = 0 would give 2^-10 - 0.001, slightly below zero.
  return t == 0.0f ? 0.0f : exp2f(10.0f * (t - 1.0f)) - 0.001f;
}
float expoEaseOut(float t) {
  return t == 1.0f ? 1.0f : -exp2f(-10.0f * t) + 1.0f;
}
float expoEaseInOut(float t) {
  float u = t * 2.0f;
  // The exponent is -10 at t = 0, so the curve starts at about 0.0005 and, by symmetry, ends at
  // about 0.9995.
  if (u < 1.0f) return 0.5f * exp2f(10.0f * (u - 1.0f));
  return 0.5f * (-exp2f(-10.0f * (u - 1.0f)) + 2.0f);
}

// The circular curves need t within 0 to 1: at t = 1.1 the root would be taken of -0.21, which is
// NaN.
float circEaseIn(float t) { return -1.0f * (sqrtf(1.0f - t * t) - 1.0f); }
float circEaseOut(float t) {
  float v = t - 1.0f;
  return sqrtf(1.0f - v * v);
}
float circEaseInOut(float t) {
  float u = t * 2.0f;
  if (u < 1.0f) return -0.5f * (sqrtf(1.0f - u * u) - 1.0f);
  float v = u - 2.0f;
  return 0.5f * (sqrtf(1.0f - v * v) + 1.0f);
}

float elasticEaseIn(float t, float period) {
  if (t == 0.0f || t == 1.0f) return t;
  // A period of 0 would divide by zero; the curves' default stands in.
  if (period == 0.0f) period = 0.3f;
  // A quarter period shifts the sine by -pi/2, so the curve approaches exactly 1 as v nears 0.
  float s = period / 4.0f;
  float v = t - 1.0f;
  return -exp2f(10.0f * v) * sinf((v - s) * kTwoPi / period);
}
float elasticEaseOut(float t, float period) {
  if (t == 0.0f || t == 1.0f) return t;
  if (period == 0.0f) period = 0.3f;
  float s = period / 4.0f;
  return exp2f(-10.0f * t) * sinf((t - s) * kTwoPi / period) + 1.0f;
}
float elasticEaseInOut(float t, float period) {
  if (t == 0.0f || t == 1.0f) return t;
  if (period == 0.0f) period = 0.45f;
  float s = period / 4.0f;
  float v = t * 2.0f - 1.0f;
  // The halves meet at v = 0: the sine is -1 there, giving 0.5 from this side and 1 - 0.5 = 0.5
  // from the other.
  if (v < 0.0f) return -0.5f * exp2f(10.0f * v) * sinf((v - s) * kTwoPi / period);
  return exp2f(-10.0f * v) * sinf((v - s) * kTwoPi / period) * 0.5f + 1.0f;
}

// Dips below zero before rising: t = 0.5 gives 0.25 * (1.35079 - 1.70158), about -0.088.
float backEaseIn(float t) { return t * t * (kBackPlusOne * t - kBack); }
float backEaseOut(float t) {
  float v = t - 1.0f;
  return v * v * (kBackPlusOne * v + kBack) + 1.0f;
}
float backEaseInOut(float t) {
  float u = t * 2.0f;
  if (u < 1.0f) return 0.5f * u * u * (kBackInOutPlusOne * u - kBackInOut);
  float v = u - 2.0f;
  return 0.5f * v * v * (kBackInOutPlusOne * v + kBackInOut) + 1.0f;
}

float bounceCurve(float t) {
  // The breakpoints are compared in double precision, the rest is float.
  double d = t;
  // 7.5625 is 2.75 squared, so this first arc reaches 1 exactly at t = 1 / 2.75. The later arcs
  // are the same parabola, shifted in t and raised so that each peaks at 1: t = 0.5 gives about
  // 0.0156 + 0.75 = 0.7656.
  if (d < 1.0 / 2.75) return 7.5625f * t * t;
  if (d < 2.0 / 2.75) {
    float v = t - 0.54545456f;
    return 7.5625f * v * v + 0.75f;
  }
  if (d < 2.5 / 2.75) {
    float v = t - 0.8181818f;
    return 7.5625f * v * v + 0.9375f;
  }
  float v = t - 0.95454544f;
  return 7.5625f * v * v + 0.984375f;
}
// The bounce turned around in time and value: t = 0.5 gives 1 - 0.7656 = 0.2344.
float bounceEaseIn(float t) { return 1.0f - bounceCurve(1.0f - t); }
float bounceEaseOut(float t) { return bounceCurve(t); }
float bounceEaseInOut(float t) {
  if (t < 0.5f) return (1.0f - bounceCurve(1.0f - t * 2.0f)) * 0.5f;
  return bounceCurve(t * 2.0f - 1.0f) * 0.5f + 0.5f;
}

float customEase(float t, const float* params) {
  if (!params) return t;
  float u = 1.0f - t;
  // A cubic Bernstein sum over the odd elements; the even ones are not read. Values 0, 0, 1, 1 at
  // t = 0.5 give 0.375 + 0.125 = 0.5.
  return params[1] * u * u * u + 3.0f * params[3] * t * u * u +
         3.0f * params[5] * t * t * u + params[7] * t * t * t;
}

float easeIn(float t, float rate) { return powf(t, rate); }
// The inverse of easeIn for the same rate: with rate 2, 0.25 becomes 0.5. The rate must not be 0,
// as it is the divisor.
float easeOut(float t, float rate) { return powf(t, 1.0f / rate); }
float easeInOut(float t, float rate) {
  float u = t * 2.0f;
  if (u < 1.0f) return 0.5f * powf(u, rate);
  // The first half mirrored: t = 0.75 with rate 2 gives 1 - 0.5 * 0.25 = 0.875.
  return 1.0f - 0.5f * powf(2.0f - u, rate);
}

float quadraticIn(float t) { return quadEaseIn(t); }
float quadraticOut(float t) { return quadEaseOut(t); }
float quadraticInOut(float t) { return quadEaseInOut(t); }

float bezierAt(float a, float b, float c, float d, float t) {
  float u = 1.0f - t;
  // Gives a at t = 0 and d at t = 1; b and c merely pull the curve towards them in between.
  return a * powf(u, 3.0f) + 3.0f * b * t * u * u + 3.0f * c * t * t * u + d * powf(t, 3.0f);
}

}  // namespace tweenfunc
}  // namespace ge
