/*
 * Runs one particle technique: it loads it from a script, owns its emitters, observers and
 * behaviour templates, keeps the particle pools and steps them each frame. A frame goes through
 * advanceFrame, which prepares the run if needed, emits, calls the pre-update hooks, walks the
 * pools and calls the post-update hooks. Particles may be plain visuals or may carry an emitter or
 * a whole nested system, which is then driven by its particle and not by the scheduler. Stopping
 * only ends emission; update keeps stepping until the last particle is gone and then halts. Two
 * flags share the setup work: prepared_ covers one run, while poolsCreated_ outlives runs so that
 * particles are reused.
 */
#include "engine/particle3d/ps/PSParticleSystem3D.h"

#include <algorithm>
#include <new>

#include "engine/particle3d/ps/PSBehaviours.h"
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSEntityRenders.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "engine/platform/FileUtils.h"

namespace ge {

namespace {

// Material folders scanned so far in this process.
std::vector<std::string>& psScannedMaterialFolders() {
  // Shared by all systems, so a folder scanned for one script is not scanned again for the next.
  static std::vector<std::string> folders;
  return folders;
}

template <class T>
void psReleaseAll(std::vector<T*>& list) {
  // The list is emptied before the first release, so code that runs in a component's destructor
  // finds no half-released entries in it.
  std::vector<T*> old;
  old.swap(list);
  for (T* item : old) item->release();
}

}  // namespace

PSParticleSystem3D::PSParticleSystem3D() { particleQuota_ = 500; }

PSParticleSystem3D::~PSParticleSystem3D() {
  // Listeners hear of the end first, while components and pools still exist. The loop walks a copy
  // because a listener may remove itself during the call.
  for (PSListener* listener : std::vector<PSListener*>(listeners_)) listener->systemDestroyed(this);
  listeners_.clear();
  stopParticleSystem();
  // Has to come before the releases below, since ending a run calls into the emitters, behaviours
  // and carried objects.
  unprepare();
  deleteAllPools();
  psReleaseAll(emitters_);
  psReleaseAll(observers_);
  psReleaseAll(behaviourTemplates_);
}

// Frees all particles and lets the next ensurePrepared build new ones. That happens only when the
// run is prepared afresh, so callers call unprepare first.
void PSParticleSystem3D::deleteAllPools() {
  psForgetMastersOf(this);  // slaves elsewhere must not follow particles freed here
  // Visual particles are elements of the single array held by visualParticles_. The pool just
  // drops its pointers, and the array is freed as a whole on the next line.
  particlePool_.forgetAll();
  visualParticles_.reset();
  for (auto* pools : {&emittedEmitterPools_, &emittedSystemPools_}) {
    for (auto& entry : *pools) {
      // Moves the active particles to the free list, so the walk below meets every particle of the
      // pool and gives back each carried object's reference.
      entry.second.releaseAll();
      for (Particle3D* p : entry.second.getFreeList()) {
        auto* particle = static_cast<PSParticle3D*>(p);
        if (particle->emittedObject) particle->emittedObject->release();
        particle->emittedObject = nullptr;
      }
      // Unlike the visual ones, these particles were allocated one by one, so the pool deletes
      // them itself.
      entry.second.deleteAll();
    }
    pools->clear();
  }
  poolsCreated_ = false;
}

PSParticleSystem3D* PSParticleSystem3D::create() {
  auto* system = new (std::nothrow) PSParticleSystem3D();
  if (!system) return nullptr;
  system->autorelease();
  return system;
}

PSParticleSystem3D* PSParticleSystem3D::create(const std::string& filePath) {
  auto* system = new (std::nothrow) PSParticleSystem3D();
  if (!system) return nullptr;
  if (!system->initWithFilePath(filePath)) {
    // Deleted directly, because the object has not yet been handed to the autorelease pool.
    delete system;
    return nullptr;
  }
  system->autorelease();
  return system;
}

PSParticleSystem3D* PSParticleSystem3D::create(const std::string& filePath,
                                               const std::string& materialPath) {
  auto* system = new (std::nothrow) PSParticleSystem3D();
  if (!system) return nullptr;
  if (!system->initWithFilePathAndMaterialPath(filePath, materialPath)) {
    delete system;
    return nullptr;
  }
  system->autorelease();
  return system;
}

// Gives the "materials" folder beside the script's own folder: "res/scripts/fire.pu" gives
// "res/materials". With fewer than two slashes, as in "scripts/fire.pu", the result is the
// relative "materials".
std::string PSParticleSystem3D::materialFolderFor(const std::string& fullPath) {
  const size_t slash = fullPath.rfind('/');
  if (slash == std::string::npos) return "materials";
  const std::string dir = fullPath.substr(0, slash);
  const size_t parent = dir.rfind('/');
  if (parent == std::string::npos) return "materials";
  return dir.substr(0, parent + 1) + "materials";
}

bool PSParticleSystem3D::initWithFilePath(const std::string& filePath) {
  const std::string fullPath = FileUtils::getInstance()->fullPathForFilename(filePath);
  const std::string folder = materialFolderFor(fullPath);
  std::vector<std::string>& scanned = psScannedMaterialFolders();
  // A linear search is enough for a short list. The folder is recorded after the scan whatever the
  // scan found, so materials added to it later are not picked up by this route.
  if (std::find(scanned.begin(), scanned.end(), folder) == scanned.end()) {
    PSMaterialCache::Instance()->loadMaterialsFromSearchPaths(folder);
    scanned.push_back(folder);
  }
  return initSystem(fullPath);
}

bool PSParticleSystem3D::initWithFilePathAndMaterialPath(const std::string& filePath,
                                                         const std::string& materialPath) {
  FileUtils* files = FileUtils::getInstance();
  // Loads on each call, without consulting the list of scanned folders, and before the script is
  // translated.
  PSMaterialCache::Instance()->loadMaterials(files->fullPathForFilename(materialPath));
  return initSystem(files->fullPathForFilename(filePath));
}

bool PSParticleSystem3D::initSystem(const std::string& fullPath) {
  // An empty path means the file lookup gave nothing, so both init methods fail here.
  if (fullPath.empty()) return false;
  bool firstCompile = false;
  const PSAbstractNodeList* nodes = PSScriptCompiler::Instance()->compile(fullPath, firstCompile);
  // A script that yields no nodes counts as a failure, and the create methods then return null.
  if (!nodes || nodes->empty()) return false;
  PSTranslateManager::Instance()->translateParticleSystem(this, nodes);
  return true;
}

// ---- Components ----

void PSParticleSystem3D::addEmitter(PSEmitter* emitter) {
  if (!emitter) return;
  // An emitter added twice would be run twice per frame and released twice, so a second add is
  // ignored.
  if (std::find(emitters_.begin(), emitters_.end(), emitter) != emitters_.end()) return;
  emitter->particleSystem = this;
  emitter->retain();
  emitters_.push_back(emitter);
}

PSEmitter* PSParticleSystem3D::getEmitter(const std::string& name) const {
  for (PSEmitter* emitter : emitters_)
    if (emitter->name == name) return emitter;
  // With several emitters of one name the first added wins; null means there is none.
  return nullptr;
}

void PSParticleSystem3D::removeAllEmitters() { psReleaseAll(emitters_); }

PSAffector* PSParticleSystem3D::getAffector(const std::string& name) const {
  for (Particle3DAffector* a : affectors_) {
    // The cast is unchecked: the base class's affector list must hold nothing but PSAffector
    // objects here.
    auto* affector = static_cast<PSAffector*>(a);
    if (affector->name == name) return affector;
  }
  return nullptr;
}

void PSParticleSystem3D::addObserver(PSObserver* observer) {
  if (!observer) return;
  if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) return;
  // The system holds one reference per observer, which removeAllObservers or the destructor gives
  // back.
  observer->retain();
  observer->particleSystem = this;
  observers_.push_back(observer);
}

