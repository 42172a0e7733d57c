#pragma once
#include <functional>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/particle3d/Particle3DRender.h"
#include "engine/particle3d/ParticleSystem3D.h"
#include "engine/particle3d/ps/PSParticle3D.h"

namespace ge {

class PSParticleSystem3D;
class PSScriptTranslator;

class PSDynamicAttribute;

/// How far a component's per-particle step reaches. A technique takes its visual particles
/// through the frame in short runs, each component over the whole run in turn, while every
/// component keeps to the particle it is given; otherwise it takes one particle at a time
/// through every component. Both orders give the same results.
enum class PSParticleReach : int {
  Own = 0,               // reads and writes only the particle given and the component's own state
  OwnDrawingRandom = 1,  // as Own, and draws from a random sequence other components may share
  Others = 2             // may read or change other particles, other components or the technique
};

/// The wider of two reaches of one component's steps (its own and its handlers' or
/// attributes'): those run particle by particle together, so their draws keep their order.
inline PSParticleReach psWiderReach(PSParticleReach a, PSParticleReach b) { return a > b ? a : b; }

/// The reach of two components that a run takes one after the other: two that draw random
/// numbers would draw them in another order, so together they reach others.
inline PSParticleReach psJointReach(PSParticleReach a, PSParticleReach b) {
  if (a == PSParticleReach::OwnDrawingRandom && b == PSParticleReach::OwnDrawingRandom)
    return PSParticleReach::Others;
  return psWiderReach(a, b);
}

/// reach when object is exactly a Kind; Others for a subclass, which may have replaced the
/// per-particle hooks that Kind's reach and Kind's own loops stand for.
template <class Kind, class T>
PSParticleReach psKindReach(const T* object, PSParticleReach reach) {
  return typeid(*object) == typeid(Kind) ? reach : PSParticleReach::Others;
}

/// Own for the fixed, curved and oscillating attributes (and none), OwnDrawingRandom for the
/// random one, Others for any other kind.
PSParticleReach psAttributeReach(const PSDynamicAttribute* attribute);

/// Emitter base of the scripted system. Once per frame it says how many particles to emit
/// (computeRequestedCount) and it initialises every particle taken from a pool
/// (initialiseParticle: position, direction, velocity, orientation, mass, colour, texture
/// cell, time to live, dimensions). Kinds override the position, direction and count
/// steps. Owns its dynamic attributes (deleted, never released). Scene thread only.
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

  static const Vec3 DEFAULT_DIRECTION;
  static const Vec4 DEFAULT_COLOUR;
  static const Vec4 DEFAULT_COLOUR_RANGE_START;
  static const Vec4 DEFAULT_COLOUR_RANGE_END;

  PSEmitter();
  ~PSEmitter() override;

  virtual void onStart();
  virtual void onStop() {}
  virtual void onPause() {}
  virtual void onResume() {}
  virtual void onRescaled(const Vec3& scale) { emitterScale = scale; }
  /// Resolves the emitted object by its name and notes the start position.
  virtual void prepareRun();
  virtual void finishRun();
  virtual void beforeUpdate(float /*dt*/) {}
  virtual void afterUpdate(float dt);
  /// Particles wanted this frame; runs the duration and repeat-delay timers.
  virtual unsigned short computeRequestedCount(float dt);
  virtual PSEmitter* clone();
  virtual void copySettingsTo(PSEmitter* target) const;
  virtual void generatePosition(PSParticle3D* particle);
  virtual void generateDirection(PSParticle3D* particle);
  virtual void generateOrientation(PSParticle3D* particle);
  virtual void generateVelocity(PSParticle3D* particle);
  virtual void generateMass(PSParticle3D* particle);
  virtual void generateColour(PSParticle3D* particle);
  virtual void generateTextureCoords(PSParticle3D* particle);
  virtual float computeTimeToLive();
  virtual void generateDimensions(PSParticle3D* particle);
  virtual void initialiseParticle(PSParticle3D* particle);
  /// updateEmitter on each of a run of live particles in order. Called only while every
  /// component of the technique keeps to its particle (particleReach).
  virtual void updateParticles(PSParticle3D* const* particles, size_t count, float dt) {
    for (size_t i = 0; i < count; ++i) updateEmitter(particles[i], dt);
  }
  /// How far updateEmitter reaches; it is empty here and in every kind of this library.
  virtual PSParticleReach particleReach() const {
    return psKindReach<PSEmitter>(this, PSParticleReach::Own);
  }

