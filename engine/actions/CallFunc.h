#pragma once

#include <functional>

#include "engine/actions/ActionInstant.h"

namespace ge {

using SEL_CallFunc = void (Ref::*)();
using SEL_CallFuncN = void (Ref::*)(Node*);
using SEL_CallFuncND = void (Ref::*)(Node*, void*);
using SEL_CallFuncO = void (Ref::*)(Ref*);

/// Calls a function (or a member function of a retained object) once.
class CallFunc : public ActionInstant {
 public:
  static CallFunc* create(const std::function<void()>& func);
  /// Retains the callback target.
  static CallFunc* create(Ref* target, SEL_CallFunc selector);

  bool initWithFunction(const std::function<void()>& func);
  bool initWithTarget(Ref* target);

  /// Runs the member callback when set, else the function.
  virtual void execute();

  void update(float time) override;
  CallFunc* reverse() const override;
  CallFunc* clone() const override;

  Ref* getTargetCallback() const { return callbackTarget_; }
  void setTargetCallback(Ref* target);

  ~CallFunc() override;

 protected:
  CallFunc() = default;

  Ref* callbackTarget_ = nullptr;  // retained
  SEL_CallFunc memberCallback_ = nullptr;
  std::function<void()> callback_;
};

/// Calls a function with the node the action runs on.
class CallFuncN : public CallFunc {
 public:
  static CallFuncN* create(const std::function<void(Node*)>& func);
  static CallFuncN* create(Ref* target, SEL_CallFuncN selector);

  bool initWithFunction(const std::function<void(Node*)>& func);

  void execute() override;
  CallFuncN* clone() const override;

 protected:
  CallFuncN() = default;

  SEL_CallFuncN memberCallbackN_ = nullptr;
  std::function<void(Node*)> nodeCallback_;
};

/// Calls a member function with the node and an untyped pointer that it does not own.
class __GECallFuncND : public CallFunc {
 public:
  static __GECallFuncND* create(Ref* target, SEL_CallFuncND selector, void* d);

  void execute() override;
  __GECallFuncND* clone() const override;

 protected:
  __GECallFuncND() = default;

  SEL_CallFuncND memberCallbackND_ = nullptr;
  void* userData_ = nullptr;
};

/// Calls a member function with a retained object.
class __GECallFuncO : public CallFunc {
 public:
  static __GECallFuncO* create(Ref* target, SEL_CallFuncO selector, Ref* object);

  void execute() override;
  __GECallFuncO* clone() const override;

  Ref* getObject() const { return callbackObject_; }
  void setObject(Ref* obj);

  ~__GECallFuncO() override;

 protected:
  __GECallFuncO() = default;

  Ref* callbackObject_ = nullptr;  // retained
  SEL_CallFuncO memberCallbackO_ = nullptr;
};

}  // namespace ge
