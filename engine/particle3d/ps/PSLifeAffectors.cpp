/*
 * Changes particles as they age: their colour, size, speed, random displacement, alignment to the
 * preceding particle and spin. Most rates come from PSDynamicAttribute objects that an affector
 * owns through raw pointers; they are swapped with psLifeReplace and cloned when settings are
 * copied. They are evaluated at the particle's life fraction or, for the two scaling affectors on
 * request, at the system's running time. The colour and size affectors also have a batch loop that
 * shares its step with affectParticle, so that both paths give the same result.
 */
#include "engine/particle3d/ps/PSLifeAffectors.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdlib>
#include <new>

#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

namespace {
// Null when the allocation fails; callers store the result unchecked, so a slot can be empty.
PSDynamicAttribute* psLifeFixed(float v) {
  auto* a = new (std::nothrow) PSDynamicAttributeFixed();
  if (a) a->setValue(v);
  return a;
}

// Takes ownership of a and destroys the old attribute. Without the identity test, setting the
// attribute already held would delete it and then keep the dangling pointer. Null is accepted and
// empties the slot.
void psLifeReplace(PSDynamicAttribute*& slot, PSDynamicAttribute* a) {
  if (slot == a) return;
  delete slot;
  slot = a;
}

PSDynamicAttribute* psLifeCloneOf(PSDynamicAttribute* a) { return a ? a->clone() : nullptr; }

// The particle's age as a fraction of its life; a life of 0 counts as ended.
float psLifeFraction(const PSParticle3D* p) {
  // Written as a negation so that a NaN lifetime counts as ended too, along with 0 and negative
  // values. With 4 seconds in total and 3 left, the result below is 0.25.
  if (!(p->totalTimeToLive > 0.0f)) return 1.0f;
  return (p->totalTimeToLive - p->timeToLive) / p->totalTimeToLive;
}

// The result is autoreleased, so the caller must not delete it; null means the allocation failed.
template <class T>
T* psLifeCreate() {
  T* a = new (std::nothrow) T();
  if (a) a->autorelease();
  return a;
}
}  // namespace

// ---- Colour ----

PSColorAffector* PSColorAffector::create() { return psLifeCreate<PSColorAffector>(); }

// Copies the map into one contiguous array in the map's order. colourInto relies on the times
// rising along it.
void PSColorAffector::rebuildFlat() const {
  flat_.assign(colourMap.begin(), colourMap.end());
  flatValid_ = true;
}

inline void PSColorAffector::refreshFlat() const {
  // The size test notices entries that were added or removed without the flag being cleared. A
  // colour replaced under an existing time leaves the size alone, so such a change must set
  // flatValid_ to false.
  if (!flatValid_ || flat_.size() != colourMap.size()) rebuildFlat();
}

// Writes the colour at life fraction t straight into *out (a Vec4 returned by value goes
// through the stack in two halves and stalls the store that follows).
inline void PSColorAffector::colourInto(float t, Vec4* out) const {
  // E1: the entry before the first time above t (the first entry when t is below it).
  const std::pair<float, Vec4>* entries = flat_.data();
  const size_t n = flat_.size();
  size_t e1;
  if (n == 2) {
    // Below the first time as well as between the two: the first entry.
    e1 = entries[1].first > t ? 0 : 1;
  } else {
    size_t upper = 0;
    while (upper < n && !(entries[upper].first > t)) ++upper;
    // Steps back from the first later time to the entry that holds at t. When upper is already 0
    // there is nothing before it, and the subtraction would wrap around.
    e1 = upper == 0 ? 0 : upper - 1;
  }
  // At or after the last time there is no partner to blend with, so the last colour holds. A map
  // with a single entry ends here for every t.
  if (e1 + 1 >= n) {
    *out = entries[e1].second;
    return;
  }
  // With times 0, 0.5 and 1 and t = 0.6, e1 is 1 and f is 0.1 / 0.5 = 0.2, a fifth of the way to
  // the last colour. Once t has reached the first time, the divisor is positive, because the next
  // time is greater than t.
  const float f = (t - entries[e1].first) / (entries[e1 + 1].first - entries[e1].first);
  const Vec4& a = entries[e1].second;
  const Vec4& b = entries[e1 + 1].second;
  out->x = a.x + (b.x - a.x) * f;
  out->y = a.y + (b.y - a.y) * f;
  out->z = a.z + (b.z - a.z) * f;
  out->w = a.w + (b.w - a.w) * f;
}

