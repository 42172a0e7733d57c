#include "engine/particle3d/ps/PSComponents.h"

#include <new>

#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

// ---- PSEmitter ----

PSParticleSystem3D* PSEmitter::getSystem() const {
  return static_cast<PSParticleSystem3D*>(particleSystem);
}

void PSEmitter::prepareRun() {
  PSParticleSystem3D* system = getSystem();
  if (!system || emitsName.empty()) return;
  if (emitsType == EmitsType::EmitterParticle) {
    if (PSEmitter* other = system->getEmitter(emitsName)) {
      if (other != this) {
        other->markedForEmission = true;
        emittedObject = other;
      }
    }
  } else if (emitsType == EmitsType::TechniqueParticle) {
    PSParticleSystem3D* top = system->getParentParticleSystem();
    if (!top) return;
    const Vector<Node*> children(top->getChildren());
    for (Node* child : children) {
      auto* technique = dynamic_cast<PSParticleSystem3D*>(child);
      if (technique && technique != system && technique->getName() == emitsName) {
        technique->setMarkedForEmission(true);
        emittedObject = technique;
        return;
      }
    }
  }
}

unsigned short PSEmitter::computeRequestedCount(float /*dt*/) { return 0; }

void PSEmitter::initialiseParticle(PSParticle3D* particle) {
  particle->owningEmitter = this;
  particle->position = position;
  particle->emissionPosition = position;
}

bool PSEmitter::makeParticleLocal(PSParticle3D* particle) {
  if (!keepLocal || !particle) return false;
  PSParticleSystem3D* system = getSystem();
  if (!system) return false;
  particle->position += system->getPositionDelta();
  return true;
}

PSEmitter* PSEmitter::clone() {
  PSEmitter* copy = PSEmitterManager::Instance()->createEmitter(emitterType);
  if (!copy) {
    copy = new (std::nothrow) PSEmitter();
    if (!copy) return nullptr;
    copy->autorelease();
  }
  copySettingsTo(copy);
  return copy;
}

void PSEmitter::copySettingsTo(PSEmitter* target) const {
  target->enabled = enabled;
  target->name = name;
  target->emitterType = emitterType;
  target->emitsType = emitsType;
  target->emitsName = emitsName;
  target->markedForEmission = markedForEmission;
  target->keepLocal = keepLocal;
  target->position = position;
  target->emitterScale = emitterScale;
}

// ---- PSAffector ----

PSAffector* PSAffector::clone() {
  PSAffector* copy = PSAffectorManager::Instance()->createAffector(affectorType);
  if (!copy) {
    copy = new (std::nothrow) PSAffector();
    if (!copy) return nullptr;
    copy->autorelease();
  }
  copySettingsTo(copy);
  return copy;
}

void PSAffector::copySettingsTo(PSAffector* target) const {
  target->enabled = enabled;
  target->name = name;
  target->affectorType = affectorType;
  target->affectorScale = affectorScale;
}

// ---- PSObserver ----

void PSObserver::copyAttributesTo(PSObserver* target) const {
  target->name = name;
  target->observerType = observerType;
  target->enabled = enabled;
  target->observerScale = observerScale;
}

// ---- PSBehaviour ----

PSBehaviour* PSBehaviour::clone() {
  auto* copy = new (std::nothrow) PSBehaviour();
  if (!copy) return nullptr;
  copy->autorelease();
  copyAttributesTo(copy);
  return copy;
}

void PSBehaviour::copyAttributesTo(PSBehaviour* target) const {
  target->behaviourType = behaviourType;
  target->particleSystem = particleSystem;
}

// ---- Managers ----

PSEmitterManager* PSEmitterManager::Instance() {
  static PSEmitterManager manager;
  return &manager;
}

PSAffectorManager* PSAffectorManager::Instance() {
  static PSAffectorManager manager;
  return &manager;
}

PSObserverManager* PSObserverManager::Instance() {
  static PSObserverManager manager;
  return &manager;
}

}  // namespace ge
