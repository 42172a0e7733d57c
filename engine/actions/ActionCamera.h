#pragma once

#include "engine/actions/ActionInterval.h"
#include "engine/math/Vec3.h"

namespace ge {

/// Gives its target a look-at view transform (eye, centre, up) as the node's additional
/// transform, pivoting around the node's anchor point. Changes nothing per frame itself.
class ActionCamera : public ActionInterval {
 public:
  ActionCamera();

  void startWithTarget(Node* target) override;
  ActionCamera* clone() const override;
  /// A reverse-time action over a clone of this one.
  ActionInterval* reverse() const override;

  /// The setters store the value and install the transform on the target at once; without
  /// a target (not started, or stopped) they only store it.
  void setEye(const Vec3& eye);
  void setEye(float x, float y, float z);
  const Vec3& getEye() const { return eye_; }
  void setCenter(const Vec3& center);
  const Vec3& getCenter() const { return center_; }
  void setUp(const Vec3& up);
  const Vec3& getUp() const { return up_; }

  /// Puts back the initial vectors without touching the target.
  void restore();

 protected:
  void updateTransform();

  Vec3 center_;
  Vec3 eye_;
  Vec3 up_;
};

/// Moves the eye over a sphere around the centre: radius in units of 1.1920929e-7,
/// zenith (from +z) and azimuth (from +x towards +y) in degrees. A NaN radius or angle is
/// taken from the current eye at start.
class OrbitCamera : public ActionCamera {
 public:
  static OrbitCamera* create(float t, float radius, float deltaRadius, float angleZ, float deltaAngleZ,
                             float angleX, float deltaAngleX);
  bool initWithDuration(float t, float radius, float deltaRadius, float angleZ, float deltaAngleZ,
                        float angleX, float deltaAngleX);

  /// From the current eye and centre.
  void getSphericalCoordinates(float* r, float* zenith, float* azimuth);

  OrbitCamera* clone() const override;
  void startWithTarget(Node* target) override;
  void update(float t) override;

 protected:
  OrbitCamera() = default;

  float radius_ = 0, deltaRadius_ = 0;
  float angleZ_ = 0, deltaAngleZ_ = 0;
  float angleX_ = 0, deltaAngleX_ = 0;
  float radZ_ = 0, radDeltaZ_ = 0, radX_ = 0, radDeltaX_ = 0;
};

}  // namespace ge
