/*
 * Implements the shared part of particle emitters, affectors, behaviours and renderers, plus the
 * managers that register the concrete kinds by category. For an emitter, computeRequestedCount
 * turns a rate and a time step into a number of particles, and initialiseParticle fills in one
 * particle from the emitter's settings and dynamic attributes. Those attributes are owned by the
 * emitter and are evaluated at the system's elapsed time. onStart rewinds the timers, prepareRun
 * resolves the emitted object and the starting position, and afterUpdate records how far the
 * emitter moved. Cloning asks the matching manager for an object of the same type and then copies
 * settings into it, so an affector or emitter kind must be registered to keep its class when
 * cloned.
 */
#include "engine/particle3d/ps/PSComponents.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/math/Mat4.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSGeometricEmitters.h"
#include "engine/particle3d/ps/PSTextureAffectors.h"
#include "engine/particle3d/ps/PSColliders.h"
#include "engine/particle3d/ps/PSForceAffectors.h"
#include "engine/particle3d/ps/PSForceField.h"
#include "engine/particle3d/ps/PSLifeAffectors.h"
#include "engine/particle3d/ps/PSMotionAffectors.h"
#include "engine/particle3d/ps/PSObservers.h"
#include "engine/particle3d/ps/PSSpecialEmitters.h"
#include "engine/particle3d/ps/PSRandom.h"
#include "engine/particle3d/ps/PSUtil.h"

#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

// ---- PSEmitter ----

const Vec3 PSEmitter::DEFAULT_DIRECTION(0.0f, 1.0f, 0.0f);
const Vec4 PSEmitter::DEFAULT_COLOUR(1.0f, 1.0f, 1.0f, 1.0f);
const Vec4 PSEmitter::DEFAULT_COLOUR_RANGE_START(0.0f, 0.0f, 0.0f, 1.0f);
const Vec4 PSEmitter::DEFAULT_COLOUR_RANGE_END(1.0f, 1.0f, 1.0f, 1.0f);

namespace {
// Returns null when the allocation fails, so an attribute slot can be empty even straight after
// construction.
PSDynamicAttribute* psEmitterFixed(float value) {
  auto* a = new (std::nothrow) PSDynamicAttributeFixed();
  if (a) a->setValue(value);
  return a;
}
// rand() * 2^-31: a float in [0, 1].
float psEmitterRandUnit() { return static_cast<float>(std::rand()) * 4.656613e-10f; }
}  // namespace

PSEmitter::PSEmitter()
    : particleDirection(DEFAULT_DIRECTION),
      originalParticleDirection(DEFAULT_DIRECTION),
      colour(DEFAULT_COLOUR),
      colourRangeStart(DEFAULT_COLOUR_RANGE_START),
      colourRangeEnd(DEFAULT_COLOUR_RANGE_END) {
  dynAngle = psEmitterFixed(20.0f);
  dynEmissionRate = psEmitterFixed(10.0f);
  dynTotalTimeToLive = psEmitterFixed(3.0f);
  dynParticleMass = psEmitterFixed(1.0f);
  dynVelocity = psEmitterFixed(100.0f);
  dynDuration = psEmitterFixed(0.0f);
  dynRepeatDelay = psEmitterFixed(0.0f);
  // These four zeros are placeholders: generateDimensions reads a dimension attribute only when
  // its Set flag is up, and the setters raise that flag. Without one, particles take the system's
  // default size.
  dynParticleAllDimensions = psEmitterFixed(0.0f);
  dynParticleWidth = psEmitterFixed(0.0f);
  dynParticleHeight = psEmitterFixed(0.0f);
  dynParticleDepth = psEmitterFixed(0.0f);
}

// The emitter owns its eleven attributes. One attribute object must therefore never sit in two
// slots or in two emitters, or it would be deleted twice.
PSEmitter::~PSEmitter() {
  for (PSDynamicAttribute* a : {dynAngle, dynEmissionRate, dynTotalTimeToLive, dynParticleMass, dynVelocity,
                                dynDuration, dynRepeatDelay, dynParticleAllDimensions, dynParticleWidth,
                                dynParticleHeight, dynParticleDepth}) {
    delete a;
  }
}

