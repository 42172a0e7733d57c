/*
 * Checks the tween functions against curves computed a second time here, and each numeric code
 * against the function of the same curve. refCurve turns a code into its expected value, passing
 * bounce and elastic on to their own helpers, while named turns the same code into a library
 * function, so one loop can test both ways in. The remaining tests cover what five sample times
 * miss: end values, unknown codes, breakpoints, parameter arrays and the numbers behind the type
 * names.
 */
#include "engine/actions/TweenFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tf = ge::tweenfunc;

namespace {

// Reference curves written from the formulas, in float, apart from the library's code.
float refBounce(float t) {
  // The breakpoints are double quotients, so t is widened for the comparisons while the curve
  // itself stays in float.
  double d = t;
  float a = 7.5625f;
  // Neighbouring arcs meet at 1. As 2.75 squared is 7.5625, this arc reaches 1 at t = 1/2.75, and
  // the next one gives 0.25 + 0.75 at the same point.
  if (d < 1.0 / 2.75) return a * t * t;
  if (d < 2.0 / 2.75) return a * (t - 1.5f / 2.75f) * (t - 1.5f / 2.75f) + 0.75f;
  if (d < 2.5 / 2.75) return a * (t - 2.25f / 2.75f) * (t - 2.25f / 2.75f) + 0.9375f;
  return a * (t - 2.625f / 2.75f) * (t - 2.625f / 2.75f) + 0.984375f;
}

float refElastic(int code, float t, float p) {
  const float pi = 3.1415927f;
  // The ends are returned as they are because the formulas miss them: with p = 0.3 the in curve
  // would give about -0.0005 at t = 0.
  if (t == 0.0f || t == 1.0f) return t;
  if (code == 22) {
    float v = t - 1.0f;
    return -std::pow(2.0f, 10.0f * v) * std::sin((v - p / 4.0f) * (2.0f * pi) / p);
  }
  if (code == 23) return std::pow(2.0f, -10.0f * t) * std::sin((t - p / 4.0f) * (2.0f * pi) / p) + 1.0f;
  // Only the in-out curve replaces a zero period here; codes 22 and 23 divide by p and need it to
  // be non-zero.
  if (p == 0.0f) p = 0.45f;
  // Maps t to -1..1, so the sign of v picks the half, and t = 0.5 falls to the second formula.
  float v = 2.0f * t - 1.0f;
  float w = std::sin((v - p / 4.0f) * (2.0f * pi) / p);
  return v < 0.0f ? -0.5f * std::pow(2.0f, 10.0f * v) * w : 0.5f * std::pow(2.0f, -10.0f * v) * w + 1.0f;
}

float refCurve(int code, float t) {
  const float pi = 3.1415927f;
  const float u = 2.0f * t;
  // Each half is computed on a doubled time. For code 6, t = 0.25 gives u = 0.5 and 0.125, and t =
  // 0.75 gives u = 1.5 and 0.875.
  const bool firstHalf = u < 1.0f;
  switch (code) {
    case -1: case 0: return t;
    case 1: return 1.0f - std::cos(t * (pi / 2.0f));
    case 2: return std::sin(t * (pi / 2.0f));
    case 3: return -0.5f * (std::cos(pi * t) - 1.0f);
    case 4: return std::pow(t, 2.0f);
    case 5: return 1.0f - (1.0f - t) * (1.0f - t);
    case 6: return firstHalf ? 0.5f * u * u : 1.0f - 0.5f * (2.0f - u) * (2.0f - u);
    case 7: return std::pow(t, 3.0f);
    case 8: return 1.0f - std::pow(1.0f - t, 3.0f);
    case 9: return firstHalf ? 0.5f * std::pow(u, 3.0f) : 1.0f - 0.5f * std::pow(2.0f - u, 3.0f);
    case 10: return std::pow(t, 4.0f);
    case 11: return 1.0f - std::pow(t - 1.0f, 4.0f);
    case 12: return firstHalf ? 0.5f * std::pow(u, 4.0f) : 1.0f - 0.5f * std::pow(u - 2.0f, 4.0f);
    case 13: return std::pow(t, 5.0f);
    case 14: return 1.0f - std::pow(1.0f - t, 5.0f);
    case 15: return firstHalf ? 0.5f * std::pow(u, 5.0f) : 1.0f - 0.5f * std::pow(2.0f - u, 5.0f);
    // The offset makes the curve end at 0.999 instead of 1. Without the special case it would
    // start slightly below 0, at about -0.00002.
    case 16: return t == 0.0f ? 0.0f : std::pow(2.0f, 10.0f * (t - 1.0f)) - 0.001f;
    case 17: return t == 1.0f ? 1.0f : 1.0f - std::pow(2.0f, -10.0f * t);
    // Has no special case at the ends, so it starts at 0.5 / 1024 and ends the same distance below
    // 1; EdgeValues expects exactly these numbers.
    case 18: return firstHalf ? 0.5f * std::pow(2.0f, 10.0f * (u - 1.0f))
                              : 1.0f - 0.5f * std::pow(2.0f, -10.0f * (u - 1.0f));
    case 19: return 1.0f - std::sqrt(1.0f - t * t);
    case 20: return std::sqrt(1.0f - (t - 1.0f) * (t - 1.0f));
    case 21: return firstHalf ? 0.5f * (1.0f - std::sqrt(1.0f - u * u))
                              : 0.5f * (1.0f + std::sqrt(1.0f - (u - 2.0f) * (u - 2.0f)));
    case 22: case 23: case 24: return refElastic(code, t, 0.3f);
    // The curve first dips below 0: at t = 0.5 it is 0.25 * (1.35079 - 1.70158), about -0.0877.
    case 25: { float s = 1.70158f; return t * t * ((s + 1.0f) * t - s); }
    case 26: { float s = 1.70158f, v = t - 1.0f; return v * v * ((s + 1.0f) * v + s) + 1.0f; }
    case 27: {
      float s = 1.70158f * 1.525f;
      if (firstHalf) return 0.5f * u * u * ((s + 1.0f) * u - s);
      float v = u - 2.0f;
      return 0.5f * v * v * ((s + 1.0f) * v + s) + 1.0f;
    }
    // The in curve is the out curve mirrored in both time and value, so refBounce is the only
    // bounce formula needed.
    case 28: return 1.0f - refBounce(1.0f - t);
    case 29: return refBounce(t);
    case 30: return t < 0.5f ? 0.5f * (1.0f - refBounce(1.0f - 2.0f * t))
                             : 0.5f * refBounce(2.0f * t - 1.0f) + 0.5f;
  }
  // NAN is near nothing, so a code without a case fails the comparison instead of passing
  // unnoticed.
  return NAN;
}

// The named function of each code, to check that both ways agree.
std::function<float(float)> named(int code) {
  using F = float (*)(float);
  // Indexed by code, so the order of entries matters. The null entries hold places 22 to 24, whose
  // functions also take a period and are wrapped below.
  static const F table[] = {
      tf::linear,        tf::sineEaseIn,    tf::sineEaseOut,    tf::sineEaseInOut,
      tf::quadEaseIn,    tf::quadEaseOut,   tf::quadEaseInOut,  tf::cubicEaseIn,
      tf::cubicEaseOut,  tf::cubicEaseInOut, tf::quartEaseIn,   tf::quartEaseOut,
      tf::quartEaseInOut, tf::quintEaseIn,  tf::quintEaseOut,   tf::quintEaseInOut,
      tf::expoEaseIn,    tf::expoEaseOut,   tf::expoEaseInOut,  tf::circEaseIn,
      tf::circEaseOut,   tf::circEaseInOut, nullptr,            nullptr,
      nullptr,           tf::backEaseIn,    tf::backEaseOut,    tf::backEaseInOut,
      tf::bounceEaseIn,  tf::bounceEaseOut, tf::bounceEaseInOut};
  // Has to be handled before the lookup, since -1 would index in front of the table.
  if (code == -1) return [](float t) { return tf::customEase(t, nullptr); };
  if (code == 22) return [](float t) { return tf::elasticEaseIn(t, 0.3f); };
  if (code == 23) return [](float t) { return tf::elasticEaseOut(t, 0.3f); };
  if (code == 24) return [](float t) { return tf::elasticEaseInOut(t, 0.3f); };
  return table[code];
}

}  // namespace

