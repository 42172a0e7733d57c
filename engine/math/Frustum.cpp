#include "engine/math/Frustum.h"

#include "engine/math/Mat4.h"

namespace ge {

bool Frustum::initFrustum(const Mat4& viewProjection) {
  initialized_ = true;
  createPlane(viewProjection);
  return true;
}

void Frustum::createPlane(const Mat4& viewProjection) {
  // Row r of the matrix is m[r], m[r + 4], m[r + 8], m[r + 12]; each plane is
  // the projective row plus or minus one of the first three rows.
  const float* m = viewProjection.m;
  const Vec3 r3(m[3], m[7], m[11]);
  const float w = m[15];
  const Vec3 r0(m[0], m[4], m[8]);
  const Vec3 r1(m[1], m[5], m[9]);
  const Vec3 r2(m[2], m[6], m[10]);
  planes_[kLeft].initPlane(-(r3 + r0), w + m[12]);
  planes_[kRight].initPlane(-(r3 - r0), w - m[12]);
  planes_[kBottom].initPlane(-(r3 + r1), w + m[13]);
  planes_[kTop].initPlane(-(r3 - r1), w - m[13]);
  planes_[kNear].initPlane(-(r3 + r2), w + m[14]);
  planes_[kFar].initPlane(-(r3 - r2), w - m[14]);
}

bool Frustum::outsideOfFrustum(const Vec3& minCorner, const Vec3& maxCorner) const {
  if (!initialized_) return false;
  for (int i = 0; i < testedPlanes(); ++i) {
    const Vec3& n = planes_[i].getNormal();
    // The corner least far along the normal: if even that is in front, the
    // whole box is.
    const Vec3 corner(n.x < 0 ? maxCorner.x : minCorner.x, n.y < 0 ? maxCorner.y : minCorner.y,
                      n.z < 0 ? maxCorner.z : minCorner.z);
    if (planes_[i].getSide(corner) == FRONT_PLANE) return true;
  }
  return false;
}

bool Frustum::outsideOfFrustum(const Vec3& center, const Vec3& extentX, const Vec3& extentY,
                               const Vec3& extentZ) const {
  if (!initialized_) return false;
  const Vec3* extents[3] = {&extentX, &extentY, &extentZ};
  for (int i = 0; i < testedPlanes(); ++i) {
    const Vec3& n = planes_[i].getNormal();
    Vec3 point = center;
    for (const Vec3* e : extents) {
      if (n.dot(*e) > 0)
        point -= *e;
      else
        point += *e;
    }
    if (planes_[i].getSide(point) == FRONT_PLANE) return true;
  }
  return false;
}

}  // namespace ge
