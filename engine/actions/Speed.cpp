/*
 * Wraps an interval action and forwards start, step, stop and the done test to it, scaling only
 * the delta time.
 */
#include "engine/actions/Speed.h"

#include <new>

namespace ge {

Speed* Speed::create(ActionInterval* action, float speed) {
  Speed* ret = new (std::nothrow) Speed();
  if (ret && ret->initWithAction(action, speed)) {
    ret->autorelease();
    return ret;
  }
  delete ret;
  return nullptr;
}

bool Speed::initWithAction(ActionInterval* action, float speed) {
  action->retain();
  if (innerAction_) innerAction_->release();
  innerAction_ = action;
  speed_ = speed;
  return true;
}

Speed::~Speed() {
  if (innerAction_) innerAction_->release();
}

// The inner action is cloned too, so that the copy has its own progress.
Speed* Speed::clone() const { return create(innerAction_->clone(), speed_); }

Speed* Speed::reverse() const {
  // Wrapping a missing reverse would leave a speed that crashes when stepped.
  ActionInterval* inner = innerAction_->reverse();
  return inner ? create(inner, speed_) : nullptr;
}

bool Speed::isDone() const { return innerAction_->isDone(); }

void Speed::startWithTarget(Node* target) {
  Action::startWithTarget(target);
  innerAction_->startWithTarget(target);
}

void Speed::stop() {
  innerAction_->stop();
  Action::stop();
}

// At speed 2, a delta of 0.5 advances the inner action by 1; at 0 it stands still.
void Speed::step(float dt) { innerAction_->step(dt * speed_); }

void Speed::setInnerAction(ActionInterval* action) {
  // The old action is released before the new one is retained, so without this return setting the
  // same action could free it.
  if (innerAction_ == action) return;
  if (innerAction_) innerAction_->release();
  innerAction_ = action;
  if (innerAction_) innerAction_->retain();
}

}  // namespace ge
