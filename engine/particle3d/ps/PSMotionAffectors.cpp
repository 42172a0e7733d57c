/*
 * Moves or steers particles along a path, after the preceding particle, towards the group's
 * centre, sideways off a line or by acceleration, and registers these kinds for scripts. State is
 * carried between the hooks of an update: beforeUpdate prepares averages and timers,
 * onFirstParticle restarts a chain, affectParticle works on one particle and afterUpdate closes
 * the step. The translators find their affector through the parent node's context and write the
 * script values into it. The kind names used for registration and for the translator lookup must
 * stay identical.
 */
#include "engine/particle3d/ps/PSMotionAffectors.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptTranslator.h"

namespace ge {

namespace {
template <class T>
T* psMotionCreate() {
  // Returns null when memory runs out; otherwise the object is autoreleased and the caller must
  // retain it to keep it.
  T* a = new (std::nothrow) T();
  if (a) a->autorelease();
  return a;
}
// The factor is about 1/2147483648, so the result spans roughly 0 to 1 where RAND_MAX is
// 2147483647. A smaller RAND_MAX would narrow the range.
float psMotionUnit() { return static_cast<float>(std::rand()) * 4.656613e-10f; }
}  // namespace

// ---- Path follower ----

PSPathFollower* PSPathFollower::create() { return psMotionCreate<PSPathFollower>(); }

void PSPathFollower::affectParticle(PSParticle3D* particle, float dt) {
  if (path.getNumPoints() == 0) return;
  const float total = particle->totalTimeToLive;
  // Written as a negation so that a NaN lifetime is turned away along with zero and negative ones.
  if (!(total > 0.0f)) return;  // no life to spread the path over
  const float age = total - particle->timeToLive;
  const float now = age / total;
  // Capped so the last step ends at the path's end: with a life of 4, an age of 3.9 and dt 0.5,
  // 1.1 becomes 1.
  const float next = std::min((age + dt) / total, 1.0f);
  // Only the difference between two path points is added, so the emission offset and the moves of
  // other affectors survive. With a life of 4, 3 left and dt 0.5, the step runs from fraction 0.25
  // to 0.375.
  const Vec3 step = path.interpolate(next) - path.interpolate(now);
  particle->position += Vec3(step.x * affectorScale.x, step.y * affectorScale.y, step.z * affectorScale.z);
}

void PSPathFollower::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSPathFollower*>(target);
  // Copying onto itself has to stop here, because the clear below would empty the very path being
  // read.
  if (!t || t == this) return;
  t->path.clear();
  for (unsigned short i = 0; i < path.getNumPoints(); ++i) t->path.addPoint(path.getPoint(i));
}

// ---- Particle follower ----

PSParticleFollower* PSParticleFollower::create() { return psMotionCreate<PSParticleFollower>(); }

// The first particle of a pass has no predecessor in that pass, so it is only recorded and not
// moved.
void PSParticleFollower::onFirstParticle(PSParticle3D*, float) { first = true; }

void PSParticleFollower::affectParticle(PSParticle3D* particle, float) {
  if (!first) {
    const float d = particle->position.distance(previousPosition);
    const float k = (affectorScale.x + affectorScale.y + affectorScale.z) * 0.3333f;
    const float m = minDistance * k;
    // A particle between the two limits is drawn in to the minimum distance. With scale (1, 1, 1),
    // minimum 10, maximum 100 and a distance of 20, m is 9.999 and the particle ends about 10
    // away. Nearer and farther ones stay put.
    if (d > m && d < k * maxDistance)
      particle->position = previousPosition + (particle->position - previousPosition) * (m / d);
  }
  // Taken after the pull, so the next particle follows the corrected position; the result thus
  // depends on the processing order.
  previousPosition = particle->position;
  first = false;
}

void PSParticleFollower::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  if (auto* t = dynamic_cast<PSParticleFollower*>(target)) {
    t->maxDistance = maxDistance;
    t->minDistance = minDistance;
  }
}

// ---- Flock centering ----

PSFlockCenteringAffector* PSFlockCenteringAffector::create() { return psMotionCreate<PSFlockCenteringAffector>(); }

