/*
 * Declares time-bending wrappers around an interval action. The root class owns the inner action
 * and forwards start, stop and update; below it sit bases that add a rate or a period, and the
 * concrete eases, which override update with their curve. Macros declare the large families, whose
 * classes differ in little but name. Objects come from the static create functions because the
 * constructors are protected. Rates, periods and control values are read at each update, so
 * changing them mid-run alters the next step.
 */
#pragma once

#include "engine/actions/ActionInterval.h"

namespace ge {

/// Runs an inner interval action with remapped time: `update` (t) updates the inner action
/// with f(t). The inner action is retained; its duration is read once, at creation. Values
/// of f outside 0..1 are passed on unclamped.
class ActionEase : public ActionInterval {
 public:
  /// @param action [in] not null; retained.
  bool initWithAction(ActionInterval* action);

  // Null here and in the rate base, and inherited by the elastic and bounce bases. The concrete
  // eases override both clone and reverse.
  ActionEase* clone() const override { return nullptr; }
  ActionEase* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;
  /// Stops the inner action first, then this one.
  void stop() override;
  void update(float time) override;
  // Hands out the pointer without adding a reference; a caller who needs it beyond the life of the
  // ease must retain it.
  virtual ActionInterval* getInnerAction();

  ~ActionEase() override;

 protected:
  ActionEase() = default;

  // Holds one reference, taken in initWithAction and dropped in the destructor. Start, stop and
  // update use it without a null test, so init has to come first.
  ActionInterval* inner_ = nullptr;
};

/// An ease with a rate (the exponent of the power curves).
class EaseRateAction : public ActionEase {
 public:
  static EaseRateAction* create(ActionInterval* action, float rate);
  bool initWithAction(ActionInterval* action, float rate);

  void setRate(float rate) { rate_ = rate; }
  float getRate() const { return rate_; }

  EaseRateAction* clone() const override { return nullptr; }
  EaseRateAction* reverse() const override { return nullptr; }

 protected:
  EaseRateAction() = default;
  // Stored with no range check. EaseIn and EaseOut divide by it when reversed, so it should not be
  // 0 by then.
  float rate_ = 0.0f;
};

/// Base of the elastic eases: a period.
class EaseElastic : public ActionEase {
 public:
  bool initWithAction(ActionInterval* action, float period = 0.3f);
  float getPeriod() const { return period_; }
  void setPeriod(float period) { period_ = period; }

