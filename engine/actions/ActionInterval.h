#pragma once

#include "engine/actions/Action.h"

namespace ge {

/// The single-precision machine epsilon; an interval action stores it for a duration of 0.
constexpr float kActionEpsilon = 1.1920929e-7f;

/// An action that turns the time elapsed since its start into a progress from 0 to 1.
/// The delta of the first step after a start is dropped, so `update` first sees 0; the
/// last `update` is with exactly 1, in the step in which the elapsed time reaches the
/// duration.
class ActionInterval : public FiniteTimeAction {
 public:
  /// A duration of exactly 0 is stored as kActionEpsilon; negative ones stay.
  bool initWithDuration(float d);

  float getElapsed() const { return elapsed_; }
  void setAmplitudeRate(float) {}
  float getAmplitudeRate() { return 0.0f; }

  ActionInterval* clone() const override { return nullptr; }
  ActionInterval* reverse() const override { return nullptr; }
  bool isDone() const override;
  void startWithTarget(Node* target) override;
  void step(float dt) override;

 protected:
  ActionInterval() = default;
  static float sanitizeDuration(float d) { return d == 0.0f ? kActionEpsilon : d; }

  float elapsed_ = 0.0f;
  bool firstTick_ = true;
};

}  // namespace ge
