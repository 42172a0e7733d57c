#pragma once

namespace KyUI {

// The create functions' common end: a new object that fails init is deleted (null is
// returned); one that passes is autoreleased.
template <class T>
T* initAndAutorelease(T* object) {
  if (!object->init()) {
    delete object;
    return nullptr;
  }
  object->autorelease();
  return object;
}

}  // namespace KyUI
