/*
 * Steers particles with a linear, sine or gravity force, or turns them about an axis. beforeUpdate
 * works out what a frame's particles share (frameForce, derivedPosition, frameRotation,
 * frameMatrix) and the per-particle step reads it, so beforeUpdate has to run first in a frame.
 * The linear and vortex kinds also walk a whole particle array themselves, through the same step
 * function as affectParticle, so a change to the step reaches both paths. psRegisterForceAffectors
 * ties each kind to the name it is created by.
 */
#include "engine/particle3d/ps/PSForceAffectors.h"

#include <cmath>
#include <new>

#include "engine/math/Mat4.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRandom.h"

namespace ge {

namespace {
// Returns an autoreleased object, so a caller that keeps it must retain it; null when the
// allocation fails.
template <class T>
T* psForceCreate() {
  T* a = new (std::nothrow) T();
  if (a) a->autorelease();
  return a;
}
}  // namespace

void PSBaseForceAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  // A target of another kind still gets the PSAffector settings and stops there. frameForce is
  // left out because beforeUpdate derives it again.
  auto* t = dynamic_cast<PSBaseForceAffector*>(target);
  if (!t) return;
  t->forceVector = forceVector;
  t->forceApplication = forceApplication;
}

PSLinearForceAffector* PSLinearForceAffector::create() { return psForceCreate<PSLinearForceAffector>(); }

void PSLinearForceAffector::beforeUpdate(float dt) { frameForce = forceVector * dt; }

namespace {
// The linear force's step, shared by its per-particle hook and its own loop.
inline void psLinearForceStep(PSParticle3D* particle, PSBaseForceAffector::ForceApplication application,
                              const Vec3& frameForce, const Vec3& forceVector, float factor) {
  // frameForce already holds dt, so adding gives the same change per second at any frame rate.
  // Averaging uses neither dt nor factor: each call goes half the way to forceVector, so with (0,
  // 10, 0) a resting particle's y becomes 5, then 7.5.
  if (application == PSBaseForceAffector::ForceAdd)
    particle->direction += frameForce * factor;
  else
    particle->direction = (particle->direction + forceVector) * 0.5f;
}
}  // namespace

void PSLinearForceAffector::affectParticle(PSParticle3D* particle, float /*dt*/) {
  psLinearForceStep(particle, forceApplication, frameForce, forceVector, getSpecialisationFactor(particle));
}

void PSLinearForceAffector::processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                             bool firstActiveParticle) {
  if (!beginOwnLoop<PSLinearForceAffector>(particles, count, dt, firstActiveParticle)) return;
  // Copies: stores into particles could otherwise alias the members and reload them.
  const ForceApplication application = forceApplication;
  const Vec3 force = frameForce;
  const Vec3 vector = forceVector;
  forEachWithFactor(particles, count, [application, force, vector](PSParticle3D* particle, float factor) {
    psLinearForceStep(particle, application, force, vector, factor);
  });
}

PSSineForceAffector* PSSineForceAffector::create() { return psForceCreate<PSSineForceAffector>(); }

void PSSineForceAffector::setMinFrequency(float v) {
  // currentFrequency changes at once only if the new minimum exceeds the maximum; otherwise the
  // running cycle keeps its frequency until the next draw.
  minFrequency = v;
  if (v > maxFrequency) currentFrequency = v;
}

void PSSineForceAffector::setMaxFrequency(float v) {
  maxFrequency = v;
  // Takes effect at once: after setMinFrequency(2) and setMaxFrequency(5) the cycle runs at 5
  // until the phase passes a full turn.
  currentFrequency = v;
}

void PSSineForceAffector::beforeUpdate(float dt) {
  // The frequency is in radians per second: at 2, a cycle takes about 3.14 seconds.
  phase += currentFrequency * dt;
  const float s = std::sin(phase);
  frameForce = forceVector * dt * s;
  // Checked after the force is made, so the frame that completes a turn still uses its own phase.
  // The starting phase of 361 is past a full turn, so the first update normally ends here, with
  // phase 0 and a frequency drawn from the range.
  if (static_cast<double>(phase) > 6.283185307179586) {
    phase = 0.0f;
    if (minFrequency != maxFrequency) currentFrequency = psRandomFloat(minFrequency, maxFrequency);
  }
}

void PSSineForceAffector::affectParticle(PSParticle3D* particle, float /*dt*/) {
  // The sine reaches particles through frameForce, which only the adding branch reads; averaging
  // works with the plain forceVector.
  if (forceApplication == ForceAdd)
    particle->direction += frameForce;
  else
    particle->direction = (particle->direction + forceVector) * 0.5f;
}

void PSSineForceAffector::copySettingsTo(PSAffector* target) const {
  PSBaseForceAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSSineForceAffector*>(target);
  if (!t) return;
  t->phase = phase;
  t->minFrequency = minFrequency;
  t->maxFrequency = maxFrequency;
  t->currentFrequency = currentFrequency;
}

PSGravityAffector* PSGravityAffector::create() { return psForceCreate<PSGravityAffector>(); }

// Called for its effect on derivedPosition, which affectParticle reads for each particle.
void PSGravityAffector::beforeUpdate(float /*dt*/) { getDerivedPosition(); }

