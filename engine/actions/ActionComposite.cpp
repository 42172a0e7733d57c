/*
 * Builds actions out of other actions: in order, side by side, repeated, or with time running
 * backwards. A parent retains its children, passes them its target and translates its own progress
 * into theirs, which lets parents be nested freely. RepeatForever instead steps its child with
 * real time and restarts it with the time left over. Children must not be null, since the init
 * methods read them at once, and a parent must be started before it is updated.
 */
#include "engine/actions/ActionComposite.h"

#include <cmath>
#include <new>

#include "engine/actions/ActionInstant.h"

namespace ge {

namespace {

// Deletes an object whose init failed, as nothing else holds it yet, and hands out a good one
// autoreleased; a parent that stores it takes its own reference.
template <class T>
T* finish(T* action, bool ok) {
  if (!action) return nullptr;
  if (!ok) {
    delete action;
    return nullptr;
  }
  action->autorelease();
  return action;
}

// Retains before it releases, so storing the action a slot already holds cannot drop its last
// reference. A null action empties the slot.
void setRetained(FiniteTimeAction** slot, FiniteTimeAction* action) {
  if (action) action->retain();
  if (*slot) (*slot)->release();
  *slot = action;
}

}  // namespace

// ---- ExtraAction -------------------------------------------------------------------

ExtraAction* ExtraAction::create() { return finish(new (std::nothrow) ExtraAction(), true); }
ExtraAction* ExtraAction::clone() const { return create(); }
ExtraAction* ExtraAction::reverse() const { return create(); }

// ---- Sequence ----------------------------------------------------------------------

Sequence* Sequence::createWithTwoActions(FiniteTimeAction* one, FiniteTimeAction* two) {
  Sequence* seq = new (std::nothrow) Sequence();
  return finish(seq, seq && seq->initWithTwoActions(one, two));
}

Sequence* Sequence::create(FiniteTimeAction* action1, ...) {
  va_list params;
  va_start(params, action1);
  Sequence* ret = createWithVariableList(action1, params);
  va_end(params);
  return ret;
}

// The arguments must end in a null pointer, which is what stops the loop. More than two actions
// nest to the left: a, b, c becomes ((a, b), c).
Sequence* Sequence::createWithVariableList(FiniteTimeAction* action1, va_list args) {
  if (!action1) return nullptr;
  FiniteTimeAction* now = va_arg(args, FiniteTimeAction*);
  // A lone action is paired with a filler, because a Sequence is built from exactly two parts.
  if (!now) return createWithTwoActions(action1, ExtraAction::create());
  FiniteTimeAction* prev = createWithTwoActions(action1, now);
  while ((now = va_arg(args, FiniteTimeAction*)) != nullptr) {
    prev = createWithTwoActions(prev, now);
  }
  return static_cast<Sequence*>(prev);
}

Sequence* Sequence::create(const Vector<FiniteTimeAction*>& arrayOfActions) {
  ssize_t count = arrayOfActions.size();
  if (count == 0) return nullptr;
  if (count == 1) return createWithTwoActions(arrayOfActions.at(0), ExtraAction::create());
  FiniteTimeAction* prev = arrayOfActions.at(0);
  for (ssize_t i = 1; i < count; ++i) prev = createWithTwoActions(prev, arrayOfActions.at(i));
  return static_cast<Sequence*>(prev);
}

bool Sequence::initWithTwoActions(FiniteTimeAction* one, FiniteTimeAction* two) {
  ActionInterval::initWithDuration(one->getDuration() + two->getDuration());
  setRetained(&actions_[0], one);
  setRetained(&actions_[1], two);
  return true;
}

Sequence::~Sequence() {
  if (actions_[0]) actions_[0]->release();
  if (actions_[1]) actions_[1]->release();
}

Sequence* Sequence::clone() const {
  return createWithTwoActions(actions_[0]->clone(), actions_[1]->clone());
}

Sequence* Sequence::reverse() const {
  // The parts are reversed and also swap places; if either has no reverse, the whole has none.
  FiniteTimeAction* second = actions_[1]->reverse();
  FiniteTimeAction* first = actions_[0]->reverse();
  if (!second || !first) return nullptr;
  return createWithTwoActions(second, first);
}

void Sequence::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  // The progress at which the second part begins: 1 s followed by 3 s gives 0.25.
  split_ = actions_[0]->getDuration() / duration_;
  last_ = -1;
}

