#pragma once
// Helpers shared by the armature sources.

#include <new>
#include <utility>

namespace studio {
namespace internal {

/// A new T initialised by init(args...) and autoreleased; null when either fails.
template <class T, class... Args>
T* createWithInit(Args&&... args) {
  T* object = new (std::nothrow) T();
  if (object && object->init(std::forward<Args>(args)...)) {
    object->autorelease();
    return object;
  }
  delete object;
  return nullptr;
}

/// Retains value, releases what field held and stores value; nothing when they are one.
template <class T>
void replaceRetained(T*& field, T* value) {
  if (field == value) return;
  if (value) value->retain();
  if (field) field->release();
  field = value;
}

}  // namespace internal
}  // namespace studio
