/*
 * Wraps an interval action and bends its time: a concrete ease passes the incoming fraction
 * through a curve from tweenfunc and hands the result to the inner action's update. Starting and
 * stopping are forwarded by the shared base, so a concrete ease supplies just creation, copying,
 * reversal and the curve. Three macros stamp out the families with a rate, a period or no
 * parameter; the Bezier ease, with four settings, is written out by hand. An ease must be created
 * successfully before use, because the other calls use the inner action unchecked.
 */
#include "engine/actions/ActionEase.h"

#include <new>

#include "engine/actions/TweenFunction.h"

namespace ge {

namespace {
// Ends the two-step creation of the eases; `ok` is the result of the init call. A finished object
// leaves with its creation reference handed to the autorelease pool, so a caller who keeps it
// longer has to retain it.
template <class T>
T* finish(T* action, bool ok) {
  // Failed allocation: nothrow new gave null and the caller's `ease &&` skipped the init call, so
  // there is nothing to release.
  if (!action) return nullptr;
  if (!ok) {
    // Dropping the creation reference lets the destructor run, which copes with an inner action
    // that was never set.
    action->release();
    return nullptr;
  }
  action->autorelease();
  return action;
}
}  // namespace

// ---- ActionEase --------------------------------------------------------------------

bool ActionEase::initWithAction(ActionInterval* action) {
  // The ease takes the inner action's length, so one time fraction describes both.
  ActionInterval::initWithDuration(action->getDuration());
  // Retain comes before release: if the same action is passed in again and this ease holds the
  // last reference, the opposite order would destroy it before it is stored.
  action->retain();
  if (inner_) inner_->release();
  inner_ = action;
  return true;
}

ActionEase::~ActionEase() {
  if (inner_) inner_->release();
}

void ActionEase::startWithTarget(Node* target) {
  // The base call comes first because the next line passes on the member `target_`, not the
  // parameter.
  ActionInterval::startWithTarget(target);
  inner_->startWithTarget(target_);
}

void ActionEase::stop() {
  inner_->stop();
  ActionInterval::stop();
}

// Identity mapping: a class that does not override this runs its inner action with unchanged time.
void ActionEase::update(float time) { inner_->update(time); }

ActionInterval* ActionEase::getInnerAction() { return inner_; }

// ---- Rate eases --------------------------------------------------------------------

EaseRateAction* EaseRateAction::create(ActionInterval* action, float rate) {
  // The object made here is a plain EaseRateAction: it stores the rate, but its update is the
  // inherited pass-through. The curves come with the subclasses.
  EaseRateAction* ease = new (std::nothrow) EaseRateAction();
  return finish(ease, ease && ease->initWithAction(action, rate));
}

bool EaseRateAction::initWithAction(ActionInterval* action, float rate) {
  ActionEase::initWithAction(action);
  rate_ = rate;
  return true;
}

bool EaseElastic::initWithAction(ActionInterval* action, float period) {
  ActionEase::initWithAction(action);
  period_ = period;
  return true;
}

// A reverse over an inner action without one has no reverse either.
#define GE_EASE_RATE_IMPL(NAME, CURVE, REVERSE_RATE)                      \
  NAME* NAME::create(ActionInterval* action, float rate) {                \
    NAME* ease = new (std::nothrow) NAME();                               \
    return finish(ease, ease && ease->initWithAction(action, rate));      \
  }                                                                       \
  NAME* NAME::clone() const { return create(inner_->clone(), rate_); }    \
  EaseRateAction* NAME::reverse() const {                                 \
    ActionInterval* inner = inner_->reverse();                            \
    return inner ? create(inner, REVERSE_RATE) : nullptr;                 \
  }                                                                       \
  void NAME::update(float time) { inner_->update(tweenfunc::CURVE(time, rate_)); }

// The last argument is an expression pasted into reverse(), so `rate_` there belongs to the ease
// being reversed. An EaseIn of rate 2 reverses to an EaseIn of rate 1 / 2 = 0.5 over the reversed
// inner action, whereas EaseInOut keeps its 2.
GE_EASE_RATE_IMPL(EaseIn, easeIn, 1.0f / rate_)
GE_EASE_RATE_IMPL(EaseOut, easeOut, 1.0f / rate_)
GE_EASE_RATE_IMPL(EaseInOut, easeInOut, rate_)

#define GE_EASE_ELASTIC_IMPL(NAME, CURVE, REVERSE)                              \
  NAME* NAME::create(ActionInterval* action) { return create(action, 0.3f); }   \
  NAME* NAME::create(ActionInterval* action, float period) {                    \
    NAME* ease = new (std::nothrow) NAME();                                     \
    return finish(ease, ease && ease->initWithAction(action, period));          \
  }                                                                             \
  NAME* NAME::clone() const { return create(inner_->clone(), period_); }        \
  EaseElastic* NAME::reverse() const {                                          \
    ActionInterval* inner = inner_->reverse();                                  \
    return inner ? REVERSE::create(inner, period_) : nullptr;                   \
  }                                                                             \
  void NAME::update(float time) { inner_->update(tweenfunc::CURVE(time, period_)); }

GE_EASE_ELASTIC_IMPL(EaseElasticIn, elasticEaseIn, EaseElasticOut)
GE_EASE_ELASTIC_IMPL(EaseElasticOut, elasticEaseOut, EaseElasticIn)
GE_EASE_ELASTIC_IMPL(EaseElasticInOut, elasticEaseInOut, EaseElasticInOut)

#define GE_EASE_IMPL(NAME, CURVE, REVERSE)                                 \
  NAME* NAME::create(ActionInterval* action) {                             \
    NAME* ease = new (std::nothrow) NAME();                                \
    return finish(ease, ease && ease->initWithAction(action));             \
  }                                                                        \
  NAME* NAME::clone() const { return create(inner_->clone()); }            \
  ActionEase* NAME::reverse() const {                                      \
    ActionInterval* inner = inner_->reverse();                             \
    return inner ? REVERSE::create(inner) : nullptr;                       \
  }                                                                        \
  void NAME::update(float time) { inner_->update(tweenfunc::CURVE(time)); }

GE_EASE_IMPL(EaseExponentialIn, expoEaseIn, EaseExponentialOut)
GE_EASE_IMPL(EaseExponentialOut, expoEaseOut, EaseExponentialIn)
GE_EASE_IMPL(EaseExponentialInOut, expoEaseInOut, EaseExponentialInOut)
GE_EASE_IMPL(EaseSineIn, sineEaseIn, EaseSineOut)
GE_EASE_IMPL(EaseSineOut, sineEaseOut, EaseSineIn)
GE_EASE_IMPL(EaseSineInOut, sineEaseInOut, EaseSineInOut)
GE_EASE_IMPL(EaseBounceIn, bounceEaseIn, EaseBounceOut)
GE_EASE_IMPL(EaseBounceOut, bounceEaseOut, EaseBounceIn)
GE_EASE_IMPL(EaseBounceInOut, bounceEaseInOut, EaseBounceInOut)
GE_EASE_IMPL(EaseBackIn, backEaseIn, EaseBackOut)
GE_EASE_IMPL(EaseBackOut, backEaseOut, EaseBackIn)
GE_EASE_IMPL(EaseBackInOut, backEaseInOut, EaseBackInOut)
GE_EASE_IMPL(EaseQuadraticActionIn, quadraticIn, EaseQuadraticActionIn)
GE_EASE_IMPL(EaseQuadraticActionOut, quadraticOut, EaseQuadraticActionOut)
GE_EASE_IMPL(EaseQuadraticActionInOut, quadraticInOut, EaseQuadraticActionInOut)
GE_EASE_IMPL(EaseQuarticActionIn, quartEaseIn, EaseQuarticActionIn)
GE_EASE_IMPL(EaseQuarticActionOut, quartEaseOut, EaseQuarticActionOut)
GE_EASE_IMPL(EaseQuarticActionInOut, quartEaseInOut, EaseQuarticActionInOut)
GE_EASE_IMPL(EaseQuinticActionIn, quintEaseIn, EaseQuinticActionIn)
GE_EASE_IMPL(EaseQuinticActionOut, quintEaseOut, EaseQuinticActionOut)
GE_EASE_IMPL(EaseQuinticActionInOut, quintEaseInOut, EaseQuinticActionInOut)
GE_EASE_IMPL(EaseCircleActionIn, circEaseIn, EaseCircleActionIn)
GE_EASE_IMPL(EaseCircleActionOut, circEaseOut, EaseCircleActionOut)
GE_EASE_IMPL(EaseCircleActionInOut, circEaseInOut, EaseCircleActionInOut)
GE_EASE_IMPL(EaseCubicActionIn, cubicEaseIn, EaseCubicActionIn)
GE_EASE_IMPL(EaseCubicActionOut, cubicEaseOut, EaseCubicActionOut)
GE_EASE_IMPL(EaseCubicActionInOut, cubicEaseInOut, EaseCubicActionInOut)

// ---- Bezier ------------------------------------------------------------------------

EaseBezierAction* EaseBezierAction::create(ActionInterval* action) {
  EaseBezierAction* ease = new (std::nothrow) EaseBezierAction();
  return finish(ease, ease && ease->initWithAction(action));
}

void EaseBezierAction::setBezierParams(float p0, float p1, float p2, float p3) {
  p0_ = p0;
  p1_ = p1;
  p2_ = p2;
  p3_ = p3;
}

EaseBezierAction* EaseBezierAction::clone() const {
  // The inner action is cloned too, so that original and copy do not share one running action. The
  // control values follow separately because create takes just the action.
  EaseBezierAction* ease = create(inner_->clone());
  if (ease) ease->setBezierParams(p0_, p1_, p2_, p3_);
  return ease;
}

EaseBezierAction* EaseBezierAction::reverse() const {
  ActionInterval* inner = inner_->reverse();
  if (!inner) return nullptr;
  EaseBezierAction* ease = create(inner);
  if (ease) ease->setBezierParams(p3_, p2_, p1_, p0_);
  return ease;
}

void EaseBezierAction::update(float time) {
  // The time goes in as the curve parameter itself; no x coordinate is solved for, as a
  // two-dimensional timing curve would need.
  inner_->update(tweenfunc::bezierAt(p0_, p1_, p2_, p3_, time));
}

}  // namespace ge