// The cast is unchecked, so particleSystem must be null or really point to a PSParticleSystem3D.
// Callers here test the result for null before using it.
PSParticleSystem3D* PSEmitter::getSystem() const {
  return static_cast<PSParticleSystem3D*>(particleSystem);
}

// Attributes are sampled at the time since the system started, not at a particle's age. An emitter
// with no system samples them at 0.
float PSEmitter::systemTime() const {
  PSParticleSystem3D* system = getSystem();
  return system ? system->getTimeElapsedSinceStart() : 0.0f;
}

// Takes ownership of the new attribute and deletes the old one. Installing the attribute that is
// already there must do nothing, because the delete would otherwise leave the slot dangling. Null
// empties the slot.
void PSEmitter::replaceAttribute(PSDynamicAttribute*& slot, PSDynamicAttribute* a) {
  if (slot == a) return;
  delete slot;
  slot = a;
}

void PSEmitter::setDynEmissionRate(PSDynamicAttribute* a) { replaceAttribute(dynEmissionRate, a); }
void PSEmitter::setDynTotalTimeToLive(PSDynamicAttribute* a) { replaceAttribute(dynTotalTimeToLive, a); }
void PSEmitter::setDynParticleMass(PSDynamicAttribute* a) { replaceAttribute(dynParticleMass, a); }
void PSEmitter::setDynVelocity(PSDynamicAttribute* a) { replaceAttribute(dynVelocity, a); }
void PSEmitter::setDynAngle(PSDynamicAttribute* a) { replaceAttribute(dynAngle, a); }
void PSEmitter::setDynParticleAllDimensions(PSDynamicAttribute* a) {
  replaceAttribute(dynParticleAllDimensions, a);
  dynParticleAllDimensionsSet = true;
}
void PSEmitter::setDynParticleWidth(PSDynamicAttribute* a) {
  replaceAttribute(dynParticleWidth, a);
  dynParticleWidthSet = true;
}
void PSEmitter::setDynParticleHeight(PSDynamicAttribute* a) {
  replaceAttribute(dynParticleHeight, a);
  dynParticleHeightSet = true;
}
void PSEmitter::setDynParticleDepth(PSDynamicAttribute* a) {
  replaceAttribute(dynParticleDepth, a);
  dynParticleDepthSet = true;
}
// Replacing the duration while the emitter is enabled restarts the countdown from the new value.
// While it is disabled, this instead reloads the repeat delay if one is set.
void PSEmitter::setDynDuration(PSDynamicAttribute* a) {
  replaceAttribute(dynDuration, a);
  durationSet = true;
  runEnableTimers(enabled);
}
void PSEmitter::setDynRepeatDelay(PSDynamicAttribute* a) {
  replaceAttribute(dynRepeatDelay, a);
  repeatDelaySet = true;
  runEnableTimers(enabled);
}

// Loads the countdown for the state just entered: the duration when switching on, the repeat delay
// when switching off. With no duration set, durationRemain is not reloaded, and after onStart it
// is 0, so the emitter simply stays on without a limit.
void PSEmitter::runEnableTimers(bool value) {
  if (value) {
    if (durationSet) durationRemain = PSDynamicAttribute::calculate(dynDuration, systemTime(), 0.0f);
    if (durationRemain > 0.0f) {
      enabled = true;
      repeatDelayRemain = 0.0f;
    }
  } else if (repeatDelaySet) {
    repeatDelayRemain = PSDynamicAttribute::calculate(dynRepeatDelay, systemTime(), 0.0f);
  }
}

void PSEmitter::setEnabled(bool value) {
  enabled = value;
  // The first value ever set is remembered as the original, and onStart goes back to it. Later
  // switches, including those made by the timers in computeRequestedCount, leave it alone.
  if (!originalEnabledSet) {
    originalEnabled = value;
    originalEnabledSet = true;
  }
  runEnableTimers(value);
}

// Forced emission releases the whole rate as one burst instead of spreading it over time. Clearing
// both executed flags arms that burst for the current run and for the next onStart.
void PSEmitter::setForceEmission(bool on) {
  forceEmission = on;
  originalForceEmission = on;
  forceEmissionExecuted = false;
  originalForceEmissionExecuted = false;
}

