#pragma once

#include "engine/math/Vec3.h"

namespace ge {

/// Side of a plane on which a point lies.
enum PointSide {
  IN_PLANE = 0,
  FRONT_PLANE = 1,  ///< the side the normal points to
  BEHIND_PLANE = 2,
};

/// An oriented plane: the points p with normal . p = distance. The normal is
/// unit length after any initialisation. A plain value.
class Plane {
 public:
  /// Normal (0, 0, 1), distance 0.
  Plane();
  Plane(const Vec3& p1, const Vec3& p2, const Vec3& p3);
  Plane(const Vec3& normal, float dist);
  Plane(const Vec3& normal, const Vec3& point);

  /// Through three points: normal = normalised (p2 - p1) x (p3 - p2).
  void initPlane(const Vec3& p1, const Vec3& p2, const Vec3& p3);
  /// From a normal of any length and its distance: both are divided by |normal|.
  void initPlane(const Vec3& normal, float dist);
  /// From a normal (normalised here) and a point on the plane.
  void initPlane(const Vec3& normal, const Vec3& point);

  /// Signed distance of point: normal . point - distance.
  float dist2Plane(const Vec3& point) const;
  /// FRONT_PLANE for a positive signed distance, BEHIND_PLANE for a negative
  /// one, IN_PLANE for exactly 0.
  PointSide getSide(const Vec3& point) const;

  const Vec3& getNormal() const { return normal_; }
  float getDist() const { return dist_; }

 private:
  Vec3 normal_;
  float dist_;
};

}  // namespace ge
