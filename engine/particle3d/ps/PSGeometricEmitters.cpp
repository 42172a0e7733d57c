/*
 * Chooses where new particles appear and which way they fly for point, line, box, circle and
 * sphere-surface emitters. Box, circle and sphere build a local offset, scale it by emitterScale,
 * turn it with the system and add the derived position; the line works from end values scaled in
 * advance. With autoDirection on, generateDirection reuses what generatePosition left in the
 * emitter (perpendicular, x and z, or randomVector), so the position must be generated first for
 * each particle. Creation and cloning go through two shared templates.
 */
#include "engine/particle3d/ps/PSGeometricEmitters.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/math/Mat4.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRandom.h"
#include "engine/particle3d/ps/PSUtil.h"

namespace ge {

namespace {
// rand() * 2^-31 in [0, 1], and its signed form in [-1, 1].
float psGeoUnit() { return static_cast<float>(std::rand()) * 4.656613e-10f; }
float psGeoSigned() { return 2.0f * psGeoUnit() - 1.0f; }

// The scale factor of lengths along a line: 1 for a unit scale, s for a uniform scale s.
float psGeoLineScale(const Vec3& scale) { return scale.length() * 0.57735026918962576f; }

// Without a system the matrix is returned as constructed, so an emitter outside a system still
// gets a result.
Mat4 psGeoSystemRotation(PSEmitter* emitter) {
  Mat4 m;
  if (PSParticleSystem3D* system = emitter->getSystem()) {
    Mat4::createRotation(system->getDerivedOrientation(), &m);
  }
  return m;
}

// Returns null when the allocation fails. The object is already autoreleased, so the caller must
// not delete it.
template <class T>
T* psGeoCreate(const char* type) {
  auto* e = new (std::nothrow) T();
  if (!e) return nullptr;
  e->emitterType = type;
  e->autorelease();
  return e;
}

// The copy is made by T::create, so a class derived from T has to override clone itself or it
// would be copied as a plain T. Null is passed on when creation fails.
template <class T>
PSEmitter* psGeoClone(const T* self) {
  T* copy = T::create();
  if (copy) self->copySettingsTo(copy);
  return copy;
}
}  // namespace

// ---- Point ----

PSPointEmitter* PSPointEmitter::create() { return psGeoCreate<PSPointEmitter>("Point"); }
PSEmitter* PSPointEmitter::clone() { return psGeoClone(this); }

// ---- Line ----

PSLineEmitter* PSLineEmitter::create() { return psGeoCreate<PSLineEmitter>("Line"); }
PSEmitter* PSLineEmitter::clone() { return psGeoClone(this); }

// length is measured on the unscaled end, while scaledEnd follows the current emitterScale axis by
// axis.
void PSLineEmitter::setEnd(const Vec3& v) {
  end = v;
  scaledEnd = Vec3(v.x * emitterScale.x, v.y * emitterScale.y, v.z * emitterScale.z);
  length = v.length();
}
void PSLineEmitter::setMaxIncrement(float v) {
  maxIncrement = v;
  scaledMaxIncrement = psGeoLineScale(emitterScale) * v;
}
void PSLineEmitter::setMinIncrement(float v) {
  minIncrement = v;
  scaledMinIncrement = psGeoLineScale(emitterScale) * v;
}
void PSLineEmitter::setMaxDeviation(float v) {
  maxDeviation = v;
  scaledMaxDeviation = psGeoLineScale(emitterScale) * v;
}

void PSLineEmitter::onRescaled(const Vec3& scale) {
  PSEmitter::onRescaled(scale);
  // One factor has to serve lengths that have no axis of their own. It is the root mean square of
  // the three scales: (2, 2, 2) gives 2, and (1, 1, 4) gives about 2.45.
  const float k = psGeoLineScale(scale);
  scaledEnd = Vec3(end.x * scale.x, end.y * scale.y, end.z * scale.z);
  scaledMaxDeviation = maxDeviation * k;
  scaledMinIncrement = minIncrement * k;
  // Here the value becomes the width of the random part of a step. With a minimum of 2, a maximum
  // of 5 and k = 1 it is 3, and generatePosition steps by 2 + u * 3, from 2 to 5. Equal limits
  // give 0, which generatePosition takes as random placement.
  scaledMaxIncrement = (maxIncrement - minIncrement) * k;
  // Has to follow the update of scaledEnd, from which it is measured.
  scaledLength = scaledEnd.length();
}

void PSLineEmitter::onStart() {
  PSEmitter::onStart();
  // Rewinds the stepping. With first set, the next particle is placed at t = 0 before any
  // increment is added, and incrementsLeft lets computeRequestedCount ask for particles again.
  increment = 0.0f;
  incrementsLeft = true;
  first = true;
}

// The base count is computed even when it is then dropped for a finished stepping line. A line
// that places at random has a scaledMaxIncrement of 0 and is not silenced.
unsigned short PSLineEmitter::computeRequestedCount(float dt) {
  const unsigned short count = PSEmitter::computeRequestedCount(dt);
  if (scaledMaxIncrement > 0.0f && !incrementsLeft) return 0;
  return count;
}

void PSLineEmitter::generatePosition(PSParticle3D* particle) {
  // The cross product of the line with a random vector is a sideways direction at a random roll
  // around the line. It is skipped when nobody will read it: a first particle with deviation sits
  // exactly on the emitter.
  if (autoDirection || (scaledMaxDeviation > 0.0f && !first)) {
    const float rx = psGeoSigned();
    const float ry = psGeoSigned();
    const float rz = psGeoSigned();
    Vec3::cross(end, Vec3(rx, ry, rz), &perpendicular);
    perpendicular.normalize();
  }
  float t = 0.0f;
  if (scaledMaxIncrement > 0.0f) {
    if (!first) {
      // With a scaled length of 100, an increment of 95 and a step of 12, the sum is 107:
      // incrementsLeft goes false and this particle is still placed, at t = 1.07.
      // computeRequestedCount acts on the flag at its next call.
      increment += scaledMinIncrement + psGeoUnit() * scaledMaxIncrement;
      if (increment >= scaledLength) incrementsLeft = false;
      // A zero-length line has nowhere to step to.
      t = scaledLength > 0.0f ? increment / scaledLength : 0.0f;
    }
  } else {
    t = psGeoUnit();
  }
  const Vec3 d = getDerivedPosition();
  if (scaledMaxDeviation > 0.0f && incrementsLeft) {
    if (first) {
      particle->position = d;
      particle->emissionPosition = d;
    } else {
      // The end is added as it stands; unlike the box, circle and sphere, the line is not turned
      // by the system's orientation.
      const Vec3 base = d + scaledEnd * t;
      particle->position = base + perpendicular * (scaledMaxDeviation * psGeoUnit());
      // Records the point on the line, not the deviated position, so the two differ by the
      // sideways offset.
      particle->emissionPosition = base;
    }
  } else {
    particle->position = d + scaledEnd * t;
    particle->emissionPosition = particle->position;
  }
  first = false;
}

void PSLineEmitter::generateDirection(PSParticle3D* particle) {
  if (!autoDirection) {
    PSEmitter::generateDirection(particle);
    return;
  }
  // The base direction is the perpendicular chosen for this particle in generatePosition. It is
  // used as it is when the emission angle comes out as 0, and otherwise varied within that angle.
  float angle = 0.0f;
  computeEmissionAngle(angle);
  particle->direction = angle != 0.0f ? PSUtil::randomDeviant(perpendicular, angle, upVector) : perpendicular;
  particle->emissionDirection = particle->direction;
}

void PSLineEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  // A target of another kind has received the shared settings by now and is left at that.
  auto* line = dynamic_cast<PSLineEmitter*>(target);
  if (!line) return;
  // Goes through the setters so that the scaled values are worked out from the target's own
  // emitterScale. The stepping state is not copied.
  line->setEnd(end);
  line->setMinIncrement(minIncrement);
  line->setMaxIncrement(maxIncrement);
  line->setMaxDeviation(maxDeviation);
  line->length = length;
}