Vec4 PSColorAffector::colourAt(float t) const {
  refreshFlat();
  Vec4 c;
  colourInto(t, &c);
  return c;
}

// The step of affectParticle and of the own loop; the flat copy is up to date.
inline void PSColorAffector::colourParticle(PSParticle3D* particle) const {
  // Set can write straight into the particle because the old colour is not needed.
  if (colourOperation == Set) {
    colourInto(psLifeFraction(particle), &particle->color);
  } else {
    Vec4 c;
    colourInto(psLifeFraction(particle), &c);
    // Multiplies the colour the particle was emitted with, not its current one; otherwise the
    // factor would pile up from frame to frame.
    const Vec4& e = particle->emissionColor;
    particle->color.x = c.x * e.x;
    particle->color.y = c.y * e.y;
    particle->color.z = c.z * e.z;
    particle->color.w = c.w * e.w;
  }
}

void PSColorAffector::affectParticle(PSParticle3D* particle, float /*dt*/) {
  // colourInto reads at least one entry, so an empty map has to stop here and leaves the
  // particle's colour alone.
  if (colourMap.empty()) return;
  refreshFlat();
  colourParticle(particle);
}

void PSColorAffector::processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                       bool firstActiveParticle) {
  if (!beginOwnLoop<PSColorAffector>(particles, count, dt, firstActiveParticle)) return;
  if (colourMap.empty()) return;
  // The empty test and the refresh run once for the batch instead of once per particle; the rest
  // is affectParticle's step.
  refreshFlat();
  for (size_t i = 0; i < count; ++i) colourParticle(particles[i]);
}

void PSColorAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSColorAffector*>(target);
  if (!t) return;
  // The target's flat copy must be marked stale by hand, since a new map of the same size would
  // pass the size test. Copying onto itself changes nothing and keeps the flat copy valid.
  if (t != this) {
    t->colourMap = colourMap;
    t->flatValid_ = false;
  }
  t->colourOperation = colourOperation;
}

// ---- Scale ----

PSScaleAffector::PSScaleAffector()
    : dynScaleX(psLifeFixed(1.0f)), dynScaleY(psLifeFixed(1.0f)), dynScaleZ(psLifeFixed(1.0f)),
      dynScaleXYZ(psLifeFixed(1.0f)) {}

PSScaleAffector::~PSScaleAffector() {
  delete dynScaleX;
  delete dynScaleY;
  delete dynScaleZ;
  delete dynScaleXYZ;
}

PSScaleAffector* PSScaleAffector::create() { return psLifeCreate<PSScaleAffector>(); }

// The setter takes ownership of the attribute, and the flag makes scaleParticle apply this axis.
void PSScaleAffector::setDynScaleX(PSDynamicAttribute* a) { psLifeReplace(dynScaleX, a); dynScaleXSet = true; }
void PSScaleAffector::setDynScaleY(PSDynamicAttribute* a) { psLifeReplace(dynScaleY, a); dynScaleYSet = true; }
void PSScaleAffector::setDynScaleZ(PSDynamicAttribute* a) { psLifeReplace(dynScaleZ, a); dynScaleZSet = true; }
void PSScaleAffector::setDynScaleXYZ(PSDynamicAttribute* a) {
  psLifeReplace(dynScaleXYZ, a);
  dynScaleXYZSet = true;
}

namespace {
// With true, the slot gets a fresh fixed 1 and is marked as unset. With false, the attribute stays
// and is marked as set, which brings the one already held into use.
void psLifeReset(PSDynamicAttribute*& slot, bool& flag, bool resetToDefault) {
  if (resetToDefault) {
    psLifeReplace(slot, psLifeFixed(1.0f));
    flag = false;
  } else {
    flag = true;
  }
}
}  // namespace

