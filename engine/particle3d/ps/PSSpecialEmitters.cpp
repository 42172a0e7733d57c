/*
 * Provides three emitter kinds, their script translators and the functions that hand both out by
 * kind name. An emitter is asked for a count in computeRequestedCount, then fills in particles
 * through generatePosition and generateDirection. The position kind walks or samples a list of
 * offsets, and the mesh kind samples triangles held in a MeshInfo that it owns and rebuilds in
 * prepareRun. The slave kind is driven from outside: it registers as a listener on a sibling
 * technique in prepareRun, and particleEmitted then stores the master's data and triggers one
 * emission. finishRun, systemDestroyed and the destructor each end that link.
 */
#include "engine/particle3d/ps/PSSpecialEmitters.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/particle3d/ps/PSBehaviours.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

namespace {
// Returns an autoreleased object, so a caller that wants to keep it must retain it. A failed
// allocation gives null, which the clone methods pass on.
template <class T>
T* psSpecialCreate() {
  T* e = new (std::nothrow) T();
  if (e) e->autorelease();
  return e;
}

Vec3 psSpecialScaled(const Vec3& v, const Vec3& s) { return Vec3(v.x * s.x, v.y * s.y, v.z * s.z); }
}  // namespace

// ---- Position ----

PSPositionEmitter* PSPositionEmitter::create() { return psSpecialCreate<PSPositionEmitter>(); }

// Rewinds the list, so a run in list order begins again at the first entry after a restart.
void PSPositionEmitter::onStart() {
  PSEmitter::onStart();
  index = 0;
}

// In list order the count is cut to the entries left: with 10 entries, index 7 and a base count of
// 5, the answer is 3. Once the list is used up the answer stays 0 until onStart or
// removeAllPositions resets index. Random mode has no such limit, but an empty list gives 0 in
// both modes.
unsigned short PSPositionEmitter::computeRequestedCount(float dt) {
  const unsigned short base = PSEmitter::computeRequestedCount(dt);
  if (positionList.empty()) return 0;
  if (randomized) return base;
  if (index >= positionList.size()) return 0;
  const size_t left = positionList.size() - index;
  return static_cast<unsigned short>(std::min<size_t>(base, std::min<size_t>(left, 65535u)));
}

void PSPositionEmitter::generatePosition(PSParticle3D* particle) {
  if (positionList.empty()) return;
  const Vec3 d = getDerivedPosition();
  size_t i = 0;
  if (randomized) {
    // Every entry equally likely: truncate(u * size), kept inside the list.
    const float u = static_cast<float>(std::rand()) * 4.656613e-10f;
    // When rand() returns 2147483647, u rounds to 1 and the product equals the list size; the min
    // brings that back to the last entry. With 4 entries, u = 0.6 gives 2.4 and so entry 2.
    i = std::min(static_cast<size_t>(u * static_cast<float>(positionList.size())), positionList.size() - 1);
  } else {
    // An exhausted list leaves the particle's position untouched. computeRequestedCount stops
    // asking at the same point, so the two checks must stay in step.
    if (index >= positionList.size()) return;
    i = index++;
  }
  // Only the offset is scaled, not the emitter's own position: offset (1, 2, 0) with emitterScale
  // (2, 2, 2) adds (2, 4, 0).
  particle->position = d + psSpecialScaled(positionList[i], emitterScale);
  particle->emissionPosition = particle->position;
}

PSEmitter* PSPositionEmitter::clone() {
  PSPositionEmitter* copy = create();
  if (copy) copySettingsTo(copy);
  return copy;
}

// The running index is left out, so a fresh clone starts at the first entry whatever the source
// has already emitted.
void PSPositionEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  auto* t = dynamic_cast<PSPositionEmitter*>(target);
  if (!t) return;
  t->randomized = randomized;
  if (t != this) t->positionList = positionList;
}

// ---- Mesh surface ----

PSMeshSurfaceEmitter::~PSMeshSurfaceEmitter() { delete meshInfo; }
PSMeshSurfaceEmitter* PSMeshSurfaceEmitter::create() { return psSpecialCreate<PSMeshSurfaceEmitter>(); }

