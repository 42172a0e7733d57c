/*
 * Carries out the actions that particle events trigger: running an affector, switching a
 * component, expiring, freezing or scaling a particle, stopping the system, or emitting new
 * particles where an old one is. The manager maps a kind name to a factory, and a handler then
 * gets the technique, the particle and the time step through handle. Handlers refer to components
 * by name and resolve them through one shared search, first in the given technique and then in the
 * children of its parent system. The placement handler is the one that keeps state between events:
 * it caches its emitter and listens to the technique that holds it, so it must detach before it
 * dies.
 */
#include "engine/particle3d/ps/PSEventHandlers.h"

#include <new>

#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

// The observer pointer is copied as it is, so the target refers to the same observer as the source
// until someone sets another. The overrides call this first and then add the fields of their own
// kind.
void PSEventHandler::copyAttributesTo(PSEventHandler* target) const {
  target->name = name;
  target->eventHandlerType = eventHandlerType;
  target->observer = observer;
  target->eventHandlerScale = eventHandlerScale;
}

// ---- Lookups ----

namespace {
// Runs find on the technique itself first, so a local component wins over one of the same name
// elsewhere; after that the first match in child order is taken. holder may be null and is written
// only on success, so a caller must not read it after a null result.
template <class T, class Find>
T* psHandlerFind(PSParticleSystem3D* technique, Find find, PSParticleSystem3D** holder) {
  if (!technique) return nullptr;
  if (T* found = find(technique)) {
    if (holder) *holder = technique;
    return found;
  }
  PSParticleSystem3D* parent = technique->getParentParticleSystem();
  if (!parent) return nullptr;
  // The loop walks a copy of the child list, so its iteration does not depend on the parent's own
  // list staying unchanged.
  const Vector<Node*> children(parent->getChildren());
  for (Node* child : children) {
    auto* sibling = dynamic_cast<PSParticleSystem3D*>(child);
    if (!sibling) continue;
    if (T* found = find(sibling)) {
      if (holder) *holder = sibling;
      return found;
    }
  }
  return nullptr;
}

// The result is autoreleased, so a caller that wants to keep the handler must retain it. A failed
// allocation gives null instead of throwing.
template <class T>
T* psHandlerCreate() {
  T* h = new (std::nothrow) T();
  if (h) h->autorelease();
  return h;
}
}  // namespace

PSAffector* psFindAffector(PSParticleSystem3D* technique, const std::string& name) {
  return psHandlerFind<PSAffector>(technique, [&name](PSParticleSystem3D* t) { return t->getAffector(name); },
                                   nullptr);
}

// Also reports the technique in which the emitter was found, because emission has to be requested
// from that technique, which may be a sibling of the one passed in.
PSEmitter* psFindEmitter(PSParticleSystem3D* technique, const std::string& name, PSParticleSystem3D** holder) {
  return psHandlerFind<PSEmitter>(technique, [&name](PSParticleSystem3D* t) { return t->getEmitter(name); },
                                  holder);
}

PSObserver* psFindObserver(PSParticleSystem3D* technique, const std::string& name) {
  return psHandlerFind<PSObserver>(technique, [&name](PSParticleSystem3D* t) { return t->getObserver(name); },
                                   nullptr);
}

// ---- Kinds ----

PSDoAffectorEventHandler* PSDoAffectorEventHandler::create() { return psHandlerCreate<PSDoAffectorEventHandler>(); }

// The affector is looked up by name at every event, so renaming or replacing it takes effect at
// the next one. With prePost set, the single particle is wrapped in its own beforeUpdate and
// afterUpdate pair, which must stay in this order around affectParticle.
void PSDoAffectorEventHandler::handle(PSParticleSystem3D* technique, PSParticle3D* particle, float dt) {
  if (!particle) return;
  PSAffector* affector = psFindAffector(technique, affectorName);
  if (!affector) return;
  if (prePost) affector->beforeUpdate(dt);
  affector->affectParticle(particle, dt);
  if (prePost) affector->afterUpdate(dt);
}

void PSDoAffectorEventHandler::copyAttributesTo(PSEventHandler* target) const {
  PSEventHandler::copyAttributesTo(target);
  // A target of another kind fails the cast and receives the base fields alone.
  if (auto* t = dynamic_cast<PSDoAffectorEventHandler*>(target)) {
    t->affectorName = affectorName;
    t->prePost = prePost;
  }
}

PSDoEnableComponentEventHandler* PSDoEnableComponentEventHandler::create() {
  return psHandlerCreate<PSDoEnableComponentEventHandler>();
}

