#pragma once
// Helpers shared by the armature sources.

#include <math.h>  // sincosf

#include <new>
#include <utility>

#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/math/Mat4.h"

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

/// Whether the matrix only moves, turns and scales in the plane (z and w rows and columns
/// those of the identity).
inline bool isPlanar(const float* m) {
  return m[2] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0 && m[8] == 0 && m[9] == 0 &&
         m[10] == 1 && m[11] == 0 && m[14] == 0 && m[15] == 1;
}

/// The key's a, b, c, d. sincosf gives glibc's sinf and cosf bit for bit, in one reduction.
inline void keyLinearPart(const BaseData& node, float* a, float* b, float* c, float* d) {
  if (node.skewX == -node.skewY) {
    float sine, cosine;
    ::sincosf(node.skewX, &sine, &cosine);
    *a = node.scaleX * cosine;
    *b = node.scaleX * -sine;
    *c = node.scaleY * sine;
    *d = node.scaleY * cosine;
  } else {
    float sineY, cosineY, sineX, cosineX;
    ::sincosf(node.skewY, &sineY, &cosineY);
    ::sincosf(node.skewX, &sineX, &cosineX);
    *a = node.scaleX * cosineY;
    *b = node.scaleX * sineY;
    *c = node.scaleY * sineX;
    *d = node.scaleY * cosineX;
  }
}

}  // namespace internal
}  // namespace studio