void PSFlockCenteringAffector::beforeUpdate(float) {
  // The centre comes from the positions summed in the previous pass, since the current sum isn't
  // complete until its last particle. With nothing summed, the affector's own position stands in,
  // which also avoids a division by zero.
  if (count != 0.0f) average = sum / count;
  else average = getDerivedPosition();
  // Cleared only after the average is taken, ready for this pass to sum anew.
  sum = Vec3();
  count = 0.0f;
}

void PSFlockCenteringAffector::affectParticle(PSParticle3D* particle, float dt) {
  sum += particle->position;
  count += 1.0f;
  // The pull grows with the distance: with the centre at x 10, the particle at x 4 and dt 0.5,
  // direction.x gains 3.
  particle->direction += (average - particle->position) * dt;
}

void PSFlockCenteringAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  if (auto* t = dynamic_cast<PSFlockCenteringAffector*>(target)) {
    // The running sum is copied as well, so the copy's next beforeUpdate starts from the same
    // centre as the source.
    t->sum = sum;
    t->average = average;
    t->count = count;
  }
}

// ---- Radius holders ----

PSVelocityMatchingAffector* PSVelocityMatchingAffector::create() {
  return psMotionCreate<PSVelocityMatchingAffector>();
}
void PSVelocityMatchingAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  // A target of another kind receives the base settings only.
  if (auto* t = dynamic_cast<PSVelocityMatchingAffector*>(target)) t->radius = radius;
}

PSCollisionAvoidanceAffector* PSCollisionAvoidanceAffector::create() {
  return psMotionCreate<PSCollisionAvoidanceAffector>();
}
void PSCollisionAvoidanceAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  if (auto* t = dynamic_cast<PSCollisionAvoidanceAffector*>(target)) t->radius = radius;
}

// ---- Line ----

PSLineAffector* PSLineAffector::create() { return psMotionCreate<PSLineAffector>(); }

void PSLineAffector::setMaxDeviation(float d) {
  maxDeviation = d;
  // Depends on the current scale, so onRescaled computes it again. A deviation of 10 at scale (1,
  // 1, 1) gives about 17.3, the length of that vector being 1.732.
  scaledMaxDeviation = d * affectorScale.length();
}

void PSLineAffector::onRescaled(const Vec3& scale) { scaledMaxDeviation = maxDeviation * scale.length(); }

void PSLineAffector::beforeUpdate(float dt) {
  PSParticleSystem3D* system = getSystem();
  // The timer stands still while no particle is alive.
  if (system && system->getAliveParticleCount() > 0) {
    timeSinceLastUpdate += dt;
    if (timeSinceLastUpdate > timeStep) {
      // A step of 0 would never finish: it just updates.
      if (timeStep > 0.0f)
        while (timeSinceLastUpdate > timeStep) timeSinceLastUpdate -= timeStep;
      update = true;
    }
  }
  if (system) system->applyRotationOffset(end);
}

void PSLineAffector::onFirstParticle(PSParticle3D*, float) { first = true; }

void PSLineAffector::affectParticle(PSParticle3D* particle, float) {
  PSParticleSystem3D* system = getSystem();
  if (system) system->applyRotationOffset(particle->emissionPosition);
  // The order of the tests matters for the random sequence: nothing is drawn between steps, while
  // the first particle uses up a draw although it isn't moved. On a step, roughly half of the
  // others move.
  if (update && psMotionUnit() > 0.5f && !first) {
    const float rx = 2.0f * psMotionUnit() - 1.0f;
    const float ry = 2.0f * psMotionUnit() - 1.0f;
    const float rz = 2.0f * psMotionUnit() - 1.0f;
    Vec3 side;
    // The cross product with a random vector is perpendicular to end, so the deviation goes
    // sideways from the line and not along it.
    Vec3::cross(end, Vec3(rx, ry, rz), &side);
    side.normalize();
    const float dev = scaledMaxDeviation * psMotionUnit();
    const Vec3 target = particle->emissionPosition + side * dev;
    // A blend towards a point beside the emission position: with drift 0.25 and oneMinusDrift 0.75
    // the particle covers a quarter of the way.
    particle->position = target * drift + particle->position * oneMinusDrift;
    if (system) system->applyRotationOffset(particle->position);
  }
  first = false;
}

// Cleared only after the pass, so that every particle in it sees the same flag.
void PSLineAffector::afterUpdate(float) { update = false; }

void PSLineAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSLineAffector*>(target);
  if (!t) return;
  // Goes through the setter so that the scaled deviation is worked out from the target's own
  // scale.
  t->setMaxDeviation(maxDeviation);
  t->end = end;
  t->timeStep = timeStep;
  t->drift = drift;
  t->oneMinusDrift = oneMinusDrift;
}

// ---- Jet ----

PSJetAffector::PSJetAffector() {
  // The default is a constant acceleration of 1, used until a script or caller sets another
  // attribute.
  auto* a = new (std::nothrow) PSDynamicAttributeFixed();
  if (a) a->setValue(1.0f);
  dynAcceleration = a;
}
PSJetAffector::~PSJetAffector() { delete dynAcceleration; }
PSJetAffector* PSJetAffector::create() { return psMotionCreate<PSJetAffector>(); }

// Takes ownership of the attribute and deletes the old one. Setting the same pointer again must do
// nothing, or the affector would keep a deleted attribute.
void PSJetAffector::setDynAcceleration(PSDynamicAttribute* a) {
  if (a == dynAcceleration) return;
  delete dynAcceleration;
  dynAcceleration = a;
}

void PSJetAffector::affectParticle(PSParticle3D* particle, float dt) {
  scaledAcceleration = PSDynamicAttribute::calculate(dynAcceleration, particle->lifeFraction, 0.0f) * dt;
  const Vec3& d = particle->direction;
  // A particle without a direction would gain nothing from scaling it, so the emission direction
  // gets it going.
  const Vec3 base = (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) ? particle->emissionDirection : d;
  // The base isn't normalised, so a faster particle gains more: direction (0, 2, 0), acceleration
  // 3 and dt 0.5 give a factor of 1.5 and the result (0, 5, 0).
  particle->direction += base * scaledAcceleration;
}

void PSJetAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSJetAffector*>(target);
  if (!t || t == this) return;
  // Each affector deletes its own attribute, so the target needs a clone and not the shared
  // pointer.
  t->setDynAcceleration(dynAcceleration ? dynAcceleration->clone() : nullptr);
}

// ---- Registration and translators ----

namespace {
template <class T>
T* psMotionOf(PSAbstractNode* node) {
  if (!node->parent || !node->parent->context) return nullptr;
  // The first cast is unchecked, so the context must have been stored as a PSAffector pointer. The
  // second gives null for an affector of another kind.
  return dynamic_cast<T*>(static_cast<PSAffector*>(node->parent->context));
}

bool psMotionReal(PSScriptTranslator* t, PSScriptCompiler* c, PSPropertyAbstractNode* p, float* v) {
  // Validation comes first because front() needs a value to read.
  return t->validateProperty(c, p, p->name, PSScriptTranslator::REAL) && PSScriptTranslator::getFloat(p->values.front(), v);
}

bool psMotionVec3(PSScriptTranslator* t, PSScriptCompiler* c, PSPropertyAbstractNode* p, Vec3* v) {
  return t->validateProperty(c, p, p->name, PSScriptTranslator::VECTOR3) &&
         PSScriptTranslator::getVector3(p->values.begin(), p->values.end(), v, 3);
}

class PSPathFollowerTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psMotionOf<PSPathFollower>(p);
    Vec3 v;
    if (!a || p->name != "path_follower_point" || !psMotionVec3(this, c, p, &v)) return false;
    // Points are appended, so their order in the script is the order of the path.
    a->addPoint(v);
    return true;
  }
};

class PSParticleFollowerTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psMotionOf<PSParticleFollower>(p);
    if (!a) return false;
    if (p->name == "min_distance" || p->name == "follower_min_distance") return psMotionReal(this, c, p, &a->minDistance);
    if (p->name == "max_distance" || p->name == "follower_max_distance") return psMotionReal(this, c, p, &a->maxDistance);
    return false;
  }
};

// Has no properties of its own to read.
class PSFlockCenteringAffectorTranslator : public PSScriptTranslator {};

class PSVelocityMatchingAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psMotionOf<PSVelocityMatchingAffector>(p);
    if (!a || (p->name != "radius" && p->name != "velocity_matching_radius")) return false;
    return psMotionReal(this, c, p, &a->radius);
  }
};

class PSCollisionAvoidanceAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psMotionOf<PSCollisionAvoidanceAffector>(p);
    if (!a || p->name != "avoidance_radius") return false;
    return psMotionReal(this, c, p, &a->radius);
  }
};

class PSLineAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psMotionOf<PSLineAffector>(p);
    if (!a) return false;
    float v = 0.0f;
    if (p->name == "max_deviation" || p->name == "line_aff_max_deviation") {
      if (!psMotionReal(this, c, p, &v)) return false;
      // The deviation and the drift go through setters, unlike time_step and end, which are
      // written straight into their fields.
      a->setMaxDeviation(v);
      return true;
    }
    if (p->name == "time_step" || p->name == "line_aff_time_step") return psMotionReal(this, c, p, &a->timeStep);
    if (p->name == "end" || p->name == "line_aff_end") return psMotionVec3(this, c, p, &a->end);
    if (p->name == "drift" || p->name == "line_aff_drift") {
      if (!psMotionReal(this, c, p, &v)) return false;
      a->setDrift(v);
      return true;
    }
    return false;
  }
};

class PSJetAffectorTranslator : public PSScriptTranslator {
 public:
  bool translateProperty(PSScriptCompiler* c, PSPropertyAbstractNode* p) override {
    auto* a = psMotionOf<PSJetAffector>(p);
    float v = 0.0f;
    // The plain form, a number after the name, becomes a fixed attribute; the block form goes to
    // translateNestedObject.
    if (!a || (p->name != "acceleration" && p->name != "jet_aff_accel") || !psMotionReal(this, c, p, &v)) return false;
    auto* fixed = new (std::nothrow) PSDynamicAttributeFixed();
    if (!fixed) return false;
    fixed->setValue(v);
    a->setDynAcceleration(fixed);
    return true;
  }
  bool translateNestedObject(PSScriptCompiler* c, PSObjectAbstractNode* obj) override {
    auto* a = psMotionOf<PSJetAffector>(obj);
    if (!a || (obj->cls != "acceleration" && obj->cls != "jet_aff_accel")) return false;
    PSDynamicAttributeTranslator attributes;
    attributes.translate(c, obj);
    // The attribute translator leaves its result in the node's context, and the affector takes it
    // over from there.
    a->setDynAcceleration(static_cast<PSDynamicAttribute*>(obj->context));
    // Ownership has moved to the affector, which may delete the attribute later, so the node must
    // not go on pointing to it.
    obj->context = nullptr;
    return true;
  }
};
}  // namespace

void psRegisterMotionAffectors(PSAffectorManager* manager) {
  // The cast makes the lambda return the base pointer instead of the concrete type.
  manager->registerKind("PathFollower", [] { return static_cast<PSAffector*>(PSPathFollower::create()); });
  manager->registerKind("ParticleFollower", [] { return static_cast<PSAffector*>(PSParticleFollower::create()); });
  manager->registerKind("FlockCentering", [] { return static_cast<PSAffector*>(PSFlockCenteringAffector::create()); });
  manager->registerKind("VelocityMatching",
                        [] { return static_cast<PSAffector*>(PSVelocityMatchingAffector::create()); });
  manager->registerKind("CollisionAvoidance",
                        [] { return static_cast<PSAffector*>(PSCollisionAvoidanceAffector::create()); });
  manager->registerKind("Line", [] { return static_cast<PSAffector*>(PSLineAffector::create()); });
  manager->registerKind("Jet", [] { return static_cast<PSAffector*>(PSJetAffector::create()); });
}

PSScriptTranslator* psMotionAffectorTranslator(const std::string& type) {
  // One translator per kind serves all affectors of that kind and stays owned here. Callers must
  // not delete it, and it should hold no data about a single affector.
  static PSPathFollowerTranslator path;
  static PSParticleFollowerTranslator follower;
  static PSFlockCenteringAffectorTranslator flock;
  static PSVelocityMatchingAffectorTranslator velocity;
  static PSCollisionAvoidanceAffectorTranslator avoidance;
  static PSLineAffectorTranslator line;
  static PSJetAffectorTranslator jet;
  if (type == "PathFollower") return &path;
  if (type == "ParticleFollower") return &follower;
  if (type == "FlockCentering") return &flock;
  if (type == "VelocityMatching") return &velocity;
  if (type == "CollisionAvoidance") return &avoidance;
  if (type == "Line") return &line;
  if (type == "Jet") return &jet;
  // An unknown type gives null, which the caller has to check.
  return nullptr;
}

}  // namespace ge