void PSMeshSurfaceEmitter::setMeshName(const std::string& n, bool doBuild) {
  meshName = n;
  if (doBuild) build();
}

// Replaces the owned MeshInfo with one that has no triangles yet and takes over the current
// distribution. If the allocation fails, meshInfo is null and computeRequestedCount answers 0.
void PSMeshSurfaceEmitter::build() {
  delete meshInfo;
  meshInfo = new (std::nothrow) MeshInfo();
  if (meshInfo) meshInfo->distribution = distribution;
}

void PSMeshSurfaceEmitter::prepareRun() {
  PSEmitter::prepareRun();
  // Building again here picks up a distribution that was set after the mesh name, and gives a
  // cloned emitter its first MeshInfo. Without a name, whatever meshInfo already holds is kept.
  if (!meshName.empty()) build();
}

unsigned short PSMeshSurfaceEmitter::computeRequestedCount(float dt) {
  const unsigned short base = PSEmitter::computeRequestedCount(dt);
  return meshInfo ? base : 0;
}

void PSMeshSurfaceEmitter::generatePosition(PSParticle3D* particle) {
  directionSet = false;
  if (!meshInfo || meshInfo->triangles.empty()) {
    // Nothing to sample yet: start at the emitter, not where the pooled particle last was.
    particle->position = getDerivedPosition();
    particle->emissionPosition = particle->position;
    return;
  }
  // The empty check above also protects this modulo from dividing by zero.
  triangleIndex = static_cast<size_t>(std::rand()) % meshInfo->triangles.size();
  const MeshInfo::Triangle& t = meshInfo->triangles[triangleIndex];
  float a = static_cast<float>(std::rand()) * 4.656613e-10f;
  float b = static_cast<float>(std::rand()) * 4.656613e-10f;
  // Folds points from the far half of the parallelogram back into the triangle: a = 0.8 and b =
  // 0.6 become 0.2 and 0.4. Without it, points could land beyond the edge between v2 and v3.
  if (a + b > 1.0f) {
    a = 1.0f - a;
    b = 1.0f - b;
  }
  const Vec3 local = t.v1 + (t.v2 - t.v1) * a + (t.v3 - t.v1) * b;
  // The mesh has its own scale setting; emitterScale, which the position emitter applies, is not
  // used here.
  particle->position = getDerivedPosition() + psSpecialScaled(local, scale);
  particle->emissionPosition = particle->position;
}

void PSMeshSurfaceEmitter::generateDirection(PSParticle3D* particle) {
  if (!directionSet) PSEmitter::generateDirection(particle);
}

PSEmitter* PSMeshSurfaceEmitter::clone() {
  PSMeshSurfaceEmitter* copy = create();
  if (copy) copySettingsTo(copy);
  return copy;
}

// meshInfo is deliberately not copied: both destructors would delete the same object. The target
// gets its own from build, which prepareRun calls when a mesh name is set.
void PSMeshSurfaceEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  auto* t = dynamic_cast<PSMeshSurfaceEmitter*>(target);
  if (!t) return;
  t->meshName = meshName;
  t->distribution = distribution;
  t->meshOrientation = meshOrientation;
  t->scale = scale;
}

// ---- Slave ----

PSSlaveEmitter::~PSSlaveEmitter() {
  if (listenedTechnique_) listenedTechnique_->removeListener(this);
}

PSSlaveEmitter* PSSlaveEmitter::create() { return psSpecialCreate<PSSlaveEmitter>(); }

// Disabling comes after the base start, so the emitter is off once starting is done and particles
// come through particleEmitted instead.
void PSSlaveEmitter::onStart() {
  PSEmitter::onStart();
  setEnabled(false);
}

