/*
 * Animates particle textures by stepping through a range of cells or by turning the texture, and
 * translates the script settings for both. Each affector sets a particle's starting state in
 * initEmittedParticle and advances it in affectParticle. The animator runs either on one clock
 * shared by its particles, advanced in beforeUpdate, or on a timer kept in each particle. The
 * rotator owns two dynamic attributes, for angle and speed, which its setters replace and its
 * destructor deletes.
 */
#include "engine/particle3d/ps/PSTextureAffectors.h"

#include <algorithm>
#include <new>

#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRandom.h"

namespace ge {

namespace {
// An affector without a system is treated as being at time 0.
float psTexAffectorTime(const PSAffector* a) {
  PSParticleSystem3D* system = a->getSystem();
  return system ? system->getTimeElapsedSinceStart() : 0.0f;
}
// Allocates a constant attribute that the caller must hand to an owner, such as a rotator setter.
// Gives null when memory runs out.
PSDynamicAttribute* psTexFixed(float v) {
  auto* a = new (std::nothrow) PSDynamicAttributeFixed();
  if (a) a->setValue(v);
  return a;
}
}  // namespace

// ---- PSTextureAnimator ----

PSTextureAnimator* PSTextureAnimator::create() {
  auto* a = new (std::nothrow) PSTextureAnimator();
  if (!a) return nullptr;
  a->affectorType = "TextureAnimator";
  a->autorelease();
  return a;
}

// Adding 0.999 before truncating gives the end cell about the same share as the others. For cells
// 0 to 3, u = 0.5 gives 1.9995, so cell 1, and u = 1 gives 3.999, so cell 3.
unsigned short PSTextureAnimator::randomCell() const {
  const float start = textureCoordsStart, end = textureCoordsEnd;
  const float u = static_cast<float>(psRandomEngine()()) * 2.3283064365386963e-10f;
  // Rounding can lift the top of a range ending at 65535 to 65536, past the type.
  const float cell = std::min(u * (end + 0.999f - start) + start, 65535.0f);
  return static_cast<unsigned short>(cell);
}

void PSTextureAnimator::initEmittedParticle(PSParticle3D* particle) {
  particle->textureFrame = startRandom ? randomCell() : textureCoordsStart;
  // With a fixed time step the shared clock decides when to move, so no interval is worked out for
  // the particle.
  if (animationTimeStepSet) return;
  // A range written backwards gives a negative divisor (a step in every frame).
  const int span = static_cast<int>(textureCoordsEnd) - static_cast<int>(textureCoordsStart);
  switch (textureAnimationType) {
    case LOOP:
      // Spreads one pass over the lifetime: cells 0 to 3 give a span of 3 and 4 shares, so a life
      // of 2 seconds shows each cell for 0.5.
      particle->textureFrameInterval = particle->timeToLive / static_cast<float>(span + 1);
      break;
    case UP_DOWN:
      // Going up and back shows the top cell once: 0 1 2 3 2 1 0 is 7 shares for a span of 3, so a
      // life of 3.5 seconds gives 0.5 each.
      particle->textureFrameInterval = particle->timeToLive / static_cast<float>(2 * span + 1);
      break;
    case RANDOM:
      // The interval is the whole life, so a step falls due only once the timer has passed that
      // full time.
      particle->textureFrameInterval = particle->timeToLive;
      break;
  }
}

// Decides once per update whether the particles step, so they all move together. This has to run
// before affectParticle, which just reads nextFrame.
void PSTextureAnimator::beforeUpdate(float dt) {
  if (!animationTimeStepSet) return;
  nextFrame = false;
  animationTimeStepCount += dt;
  if (animationTimeStepCount > animationTimeStep) {
    // The remainder is carried over and at most one step is taken per update: with a step of 0.1,
    // a dt of 0.25 moves one cell and leaves 0.15 on the clock.
    animationTimeStepCount -= animationTimeStep;
    nextFrame = true;
  }
}

void PSTextureAnimator::affectParticle(PSParticle3D* particle, float dt) {
  if (animationTimeStepSet) {
    if (nextFrame) determineNextTextureCoords(particle);
    return;
  }
  // Here the particle carries its own timer, so particles emitted at different moments change
  // cells at different moments.
  particle->textureFrameTimer += dt;
  if (particle->textureFrameTimer > particle->textureFrameInterval) {
    particle->textureFrameTimer -= particle->textureFrameInterval;
    determineNextTextureCoords(particle);
  }
}

void PSTextureAnimator::determineNextTextureCoords(PSParticle3D* particle) const {
  const unsigned short start = textureCoordsStart, end = textureCoordsEnd;
  unsigned short& frame = particle->textureFrame;
  switch (textureAnimationType) {
    case LOOP:
      // A frame already past the end also returns to the start. Because the test comes first, an
      // end of 65535 wraps to the start instead of overflowing the type.
      frame = frame >= end ? start : static_cast<unsigned short>(frame + 1);
      break;
    case UP_DOWN:
      // A range of one cell stays on it rather than stepping off it and back.
      if (particle->textureFrameAscending) {
        // The turn and the first step back happen in the same call, so the end cell is not shown
        // twice in a row.
        if (frame >= end) {
          // For a range of just cell 0, this check also keeps the unsigned frame from dropping
          // below zero and becoming 65535.
          if (start != end) --frame;
          particle->textureFrameAscending = false;
        } else {
          ++frame;
        }
      } else {
        if (frame <= start) {
          if (start != end) ++frame;
          particle->textureFrameAscending = true;
        } else {
          --frame;
        }
      }
      break;
    case RANDOM:
      // The draw does not look at the current cell, so the same one may come up again.
      frame = randomCell();
      break;
  }
}

PSAffector* PSTextureAnimator::clone() {
  PSTextureAnimator* copy = create();
  if (copy) copySettingsTo(copy);
  return copy;
}

// Copies settings only. The shared clock and the nextFrame flag stay as they are in the target.
void PSTextureAnimator::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSTextureAnimator*>(target);
  if (!t) return;
  t->animationTimeStep = animationTimeStep;
  t->animationTimeStepSet = animationTimeStepSet;
  t->textureAnimationType = textureAnimationType;
  t->textureCoordsStart = textureCoordsStart;
  t->textureCoordsEnd = textureCoordsEnd;
  t->startRandom = startRandom;
}