  void setEnabled(bool value) override;
  bool getEnabled() const { return enabled; }
  /// True when the emitter neither runs nor waits for a repeat.
  virtual bool checkIdle() const { return !enabled && !repeatDelaySet; }
  const Vec3& getDerivedPosition();
  /// Moves the particle by the emitter's motion when it keeps its particles local.
  bool makeParticleLocal(PSParticle3D* particle);
  /// The evaluated emission angle in radians; a fixed angle is the largest deviation.
  void computeEmissionAngle(float& angle);

  PSParticleSystem3D* getSystem() const;
  float systemTime() const;

  void setKeepLocal(bool v) { keepLocal = v; }
  bool getKeepLocal() const { return keepLocal; }
  void setAutoDirection(bool v) { autoDirection = v; }
  bool getAutoDirection() const { return autoDirection; }
  void setColour(const Vec4& c) { colour = c; }
  const Vec4& getColour() const { return colour; }
  void setColourRangeStart(const Vec4& c) { colourRangeStart = c; colourRangeSet = true; }
  void setColourRangeEnd(const Vec4& c) { colourRangeEnd = c; colourRangeSet = true; }
  const Vec4& getColourRangeStart() const { return colourRangeStart; }
  const Vec4& getColourRangeEnd() const { return colourRangeEnd; }
  void setTextureCoords(unsigned short c) { textureCoords = c; }
  void setTextureCoordsStart(unsigned short c) { textureCoordsStart = c; textureCoordsRangeSet = true; }
  void setTextureCoordsEnd(unsigned short c) { textureCoordsEnd = c; textureCoordsRangeSet = true; }
  unsigned short getTextureCoords() const { return textureCoords; }
  unsigned short getTextureCoordsStart() const { return textureCoordsStart; }
  unsigned short getTextureCoordsEnd() const { return textureCoordsEnd; }
  void setOrientation(const Quaternion& q) { orientation = q; }
  const Quaternion& getOrientation() const { return orientation; }
  void setOrientationRangeStart(const Quaternion& q) { orientationRangeStart = q; orientationRangeSet = true; }
  void setOrientationRangeEnd(const Quaternion& q) { orientationRangeEnd = q; orientationRangeSet = true; }
  const Quaternion& getOrientationRangeStart() const { return orientationRangeStart; }
  const Quaternion& getOrientationRangeEnd() const { return orientationRangeEnd; }
  void setEmitsName(const std::string& n) { emitsName = n; emittedObject = nullptr; }
  void setForceEmission(bool on);
  bool getForceEmission() const { return forceEmission; }
  Ref* getEmittedObject() const { return emittedObject; }
  void setParticleDirection(const Vec3& d);
  const Vec3& getParticleDirection() const { return particleDirection; }
  const Vec3& getOriginalParticleDirection() const { return originalParticleDirection; }