void PSEmitter::setParticleDirection(const Vec3& d) {
  particleDirection = d;
  originalParticleDirection = d;
  // Normalised before upVector is derived from it, as generateDirection hands both vectors to
  // randomDeviant. The original direction keeps the length the caller gave.
  particleDirection.normalize();
  upVector = PSUtil::perpendicular(particleDirection);
  upVector.normalize();
}

void PSEmitter::onStart() {
  forceEmission = originalForceEmission;
  forceEmissionExecuted = originalForceEmissionExecuted;
  emissionRemainder = 0.0f;
  durationRemain = 0.0f;
  repeatDelayRemain = 0.0f;
  // Must come after the timers are zeroed, since setEnabled reloads them. In the other order a
  // limited duration would be wiped to 0 and the emitter would switch off after its first count.
  setEnabled(originalEnabled);
}

// Carries the current forced mode into the next run and rearms the burst, because onStart restores
// both flags from the original values saved here.
void PSEmitter::finishRun() {
  originalForceEmission = forceEmission;
  forceEmissionExecuted = false;
  originalForceEmissionExecuted = false;
}

const Vec3& PSEmitter::getDerivedPosition() {
  PSParticleSystem3D* system = getSystem();
  // An emitter marked as emitted by another one uses its position as it stands, without the
  // system's scale, rotation or translation.
  if (markedForEmission || !system) {
    derivedPosition = position;
    return derivedPosition;
  }
  Mat4 rotation;
  Mat4::createRotation(system->getDerivedOrientation(), &rotation);
  // Scale comes first, then rotation, then translation, so the offset is scaled along the
  // emitter's own axes. Position (1,0,0) with scale 2, no rotation and a system at (5,0,0) gives
  // (7,0,0).
  const Vec3 scaled(position.x * emitterScale.x, position.y * emitterScale.y, position.z * emitterScale.z);
  Vec3 turned;
  rotation.transformVector(scaled, &turned);
  derivedPosition = turned + system->getDerivedPosition();
  return derivedPosition;
}

void PSEmitter::prepareRun() {
  PSParticleSystem3D* system = getSystem();
  // The lookup by name runs until it succeeds once, and the result is then kept for later runs. If
  // nothing matches, emittedObject stays null and the next prepareRun tries again.
  if (!emittedObject && system) {
    if (emitsType == EmitsType::EmitterParticle) {
      if (PSEmitter* other = system->getEmitter(emitsName)) {
        other->markedForEmission = true;
        emittedObject = other;
      }
    } else if (emitsType == EmitsType::TechniqueParticle) {
      if (PSParticleSystem3D* top = system->getParentParticleSystem()) {
        const Vector<Node*> children(top->getChildren());
        for (Node* child : children) {
          auto* technique = dynamic_cast<PSParticleSystem3D*>(child);
          // Techniques are siblings under the parent system, and the first child with the matching
          // name wins. Children of other node types fail the cast and are passed over.
          if (technique && technique->getName() == emitsName) {
            technique->setMarkedForEmission(true);
            emittedObject = technique;
            break;
          }
        }
      }
    }
  }
  // Sets the baseline for afterUpdate. Without it the first positionDelta would span the jump from
  // a stale position, and makeParticleLocal would shift particles by that amount.
  latestPosition = getDerivedPosition();
}

void PSEmitter::afterUpdate(float /*dt*/) {
  const Vec3 d = getDerivedPosition();
  positionDelta = d - latestPosition;
  latestPosition = d;
}