// ---- PSTextureRotator ----

PSTextureRotator::PSTextureRotator() : rotation(psTexFixed(0.0f)), rotationSpeed(psTexFixed(10.0f)) {}

// Both attributes belong to the rotator alone. Either may be null, which delete accepts.
PSTextureRotator::~PSTextureRotator() {
  delete rotation;
  delete rotationSpeed;
}

PSTextureRotator* PSTextureRotator::create() {
  auto* r = new (std::nothrow) PSTextureRotator();
  if (!r) return nullptr;
  r->affectorType = "TextureRotator";
  r->autorelease();
  return r;
}

// Takes ownership of the attribute and deletes the old one. Passing the current attribute again
// must return early, or the rotator would keep a pointer to an object it had just deleted.
void PSTextureRotator::setRotation(PSDynamicAttribute* a) {
  if (a == rotation) return;
  delete rotation;
  rotation = a;
}

void PSTextureRotator::setRotationSpeed(PSDynamicAttribute* a) {
  if (a == rotationSpeed) return;
  delete rotationSpeed;
  rotationSpeed = a;
}

// The angle follows the system's time since start, while the speed below follows the particle's
// lifeFraction, so a curve for one is not on the same scale as a curve for the other.
float PSTextureRotator::calculateRotation() const {
  return PSDynamicAttribute::calculate(rotation, psTexAffectorTime(this), 0.0f);
}

float PSTextureRotator::calculateRotationSpeed(PSParticle3D* particle) const {
  return PSDynamicAttribute::calculate(rotationSpeed, particle->lifeFraction, 0.0f);
}

// The speed is stored now, at the lifeFraction the particle has on emission. affectParticle uses
// that stored value when useOwnRotationSpeed is on.
void PSTextureRotator::initEmittedParticle(PSParticle3D* particle) {
  particle->textureRotation = calculateRotation();
  particle->textureRotationSpeed = calculateRotationSpeed(particle);
}

void PSTextureRotator::affectParticle(PSParticle3D* particle, float dt) {
  // A particle with its own speed keeps the one from emission; otherwise the attribute is
  // evaluated again on each update and can vary over the particle's life.
  const float speed = useOwnRotationSpeed ? particle->textureRotationSpeed : calculateRotationSpeed(particle);
  // This member is overwritten for each particle, so after an update it holds the value of the
  // last one handled.
  scaledRotationSpeed = speed * dt;
  float angle = scaledRotationSpeed + particle->textureRotation;
  if (angle > twoPiRad) angle -= twoPiRad;
  particle->textureRotation = angle;
}

PSAffector* PSTextureRotator::clone() {
  PSTextureRotator* copy = create();
  if (copy) copySettingsTo(copy);
  return copy;
}

// Clones the attributes instead of sharing the pointers, because each rotator deletes its own. A
// null attribute is passed on as null, and copying onto itself does nothing beyond the base call.
void PSTextureRotator::copySettingsTo(PSAffector* target) const {
  PSAffector::copySettingsTo(target);
  auto* t = dynamic_cast<PSTextureRotator*>(target);
  if (!t || t == this) return;
  t->setRotation(rotation ? rotation->clone() : nullptr);
  t->setRotationSpeed(rotationSpeed ? rotationSpeed->clone() : nullptr);
  t->useOwnRotationSpeed = useOwnRotationSpeed;
}

// ---- Translators ----

namespace {
// Accepts any node type, so properties and nested objects share it. The context is taken to be a
// PSAffector unchecked, and the dynamic_cast gives null for another kind.
template <class T>
T* psTexAffectorOf(PSAbstractNode* node) {
  if (!node->parent || !node->parent->context) return nullptr;
  return dynamic_cast<T*>(static_cast<PSAffector*>(node->parent->context));
}
}  // namespace

