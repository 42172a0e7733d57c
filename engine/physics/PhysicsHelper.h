#pragma once
// Conversions between engine floats and Chipmunk doubles (include after chipmunk.h).
#include "engine/math/Vec2.h"

namespace ge {

inline cpVect toCp(const Vec2& v) { return cpv(v.x, v.y); }
inline Vec2 toVec2(const cpVect& v) { return Vec2(static_cast<float>(v.x), static_cast<float>(v.y)); }

}  // namespace ge
