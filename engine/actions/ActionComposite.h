#pragma once

#include <cstdarg>

#include "engine/actions/ActionInterval.h"
#include "engine/base/Vector.h"

namespace ge {

/// The do-nothing partner that completes a one-action sequence or spawn. Duration 0.
class ExtraAction : public FiniteTimeAction {
 public:
  static ExtraAction* create();
  ExtraAction* clone() const override;
  ExtraAction* reverse() const override;
  void update(float) override {}
  void step(float) override {}
};

/// Runs two actions one after the other; longer lists fold from the left.
class Sequence : public ActionInterval {
 public:
  /// Null-terminated list. @return null when the first action is null.
  static Sequence* create(FiniteTimeAction* action1, ...);
  static Sequence* createWithVariableList(FiniteTimeAction* action1, va_list args);
  /// @return null for an empty list.
  static Sequence* create(const Vector<FiniteTimeAction*>& arrayOfActions);
  /// Both actions must not be null; both are retained.
  static Sequence* createWithTwoActions(FiniteTimeAction* actionOne, FiniteTimeAction* actionTwo);
  bool initWithTwoActions(FiniteTimeAction* actionOne, FiniteTimeAction* actionTwo);

  Sequence* clone() const override;
  /// Null when either part has no reverse.
  Sequence* reverse() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float t) override;

  ~Sequence() override;

 protected:
  Sequence() = default;

  FiniteTimeAction* actions_[2] = {nullptr, nullptr};
  float split_ = 0.0f;
  int last_ = -1;
};

/// Runs two actions at once; the shorter one is lengthened by a delay.
class Spawn : public ActionInterval {
 public:
  static Spawn* create(FiniteTimeAction* action1, ...);
  static Spawn* createWithVariableList(FiniteTimeAction* action1, va_list args);
  static Spawn* create(const Vector<FiniteTimeAction*>& arrayOfActions);
  static Spawn* createWithTwoActions(FiniteTimeAction* action1, FiniteTimeAction* action2);
  bool initWithTwoActions(FiniteTimeAction* action1, FiniteTimeAction* action2);

  Spawn* clone() const override;
  /// Null when either part has no reverse.
  Spawn* reverse() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float time) override;

  ~Spawn() override;

 protected:
  Spawn() = default;

  FiniteTimeAction* firstAction_ = nullptr;
  FiniteTimeAction* secondAction_ = nullptr;
};

/// Runs an action a number of times. An instant action is applied `times` times.
class Repeat : public ActionInterval {
 public:
  static Repeat* create(FiniteTimeAction* action, unsigned int times);
  bool initWithAction(FiniteTimeAction* pAction, unsigned int times);

  FiniteTimeAction* getInnerAction() const { return innerAction_; }
  void setInnerAction(FiniteTimeAction* action);

  Repeat* clone() const override;
  /// Null when the inner action has no reverse.
  Repeat* reverse() const override;
  bool isDone() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float dt) override;

  ~Repeat() override;

 protected:
  Repeat() = default;

  unsigned int times_ = 0;
  unsigned int total_ = 0;
  float nextDt_ = 0.0f;
  bool actionInstant_ = false;
  FiniteTimeAction* innerAction_ = nullptr;
};

/// Runs an interval action over and over; never done. Stopping it does not stop the
/// inner action.
class RepeatForever : public ActionInterval {
 public:
  static RepeatForever* create(ActionInterval* action);
  bool initWithAction(ActionInterval* action);

  ActionInterval* getInnerAction() const { return innerAction_; }
  void setInnerAction(ActionInterval* action);

  RepeatForever* clone() const override;
  RepeatForever* reverse() const override;
  bool isDone() const override { return false; }
  void startWithTarget(Node* target) override;
  void step(float dt) override;

  ~RepeatForever() override;

 protected:
  RepeatForever() = default;

  ActionInterval* innerAction_ = nullptr;
};

/// Waits.
class DelayTime : public ActionInterval {
 public:
  static DelayTime* create(float d);
  void update(float) override {}
  DelayTime* clone() const override;
  DelayTime* reverse() const override;

 protected:
  DelayTime() = default;
};

/// Plays (a clone of) an action backwards in time.
class ReverseTime : public ActionInterval {
 public:
  static ReverseTime* create(FiniteTimeAction* action);
  /// Retains and stores the action itself.
  bool initWithAction(FiniteTimeAction* action);

  ReverseTime* clone() const override;
  /// A clone of the stored action, played forwards; null when that is not an interval
  /// action.
  ActionInterval* reverse() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float time) override;

  ~ReverseTime() override;

 protected:
  ReverseTime() = default;

  FiniteTimeAction* reversedAction_ = nullptr;
};

}  // namespace ge