TEST(TweenFunction, GoldenTableOfEveryCode) {
  const float times[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  // Covers -1 through 30, which is 32 codes at five times each. With null parameters the custom
  // curve is expected to return t and the elastic ones to use a period of 0.3.
  for (int code = -1; code <= 30; ++code) {
    for (float t : times) {
      float expected = refCurve(code, t);
      EXPECT_NEAR(expected, tf::tweenTo(t, code, nullptr), 2e-6f) << "code " << code << " t " << t;
      // Exact, because the code and the named function should run the same computation; only the
      // reference formula needs a tolerance.
      EXPECT_EQ(tf::tweenTo(t, code, nullptr), named(code)(t)) << "code " << code << " t " << t;
    }
  }
}

TEST(TweenFunction, EdgeValues) {
  static const struct { const char* what; float got; float want; } cases[] = {
      {"expoIn(0)", tf::expoEaseIn(0.0f), 0.0f},
      {"expoIn(1) stops short", tf::expoEaseIn(1.0f), 1.0f - 0.001f},
      {"expoOut(0)", tf::expoEaseOut(0.0f), 0.0f},
      {"expoOut(1)", tf::expoEaseOut(1.0f), 1.0f},
      {"expoInOut(0)", tf::expoEaseInOut(0.0f), 0.00048828125f},
      {"expoInOut(1)", tf::expoEaseInOut(1.0f), 0.99951171875f},
      {"elasticIn(0)", tf::elasticEaseIn(0.0f, 0.7f), 0.0f},
      {"elasticIn(1)", tf::elasticEaseIn(1.0f, 0.7f), 1.0f},
      {"elasticOut(0)", tf::elasticEaseOut(0.0f, 0.1f), 0.0f},
      {"elasticOut(1)", tf::elasticEaseOut(1.0f, 0.1f), 1.0f},
      {"elasticInOut(0)", tf::elasticEaseInOut(0.0f, 0.0f), 0.0f},
      {"elasticInOut(1)", tf::elasticEaseInOut(1.0f, 0.0f), 1.0f},
      {"bounceCurve(0)", tf::bounceCurve(0.0f), 0.0f},
      {"bounceCurve(1)", tf::bounceCurve(1.0f), 1.0f},
      {"linear outside 0..1", tf::linear(-3.5f), -3.5f},
      {"code 0 outside 0..1", tf::tweenTo(7.25f, 0, nullptr), 7.25f},
      {"unknown code 31", tf::tweenTo(0.5f, 31, nullptr), tf::sineEaseInOut(0.5f)},
      {"unknown code 100", tf::tweenTo(0.25f, 100, nullptr), tf::sineEaseInOut(0.25f)},
      {"unknown code -2", tf::tweenTo(0.75f, -2, nullptr), tf::sineEaseInOut(0.75f)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got) << c.what;
  // The rows above compare the fallback with another library call; this one fixes its value, as
  // half a cosine wave is 0.5 at the middle.
  EXPECT_NEAR(0.5f, tf::tweenTo(0.5f, 31, nullptr), 1e-7f);
  EXPECT_NEAR(-0.0877f, tf::backEaseIn(0.5f), 1e-4f);
  // The out curve overshoots its goal before settling: at 0.75 it is about 1.064.
  EXPECT_GT(tf::backEaseOut(0.75f), 1.0f);
}

TEST(TweenFunction, InOutCurvesTakeTheSecondFormulaAtTheMiddle) {
  // At u = 1 the two halves of quadInOut give 0.5 either way; expoInOut shows the branch.
  EXPECT_EQ(0.5f * (2.0f - std::exp2(-10.0f * 0.0f)), tf::expoEaseInOut(0.5f));
  // bounceCurve(0) is 0, so the second half starts from exactly 0.5.
  EXPECT_EQ(tf::bounceEaseInOut(0.5f), 0.5f * tf::bounceCurve(0.0f) + 0.5f);
}

TEST(TweenFunction, BounceBreakpointsAreStrict) {
  // Just below and at a breakpoint the branch changes; the curve is continuous there.
  float b1 = static_cast<float>(1.0 / 2.75);
  // nextafter gives the closest float below b1, so a jump between the arcs would far exceed the
  // tolerance.
  EXPECT_NEAR(tf::bounceCurve(std::nextafter(b1, 0.0f)), tf::bounceCurve(b1), 1e-5f);
  EXPECT_NEAR(0.75f + 7.5625f * (b1 - 0.54545456f) * (b1 - 0.54545456f), tf::bounceCurve(b1), 1e-7f);
}

TEST(TweenFunction, ElasticPeriodFromParams) {
  // The elastic codes take their period from the first element.
  const float params[] = {0.6f};
  for (float t : {0.1f, 0.4f, 0.9f}) {
    EXPECT_EQ(tf::elasticEaseIn(t, 0.6f), tf::tweenTo(t, 22, params)) << t;
    EXPECT_EQ(tf::elasticEaseOut(t, 0.6f), tf::tweenTo(t, 23, params)) << t;
    EXPECT_EQ(tf::elasticEaseInOut(t, 0.6f), tf::tweenTo(t, 24, params)) << t;
    // The exact checks would pass if both calls were wrong in the same way; the separate formula
    // rules that out.
    EXPECT_NEAR(refElastic(22, t, 0.6f), tf::tweenTo(t, 22, params), 2e-6f) << t;
  }
  const float zero[] = {0.0f};
  // A period of 0 selects the default, which is 0.45 for the in-out curve but 0.3 for the in and
  // out curves.
  EXPECT_EQ(tf::elasticEaseInOut(0.3f, 0.45f), tf::tweenTo(0.3f, 24, zero));
  EXPECT_EQ(tf::elasticEaseInOut(0.3f, 0.45f), tf::elasticEaseInOut(0.3f, 0.0f));
  // The in and out curves would divide by a period of 0; they use their default instead.
  EXPECT_EQ(tf::elasticEaseIn(0.3f, 0.3f), tf::tweenTo(0.3f, 22, zero));
  EXPECT_EQ(tf::elasticEaseOut(0.6f, 0.3f), tf::elasticEaseOut(0.6f, 0.0f));
}

TEST(TweenFunction, CustomEaseReadsOnlyTheOddElements) {
  // The control values are 0, 0.2, 0.9 and 1 at indices 1, 3, 5 and 7. The large numbers between
  // them would visibly distort the result if they were read.
  const float params[] = {99.0f, 0.0f, -99.0f, 0.2f, 42.0f, 0.9f, 7.0f, 1.0f};
  for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
    float u = 1.0f - t;
    // Cubic Bezier in the four control values. At t = 0.5 each power product is 0.125, giving
    // 0.075 + 0.3375 + 0.125 = 0.5375.
    float want = 0.0f * u * u * u + 3.0f * 0.2f * t * u * u + 3.0f * 0.9f * t * t * u + 1.0f * t * t * t;
    EXPECT_NEAR(want, tf::tweenTo(t, -1, params), 1e-6f) << t;
  }
  EXPECT_EQ(0.3f, tf::tweenTo(0.3f, -1, nullptr));
}

TEST(TweenFunction, RateCurvesAndBezier) {
  EXPECT_NEAR(0.0625f, tf::easeIn(0.25f, 2.0f), 1e-7f);
  // easeOut raises t to 1 / rate, so 0.25 with rate 2 becomes its square root, while easeIn above
  // squares it.
  EXPECT_NEAR(0.5f, tf::easeOut(0.25f, 2.0f), 1e-7f);
  EXPECT_NEAR(0.5f * std::pow(0.5f, 3.0f), tf::easeInOut(0.25f, 3.0f), 1e-7f);
  EXPECT_NEAR(1.0f - 0.5f * std::pow(0.5f, 3.0f), tf::easeInOut(0.75f, 3.0f), 1e-7f);
  EXPECT_EQ(0.0f, tf::bezierAt(0.0f, 0.2f, 0.8f, 1.0f, 0.0f));
  EXPECT_EQ(1.0f, tf::bezierAt(0.0f, 0.2f, 0.8f, 1.0f, 1.0f));
  // The control values lie symmetrically about 0.5, so the middle is 0.375 * (0.2 + 0.8) + 0.125 =
  // 0.5.
  EXPECT_NEAR(0.5f, tf::bezierAt(0.0f, 0.2f, 0.8f, 1.0f, 0.5f), 1e-6f);
}

TEST(TweenFunction, TypeNamesGiveTheirCodes) {
  static const struct { int name; int code; } cases[] = {
      {tf::Custom, -1},     {tf::Linear, 0},       {tf::SineIn, 1},      {tf::SineInOut, 3},
      {tf::QuadIn, 4},      {tf::CubicOut, 8},     {tf::QuartInOut, 12}, {tf::QuintIn, 13},
      {tf::ExpoIn, 16},     {tf::ExpoInOut, 18},   {tf::CircOut, 20},    {tf::ElasticIn, 22},
      {tf::ElasticInOut, 24}, {tf::BackOut, 26},   {tf::BounceIn, 28},   {tf::BounceInOut, 30},
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, c.name);
  // A type name can be passed directly as the code, here with the end value of 0.999.
  EXPECT_FLOAT_EQ(tf::expoEaseIn(1.0f), tf::tweenTo(1.0f, tf::ExpoIn, nullptr));
}