// Searches the children of the parent system, which are this technique and its siblings. If
// several share the name, the first one found wins; no parent or no match gives null.
PSParticleSystem3D* PSSlaveEmitter::findMasterTechnique() const {
  PSParticleSystem3D* system = getSystem();
  PSParticleSystem3D* parent = system ? system->getParentParticleSystem() : nullptr;
  if (!parent) return nullptr;
  for (Node* child : parent->getChildren()) {
    auto* technique = dynamic_cast<PSParticleSystem3D*>(child);
    if (technique && technique->getName() == masterTechniqueName) return technique;
  }
  return nullptr;
}

void PSSlaveEmitter::prepareRun() {
  PSEmitter::prepareRun();
  PSParticleSystem3D* system = getSystem();
  if (!system || !system->getParentParticleSystem()) return;
  if (PSParticleSystem3D* master = findMasterTechnique()) {
    // The old master is dropped before listenedTechnique_ is overwritten, since that pointer is
    // the sole record of where to unregister later.
    if (listenedTechnique_ && listenedTechnique_ != master) listenedTechnique_->removeListener(this);
    master->addListener(this);
    listenedTechnique_ = master;
  }
  enabled = false;
}

void PSSlaveEmitter::finishRun() {
  PSEmitter::finishRun();
  if (listenedTechnique_) listenedTechnique_->removeListener(this);
  listenedTechnique_ = nullptr;
  PSEmitter::finishRun();
}

// The dying system is forgotten without calling removeListener on it. Clearing the pointer also
// keeps finishRun and the destructor from calling into a destroyed object, and the unretained
// masterParticle goes with it.
void PSSlaveEmitter::systemDestroyed(ParticleSystem3D* system) {
  if (system == listenedTechnique_) {
    listenedTechnique_ = nullptr;
    masterParticle = nullptr;
  }
}

void PSSlaveEmitter::particleEmitted(ParticleSystem3D* /*system*/, PSParticle3D* particle) {
  if (!particle) return;
  // The name filter applies once a master emitter name has been set, even an empty one. A particle
  // with no owning emitter is then rejected.
  if (masterEmitterNameSet && (!particle->owningEmitter || particle->owningEmitter->name != masterEmitterName))
    return;
  // These fields must be filled before emitNow, because generatePosition and generateDirection
  // read them for the new particle.
  masterPosition = particle->position;
  masterDirection = particle->direction;
  masterParticle = particle;
  PSParticleSystem3D* own = getSystem();
  if (!own) return;
  // The emitter is enabled for this one call and switched off again straight after, so it does not
  // emit on its own between master particles.
  enabled = true;
  own->emitNow(this, 1);
  enabled = false;
}

void PSSlaveEmitter::generatePosition(PSParticle3D* particle) {
  particle->position = masterPosition;
  particle->emissionPosition = masterPosition;
}

// Copies the master's direction with its length, then gives each slave behaviour on the new
// particle its master particle and technique. The type string is compared first, so the
// dynamic_cast is tried just for likely matches.
void PSSlaveEmitter::generateDirection(PSParticle3D* particle) {
  particle->direction = masterDirection;
  particle->emissionDirection = masterDirection;
  particle->emissionDirectionLength = masterDirection.length();
  for (PSBehaviour* behaviour : particle->behaviours) {
    if (behaviour->behaviourType != "Slave") continue;
    if (auto* slave = dynamic_cast<PSSlaveBehaviour*>(behaviour)) slave->setMaster(masterParticle, listenedTechnique_);
  }
}

PSEmitter* PSSlaveEmitter::clone() {
  PSSlaveEmitter* copy = create();
  if (copy) copySettingsTo(copy);
  return copy;
}

// The link to the master is left out. A copy has not been added as a listener, so it must find and
// register with its master in its own prepareRun.
void PSSlaveEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  auto* t = dynamic_cast<PSSlaveEmitter*>(target);
  if (!t) return;
  t->masterTechniqueName = masterTechniqueName;
  t->masterEmitterName = masterEmitterName;
  t->masterEmitterNameSet = masterEmitterNameSet;
}

// ---- Registration and translators ----