  void setDynEmissionRate(PSDynamicAttribute* a);
  void setDynTotalTimeToLive(PSDynamicAttribute* a);
  void setDynParticleMass(PSDynamicAttribute* a);
  void setDynVelocity(PSDynamicAttribute* a);
  void setDynAngle(PSDynamicAttribute* a);
  void setDynParticleAllDimensions(PSDynamicAttribute* a);
  void setDynParticleWidth(PSDynamicAttribute* a);
  void setDynParticleHeight(PSDynamicAttribute* a);
  void setDynParticleDepth(PSDynamicAttribute* a);
  void setDynDuration(PSDynamicAttribute* a);
  void setDynRepeatDelay(PSDynamicAttribute* a);
  void setDurationSet(bool v) { durationSet = v; }
  void setRepeatDelaySet(bool v) { repeatDelaySet = v; }
  void setDynParticleAllDimensionsSet(bool v) { dynParticleAllDimensionsSet = v; }
  void setDynParticleWidthSet(bool v) { dynParticleWidthSet = v; }
  void setDynParticleHeightSet(bool v) { dynParticleHeightSet = v; }
  void setDynParticleDepthSet(bool v) { dynParticleDepthSet = v; }
  PSDynamicAttribute* getDynEmissionRate() const { return dynEmissionRate; }
  PSDynamicAttribute* getDynTotalTimeToLive() const { return dynTotalTimeToLive; }
  PSDynamicAttribute* getDynParticleMass() const { return dynParticleMass; }
  PSDynamicAttribute* getDynVelocity() const { return dynVelocity; }
  PSDynamicAttribute* getDynAngle() const { return dynAngle; }
  PSDynamicAttribute* getDynDuration() const { return dynDuration; }
  PSDynamicAttribute* getDynRepeatDelay() const { return dynRepeatDelay; }
  PSDynamicAttribute* getDynParticleWidth() const { return dynParticleWidth; }
  PSDynamicAttribute* getDynParticleHeight() const { return dynParticleHeight; }
  PSDynamicAttribute* getDynParticleDepth() const { return dynParticleDepth; }
  PSDynamicAttribute* getDynParticleAllDimensions() const { return dynParticleAllDimensions; }

  Vec3 position;
  Vec3 latestPosition;
  Vec3 positionDelta;
  Vec3 derivedPosition;
  Vec3 emitterScale{1.0f, 1.0f, 1.0f};
  std::string emitterType;
  std::string name;
  Vec3 particleDirection;
  Vec3 originalParticleDirection;
  Quaternion orientation;
  Quaternion orientationRangeStart;
  Quaternion orientationRangeEnd;
  bool orientationRangeSet = false;
  PSDynamicAttribute* dynAngle = nullptr;
  PSDynamicAttribute* dynEmissionRate = nullptr;
  std::string emitsName;
  PSDynamicAttribute* dynTotalTimeToLive = nullptr;
  PSDynamicAttribute* dynParticleMass = nullptr;
  PSDynamicAttribute* dynVelocity = nullptr;
  PSDynamicAttribute* dynDuration = nullptr;
  PSDynamicAttribute* dynRepeatDelay = nullptr;
  PSDynamicAttribute* dynParticleAllDimensions = nullptr;
  bool dynParticleAllDimensionsSet = false;
  PSDynamicAttribute* dynParticleWidth = nullptr;
  bool dynParticleWidthSet = false;
  PSDynamicAttribute* dynParticleHeight = nullptr;
  bool dynParticleHeightSet = false;
  PSDynamicAttribute* dynParticleDepth = nullptr;
  bool dynParticleDepthSet = false;
  Vec3 upVector;
  float emissionRemainder = 0.0f;
  float durationRemain = 0.0f;
  bool durationSet = false;
  float repeatDelayRemain = 0.0f;
  bool repeatDelaySet = false;
  bool autoDirection = false;
  bool forceEmission = false;
  bool originalForceEmission = false;
  bool forceEmissionExecuted = false;
  bool originalForceEmissionExecuted = false;
  Vec4 colour;
  Vec4 colourRangeStart;
  Vec4 colourRangeEnd;
  bool colourRangeSet = false;
  bool keepLocal = false;
  unsigned short textureCoords = 0;
  unsigned short textureCoordsStart = 0;
  unsigned short textureCoordsEnd = 0;
  bool textureCoordsRangeSet = false;
  bool originalEnabled = true;
  bool originalEnabledSet = false;
  EmitsType emitsType = EmitsType::VisualParticle;
  Ref* emittedObject = nullptr;  // not retained: a component of the same system
  bool markedForEmission = false;

