/*
 * Runs a callback as an instant action. update calls the virtual execute, and each subclass
 * overrides that to pass its own arguments: the node, the node with a raw pointer, or a stored
 * object. The factories fill in either a function or a retained target with a member pointer, and
 * clone builds a new action from the same parts.
 */
#include "engine/actions/CallFunc.h"

#include <new>

namespace ge {

CallFunc* CallFunc::create(const std::function<void()>& func) {
  CallFunc* ret = new (std::nothrow) CallFunc();
  if (!ret) return nullptr;
  ret->initWithFunction(func);
  ret->autorelease();
  return ret;
}

CallFunc* CallFunc::create(Ref* target, SEL_CallFunc selector) {
  CallFunc* ret = new (std::nothrow) CallFunc();
  if (!ret) return nullptr;
  ret->initWithTarget(target);
  // A null target or selector is accepted here; execute then skips the member call.
  ret->memberCallback_ = selector;
  ret->autorelease();
  return ret;
}

bool CallFunc::initWithFunction(const std::function<void()>& func) {
  callback_ = func;
  return true;
}

bool CallFunc::initWithTarget(Ref* target) {
  setTargetCallback(target);
  return true;
}

void CallFunc::setTargetCallback(Ref* target) {
  // Retaining first keeps the object alive when the same target is set again and this action holds
  // its last reference.
  if (target) target->retain();
  if (callbackTarget_) callbackTarget_->release();
  callbackTarget_ = target;
}

CallFunc::~CallFunc() {
  if (callbackTarget_) callbackTarget_->release();
}

void CallFunc::execute() {
  // The member callback wins if both kinds are set. An empty function is skipped, since calling it
  // would throw std::bad_function_call.
  if (memberCallback_ && callbackTarget_) {
    (callbackTarget_->*memberCallback_)();
  } else if (callback_) {
    callback_();
  }
}

void CallFunc::update(float) { execute(); }

// clone is virtual, so reversing a subclass gives an action of that subclass with the same
// callback.
CallFunc* CallFunc::reverse() const { return clone(); }

CallFunc* CallFunc::clone() const {
  if (callbackTarget_) return create(callbackTarget_, memberCallback_);
  if (callback_) return create(callback_);
  // With neither target nor function, the copy is an action that does nothing.
  return create(std::function<void()>());
}

CallFuncN* CallFuncN::create(const std::function<void(Node*)>& func) {
  CallFuncN* ret = new (std::nothrow) CallFuncN();
  if (!ret) return nullptr;
  ret->initWithFunction(func);
  ret->autorelease();
  return ret;
}

CallFuncN* CallFuncN::create(Ref* target, SEL_CallFuncN selector) {
  CallFuncN* ret = new (std::nothrow) CallFuncN();
  if (!ret) return nullptr;
  ret->initWithTarget(target);
  // Kept apart from the base class's memberCallback_, which stays null, as its signature takes no
  // node.
  ret->memberCallbackN_ = selector;
  ret->autorelease();
  return ret;
}

bool CallFuncN::initWithFunction(const std::function<void(Node*)>& func) {
  // Fills nodeCallback_ and leaves the base callback_ empty; the execute below reads only the
  // former.
  nodeCallback_ = func;
  return true;
}

void CallFuncN::execute() {
  if (memberCallbackN_ && callbackTarget_) {
    (callbackTarget_->*memberCallbackN_)(target_);
  } else if (nodeCallback_) {
    nodeCallback_(target_);
  }
}

CallFuncN* CallFuncN::clone() const {
  if (callbackTarget_) return create(callbackTarget_, memberCallbackN_);
  // Also covers an empty function, which gives a copy that calls nothing.
  return create(nodeCallback_);
}

__GECallFuncND* __GECallFuncND::create(Ref* target, SEL_CallFuncND selector, void* d) {
  __GECallFuncND* ret = new (std::nothrow) __GECallFuncND();
  if (!ret) return nullptr;
  ret->initWithTarget(target);
  ret->memberCallbackND_ = selector;
  // Stored as a bare pointer, so the caller must keep the data valid for as long as this action or
  // a clone may run.
  ret->userData_ = d;
  ret->autorelease();
  return ret;
}

void __GECallFuncND::execute() {
  if (memberCallbackND_ && callbackTarget_) (callbackTarget_->*memberCallbackND_)(target_, userData_);
}

__GECallFuncND* __GECallFuncND::clone() const {
  if (callbackTarget_) return create(callbackTarget_, memberCallbackND_, userData_);
  // Without a target execute calls nothing, so an empty action is an equivalent copy.
  return create(nullptr, nullptr, nullptr);
}

__GECallFuncO* __GECallFuncO::create(Ref* target, SEL_CallFuncO selector, Ref* object) {
  __GECallFuncO* ret = new (std::nothrow) __GECallFuncO();
  if (!ret) return nullptr;
  ret->initWithTarget(target);
  ret->memberCallbackO_ = selector;
  ret->setObject(object);
  ret->autorelease();
  return ret;
}

void __GECallFuncO::setObject(Ref* obj) {
  // Returning early for the same object matters because the old one is released before the new one
  // is retained.
  if (obj == callbackObject_) return;
  if (callbackObject_) callbackObject_->release();
  callbackObject_ = obj;
  if (callbackObject_) callbackObject_->retain();
}

__GECallFuncO::~__GECallFuncO() {
  // Releases only the argument object; the base destructor then releases the callback target.
  if (callbackObject_) callbackObject_->release();
}

void __GECallFuncO::execute() {
  // The object may be null and is passed on as it is, so the callback must allow for that.
  if (memberCallbackO_ && callbackTarget_) (callbackTarget_->*memberCallbackO_)(callbackObject_);
}

__GECallFuncO* __GECallFuncO::clone() const {
  // The copy shares the argument object and takes its own reference, so either action may go
  // first.
  if (callbackTarget_) return create(callbackTarget_, memberCallbackO_, callbackObject_);
  return create(nullptr, nullptr, nullptr);
}

}  // namespace ge
