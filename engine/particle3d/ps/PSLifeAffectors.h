#pragma once
#include <map>
#include <utility>
#include <vector>

#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

class PSDynamicAttribute;

/// Colour over life: a map from life fraction to colour, interpolated between the two
/// points around the particle's age and extrapolated before the first one.
class PSColorAffector : public PSAffector {
 public:
  enum ColourOperation : int { Multiply = 0, Set = 1 };

  static PSColorAffector* create();
  void affectParticle(PSParticle3D* particle, float dt) override;
  void processParticles(PSParticle3D* const* particles, size_t count, float dt,
                        bool firstActiveParticle) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSColorAffector>(this, PSParticleReach::Own);
  }
  void copySettingsTo(PSAffector* target) const override;

  /// Inserts, or replaces the colour at exactly that time.
  void addColour(float time, const Vec4& colour) { colourMap[time] = colour; flatValid_ = false; }
  const std::map<float, Vec4>& getTimeAndColour() const { return colourMap; }
  void clearColourMap() { colourMap.clear(); flatValid_ = false; }
  ColourOperation getColourOperation() const { return colourOperation; }
  void setColourOperation(ColourOperation op) { colourOperation = op; }
  /// The interpolated colour at life fraction t (the map must not be empty).
  Vec4 colourAt(float t) const;

  std::map<float, Vec4> colourMap;
  ColourOperation colourOperation = Set;

 private:
  void refreshFlat() const;
  void rebuildFlat() const;
  void colourInto(float t, Vec4* out) const;
  void colourParticle(PSParticle3D* particle) const;
  // The map laid out flat for the per-particle search; rebuilt when the map changes.
  mutable std::vector<std::pair<float, Vec4>> flat_;
  mutable bool flatValid_ = false;
};

/// Grows (or shrinks) particles by a rate per second on each axis or on all three.
/// Owns its four attributes.
class PSScaleAffector : public PSAffector {
 public:
  PSScaleAffector();
  ~PSScaleAffector() override;
  static PSScaleAffector* create();
  void affectParticle(PSParticle3D* particle, float dt) override;
  void processParticles(PSParticle3D* const* particles, size_t count, float dt,
                        bool firstActiveParticle) override;
  /// The widest reach of its attributes (a random one draws per particle).
  PSParticleReach particleReach() const override;
  void copySettingsTo(PSAffector* target) const override;

  void setDynScaleX(PSDynamicAttribute* a);
  void setDynScaleY(PSDynamicAttribute* a);
  void setDynScaleZ(PSDynamicAttribute* a);
  void setDynScaleXYZ(PSDynamicAttribute* a);
  void resetDynScaleX(bool resetToDefault);
  void resetDynScaleY(bool resetToDefault);
  void resetDynScaleZ(bool resetToDefault);
  void resetDynScaleXYZ(bool resetToDefault);
  float calculateScale(PSDynamicAttribute* attribute, PSParticle3D* particle) const;

  PSDynamicAttribute* dynScaleX = nullptr;
  PSDynamicAttribute* dynScaleY = nullptr;
  PSDynamicAttribute* dynScaleZ = nullptr;
  PSDynamicAttribute* dynScaleXYZ = nullptr;
  bool dynScaleXSet = false;
  bool dynScaleYSet = false;
  bool dynScaleZSet = false;
  bool dynScaleXYZSet = false;
  bool sinceStartSystem = false;

 private:
  void scaleParticle(PSParticle3D* particle, const float* systemTime, float dt) const;
};

/// Changes the speed along the current direction by a rate per second.
class PSScaleVelocityAffector : public PSAffector {
 public:
  PSScaleVelocityAffector();
  ~PSScaleVelocityAffector() override;
  static PSScaleVelocityAffector* create();
  void affectParticle(PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSScaleVelocityAffector>(this, psAttributeReach(dynScaleVelocity));
  }
  void copySettingsTo(PSAffector* target) const override;

  void setDynScaleVelocity(PSDynamicAttribute* a);
  PSDynamicAttribute* getDynScaleVelocity() const { return dynScaleVelocity; }
  void resetDynScaleVelocity(bool resetToDefault);

  PSDynamicAttribute* dynScaleVelocity = nullptr;
  bool sinceStartSystem = false;
  bool stopAtFlip = false;
};

/// Random jitter of direction (or of position) every time step.
class PSRandomiser : public PSAffector {
 public:
  static PSRandomiser* create();
  void beforeUpdate(float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSRandomiser>(this, PSParticleReach::OwnDrawingRandom);
  }
  void afterUpdate(float dt) override;
  void copySettingsTo(PSAffector* target) const override;

  float getMaxDeviationX() const { return maxDeviationX; }
  void setMaxDeviationX(float v) { maxDeviationX = v; }
  float getMaxDeviationY() const { return maxDeviationY; }
  void setMaxDeviationY(float v) { maxDeviationY = v; }
  float getMaxDeviationZ() const { return maxDeviationZ; }
  void setMaxDeviationZ(float v) { maxDeviationZ = v; }
  float getTimeStep() const { return timeStep; }
  void setTimeStep(float step) { timeStep = step; timeSinceLastUpdate = step; }
  bool getRandomDirection() const { return randomDirection; }
  void setRandomDirection(bool on) { randomDirection = on; }

  float maxDeviationX = 0.0f;
  float maxDeviationY = 0.0f;
  float maxDeviationZ = 0.0f;
  float timeSinceLastUpdate = 0.0f;
  float timeStep = 0.0f;
  bool randomDirection = true;
  bool update = true;
};

/// Points each particle at the one processed before it (optionally stretching it).
class PSAlignAffector : public PSAffector {
 public:
  static PSAlignAffector* create();
  void onFirstParticle(PSParticle3D* particle, float dt) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  bool getResize() const { return resize; }
  void setResize(bool on) { resize = on; }

  bool resize = false;
  PSParticle3D* previousParticle = nullptr;  // not owned; valid within one pass
};

/// Turns each particle about a common axis or its own random one.
class PSGeometryRotator : public PSAffector {
 public:
  PSGeometryRotator();
  ~PSGeometryRotator() override;
  static PSGeometryRotator* create();
  void initEmittedParticle(PSParticle3D* particle) override;
  void affectParticle(PSParticle3D* particle, float dt) override;
  void copySettingsTo(PSAffector* target) const override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSGeometryRotator>(this, psAttributeReach(dynRotationSpeed));
  }

  const Vec3& getRotationAxis() const { return rotationAxis; }
  void setRotationAxis(const Vec3& axis) { rotationAxis = axis; rotationAxisSet = true; }
  void resetRotation();
  PSDynamicAttribute* getRotationSpeed() const { return dynRotationSpeed; }
  void setRotationSpeed(PSDynamicAttribute* a);
  bool getUseOwnRotationSpeed() const { return useOwnRotationSpeed; }
  void setUseOwnRotationSpeed(bool on) { useOwnRotationSpeed = on; }
  float calculateRotationSpeed(PSParticle3D* particle) const;

  float scaledRotationSpeed = 0.0f;
  bool useOwnRotationSpeed = false;
  PSDynamicAttribute* dynRotationSpeed = nullptr;
  Quaternion rotation;
  Vec3 rotationAxis;
  bool rotationAxisSet = false;
};

/// A random value in [0, 1) from the C generator, as the life affectors draw it.
inline float psCRandomUnit() { return static_cast<float>(std::rand()) * 4.656613e-10f; }

/// Registers "Colour", "Scale", "ScaleVelocity", "Randomiser", "Align", "GeometryRotator".
void psRegisterLifeAffectors(PSAffectorManager* manager);

}  // namespace ge
