/*
 * Keeps one look-at record and turns it into the matrices that place world points in a window and
 * back. Changes to position, focus or up go through lookAt and updateView, which rebuild
 * viewMatrix_; changes to sizes, zoom or projection kind go through applyProjection. Both raise
 * the dirty flags and changed_, so a new setter should end in one of them. The conversions, pick
 * rays and fitting read plainProjection_ and viewMatrix_, leaving out the mapping and the parent
 * transform, while projection_ and getViewMatrix include them for drawing.
 */
#include "public/imageSDK/viewer/rzCamera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/math/Vec4.h"

namespace rzImageSDK {

namespace {

constexpr float kDegrees = 0.01745329252f;

// (x, y, z, 1) through m, divided by w when w is not 0.
ge::Vec3 projectPoint(const ge::Mat4& m, const ge::Vec3& p) {
  // A perspective projection yields a w that varies with depth, hence the divide. A point with w
  // of 0 has no finite image and comes back undivided.
  ge::Vec4 v(p.x, p.y, p.z, 1.0f), r;
  m.transformVector(v, &r);
  if (r.w != 0.0f) return ge::Vec3(r.x / r.w, r.y / r.w, r.z / r.w);
  return ge::Vec3(r.x, r.y, r.z);
}

}  // namespace

rzCamera* rzCamera::create() {
  rzCamera* camera = new rzCamera();
  if (!camera->init()) {
    camera->release();
    return nullptr;
  }
  camera->autorelease();
  return camera;
}

rzCamera::rzCamera() = default;

bool rzCamera::init() {
  // The vectors must agree with lookAt: direction (0, 0, 1) crossed with up (0, -1, 0) gives right
  // (1, 0, 0). The record and sizes are set first because updateView and applyProjection read
  // them.
  record_.focus = ge::Vec3(0, 0, 0);
  record_.position = ge::Vec3(0, 0, -1);
  record_.up = ge::Vec3(0, -1, 0);
  record_.direction = ge::Vec3(0, 0, 1);
  record_.right = ge::Vec3(1, 0, 0);
  record_.distance = 1.0f;
  record_.zoom = 1.0f;
  perspective_ = false;
  fieldOfView_ = 60.0f;
  near_ = 1.0f;
  far_ = 1000.0f;
  width_ = height_ = 1.0f;
  cameraFlag_ = 1;
  updateView();
  applyProjection();
  return true;
}

void rzCamera::setPerspective() {
  if (perspective_) return;
  perspective_ = true;
  applyProjection();
}

void rzCamera::setOrthographic() {
  if (!perspective_) return;
  perspective_ = false;
  applyProjection();
}

void rzCamera::setProjection(const ge::Mat4& mapping, float fieldOfView, float width, float height,
                             float nearPlane, float farPlane) {
  mapping_ = mapping;
  fieldOfView_ = fieldOfView;
  width_ = width;
  height_ = height;
  near_ = nearPlane;
  far_ = farPlane;
  applyProjection();
}

void rzCamera::applyProjection() {
  if (perspective_) {
    // A viewport of height 0 takes aspect 1, which avoids a division by zero.
    ge::Mat4::createPerspective(fieldOfView_, height_ != 0.0f ? width_ / height_ : 1.0f, near_,
                                far_, &plainProjection_);
  } else {
    // The zoom scales the visible extent, so a smaller zoom magnifies: width 800 at zoom 0.5 shows
    // x from -200 to 200.
    const float hw = width_ * 0.5f * record_.zoom, hh = height_ * 0.5f * record_.zoom;
    ge::Mat4::createOrthographicOffCenter(-hw, hw, -hh, hh, near_, far_, &plainProjection_);
  }
  // The mapping multiplies from the left, so it acts on the result of the plain projection.
  projection_ = mapping_ * plainProjection_;
  viewProjectionDirty_ = true;
  frustumDirty_ = true;
  changed_ = true;
}

void rzCamera::setZoom(float zoom) {
  record_.zoom = zoom;
  applyProjection();
}

void rzCamera::lookAt(const ge::Vec3& focus, const ge::Vec3& up) {
  record_.focus = focus;
  const ge::Vec3 toFocus = focus - record_.position;
  const float distance = toFocus.length();
  // With the position on the focus there is no direction to derive, so the previous direction and
  // distance stay.
  if (distance > 0.0f) {
    record_.distance = distance;
    record_.direction = toFocus / distance;
  }
  ge::Vec3 right;
  ge::Vec3::cross(record_.direction, up, &right);
  // An up vector parallel to the view gives a cross product near zero; the previous right axis is
  // kept instead of normalizing it.
  if (right.lengthSquared() > 1e-12f) {
    right.normalize();
    record_.right = right;
  }
  ge::Vec3 trueUp;
  // Up is rebuilt from right and direction, so the caller's up needs to be only roughly upright.
  ge::Vec3::cross(record_.right, record_.direction, &trueUp);
  trueUp.normalize();
  record_.up = trueUp;
  updateView();
}

void rzCamera::setFocus(const ge::Vec3& focus) { lookAt(focus, record_.up); }

void rzCamera::setPosition3D(const ge::Vec3& position) {
  record_.position = position;
  lookAt(record_.focus, record_.up);
}

void rzCamera::useLookAtView() {
  lookAtView_ = true;
  updateView();
  applyProjection();
}

void rzCamera::updateView() {
  ge::Mat4::createLookAt(record_.position, record_.position + record_.direction, record_.up,
                         &viewMatrix_);
  viewProjectionDirty_ = true;
  frustumDirty_ = true;
  changed_ = true;
}

ge::Mat4 rzCamera::getParentToWorld() const {
  return getParent() ? getParent()->getNodeToWorldTransform() : parentToWorld_;
}

const ge::Mat4& rzCamera::getViewMatrix() const {
  const ge::Mat4 parentToWorld = getParentToWorld();
  // viewInv_ holds the parent-to-world transform last used, and its inverse goes into view_.
  // Comparing it on each call catches a parent that moved without telling the camera. The
  // comparison is bitwise, so 0 against -0 merely costs one more rebuild.
  if (std::memcmp(parentToWorld.m, viewInv_.m, sizeof parentToWorld.m) != 0) {
    viewInv_ = parentToWorld;
    viewProjectionDirty_ = true;
    frustumDirty_ = true;
  }
  if (viewProjectionDirty_) view_ = viewMatrix_ * viewInv_.getInversed();
  return view_;
}

void rzCamera::getProjectionParams(float* fieldOfView, float* nearPlane, float* farPlane) const {
  if (fieldOfView) *fieldOfView = fieldOfView_;
  getNearFar(nearPlane, farPlane);
}

void rzCamera::getNearFar(float* nearPlane, float* farPlane) const {
  if (nearPlane) *nearPlane = near_;
  if (farPlane) *farPlane = far_;
}

void rzCamera::getViewportSize(int* width, int* height) const {
  if (width) *width = static_cast<int>(width_);
  if (height) *height = static_cast<int>(height_);
}

ge::Vec3 rzCamera::worldToScreen(const ge::Vec3& world) const {
  const ge::Vec3 ndc = projectPoint(plainProjection_ * viewMatrix_, world);
  // Maps -1..1 to the window: x of 0.5 in a viewport 800 wide gives 1.5 * 0.5 * 800 = 600.
  return ge::Vec3((ndc.x + 1.0f) * 0.5f * width_, (ndc.y + 1.0f) * 0.5f * height_,
                  (ndc.z + 1.0f) * 0.5f);
}

ge::Vec2 rzCamera::worldToScreenPoint(const ge::Vec3& world) const {
  const ge::Vec3 s = worldToScreen(world);
  return ge::Vec2(s.x, s.y);
}

ge::Vec3 rzCamera::screenToWorld(const ge::Vec3& window) const {
  // Undoes the scaling of worldToScreen. A side of size 0 maps to the middle, 0, rather than
  // dividing by zero.
  const ge::Vec3 ndc(width_ != 0.0f ? 2.0f * window.x / width_ - 1.0f : 0.0f,
                     height_ != 0.0f ? 2.0f * window.y / height_ - 1.0f : 0.0f,
                     2.0f * window.z - 1.0f);
  return projectPoint((plainProjection_ * viewMatrix_).getInversed(), ndc);
}

ge::Vec3 rzCamera::screenToWorldAtFar(float x, float y) const {
  return screenToWorld(ge::Vec3(x, y, 1.0f));
}

void rzCamera::getPickRay(const ge::Vec2& window, ge::Vec3* origin, ge::Vec3* direction) const {
  // Taking two depths of the same window point works for both projections: the rays are parallel
  // in orthographic and spread out in perspective.
  const ge::Vec3 nearPoint = screenToWorld(ge::Vec3(window.x, window.y, 0.0f));
  const ge::Vec3 farPoint = screenToWorld(ge::Vec3(window.x, window.y, 1.0f));
  if (origin) *origin = nearPoint;
  if (direction) *direction = (farPoint - nearPoint).getNormalized();
}

void rzCamera::getPickRayFromWorld(const ge::Vec2& world, ge::Vec3* origin,
                                   ge::Vec3* direction) const {
  ge::Vec3 local;
  // The point is taken at z = 0, and its x and y in the parent's space then serve as window
  // coordinates.
  getParentToWorld().getInversed().transformPoint(ge::Vec3(world.x, world.y, 0.0f), &local);
  getPickRay(ge::Vec2(local.x, local.y), origin, direction);
}

ge::Vec3 rzCamera::closestPointOnViewLine(const ge::Vec3& point) const {
  const ge::Vec3& d = record_.direction;
  const float len2 = d.lengthSquared();
  if (len2 == 0.0f) return point;
  // Moves the point along d by the component of (focus - point) on d; dividing by the squared
  // length keeps this right even if d is not of unit length.
  return point + d * ((record_.focus - point).dot(d) / len2);
}

float rzCamera::fitZoom(const std::vector<ge::Vec3>& points) const {
  if (perspective_ || points.empty()) return 1.0f;
  float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
  for (const ge::Vec3& p : points) {
    // The box is measured at the current zoom, which is why the results below are multiplied by
    // record_.zoom. At zoom 1, a 400 by 100 box in an 800 by 400 viewport has ratio 4 against 2,
    // so the width decides and the zoom becomes 0.5.
    const ge::Vec2 s = worldToScreenPoint(p);
    x0 = std::min(x0, s.x), x1 = std::max(x1, s.x);
    y0 = std::min(y0, s.y), y1 = std::max(y1, s.y);
  }
  const float bw = x1 - x0, bh = y1 - y0;
  if (bw < 0.5f || bh < 0.5f || width_ <= 0.0f || height_ <= 0.0f) return 1.0f;
  // A box wider than the viewport (by the aspect ratios) fits by its width, else by height.
  if (bw / bh > width_ / height_) return record_.zoom * bw / width_;
  return record_.zoom * bh / height_;
}

float rzCamera::fitDistance(const std::vector<ge::Vec3>& points) const {
  float distance = record_.distance;
  if (perspective_ && !points.empty()) {
    const float aspect = height_ > 0.0f ? width_ / height_ : 1.0f;
    float half = 0.0f;
    for (const ge::Vec3& p : points) {
      const ge::Vec3 d = p - record_.focus;
      // Horizontal offsets are divided by the aspect so that they compare with the vertical field
      // of view. Depth along the view direction does not enter.
      half = std::max(
          half, std::max(std::fabs(d.dot(record_.up)), std::fabs(d.dot(record_.right)) / aspect));
    }
    // For a half extent of 100 and a field of view of 60 degrees, the distance is 100 / tan(30
    // degrees), about 173. Points that all lie on the focus give 0, which the clamp raises to
    // near_.
    const float t = std::tan(fieldOfView_ * 0.5f * kDegrees);
    if (t > 0.0f) distance = half / t;
  }
  return std::min(std::max(distance, near_), far_);
}

}  // namespace rzImageSDK
