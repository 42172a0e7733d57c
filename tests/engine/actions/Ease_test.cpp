/*
 * Drives easing actions by hand around a recording inner action and compares the times that action
 * receives with the expected curve. An ease maps the linear time through its curve and hands the
 * result to the inner action, which keeps it in its updates list and writes its events to the
 * fixture's log. Whole runs go through fixed steps; the other tests start an ease and call update
 * themselves. The remaining ones pin down what reverse, clone and stop do to the inner action and
 * to the ease's own parameters.
 */
#include <gtest/gtest.h>

#include "ActionTestSupport.h"
#include "engine/actions/ActionEase.h"
#include "engine/actions/TweenFunction.h"

using namespace ge;
using zxtest::RecordingAction;
using zxtest::runFixed;

class Ease : public zxtest::ActionTest {};

TEST_F(Ease, PassesTheCurveValueToTheInnerAction) {
  // The create functions belong to unrelated classes, so captureless lambdas, which convert to
  // plain function pointers, let one loop build them all. The third member is the curve the ease
  // has to match.
  struct Case {
    const char* name;
    ActionInterval* (*make)(ActionInterval*);
    float (*curve)(float);
  };
  static const Case cases[] = {
      {"ExponentialIn", [](ActionInterval* a) -> ActionInterval* { return EaseExponentialIn::create(a); }, tweenfunc::expoEaseIn},
      {"ExponentialInOut", [](ActionInterval* a) -> ActionInterval* { return EaseExponentialInOut::create(a); }, tweenfunc::expoEaseInOut},
      {"SineOut", [](ActionInterval* a) -> ActionInterval* { return EaseSineOut::create(a); }, tweenfunc::sineEaseOut},
      {"BounceInOut", [](ActionInterval* a) -> ActionInterval* { return EaseBounceInOut::create(a); }, tweenfunc::bounceEaseInOut},
      {"BackIn", [](ActionInterval* a) -> ActionInterval* { return EaseBackIn::create(a); }, tweenfunc::backEaseIn},
      {"QuadraticInOut", [](ActionInterval* a) -> ActionInterval* { return EaseQuadraticActionInOut::create(a); }, tweenfunc::quadEaseInOut},
      {"QuarticOut", [](ActionInterval* a) -> ActionInterval* { return EaseQuarticActionOut::create(a); }, tweenfunc::quartEaseOut},
      {"QuinticIn", [](ActionInterval* a) -> ActionInterval* { return EaseQuinticActionIn::create(a); }, tweenfunc::quintEaseIn},
      {"CircleInOut", [](ActionInterval* a) -> ActionInterval* { return EaseCircleActionInOut::create(a); }, tweenfunc::circEaseInOut},
      {"CubicOut", [](ActionInterval* a) -> ActionInterval* { return EaseCubicActionOut::create(a); }, tweenfunc::cubicEaseOut},
  };
  for (const auto& c : cases) {
    RecordingAction* inner = RecordingAction::create("in", 1.0f, &log);
    ActionInterval* ease = c.make(inner);
    // One second in steps of 0.25 takes five frames, not four: the first frame delivers time 0
    // whatever its step, then come 0.25, 0.5, 0.75 and 1.
    EXPECT_EQ(5, runFixed(ease, nullptr, 0.25f, 10)) << c.name;
    ASSERT_EQ(5u, inner->updates.size()) << c.name;
    const float times[] = {0, 0.25f, 0.5f, 0.75f, 1};
    // Exact equality is possible because these times have exact float values and both sides
    // evaluate the same curve function.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.curve(times[i]), inner->updates[i]) << c.name << " " << times[i];
  }
}

// The rate eases hand the inner action their power curve of the time (rate 3 here).
TEST_F(Ease, RateEasesPassTheirPowerCurve) {
  struct Case {
    const char* name;
    ActionInterval* (*make)(ActionInterval*);
    // At 0.25 with rate 3: EaseIn gives 0.25^3 = 0.015625, EaseOut the cube root 0.62996,
    // EaseInOut 0.5 * (2 * 0.25)^3 = 0.0625. The second half of EaseInOut mirrors the first: 1 -
    // 0.5 * 0.5^3 = 0.9375 at 0.75.
    float want[3];  // at 0.25, 0.5, 0.75
  };
  static const Case cases[] = {
      {"EaseIn", [](ActionInterval* a) -> ActionInterval* { return EaseIn::create(a, 3); },
       {0.015625f, 0.125f, 0.421875f}},
      {"EaseOut", [](ActionInterval* a) -> ActionInterval* { return EaseOut::create(a, 3); },
       {0.62996052f, 0.79370052f, 0.90856029f}},
      {"EaseInOut", [](ActionInterval* a) -> ActionInterval* { return EaseInOut::create(a, 3); },
       {0.0625f, 0.5f, 0.9375f}},
  };
  for (const auto& c : cases) {
    RecordingAction* inner = RecordingAction::create("in", 1.0f, &log);
    EXPECT_EQ(5, runFixed(c.make(inner), nullptr, 0.25f, 10)) << c.name;
    ASSERT_EQ(5u, inner->updates.size()) << c.name;
    // Index i + 1 skips the update at time 0, which the table does not list.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.want[i], inner->updates[i + 1], 1e-6) << c.name << " " << i;
  }
}

TEST_F(Ease, BackInGoesBelowZero) {
  RecordingAction* inner = RecordingAction::create("in", 1.0f, &log);
  EaseBackIn* ease = EaseBackIn::create(inner);
  ease->startWithTarget(nullptr);
  ease->update(0.5f);
  // The value reaches the inner action unclamped, so an action wrapped in a back ease must cope
  // with times below 0.
  EXPECT_NEAR(-0.0877f, inner->updates.back(), 1e-4f);
}