// Returns how many particles to emit for this step and advances the on/off timers. With duration
// 2, repeat delay 1 and dt 0.5, four calls emit, the fourth switches the emitter off, and two
// silent calls follow, the second of which switches it on again.
unsigned short PSEmitter::computeRequestedCount(float dt) {
  if (!enabled) {
    if (repeatDelaySet) {
      repeatDelayRemain -= dt;
      // Re-enabling takes effect from the next call; this one still returns 0.
      if (repeatDelayRemain <= 0.0f) setEnabled(true);
    }
    return 0;
  }
  unsigned short count = 0;
  if (dynEmissionRate) {
    const float rate = dynEmissionRate->getValue(systemTime());
    // Clamp before the cast: a huge or negative rate must not wrap.
    auto toCount = [](float v) -> unsigned short {
      // Written as a negated comparison so that NaN also yields 0 instead of reaching the cast.
      if (!(v > 0.0f)) return 0;
      return v >= 65535.0f ? 65535 : static_cast<unsigned short>(v);
    };
    if (forceEmission) {
      if (!forceEmissionExecuted) {
        count = toCount(rate);
        forceEmissionExecuted = true;
      }
    } else {
      // The fraction is carried over so that low rates are not lost to truncation. Rate 10 with dt
      // 0.25 adds 2.5: the first call emits 2 and keeps 0.5, the next reaches 3.0 and emits 3.
      // Anything above the 65535 cap stays in the remainder too.
      emissionRemainder += rate * dt;
      count = toCount(emissionRemainder);
    }
    emissionRemainder -= static_cast<float>(count);
  }
  // Runs after the count is taken, so the step in which the duration expires still emits its
  // particles.
  if (durationSet) {
    durationRemain -= dt;
    if (durationRemain <= 0.0f) setEnabled(false);
  }
  return count;
}

void PSEmitter::computeEmissionAngle(float& angle) {
  angle = PSDynamicAttribute::calculate(dynAngle, systemTime(), 0.0f) * 0.017453292f;
  // A fixed angle is treated as the maximum of a spread: 20 degrees is 0.349 radians, and a draw
  // of 0.5 gives 0.175, or 10 degrees. Other attribute kinds are used as calculated, without this
  // extra draw.
  if (dynAngle && dynAngle->getType() == PSDynamicAttribute::FIXED) angle *= psEmitterRandUnit();
}

void PSEmitter::generatePosition(PSParticle3D* particle) {
  const Vec3& d = getDerivedPosition();
  particle->position = d;
  particle->emissionPosition = d;
  particle->previousPosition = d;
}

void PSEmitter::generateDirection(PSParticle3D* particle) {
  float angle = 0.0f;
  computeEmissionAngle(angle);
  particle->direction =
      angle != 0.0f ? PSUtil::randomDeviant(particleDirection, angle, upVector) : particleDirection;
  particle->emissionDirection = particle->direction;
  particle->emissionDirectionLength = particle->direction.length();
}

// Scales the direction in place, so speed lives in the length of the direction vector: a unit
// direction with velocity 100 becomes 100 long. It must follow generateDirection, which overwrites
// the direction and records its unscaled length.
void PSEmitter::generateVelocity(PSParticle3D* particle) {
  const float v = PSDynamicAttribute::calculate(dynVelocity, systemTime(), 1.0f);
  particle->direction *= v;
  particle->emissionVelocity = v;
  particle->emissionScaledDirectionLength = particle->direction.length();
}

void PSEmitter::generateOrientation(PSParticle3D* particle) {
  if (orientationRangeSet) {
    Quaternion::lerp(orientationRangeStart, orientationRangeEnd, psEmitterRandUnit(), &particle->orientation);
  } else {
    particle->orientation = orientation;
  }
  particle->emissionOrientation = particle->orientation;
}

void PSEmitter::generateMass(PSParticle3D* particle) {
  particle->mass = PSDynamicAttribute::calculate(dynParticleMass, systemTime(), 1.0f);
}

void PSEmitter::generateColour(PSParticle3D* particle) {
  if (colourRangeSet) {
    const float start[4] = {colourRangeStart.x, colourRangeStart.y, colourRangeStart.z, colourRangeStart.w};
    const float end[4] = {colourRangeEnd.x, colourRangeEnd.y, colourRangeEnd.z, colourRangeEnd.w};
    float out[4];
    for (int i = 0; i < 4; ++i) {
      // Each channel gets its own draw, so colours fill the whole box between the two ends rather
      // than the line joining them. The factor is 2^-32, which maps a 32-bit draw to 0..1.
      const float u = static_cast<float>(psRandomEngine()()) * 2.3283064365386963e-10f;
      // Taking the minimum and the absolute difference lets the ends be given in either order per
      // channel: 0.8 to 0.2 becomes 0.2 + u * 0.6.
      out[i] = std::min(start[i], end[i]) + u * std::fabs(end[i] - start[i]);
    }
    particle->color = Vec4(out[0], out[1], out[2], out[3]);
  } else {
    particle->color = colour;
  }
  particle->emissionColor = particle->color;
}