bool PSTextureAnimatorTranslator::translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  auto* a = psTexAffectorOf<PSTextureAnimator>(prop);
  if (!a) return false;
  const std::string& key = prop->name;
  if (key == "time_step" || key == "time_step_animation") {
    float v = 0.0f;
    if (!validateProperty(compiler, prop, key, REAL) || !getFloat(prop->values.front(), &v)) return false;
    a->setAnimationTimeStep(v);
    return true;
  }
  const bool start = key == "start_texture_coords_range" || key == "texture_coords_start";
  const bool end = key == "end_texture_coords_range" || key == "texture_coords_end";
  if (start || end) {
    unsigned int v = 0;
    if (!validateProperty(compiler, prop, key, UINT) || !getUInt(prop->values.front(), &v)) return false;
    // Only the low 16 bits are kept, so 65535 stays as it is and 65536 becomes 0.
    const auto cell = static_cast<unsigned short>(v & 0xFFFFu);
    if (start) a->setTextureCoordsStart(cell);
    else a->setTextureCoordsEnd(cell);
    return true;
  }
  if (key == "texture_animation_type") {
    std::string word;
    if (!validateProperty(compiler, prop, key, STRING) || !getString(prop->values.front(), &word)) return false;
    if (word == "loop") a->setTextureAnimationType(PSTextureAnimator::LOOP);
    else if (word == "up_down") a->setTextureAnimationType(PSTextureAnimator::UP_DOWN);
    else if (word == "random") a->setTextureAnimationType(PSTextureAnimator::RANDOM);
    else return false;
    return true;
  }
  if (key == "texture_start_random") {
    bool b = false;
    if (!validateProperty(compiler, prop, key, BOOL) || !getBoolean(prop->values.front(), &b)) return false;
    a->setStartRandom(b);
    return true;
  }
  return false;
}

bool PSTextureRotatorTranslator::translateProperty(PSScriptCompiler* compiler, PSPropertyAbstractNode* prop) {
  auto* r = psTexAffectorOf<PSTextureRotator>(prop);
  if (!r) return false;
  const std::string& key = prop->name;
  if (key == "use_own_rotation" || key == "tex_rot_use_own_rotation") {
    bool b = false;
    if (!validateProperty(compiler, prop, key, BOOL) || !getBoolean(prop->values.front(), &b)) return false;
    r->setUseOwnRotationSpeed(b);
    return true;
  }
  const bool speed = key == "rotation_speed" || key == "tex_rot_speed";
  const bool angle = key == "rotation" || key == "tex_rot_rotation";
  if (!speed && !angle) return false;
  float v = 0.0f;
  if (!validateProperty(compiler, prop, key, REAL) || !getFloat(prop->values.front(), &v)) return false;
  // A plain number becomes a constant attribute. If the allocation fails, the rotator keeps the
  // attribute it had.
  PSDynamicAttribute* a = psTexFixed(v);
  if (!a) return false;
  if (speed) r->setRotationSpeed(a);
  else r->setRotation(a);
  return true;
}

// Handles the same settings written as a block, where the value is a dynamic attribute instead of
// a single number. Blocks of another class are answered with false and left alone.
bool PSTextureRotatorTranslator::translateNestedObject(PSScriptCompiler* compiler, PSObjectAbstractNode* obj) {
  auto* r = psTexAffectorOf<PSTextureRotator>(obj);
  if (!r) return false;
  const bool speed = obj->cls == "rotation_speed" || obj->cls == "tex_rot_speed";
  const bool angle = obj->cls == "rotation" || obj->cls == "tex_rot_rotation";
  if (!speed && !angle) return false;
  PSDynamicAttributeTranslator attributes;
  attributes.translate(compiler, obj);
  auto* a = static_cast<PSDynamicAttribute*>(obj->context);
  // The attribute is taken out of the node because the rotator is about to own it; left there, the
  // node would hold a pointer that a later setter call could make stale.
  obj->context = nullptr;
  // If no attribute came out, the rotator keeps its current one, yet the block still counts as
  // handled.
  if (a) {
    if (speed) r->setRotationSpeed(a);
    else r->setRotation(a);
  }
  return true;
}

// These kind names must match the ones in psTextureAffectorTranslator, or an affector could be
// created without its script properties being understood.
void psRegisterTextureAffectors(PSAffectorManager* manager) {
  manager->registerKind("TextureAnimator", [] { return static_cast<PSAffector*>(PSTextureAnimator::create()); });
  manager->registerKind("TextureRotator", [] { return static_cast<PSAffector*>(PSTextureRotator::create()); });
}

// Returns shared static translators that callers must not delete, or null for a type not handled
// here.
PSScriptTranslator* psTextureAffectorTranslator(const std::string& type) {
  static PSTextureAnimatorTranslator animator;
  static PSTextureRotatorTranslator rotator;
  if (type == "TextureAnimator") return &animator;
  if (type == "TextureRotator") return &rotator;
  return nullptr;
}

}  // namespace ge
