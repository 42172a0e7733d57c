#pragma once
#include <utility>

namespace KyUI {

/// The two-step creation of the library's objects: runs init(args...) on a new object
/// and autoreleases it. Null stays null; an object whose init fails is released and null
/// returned.
template <typename T, typename... Args>
T* initAutoreleased(T* object, Args&&... args) {
  if (object == nullptr) return nullptr;
  if (!object->init(std::forward<Args>(args)...)) {
    object->release();
    return nullptr;
  }
  object->autorelease();
  return object;
}

}  // namespace KyUI