void PSGravityAffector::affectParticle(PSParticle3D* particle, float dt) {
  const Vec3 d = derivedPosition - particle->position;
  PSParticleSystem3D* system = getSystem();
  const float v = system ? system->getVelocityScale() : 1.0f;
  const float q = d.x * d.x + d.y * d.y + d.z * d.z;
  // At the centre the pull has no direction and the division below would be by zero. The negated
  // test also turns away a NaN distance.
  if (!(q > 0.0f)) return;
  // q is the squared distance and d is not normalised, so the pull falls with the plain distance:
  // 2/4 = 0.5 at distance 2, 4/16 = 0.25 at distance 4.
  const float force = v * gravity * particle->mass * mass / q;
  particle->direction += d * (force * dt * getSpecialisationFactor(particle));
}

void PSGravityAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  if (auto* t = dynamic_cast<PSGravityAffector*>(target)) t->gravity = gravity;
}

namespace {
// *o = q * *o, Quaternion's product written out so that the per-particle step is not a call.
[[gnu::always_inline]] inline void psVortexTurn(const Quaternion& q, Quaternion* o) {
  // A copy, because every component of the product needs the old values while *o is being
  // replaced.
  const Quaternion p = *o;
  o->set(q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y, q.w * p.y - q.x * p.z + q.y * p.w + q.z * p.x,
         q.w * p.z + q.x * p.y - q.y * p.x + q.z * p.w, q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z);
}

// The vortex's step, shared by its per-particle hook and its own loop: the position about
// the centre, the direction and the orientation turn by the frame's rotation.
[[gnu::always_inline]] inline void psVortexStep(PSParticle3D* particle, const Mat4& m, const Vec3& centre,
                                                const Quaternion& q) {
  if (particle->frozen) return;
  // Turning the offset instead of the position makes centre the pivot; a particle exactly there
  // keeps its place but still has its direction and orientation turned.
  Vec3 offset = particle->position - centre;
  m.transformVector(&offset);
  particle->position = offset + centre;
  m.transformVector(&particle->direction);
  psVortexTurn(q, &particle->orientation);
}
}  // namespace

PSVortexAffector::PSVortexAffector() {
  auto* speed = new (std::nothrow) PSDynamicAttributeFixed();
  // If the allocation failed, rotationSpeed stays null, a state that copySettingsTo also allows
  // for.
  if (speed) speed->setValue(1.0f);
  rotationSpeed = speed;
}

PSVortexAffector::~PSVortexAffector() { delete rotationSpeed; }

PSVortexAffector* PSVortexAffector::create() { return psForceCreate<PSVortexAffector>(); }

// Takes ownership of a and deletes the former attribute. Passing the current one again must do
// nothing, or it would be deleted while still in use.
void PSVortexAffector::setRotationSpeed(PSDynamicAttribute* a) {
  if (a == rotationSpeed) return;
  delete rotationSpeed;
  rotationSpeed = a;
}

float PSVortexAffector::evaluateRotationSpeed() const {
  PSParticleSystem3D* system = getSystem();
  return PSDynamicAttribute::calculate(rotationSpeed, system ? system->getTimeElapsedSinceStart() : 0.0f, 0.0f);
}

void PSVortexAffector::beforeUpdate(float dt) {
  Vec3 axis = rotationAxis;
  // The axis is given in the system's own space, so it follows the system's orientation; without a
  // system it is used as it stands.
  if (PSParticleSystem3D* system = getSystem()) {
    Mat4 m;
    Mat4::createRotation(system->getDerivedOrientation(), &m);
    m.transformVector(&axis);
  }
  // The axis is normalised in createFromAxisAngle; a zero one stays zero, which gives
  // (0, 0, 0, cos(angle / 2)): no turn of positions, orientations scaled.
  Quaternion::createFromAxisAngle(axis, evaluateRotationSpeed() * dt, &frameRotation);
  // Made from the quaternion just computed: positions and directions turn by the matrix,
  // orientations by the quaternion, and the two must describe the same turn.
  Mat4::createRotation(frameRotation, &frameMatrix);
  getDerivedPosition();
}

void PSVortexAffector::affectParticle(PSParticle3D* particle, float /*dt*/) {
  psVortexStep(particle, frameMatrix, derivedPosition, frameRotation);
}

void PSVortexAffector::processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                        bool firstActiveParticle) {
  if (!beginOwnLoop<PSVortexAffector>(particles, count, dt, firstActiveParticle)) return;
  // Local copies for the same reason as in the linear loop.
  const Mat4 m = frameMatrix;
  const Vec3 centre = derivedPosition;
  const Quaternion q = frameRotation;
  for (size_t i = 0; i < count; ++i) psVortexStep(particles[i], m, centre, q);
}

void PSVortexAffector::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSVortexAffector*>(target);
  if (!t || t == this) return;
  t->rotationAxis = rotationAxis;
  t->frameRotation = frameRotation;
  t->frameMatrix = frameMatrix;
  // Cloned because each affector deletes its own attribute; a shared pointer would be deleted
  // twice.
  t->setRotationSpeed(rotationSpeed ? rotationSpeed->clone() : nullptr);
}

// The casts give every lambda the base pointer as its return type.
void psRegisterForceAffectors(PSAffectorManager* manager) {
  manager->registerKind("LinearForce", [] { return static_cast<PSAffector*>(PSLinearForceAffector::create()); });
  manager->registerKind("SineForce", [] { return static_cast<PSAffector*>(PSSineForceAffector::create()); });
  manager->registerKind("Gravity", [] { return static_cast<PSAffector*>(PSGravityAffector::create()); });
  manager->registerKind("Vortex", [] { return static_cast<PSAffector*>(PSVortexAffector::create()); });
}

}  // namespace ge