void PSScaleAffector::resetDynScaleX(bool r) { psLifeReset(dynScaleX, dynScaleXSet, r); }
void PSScaleAffector::resetDynScaleY(bool r) { psLifeReset(dynScaleY, dynScaleYSet, r); }
void PSScaleAffector::resetDynScaleZ(bool r) { psLifeReset(dynScaleZ, dynScaleZSet, r); }
void PSScaleAffector::resetDynScaleXYZ(bool r) { psLifeReset(dynScaleXYZ, dynScaleXYZSet, r); }

float PSScaleAffector::calculateScale(PSDynamicAttribute* attribute, PSParticle3D* particle) const {
  if (!particle) return 0.0f;
  // The running time needs a system; without one the life fraction is used even when
  // sinceStartSystem is on.
  PSParticleSystem3D* system = sinceStartSystem ? getSystem() : nullptr;
  const float x = system ? system->getTimeElapsedSinceStart() : particle->lifeFraction;
  return PSDynamicAttribute::calculate(attribute, x, 0.0f);
}

PSParticleReach PSScaleAffector::particleReach() const {
  // Takes the widest reach of the four attributes whether or not their set flags are on, so the
  // answer does not change when a flag does.
  PSParticleReach reach = psWiderReach(psAttributeReach(dynScaleX), psAttributeReach(dynScaleY));
  reach = psWiderReach(reach, psWiderReach(psAttributeReach(dynScaleZ), psAttributeReach(dynScaleXYZ)));
  return psKindReach<PSScaleAffector>(this, reach);
}

namespace {
// The particle's setOwnDimensions, inline: non-zero sizes replace, the radius follows.
inline void psSetScaledDimensions(PSParticle3D* particle, float w, float h, float d) {
  particle->hasOwnDimensions = true;
  if (w != 0.0f) particle->width = w;
  if (h != 0.0f) particle->height = h;
  if (d != 0.0f) particle->depth = d;
  // Half the largest dimension: 2 x 6 x 4 gives a radius of 3. It is computed last so that it sees
  // the new sizes.
  particle->radius = 0.5f * std::max(std::max(particle->height, particle->width), particle->depth);
}

// Growth on all three axes by r (the rate x dt x the specialisation factor), scaled by s.
inline void psGrowAllAxes(PSParticle3D* particle, const Vec3& s, float r) {
  // Clamping keeps sizes from going negative. Zero then means "keep" in psSetScaledDimensions: a
  // width of 1 with a change of -3 clamps to 0, and the width stays 1.
  psSetScaledDimensions(particle, std::max(s.x * r + particle->width, 0.0f),
                        std::max(s.y * r + particle->height, 0.0f),
                        std::max(s.z * r + particle->depth, 0.0f));
}
}  // namespace

// The step of affectParticle and of the own loop: calculateScale's value of each attribute
// at the particle's life fraction, or at systemTime when that is not null.
inline void PSScaleAffector::scaleParticle(PSParticle3D* particle, const float* systemTime, float dt) const {
  const float x = systemTime ? *systemTime : particle->lifeFraction;
  auto rate = [x](PSDynamicAttribute* a) { return PSDynamicAttribute::calculate(a, x, 0.0f); };
  const Vec3& s = affectorScale;
  // A combined rate takes precedence and the three single rates are then ignored. The
  // specialisation factor applies in this branch alone.
  if (dynScaleXYZSet) {
    psGrowAllAxes(particle, s, rate(dynScaleXYZ) * dt * getSpecialisationFactor(particle));
    return;
  }
  // An axis without its own attribute stays at 0, which psSetScaledDimensions reads as no change.
  float w = 0.0f, h = 0.0f, d = 0.0f;
  // The rate is growth per second: a rate of 10 over 0.1 s at scale 2 adds 2, so a width of 5
  // becomes 7.
  if (dynScaleXSet) w = std::max(rate(dynScaleX) * dt * s.x + particle->width, 0.0f);
  if (dynScaleYSet) h = std::max(rate(dynScaleY) * dt * s.y + particle->height, 0.0f);
  if (dynScaleZSet) d = std::max(rate(dynScaleZ) * dt * s.z + particle->depth, 0.0f);
  psSetScaledDimensions(particle, w, h, d);
}

void PSScaleAffector::affectParticle(PSParticle3D* particle, float dt) {
  PSParticleSystem3D* system = sinceStartSystem ? getSystem() : nullptr;
  const float time = system ? system->getTimeElapsedSinceStart() : 0.0f;
  // The pointer doubles as the switch: null tells scaleParticle to use the particle's own life
  // fraction.
  scaleParticle(particle, system ? &time : nullptr, dt);
}

