#pragma once

namespace ge {
namespace tweenfunc {

/// Tween-type codes of key frames and timelines. Any other code is taken as SineInOut.
enum TweenType {
  Custom = -1,
  Linear = 0,
  SineIn, SineOut, SineInOut,
  QuadIn, QuadOut, QuadInOut,
  CubicIn, CubicOut, CubicInOut,
  QuartIn, QuartOut, QuartInOut,
  QuintIn, QuintOut, QuintInOut,
  ExpoIn, ExpoOut, ExpoInOut,
  CircIn, CircOut, CircInOut,
  ElasticIn, ElasticOut, ElasticInOut,
  BackIn, BackOut, BackInOut,
  BounceIn, BounceOut, BounceInOut
};

/// The curve of a tween-type code at time t.
/// @param params [in] may be null; code -1 reads elements 1, 3, 5, 7 (the y values of
///        four control points), codes 22-24 read the period from element 0.
float tweenTo(float time, int type, const float* params);

float linear(float t);

float sineEaseIn(float t);
float sineEaseOut(float t);
float sineEaseInOut(float t);

float quadEaseIn(float t);
float quadEaseOut(float t);
float quadEaseInOut(float t);

float cubicEaseIn(float t);
float cubicEaseOut(float t);
float cubicEaseInOut(float t);

float quartEaseIn(float t);
float quartEaseOut(float t);
float quartEaseInOut(float t);

float quintEaseIn(float t);
float quintEaseOut(float t);
float quintEaseInOut(float t);

/// Gives 0 at t = 0 but 0.999 at t = 1.
float expoEaseIn(float t);
float expoEaseOut(float t);
/// Reaches neither 0 nor 1 at its ends.
float expoEaseInOut(float t);

float circEaseIn(float t);
float circEaseOut(float t);
float circEaseInOut(float t);

/// A period of 0 is taken as 0.3 (the curve divides by it).
float elasticEaseIn(float t, float period);
float elasticEaseOut(float t, float period);
/// A period of 0 is taken as 0.45.
float elasticEaseInOut(float t, float period);

float backEaseIn(float t);
float backEaseOut(float t);
float backEaseInOut(float t);

float bounceCurve(float t);
float bounceEaseIn(float t);
float bounceEaseOut(float t);
float bounceEaseInOut(float t);

/// t itself without params, else the cubic of params[1], [3], [5] and [7].
float customEase(float t, const float* params);

float easeIn(float t, float rate);
float easeOut(float t, float rate);
float easeInOut(float t, float rate);

float quadraticIn(float t);
float quadraticOut(float t);
float quadraticInOut(float t);

/// Cubic Bernstein polynomial of four control values.
float bezierAt(float a, float b, float c, float d, float t);

}  // namespace tweenfunc
}  // namespace ge
