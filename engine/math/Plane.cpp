/*
 * Builds planes from points or normals, scaling the normal to unit length so that dist2Plane, and
 * getSide through it, measure true distances.
 */
#include "engine/math/Plane.h"

namespace ge {

Plane::Plane() : normal_(0.0f, 0.0f, 1.0f), dist_(0.0f) {}

Plane::Plane(const Vec3& p1, const Vec3& p2, const Vec3& p3) { initPlane(p1, p2, p3); }

Plane::Plane(const Vec3& normal, float dist) { initPlane(normal, dist); }

Plane::Plane(const Vec3& normal, const Vec3& point) { initPlane(normal, point); }

void Plane::initPlane(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
  Vec3::cross(p2 - p1, p3 - p2, &normal_);
  normal_.normalize();
  dist_ = normal_.dot(p1);
}

void Plane::initPlane(const Vec3& normal, float dist) {
  // The normal must not have zero length. Normal (0, 0, 2) with dist 6 means z = 3 and is stored
  // as (0, 0, 1) and 3.
  const float k = 1.0f / normal.length();
  normal_ = normal * k;
  dist_ = dist * k;
}

void Plane::initPlane(const Vec3& normal, const Vec3& point) {
  normal_ = normal.getNormalized();
  dist_ = normal_.dot(point);
}

float Plane::dist2Plane(const Vec3& point) const { return normal_.dot(point) - dist_; }

PointSide Plane::getSide(const Vec3& point) const {
  const float d = dist2Plane(point);
  if (d > 0) return FRONT_PLANE;
  if (d < 0) return BEHIND_PLANE;
  return IN_PLANE;
}

}  // namespace ge