void PSScaleAffector::processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                       bool firstActiveParticle) {
  if (!beginOwnLoop<PSScaleAffector>(particles, count, dt, firstActiveParticle)) return;
  // The exact type is compared, so a class derived from the fixed attribute takes the general
  // path, where its own behaviour counts. The null test must come first, because typeid on a
  // dereferenced null pointer throws.
  if (dynScaleXYZSet && dynScaleXYZ && typeid(*dynScaleXYZ) == typeid(PSDynamicAttributeFixed)) {
    // A fixed rate is the same for every particle.
    const float rate = static_cast<PSDynamicAttributeFixed*>(dynScaleXYZ)->value;
    const Vec3 s = affectorScale;
    forEachWithFactor(particles, count, [s, rate, dt](PSParticle3D* particle, float factor) {
      // Keeps the same product as scaleParticle, rate times dt times factor; the two must change
      // together.
      psGrowAllAxes(particle, s, rate * dt * factor);
    });
    return;
  }
  // The clock is read once, so the whole batch is scaled at the same time value.
  PSParticleSystem3D* system = sinceStartSystem ? getSystem() : nullptr;
  const float time = system ? system->getTimeElapsedSinceStart() : 0.0f;
  for (size_t i = 0; i < count; ++i) scaleParticle(particles[i], system ? &time : nullptr, dt);
}

void PSScaleAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSScaleAffector*>(target);
  if (!t || t == this) return;
  // Clones give each affector its own attributes; shared pointers would be deleted twice. An empty
  // slot is copied as empty.
  psLifeReplace(t->dynScaleX, psLifeCloneOf(dynScaleX));
  psLifeReplace(t->dynScaleY, psLifeCloneOf(dynScaleY));
  psLifeReplace(t->dynScaleZ, psLifeCloneOf(dynScaleZ));
  psLifeReplace(t->dynScaleXYZ, psLifeCloneOf(dynScaleXYZ));
  t->dynScaleXSet = dynScaleXSet;
  t->dynScaleYSet = dynScaleYSet;
  t->dynScaleZSet = dynScaleZSet;
  t->dynScaleXYZSet = dynScaleXYZSet;
  t->sinceStartSystem = sinceStartSystem;
}

// ---- Velocity scale ----

PSScaleVelocityAffector::PSScaleVelocityAffector() : dynScaleVelocity(psLifeFixed(1.0f)) {}
PSScaleVelocityAffector::~PSScaleVelocityAffector() { delete dynScaleVelocity; }
PSScaleVelocityAffector* PSScaleVelocityAffector::create() { return psLifeCreate<PSScaleVelocityAffector>(); }

void PSScaleVelocityAffector::setDynScaleVelocity(PSDynamicAttribute* a) { psLifeReplace(dynScaleVelocity, a); }

void PSScaleVelocityAffector::resetDynScaleVelocity(bool resetToDefault) {
  // With false nothing changes: this affector has no set flag, so the attribute held simply stays
  // in use.
  if (resetToDefault) psLifeReplace(dynScaleVelocity, psLifeFixed(1.0f));
}

void PSScaleVelocityAffector::affectParticle(PSParticle3D* particle, float dt) {
  PSParticleSystem3D* system = sinceStartSystem ? getSystem() : nullptr;
  const float x = system ? system->getTimeElapsedSinceStart() : particle->lifeFraction;
  const float change = PSDynamicAttribute::calculate(dynScaleVelocity, x, 0.0f) * dt;
  const Vec3 v = particle->direction;
  const float length = v.length();
  // Also protects the division below, and the negated form catches a NaN length.
  if (!(length > 0.0f)) return;  // no direction to scale along
  // Adds the change to the speed and keeps the direction: (3, 4, 0) has length 5, and a change of
  // 1 gives (3.6, 4.8, 0) with length 6.
  const Vec3 candidate = v + v * (change / length);
  if (stopAtFlip) {
    // A slowdown greater than the speed turns the vector round: -6 on a length of 5 gives a factor
    // of -0.2. The whole change is then dropped and the old velocity kept, not set to zero.
    // Reaching exactly 0 does not count as a flip.
    auto flips = [](float a, float b) { return (a < 0.0f && b > 0.0f) || (a > 0.0f && b < 0.0f); };
    if (flips(v.x, candidate.x) || flips(v.y, candidate.y) || flips(v.z, candidate.z)) return;
  }
  particle->direction = candidate;
}

void PSScaleVelocityAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSScaleVelocityAffector*>(target);
  if (!t || t == this) return;
  t->setDynScaleVelocity(psLifeCloneOf(dynScaleVelocity));
  t->sinceStartSystem = sinceStartSystem;
  t->stopAtFlip = stopAtFlip;
}

// ---- Randomiser ----

PSRandomiser* PSRandomiser::create() { return psLifeCreate<PSRandomiser>(); }

void PSRandomiser::beforeUpdate(float dt) {
  PSParticleSystem3D* system = getSystem();
  // The timer stands still while no particle is alive, so an empty stretch builds up no backlog.
  if (!system || system->getAliveParticleCount() <= 0) return;
  timeSinceLastUpdate += dt;
  if (timeSinceLastUpdate > timeStep) {
    // Subtracts one step and keeps the rest: a step of 0.1 and a dt of 0.25 leave 0.15, so the
    // next frame triggers again. There is at most one round of displacement per frame.
    timeSinceLastUpdate -= timeStep;
    update = true;
  }
}

void PSRandomiser::affectParticle(PSParticle3D* particle, float /*dt*/) {
  // beforeUpdate opens the gate for a frame and afterUpdate closes it, so the particles handled in
  // that frame are displaced together.
  if (!update) return;
  if (randomDirection) {
    const float r1 = 2.0f * psCRandomUnit() - 1.0f;
    const float r2 = 2.0f * psCRandomUnit() - 1.0f;
    const float r3 = 2.0f * psCRandomUnit() - 1.0f;
    // The offset adds to the velocity, without affectorScale and for frozen particles too. The
    // position branch below applies the scale and leaves frozen particles where they are.
    particle->direction += Vec3(r1 * maxDeviationX, r2 * maxDeviationY, r3 * maxDeviationZ);
    return;
  }
  if (particle->frozen) return;
  const Vec3& s = affectorScale;
  const float r1 = 2.0f * psCRandomUnit() - 1.0f;
  const float r2 = 2.0f * psCRandomUnit() - 1.0f;
  const float r3 = 2.0f * psCRandomUnit() - 1.0f;
  particle->position += Vec3(r1 * maxDeviationX * s.x, r2 * maxDeviationY * s.y, r3 * maxDeviationZ * s.z);
}

void PSRandomiser::afterUpdate(float /*dt*/) { update = false; }

void PSRandomiser::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSRandomiser*>(target);
  if (!t) return;
  t->maxDeviationX = maxDeviationX;
  t->maxDeviationY = maxDeviationY;
  t->maxDeviationZ = maxDeviationZ;
  t->setTimeStep(timeStep);
  t->randomDirection = randomDirection;
}

// ---- Align ----

PSAlignAffector* PSAlignAffector::create() { return psLifeCreate<PSAlignAffector>(); }

// Each pass starts with the first particle as its own predecessor. This also drops the pointer
// from the previous pass, whose particle may no longer be in use.
void PSAlignAffector::onFirstParticle(PSParticle3D* particle, float /*dt*/) { previousParticle = particle; }

void PSAlignAffector::affectParticle(PSParticle3D* particle, float /*dt*/) {
  // Outside a pass (a handler calling directly) there is no predecessor yet.
  if (!previousParticle) {
    previousParticle = particle;
    return;
  }
  Vec3 v = previousParticle->position - particle->position;
  // The length is the distance to the predecessor and must be read before v is normalised. It
  // becomes the height, so the particle spans the gap.
  if (resize) particle->setOwnDimensions(particle->width, v.length(), particle->depth);
  v.normalize();
  // Stores the direction to the predecessor in x, y and z and leaves w as it was, so the field
  // carries a direction here and not a rotation.
  particle->orientation.x = v.x;
  particle->orientation.y = v.y;
  particle->orientation.z = v.z;
  previousParticle = particle;
}

void PSAlignAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  if (auto* t = dynamic_cast<PSAlignAffector*>(target)) t->resize = resize;
}

// ---- Geometry rotator ----

PSGeometryRotator::PSGeometryRotator() : dynRotationSpeed(psLifeFixed(10.0f)) {}
PSGeometryRotator::~PSGeometryRotator() { delete dynRotationSpeed; }
PSGeometryRotator* PSGeometryRotator::create() { return psLifeCreate<PSGeometryRotator>(); }

// Returns to random axes per particle and to the constructor's speed of 10; useOwnRotationSpeed is
// not touched.
void PSGeometryRotator::resetRotation() {
  rotationAxisSet = false;
  psLifeReplace(dynRotationSpeed, psLifeFixed(10.0f));
}

void PSGeometryRotator::setRotationSpeed(PSDynamicAttribute* a) { psLifeReplace(dynRotationSpeed, a); }

float PSGeometryRotator::calculateRotationSpeed(PSParticle3D* particle) const {
  return PSDynamicAttribute::calculate(dynRotationSpeed, particle->lifeFraction, 0.0f);
}

void PSGeometryRotator::initEmittedParticle(PSParticle3D* particle) {
  // Without a common axis, each particle gets a random starting orientation and its own axis. With
  // one, both are left alone, since affectParticle then reads rotationAxis.
  if (!rotationAxisSet) {
    Quaternion& q = particle->orientation;
    q.x = 2.0f * psCRandomUnit() - 1.0f;
    q.y = 2.0f * psCRandomUnit() - 1.0f;
    q.z = 2.0f * psCRandomUnit() - 1.0f;
    q.w = 2.0f * psCRandomUnit() - 1.0f;
    q.normalize();
    Vec3& axis = particle->geometryRotationAxis;
    axis.x = psCRandomUnit();
    axis.y = psCRandomUnit();
    axis.z = psCRandomUnit();
    axis.normalize();
  }
  // Fixes the speed at emission, so an attribute that varies gives each particle one speed for
  // life. Otherwise affectParticle evaluates it anew each frame.
  if (useOwnRotationSpeed) particle->geometryRotationSpeed = calculateRotationSpeed(particle);
}

void PSGeometryRotator::affectParticle(PSParticle3D* particle, float dt) {
  const float speed = useOwnRotationSpeed ? particle->geometryRotationSpeed : calculateRotationSpeed(particle);
  // The angle for this frame in radians: a speed of 10 over 0.016 s turns by 0.16. It and rotation
  // are scratch members overwritten for each particle.
  scaledRotationSpeed = speed * dt;
  Quaternion::createFromAxisAngle(rotationAxisSet ? rotationAxis : particle->geometryRotationAxis,
                                  scaledRotationSpeed, &rotation);
  // Multiplying from the left adds the new turn after the orientation built up so far, so the axis
  // does not turn along with the particle.
  particle->orientation = rotation * particle->orientation;
}

void PSGeometryRotator::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSGeometryRotator*>(target);
  if (!t || t == this) return;
  // Passes a clone, because the setter takes ownership and both affectors later delete what they
  // hold.
  t->setRotationSpeed(psLifeCloneOf(dynRotationSpeed));
  t->useOwnRotationSpeed = useOwnRotationSpeed;
  t->rotationAxis = rotationAxis;
  t->rotationAxisSet = rotationAxisSet;
}

void psRegisterLifeAffectors(PSAffectorManager* manager) {
  // The registered name is spelled "Colour" while the class is PSColorAffector; lookups have to
  // use the registered spelling.
  manager->registerKind("Colour", [] { return static_cast<PSAffector*>(PSColorAffector::create()); });
  manager->registerKind("Scale", [] { return static_cast<PSAffector*>(PSScaleAffector::create()); });
  manager->registerKind("ScaleVelocity",
                        [] { return static_cast<PSAffector*>(PSScaleVelocityAffector::create()); });
  manager->registerKind("Randomiser", [] { return static_cast<PSAffector*>(PSRandomiser::create()); });
  manager->registerKind("Align", [] { return static_cast<PSAffector*>(PSAlignAffector::create()); });
  manager->registerKind("GeometryRotator", [] { return static_cast<PSAffector*>(PSGeometryRotator::create()); });
}

}  // namespace ge