 private:
  void replaceAttribute(PSDynamicAttribute*& slot, PSDynamicAttribute* a);
  void runEnableTimers(bool value);
};

/// Affector base: per-frame hooks and the per-particle pass (processParticle: the first
/// particle's hook, the excluded emitters, then affectParticle; processParticles over a
/// run). Holds the common settings (position relative to the system, specialisation,
/// excluded emitters, mass). The system back-pointer is not retained. Scene thread only.
class PSAffector : public Particle3DAffector {
 public:
  enum AffectSpecialisation : int { SpecialDefault = 0, SpecialTtlIncrease = 1, SpecialTtlDecrease = 2 };

  virtual void prepareRun() {}
  virtual void finishRun() {}
  virtual void onStart() {}
  virtual void onStop() {}
  virtual void onPause() {}
  virtual void onResume() {}
  virtual void onRescaled(const Vec3& scale) { affectorScale = scale; }
  virtual void initEmittedParticle(PSParticle3D* /*particle*/) {}
  virtual void beforeUpdate(float /*dt*/) {}
  virtual void onFirstParticle(PSParticle3D* /*particle*/, float /*dt*/) {}
  /// The system's entry per live particle: onFirstParticle when first, then affectParticle
  /// unless the particle's emitter is excluded.
  void processParticle(PSParticle3D* particle, float dt, bool firstParticle) {
    if (firstParticle) onFirstParticle(particle, dt);
    if (!excludedEmitters.empty() && isExcluded(particle)) return;
    affectParticle(particle, dt);
  }
  /// What the affector does to one particle.
  virtual void affectParticle(PSParticle3D* /*particle*/, float /*dt*/) {}
  /// processParticle on each of a run of live particles in order, the first of them being
  /// the frame's first active particle when firstActiveParticle is set. Called only while
  /// every component of the technique keeps to its particle (particleReach); a kind may do
  /// the same work in one loop of its own.
  virtual void processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                bool firstActiveParticle);
  /// How far processParticle reaches; Others unless a kind says otherwise.
  virtual PSParticleReach particleReach() const { return PSParticleReach::Others; }
  virtual void afterUpdate(float /*dt*/) {}
  virtual PSAffector* clone();
  virtual void copySettingsTo(PSAffector* target) const;

  PSParticleSystem3D* getSystem() const;
  /// System position + system rotation (position x scale); `position` without a system.
  const Vec3& getDerivedPosition();
  /// 1, the life fraction or 1 minus it, by the specialisation.
  float getSpecialisationFactor(const PSParticle3D* particle) const {
    if (!particle) return 1.0f;
    switch (affectSpecialisation) {
      case SpecialTtlIncrease: return particle->lifeFraction;
      case SpecialTtlDecrease: return 1.0f - particle->lifeFraction;
      default: return 1.0f;
    }
  }
  void addExcludedEmitter(const std::string& emitterName);
  void removeExcludedEmitter(const std::string& emitterName);
  bool isExcluded(const PSParticle3D* particle) const;
  void setMass(float m) { mass = m; }
  float getMass() const { return mass; }

  Vec3 position;
  Vec3 affectorScale{1.0f, 1.0f, 1.0f};
  Vec3 derivedPosition;
  AffectSpecialisation affectSpecialisation = SpecialDefault;
  std::string affectorType;
  std::vector<std::string> excludedEmitters;
  std::string name;
  float mass = 1.0f;

 protected:
  /// For a kind's processParticles: true when this is exactly a Kind without excluded
  /// emitters, after the first particle's hook, so that Kind's own loop may do the rest;
  /// otherwise runs the base's loop and returns false.
  template <class Kind>
  bool beginOwnLoop(PSParticle3D* const* particles, size_t count, float dt, bool firstActiveParticle) {
    if (typeid(*this) != typeid(Kind) || !excludedEmitters.empty()) {
      PSAffector::processParticles(particles, count, dt, firstActiveParticle);
      return false;
    }
    if (firstActiveParticle && count > 0) onFirstParticle(particles[0], dt);
    return true;
  }
  /// For a kind's own loop: step(particle, getSpecialisationFactor(particle)) on each of a
  /// run, the specialisation read once (a step does not change it).
  template <class Step>
  void forEachWithFactor(PSParticle3D* const* particles, size_t count, Step step) const {
    switch (affectSpecialisation) {
      case SpecialTtlIncrease:
        for (size_t i = 0; i < count; ++i) step(particles[i], particles[i]->lifeFraction);
        break;
      case SpecialTtlDecrease:
        for (size_t i = 0; i < count; ++i) step(particles[i], 1.0f - particles[i]->lifeFraction);
        break;
      default:
        for (size_t i = 0; i < count; ++i) step(particles[i], 1.0f);
        break;
    }
  }
};