TEST_F(Ease, ZeroDurationInnerGivesTwoFrames) {
  RecordingAction* inner = RecordingAction::create("in", 0.0f, &log);
  EaseSineIn* ease = EaseSineIn::create(inner);
  // A zero duration becomes a tiny positive one, which keeps elapsed time over duration defined.
  // The first frame delivers 0, and the next step of 0.1 runs far past the end and is held at 1.
  EXPECT_EQ(1.1920929e-7f, ease->getDuration());
  EXPECT_EQ(2, runFixed(ease, nullptr, 0.1f, 10));
  ASSERT_EQ(2u, inner->updates.size());
  EXPECT_EQ(tweenfunc::sineEaseIn(0), inner->updates[0]);
  EXPECT_EQ(tweenfunc::sineEaseIn(1), inner->updates[1]);
}

TEST_F(Ease, ReverseClassesAndParameters) {
  auto inner = [this] { return RecordingAction::create("in", 1.0f, &log); };
  // Reversing a rate ease keeps its class and inverts the rate, 2 to 0.5 and 4 to 0.25; EaseInOut,
  // whose curve is symmetric, keeps its rate of 3.
  auto* in2 = dynamic_cast<EaseIn*>(EaseIn::create(inner(), 2.0f)->reverse());
  ASSERT_NE(nullptr, in2);
  EXPECT_FLOAT_EQ(0.5f, in2->getRate());
  auto* out2 = dynamic_cast<EaseOut*>(EaseOut::create(inner(), 4.0f)->reverse());
  ASSERT_NE(nullptr, out2);
  EXPECT_FLOAT_EQ(0.25f, out2->getRate());
  auto* inOut = dynamic_cast<EaseInOut*>(EaseInOut::create(inner(), 3.0f)->reverse());
  ASSERT_NE(nullptr, inOut);
  EXPECT_FLOAT_EQ(3.0f, inOut->getRate());
  // The quadratic and cubic eases reverse to their own class, while sine, exponential, bounce and
  // back swap In and Out.
  EXPECT_NE(nullptr, dynamic_cast<EaseQuadraticActionIn*>(EaseQuadraticActionIn::create(inner())->reverse()));
  EXPECT_NE(nullptr, dynamic_cast<EaseSineOut*>(EaseSineIn::create(inner())->reverse()));
  EXPECT_NE(nullptr, dynamic_cast<EaseExponentialIn*>(EaseExponentialOut::create(inner())->reverse()));
  EXPECT_NE(nullptr, dynamic_cast<EaseBounceOut*>(EaseBounceIn::create(inner())->reverse()));
  EXPECT_NE(nullptr, dynamic_cast<EaseBackIn*>(EaseBackOut::create(inner())->reverse()));
  EXPECT_NE(nullptr, dynamic_cast<EaseCubicActionOut*>(EaseCubicActionOut::create(inner())->reverse()));

  EaseElasticIn* elastic = EaseElasticIn::create(inner());
  EXPECT_FLOAT_EQ(0.3f, elastic->getPeriod());
  auto* elasticRev = dynamic_cast<EaseElasticOut*>(EaseElasticIn::create(inner(), 0.7f)->reverse());
  ASSERT_NE(nullptr, elasticRev);
  EXPECT_FLOAT_EQ(0.7f, elasticRev->getPeriod());
  EXPECT_FLOAT_EQ(0.7f, EaseElasticIn::create(inner(), 0.7f)->clone()->getPeriod());

  // Reversing a bezier ease turns its four parameters round, so the new curve starts at 1 and
  // falls to 0, and its inner action is a new one to be read through the returned ease.
  EaseBezierAction* bezier = EaseBezierAction::create(inner());
  bezier->setBezierParams(0.0f, 0.2f, 0.8f, 1.0f);
  EaseBezierAction* back = bezier->reverse();
  auto* reversedInner = static_cast<RecordingAction*>(back->getInnerAction());
  back->startWithTarget(nullptr);
  back->update(0.0f);
  back->update(0.25f);
  EXPECT_EQ(1.0f, reversedInner->updates[0]);
  EXPECT_EQ(tweenfunc::bezierAt(1.0f, 0.8f, 0.2f, 0.0f, 0.25f), reversedInner->updates[1]);
  // The rate base class has no curve of its own to copy or reverse, so callers must expect null
  // from it.
  EXPECT_EQ(nullptr, EaseRateAction::create(inner(), 2.0f)->reverse());
  EXPECT_EQ(nullptr, EaseRateAction::create(inner(), 2.0f)->clone());
}

TEST_F(Ease, CloneHasItsOwnInnerAction) {
  RecordingAction* inner = RecordingAction::create("in", 1.0f, &log);
  EaseSineIn* ease = EaseSineIn::create(inner);
  EaseSineIn* copy = ease->clone();
  EXPECT_NE(inner, copy->getInnerAction());
  EXPECT_FLOAT_EQ(1.0f, copy->getDuration());
}

TEST_F(Ease, StopStopsTheInnerActionFirst) {
  RecordingAction* inner = RecordingAction::create("in", 1.0f, &log);
  EaseSineIn* ease = EaseSineIn::create(inner);
  ease->startWithTarget(nullptr);
  // Drops the start entry, so that the log holds just what stop causes.
  log.clear();
  ease->stop();
  EXPECT_EQ("in:stop", log.joined());
}