void PSEmitter::generateTextureCoords(PSParticle3D* particle) {
  if (textureCoordsRangeSet) {
    const float start = textureCoordsStart, end = textureCoordsEnd;
    const float u = static_cast<float>(psRandomEngine()()) * 2.3283064365386963e-10f;
    // Rounding can lift the top of a range ending at 65535 to 65536, past the type.
    const float cell = std::min(start + u * (end + 0.999f - start), 65535.0f);
    particle->textureFrame = static_cast<unsigned short>(cell);
  } else {
    particle->textureFrame = textureCoords;
  }
}

float PSEmitter::computeTimeToLive() {
  return PSDynamicAttribute::calculate(dynTotalTimeToLive, systemTime(), 10.0f);
}

// Picks the size in order of precedence: one value for all axes, then the system defaults when no
// axis was set, then separate axes. The emitter's scale is applied in each case.
void PSEmitter::generateDimensions(PSParticle3D* particle) {
  const Vec3& s = emitterScale;
  const float time = systemTime();
  if (dynParticleAllDimensionsSet && dynParticleAllDimensions) {
    const float d = dynParticleAllDimensions->getValue(time);
    particle->setOwnDimensions(d * s.x, d * s.y, d * s.z);
    return;
  }
  if (!dynParticleWidthSet && !dynParticleHeightSet && !dynParticleDepthSet) {
    // The common size was set but its attribute is null, so the particle keeps the dimensions it
    // already has.
    if (dynParticleAllDimensionsSet) return;
    PSParticleSystem3D* system = getSystem();
    if (!system) return;
    particle->width = system->getDefaultWidth() * s.x;
    particle->height = system->getDefaultHeight() * s.y;
    particle->depth = system->getDefaultDepth() * s.z;
    particle->computeRadius();
    return;
  }
  // Once one axis is set, an axis that is not set becomes 0 and does not fall back to the system
  // default. Setting only a width of 5 at scale 1 gives (5, 0, 0).
  const float w = dynParticleWidthSet && dynParticleWidth ? dynParticleWidth->getValue(time) : 0.0f;
  const float h = dynParticleHeightSet && dynParticleHeight ? dynParticleHeight->getValue(time) : 0.0f;
  const float d = dynParticleDepthSet && dynParticleDepth ? dynParticleDepth->getValue(time) : 0.0f;
  particle->setOwnDimensions(w * s.x, h * s.y, d * s.z);
}

// The order matters for direction and velocity, as the second scales what the first wrote. The
// owner is stored here too, and PSAffector::isExcluded later reads its name.
void PSEmitter::initialiseParticle(PSParticle3D* particle) {
  particle->owningEmitter = this;
  generatePosition(particle);
  generateDirection(particle);
  generateVelocity(particle);
  generateOrientation(particle);
  generateMass(particle);
  generateColour(particle);
  generateTextureCoords(particle);
  const float ttl = computeTimeToLive();
  particle->totalTimeToLive = ttl;
  particle->timeToLive = ttl;
  generateDimensions(particle);
}

// Moves the particle along with the emitter by the shift that afterUpdate measured. True means
// nothing more is needed, which includes a null particle; false means the emitter does not keep
// its particles local.
bool PSEmitter::makeParticleLocal(PSParticle3D* particle) {
  if (!particle) return true;
  if (!keepLocal) return false;
  particle->position += positionDelta;
  return true;
}

PSEmitter* PSEmitter::clone() {
  PSEmitter* copy = PSEmitterManager::Instance()->createEmitter(emitterType);
  if (!copy) {
    // Fallback for a type the manager cannot create: a plain base emitter. It is autoreleased, so
    // a caller that keeps it must retain it.
    copy = new (std::nothrow) PSEmitter();
    if (!copy) return nullptr;
    copy->autorelease();
  }
  copySettingsTo(copy);
  return copy;
}

