#pragma once

#include "engine/actions/ActionInterval.h"

namespace ge {

/// Runs an action on another node than its own target (the forced target, retained).
/// Done when the inner action is done or its own duration is up.
class TargetedAction : public ActionInterval {
 public:
  static TargetedAction* create(Node* target, FiniteTimeAction* action);
  bool initWithTarget(Node* target, FiniteTimeAction* action);

  void setForcedTarget(Node* forcedTarget);
  Node* getForcedTarget() const { return forcedTarget_; }

  TargetedAction* clone() const override;
  /// Null when the inner action has no reverse.
  TargetedAction* reverse() const override;
  bool isDone() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void update(float time) override;

  ~TargetedAction() override;

 protected:
  TargetedAction() = default;

  FiniteTimeAction* action_ = nullptr;  // retained
  Node* forcedTarget_ = nullptr;        // retained
};

}  // namespace ge
