#pragma once
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

/// Emits from the emitter's own derived position.
class PSPointEmitter : public PSEmitter {
 public:
  static PSPointEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSPointEmitter>(this, PSParticleReach::Own);
  }
  PSEmitter* clone() override;
};

/// Emits along the segment from the emitter to `end`, at random or stepwise, with an
/// optional sideways deviation. A stepping line goes silent at the end until restarted.
class PSLineEmitter : public PSEmitter {
 public:
  static PSLineEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSLineEmitter>(this, PSParticleReach::Own);
  }
  void onStart() override;
  void onRescaled(const Vec3& scale) override;
  unsigned short computeRequestedCount(float dt) override;
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;
  void generateDirection(PSParticle3D* particle) override;

  void setEnd(const Vec3& v);
  const Vec3& getEnd() const { return end; }
  void setMaxIncrement(float v);
  float getMaxIncrement() const { return maxIncrement; }
  void setMinIncrement(float v);
  float getMinIncrement() const { return minIncrement; }
  void setMaxDeviation(float v);
  float getMaxDeviation() const { return maxDeviation; }

  Vec3 end;
  Vec3 perpendicular;
  float maxDeviation = 0.0f;
  float minIncrement = 0.0f;
  float maxIncrement = 0.0f;
  float increment = 0.0f;
  float length = 0.0f;
  bool incrementsLeft = true;
  bool first = true;
  Vec3 scaledEnd;
  float scaledMaxDeviation = 0.0f;
  float scaledMinIncrement = 0.0f;
  float scaledMaxIncrement = 0.0f;
  float scaledLength = 0.0f;
};

/// Emits inside a box centred on the emitter; the box turns with the system.
class PSBoxEmitter : public PSEmitter {
 public:
  static PSBoxEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSBoxEmitter>(this, PSParticleReach::Own);
  }
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;

  void setWidth(float w) { width = w; xRange = w * 0.5f; }
  void setHeight(float h) { height = h; yRange = h * 0.5f; }
  void setDepth(float d) { depth = d; zRange = d * 0.5f; }
  float getWidth() const { return width; }
  float getHeight() const { return height; }
  float getDepth() const { return depth; }

  float height = 100.0f;
  float width = 100.0f;
  float depth = 100.0f;
  float xRange = 50.0f;
  float yRange = 50.0f;
  float zRange = 50.0f;
};

/// Emits on a circle in the emitter's XZ plane (turned onto the plane normal to `normal`),
/// at random angles or stepping by `step`.
class PSCircleEmitter : public PSEmitter {
 public:
  static PSCircleEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSCircleEmitter>(this, PSParticleReach::Own);
  }
  void onStart() override;
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;
  void generateDirection(PSParticle3D* particle) override;

  void setRadius(float r) { radius = r; }
  float getRadius() const { return radius; }
  void setStep(float s) { step = s; }
  float getStep() const { return step; }
  void setCircleAngle(float a) { originalCircleAngle = a; circleAngle = a; }
  float getCircleAngle() const { return originalCircleAngle; }
  void setRandom(bool r) { random = r; }
  bool getRandom() const { return random; }
  void setNormal(const Vec3& n);
  const Vec3& getNormal() const { return normal; }
  /// The turn of the circle's plane (hides the particles' fixed orientation of the base).
  const Quaternion& getOrientation() const { return circleOrientation; }

  /// The shortest turn taking `from` onto `to`; a half turn about fallbackAxis for opposites.
  static Quaternion rotationBetween(const Vec3& from, const Vec3& to, const Vec3& fallbackAxis);

  float radius = 100.0f;
  float circleAngle = 0.0f;
  float originalCircleAngle = 0.0f;
  float step = 0.1f;
  float x = 0.0f;
  float z = 0.0f;
  bool random = true;
  Quaternion circleOrientation;
  Vec3 normal;
};

/// Emits on the surface of a sphere (an ellipsoid under a non-uniform scale).
class PSSphereSurfaceEmitter : public PSEmitter {
 public:
  static PSSphereSurfaceEmitter* create();
  PSParticleReach particleReach() const override {
    return psKindReach<PSSphereSurfaceEmitter>(this, PSParticleReach::Own);
  }
  PSEmitter* clone() override;
  void copySettingsTo(PSEmitter* target) const override;
  void generatePosition(PSParticle3D* particle) override;
  void generateDirection(PSParticle3D* particle) override;

  void setRadius(float r) { radius = r; }
  float getRadius() const { return radius; }

  float radius = 10.0f;
  Vec3 randomVector;
};

/// Registers "Point", "Line", "Box", "Circle" and "SphereSurface".
void psRegisterGeometricEmitters(PSEmitterManager* manager);

}  // namespace ge