void PSEmitter::copySettingsTo(PSEmitter* target) const {
  if (!target || target == this) return;
  target->name = name;
  target->emitterType = emitterType;
  target->emitsName = emitsName;
  target->emitsType = emitsType;
  target->position = position;
  target->enabled = enabled;
  target->originalEnabled = originalEnabled;
  target->originalEnabledSet = originalEnabledSet;
  target->particleDirection = particleDirection;
  target->originalParticleDirection = originalParticleDirection;
  target->orientation = orientation;
  target->orientationRangeStart = orientationRangeStart;
  target->orientationRangeEnd = orientationRangeEnd;
  target->orientationRangeSet = orientationRangeSet;
  target->markedForEmission = markedForEmission;
  target->particleSystem = particleSystem;
  target->autoDirection = autoDirection;
  target->forceEmission = forceEmission;
  // The copy starts from the current forced mode, not the source's saved one, with its burst not
  // yet spent.
  target->originalForceEmission = forceEmission;
  target->forceEmissionExecuted = false;
  target->originalForceEmissionExecuted = false;
  target->durationSet = durationSet;
  target->repeatDelaySet = repeatDelaySet;
  target->dynParticleAllDimensionsSet = dynParticleAllDimensionsSet;
  target->dynParticleWidthSet = dynParticleWidthSet;
  target->dynParticleHeightSet = dynParticleHeightSet;
  target->dynParticleDepthSet = dynParticleDepthSet;
  target->emitterScale = emitterScale;
  target->colour = colour;
  target->colourRangeStart = colourRangeStart;
  target->colourRangeEnd = colourRangeEnd;
  target->colourRangeSet = colourRangeSet;
  target->textureCoords = textureCoords;
  target->textureCoordsStart = textureCoordsStart;
  target->textureCoordsEnd = textureCoordsEnd;
  target->textureCoordsRangeSet = textureCoordsRangeSet;
  target->keepLocal = keepLocal;
  // The copy must find its own target, so this is cleared and its prepareRun repeats the lookup by
  // name.
  target->emittedObject = nullptr;
  // Attributes are cloned, not shared, because each emitter deletes its own.
  auto cloneOf = [](PSDynamicAttribute* a) { return a ? a->clone() : nullptr; };
  target->setDynEmissionRate(cloneOf(dynEmissionRate));
  target->setDynTotalTimeToLive(cloneOf(dynTotalTimeToLive));
  target->setDynVelocity(cloneOf(dynVelocity));
  // The setter also reloads the timers, which reads the target's enabled flag and its system's
  // time. Those two fields must therefore be copied before this point. The guards matter as well,
  // since this setter and those for repeat delay and dimensions raise their Set flags.
  if (durationSet) target->setDynDuration(cloneOf(dynDuration));
  if (repeatDelaySet) target->setDynRepeatDelay(cloneOf(dynRepeatDelay));
  target->setDynParticleMass(cloneOf(dynParticleMass));
  target->setDynAngle(cloneOf(dynAngle));
  if (dynParticleAllDimensionsSet) target->setDynParticleAllDimensions(cloneOf(dynParticleAllDimensions));
  if (dynParticleWidthSet) target->setDynParticleWidth(cloneOf(dynParticleWidth));
  if (dynParticleHeightSet) target->setDynParticleHeight(cloneOf(dynParticleHeight));
  if (dynParticleDepthSet) target->setDynParticleDepth(cloneOf(dynParticleDepth));
}

// ---- PSAffector ----

PSParticleSystem3D* PSAffector::getSystem() const {
  return static_cast<PSParticleSystem3D*>(particleSystem);
}

PSAffector* PSAffector::clone() {
  PSAffector* copy = PSAffectorManager::getInstance()->createAffector(affectorType);
  if (!copy) {
    copy = new (std::nothrow) PSAffector();
    if (!copy) return nullptr;
    copy->autorelease();
  }
  copySettingsTo(copy);
  return copy;
}

void PSAffector::copySettingsTo(PSAffector* target) const {
  target->name = name;
  target->affectorType = affectorType;
  target->position = position;
  target->enabled = enabled;
  target->particleSystem = particleSystem;
  target->affectorScale = affectorScale;
  target->affectSpecialisation = affectSpecialisation;
  // A self-copy skips the list; the other assignments are harmless on the same object.
  if (target != this) target->excludedEmitters = excludedEmitters;
}

