#pragma once
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"

namespace ge {

/// Moves each particle along a spline over its life (adds the path's change per frame).
class PSPathFollower : public PSAffector {
 public:
  static PSPathFollower* create();
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  void addPoint(const Vec3& p) { path.addPoint(p); }
  void clearPoints() { path.clear(); }
  PSSimpleSpline path;
};

/// Pulls each particle to within a distance of the one processed before it.
class PSParticleFollower : public PSAffector {
 public:
  static PSParticleFollower* create();
  void onFirstParticle(PSParticle3D* particle, float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  float getMinDistance() const { return minDistance; }
  void setMinDistance(float d) { minDistance = d; }
  float getMaxDistance() const { return maxDistance; }
  void setMaxDistance(float d) { maxDistance = d; }
  float minDistance = 10.0f;
  float maxDistance = 3.40282e38f;
  Vec3 previousPosition;
  bool first = false;
};

/// Steers particles towards the mean position the affector saw in the previous frame.
class PSFlockCenteringAffector : public PSAffector {
 public:
  static PSFlockCenteringAffector* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  Vec3 sum;
  Vec3 average;
  float count = 0.0f;
};

/// Holds a radius; changes no particle.
class PSVelocityMatchingAffector : public PSAffector {
 public:
  static PSVelocityMatchingAffector* create();
  void copySettingsTo(PSAffector* target) const override;
  float getRadius() const { return radius; }
  void setRadius(float r) { radius = r; }
  float radius = 100.0f;
};

/// Holds a radius; changes no particle.
class PSCollisionAvoidanceAffector : public PSAffector {
 public:
  static PSCollisionAvoidanceAffector* create();
  void copySettingsTo(PSAffector* target) const override;
  float getRadius() const { return radius; }
  void setRadius(float r) { radius = r; }
  float radius = 100.0f;
};

/// Lets particles wander sideways from the line through their emission position.
class PSLineAffector : public PSAffector {
 public:
  static PSLineAffector* create();
  void onRescaled(const Vec3& scale) override;
  void beforeUpdate(float dt) override;
  void onFirstParticle(PSParticle3D* particle, float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void afterUpdate(float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  float getMaxDeviation() const { return maxDeviation; }
  void setMaxDeviation(float d);
  const Vec3& getEnd() const { return end; }
  void setEnd(const Vec3& e) { end = e; }
  float getTimeStep() const { return timeStep; }
  void setTimeStep(float s) { timeStep = s; }
  float getDrift() const { return drift; }
  void setDrift(float d) { drift = d; oneMinusDrift = 1.0f - d; }

  float maxDeviation = 1.0f;
  float scaledMaxDeviation = 1.0f;
  Vec3 end;
  float timeSinceLastUpdate = 0.0f;
  float timeStep = 0.1f;
  float drift = 0.0f;
  float oneMinusDrift = 1.0f;
  bool update = true;
  bool first = true;
};

/// Accelerates particles along their direction. Owns its attribute.
class PSJetAffector : public PSAffector {
 public:
  PSJetAffector();
  ~PSJetAffector() override;
  static PSJetAffector* create();
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  void setDynAcceleration(PSDynamicAttribute* a);
  PSDynamicAttribute* getDynAcceleration() const { return dynAcceleration; }
  float scaledAcceleration = 0.0f;
  PSDynamicAttribute* dynAcceleration = nullptr;
};

/// Registers the seven kinds above.
void psRegisterMotionAffectors(PSAffectorManager* manager);
PSScriptTranslator* psMotionAffectorTranslator(const std::string& type);

}  // namespace ge
