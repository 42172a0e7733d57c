#pragma once
#include <new>

#include "engine/base/Clonable.h"
#include "engine/base/DataVisitor.h"
#include "engine/base/Ref.h"

namespace ge {

/// Reference-counted holders of one number or boolean, for containers of Ref objects.
/// create returns a new autoreleased object; clone an autoreleased copy.
template <typename T>
class __NumberValue : public Ref, public Clonable {
 public:
  explicit __NumberValue(T v) : value_(v) {}
  T getValue() const { return value_; }

 protected:
  template <typename Self>
  static Self* make(T v) {
    Self* object = new (std::nothrow) Self(v);
    if (object != nullptr) object->autorelease();
    return object;
  }

 private:
  T value_;
};

class __Integer : public __NumberValue<int> {
 public:
  using __NumberValue::__NumberValue;
  static __Integer* create(int v) { return make<__Integer>(v); }
  /// Hands the object to the visitor's integer visit.
  virtual void acceptVisitor(DataVisitor& visitor) { visitor.visit(this); }
  __Integer* clone() const override { return create(getValue()); }
};

class __Float : public __NumberValue<float> {
 public:
  using __NumberValue::__NumberValue;
  static __Float* create(float v) { return make<__Float>(v); }
  __Float* clone() const override { return create(getValue()); }
};

class __Double : public __NumberValue<double> {
 public:
  using __NumberValue::__NumberValue;
  static __Double* create(double v) { return make<__Double>(v); }
  __Double* clone() const override { return create(getValue()); }
};

class __Bool : public __NumberValue<bool> {
 public:
  using __NumberValue::__NumberValue;
  static __Bool* create(bool v) { return make<__Bool>(v); }
  __Bool* clone() const override { return create(getValue()); }
};

}  // namespace ge
