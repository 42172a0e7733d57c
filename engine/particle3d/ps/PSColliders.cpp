/*
 * Makes particles bounce off, or flow along, a box, a sphere or a plane, and lets pairs of
 * particles push each other apart. For the three shapes, beforeUpdate must run first, because it
 * turns the frame time into stepScale, which the tests use to predict where a particle goes next.
 * A particle already in the forbidden region is moved back one step; one about to enter it stays
 * where it is. Both then go through respondToCollision, which applies the collision type, and
 * finishCollision, which damps spin and sets the Collided flag. Pairs skip that path and are
 * handled entirely by collidePair.
 */
#include "engine/particle3d/ps/PSColliders.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

namespace {
template <class T>
T* psColliderCreate() {
  // The non-throwing new gives null when memory runs out, so callers can receive null. Otherwise
  // the object is autoreleased, and whoever wants to keep it must retain it.
  T* a = new (std::nothrow) T();
  if (a) a->autorelease();
  return a;
}
}  // namespace

// ---- Base ----

void PSBaseCollider::beforeUpdate(float dt) {
  PSParticleSystem3D* system = getSystem();
  // Multiplying a direction by this gives the displacement for one frame: a velocity scale of 2
  // and a dt of 0.05 give 0.1. Without a system the scale counts as 1.
  stepScale = (system ? system->getVelocityScale() : 1.0f) * dt;
}

void PSBaseCollider::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  // A target of another kind still gets the base affector settings, then nothing more. stepScale
  // is not copied because beforeUpdate recomputes it.
  auto* t = dynamic_cast<PSBaseCollider*>(target);
  if (!t) return;
  t->friction = friction;
  t->bouncyness = bouncyness;
  t->intersection = intersection;
  t->collisionType = collisionType;
}

void PSBaseCollider::buildAlignedBox(AABB& box, const Vec3& centre, float width, float height, float depth) {
  const Vec3 half(width * 0.5f, height * 0.5f, depth * 0.5f);
  box.set(centre - half, centre + half);
}

void PSBaseCollider::applyRotationFriction(PSParticle3D* particle) {
  if (particle->particleType != PSParticle3D::Visual) return;
  const float r = static_cast<float>(std::rand()) * 4.656613e-10f;
  // The factor is friction - 1 or its negative, picked at random, so spin is damped and may also
  // reverse. A friction of 0.25 gives -0.75 or 0.75; a friction of 1 stops the spin.
  float k = friction - 1.0f;
  if (r > 0.5f) k = -k;
  particle->geometryRotationSpeed *= k;
  particle->textureRotationSpeed *= k;
}

void PSBaseCollider::finishCollision(PSParticle3D* particle) {
  applyRotationFriction(particle);
  particle->eventFlags |= PSParticle3D::Collided;
}

// ---- Box ----

PSBoxCollider* PSBoxCollider::create() { return psColliderCreate<PSBoxCollider>(); }

void PSBoxCollider::beforeUpdate(float dt) {
  PSBaseCollider::beforeUpdate(dt);
  const Vec3 c = getDerivedPosition();
  const Vec3& s = affectorScale;
  const float w = s.x * width, h = s.y * height, d = s.z * depth;
  buildAlignedBox(worldBox, c, w, h, d);
  // The same extents as worldBox, laid out as min and max per axis for the distance table in
  // respondToCollision. Centre x 10, width 4 and scale 2 give 6 and 14.
  faceBounds[0] = c.x - w * 0.5f;
  faceBounds[1] = c.x + w * 0.5f;
  faceBounds[2] = c.y - h * 0.5f;
  faceBounds[3] = c.y + h * 0.5f;
  faceBounds[4] = c.z - d * 0.5f;
  faceBounds[5] = c.z + d * 0.5f;
}

// With innerCollision off, being inside the box is forbidden; with it on, being outside is. In box
// mode the particle's own extents are tested, so an inner collision starts only once the two boxes
// no longer intersect.
bool PSBoxCollider::forbidden(const PSParticle3D* particle, const Vec3& at) const {
  if (intersection == IntersectionPoint) return worldBox.containPoint(at) != innerCollision;
  AABB own;
  buildAlignedBox(own, at, particle->width, particle->height, particle->depth);
  return own.intersects(worldBox) != innerCollision;
}

void PSBoxCollider::affectParticle(PSParticle3D* particle, float /*dt*/) {
  if (intersection != IntersectionPoint && intersection != IntersectionBox) return;
  nextPosition = particle->position + particle->direction * stepScale;
  if (forbidden(particle, particle->position)) {
    // The step back uses the direction as it was on arrival, so it has to come before
    // respondToCollision changes it.
    particle->position -= particle->direction * stepScale;
  } else if (!forbidden(particle, nextPosition)) {
    return;
  }
  respondToCollision(particle);
  finishCollision(particle);
}