void Sequence::stop() {
  if (last_ != -1) actions_[last_]->stop();
  ActionInterval::stop();
}

void Sequence::update(float t) {
  int found;
  float newT;
  if (t < split_) {
    found = 0;
    // With a split of 0.25, progress 0.1 is 0.4 of the first part, and 0.5 is a third of the
    // second. The guards here and below cover a part without length, which would divide by zero.
    newT = split_ != 0.0f ? t / split_ : 1.0f;
    // Falling progress arises under ReverseTime, for example. The second part is taken back to its
    // beginning before the first is started again below.
    if (last_ == 1) {
      // Ran backwards into the first part.
      actions_[1]->update(0.0f);
      actions_[1]->stop();
    }
  } else {
    found = 1;
    newT = split_ == 1.0f ? 1.0f : (t - split_) / (1.0f - split_);
    // A long frame can do this, and with a split of 0 even progress 0 lands here. The first part
    // must still take effect, so it is run to its end before the second one starts.
    if (last_ == -1) {
      // The first part was jumped over.
      actions_[0]->startWithTarget(target_);
      actions_[0]->update(1.0f);
      actions_[0]->stop();
    } else if (last_ == 0) {
      actions_[0]->update(1.0f);
      actions_[0]->stop();
    }
  }
  // A part that reports it is done is left alone until the other part has run.
  if (found == last_ && actions_[found]->isDone()) return;
  if (found != last_) actions_[found]->startWithTarget(target_);
  actions_[found]->update(newT);
  last_ = found;
}

// ---- Spawn -------------------------------------------------------------------------

Spawn* Spawn::createWithTwoActions(FiniteTimeAction* action1, FiniteTimeAction* action2) {
  Spawn* spawn = new (std::nothrow) Spawn();
  return finish(spawn, spawn && spawn->initWithTwoActions(action1, action2));
}

Spawn* Spawn::create(FiniteTimeAction* action1, ...) {
  va_list params;
  va_start(params, action1);
  Spawn* ret = createWithVariableList(action1, params);
  va_end(params);
  return ret;
}

// Nested the same way as a Sequence's list. Each level lasts as long as its longer side, so the
// outermost one lasts as long as the longest action.
Spawn* Spawn::createWithVariableList(FiniteTimeAction* action1, va_list args) {
  if (!action1) return nullptr;
  FiniteTimeAction* now = va_arg(args, FiniteTimeAction*);
  if (!now) return createWithTwoActions(action1, ExtraAction::create());
  FiniteTimeAction* prev = createWithTwoActions(action1, now);
  while ((now = va_arg(args, FiniteTimeAction*)) != nullptr) {
    prev = createWithTwoActions(prev, now);
  }
  return static_cast<Spawn*>(prev);
}

Spawn* Spawn::create(const Vector<FiniteTimeAction*>& arrayOfActions) {
  ssize_t count = arrayOfActions.size();
  if (count == 0) return nullptr;
  if (count == 1) return createWithTwoActions(arrayOfActions.at(0), ExtraAction::create());
  FiniteTimeAction* prev = arrayOfActions.at(0);
  for (ssize_t i = 1; i < count; ++i) prev = createWithTwoActions(prev, arrayOfActions.at(i));
  return static_cast<Spawn*>(prev);
}

