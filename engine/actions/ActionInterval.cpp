#include "engine/actions/ActionInterval.h"

#include <algorithm>

namespace ge {

bool ActionInterval::initWithDuration(float d) {
  duration_ = sanitizeDuration(d);
  elapsed_ = 0.0f;
  firstTick_ = true;
  return true;
}

bool ActionInterval::isDone() const { return elapsed_ >= duration_; }

void ActionInterval::startWithTarget(Node* target) {
  FiniteTimeAction::startWithTarget(target);
  elapsed_ = 0.0f;
  firstTick_ = true;
}

void ActionInterval::step(float dt) {
  if (firstTick_) {
    firstTick_ = false;
    elapsed_ = 0.0f;
  } else {
    elapsed_ += dt;
  }
  float t = elapsed_ / std::max(kActionEpsilon, duration_);
  // A NaN progress fails both comparisons and becomes 1.
  if (t < 1.0f) {
    t = t > 0.0f ? t : 0.0f;
  } else {
    t = 1.0f;
  }
  update(t);
}

}  // namespace ge
