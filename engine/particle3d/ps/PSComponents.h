#pragma once
#include <functional>
#include <map>
#include <string>

#include "engine/particle3d/Particle3DRender.h"
#include "engine/particle3d/ParticleSystem3D.h"
#include "engine/particle3d/ps/PSParticle3D.h"

namespace ge {

class PSParticleSystem3D;

/// Emitter base of the scripted system: the hooks the frame update calls, in the order it
/// calls them. Concrete kinds override computeRequestedCount and initialiseParticle.
class PSEmitter : public Particle3DEmitter {
 public:
  /// What the emitter emits (script words "visual_particle", "technique_particle", ...).
  enum class EmitsType : int {
    VisualParticle = 0,
    TechniqueParticle = 1,
    EmitterParticle = 2,
    AffectorParticle = 3,
    SystemParticle = 4
  };

  /// Resolves the emitted object by its name: a sibling emitter of this technique, or a
  /// sibling technique of the top-level system; the object becomes a template.
  virtual void prepareRun();
  virtual void finishRun() {}
  virtual void onStart() {}
  virtual void onStop() {}
  virtual void onPause() {}
  virtual void onResume() {}
  virtual void onRescaled(const Vec3& scale) { emitterScale = scale; }
  /// Number of particles wanted this frame; the base wants none.
  virtual unsigned short computeRequestedCount(float dt);
  /// Sets the owning emitter and the emission position; kinds add direction, speed, life.
  virtual void initialiseParticle(PSParticle3D* particle);
  /// True when the emitter neither runs nor waits for a repeat.
  virtual bool checkIdle() const { return !enabled; }
  virtual void beforeUpdate(float /*dt*/) {}
  virtual void afterUpdate(float /*dt*/) {}
  /// Moves the particle with the system when this emitter keeps its particles local.
  virtual bool makeParticleLocal(PSParticle3D* particle);
  virtual PSEmitter* clone();
  virtual void copySettingsTo(PSEmitter* target) const;

  PSParticleSystem3D* getSystem() const;

  std::string name;
  std::string emitterType;
  EmitsType emitsType = EmitsType::VisualParticle;
  std::string emitsName;
  Ref* emittedObject = nullptr;  // not retained: a component of the same system
  bool markedForEmission = false;
  bool keepLocal = false;
  Vec3 position;
  Vec3 emitterScale{1.0f, 1.0f, 1.0f};
};

/// Affector base: per-frame hooks and the per-particle pass, which calls updateAffector.
class PSAffector : public Particle3DAffector {
 public:
  virtual void prepareRun() {}
  virtual void finishRun() {}
  virtual void onStart() {}
  virtual void onStop() {}
  virtual void onPause() {}
  virtual void onResume() {}
  virtual void onRescaled(const Vec3& scale) { affectorScale = scale; }
  virtual void initEmittedParticle(PSParticle3D* /*particle*/) {}
  virtual void beforeUpdate(float /*dt*/) {}
  virtual void processParticle(PSParticle3D* particle, float dt, bool /*firstParticle*/) {
    updateAffector(particle, dt);
  }
  virtual void afterUpdate(float /*dt*/) {}
  virtual PSAffector* clone();
  virtual void copySettingsTo(PSAffector* target) const;

  std::string name;
  std::string affectorType;
  Vec3 affectorScale{1.0f, 1.0f, 1.0f};
};

/// Observer base: sees every particle of its technique once per pass.
class PSObserver : public Ref {
 public:
  virtual bool isEnabled() const { return enabled; }
  virtual void setEnabled(bool on) { enabled = on; }
  virtual void notifyStart() {}
  virtual void notifyStop() {}
  virtual void notifyRescaled(const Vec3& scale) { observerScale = scale; }
  virtual void preUpdateObserver(float /*dt*/) {}
  virtual void updateObserver(PSParticle3D* /*particle*/, bool /*firstParticle*/, float /*dt*/) {}
  virtual void postUpdateObserver(float /*dt*/) {}
  virtual void copyAttributesTo(PSObserver* target) const;

  PSParticleSystem3D* particleSystem = nullptr;
  std::string name;
  std::string observerType;
  bool enabled = true;
  Vec3 observerScale{1.0f, 1.0f, 1.0f};
};

/// Behaviour template: cloned onto every particle of a technique.
class PSBehaviour : public Ref {
 public:
  virtual void prepareBehaviour() {}
  virtual void unprepareBehaviour() {}
  virtual void initParticleForEmission(PSParticle3D* /*particle*/) {}
  virtual void initParticleForExpiration(PSParticle3D* /*particle*/, float /*dt*/) {}
  virtual void updateBehaviour(PSParticle3D* /*particle*/, float /*dt*/) {}
  virtual PSBehaviour* clone();
  virtual void copyAttributesTo(PSBehaviour* target) const;

  PSParticleSystem3D* particleSystem = nullptr;
  std::string behaviourType;
};

/// Renderer base of the scripted system.
class PSRender : public Particle3DRender {
 public:
  virtual void prepareRun() {}
  virtual void finishRun() {}
  virtual void updateParticle(PSParticle3D* /*particle*/, float /*dt*/, bool /*first*/) {}
  /// True when the renderer turns particles with the system itself.
  virtual bool appliesSystemRotation() const { return false; }
  virtual PSRender* clone() = 0;

  std::string renderType;
};

/// Maps a script type name to a maker of that kind; kinds register themselves.
template <class T>
class PSKindRegistry {
 public:
  using Maker = std::function<T*()>;
  void registerKind(const std::string& type, Maker maker) { makers_[type] = std::move(maker); }
  /// A new autoreleased object of the kind, or null for an unknown name.
  T* create(const std::string& type) const {
    auto it = makers_.find(type);
    return it == makers_.end() ? nullptr : it->second();
  }

 private:
  std::map<std::string, Maker> makers_;
};

class PSEmitterManager : public PSKindRegistry<PSEmitter> {
 public:
  static PSEmitterManager* Instance();
  PSEmitter* createEmitter(const std::string& type) const { return create(type); }
};

class PSAffectorManager : public PSKindRegistry<PSAffector> {
 public:
  static PSAffectorManager* Instance();
  PSAffector* createAffector(const std::string& type) const { return create(type); }
};

class PSObserverManager : public PSKindRegistry<PSObserver> {
 public:
  static PSObserverManager* Instance();
  PSObserver* createObserver(const std::string& type) const { return create(type); }
};

}  // namespace ge