bool Spawn::initWithTwoActions(FiniteTimeAction* action1, FiniteTimeAction* action2) {
  float d1 = action1->getDuration();
  float d2 = action2->getDuration();
  ActionInterval::initWithDuration(d1 > d2 ? d1 : d2);
  FiniteTimeAction* one = action1;
  FiniteTimeAction* two = action2;
  // update gives both sides the same progress, so they must last equally long: 2 s beside 5 s
  // becomes a sequence of the 2 s action and a 3 s delay. Without the delay the short action would
  // be stretched to 5 s.
  if (d1 > d2) {
    two = Sequence::createWithTwoActions(action2, DelayTime::create(d1 - d2));
  } else if (d1 < d2) {
    one = Sequence::createWithTwoActions(action1, DelayTime::create(d2 - d1));
  }
  setRetained(&firstAction_, one);
  setRetained(&secondAction_, two);
  return true;
}

Spawn::~Spawn() {
  if (firstAction_) firstAction_->release();
  if (secondAction_) secondAction_->release();
}

Spawn* Spawn::clone() const { return createWithTwoActions(firstAction_->clone(), secondAction_->clone()); }

Spawn* Spawn::reverse() const {
  // The padded sides are reversed, so the delay moves to the front: an action that ran from 0 to 2
  // s of 5 s now runs from 3 to 5 s.
  FiniteTimeAction* one = firstAction_->reverse();
  FiniteTimeAction* two = secondAction_->reverse();
  if (!one || !two) return nullptr;
  return createWithTwoActions(one, two);
}

void Spawn::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  firstAction_->startWithTarget(target);
  secondAction_->startWithTarget(target);
}

void Spawn::stop() {
  firstAction_->stop();
  secondAction_->stop();
  ActionInterval::stop();
}

void Spawn::update(float time) {
  if (firstAction_) firstAction_->update(time);
  if (secondAction_) secondAction_->update(time);
}

// ---- Repeat ------------------------------------------------------------------------

Repeat* Repeat::create(FiniteTimeAction* action, unsigned int times) {
  Repeat* repeat = new (std::nothrow) Repeat();
  return finish(repeat, repeat && repeat->initWithAction(action, times));
}

bool Repeat::initWithAction(FiniteTimeAction* action, unsigned int times) {
  ActionInterval::initWithDuration(action->getDuration() * times);
  times_ = times;
  setInnerAction(action);
  // An instant action is applied only when a repetition ends: once less than the count.
  actionInstant_ = dynamic_cast<ActionInstant*>(action) != nullptr;
  if (actionInstant_ && times_ > 0) --times_;
  total_ = 0;
  return true;
}

void Repeat::setInnerAction(FiniteTimeAction* action) {
  if (innerAction_ == action) return;
  setRetained(&innerAction_, action);
}

Repeat::~Repeat() {
  if (innerAction_) innerAction_->release();
}

Repeat* Repeat::clone() const { return create(innerAction_->clone(), times_); }

Repeat* Repeat::reverse() const {
  FiniteTimeAction* inner = innerAction_->reverse();
  return inner ? create(inner, times_) : nullptr;
}

// Decided by the number of finished repetitions, not by the elapsed time.
bool Repeat::isDone() const { return total_ == times_; }

void Repeat::startWithTarget(Node* target) {
  total_ = 0;
  // The progress at which the first repetition ends, 0.25 for 4 repetitions.
  nextDt_ = innerAction_->getDuration() / duration_;
  ActionInterval::startWithTarget(target);
  innerAction_->startWithTarget(target);
}

void Repeat::stop() {
  innerAction_->stop();
  ActionInterval::stop();
}

void Repeat::update(float dt) {
  float share = innerAction_->getDuration() / duration_;
  // Still inside the current repetition: with 4 of them, 0.3 gives fmodf(1.2, 1) = 0.2 of the
  // second. NaN fails both comparisons, so without its own test it would reach the counting code
  // below.
  if (dt < nextDt_ || std::isnan(dt)) {
    innerAction_->update(fmodf(dt * times_, 1.0f));
    return;
  }
  if (dt > nextDt_) {
    // Each pass closes one repetition and opens the next, so several can end in one frame. With 4
    // repetitions and a jump from 0 to 0.6, two passes leave total_ at 2 and nextDt_ at 0.75; the
    // inner action then gets (0.6 - 0.5) / 0.25 = 0.4.
    while (total_ < times_) {
      innerAction_->update(1.0f);
      total_++;
      innerAction_->stop();
      innerAction_->startWithTarget(target_);
      nextDt_ = share * (total_ + 1);
      if (!(dt > nextDt_)) break;
    }
  }
  // At exactly 1 the last boundary is reached but not passed, so the loop does not count the final
  // repetition and this line does.
  if (dt >= 1.0f && total_ < times_) total_++;
  if (actionInstant_) return;
  if (total_ == times_) {
    innerAction_->update(1.0f);
    innerAction_->stop();
  } else {
    // The time since the current repetition began, as the inner action's own progress.
    innerAction_->update((dt - (nextDt_ - share)) / share);
  }
}