class PSEventHandler;

/// Observer base: watches the particles of its technique and runs its event handlers when
/// the kind's condition holds. Gating: enabled flag, particle type, observe interval and
/// the until-event latch. Owns (retains) its handlers; the technique is not retained.
/// Scene thread only.
class PSObserver : public Ref {
 public:
  ~PSObserver() override;

  virtual bool getEnabled() const { return enabled; }
  bool isEnabled() const { return getEnabled(); }
  /// The first value ever set is the one every start restores.
  virtual void setEnabled(bool on);
  virtual void notifyStart();
  virtual void notifyStop() {}
  virtual void notifyRescaled(const Vec3& scale);
  virtual void preUpdateObserver(float dt);
  virtual void updateObserver(PSParticle3D* particle, bool firstParticle, float dt);
  virtual void postUpdateObserver(float /*dt*/) {}
  virtual void onFirstParticle(PSParticle3D* /*particle*/, float /*dt*/) {}
  /// The kind's condition; the particle may be null.
  virtual bool observe(PSParticle3D* particle, float dt) = 0;
  virtual void copyAttributesTo(PSObserver* target) const;
  virtual void handleObserve(PSParticle3D* particle, float dt);
  virtual void runEventHandlers(PSParticle3D* particle, float dt);
  /// For each of a run of particles in order (live and just expired ones, the first of
  /// them being the frame's first particle when firstParticle is set): updateObserver when
  /// the observer reports itself enabled. Called only while every component of the
  /// technique keeps to its particle (particleReach); a kind may do the same in one loop.
  virtual void observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                float dt);
  /// How far updateObserver reaches, its handlers included; Others unless a kind says
  /// otherwise.
  virtual PSParticleReach particleReach() const { return PSParticleReach::Others; }
  /// The widest reach of the event handlers; Own without handlers.
  PSParticleReach handlersReach() const;

  bool getOriginalEnabled() const { return originalEnabled; }
  void resetOriginalEnabled() { originalEnabledSet = false; }
  float getObserveInterval() const { return observeInterval; }
  void setObserveInterval(float interval) { observeInterval = interval; observeIntervalSet = true; }
  bool getObserveUntilEvent() const { return observeUntilEvent; }
  void setObserveUntilEvent(bool on) { observeUntilEvent = on; }
  void setParticleTypeToObserve(int type) { particleTypeToObserve = type; particleTypeToObserveSet = true; }
  bool hasParticleTypeToObserve() const { return particleTypeToObserveSet; }

  PSEventHandler* createEventHandler(const std::string& type);
  void addEventHandler(PSEventHandler* handler);
  void removeEventHandler(PSEventHandler* handler);
  void destroyEventHandler(PSEventHandler* handler);
  void destroyEventHandlerAt(size_t index);
  void destroyAllEventHandlers();
  PSEventHandler* getEventHandler(size_t index) const { return eventHandlers[index]; }
  size_t getEventHandlerCount() const { return eventHandlers.size(); }
  PSEventHandler* getEventHandlerByName(const std::string& handlerName) const;

  PSParticleSystem3D* particleSystem = nullptr;
  std::string observerType;
  std::string name;
  bool enabled = true;
  bool originalEnabled = true;
  bool originalEnabledSet = false;
  bool intervalElapsed = true;
  bool observeUntilEvent = false;
  bool eventHandlersExecuted = false;
  Vec3 observerScale{1.0f, 1.0f, 1.0f};
  int particleTypeToObserve = 0;
  bool particleTypeToObserveSet = false;
  std::vector<PSEventHandler*> eventHandlers;
  float observeInterval = 0.05f;
  float intervalRemainder = 0.0f;
  bool observeIntervalSet = false;
};

