#pragma once
#include "engine/2d/Node.h"

namespace ge {

/// A light for the engine's 3D meshes: position and orientation from the node transform,
/// colour from the node colour. Listed in its scene's light list while it is in the running
/// tree. Main thread only.
class BaseLight : public Node {
 public:
  enum class LightType { DIRECTIONAL = 0, POINT = 1, SPOT = 2, AMBIENT = 3 };

  void onEnter() override;
  void onExit() override;
  virtual LightType getLightType() const = 0;

  float getIntensity() const { return intensity_; }
  void setIntensity(float intensity) { intensity_ = intensity; }
  int getLightFlag() const { return lightFlag_; }
  void setLightFlag(int flag) { lightFlag_ = flag; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 protected:
  BaseLight() = default;
  /// Turns the node so that its local −z axis points along direction.
  void setRotationFromDirection(const Vec3& direction);
  Vec3 directionOf(const Mat4& m) const { return Vec3(-m.m[8], -m.m[9], -m.m[10]); }

  float intensity_ = 1;
  int lightFlag_ = 1;
  bool enabled_ = true;
  Scene* listedIn_ = nullptr;  // the scene whose light list holds this light
};

class DirectionLight : public BaseLight {
 public:
  static DirectionLight* create(const Vec3& direction, const Color3B& color);
  LightType getLightType() const override { return LightType::DIRECTIONAL; }
  void setDirection(const Vec3& dir) { setRotationFromDirection(dir); }
  /// The local −z axis in the parent's space, not normalised.
  Vec3 getDirection() const { return directionOf(getNodeToParentTransform()); }
  Vec3 getDirectionInWorld() const { return directionOf(getNodeToWorldTransform()); }
};

class PointLight : public BaseLight {
 public:
  static PointLight* create(const Vec3& position, const Color3B& color, float range);
  LightType getLightType() const override { return LightType::POINT; }
  float getRange() const { return range_; }
  void setRange(float range) { range_ = range; }

 protected:
  float range_ = 0;
};

class SpotLight : public BaseLight {
 public:
  /// Angles in radians.
  static SpotLight* create(const Vec3& direction, const Vec3& position, const Color3B& color,
                           float innerAngle, float outerAngle, float range);
  LightType getLightType() const override { return LightType::SPOT; }
  void setDirection(const Vec3& dir) { setRotationFromDirection(dir); }
  Vec3 getDirection() const { return directionOf(getNodeToParentTransform()); }
  Vec3 getDirectionInWorld() const { return directionOf(getNodeToWorldTransform()); }
  float getRange() const { return range_; }
  void setRange(float range) { range_ = range; }
  void setInnerAngle(float angle);
  float getInnerAngle() const { return innerAngle_; }
  float getCosInnerAngle() const { return cosInnerAngle_; }
  void setOuterAngle(float angle);
  float getOuterAngle() const { return outerAngle_; }
  float getCosOuterAngle() const { return cosOuterAngle_; }

 protected:
  float range_ = 0;
  float innerAngle_ = 0, cosInnerAngle_ = 1;
  float outerAngle_ = 0, cosOuterAngle_ = 1;
};

class AmbientLight : public BaseLight {
 public:
  static AmbientLight* create(const Color3B& color);
  LightType getLightType() const override { return LightType::AMBIENT; }
};

}  // namespace ge
