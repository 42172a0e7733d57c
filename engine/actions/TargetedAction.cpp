#include "engine/actions/TargetedAction.h"

#include <new>

#include "engine/2d/Node.h"

namespace ge {

TargetedAction* TargetedAction::create(Node* target, FiniteTimeAction* action) {
  TargetedAction* ret = new (std::nothrow) TargetedAction();
  if (!ret) return nullptr;
  ret->initWithTarget(target, action);
  ret->autorelease();
  return ret;
}

bool TargetedAction::initWithTarget(Node* target, FiniteTimeAction* action) {
  ActionInterval::initWithDuration(action->getDuration());
  setForcedTarget(target);
  action->retain();
  if (action_) action_->release();
  action_ = action;
  return true;
}

void TargetedAction::setForcedTarget(Node* forcedTarget) {
  if (forcedTarget_ == forcedTarget) return;
  if (forcedTarget) forcedTarget->retain();
  if (forcedTarget_) forcedTarget_->release();
  forcedTarget_ = forcedTarget;
}

TargetedAction::~TargetedAction() {
  if (forcedTarget_) forcedTarget_->release();
  if (action_) action_->release();
}

TargetedAction* TargetedAction::clone() const { return create(forcedTarget_, action_->clone()); }

TargetedAction* TargetedAction::reverse() const {
  FiniteTimeAction* inner = action_->reverse();
  return inner ? create(forcedTarget_, inner) : nullptr;
}

// The inner action is only updated, never stepped: an inner interval action run this way
// never reports done, so neither does this one until a sequence or spawn ends it.
bool TargetedAction::isDone() const { return action_->isDone(); }

void TargetedAction::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  action_->startWithTarget(forcedTarget_);
}

void TargetedAction::stop() { action_->stop(); }

void TargetedAction::update(float time) { action_->update(time); }

}  // namespace ge