// ---- Box ----

PSBoxEmitter* PSBoxEmitter::create() { return psGeoCreate<PSBoxEmitter>("Box"); }
PSEmitter* PSBoxEmitter::clone() { return psGeoClone(this); }

void PSBoxEmitter::generatePosition(PSParticle3D* particle) {
  // The ranges are half sizes: a width of 100 gives an xRange of 50 and x from -50 to 50, or -100
  // to 100 at scale 2. Scaling comes before the turn so that it acts along the box's own axes.
  const Vec3& s = emitterScale;
  const float lx = psGeoSigned() * xRange * s.x;
  const float ly = psGeoSigned() * yRange * s.y;
  const float lz = psGeoSigned() * zRange * s.z;
  Vec3 turned;
  psGeoSystemRotation(this).transformVector(Vec3(lx, ly, lz), &turned);
  particle->position = getDerivedPosition() + turned;
  particle->emissionPosition = particle->position;
}

void PSBoxEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  auto* box = dynamic_cast<PSBoxEmitter*>(target);
  if (!box) return;
  box->height = height;
  box->width = width;
  box->depth = depth;
  box->xRange = xRange;
  box->yRange = yRange;
  box->zRange = zRange;
}

// ---- Circle ----

PSCircleEmitter* PSCircleEmitter::create() { return psGeoCreate<PSCircleEmitter>("Circle"); }
PSEmitter* PSCircleEmitter::clone() { return psGeoClone(this); }