void PSDoEnableComponentEventHandler::handle(PSParticleSystem3D* technique, PSParticle3D*, float) {
  if (!technique) return;
  switch (componentType) {
    // Techniques are matched by node name among the parent's children, and the first match ends
    // the search. Without a parent system nothing can be switched, not even the given technique.
    case ComponentTechnique: {
      PSParticleSystem3D* parent = technique->getParentParticleSystem();
      if (!parent) return;
      const Vector<Node*> children(parent->getChildren());
      for (Node* child : children) {
        auto* sibling = dynamic_cast<PSParticleSystem3D*>(child);
        if (sibling && sibling->getName() == componentName) {
          sibling->setEnabled(componentEnabled);
          return;
        }
      }
      return;
    }
    case ComponentEmitter:
      if (PSEmitter* e = psFindEmitter(technique, componentName)) e->setEnabled(componentEnabled);
      return;
    case ComponentAffector:
      if (PSAffector* a = psFindAffector(technique, componentName)) a->enabled = componentEnabled;
      return;
    case ComponentObserver:
      if (PSObserver* o = psFindObserver(technique, componentName)) o->setEnabled(componentEnabled);
      return;
    default:
      return;
  }
}

void PSDoEnableComponentEventHandler::copyAttributesTo(PSEventHandler* target) const {
  PSEventHandler::copyAttributesTo(target);
  if (auto* t = dynamic_cast<PSDoEnableComponentEventHandler*>(target)) {
    t->componentType = componentType;
    t->componentName = componentName;
    t->componentEnabled = componentEnabled;
  }
}

PSDoExpireEventHandler* PSDoExpireEventHandler::create() { return psHandlerCreate<PSDoExpireEventHandler>(); }
// Sets the remaining life to zero and leaves the removal to whoever evaluates timeToLive; the
// particle is still valid when this returns.
void PSDoExpireEventHandler::handle(PSParticleSystem3D*, PSParticle3D* particle, float) {
  if (particle) particle->timeToLive = 0.0f;
}

PSDoFreezeEventHandler* PSDoFreezeEventHandler::create() { return psHandlerCreate<PSDoFreezeEventHandler>(); }
void PSDoFreezeEventHandler::handle(PSParticleSystem3D*, PSParticle3D* particle, float) {
  if (particle) particle->frozen = true;
}

PSDoStopSystemEventHandler* PSDoStopSystemEventHandler::create() {
  return psHandlerCreate<PSDoStopSystemEventHandler>();
}
// Stops the whole parent system, not just the technique that raised the event. A technique without
// a parent is left running.
void PSDoStopSystemEventHandler::handle(PSParticleSystem3D* technique, PSParticle3D*, float) {
  if (technique && technique->getParentParticleSystem()) technique->getParentParticleSystem()->stopParticleSystem();
}

PSDoScaleEventHandler* PSDoScaleEventHandler::create() { return psHandlerCreate<PSDoScaleEventHandler>(); }

void PSDoScaleEventHandler::handle(PSParticleSystem3D*, PSParticle3D* particle, float dt) {
  if (!particle) return;
  // The two cases run in opposite directions for the same fraction. With dt 0.1 and scaleFraction
  // 0.5, a timeToLive of 2 falls to 1.9, while a direction of length 2 grows to 2.1. The change is
  // relative to the current value, so repeated events compound.
  if (scaleType == ScaleTimeToLive)
    particle->timeToLive -= dt * scaleFraction * particle->timeToLive;
  else if (scaleType == ScaleVelocity)
    particle->direction += particle->direction * (dt * scaleFraction);
}

void PSDoScaleEventHandler::copyAttributesTo(PSEventHandler* target) const {
  PSEventHandler::copyAttributesTo(target);
  if (auto* t = dynamic_cast<PSDoScaleEventHandler*>(target)) {
    t->scaleFraction = scaleFraction;
    t->scaleType = scaleType;
  }
}

// ---- Placement ----

PSDoPlacementParticleEventHandler::~PSDoPlacementParticleEventHandler() { detachFromEmitter(); }

PSDoPlacementParticleEventHandler* PSDoPlacementParticleEventHandler::create() {
  return psHandlerCreate<PSDoPlacementParticleEventHandler>();
}

// Unregisters from the technique before forgetting it, so that it holds no pointer to a destroyed
// handler. Clearing emitterFound makes the next event search again; calling this while detached is
// harmless.
void PSDoPlacementParticleEventHandler::detachFromEmitter() {
  if (emitterTechnique) emitterTechnique->removeListener(this);
  emitterTechnique = nullptr;
  forceEmitter = nullptr;
  emitterFound = false;
}

// Drops the cached pointers without calling removeListener, since the technique is itself going
// away. Notices about other systems are ignored.
void PSDoPlacementParticleEventHandler::systemDestroyed(ParticleSystem3D* system) {
  if (system == emitterTechnique) {
    emitterTechnique = nullptr;
    forceEmitter = nullptr;
    emitterFound = false;
  }
}

void PSDoPlacementParticleEventHandler::handle(PSParticleSystem3D* technique, PSParticle3D* particle, float) {
  if (!particle) return;
  // The search runs until it succeeds once; a failure is not remembered and is retried at the next
  // event. After success, a changed forceEmitterName has no effect until the handler is detached.
  if (!emitterFound) {
    PSParticleSystem3D* holder = nullptr;
    PSEmitter* emitter = psFindEmitter(technique, forceEmitterName, &holder);
    if (!emitter) return;
    emitterTechnique = holder;
    forceEmitter = emitter;
    emitterTechnique->addListener(this);
    emitterFound = true;
  }
  if (emitterTechnique) {
    // baseParticle is set only for the duration of emitNow. particleEmitted reads it as the source
    // to copy from, and ignores particles emitted at other times because it is null then.
    baseParticle = particle;
    emitterTechnique->emitNow(forceEmitter, numberOfParticles);
  }
  baseParticle = nullptr;
}