// Matching goes by emitter name, so emitters that share a name are excluded together. A particle
// with no owning emitter is never excluded.
bool PSAffector::isExcluded(const PSParticle3D* particle) const {
  if (excludedEmitters.empty() || !particle || !particle->owningEmitter) return false;
  const std::string& emitterName = particle->owningEmitter->name;
  return std::find(excludedEmitters.begin(), excludedEmitters.end(), emitterName) != excludedEmitters.end();
}

// Only the first particle of the batch can carry the first-active flag, and only if the caller
// says this batch holds it. When particles are split into several batches, pass true for just the
// leading one.
void PSAffector::processParticles(PSParticle3D* const* particles, size_t count, float dt,
                                  bool firstActiveParticle) {
  for (size_t i = 0; i < count; ++i) processParticle(particles[i], dt, firstActiveParticle && i == 0);
}

// Tells how far evaluating an attribute reaches beyond its own particle. typeid compares the exact
// class, so a subclass of a listed kind, like any unknown kind, gets the cautious answer Others.
// The null test must come first because typeid needs a real object here.
PSParticleReach psAttributeReach(const PSDynamicAttribute* attribute) {
  if (!attribute) return PSParticleReach::Own;
  const std::type_info& kind = typeid(*attribute);
  if (kind == typeid(PSDynamicAttributeRandom)) return PSParticleReach::OwnDrawingRandom;
  if (kind == typeid(PSDynamicAttributeFixed) || kind == typeid(PSDynamicAttributeCurved) ||
      kind == typeid(PSDynamicAttributeOscillate))
    return PSParticleReach::Own;
  return PSParticleReach::Others;
}

// Same order as for emitters: scale, rotate, then add the system's position. The result is cached
// in a member and returned by reference, so a later call overwrites what an earlier caller still
// refers to.
const Vec3& PSAffector::getDerivedPosition() {
  PSParticleSystem3D* system = getSystem();
  if (!system) {
    derivedPosition = position;
    return derivedPosition;
  }
  Mat4 rotation;
  Mat4::createRotation(system->getDerivedOrientation(), &rotation);
  Vec3 local(position.x * affectorScale.x, position.y * affectorScale.y, position.z * affectorScale.z);
  rotation.transformVector(&local);
  derivedPosition = system->getDerivedPosition() + local;
  return derivedPosition;
}

void PSAffector::addExcludedEmitter(const std::string& emitterName) {
  // Names are kept unique, which is why removeExcludedEmitter can stop after erasing one match.
  if (std::find(excludedEmitters.begin(), excludedEmitters.end(), emitterName) == excludedEmitters.end())
    excludedEmitters.push_back(emitterName);
}

void PSAffector::removeExcludedEmitter(const std::string& emitterName) {
  auto it = std::find(excludedEmitters.begin(), excludedEmitters.end(), emitterName);
  if (it != excludedEmitters.end()) excludedEmitters.erase(it);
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
  target->behaviourScale = behaviourScale;
}

// ---- Managers ----

PSEmitterManager* PSEmitterManager::Instance() {
  // The static initialiser runs once, on first use, so registration is complete before anyone
  // receives the manager. The register functions must work through the pointer passed to them:
  // calling Instance() from inside would re-enter this initialisation.
  static PSEmitterManager* manager = [] {
    static PSEmitterManager instance;
    psRegisterGeometricEmitters(&instance);
    psRegisterSpecialEmitters(&instance);
    return &instance;
  }();
  return manager;
}

PSAffectorManager* PSAffectorManager::getInstance() {
  // Follows the same pattern as the emitter manager, including the ban on calling getInstance()
  // while registering.
  static PSAffectorManager* manager = [] {
    static PSAffectorManager instance;
    psRegisterTextureAffectors(&instance);
    psRegisterLifeAffectors(&instance);
    psRegisterForceAffectors(&instance);
    psRegisterColliders(&instance);
    psRegisterMotionAffectors(&instance);
    psRegisterForceField(&instance);
    return &instance;
  }();
  return manager;
}

PSObserverManager* PSObserverManager::getInstance() {
  static PSObserverManager* manager = [] {
    static PSObserverManager instance;
    psRegisterObservers(&instance);
    return &instance;
  }();
  return manager;
}

void PSRender::copyAttributesTo(PSRender* target) {
  if (!target) return;
  Particle3DRender::copyAttributesTo(target);
  target->renderType = renderType;
}

}  // namespace ge
