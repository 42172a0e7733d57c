#pragma once

#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"

namespace ge {

/// Axis-aligned box in 3D; a plain value. The empty box has the finite corners
/// (99999, 99999, 99999) and (-99999, -99999, -99999); nothing keeps min <= max.
class AABB {
 public:
  AABB() { reset(); }
  AABB(const Vec3& min, const Vec3& max) : _min(min), _max(max) {}
  AABB(const AABB& other) = default;
  AABB& operator=(const AABB& other) = default;

  Vec3 getCenter() const;
  /// Eight corners: the face z = max counter-clockwise from (min.x, max.y), then z = min.
  void getCorners(Vec3* dst) const;
  /// Touching faces count as overlap.
  bool intersects(const AABB& other) const;
  /// Faces and edges count as inside.
  bool containPoint(const Vec3& point) const;
  void merge(const AABB& other);
  void set(const Vec3& min, const Vec3& max);
  void reset();
  bool isEmpty() const;
  /// Grows the box by the points (none when count <= 0); does not reset first.
  void updateMinMax(const Vec3* points, long count);
  /// The box around the eight corners moved as points by mat (no division by w).
  void transform(const Mat4& mat);

  Vec3 _min;
  Vec3 _max;
};

}  // namespace ge