namespace {
// Takes the parent node's context to be a PSEmitter without checking; the dynamic_cast then tells
// the kinds apart. Null means no context or another kind, and the translators answer false for it.
template <class T>
T* psSpecialEmitterOf(PSPropertyAbstractNode* prop) {
  if (!prop->parent || !prop->parent->context) return nullptr;
  return dynamic_cast<T*>(static_cast<PSEmitter*>(prop->parent->context));
}

class PSPositionEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* e = psSpecialEmitterOf<PSPositionEmitter>(p);
    if (!e) return false;
    // Repeated add_position lines add up, each appending one offset, and their order in the script
    // is the order of emission when random mode is off.
    if (p->name == "add_position") {
      Vec3 v;
      if (!validateProperty(c, p, p->name, VECTOR3) || !getVector3(p->values.begin(), p->values.end(), &v, 3))
        return false;
      e->addPosition(v);
      return true;
    }
    if (p->name == "random_position") {
      bool b = false;
      if (!validateProperty(c, p, p->name, BOOL) || !getBoolean(p->values.front(), &b)) return false;
      e->setRandomized(b);
      return true;
    }
    return false;
  }
};

class PSMeshSurfaceEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* e = psSpecialEmitterOf<PSMeshSurfaceEmitter>(p);
    if (!e) return false;
    std::string w;
    if (p->name == "mesh_name" || p->name == "mesh_surface_mesh_name") {
      if (!validateProperty(c, p, p->name, STRING) || !getString(p->values.front(), &w)) return false;
      // Building at once gives the emitter a MeshInfo as soon as its name is read, so
      // computeRequestedCount no longer answers 0.
      e->setMeshName(w, true);
      return true;
    }
    if (p->name == "mesh_surface_scale") {
      Vec3 v;
      if (!validateProperty(c, p, p->name, VECTOR3) || !getVector3(p->values.begin(), p->values.end(), &v, 3))
        return false;
      e->setScale(v);
      return true;
    }
    if (p->name == "mesh_surface_distribution") {
      if (!validateProperty(c, p, p->name, STRING) || !getString(p->values.front(), &w)) return false;
      if (w == "homogeneous") e->setDistribution(PSMeshSurfaceEmitter::HOMOGENEOUS);
      else if (w == "heterogeneous_1") e->setDistribution(PSMeshSurfaceEmitter::HETEROGENEOUS_1);
      else if (w == "heterogeneous_2") e->setDistribution(PSMeshSurfaceEmitter::HETEROGENEOUS_2);
      else if (w == "edge") e->setDistribution(PSMeshSurfaceEmitter::EDGE);
      else return false;
      return true;
    }
    return false;
  }
};

class PSSlaveEmitterTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* e = psSpecialEmitterOf<PSSlaveEmitter>(p);
    if (!e) return false;
    std::string w;
    const bool technique = p->name == "master_technique_name";
    if (!technique && p->name != "master_emitter_name") return false;
    // The short-circuit means values.front() is not read unless validation has passed.
    if (!validateProperty(c, p, p->name, STRING) || !getString(p->values.front(), &w)) return false;
    if (technique) e->setMasterTechniqueName(w);
    else e->setMasterEmitterName(w);
    return true;
  }
};
}  // namespace

void psRegisterSpecialEmitters(PSEmitterManager* manager) {
  manager->registerKind("Position", [] { return static_cast<PSEmitter*>(PSPositionEmitter::create()); });
  manager->registerKind("MeshSurface", [] { return static_cast<PSEmitter*>(PSMeshSurfaceEmitter::create()); });
  manager->registerKind("Slave", [] { return static_cast<PSEmitter*>(PSSlaveEmitter::create()); });
}

// The translators are function-local statics, created on the first call and shared by later ones,
// so callers must not delete them. The names must match those given to registerKind.
PSScriptTranslator* psSpecialEmitterTranslator(const std::string& type) {
  static PSMeshSurfaceEmitterTranslator mesh;
  static PSPositionEmitterTranslator position;
  static PSSlaveEmitterTranslator slave;
  if (type == "MeshSurface") return &mesh;
  if (type == "Position") return &position;
  if (type == "Slave") return &slave;
  return nullptr;
}

}  // namespace ge