void PSCircleEmitter::onStart() {
  // Only the angle: force emission, timers and the enabled state stay as the last run left
  // them (the base start reset is not run).
  circleAngle = originalCircleAngle;
}

Quaternion PSCircleEmitter::rotationBetween(const Vec3& from, const Vec3& to, const Vec3& fallbackAxis) {
  Quaternion q;
  const Vec3 a = from.getNormalized();
  const Vec3 b = to.getNormalized();
  const float c = a.dot(b);
  // The directions already agree, so q is returned as constructed. The test also keeps a dot
  // product rounded above 1 away from the formula below.
  if (c >= 1.0f) return q;
  // For nearly opposite directions s below approaches 0 and the cross product vanishes, so the
  // axis must come from elsewhere.
  if (c < -0.999999f) {
    if (!fallbackAxis.isZero()) {
      Quaternion::createFromAxisAngle(fallbackAxis, 3.14159265358979f, &q);
    } else {
      Vec3 axis;
      Vec3::cross(Vec3(1.0f, 0.0f, 0.0f), from, &axis);
      // A vector along X gives no cross product with X, so Y is tried instead; one vector cannot
      // be parallel to both.
      if (axis.lengthSquared() < 1e-12f) Vec3::cross(Vec3(0.0f, 1.0f, 0.0f), from, &axis);
      axis.normalize();
      Quaternion::createFromAxisAngle(axis, 3.14159265358979f, &q);
    }
    return q;
  }
  // Half-angle form: s is 2 cos(angle / 2), and the cross product has length sin(angle), so
  // dividing by s leaves sin(angle / 2). For a right angle c = 0, s = 1.414, and both w and the
  // axis length become 0.707.
  const float s = std::sqrt((1.0f + c) * 2.0f);
  Vec3 axis;
  Vec3::cross(a, b, &axis);
  q = Quaternion(axis.x / s, axis.y / s, axis.z / s, s * 0.5f);
  q.normalize();
  return q;
}

void PSCircleEmitter::setNormal(const Vec3& n) {
  // The unturned circle lies in XZ, whose normal is +Y, so the turn starts from there. A normal of
  // (0, -1, 0) has no unique turn and gets a half turn about X.
  circleOrientation = rotationBetween(Vec3(0.0f, 1.0f, 0.0f), n, Vec3(1.0f, 0.0f, 0.0f));
  normal = n;
}

void PSCircleEmitter::generatePosition(PSParticle3D* particle) {
  float a;
  if (random) {
    // r1 fills the low 32 bits and r2 the high ones; multiplying by 2^-64 makes a fraction of a
    // full turn. Separate statements fix the order of the two draws.
    const double r1 = static_cast<double>(psRandomEngine()());
    const double r2 = static_cast<double>(psRandomEngine()());
    const double unit = (r1 + r2 * 4294967296.0) * 5.421010862427522e-20;
    a = static_cast<float>(unit * 6.283185307179586);
  } else {
    // The step is added before use, so the first particle after a start sits one step past the
    // start angle. At 6.25 with a step of 0.1, 6.35 wraps to about 0.067. One subtraction is
    // enough while a step stays within a full turn.
    double next = static_cast<double>(circleAngle) + static_cast<double>(step);
    if (next > 6.283185307179586) next -= 6.283185307179586;
    a = static_cast<float>(next);
    circleAngle = a;
  }
  // Kept as members because generateDirection derives the outward direction from them.
  x = std::cos(a);
  z = std::sin(a);
  Quaternion q;
  if (PSParticleSystem3D* system = getSystem()) q = system->getDerivedOrientation();
  // The circle's own turn is applied first, then the system's; swapping the factors would tilt the
  // circle about the wrong axes.
  q = q * circleOrientation;
  Mat4 m;
  Mat4::createRotation(q, &m);
  const Vec3& s = emitterScale;
  Vec3 turned;
  // Scaling happens in the circle's plane before the turn, so the y scale has no effect.
  m.transformVector(Vec3(x * radius * s.x, 0.0f, z * radius * s.z), &turned);
  particle->position = getDerivedPosition() + turned;
  particle->emissionPosition = particle->position;
}