void PSDoPlacementParticleEventHandler::particleEmitted(ParticleSystem3D*, PSParticle3D* particle) {
  // The technique may emit from other emitters too, so particles not owned by forceEmitter are
  // left alone.
  if (!particle || !baseParticle || particle->owningEmitter != forceEmitter) return;
  const PSParticle3D* b = baseParticle;
  if (inheritPosition) {
    particle->position = b->position;
    particle->emissionPosition = b->position;
  }
  if (inheritDirection) {
    particle->direction = b->direction;
    particle->emissionDirection = b->direction;
    particle->emissionDirectionLength = b->emissionDirectionLength;
    particle->emissionVelocity = b->emissionVelocity;
    particle->emissionScaledDirectionLength = b->emissionScaledDirectionLength;
  }
  // The new particle takes over the age of the old one, not a fresh life: if the base has 1 second
  // left of 4, the new one also has 1 left of 4.
  if (inheritTimeToLive) {
    particle->timeToLive = b->timeToLive;
    particle->totalTimeToLive = b->totalTimeToLive;
    particle->lifeFraction = b->lifeFraction;
  }
  if (inheritMass) particle->mass = b->mass;
  // The properties below are passed on only between two visual particles; position, direction,
  // life and mass above apply to every particle type.
  if (particle->particleType != PSParticle3D::Visual || b->particleType != PSParticle3D::Visual) return;
  if (inheritOrientation) {
    particle->orientation = b->orientation;
    particle->emissionOrientation = b->emissionOrientation;
  }
  if (inheritTextureCoord) {
    particle->textureFrameInterval = b->textureFrameInterval;
    particle->textureFrameTimer = b->textureFrameTimer;
    particle->textureFrame = b->textureFrame;
    particle->textureFrameAscending = b->textureFrameAscending;
  }
  if (inheritColour) {
    particle->color = b->color;
    particle->emissionColor = b->emissionColor;
  }
  // Each call passes the particle's current values for the other two dimensions, so the flags
  // combine freely. With a base of 2 by 3 by 4, a new particle of 1 by 1 by 1 and width and depth
  // inherited, the size becomes 2 by 1 by 1, then 2 by 1 by 4.
  if (inheritWidth) particle->setOwnDimensions(b->width, particle->height, particle->depth);
  if (inheritHeight) particle->setOwnDimensions(particle->width, b->height, particle->depth);
  if (inheritDepth) particle->setOwnDimensions(particle->width, particle->height, b->depth);
}

// The cached emitter, its technique and the listener registration are not copied, because they
// belong to this object; the target does its own search at its first event.
void PSDoPlacementParticleEventHandler::copyAttributesTo(PSEventHandler* target) const {
  PSEventHandler::copyAttributesTo(target);
  auto* t = dynamic_cast<PSDoPlacementParticleEventHandler*>(target);
  if (!t) return;
  t->forceEmitterName = forceEmitterName;
  t->numberOfParticles = numberOfParticles;
  t->inheritPosition = inheritPosition;
  t->inheritDirection = inheritDirection;
  t->inheritOrientation = inheritOrientation;
  t->inheritTimeToLive = inheritTimeToLive;
  t->inheritMass = inheritMass;
  t->inheritTextureCoord = inheritTextureCoord;
  t->inheritColour = inheritColour;
  t->inheritWidth = inheritWidth;
  t->inheritHeight = inheritHeight;
  t->inheritDepth = inheritDepth;
}

// ---- Manager ----

PSEventHandlerManager* PSEventHandlerManager::getInstance() {
  // The initialiser runs once, at the first call, so the kinds are registered before any caller
  // sees the manager. The instance is static and must not be deleted by callers.
  static PSEventHandlerManager* manager = [] {
    static PSEventHandlerManager instance;
    instance.registerKind("DoAffector", [] { return static_cast<PSEventHandler*>(PSDoAffectorEventHandler::create()); });
    instance.registerKind("DoEnableComponent",
                          [] { return static_cast<PSEventHandler*>(PSDoEnableComponentEventHandler::create()); });
    instance.registerKind("DoExpire", [] { return static_cast<PSEventHandler*>(PSDoExpireEventHandler::create()); });
    instance.registerKind("DoFreeze", [] { return static_cast<PSEventHandler*>(PSDoFreezeEventHandler::create()); });
    instance.registerKind("DoPlacementParticle",
                          [] { return static_cast<PSEventHandler*>(PSDoPlacementParticleEventHandler::create()); });
    instance.registerKind("DoScale", [] { return static_cast<PSEventHandler*>(PSDoScaleEventHandler::create()); });
    instance.registerKind("DoStopSystem",
                          [] { return static_cast<PSEventHandler*>(PSDoStopSystemEventHandler::create()); });
    return &instance;
  }();
  return manager;
}

}  // namespace ge