PSObserver* PSParticleSystem3D::getObserver(const std::string& name) const {
  for (PSObserver* observer : observers_)
    if (observer->name == name) return observer;
  return nullptr;
}

void PSParticleSystem3D::removeAllObservers() { psReleaseAll(observers_); }

void PSParticleSystem3D::addBehaviourTemplate(PSBehaviour* behaviour) {
  if (!behaviour) return;
  if (std::find(behaviourTemplates_.begin(), behaviourTemplates_.end(), behaviour) !=
      behaviourTemplates_.end())
    return;
  // Particles do not use the template itself. Each gets clones when the pools are built, so a
  // template added after that reaches no particle until the pools are rebuilt.
  behaviour->retain();
  behaviour->particleSystem = this;
  behaviourTemplates_.push_back(behaviour);
}

void PSParticleSystem3D::removeAllBehaviourTemplates() { psReleaseAll(behaviourTemplates_); }

void PSParticleSystem3D::addListener(PSListener* listener) {
  if (!listener) return;
  // Kept once and not retained, so a listener must be removed before it is destroyed.
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void PSParticleSystem3D::removeListener(PSListener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

void PSParticleSystem3D::notifyListenersEmitted(PSParticle3D* particle) {
  // Iterates over a copy so that a listener may add or remove listeners while it is called. One
  // removed during the round is still called in that round.
  for (PSListener* listener : std::vector<PSListener*>(listeners_))
    listener->particleEmitted(this, particle);
}

// A base renderer may draw a technique too; only scripted renderers get the run hooks.
PSRender* PSParticleSystem3D::getPSRender() const { return dynamic_cast<PSRender*>(render_); }

void PSParticleSystem3D::setEmittedEmitterQuota(unsigned int quota) {
  // The quota is read when the pools are built; changing it later does not resize existing pools.
  emittedEmitterQuota_ = std::min(quota, kMaxParticleQuota);
}

void PSParticleSystem3D::setEmittedSystemQuota(unsigned int quota) {
  emittedSystemQuota_ = std::min(quota, kMaxParticleQuota);
}

// ---- Transform queries ----

Vec3 PSParticleSystem3D::getDerivedPosition() const {
  // A system marked for emission is placed by its carrying particle: processParticleAlone writes
  // the particle's position into it. Its own position is therefore taken as it stands, without the
  // node chain. Orientation and scale follow the same rule.
  if (markedForEmission_) return getPosition3D();
  Vec3 t;
  getNodeToWorldTransform().getTranslation(&t);
  return t;
}

Quaternion PSParticleSystem3D::getDerivedOrientation() const {
  if (markedForEmission_) return getRotationQuat();
  Quaternion q;
  getNodeToWorldTransform().getRotation(&q);
  return q;
}

Vec3 PSParticleSystem3D::getDerivedScale() const {
  if (markedForEmission_) return Vec3(getScaleX(), getScaleY(), getScaleZ());
  Vec3 s;
  getNodeToWorldTransform().getScale(&s);
  return s;
}

// Returns whether the particle needs no further keep-local handling, which is also the answer for
// null. The delta comes from the end of the previous advanceFrame, so particles follow a move of
// the system one frame later.
bool PSParticleSystem3D::makeParticleLocal(PSParticle3D* particle) {
  if (!particle) return true;
  if (!keepLocal_) return false;
  particle->position += positionDelta_;
  return true;
}

void PSParticleSystem3D::applyRotationOffset(Vec3& position) const {
  Mat4 rotation;
  Mat4::createRotation(rotationOffset_, &rotation);
  // Rotates about the centre, not the origin. With centre (1,0,0) and a quarter turn about Z,
  // position (2,0,0) becomes the offset (1,0,0), turns to (0,1,0) and ends at (1,1,0).
  Vec3 local = position - rotationCentre_;
  rotation.transformVector(&local);
  position = rotationCentre_ + local;
}

void PSParticleSystem3D::emitNow(PSEmitter* emitter, unsigned int count) {
  if (!enabled_ || !emitter) return;
  // The clamp comes before the narrowing cast, which would otherwise turn a request for 65536 into
  // 0. A zero dt gives the whole burst no offset along its direction.
  executeEmission(emitter, static_cast<unsigned short>(std::min(count, 65535u)), 0.0f);
}

// ---- Run state ----

void PSParticleSystem3D::forEachChildSystem(void (PSParticleSystem3D::*op)()) {
  // A copy: an operation may change the children.
  const Vector<Node*> children(getChildren());
  for (Node* child : children) {
    // Children that are not scripted systems are skipped. The operation itself goes on to the
    // grandchildren, so this loop stays one level deep.
    if (auto* system = dynamic_cast<PSParticleSystem3D*>(child)) (system->*op)();
  }
}

void PSParticleSystem3D::startParticleSystem() {
  // Leaves the state at Stopped, so the block below also runs for a system that was running:
  // starting is a restart.
  stopParticleSystem();
  if (state_ != State::Running) {
    // Clears what the earlier run left, such as live particles, before the start hooks are called.
    haltParticleSystem();
    if (render_) render_->notifyStart();
    for (PSObserver* observer : observers_) observer->notifyStart();
    for (PSEmitter* emitter : emitters_) emitter->onStart();
    for (Particle3DAffector* a : affectors_) static_cast<PSAffector*>(a)->onStart();
    scheduleUpdate();
    state_ = State::Running;
  }
  const Vector<Node*> children(getChildren());
  for (Node* child : children) {
    if (auto* system = dynamic_cast<PSParticleSystem3D*>(child)) {
      // Set before the child starts, because the child reads its parent's velocity scale when it
      // prepares and its keep-local settings when it moves particles.
      system->parentSystem_ = this;
      system->startParticleSystem();
    }
  }
}

// Only changes the state and leaves live particles alone. executeEmission refuses from now on,
// while update keeps stepping what is left and halts once nothing is alive.
void PSParticleSystem3D::stopParticleSystem() {
  if (state_ != State::Stopped) state_ = State::Stopped;
  forEachChildSystem(&PSParticleSystem3D::stopParticleSystem);
}

void PSParticleSystem3D::pauseParticleSystem() {
  // A stopped system whose last particles are still dying is not paused, but its children get the
  // call in either case.
  if (state_ == State::Running) {
    for (PSEmitter* emitter : emitters_) emitter->onPause();
    for (Particle3DAffector* a : affectors_) static_cast<PSAffector*>(a)->onPause();
    state_ = State::Paused;
  }
  forEachChildSystem(&PSParticleSystem3D::pauseParticleSystem);
}

void PSParticleSystem3D::resumeParticleSystem() {
  // Only a paused system goes back to Running, so resuming cannot restart one that was stopped.
  if (state_ == State::Paused) {
    for (PSEmitter* emitter : emitters_) emitter->onResume();
    for (Particle3DAffector* a : affectors_) static_cast<PSAffector*>(a)->onResume();
    state_ = State::Running;
  }
  forEachChildSystem(&PSParticleSystem3D::resumeParticleSystem);
}

// Ends the run at once: the stop hooks are called, frame updates cease and live particles return
// to their pools. Child systems are not touched; they halt through their own update.
void PSParticleSystem3D::haltParticleSystem() {
  if (render_) render_->notifyStop();
  for (PSObserver* observer : observers_) observer->notifyStop();
  for (PSEmitter* emitter : emitters_) emitter->onStop();
  for (Particle3DAffector* a : affectors_) static_cast<PSAffector*>(a)->onStop();
  unscheduleUpdate();
  unprepare();
}

void PSParticleSystem3D::unprepare() {
  // Makes repeated calls harmless: start, halt, expiry and the destructor may each get here for
  // the same run.
  if (!prepared_) return;
  if (PSRender* render = getPSRender()) render->finishRun();
  for (PSBehaviour* behaviour : behaviourTemplates_) behaviour->unprepareBehaviour();
  for (PSEmitter* emitter : emitters_)
    if (emitter->isEnabled()) emitter->finishRun();
  for (Particle3DAffector* a : affectors_)
    if (a->isEnabled()) static_cast<PSAffector*>(a)->finishRun();
  // Particles go back to the free lists and are not deleted. poolsCreated_ stays set, so the next
  // run reuses them together with their behaviour clones and carried objects.
  particlePool_.releaseAll();
  for (auto& entry : emittedEmitterPools_) {
    // The carried emitters end their run before the release, because afterwards the active list no
    // longer tells which of them were in flight.
    for (Particle3D* p : entry.second.getActiveList()) {
      auto* particle = static_cast<PSParticle3D*>(p);
      if (particle->emittedObject) static_cast<PSEmitter*>(particle->emittedObject)->finishRun();
    }
    entry.second.releaseAll();
  }
  for (auto& entry : emittedSystemPools_) {
    for (Particle3D* p : entry.second.getActiveList()) {
      auto* particle = static_cast<PSParticle3D*>(p);
      // Recursive: the carried system returns its own particles and ends its nested carriers in
      // the same way.
      if (particle->emittedObject) static_cast<PSParticleSystem3D*>(particle->emittedObject)->unprepare();
    }
    entry.second.releaseAll();
  }
  prepared_ = false;
}

// Returns all particles at once. Unlike expiry, this runs no behaviour hooks and informs no
// listener.
void PSParticleSystem3D::clearAllParticles() {
  particlePool_.releaseAll();
  for (auto& entry : emittedEmitterPools_) entry.second.releaseAll();
  for (auto& entry : emittedSystemPools_) entry.second.releaseAll();
}

// ---- Cloning ----

PSParticleSystem3D* PSParticleSystem3D::clone() {
  PSParticleSystem3D* copy = create();
  if (!copy) return nullptr;
  copyAttributesTo(copy);
  const Vector<Node*> children(getChildren());
  for (Node* child : children) {
    if (auto* system = dynamic_cast<PSParticleSystem3D*>(child)) {
      // Only child systems are cloned; other child nodes are not part of the copy.
      if (PSParticleSystem3D* childCopy = system->clone()) copy->addChild(childCopy);
    }
  }
  return copy;
}

// Turns the target into a copy of this system's settings and components. Its previous components,
// listeners and pools go first. Particles in flight and listeners are not copied, and the target
// builds its own pools when it first prepares.
void PSParticleSystem3D::copyAttributesTo(PSParticleSystem3D* target) {
  if (!target || target == this) return;
  target->removeAllEmitters();
  target->removeAllAffectors();
  target->removeAllObservers();
  target->removeAllBehaviourTemplates();
  target->removeAllListeners();
  target->unprepare();
  target->deleteAllPools();

  target->setName(getName());
  // The state goes along, which matters for carried copies: ensurePrepared clones them without
  // starting them, and executeEmission refuses to emit while the state is Stopped.
  target->state_ = state_;
  // Without a scripted renderer here, the target keeps the renderer it has.
  if (PSRender* render = getPSRender()) {
    PSRender* copy = render->clone();
    target->setRender(copy);
    // A model renderer's clone comes with the caller's reference.
    if (dynamic_cast<PSParticle3DModelRender*>(copy)) copy->release();
  }
  target->particleQuota_ = particleQuota_;
  target->blendFunc_ = blendFunc_;
  target->keepLocal_ = keepLocal_;
  target->enabled_ = enabled_;

  for (Particle3DAffector* a : affectors_) {
    auto* affector = static_cast<PSAffector*>(a);
    // Copies are made in two steps, first a fresh object of the same registered type and then its
    // settings. A type for which the manager returns null is left out. Emitters and observers
    // below work the same way.
    if (PSAffector* copy = PSAffectorManager::getInstance()->createAffector(affector->affectorType)) {
      affector->copySettingsTo(copy);
      target->addAffector(copy);
    }
  }
  for (PSEmitter* emitter : emitters_) {
    if (PSEmitter* copy = PSEmitterManager::Instance()->createEmitter(emitter->emitterType)) {
      emitter->copySettingsTo(copy);
      target->addEmitter(copy);
    }
  }
  for (PSObserver* observer : observers_) {
    if (PSObserver* copy = PSObserverManager::getInstance()->createObserver(observer->observerType)) {
      observer->copyAttributesTo(copy);
      target->addObserver(copy);
    }
  }
  // A clone that comes back null is ignored by addBehaviourTemplate.
  for (PSBehaviour* behaviour : behaviourTemplates_) target->addBehaviourTemplate(behaviour->clone());

  target->emittedEmitterQuota_ = emittedEmitterQuota_;
  target->emittedSystemQuota_ = emittedSystemQuota_;
  target->velocityScale_ = velocityScale_;
  target->defaultWidth_ = defaultWidth_;
  target->defaultHeight_ = defaultHeight_;
  target->defaultDepth_ = defaultDepth_;
  target->maxVelocity_ = maxVelocity_;
  target->maxVelocitySet_ = maxVelocitySet_;
  target->materialName_ = materialName_;
  target->markedForEmission_ = markedForEmission_;
  target->parentSystem_ = parentSystem_;
  // Makes the target's next frame run the whole preparation with the quotas copied above.
  target->prepared_ = false;
}

// ---- Frame update ----

void PSParticleSystem3D::update(float dt) {
  // A system marked for emission is advanced by its particle in processParticleAlone; stepping it
  // here too would move it twice per frame.
  if (!enabled_ || markedForEmission_) return;
  if (state_ == State::Paused) return;
  if (state_ == State::Stopped) {
    // A stopped system drains: its particles live out their time, and the first update that finds
    // none alive halts it and unschedules further updates.
    if (getAliveParticleCount() > 0)
      advanceFrame(dt);
    else
      haltParticleSystem();
    return;
  }
  advanceFrame(dt);
}

// One frame. Emission comes before the walk, so new particles pass through the affectors and
// observers in the frame of their birth. The position and orientation stored at the end are what
// the next frame measures the system's move and turn against.
void PSParticleSystem3D::advanceFrame(float dt) {
  const bool hasEmitters = !emitters_.empty();
  // Must run before the end of the frame overwrites previousOrientation_, as the offset is the
  // turn made since then.
  if (hasEmitters) computeRotationOffset();
  ensurePrepared();
  if (hasEmitters) {
    runEmitters(dt);
    preUpdate(dt);
    processParticles(dt);
    postUpdate(dt);
  }
  const Vec3 p = getDerivedPosition();
  // Used by the next frame's motion, not this one's, since the particles have already been moved.
  positionDelta_ = p - previousPosition_;
  previousPosition_ = p;
  previousOrientation_ = getDerivedOrientation();
  timeElapsedSinceStart_ += dt;
}

void PSParticleSystem3D::computeRotationOffset() {
  // A carried system turns about its parent's position, any other about its own.
  rotationCentre_ = (markedForEmission_ && parentSystem_) ? parentSystem_->getDerivedPosition()
                                                          : getDerivedPosition();
  Quaternion inverse = previousOrientation_;
  inverse.inverse();
  rotationOffset_ = getDerivedOrientation();
  // Current orientation times the inverse of the previous one leaves just the turn between them:
  // from 30 to 50 degrees about one axis gives 20.
  rotationOffset_.multiply(inverse);
}

void PSParticleSystem3D::ensurePrepared() {
  // Done once per run, until unprepare clears the flag. The components are prepared before any
  // pool is built.
  if (!prepared_) {
    if (PSRender* render = getPSRender()) render->prepareRun();
    for (PSBehaviour* behaviour : behaviourTemplates_) behaviour->prepareBehaviour();
    for (PSEmitter* emitter : emitters_) emitter->prepareRun();
    for (Particle3DAffector* a : affectors_) static_cast<PSAffector*>(a)->prepareRun();

    if (!poolsCreated_) {
      for (PSEmitter* emitter : emitters_) {
        if (!emitter->emittedObject) continue;
        if (emitter->emitsType == PSEmitter::EmitsType::EmitterParticle) {
          auto* templ = static_cast<PSEmitter*>(emitter->emittedObject);
          // Pools are keyed by the template's name, and executeEmission finds them by emitsName,
          // so the two must match. Two emitters that carry the same name share a pool, and each
          // adds a full quota: with a quota of 50 it holds 100.
          ParticlePool& pool = emittedEmitterPools_[templ->name];
          for (unsigned int i = 0; i < emittedEmitterQuota_; ++i) {
            auto* particle = new PSParticle3D();
            particle->particleType = PSParticle3D::Emitter;
            PSEmitter* copy = templ->clone();
            // The clone stays marked for emission: its position is its particle's, already in
            // world space.
            if (copy) {
              copy->retain();
              copy->particleSystem = this;
            }
            // May be null when cloning failed. The particle joins the pool all the same, which is
            // why the walks over carried objects test for null.
            particle->emittedObject = copy;
            particle->copyBehaviours(behaviourTemplates_);
            pool.addFree(particle);
          }
        } else if (emitter->emitsType == PSEmitter::EmitsType::TechniqueParticle) {
          auto* templ = static_cast<PSParticleSystem3D*>(emitter->emittedObject);
          ParticlePool& pool = emittedSystemPools_[templ->getName()];
          for (unsigned int i = 0; i < emittedSystemQuota_; ++i) {
            PSParticleSystem3D* copy = templ->clone();
            auto* particle = new PSParticle3D();
            particle->particleType = PSParticle3D::System;
            if (copy) copy->retain();
            particle->emittedObject = copy;
            particle->copyBehaviours(behaviourTemplates_);
            pool.addFree(particle);
            // Builds the nested pools now, so that the cost does not fall in the middle of a run
            // when the particle is first emitted.
            if (copy) copy->ensurePrepared();
          }
        }
      }
      // One block of particles, then the pool's list entries, so that each lies packed in
      // memory and a frame's walk streams through both.
      visualParticles_.reset(particleQuota_ ? new PSParticle3D[particleQuota_] : nullptr);
      for (unsigned int i = 0; i < particleQuota_; ++i) {
        visualParticles_[i].copyBehaviours(behaviourTemplates_);
        // Points into the array above, so the array must not be freed or replaced while the pool
        // still lists these particles.
        particlePool_.addFree(&visualParticles_[i]);
      }
      poolsCreated_ = true;
    }
    prepared_ = true;
    // Time counts from the start of the run; advanceFrame adds each dt after the frame's work.
    timeElapsedSinceStart_ = 0.0f;
    previousPosition_ = getDerivedPosition();
    // The parent's velocity scale replaces this system's own, once per run; a later change in the
    // parent is taken over at the next preparation.
    if (parentSystem_) velocityScale_ = parentSystem_->velocityScale_;
  }
  // Repeated each frame, even when nothing was prepared, so a change of the node's scale reaches
  // the components without a separate signal.
  if (!emitters_.empty()) notifyRescaled(getDerivedScale());
}

// Of the carried objects only those in flight are told. The call comes before emission, so an
// object emitted in this frame is reached by this walk in the next one.
void PSParticleSystem3D::notifyRescaled(const Vec3& scale) {
  if (render_) render_->notifyRescaled(scale);
  for (PSEmitter* emitter : emitters_) emitter->onRescaled(scale);
  for (Particle3DAffector* a : affectors_) static_cast<PSAffector*>(a)->onRescaled(scale);
  for (PSObserver* observer : observers_) observer->notifyRescaled(scale);
  for (auto& entry : emittedEmitterPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSEmitter*>(object)->onRescaled(scale);
  for (auto& entry : emittedSystemPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSParticleSystem3D*>(object)->notifyRescaled(scale);
}

void PSParticleSystem3D::runEmitters(float dt) {
  for (PSEmitter* emitter : emitters_) {
    // Such an emitter serves as a template; its clones emit from the particles that carry them.
    if (emitter->markedForEmission) continue;
    executeEmission(emitter, emitter->computeRequestedCount(dt), dt);
  }
}

void PSParticleSystem3D::executeEmission(PSEmitter* emitter, unsigned short count, float dt) {
  // The one gate for all emission, including emitNow and carried emitters: nothing new appears
  // after a stop.
  if (state_ == State::Stopped) return;
  switch (emitter->emitsType) {
    case PSEmitter::EmitsType::VisualParticle:
      emitIntoPool(particlePool_, emitter, count, dt);
      break;
    case PSEmitter::EmitsType::EmitterParticle:
      // A name without a pool creates an empty one here, from which nothing can be emitted.
      emitIntoPool(emittedEmitterPools_[emitter->emitsName], emitter, count, dt);
      break;
    case PSEmitter::EmitsType::TechniqueParticle:
      emitIntoPool(emittedSystemPools_[emitter->emitsName], emitter, count, dt);
      break;
    default:
      break;
  }
}

// Takes up to count particles from the pool and sets each up in turn: reset, emitter values,
// system rotation, affectors, listeners. They are then spread along their direction, so that
// several emitted in one frame do not leave as a clump.
void PSParticleSystem3D::emitIntoPool(ParticlePool& pool, PSEmitter* emitter, unsigned short count,
                                      float dt) {
  const Vec3 scale = getDerivedScale();
  Mat4 rotation;
  Mat4::createRotation(getDerivedOrientation(), &rotation);
  // Also keeps the division below from having a zero divisor.
  if (count == 0) return;
  // With a dt of 0.1 and a count of 4 the step is 0.025, and the particles get times 0, 0.025,
  // 0.05 and 0.075. At unit scales, a direction of length 2 puts the last one 0.15 ahead of its
  // start.
  const float step = dt / count;
  float t = 0.0f;
  for (unsigned short i = 0; i < count; ++i) {
    auto* particle = static_cast<PSParticle3D*>(pool.takeFree());
    // The pool is used up, and the rest of the request is dropped.
    if (!particle) break;
    particle->initForEmission();
    emitter->initialiseParticle(particle);
    // The emitter's direction is in the system's own frame; it is turned before the affectors and
    // listeners see it.
    rotation.transformVector(&particle->direction);
    rotation.transformVector(&particle->emissionDirection);
    for (Particle3DAffector* a : affectors_)
      if (a->isEnabled()) static_cast<PSAffector*>(a)->initEmittedParticle(particle);
    notifyListenersEmitted(particle);
    const Vec3& d = particle->direction;
    // Comes after the listeners, which therefore see the position the emitter and affectors gave,
    // without the offset. The direction is read after them too, so a change they make to it
    // counts.
    particle->position += Vec3(d.x * scale.x, d.y * scale.y, d.z * scale.z) * (velocityScale_ * t);
    t += step;
  }
}

// Comes after emission, so carried emitters and systems emitted in this frame are already in the
// active lists and get the call as well.
void PSParticleSystem3D::preUpdate(float dt) {
  for (PSEmitter* emitter : emitters_)
    if (!emitter->checkIdle()) emitter->beforeUpdate(dt);
  for (Particle3DAffector* a : affectors_)
    if (a->isEnabled()) static_cast<PSAffector*>(a)->beforeUpdate(dt);
  for (PSObserver* observer : observers_)
    if (observer->isEnabled()) observer->preUpdateObserver(dt);
  for (auto& entry : emittedEmitterPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSEmitter*>(object)->beforeUpdate(dt);
  for (auto& entry : emittedSystemPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSParticleSystem3D*>(object)->preUpdate(dt);
}

void PSParticleSystem3D::processParticles(float dt) {
  // Both flags are shared by all pools, so a component sees "first" once per frame and not once
  // per pool. The active flag falls after the first live particle or run, the other after the
  // first of any kind, expired ones included.
  bool firstActiveParticle = true;
  bool firstParticle = true;
  processParticlePool(particlePool_, firstActiveParticle, firstParticle, dt);
  for (auto& entry : emittedEmitterPools_)
    processParticlePool(entry.second, firstActiveParticle, firstParticle, dt);
  for (auto& entry : emittedSystemPools_)
    processParticlePool(entry.second, firstActiveParticle, firstParticle, dt);
}

// What the motion step reads of the technique, the same for every particle of a pass.
struct PSParticleSystem3D::MotionSettings {
  const PSParticleSystem3D* system;
  Vec3 scale;
  float step;  // velocity scale x dt
  const Vec3* localDelta;  // the keep-local move of particles without a local emitter, or null
  bool turns;              // the parent keeps local and the renderer does not turn for us
  bool limited;
  float maxVelocity;
};

PSParticleSystem3D::MotionSettings PSParticleSystem3D::motionSettings(const Vec3& scale, PSRender* render,
                                                                      float dt) const {
  // Gathers the settings once, so that a run of particles does not look them up for each.
  MotionSettings m;
  m.system = this;
  m.scale = scale;
  m.step = velocityScale_ * dt;
  const bool parentLocal = parentSystem_ && parentSystem_->keepLocal_;
  // Its own keep-local wins over the parent's; null means particles stay behind when the system
  // moves. This points at the live delta, so the settings must not outlast the system.
  m.localDelta = keepLocal_ ? &positionDelta_ : parentLocal ? &parentSystem_->positionDelta_ : nullptr;
  // Without a scripted renderer there is no turning here.
  m.turns = parentLocal && !keepLocal_ && render && !render->appliesSystemRotation();
  m.limited = maxVelocitySet_;
  m.maxVelocity = maxVelocity_;
  return m;
}

// processMotion, inline for the runs.
[[gnu::always_inline]] inline void PSParticleSystem3D::moveParticle(PSParticle3D* particle, const MotionSettings& m) {
  // Frozen particles neither move nor follow the system.
  if (particle->frozen) return;
  const bool emitted = (particle->eventFlags & PSParticle3D::Emitted) != 0;
  if (!emitted) {
    // The owning emitter's keep-local first (what its makeParticleLocal does), then ours.
    PSEmitter* owner = particle->owningEmitter;
    if (owner && owner->getKeepLocal())
      particle->position += owner->positionDelta;
    else if (m.localDelta)
      particle->position += *m.localDelta;
  }
  // Applies to new particles as well, although they skip the rest of the motion in their first
  // pass: emitIntoPool has already placed them along their direction.
  if (m.turns) m.system->applyRotationOffset(particle->position);
  if (emitted) return;
  if (m.limited && particle->computeVelocity() > m.maxVelocity) {
    const float length = particle->direction.length();
    // The length test avoids a division by zero when the direction has vanished.
    if (length > 0.0f) particle->direction = particle->direction * (m.maxVelocity / length);
  }
  const Vec3& d = particle->direction;
  // A direction of (3,0,0), a scale of 2, a velocity scale of 1 and a dt of 0.1 move the particle
  // 0.6 along X.
  particle->position += Vec3(d.x * m.scale.x, d.y * m.scale.y, d.z * m.scale.z) * m.step;
}

// Particles of the visual pool that go through the pass together, each component over the
// whole run in turn; short enough that the run stays in the first-level cache between them.
struct PSParticleSystem3D::ParticleRun {
  static constexpr size_t kLength = 64;
  PSParticle3D* all[kLength];   // in walk order, the expired ones included
  PSParticle3D* live[kLength];  // the ones the affectors see
  // Both counts stay within kLength: the pass empties the run as soon as allCount reaches it, and
  // liveCount never exceeds allCount.
  size_t allCount = 0;
  size_t liveCount = 0;
};

// The pass's first steps for the particle under the pool's cursor: expiry (false), or the
// life fraction and behaviours (true).
inline bool PSParticleSystem3D::beginParticle(ParticlePool& pool, PSParticle3D* particle, float dt) {
  // A particle expires in the frame that would overrun its remaining time. With 0.05 left and a dt
  // of 0.016 it lives three more frames, down to 0.002, and expires in the fourth.
  if (dt > particle->timeToLive) {
    // Set before the expiry hooks so that behaviours and listeners can see it, and kept afterwards
    // for the observers.
    particle->eventFlags |= PSParticle3D::Expired;
    expireParticle(particle, dt);
    // Releases the particle under the cursor, so it must be the one the walk is standing on. Its
    // memory stays valid, and the callers still pass it to the observers.
    pool.releaseCurrent();
    return false;
  }
  particle->process(dt);
  return true;
}

// beginParticle, then the emitters' update of a live particle.
inline bool PSParticleSystem3D::startParticle(ParticlePool& pool, PSParticle3D* particle, float dt) {
  if (!beginParticle(pool, particle, dt)) return false;
  for (PSEmitter* emitter : emitters_)
    if (emitter->isEnabled() && !emitter->markedForEmission) emitter->updateEmitter(particle, dt);
  return true;
}

bool PSParticleSystem3D::componentsKeepToTheirParticles() const {
  // Starts from the narrowest reach and widens it with each enabled component. A single one that
  // may touch other particles rules out runs, since the order of the steps would then show in the
  // result.
  PSParticleReach reach = PSParticleReach::Own;
  for (PSEmitter* emitter : emitters_)
    if (emitter->isEnabled() && !emitter->markedForEmission)
      reach = psJointReach(reach, emitter->particleReach());
  for (Particle3DAffector* a : affectors_)
    if (a->isEnabled()) reach = psJointReach(reach, static_cast<PSAffector*>(a)->particleReach());
  if (PSRender* render = getPSRender()) reach = psJointReach(reach, render->particleReach());
  for (PSObserver* observer : observers_)
    if (observer->isEnabled()) reach = psJointReach(reach, observer->particleReach());
  return reach != PSParticleReach::Others;
}

// Walks one pool, either particle by particle or in runs of up to 64 visual particles. A particle
// that cannot join a run first has the pending run finished and is then processed alone, which
// keeps the walk order.
void PSParticleSystem3D::processParticlePool(ParticlePool& pool, bool& firstActiveParticle,
                                             bool& firstParticle, float dt) {
  const Vec3 scale = getDerivedScale();
  PSRender* render = getPSRender();
  // Runs give the same results as one particle at a time while every component keeps to its
  // particle. Carried emitters and systems do not, so only the visual pool goes in runs.
  bool inRuns = &pool == &particlePool_ && componentsKeepToTheirParticles();
  ParticleRun run;
  for (auto* particle = static_cast<PSParticle3D*>(pool.getFirst()); particle;
       particle = static_cast<PSParticle3D*>(pool.getNext())) {
    // When runs are given up midway, the pending run has just been finished, so no particle is
    // left waiting in it.
    if (!inRuns) {
      processParticleAlone(pool, particle, scale, render, firstActiveParticle, firstParticle, dt);
      continue;
    }
    // The same test as in beginParticle, made early because the pending run must be finished
    // before any listener is called.
    const bool expiring = dt > particle->timeToLive;
    const bool behaves = !particle->behaviours.empty() || particle->emittedObject;
    if (behaves || (expiring && !listeners_.empty())) {
      // Behaviours, carried objects and listeners may look at other particles: they find
      // those before this one finished and those after it untouched, as one at a time.
      finishParticleRun(run, scale, render, firstActiveParticle, firstParticle, dt);
      processParticleAlone(pool, particle, scale, render, firstActiveParticle, firstParticle, dt);
      // Behaviours are on every particle of the pool; a listener may have changed anything.
      inRuns = !behaves && componentsKeepToTheirParticles();
      continue;
    }
    // Expired particles go only into the full list: observers still see them, but affectors,
    // renderer and motion do not.
    if (beginParticle(pool, particle, dt)) run.live[run.liveCount++] = particle;
    run.all[run.allCount++] = particle;
    if (run.allCount == ParticleRun::kLength)
      finishParticleRun(run, scale, render, firstActiveParticle, firstParticle, dt);
  }
  // Takes the remainder: 150 particles make two full runs of 64 and a last one of 22.
  finishParticleRun(run, scale, render, firstActiveParticle, firstParticle, dt);
}

// Applies to a whole run the steps processParticleAlone applies to one particle, in the same
// order: emitters, affectors, renderer, motion, observers, then flags and lifetime. Carried
// objects have no step here because such particles never join a run.
void PSParticleSystem3D::finishParticleRun(ParticleRun& run, const Vec3& scale, PSRender* render,
                                           bool& firstActiveParticle, bool& firstParticle, float dt) {
  if (run.liveCount > 0) {
    for (PSEmitter* emitter : emitters_)
      if (emitter->isEnabled() && !emitter->markedForEmission)
        emitter->updateParticles(run.live, run.liveCount, dt);
    for (Particle3DAffector* a : affectors_)
      if (a->isEnabled())
        static_cast<PSAffector*>(a)->processParticles(run.live, run.liveCount, dt, firstActiveParticle);
    // Comes before the motion, so the renderer's update sees the position the particle had before
    // this frame's move.
    if (render) render->updateParticles(run.live, run.liveCount, dt, firstActiveParticle);
    // Nothing in a run changes the technique's settings; a particle alone before it may have.
    const MotionSettings motion = motionSettings(scale, getPSRender(), dt);
    for (size_t i = 0; i < run.liveCount; ++i) {
      PSParticle3D* particle = run.live[i];
      // Stored after the affectors, so their direct changes to the position are not part of the
      // step from previousPosition to position.
      particle->previousPosition = particle->position;
      moveParticle(particle, motion);
    }
    firstActiveParticle = false;
  }
  // Tested separately from the live count, because a run may consist of expired particles alone.
  if (run.allCount > 0) {
    for (PSObserver* observer : observers_)
      observer->observeParticles(run.all, run.allCount, firstParticle, dt);
    for (size_t i = 0; i < run.allCount; ++i) {
      PSParticle3D* particle = run.all[i];
      // Emitted and Collided last for one pass, so they are cleared only after the observers have
      // read them. Expired stays until initForEmission resets the flags.
      particle->eventFlags &= PSParticle3D::Expired;
      particle->timeToLive -= dt;
    }
    firstParticle = false;
  }
  // The emptied run can be filled again, and finishing it twice does nothing.
  run.allCount = 0;
  run.liveCount = 0;
}

void PSParticleSystem3D::processParticleAlone(ParticlePool& pool, PSParticle3D* particle, const Vec3& scale,
                                              PSRender* render, bool& firstActiveParticle,
                                              bool& firstParticle, float dt) {
  if (startParticle(pool, particle, dt)) {
    for (Particle3DAffector* a : affectors_)
      if (a->isEnabled()) static_cast<PSAffector*>(a)->processParticle(particle, dt, firstActiveParticle);
    if (render) render->updateParticle(particle, dt, firstActiveParticle);
    // The enabled flag is read again here because a component or listener may have switched the
    // system off during this pass.
    if (enabled_ && particle->emittedObject) {
      if (particle->particleType == PSParticle3D::System) {
        auto* carried = static_cast<PSParticleSystem3D*>(particle->emittedObject);
        // Placed before the nested frame, which reads the position back through getDerivedPosition
        // and emits from there.
        carried->setPosition3D(particle->position);
        carried->setRotationQuat(particle->orientation);
        carried->advanceFrame(dt);
      } else if (particle->particleType == PSParticle3D::Emitter) {
        auto* carried = static_cast<PSEmitter*>(particle->emittedObject);
        carried->position = particle->position;
        // The carried emitter emits into this system's pools. The visual pool was walked before
        // the carriers, so visual particles emitted here first pass through it in the next frame,
        // with Emitted still set.
        executeEmission(carried, carried->computeRequestedCount(dt), dt);
      }
    }
    firstActiveParticle = false;
    particle->previousPosition = particle->position;
    processMotion(particle, scale, dt);
  }
  // Outside the branch above, so a particle that has just expired is observed once more.
  for (PSObserver* observer : observers_)
    if (observer->isEnabled()) observer->updateObserver(particle, firstParticle, dt);
  particle->eventFlags &= PSParticle3D::Expired;
  particle->timeToLive -= dt;
  firstParticle = false;
}

void PSParticleSystem3D::expireParticle(PSParticle3D* particle, float dt) {
  // The carried object ends its run before behaviours and listeners are told, so a nested system's
  // particles vanish together with their carrier.
  if (particle->emittedObject) {
    if (particle->particleType == PSParticle3D::System)
      static_cast<PSParticleSystem3D*>(particle->emittedObject)->unprepare();
    else if (particle->particleType == PSParticle3D::Emitter)
      static_cast<PSEmitter*>(particle->emittedObject)->finishRun();
  }
  particle->initForExpiration(dt);
  for (PSListener* listener : std::vector<PSListener*>(listeners_))
    listener->particleExpired(this, particle);
}

void PSParticleSystem3D::processMotion(PSParticle3D* particle, const Vec3& scale, float dt) {
  // Settings are gathered for each particle here, because a behaviour or carried object of an
  // earlier one may have changed them.
  moveParticle(particle, motionSettings(scale, getPSRender(), dt));
}

// Runs after all pools were walked; carriers that expired in this frame have left the active
// lists, so their objects are not called.
void PSParticleSystem3D::postUpdate(float dt) {
  for (PSEmitter* emitter : emitters_)
    if (emitter->isEnabled()) emitter->afterUpdate(dt);
  for (Particle3DAffector* a : affectors_)
    if (a->isEnabled()) static_cast<PSAffector*>(a)->afterUpdate(dt);
  for (PSObserver* observer : observers_)
    if (observer->isEnabled()) observer->postUpdateObserver(dt);
  for (auto& entry : emittedEmitterPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSEmitter*>(object)->afterUpdate(dt);
  for (auto& entry : emittedSystemPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSParticleSystem3D*>(object)->postUpdate(dt);
}

// Counts carriers as well as what they carry: 10 visual particles and 2 carried systems of 5
// particles each give 22. A stopped system therefore keeps running until the nested particles are
// gone too.
int PSParticleSystem3D::getAliveParticleCount() const {
  size_t count = particlePool_.activeCount();
  for (const auto& entry : emittedEmitterPools_) count += entry.second.activeCount();
  for (const auto& entry : emittedSystemPools_) {
    count += entry.second.activeCount();
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        count += static_cast<size_t>(static_cast<PSParticleSystem3D*>(object)->getAliveParticleCount());
  }
  return static_cast<int>(count);
}

void PSParticleSystem3D::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (!enabled_ || getAliveParticleCount() <= 0) return;
  if (render_) render_->render(renderer, transform, this);
  // Carried systems are not added as child nodes, so they are drawn from here, with the same
  // transform.
  for (auto& entry : emittedSystemPools_)
    for (Particle3D* p : entry.second.getActiveList())
      if (Ref* object = static_cast<PSParticle3D*>(p)->emittedObject)
        static_cast<PSParticleSystem3D*>(object)->draw(renderer, transform, flags);
}

}  // namespace ge