 protected:
  EaseElastic() = default;
  // The same 0.3 stands in the default argument above and in the one-argument create functions, so
  // a new default has to be changed in all three places.
  float period_ = 0.3f;
};

/// Base of the bounce eases.
class EaseBounce : public ActionEase {
 protected:
  // Adds no state or behaviour; it gives the bounce eases a common type.
  EaseBounce() = default;
};

// The semicolon after the closing brace is part of the macro, so its uses carry none.
#define GE_EASE_RATE_CLASS(NAME)                                \
  class NAME : public EaseRateAction {                          \
   public:                                                      \
    static NAME* create(ActionInterval* action, float rate);    \
    NAME* clone() const override;                               \
    EaseRateAction* reverse() const override;                   \
    void update(float time) override;                           \
                                                                \
   protected:                                                   \
    NAME() = default;                                           \
  };

// The create without a period passes 0.3. reverse is typed as the family base because In and Out
// reverse into each other.
#define GE_EASE_ELASTIC_CLASS(NAME)                                      \
  class NAME : public EaseElastic {                                      \
   public:                                                               \
    static NAME* create(ActionInterval* action);                         \
    static NAME* create(ActionInterval* action, float period);           \
    NAME* clone() const override;                                        \
    EaseElastic* reverse() const override;                               \
    void update(float time) override;                                    \
                                                                         \
   protected:                                                            \
    NAME() = default;                                                    \
  };

// BASE lets a family slip in a type of its own, as the bounce eases do. reverse returns ActionEase
// because the result may be another class: EaseSineIn reverses to EaseSineOut, which is declared
// after it.
#define GE_EASE_CLASS(NAME, BASE)                                 \
  class NAME : public BASE {                                      \
   public:                                                        \
    static NAME* create(ActionInterval* action);                  \
    NAME* clone() const override;                                 \
    ActionEase* reverse() const override;                         \
    void update(float time) override;                             \
                                                                  \
   protected:                                                     \
    NAME() = default;                                             \
  };

GE_EASE_RATE_CLASS(EaseIn)
GE_EASE_RATE_CLASS(EaseOut)
GE_EASE_RATE_CLASS(EaseInOut)

GE_EASE_CLASS(EaseExponentialIn, ActionEase)
GE_EASE_CLASS(EaseExponentialOut, ActionEase)
GE_EASE_CLASS(EaseExponentialInOut, ActionEase)
GE_EASE_CLASS(EaseSineIn, ActionEase)
GE_EASE_CLASS(EaseSineOut, ActionEase)
GE_EASE_CLASS(EaseSineInOut, ActionEase)

GE_EASE_ELASTIC_CLASS(EaseElasticIn)
GE_EASE_ELASTIC_CLASS(EaseElasticOut)
GE_EASE_ELASTIC_CLASS(EaseElasticInOut)

GE_EASE_CLASS(EaseBounceIn, EaseBounce)
GE_EASE_CLASS(EaseBounceOut, EaseBounce)
GE_EASE_CLASS(EaseBounceInOut, EaseBounce)

GE_EASE_CLASS(EaseBackIn, ActionEase)
GE_EASE_CLASS(EaseBackOut, ActionEase)
GE_EASE_CLASS(EaseBackInOut, ActionEase)

GE_EASE_CLASS(EaseQuadraticActionIn, ActionEase)
GE_EASE_CLASS(EaseQuadraticActionOut, ActionEase)
GE_EASE_CLASS(EaseQuadraticActionInOut, ActionEase)
GE_EASE_CLASS(EaseQuarticActionIn, ActionEase)
GE_EASE_CLASS(EaseQuarticActionOut, ActionEase)
GE_EASE_CLASS(EaseQuarticActionInOut, ActionEase)
GE_EASE_CLASS(EaseQuinticActionIn, ActionEase)
GE_EASE_CLASS(EaseQuinticActionOut, ActionEase)
GE_EASE_CLASS(EaseQuinticActionInOut, ActionEase)
GE_EASE_CLASS(EaseCircleActionIn, ActionEase)
GE_EASE_CLASS(EaseCircleActionOut, ActionEase)
GE_EASE_CLASS(EaseCircleActionInOut, ActionEase)
GE_EASE_CLASS(EaseCubicActionIn, ActionEase)
GE_EASE_CLASS(EaseCubicActionOut, ActionEase)
GE_EASE_CLASS(EaseCubicActionInOut, ActionEase)

#undef GE_EASE_RATE_CLASS
#undef GE_EASE_ELASTIC_CLASS
#undef GE_EASE_CLASS

/// Eases with the cubic Bernstein polynomial of four control values, which the caller
/// sets with `setBezierParams` before the action runs (0, 0, 1, 1 until then).
class EaseBezierAction : public ActionEase {
 public:
  static EaseBezierAction* create(ActionInterval* action);
  // p0 is the output at time 0 and p3 the output at time 1. With p3 = 0.8, the inner action gets
  // 0.8 at time 1 and so stops short of its end.
  virtual void setBezierParams(float p0, float p1, float p2, float p3);

  EaseBezierAction* clone() const override;
  EaseBezierAction* reverse() const override;
  void update(float time) override;

 protected:
  EaseBezierAction() = default;

  // With these defaults time 0.25 gives 3 * 0.0625 * 0.75 + 0.015625 = 0.15625 and time 0.5 gives
  // 0.5, so the start is slow and the end mirrors it.
  float p0_ = 0.0f, p1_ = 0.0f, p2_ = 1.0f, p3_ = 1.0f;
};

}  // namespace ge
