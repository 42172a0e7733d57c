/*
 * Implements the box on its two corners, each axis treated on its own. An empty box has its
 * corners inverted, so that merge and updateMinMax can grow it from nothing without a special
 * case; transform relies on this when it resets the box and rebuilds it from the moved corners.
 */
#include "engine/3d/AABB.h"

#include <algorithm>

namespace ge {

namespace {
// Larger than the coordinates expected, so the first point added to an empty box replaces both
// corners.
constexpr float kEmptyCorner = 99999.0f;

// Two ranges overlap when the lower end of one lies within the other. [0, 2] and [2, 5] do, as 2
// is within [0, 2]; testing both ways also covers one range enclosing the other.
bool axisOverlaps(float aMin, float aMax, float bMin, float bMax) {
  return (aMin >= bMin && aMin <= bMax) || (bMin >= aMin && bMin <= aMax);
}
}  // namespace

Vec3 AABB::getCenter() const {
  return Vec3((_min.x + _max.x) * 0.5f, (_min.y + _max.y) * 0.5f, (_min.z + _max.z) * 0.5f);
}

void AABB::getCorners(Vec3* dst) const {
  dst[0].set(_min.x, _max.y, _max.z);
  dst[1].set(_min.x, _min.y, _max.z);
  dst[2].set(_max.x, _min.y, _max.z);
  dst[3].set(_max.x, _max.y, _max.z);
  dst[4].set(_max.x, _max.y, _min.z);
  dst[5].set(_max.x, _min.y, _min.z);
  dst[6].set(_min.x, _min.y, _min.z);
  dst[7].set(_min.x, _max.y, _min.z);
}

bool AABB::intersects(const AABB& other) const {
  // A gap on a single axis is enough to keep the boxes apart.
  return axisOverlaps(_min.x, _max.x, other._min.x, other._max.x) &&
         axisOverlaps(_min.y, _max.y, other._min.y, other._max.y) &&
         axisOverlaps(_min.z, _max.z, other._min.z, other._max.z);
}

bool AABB::containPoint(const Vec3& point) const {
  if (point.x < _min.x || point.x > _max.x) return false;
  if (point.y < _min.y || point.y > _max.y) return false;
  if (point.z < _min.z || point.z > _max.z) return false;
  return true;
}

void AABB::merge(const AABB& other) {
  _min.set(std::min(_min.x, other._min.x), std::min(_min.y, other._min.y),
           std::min(_min.z, other._min.z));
  _max.set(std::max(_max.x, other._max.x), std::max(_max.y, other._max.y),
           std::max(_max.z, other._max.z));
}

void AABB::set(const Vec3& min, const Vec3& max) {
  _min = min;
  _max = max;
}

void AABB::reset() {
  _min.set(kEmptyCorner, kEmptyCorner, kEmptyCorner);
  _max.set(-kEmptyCorner, -kEmptyCorner, -kEmptyCorner);
}

bool AABB::isEmpty() const {
  // A flat box or a single point, where min equals max, is not empty.
  return _min.x > _max.x || _min.y > _max.y || _min.z > _max.z;
}

void AABB::updateMinMax(const Vec3* points, long count) {
  for (long i = 0; i < count; ++i) {
    const Vec3& p = points[i];
    if (p.x < _min.x) _min.x = p.x;
    if (p.y < _min.y) _min.y = p.y;
    if (p.z < _min.z) _min.z = p.z;
    // Tested separately from the minimum rather than with else, since the first point after a
    // reset has to set both.
    if (p.x > _max.x) _max.x = p.x;
    if (p.y > _max.y) _max.y = p.y;
    if (p.z > _max.z) _max.z = p.z;
  }
}

void AABB::transform(const Mat4& mat) {
  // The corners are taken before the reset wipes them. The result is again axis-aligned, so a
  // rotation can enlarge it: a 2 x 2 square turned by 45 degrees gets a box about 2.83 wide.
  Vec3 corners[8];
  getCorners(corners);
  for (Vec3& corner : corners) mat.transformPoint(&corner);
  reset();
  updateMinMax(corners, 8);
}

}  // namespace ge
