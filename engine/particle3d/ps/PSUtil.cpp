/*
 * Vector geometry helpers for particles: merging bounding spheres, finding a perpendicular and
 * tilting a direction at random.
 */
#include "engine/particle3d/ps/PSUtil.h"

#include <cmath>
#include <cstdlib>

#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"

namespace ge {

void PSSphere::merge(const PSSphere& other) {
  const Vec3 diff = other.center - center;
  const float lengthSq = diff.dot(diff);
  const float radiusDiff = other.radius - radius;
  // One sphere lies inside the other. Equal centres also end here, so length is above zero when it
  // divides below.
  if (radiusDiff * radiusDiff >= lengthSq) {
    if (radiusDiff > 0.0f) *this = other;
    return;
  }
  const float length = std::sqrt(lengthSq);
  Vec3 newCenter = center;
  if (length + other.radius > radius) {
    // Moves the centre along diff until both far sides touch: radii 1 and 1 at distance 4 give t =
    // 0.5 and a radius of 3.
    const float t = (length + radiusDiff) / (2.0f * length);
    newCenter = center + diff * t;
  }
  radius = 0.5f * (length + radius + other.radius);
  center = newCenter;
}

namespace PSUtil {

Vec3 perpendicular(const Vec3& src) {
  Vec3 perp;
  Vec3::cross(src, Vec3(1.0f, 0.0f, 0.0f), &perp);
  // A src along x gives a zero cross product with x, so y takes its place.
  if (perp.lengthSquared() < 1e-12f) Vec3::cross(src, Vec3(0.0f, 1.0f, 0.0f), &perp);
  perp.normalize();
  return perp;
}

Vec3 randomDeviant(const Vec3& src, float angle, const Vec3& up) {
  Vec3 newUp = up.isZero() ? perpendicular(src) : up;
  // Scales rand() by about 1/2^31, so with a RAND_MAX of 2^31 - 1 the spin covers one full turn.
  const float f = static_cast<float>(std::rand()) * 4.656613e-10f;
  const float spin = static_cast<float>(static_cast<double>(f) * 3.141592653589793 * 2.0);
  Quaternion q;
  Quaternion::createFromAxisAngle(src, spin, &q);
  Mat4 m;
  Mat4::createRotation(q, &m);
  m.transformVector(&newUp);
  Quaternion::createFromAxisAngle(newUp, angle, &q);
  Mat4::createRotation(q, &m);
  Vec3 result;
  m.transformVector(src, &result);
  return result;
}

}  // namespace PSUtil
}  // namespace ge
