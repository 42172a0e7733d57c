#pragma once
#include <string>

#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

class PSScriptTranslator;

/// What an observer does when its condition holds. Retained by its observer, which it
/// points back to (not retained). Scene thread only.
class PSEventHandler : public Ref {
 public:
  virtual void notifyRescaled(const Vec3& scale) { eventHandlerScale = scale; }
  /// technique: the observer's technique; particle may be null.
  virtual void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) = 0;
  virtual void copyAttributesTo(PSEventHandler* target) const;
  /// How far handle reaches (PSObserver::particleReach); Others unless a kind says otherwise.
  virtual PSParticleReach particleReach() const { return PSParticleReach::Others; }

  PSObserver* observer = nullptr;
  std::string eventHandlerType;
  std::string name;
  Vec3 eventHandlerScale{1.0f, 1.0f, 1.0f};
};

/// Component lookups by name: the technique, then every technique of its parent system.
PSAffector* psFindAffector(PSParticleSystem3D* technique, const std::string& name);
PSEmitter* psFindEmitter(PSParticleSystem3D* technique, const std::string& name,
                         PSParticleSystem3D** holder = nullptr);
PSObserver* psFindObserver(PSParticleSystem3D* technique, const std::string& name);

class PSDoAffectorEventHandler : public PSEventHandler {
 public:
  static PSDoAffectorEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSEventHandler* target) const override;
  std::string affectorName;
  bool prePost = false;
};

enum PSComponentType : int {
  ComponentTechnique = 2,
  ComponentEmitter = 3,
  ComponentAffector = 4,
  ComponentObserver = 5
};

class PSDoEnableComponentEventHandler : public PSEventHandler {
 public:
  static PSDoEnableComponentEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSEventHandler* target) const override;
  std::string componentName;
  PSComponentType componentType = ComponentEmitter;
  bool componentEnabled = true;
};

class PSDoExpireEventHandler : public PSEventHandler {
 public:
  static PSDoExpireEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSDoExpireEventHandler>(this, PSParticleReach::Own);
  }
};

class PSDoFreezeEventHandler : public PSEventHandler {
 public:
  static PSDoFreezeEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSDoFreezeEventHandler>(this, PSParticleReach::Own);
  }
};

/// Makes a named emitter emit particles at (and with attributes of) the observed one.
/// Listens to the emitter's technique while it emits them; detaches when destroyed, and
/// forgets the technique when that technique goes first.
class PSDoPlacementParticleEventHandler : public PSEventHandler, public PSListener {
 public:
  ~PSDoPlacementParticleEventHandler() override;
  static PSDoPlacementParticleEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
  void copyAttributesTo(PSEventHandler* target) const override;
  void particleEmitted(ParticleSystem3D* system, PSParticle3D* particle) override;
  void particleExpired(ParticleSystem3D*, PSParticle3D*) override {}
  void systemDestroyed(ParticleSystem3D* system) override;

  void setForceEmitterName(const std::string& n) { forceEmitterName = n; }
  PSEmitter* getForceEmitter() const { return forceEmitter; }
  void detachFromEmitter();

  std::string forceEmitterName;
  unsigned int numberOfParticles = 1;
  PSParticleSystem3D* emitterTechnique = nullptr;
  PSEmitter* forceEmitter = nullptr;
  bool emitterFound = false;
  PSParticle3D* baseParticle = nullptr;
  bool inheritPosition = true;
  bool inheritDirection = false;
  bool inheritOrientation = false;
  bool inheritTimeToLive = false;
  bool inheritMass = false;
  bool inheritTextureCoord = false;
  bool inheritColour = false;
  bool inheritWidth = false;
  bool inheritHeight = false;
  bool inheritDepth = false;
};

class PSDoScaleEventHandler : public PSEventHandler {
 public:
  enum ScaleType : int { ScaleTimeToLive = 0, ScaleVelocity = 1 };
  static PSDoScaleEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSDoScaleEventHandler>(this, PSParticleReach::Own);
  }
  void copyAttributesTo(PSEventHandler* target) const override;
  const ScaleType& getScaleType() const { return scaleType; }
  void setScaleType(const ScaleType& t) { scaleType = t; }
  float getScaleFraction() const { return scaleFraction; }
  void setScaleFraction(float f) { scaleFraction = f; }
  float scaleFraction = 0.2f;
  ScaleType scaleType = ScaleTimeToLive;
};

class PSDoStopSystemEventHandler : public PSEventHandler {
 public:
  static PSDoStopSystemEventHandler* create();
  void handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) override;
};

class PSEventHandlerManager : public PSKindRegistry<PSEventHandler> {
 public:
  static PSEventHandlerManager* getInstance();
  PSEventHandler* createEventHandler(const std::string& type) const { return create(type); }
  /// The kind's script translator, owned by the process, or null for an unknown type.
  PSScriptTranslator* createEventHandlerTranslator(const std::string& type) const;
  /// The translator of "handler" objects.
  PSScriptTranslator* getEventHandlerTranslator() const;
};

}  // namespace ge