// ---- RepeatForever -----------------------------------------------------------------

RepeatForever* RepeatForever::create(ActionInterval* action) {
  RepeatForever* ret = new (std::nothrow) RepeatForever();
  return finish(ret, ret && ret->initWithAction(action));
}

bool RepeatForever::initWithAction(ActionInterval* action) {
  action->retain();
  innerAction_ = action;
  return true;
}

void RepeatForever::setInnerAction(ActionInterval* action) {
  if (innerAction_ == action) return;
  if (action) action->retain();
  if (innerAction_) innerAction_->release();
  innerAction_ = action;
}

RepeatForever::~RepeatForever() {
  if (innerAction_) innerAction_->release();
}

RepeatForever* RepeatForever::clone() const { return create(innerAction_->clone()); }

RepeatForever* RepeatForever::reverse() const {
  ActionInterval* inner = innerAction_->reverse();
  return inner ? create(inner) : nullptr;
}

void RepeatForever::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  innerAction_->startWithTarget(target);
}

void RepeatForever::step(float dt) {
  innerAction_->step(dt);
  if (innerAction_->isDone()) {
    float innerDuration = innerAction_->getDuration();
    float diff = innerAction_->getElapsed() - innerDuration;
    // Whole repetitions missed in a long frame are dropped: an inner action of 1 s with 2.3 s
    // elapsed has diff 1.3, which becomes 0.3. Carrying the remainder over keeps the loop in time
    // with the clock.
    if (diff > innerDuration) diff = fmodf(diff, innerDuration);
    innerAction_->startWithTarget(target_);
    // The first step after a start is the dropped one: it updates to 0.
    innerAction_->step(0.0f);
    innerAction_->step(diff);
  }
}

// ---- DelayTime ---------------------------------------------------------------------

DelayTime* DelayTime::create(float d) {
  DelayTime* ret = new (std::nothrow) DelayTime();
  return finish(ret, ret && ret->initWithDuration(d));
}

DelayTime* DelayTime::clone() const { return create(duration_); }
DelayTime* DelayTime::reverse() const { return create(duration_); }

// ---- ReverseTime -------------------------------------------------------------------

ReverseTime* ReverseTime::create(FiniteTimeAction* action) {
  ReverseTime* ret = new (std::nothrow) ReverseTime();
  // Wraps a clone, so the action passed in can still be run on its own.
  return finish(ret, ret && ret->initWithAction(action->clone()));
}

bool ReverseTime::initWithAction(FiniteTimeAction* action) {
  ActionInterval::initWithDuration(action->getDuration());
  setRetained(&reversedAction_, action);
  return true;
}

ReverseTime::~ReverseTime() {
  if (reversedAction_) reversedAction_->release();
}

ReverseTime* ReverseTime::clone() const { return create(reversedAction_); }

ActionInterval* ReverseTime::reverse() const {
  // Reversing twice gives the forward action again; the cast yields null when the inner action is
  // not an ActionInterval.
  return dynamic_cast<ActionInterval*>(reversedAction_->clone());
}

void ReverseTime::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  reversedAction_->startWithTarget(target);
}

void ReverseTime::stop() {
  reversedAction_->stop();
  ActionInterval::stop();
}

void ReverseTime::update(float time) {
  // Progress 0.25 outside is 0.75 inside, so an update at 0 puts the inner action at its end.
  if (reversedAction_) reversedAction_->update(1.0f - time);
}

}  // namespace ge
