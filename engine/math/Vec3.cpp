/*
 * Implements the out-of-line operations of a three-float vector: colour conversion, angle,
 * clamping, cross product, lengths and smoothing. The in-place clamp and cross forward to the
 * static forms with this as both input and dst, so those forms must tolerate that overlap.
 */
#include "engine/math/Vec3.h"

#include <cmath>

#include "engine/math/MathBase.h"
#include "engine/math/MathUtil.h"

namespace ge {

// Bits above the low 24 are ignored. 0xFF8000 gives (1, 128/255, 0).
Vec3 Vec3::fromColor(unsigned int color) {
  return Vec3(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
              (color & 0xFF) / 255.0f);
}

float Vec3::angle(const Vec3& a, const Vec3& b) {
  Vec3 c;
  cross(a, b, &c);
  return std::atan2(c.length() + kMathAngleBias, a.dot(b));
}

void Vec3::add(const Vec3& a, const Vec3& b, Vec3* dst) {
  dst->x = a.x + b.x;
  dst->y = a.y + b.y;
  dst->z = a.z + b.z;
}

void Vec3::subtract(const Vec3& a, const Vec3& b, Vec3* dst) {
  dst->x = a.x - b.x;
  dst->y = a.y - b.y;
  dst->z = a.z - b.z;
}

void Vec3::clamp(const Vec3& min, const Vec3& max) { clamp(*this, min, max, this); }

void Vec3::clamp(const Vec3& v, const Vec3& min, const Vec3& max, Vec3* dst) {
  float c[3] = {v.x, v.y, v.z};
  const float lo[3] = {min.x, min.y, min.z}, hi[3] = {max.x, max.y, max.z};
  for (int i = 0; i < 3; ++i) {
    if (c[i] < lo[i]) c[i] = lo[i];
    if (c[i] > hi[i]) c[i] = hi[i];
  }
  dst->set(c[0], c[1], c[2]);
}

void Vec3::cross(const Vec3& v) { cross(*this, v, this); }

void Vec3::cross(const Vec3& a, const Vec3& b, Vec3* dst) {
  // Passes each vector as a float array, which relies on x, y and z being declared adjacent and in
  // that order.
  MathUtil::crossVec3(&a.x, &b.x, &dst->x);
}

float Vec3::length() const { return std::sqrt(x * x + y * y + z * z); }

float Vec3::distance(const Vec3& v) const { return std::sqrt(distanceSquared(v)); }

float Vec3::distanceSquared(const Vec3& v) const {
  const float dx = v.x - x, dy = v.y - y, dz = v.z - z;
  return dx * dx + dy * dy + dz * dz;
}

void Vec3::normalize() {
  float n = x * x + y * y + z * z;
  if (n == 1.0f) return;  // already unit: keep it bit for bit
  n = std::sqrt(n);
  // Leaves a zero vector unchanged instead of dividing by zero.
  if (n < kMathTinyLength) return;
  n = 1.0f / n;
  x *= n;
  y *= n;
  z *= n;
}

Vec3 Vec3::getNormalized() const {
  Vec3 v(*this);
  v.normalize();
  return v;
}

void Vec3::smooth(const Vec3& target, float elapsedTime, float responseTime) {
  // The fraction stays below 1 for a positive responseTime: elapsed 1 and response 3 move a
  // quarter of the way. A responseTime of 0 lands on the target in one step.
  if (elapsedTime > 0) *this += (target - *this) * (elapsedTime / (elapsedTime + responseTime));
}

}  // namespace ge
