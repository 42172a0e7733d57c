/*
 * Turns an eye, a centre and an up vector into a look-at matrix and installs it on the target.
 * OrbitCamera computes the eye from a radius and two angles on each update, then goes through the
 * same transform step. Its start converts the angles to radians, so it has to come before the
 * updates.
 */
#include "engine/actions/ActionCamera.h"

#include <cmath>
#include <new>

#include "engine/2d/Node.h"
#include "engine/actions/ActionComposite.h"
#include "engine/math/Mat4.h"

namespace ge {

namespace {
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kPi = 3.1415927f;
}  // namespace

// The eye sits a tiny step from the centre along +z, because a look-at has no direction when the
// two coincide.
ActionCamera::ActionCamera()
    : center_(0, 0, 0), eye_(0, 0, kActionEpsilon), up_(0, 1, 0) {}

void ActionCamera::startWithTarget(Node* target) { ActionInterval::startWithTarget(target); }

ActionCamera* ActionCamera::clone() const {
  ActionCamera* ret = new (std::nothrow) ActionCamera();
  if (ret) ret->autorelease();
  return ret;
}

ActionInterval* ActionCamera::reverse() const {
  return ReverseTime::create(const_cast<ActionCamera*>(this));
}

void ActionCamera::restore() {
  center_ = Vec3(0, 0, 0);
  eye_ = Vec3(0, 0, kActionEpsilon);
  up_ = Vec3(0, 1, 0);
}

void ActionCamera::setEye(const Vec3& eye) {
  eye_ = eye;
  updateTransform();
}

void ActionCamera::setEye(float x, float y, float z) { setEye(Vec3(x, y, z)); }

void ActionCamera::setCenter(const Vec3& center) {
  center_ = center;
  updateTransform();
}

void ActionCamera::setUp(const Vec3& up) {
  up_ = up;
  updateTransform();
}

void ActionCamera::updateTransform() {
  // A setter on an action that has no target (never started, or stopped) only stores.
  if (target_ == nullptr) return;
  Mat4 lookAt;
  Mat4::createLookAt(eye_, center_, up_, &lookAt);
  const Vec2& anchor = target_->getAnchorPointInPoints();
  bool needsTranslation = !(anchor.x == 0 && anchor.y == 0);
  // Builds T(anchor) * lookAt * T(-anchor): a point is shifted so that the anchor lies at the
  // origin, viewed, then shifted back. With the anchor at the origin both shifts would be
  // identities and are left out.
  Mat4 mv = Mat4::IDENTITY;
  if (needsTranslation) {
    Mat4 t;
    Mat4::createTranslation(Vec3(anchor.x, anchor.y, 0), &t);
    mv.multiply(t);
  }
  mv.multiply(lookAt);
  if (needsTranslation) {
    Mat4 t;
    Mat4::createTranslation(Vec3(-anchor.x, -anchor.y, 0), &t);
    mv.multiply(t);
  }
  target_->setAdditionalTransform(&mv);
}

OrbitCamera* OrbitCamera::create(float t, float radius, float deltaRadius, float angleZ, float deltaAngleZ,
                                 float angleX, float deltaAngleX) {
  OrbitCamera* ret = new (std::nothrow) OrbitCamera();
  if (!ret) return nullptr;
  ret->initWithDuration(t, radius, deltaRadius, angleZ, deltaAngleZ, angleX, deltaAngleX);
  ret->autorelease();
  return ret;
}

bool OrbitCamera::initWithDuration(float t, float radius, float deltaRadius, float angleZ, float deltaAngleZ,
                                   float angleX, float deltaAngleX) {
  ActionInterval::initWithDuration(t);
  radius_ = radius;
  deltaRadius_ = deltaRadius;
  angleZ_ = angleZ;
  deltaAngleZ_ = deltaAngleZ;
  angleX_ = angleX;
  deltaAngleX_ = deltaAngleX;
  radDeltaZ_ = deltaAngleZ * kDegToRad;
  radDeltaX_ = deltaAngleX * kDegToRad;
  return true;
}

OrbitCamera* OrbitCamera::clone() const {
  return create(duration_, radius_, deltaRadius_, angleZ_, deltaAngleZ_, angleX_, deltaAngleX_);
}

// asinf reaches only -90 to 90 degrees, so a negative x is mirrored: an offset of (-1, 1, 0) gives
// an azimuth of 180 - 45 = 135 degrees. The default eye gives radius 1 and both angles 0.
void OrbitCamera::getSphericalCoordinates(float* newRadius, float* zenith, float* azimuth) {
  Vec3 d = eye_ - center_;
  float r = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
  float s = sqrtf(d.x * d.x + d.y * d.y);
  // These keep the divisions below defined: s is 0 when the eye lies on the z axis through the
  // centre, r when it is at the centre.
  if (s == 0.0f) s = kActionEpsilon;
  if (r == 0.0f) r = kActionEpsilon;
  *zenith = acosf(d.z / r);
  *azimuth = d.x < 0 ? kPi - asinf(d.y / s) : asinf(d.y / s);
  *newRadius = r / kActionEpsilon;
}

void OrbitCamera::startWithTarget(Node* target) {
  ActionCamera::startWithTarget(target);
  float r, zenith, azimuth;
  getSphericalCoordinates(&r, &zenith, &azimuth);
  if (std::isnan(radius_)) radius_ = r;
  if (std::isnan(angleZ_)) angleZ_ = zenith * kRadToDeg;
  if (std::isnan(angleX_)) angleX_ = azimuth * kRadToDeg;
  // Converted after the NaN cases are resolved; otherwise NaN would spread into the eye position.
  radZ_ = angleZ_ * kDegToRad;
  radX_ = angleX_ * kDegToRad;
}

void OrbitCamera::update(float dt) {
  float r = (radius_ + deltaRadius_ * dt) * kActionEpsilon;
  float za = radZ_ + radDeltaZ_ * dt;
  float xa = radX_ + radDeltaX_ * dt;
  // With zenith 90 degrees, azimuth 0 puts the eye r along +x from the centre and azimuth 90 puts
  // it r along +y; zenith 0 puts it on +z.
  eye_.x = sinf(za) * cosf(xa) * r + center_.x;
  eye_.y = sinf(za) * sinf(xa) * r + center_.y;
  eye_.z = cosf(za) * r + center_.z;
  updateTransform();
}

}  // namespace ge
