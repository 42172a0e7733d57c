#pragma once
// Helpers shared by the armature sources.

#include <math.h>  // sincosf

#include <new>
#include <utility>

#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/Skin.h"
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

/// d = a * b for two planar matrices: the products of the general form that are not
/// multiplied by an exact 0 or 1, summed in the same order.
inline void planarMultiply(const float* a, const float* b, float* d) {
  const float d0 = a[0] * b[0] + a[4] * b[1], d1 = a[1] * b[0] + a[5] * b[1];
  const float d4 = a[0] * b[4] + a[4] * b[5], d5 = a[1] * b[4] + a[5] * b[5];
  const float d12 = a[0] * b[12] + a[4] * b[13] + a[12];
  const float d13 = a[1] * b[12] + a[5] * b[13] + a[13];
  d[0] = d0;
  d[1] = d1;
  d[4] = d4;
  d[5] = d5;
  d[12] = d12;
  d[13] = d13;
  d[2] = d[3] = d[6] = d[7] = d[8] = d[9] = d[11] = d[14] = 0;
  d[10] = d[15] = 1;
}

}  // namespace internal

inline void Skin::applyBoneTransform(const ge::Mat4& boneTransform, bool knownPlanar) {
  // Straight into the node's transform, as setNodeToParentTransform stores it.
  if (skinPlanar_ && (knownPlanar || internal::isPlanar(boneTransform.m)))
    internal::planarMultiply(boneTransform.m, skinTransform_.m, transform_.m);
  else
    ge::Mat4::multiply(boneTransform, skinTransform_, &transform_);
  transformDirty_ = false;
  transformUpdated_ = true;
}

}  // namespace studio
