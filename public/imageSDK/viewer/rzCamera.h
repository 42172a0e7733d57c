#pragma once
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"

namespace rzImageSDK {

/// The view record of a camera: 17 floats in this order. Position always equals
/// focus - direction x distance.
struct rzViewport {
  ge::Vec3 focus;
  ge::Vec3 position;
  ge::Vec3 up;
  ge::Vec3 direction;  ///< unit vector from the position towards the focus
  ge::Vec3 right;      ///< the camera's left-to-right axis
  float distance;      ///< from position to focus
  float zoom;          ///< orthographic zoom factor
};
static_assert(sizeof(rzViewport) == 17 * sizeof(float), "rzViewport is 17 floats");

/// The camera of a render window: an orthographic or perspective projection of a world in
/// millimetres, aimed by look-at. Window coordinates run from 0 to the viewport width and
/// height with the origin at the bottom-left corner; depth runs from 0 (near) to 1 (far).
///
/// A node of the engine's scene graph: placed under a render window, it draws the nodes
/// whose camera-flag list holds its flag, with the view matrix of its look-at record
/// composed with the inverse of its parent's world transform. The conversions use the
/// plain projection in the window's own coordinates.
///
/// Main thread only.
class rzCamera : public ge::Camera {
 public:
  /// Orthographic, zoom 1, focus (0, 0, 0), position (0, 0, -1), up (0, -1, 0), direction
  /// (0, 0, 1), right (1, 0, 0), distance 1, field of view 60, near 1, far 1000, width and
  /// height 1. Autoreleased; null on failure.
  static rzCamera* create();

  void setPerspective();
  void setOrthographic();
  bool usesPerspective() const { return perspective_; }

  /// Stores the sizes and builds the projection P (perspective: field of view in degrees,
  /// width / height, near, far; orthographic: -w/2 x zoom .. w/2 x zoom by -h/2 x zoom ..
  /// h/2 x zoom); the drawing projection is mapping x P.
  void setProjection(const ge::Mat4& mapping, float fieldOfView, float width, float height,
                     float nearPlane, float farPlane);
  /// Stores the orthographic zoom and re-applies the projection.
  void setZoom(float zoom);
  float getZoom() const { return record_.zoom; }

  /// Aims the camera from its position at the focus; up is made perpendicular to the view.
  void lookAt(const ge::Vec3& focus, const ge::Vec3& up) override;
  /// lookAt with the stored up.
  void setFocus(const ge::Vec3& focus);
  /// Moves the camera and re-aims it at the stored focus with the stored up.
  void setPosition3D(const ge::Vec3& position) override;
  ge::Vec3 getPosition3D() const override { return record_.position; }
  /// The view matrix follows position, focus and up (also without a parent transform).
  void useLookAtView();
  bool usesLookAtView() const { return lookAtView_; }

  const rzViewport& getViewport() const { return record_; }
  const ge::Vec3& getTarget() const { return record_.focus; }
  const ge::Vec3& getUp() const { return record_.up; }
  const ge::Vec3& getViewDirection() const { return record_.direction; }
  const ge::Vec3& getRightVector() const { return record_.right; }
  /// The mapping last given to setProjection.
  const ge::Mat4& getTransformMatrix() const { return mapping_; }
  void getProjectionParams(float* fieldOfView, float* nearPlane, float* farPlane) const;
  void getNearFar(float* nearPlane, float* farPlane) const;
  /// Width and height, truncated.
  void getViewportSize(int* width, int* height) const;
  /// getProjectionMatrix (the engine camera's) is mapping x P, as drawn.
  /// P without the mapping.
  const ge::Mat4& getPlainProjection() const { return plainProjection_; }
  /// The look-at view matrix of the record, without the parent's transform.
  const ge::Mat4& getLookAtMatrix() const { return viewMatrix_; }
  /// The look-at view composed with the inverse of the parent's world transform (and,
  /// before the camera has a parent, with the inverse of setParentTransform's).
  const ge::Mat4& getViewMatrix() const override;

  /// Window x, y and depth of a world point (plain projection).
  ge::Vec3 worldToScreen(const ge::Vec3& world) const;
  ge::Vec2 worldToScreenPoint(const ge::Vec3& world) const;
  /// The world point at window x, y and depth (0 near .. 1 far).
  ge::Vec3 screenToWorld(const ge::Vec3& window) const;
  ge::Vec3 screenToWorldAtFar(float x, float y) const;
  /// Near point (depth 0) and unit direction towards the far point of a window point.
  void getPickRay(const ge::Vec2& window, ge::Vec3* origin, ge::Vec3* direction) const;
  /// The same for a point in engine world coordinates, first brought into the space of
  /// the camera's parent.
  void getPickRayFromWorld(const ge::Vec2& world, ge::Vec3* origin, ge::Vec3* direction) const;
  /// Engine world to the parent's space is the inverse of this (identity by default); a
  /// camera with a parent node uses the parent's world transform instead.
  void setParentTransform(const ge::Mat4& parentToWorld) { parentToWorld_ = parentToWorld; }
  ge::Mat4 getParentToWorld() const;

  /// The point of the line through `point` along the view direction nearest to the focus.
  ge::Vec3 closestPointOnViewLine(const ge::Vec3& point) const;
  /// The orthographic zoom at which the window box of the points fills the viewport; 1 for
  /// a perspective camera, no points, or a box side below 0.5.
  float fitZoom(const std::vector<ge::Vec3>& points) const;
  /// The distance at which the points fill the view (perspective: half extent / tan(half
  /// field of view); orthographic: the current distance), within near and far.
  float fitDistance(const std::vector<ge::Vec3>& points) const;

  void markChanged() { changed_ = true; }
  void clearChanged() { changed_ = false; }
  bool hasChanged() const { return changed_; }

 protected:
  rzCamera();
  bool init() override;

 private:
  void applyProjection();
  void updateView();

  rzViewport record_;
  bool perspective_ = false;
  bool lookAtView_ = false;
  bool changed_ = true;
  float fieldOfView_ = 60.0f;
  float near_ = 1.0f;
  float far_ = 1000.0f;
  float width_ = 1.0f;
  float height_ = 1.0f;
  ge::Mat4 mapping_;
  ge::Mat4 plainProjection_;
  ge::Mat4 viewMatrix_;
  ge::Mat4 parentToWorld_;
};

}  // namespace rzImageSDK
