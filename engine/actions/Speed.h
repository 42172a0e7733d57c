#pragma once

#include "engine/actions/ActionInterval.h"

namespace ge {

/// Runs an interval action with its delta times multiplied by a factor. Retains the
/// inner action.
class Speed : public Action {
 public:
  /// @return autoreleased; the action must not be null.
  static Speed* create(ActionInterval* action, float speed);
  bool initWithAction(ActionInterval* action, float speed);

  Speed* clone() const override;
  /// Null when the inner action has no reverse.
  Speed* reverse() const override;
  bool isDone() const override;
  void startWithTarget(Node* target) override;
  void stop() override;
  void step(float dt) override;

  float getSpeed() const { return speed_; }
  void setSpeed(float speed) { speed_ = speed; }
  ActionInterval* getInnerAction() const { return innerAction_; }
  /// Retains the new action (null is accepted) and releases the old one.
  void setInnerAction(ActionInterval* action);

  ~Speed() override;

 protected:
  Speed() = default;

  float speed_ = 0.0f;
  ActionInterval* innerAction_ = nullptr;
};

}  // namespace ge
