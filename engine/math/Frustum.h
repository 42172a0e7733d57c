#pragma once

#include "engine/math/Plane.h"
#include "engine/math/Vec3.h"

namespace ge {

class Mat4;

/// The six planes of a camera's view volume (normals pointing out of it) and
/// the test whether a bounding box lies wholly outside. The camera owns its
/// frustum and rebuilds it from its view-projection matrix when that changes.
class Frustum {
 public:
  enum PlaneIndex { kLeft = 0, kRight, kBottom, kTop, kNear, kFar, kPlaneCount };

  Frustum() = default;

  /// Builds the planes from a column-major view-projection matrix (projection
  /// x view) and marks the frustum initialised. @return true.
  bool initFrustum(const Mat4& viewProjection);
  /// The same from a camera: anything with getViewProjectionMatrix() giving
  /// a Mat4 (the scene graph's camera), so this module needs no camera type.
  template <class CameraT>
  bool initFrustum(const CameraT* camera) {
    return initFrustum(camera->getViewProjectionMatrix());
  }
  /// Builds the six planes from the view-projection matrix.
  void createPlane(const Mat4& viewProjection);

  /// Whether the axis-aligned box [minCorner, maxCorner] lies wholly outside.
  /// A frustum that was never initialised answers false.
  bool outsideOfFrustum(const Vec3& minCorner, const Vec3& maxCorner) const;
  /// Whether the oriented box around center lies wholly outside; the extents
  /// are the box's unit axes scaled by its half extents.
  bool outsideOfFrustum(const Vec3& center, const Vec3& extentX, const Vec3& extentY,
                        const Vec3& extentZ) const;

  /// Whether the near and far planes take part in the tests (true by default).
  void setClipZ(bool clipZ) { clipZ_ = clipZ; }
  bool isClipZ() const { return clipZ_; }
  bool isInitialized() const { return initialized_; }
  const Plane& getPlane(PlaneIndex index) const { return planes_[index]; }

 private:
  int testedPlanes() const { return clipZ_ ? kPlaneCount : kNear; }

  Plane planes_[kPlaneCount];
  bool clipZ_ = true;
  bool initialized_ = false;
};

}  // namespace ge
