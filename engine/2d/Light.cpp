/*
 * Lists lights in their scene as they enter and leave the running tree, and builds the concrete
 * kinds. A direction is kept only as the node's rotation, and directionOf reads it back from the
 * transform matrix. The create methods return autoreleased lights, so a caller must retain one or
 * add it to a parent to keep it.
 */
#include "engine/2d/Light.h"

#include <cmath>

#include "engine/2d/Scene.h"

namespace ge {

void BaseLight::onEnter() {
  if (Scene* scene = getScene()) {
    scene->addLight(this);
    listedIn_ = scene;
  }
  Node::onEnter();
}

void BaseLight::onExit() {
  // The scene that listed the light, also when the light left that tree meanwhile.
  if (Scene* scene = listedIn_ ? listedIn_ : getScene()) scene->removeLight(this);
  // Dropped so that a later exit cannot reach a scene this light no longer belongs to.
  listedIn_ = nullptr;
  Node::onExit();
}

void BaseLight::setRotationFromDirection(const Vec3& d) {
  constexpr float kRadToDeg = 57.29578f;
  const float projLen = std::sqrt(d.x * d.x + d.z * d.z);
  // Yaw about y and pitch about x, with no roll; atan2 needs only ratios, so d may have any length
  // above zero. For (-1, 0, 0), projLen is 1, rotY becomes 90 and rotX 0, which turns −z onto −x.
  const float rotY = std::atan2(-d.x, -d.z) * kRadToDeg;
  const float rotX = -std::atan2(-d.y, projLen) * kRadToDeg;
  setRotation3D(Vec3(rotX, rotY, 0));
}

DirectionLight* DirectionLight::create(const Vec3& direction, const Color3B& color) {
  DirectionLight* light = new DirectionLight();
  light->setRotationFromDirection(direction);
  light->setColor(color);
  light->autorelease();
  return light;
}

PointLight* PointLight::create(const Vec3& position, const Color3B& color, float range) {
  PointLight* light = new PointLight();
  light->setPosition3D(position);
  light->setColor(color);
  light->range_ = range;
  light->autorelease();
  return light;
}

SpotLight* SpotLight::create(const Vec3& direction, const Vec3& position, const Color3B& color,
                             float innerAngle, float outerAngle, float range) {
  SpotLight* light = new SpotLight();
  light->setRotationFromDirection(direction);
  light->setPosition3D(position);
  light->setColor(color);
  light->setInnerAngle(innerAngle);
  light->setOuterAngle(outerAngle);
  light->range_ = range;
  light->autorelease();
  return light;
}

void SpotLight::setInnerAngle(float angle) {
  innerAngle_ = angle;
  cosInnerAngle_ = std::cos(angle);
}

void SpotLight::setOuterAngle(float angle) {
  outerAngle_ = angle;
  cosOuterAngle_ = std::cos(angle);
}

AmbientLight* AmbientLight::create(const Color3B& color) {
  AmbientLight* light = new AmbientLight();
  light->setColor(color);
  light->autorelease();
  return light;
}

}  // namespace ge