void PSCircleEmitter::generateDirection(PSParticle3D* particle) {
  if (!autoDirection) {
    PSEmitter::generateDirection(particle);
    return;
  }
  Mat4 m;
  Mat4::createRotation(circleOrientation, &m);
  Vec3 v;
  // Radius and scale are left out, so v is the outward unit vector of the particle's angle. It is
  // turned by circleOrientation but not by the system.
  m.transformVector(Vec3(x, 0.0f, z), &v);
  float angle = 0.0f;
  computeEmissionAngle(angle);
  if (angle != 0.0f) {
    particle->direction = PSUtil::randomDeviant(v, angle, upVector);
    particle->emissionDirection = particle->direction;
  } else {
    particle->direction = v;
  }
}

void PSCircleEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  auto* circle = dynamic_cast<PSCircleEmitter*>(target);
  if (!circle) return;
  circle->radius = radius;
  // The copy continues from the current angle, while originalCircleAngle is what its next start
  // returns to.
  circle->circleAngle = circleAngle;
  circle->originalCircleAngle = originalCircleAngle;
  circle->step = step;
  circle->random = random;
  circle->normal = normal;
  circle->circleOrientation = circleOrientation;
}

// ---- Sphere surface ----

PSSphereSurfaceEmitter* PSSphereSurfaceEmitter::create() {
  return psGeoCreate<PSSphereSurfaceEmitter>("SphereSurface");
}
PSEmitter* PSSphereSurfaceEmitter::clone() { return psGeoClone(this); }

void PSSphereSurfaceEmitter::generatePosition(PSParticle3D* particle) {
  const float rx = psGeoSigned();
  const float ry = psGeoSigned();
  const float rz = psGeoSigned();
  // Normalised to a point on the unit sphere and kept for generateDirection. Scaling per axis
  // follows: a radius of 10 with a y scale of 2 reaches 20 along y.
  randomVector = Vec3(rx, ry, rz);
  randomVector.normalize();
  const Vec3& s = emitterScale;
  const Vec3 local = Vec3(s.x * randomVector.x, s.y * randomVector.y, s.z * randomVector.z) * radius;
  Vec3 turned;
  psGeoSystemRotation(this).transformVector(local, &turned);
  particle->position = getDerivedPosition() + turned;
  particle->emissionPosition = particle->position;
}

void PSSphereSurfaceEmitter::generateDirection(PSParticle3D* particle) {
  if (!autoDirection) {
    PSEmitter::generateDirection(particle);
    return;
  }
  float angle = 0.0f;
  computeEmissionAngle(angle);
  // Uses the unscaled, unturned vector, so the direction keeps unit length even where the surface
  // is stretched into an ellipsoid.
  particle->direction = angle != 0.0f ? PSUtil::randomDeviant(randomVector, angle, upVector) : randomVector;
  particle->emissionDirection = particle->direction;
}

void PSSphereSurfaceEmitter::copySettingsTo(PSEmitter* target) const {
  PSEmitter::copySettingsTo(target);
  if (auto* sphere = dynamic_cast<PSSphereSurfaceEmitter*>(target)) sphere->radius = radius;
}

void psRegisterGeometricEmitters(PSEmitterManager* manager) {
  // The cast gives each lambda the base pointer as its return type. The names repeat the
  // emitterType strings set in the create functions, so change both together.
  manager->registerKind("Point", [] { return static_cast<PSEmitter*>(PSPointEmitter::create()); });
  manager->registerKind("Line", [] { return static_cast<PSEmitter*>(PSLineEmitter::create()); });
  manager->registerKind("Box", [] { return static_cast<PSEmitter*>(PSBoxEmitter::create()); });
  manager->registerKind("Circle", [] { return static_cast<PSEmitter*>(PSCircleEmitter::create()); });
  manager->registerKind("SphereSurface",
                        [] { return static_cast<PSEmitter*>(PSSphereSurfaceEmitter::create()); });
}

}  // namespace ge