/// Behaviour template: cloned onto every particle of a technique.
class PSBehaviour : public Ref {
 public:
  virtual void notifyRescaled(const Vec3& scale) { behaviourScale = scale; }
  virtual void prepareBehaviour() {}
  virtual void unprepareBehaviour() {}
  virtual void initParticleForEmission(PSParticle3D* /*particle*/) {}
  virtual void initParticleForExpiration(PSParticle3D* /*particle*/, float /*dt*/) {}
  virtual void updateBehaviour(PSParticle3D* /*particle*/, float /*dt*/) {}
  virtual PSBehaviour* clone();
  virtual void copyAttributesTo(PSBehaviour* target) const;

  PSParticleSystem3D* particleSystem = nullptr;
  std::string behaviourType;
  Vec3 behaviourScale{1.0f, 1.0f, 1.0f};
};

/// Renderer base of the scripted system: the run hooks a technique calls outside drawing,
/// the script word of the kind and whether the kind turns what it draws with the system's
/// rotation itself (then the technique does not turn particle positions for it).
class PSRender : public Particle3DRender {
 public:
  virtual void prepareRun() {}
  virtual void finishRun() {}
  virtual void updateParticle(PSParticle3D* /*particle*/, float /*dt*/, bool /*first*/) {}
  /// updateParticle on each of a run of live particles in order, the first of them being the
  /// frame's first active particle when first is set. Called only while every component of
  /// the technique keeps to its particle (particleReach).
  virtual void updateParticles(PSParticle3D* const* particles, size_t count, float dt, bool first) {
    for (size_t i = 0; i < count; ++i) updateParticle(particles[i], dt, first && i == 0);
  }
  /// How far updateParticle reaches; Others unless a kind says otherwise.
  virtual PSParticleReach particleReach() const { return PSParticleReach::Others; }
  virtual PSRender* clone() = 0;

  /// The base renderer's attributes, then renderType.
  void copyAttributesTo(PSRender* target);
  bool appliesSystemRotation() const { return appliesSystemRotation_; }

  std::string renderType;

 protected:
  bool appliesSystemRotation_ = false;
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
  /// The kind's script translator, owned by the process, or null for an unknown type.
  PSScriptTranslator* createEmitterTranslator(const std::string& type) const;
  /// The translator of "emitter" objects.
  PSScriptTranslator* getEmitterTranslator() const;
};

class PSAffectorManager : public PSKindRegistry<PSAffector> {
 public:
  static PSAffectorManager* getInstance();
  PSAffector* createAffector(const std::string& type) const { return create(type); }
  /// The kind's script translator, owned by the process, or null for an unknown type.
  PSScriptTranslator* createAffectorTranslator(const std::string& type) const;
  /// The translator of "affector" objects.
  PSScriptTranslator* getAffectorTranslator() const;
};

class PSObserverManager : public PSKindRegistry<PSObserver> {
 public:
  static PSObserverManager* getInstance();
  PSObserver* createObserver(const std::string& type) const { return create(type); }
  /// The kind's script translator, owned by the process, or null for an unknown type.
  PSScriptTranslator* createObserverTranslator(const std::string& type) const;
  /// The translator of "observer" objects.
  PSScriptTranslator* getObserverTranslator() const;
};

}  // namespace ge
