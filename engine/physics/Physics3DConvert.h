#pragma once
// Engine <-> Bullet value conversions. Included by the 3D physics sources only.
#include <LinearMath/btTransform.h>

#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"

namespace ge {
namespace phys3d {

inline btVector3 toBt(const Vec3& v) { return btVector3(v.x, v.y, v.z); }
inline Vec3 toVec3(const btVector3& v) { return Vec3(v.x(), v.y(), v.z()); }

/// Basis rows (m0, m4, m8), (m1, m5, m9), (m2, m6, m10); origin (m12, m13, m14).
inline btTransform toBt(const Mat4& m) {
  btTransform t;
  t.getBasis().setValue(m.m[0], m.m[4], m.m[8], m.m[1], m.m[5], m.m[9], m.m[2], m.m[6],
                        m.m[10]);
  t.setOrigin(btVector3(m.m[12], m.m[13], m.m[14]));
  return t;
}

inline Mat4 toMat4(const btTransform& t) {
  Mat4 m;
  const btMatrix3x3& b = t.getBasis();
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m.m[col * 4 + row] = b[row][col];
  m.m[12] = t.getOrigin().x();
  m.m[13] = t.getOrigin().y();
  m.m[14] = t.getOrigin().z();
  return m;
}

}  // namespace phys3d
}  // namespace ge