void PSBoxCollider::respondToCollision(PSParticle3D* particle) {
  const Vec3& p = particle->position;
  const float* f = faceBounds;
  // Signed distances to the six faces, negative beyond a face. For x faces 0 and 10, a particle at
  // x = 12 gets 12 and -2, so the face it is beyond wins as the smallest.
  const float dist[6] = {p.x - f[0], f[1] - p.x, p.y - f[2], f[3] - p.y, p.z - f[4], f[5] - p.z};
  auto nearest = [&dist](float t) {
    for (float v : dist)
      if (t > v) return false;
    return true;
  };
  int axis = -1;
  // Ties resolve in the order x, y, z, so a hit exactly on an edge or corner changes one component
  // only.
  if (nearest(dist[0]) || nearest(dist[1])) axis = 0;
  else if (nearest(dist[2]) || nearest(dist[3])) axis = 1;
  else if (nearest(dist[4]) || nearest(dist[5])) axis = 2;
  Vec3& d = particle->direction;
  float* component = axis == 0 ? &d.x : axis == 1 ? &d.y : axis == 2 ? &d.z : nullptr;
  if (collisionType == CollisionBounce) {
    if (component) *component = -*component;
    d *= bouncyness;
  } else if (collisionType == CollisionFlow) {
    if (component) *component = 0.0f;
    d *= -friction;
  }
}

void PSBoxCollider::copySettingsTo(PSAffector* target) const {
  PSBaseCollider::copySettingsTo(target);
  auto* t = dynamic_cast<PSBoxCollider*>(target);
  if (!t) return;
  t->width = width;
  t->height = height;
  t->depth = depth;
  t->innerCollision = innerCollision;
}

// ---- Sphere ----

PSSphereCollider* PSSphereCollider::create() { return psColliderCreate<PSSphereCollider>(); }

void PSSphereCollider::beforeUpdate(float dt) {
  PSBaseCollider::beforeUpdate(dt);
  // The result is dropped here; the distance tests read the derivedPosition member instead.
  getDerivedPosition();
}

// The sphere stays round under uneven scaling because the three scale factors are averaged. Scale
// (1, 2, 3) with radius 10 gives about 20.
float PSSphereCollider::effectiveRadius() const {
  const Vec3& s = affectorScale;
  return (s.x + s.y + s.z) * 0.3333f * radius;
}

void PSSphereCollider::affectParticle(PSParticle3D* particle, float /*dt*/) {
  if (intersection != IntersectionPoint) return;
  const float r = effectiveRadius();
  nextPosition = particle->position + particle->direction * stepScale;
  Vec3 offset = particle->position - derivedPosition;
  float length = offset.length();
  // True when the particle is already on the wrong side: outside for an inner collision, otherwise
  // inside or exactly on the surface. The offset passed on is then the one measured before the
  // step back.
  if ((length > r) == innerCollision) {
    particle->position -= particle->direction * stepScale;
  } else {
    // From here offset and length describe the predicted position, so the response works from
    // where the particle would have landed.
    offset = nextPosition - derivedPosition;
    length = offset.length();
    if ((length > r) != innerCollision) return;
  }
  respondToCollision(particle, offset, length);
  finishCollision(particle);
}

void PSSphereCollider::respondToCollision(PSParticle3D* particle, Vec3 offset, float length) {
  if (collisionType == CollisionBounce) {
    const float speed = particle->direction.length();
    particle->direction.normalize();
    offset.normalize();
    // Mirrors the unit direction about the unit surface normal; the speed saved above is then
    // restored, scaled by bouncyness.
    particle->direction = particle->direction - offset * (2.0f * particle->direction.dot(offset));
    particle->direction *= speed * bouncyness;
  } else if (collisionType == CollisionFlow) {
    // A particle exactly at the centre has no way back to the surface.
    if (length > 0.0f) particle->position = derivedPosition + offset * (effectiveRadius() / length);
  }
}

void PSSphereCollider::copySettingsTo(PSAffector* target) const {
  PSBaseCollider::copySettingsTo(target);
  auto* t = dynamic_cast<PSSphereCollider*>(target);
  if (!t) return;
  t->radius = radius;
  t->innerCollision = innerCollision;
}

// ---- Plane ----

PSPlaneCollider* PSPlaneCollider::create() { return psColliderCreate<PSPlaneCollider>(); }

void PSPlaneCollider::setNormal(const Vec3& n) {
  // Kept as given: the bounce reflects about it unnormalised, and a zero normal puts
  // every particle behind the plane.
  normal = n;
  plane.setFromNormalAndPoint(normal, getDerivedPosition());
}

void PSPlaneCollider::onRescaled(const Vec3& /*scale*/) {
  // The plane is stored ready-made rather than derived for each particle, so it is rebuilt here
  // with the unchanged normal.
  plane.setFromNormalAndPoint(normal, getDerivedPosition());
}

namespace {
// Whether the particle collides with the plane: on or behind it (then it is moved back a
// step) or getting there in this step. *next = where the step would take it.
inline bool psCrossesPlane(PSParticle3D* particle, const PSColliderPlane& plane, float stepScale,
                           Vec3* next) {
  *next = particle->position + particle->direction * stepScale;
  if (plane.signedDistance(particle->position) <= 0.0f) {
    particle->position -= particle->direction * stepScale;
    return true;
  }
  // Written as a negated comparison so that landing exactly on the plane counts as a hit, and so
  // does a distance that is not a number.
  return !(plane.signedDistance(*next) > 0.0f);
}
}  // namespace

