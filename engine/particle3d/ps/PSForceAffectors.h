#pragma once
#include "engine/math/Mat4.h"
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

class PSDynamicAttribute;

/// Holds a force vector and how it is applied; does nothing by itself.
class PSBaseForceAffector : public PSAffector {
 public:
  enum ForceApplication : int { ForceAverage = 0, ForceAdd = 1 };

  void copySettingsTo(PSAffector* target) const override;
  const Vec3& getForceVector() const { return forceVector; }
  void setForceVector(const Vec3& v) { forceVector = v; }
  ForceApplication getForceApplication() const { return forceApplication; }
  void setForceApplication(ForceApplication a) { forceApplication = a; }

  Vec3 forceVector;
  Vec3 frameForce;
  ForceApplication forceApplication = ForceAdd;
};

/// A constant force per second.
class PSLinearForceAffector : public PSBaseForceAffector {
 public:
  static PSLinearForceAffector* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void processParticles(PSParticle3D* const* particles, size_t count, float dt,
                        bool firstActiveParticle) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSLinearForceAffector>(this, PSParticleReach::Own);
  }
};

/// A force that swells and fades with a sine of a (randomly re-drawn) frequency.
class PSSineForceAffector : public PSBaseForceAffector {
 public:
  static PSSineForceAffector* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSSineForceAffector>(this, PSParticleReach::Own);
  }
  void copySettingsTo(PSAffector* target) const override;
  float getMinFrequency() const { return minFrequency; }
  float getMaxFrequency() const { return maxFrequency; }
  void setMinFrequency(float v);
  void setMaxFrequency(float v);

  float phase = 361.0f;
  float minFrequency = 1.0f;
  float maxFrequency = 1.0f;
  float currentFrequency = 1.0f;
};

/// A pull towards the affector that falls off with the distance.
class PSGravityAffector : public PSAffector {
 public:
  static PSGravityAffector* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSGravityAffector>(this, PSParticleReach::Own);
  }
  void copySettingsTo(PSAffector* target) const override;
  float getGravity() const { return gravity; }
  void setGravity(float g) { gravity = g; }

  float gravity = 1.0f;
};

/// Turns particles about an axis through the affector. A zero axis turns nothing.
/// Owns its speed attribute.
class PSVortexAffector : public PSAffector {
 public:
  PSVortexAffector();
  ~PSVortexAffector() override;
  static PSVortexAffector* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void processParticles(PSParticle3D* const* particles, size_t count, float dt,
                        bool firstActiveParticle) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSVortexAffector>(this, PSParticleReach::Own);
  }
  void copySettingsTo(PSAffector* target) const override;
  const Vec3& getRotationAxis() const { return rotationAxis; }
  void setRotationAxis(const Vec3& axis) { rotationAxis = axis; }
  PSDynamicAttribute* getRotationSpeed() const { return rotationSpeed; }
  void setRotationSpeed(PSDynamicAttribute* a);
  float evaluateRotationSpeed() const;

  Vec3 rotationAxis;
  Quaternion frameRotation;
  PSDynamicAttribute* rotationSpeed = nullptr;
  Mat4 frameMatrix;  // frameRotation as a matrix, made once per frame
};

/// Registers "LinearForce", "SineForce", "Gravity", "Vortex".
void psRegisterForceAffectors(PSAffectorManager* manager);

}  // namespace ge
