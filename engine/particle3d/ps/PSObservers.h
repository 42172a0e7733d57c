#pragma once
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

enum PSComparisonOperator : int { LessThan = 0, Equals = 1, GreaterThan = 2 };

/// Fires once, with no particle, at the end of the frame in which a technique that had
/// particles has none alive.
class PSOnClearObserver : public PSObserver {
 public:
  static PSOnClearObserver* create();
  PSParticleReach particleReach() const override;
  void notifyStart() override;
  void updateObserver(PSParticle3D* particle, bool firstParticle, float dt) override;
  void postUpdateObserver(float dt) override;
  bool observe(PSParticle3D*, float) override { return false; }
  bool particlesSeen = false;
};

/// A particle that hit a collider this frame.
class PSOnCollisionObserver : public PSObserver {
 public:
  static PSOnCollisionObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  bool observe(PSParticle3D* particle, float dt) override;
};

/// Numbers the emitted particles and compares the number with a threshold.
class PSOnCountObserver : public PSObserver {
 public:
  static PSOnCountObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  void notifyStart() override;
  bool observe(PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSObserver* target) const override;
  unsigned int count = 1;
  unsigned int countThreshold = 0;
  PSComparisonOperator compare = LessThan;
};

class PSOnEmissionObserver : public PSObserver {
 public:
  static PSOnEmissionObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  bool observe(PSParticle3D* particle, float dt) override;
};

class PSOnEventFlagObserver : public PSObserver {
 public:
  static PSOnEventFlagObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  bool observe(PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSObserver* target) const override;
  unsigned int eventFlagMask = 0;
};

class PSOnExpireObserver : public PSObserver {
 public:
  static PSOnExpireObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  bool observe(PSParticle3D* particle, float dt) override;
};

/// Any flagged axis of the position beyond its (scaled) threshold.
class PSOnPositionObserver : public PSObserver {
 public:
  static PSOnPositionObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  bool observe(PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSObserver* target) const override;
  Vec3 positionThreshold;
  bool checkX = false;
  bool checkY = false;
  bool checkZ = false;
  PSComparisonOperator compareX = LessThan;
  PSComparisonOperator compareY = LessThan;
  PSComparisonOperator compareZ = LessThan;
};

/// The technique's live particles at (or above) the quota, as of the previous frame's end.
class PSOnQuotaObserver : public PSObserver {
 public:
  static PSOnQuotaObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  void postUpdateObserver(float dt) override;
  bool observe(PSParticle3D* particle, float dt) override;
  bool quotaReached = false;
};

/// Once per frame, without a particle: a random value above the threshold.
class PSOnRandomObserver : public PSObserver {
 public:
  static PSOnRandomObserver* create();
  PSParticleReach particleReach() const override;
  void preUpdateObserver(float dt) override;
  void updateObserver(PSParticle3D*, bool, float) override {}
  bool observe(PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSObserver* target) const override;
  float randomThreshold = 0.5f;
};

/// The particle's age (or the technique's time since start) against a threshold.
class PSOnTimeObserver : public PSObserver {
 public:
  static PSOnTimeObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  void preUpdateObserver(float dt) override;
  bool observe(PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSObserver* target) const override;
  float timeThreshold = 0.0f;
  PSComparisonOperator compare = GreaterThan;
  bool sinceStartSystem = false;
};

class PSOnVelocityObserver : public PSObserver {
 public:
  static PSOnVelocityObserver* create();
  void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle, float dt) override;
  PSParticleReach particleReach() const override;
  bool observe(PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSObserver* target) const override;
  float velocityThreshold = 0.0f;
  PSComparisonOperator compare = LessThan;
};

/// Registers the eleven observer kinds ("OnClear" ... "OnVelocity").
void psRegisterObservers(PSObserverManager* manager);

}  // namespace ge