void PSPlaneCollider::affectParticle(PSParticle3D* particle, float dt) {
  if (intersection != IntersectionPoint) return;
  if (!psCrossesPlane(particle, plane, stepScale, &nextPosition)) return;
  respondToCollision(particle, dt);
  finishCollision(particle);
}

// Batch form of affectParticle with the same test and response. Plane and step can be held in
// locals because respondToCollision changes nothing but the particle.
void PSPlaneCollider::processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                       bool firstActiveParticle) {
  if (!beginOwnLoop<PSPlaneCollider>(particles, count, dt, firstActiveParticle)) return;
  if (intersection != IntersectionPoint) return;
  const PSColliderPlane p = plane;
  const float step = stepScale;
  Vec3 next = nextPosition;
  for (size_t i = 0; i < count; ++i) {
    if (!psCrossesPlane(particles[i], p, step, &next)) continue;
    respondToCollision(particles[i], dt);
    finishCollision(particles[i]);
  }
  // Leaves the member holding the last predicted position, as calling affectParticle for each
  // particle would.
  nextPosition = next;
}

void PSPlaneCollider::respondToCollision(PSParticle3D* particle, float dt) {
  const float speed = particle->direction.length();
  if (collisionType == CollisionBounce) {
    particle->direction.normalize();
    particle->direction = particle->direction - normal * (2.0f * particle->direction.dot(normal));
    particle->direction *= speed * bouncyness;
  } else if (collisionType == CollisionFlow) {
    // Pushes the particle along the normal and leaves its direction alone. With a unit normal,
    // speed 10 and dt 0.1 it moves by 1; the velocity scale plays no part.
    particle->position += normal * (speed * dt);
  }
}

void PSPlaneCollider::copySettingsTo(PSAffector* target) const {
  PSBaseCollider::copySettingsTo(target);
  auto* t = dynamic_cast<PSPlaneCollider*>(target);
  if (!t) return;
  t->normal = normal;
  // Uses the target's own derived position, so the copy's plane passes through the target and not
  // through the source.
  t->plane.setFromNormalAndPoint(t->normal, t->getDerivedPosition());
}

// ---- Inter-particle ----

PSParticle3DInterParticleCollider* PSParticle3DInterParticleCollider::create() {
  return psColliderCreate<PSParticle3DInterParticleCollider>();
}

void PSParticle3DInterParticleCollider::copySettingsTo(PSAffector* target) const {
  PSBaseCollider::copySettingsTo(target);
  auto* t = dynamic_cast<PSParticle3DInterParticleCollider*>(target);
  if (!t) return;
  t->adjustment = adjustment;
  t->collisionResponse = collisionResponse;
}

bool PSParticle3DInterParticleCollider::collidePair(PSParticle3D* a, PSParticle3D* b) {
  Vec3 d = a->position - b->position;
  // The pair collides when the scaled sum of radii exceeds the distance; exact contact does not
  // count. Radii 1 and 2 with adjustment 0.5 collide below a distance of 1.5.
  if (!((a->radius + b->radius) * adjustment > d.length())) return false;
  d.normalize();
  if (collisionResponse == ResponseAverageVelocity) {
    const float g = (a->direction.length() + b->direction.length()) * 0.5f;
    // Each particle leaves along the line between them, weighted by the other's mass, so the
    // lighter one is thrown faster. Masses 1 and 3 with speeds 2 and 4 average to 3, giving a
    // speed 9 and b speed 3 before bouncyness.
    a->direction = d * (b->mass * g);
    b->direction = -d * (a->mass * g);
  } else {
    const Vec3 ad(std::fabs(a->direction.x), std::fabs(a->direction.y), std::fabs(a->direction.z));
    const Vec3 bd(std::fabs(b->direction.x), std::fabs(b->direction.y), std::fabs(b->direction.z));
    a->direction = d * (b->mass * ad.dot(d));
    b->direction = -d * (a->mass * bd.dot(d));
  }
  a->direction *= bouncyness;
  b->direction *= bouncyness;
  // The flag is set directly instead of through finishCollision, so spin is left untouched by
  // these collisions.
  a->eventFlags |= PSParticle3D::Collided;
  b->eventFlags |= PSParticle3D::Collided;
  return true;
}

void psRegisterColliders(PSAffectorManager* manager) {
  // The casts give every factory the same PSAffector pointer return type, whichever collider it
  // creates.
  manager->registerKind("BoxCollider", [] { return static_cast<PSAffector*>(PSBoxCollider::create()); });
  manager->registerKind("SphereCollider", [] { return static_cast<PSAffector*>(PSSphereCollider::create()); });
  manager->registerKind("PlaneCollider", [] { return static_cast<PSAffector*>(PSPlaneCollider::create()); });
  manager->registerKind("InterParticleCollider",
                        [] { return static_cast<PSAffector*>(PSParticle3DInterParticleCollider::create()); });
}

}  // namespace ge
