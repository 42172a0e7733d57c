/*
 * Checks particle affectors one kind at a time, by feeding them hand-built particles and comparing
 * colour, size, position, direction or orientation with values worked out on paper. Most cases
 * create an affector, set it up, call beforeUpdate where the kind prepares values per frame, then
 * call affectParticle on a particle on the stack; processParticle is used instead where exclusion
 * or the previous particle matters. A few go through a whole particle system to cover timing,
 * transforms and cloning. The script cases compile a text, translate it into a system and read the
 * settings back from the affectors of its technique.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSColliders.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSForceAffectors.h"
#include "engine/particle3d/ps/PSLifeAffectors.h"
#include "engine/particle3d/ps/PSMotionAffectors.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTextureAffectors.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/TestComponents.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSParticle3D;
using ge::Quaternion;
using ge::Vec3;
using ge::Vec4;

constexpr float kPi = 3.14159265358979f;

class PSAffectorKinds : public ::testing::Test {
 protected:
  // The emitter kind is registered once for the suite, before a test creates a ListEmitter.
  static void SetUpTestSuite() { pstest::ListEmitter::registerKind(); }
  // The references taken by hold() go first, then the pool is cleared, so objects of one test do
  // not live on into the next.
  void TearDown() override {
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Takes one reference that TearDown gives back, and returns the same pointer so that a create()
  // call can be wrapped in place. An object made with plain new still has its creation reference
  // afterwards, which the caller has to release.
  template <class T>
  T* hold(T* ref) {
    ref->retain();
    held_.push_back(ref);
    return ref;
  }
  std::vector<ge::Ref*> held_;
};

// The tests hand each attribute straight to one setter and do not delete it themselves.
ge::PSDynamicAttribute* fixedAttr(float v) {
  auto* a = new ge::PSDynamicAttributeFixed();
  a->setValue(v);
  return a;
}

PSParticle3D particleAt(const Vec3& position, const Vec3& direction) {
  PSParticle3D p;
  p.position = position;
  p.direction = direction;
  return p;
}

// An eps of 0 demands exact equality; it is used where a value must come through untouched rather
// than be recomputed to nearly the same number.
void expectVec(const Vec3& v, float x, float y, float z, float eps = 1e-5f) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

// ---- Colour, scale, velocity scale ----

TEST_F(PSAffectorKinds, ColourInterpolatesExtrapolatesAndHoldsTheLast) {
  const Vec4 red(1, 0, 0, 1), blue(0, 0, 1, 1), green(0, 1, 0, 1);
  struct Case {
    std::vector<std::pair<float, Vec4>> points;
    float total, left;  // life fraction (total - left) / total
    // With 4 s of life and 3 s left the fraction is 0.25. Between points at 0 and 1 that gives
    // 0.75 red and 0.25 blue. Between points at 0.5 and 1 it lies at (0.25 - 0.5) / 0.5 = -0.5 of
    // the way, so red becomes 1.5 and green -0.5: the result is not clamped. With -1 s left the
    // fraction is 1.25, and the last colour holds.
    Vec4 want;
  } cases[] = {
      {{{0.0f, red}, {1.0f, blue}}, 4.0f, 3.0f, Vec4(0.75f, 0, 0.25f, 1)},
      {{{0.5f, red}, {1.0f, green}}, 4.0f, 3.0f, Vec4(1.5f, -0.5f, 0, 1)},  // before the first point
      {{{0.5f, red}, {1.0f, green}}, 4.0f, -1.0f, green},                   // past the last point
      {{{0.0f, red}, {0.5f, blue}, {0.8f, green}}, 4.0f, -1.0f, green},     // of three points
      {{{0.3f, blue}}, 4.0f, 1.0f, blue},
      {{{0.0f, red}, {1.0f, blue}}, 0.0f, 0.0f, blue},  // no life at all: at its end
  };
  for (const Case& c : cases) {
    auto* a = hold(ge::PSColorAffector::create());
    for (const auto& pt : c.points) a->addColour(pt.first, pt.second);
    // The two life values are all the affector gets to find its place among the points; a total of
    // 0 must not end in a division by zero.
    PSParticle3D p;
    p.totalTimeToLive = c.total;
    p.timeToLive = c.left;
    a->affectParticle(&p, 0.1f);
    EXPECT_NEAR(p.color.x, c.want.x, 1e-5f);
    EXPECT_NEAR(p.color.y, c.want.y, 1e-5f);
    EXPECT_NEAR(p.color.z, c.want.z, 1e-5f);
    EXPECT_NEAR(p.color.w, c.want.w, 1e-5f);
  }
}

TEST_F(PSAffectorKinds, ColourMultiplyUsesTheEmissionColour) {
  auto* a = hold(ge::PSColorAffector::create());
  a->addColour(0.0f, Vec4(0.8f, 0.8f, 0.8f, 1));
  a->setColourOperation(ge::PSColorAffector::Multiply);
  PSParticle3D p;
  p.emissionColor = Vec4(1, 0.5f, 1, 1);
  a->affectParticle(&p, 0.1f);
  EXPECT_FLOAT_EQ(p.color.y, 0.4f);
  EXPECT_FLOAT_EQ(p.color.x, 0.8f);
}

TEST_F(PSAffectorKinds, ScaleGrowsOnlySetAxesAndKeepsTheLastPositiveSize) {
  auto* a = hold(ge::PSScaleAffector::create());
  a->setDynScaleX(fixedAttr(-3.0f));
  PSParticle3D p;
  p.width = p.height = p.depth = 1.0f;
  a->affectParticle(&p, 0.25f);  // 1 - 0.75
  EXPECT_FLOAT_EQ(p.width, 0.25f);
  a->affectParticle(&p, 0.25f);  // would fall below 0: stays
  EXPECT_FLOAT_EQ(p.width, 0.25f);
  EXPECT_FLOAT_EQ(p.height, 1.0f);
  EXPECT_TRUE(p.hasOwnDimensions);

  a->setDynScaleXYZ(fixedAttr(2.0f));  // all three, the per-axis rate ignored
  a->affectParticle(&p, 0.5f);
  // The common rate adds 2 x 0.5 = 1 to each axis. Width goes from 0.25 to 1.25; had the x rate of
  // -3 still counted, it would have ended elsewhere.
  EXPECT_FLOAT_EQ(p.width, 1.25f);
  EXPECT_FLOAT_EQ(p.height, 2.0f);
  EXPECT_FLOAT_EQ(p.depth, 2.0f);
}

// The rate changes the length of the direction, not its components one by one: (3, 4, 0) has
// length 5 and unit direction (0.6, 0.8, 0), so adding 5 gives (6, 8, 0). A rate of -3 on length 1
// leads to -2, which either flips the direction or, with stopAtFlip, is refused altogether.
TEST_F(PSAffectorKinds, VelocityScaleAndStopAtFlip) {
  struct Case {
    bool stop;
    Vec3 dir;
    float rate;
    Vec3 want;
  } cases[] = {
      {false, Vec3(3, 4, 0), 5.0f, Vec3(6, 8, 0)},    // +5 along the direction
      {true, Vec3(1, 0, 0), -3.0f, Vec3(1, 0, 0)},    // would reverse: left alone
      {false, Vec3(1, 0, 0), -3.0f, Vec3(-2, 0, 0)},  // reverses
      {false, Vec3(0, 0, 0), 5.0f, Vec3(0, 0, 0)},    // no direction to scale
  };
  for (const Case& c : cases) {
    auto* a = hold(ge::PSScaleVelocityAffector::create());
    a->setDynScaleVelocity(fixedAttr(c.rate));
    a->stopAtFlip = c.stop;
    PSParticle3D p = particleAt(Vec3(), c.dir);
    a->affectParticle(&p, 1.0f);
    expectVec(p.direction, c.want.x, c.want.y, c.want.z);
  }
}

TEST_F(PSAffectorKinds, RandomiserJittersOnlyInStepFrames) {
  auto* system = hold(ge::PSParticleSystem3D::create());
  auto* emitter = pstest::ListEmitter::create();
  emitter->counts = {1};
  // A life of 100 s outlasts the four frames of 0.25 s, so the front of the active list stays
  // valid in every one of them.
  emitter->ttl = 100.0f;
  system->addEmitter(emitter);
  auto* r = ge::PSRandomiser::create();
  r->setMaxDeviationX(1.0f);
  r->setMaxDeviationY(1.0f);
  r->setTimeStep(0.5f);
  system->addAffector(r);
  system->startParticleSystem();
  std::vector<bool> changed;
  // Keeps the direction seen in the frame before; a difference means that the randomiser acted in
  // this frame.
  Vec3 last;
  for (int frame = 0; frame < 4; ++frame) {
    system->update(0.25f);
    auto* p = static_cast<PSParticle3D*>(system->getParticlePool().getActiveList().front());
    changed.push_back(!(p->direction == last));
    last = p->direction;
  }
  // 0.5 + 0.25 passes the step; then 0.5, 0.75 (step), 0.5.
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true, false}));

  // Without the direction mode, position jitter spares frozen particles.
  r->setRandomDirection(false);
  // The last frame was not a step frame, so the flag is raised by hand. Otherwise the particle
  // would stay put for that reason alone and the frozen check would prove nothing.
  r->update = true;
  PSParticle3D frozen = particleAt(Vec3(1, 2, 3), Vec3());
  frozen.frozen = true;
  r->affectParticle(&frozen, 0.1f);
  expectVec(frozen.position, 1, 2, 3, 0.0f);
}

// The particle's orientation takes the unit vector to its predecessor as its x, y and z: from (0,
// 3, 4) to the origin that is (0, -3, -4) / 5 = (0, -0.6, -0.8). With resize on, the height
// becomes the distance, 5.
TEST_F(PSAffectorKinds, AlignPointsAtThePreviousParticleAndNeedsOne) {
  auto* a = hold(ge::PSAlignAffector::create());
  a->setResize(true);
  PSParticle3D lone = particleAt(Vec3(1, 1, 1), Vec3());
  a->affectParticle(&lone, 0.1f);  // called directly: no predecessor yet
  EXPECT_EQ(lone.orientation, Quaternion());

  PSParticle3D first = particleAt(Vec3(0, 0, 0), Vec3());
  PSParticle3D second = particleAt(Vec3(0, 3, 4), Vec3());
  first.width = first.height = first.depth = second.width = second.height = second.depth = 1.0f;
  // The order of these calls matters: the first particle has to be processed before the second can
  // point at it.
  a->processParticle(&first, 0.1f, true);
  a->processParticle(&second, 0.1f, false);
  EXPECT_FLOAT_EQ(second.height, 5.0f);
  EXPECT_NEAR(second.orientation.y, -0.6f, 1e-6f);
  EXPECT_NEAR(second.orientation.z, -0.8f, 1e-6f);
}

// The speed stays at its default, so the turn is 10 x 0.1 = 1 radian. Starting from the identity
// orientation, the result has y = sin 0.5 and w = cos 0.5.
TEST_F(PSAffectorKinds, GeometryRotatorTurnsAboutItsAxis) {
  auto* a = hold(ge::PSGeometryRotator::create());
  a->setRotationAxis(Vec3(0, 1, 0));
  PSParticle3D p;
  a->affectParticle(&p, 0.1f);  // default 10 rad/s
  Quaternion want;
  Quaternion::createFromAxisAngle(Vec3(0, 1, 0), 1.0f, &want);
  EXPECT_NEAR(p.orientation.y, want.y, 1e-6f);
  EXPECT_NEAR(p.orientation.w, want.w, 1e-6f);
}

// ---- Base: exclusion, first particle, derived position, specialisation ----

class FirstNoting : public ge::PSAffector {
 public:
  // Only notes the pointers, as does affectParticle below, so the particles must outlive the
  // checks that compare them.
  void onFirstParticle(PSParticle3D* p, float) override { first = p; }
  void affectParticle(PSParticle3D* p, float) override { affected.push_back(p); }
  PSParticle3D* first = nullptr;
  std::vector<PSParticle3D*> affected;
};

TEST_F(PSAffectorKinds, ExcludedEmittersAndTheFirstParticle) {
  auto* a = hold(new FirstNoting());
  // Drops the reference that came with new; the one taken by hold() keeps the object alive until
  // TearDown.
  a->release();
  a->addExcludedEmitter("a");
  a->addExcludedEmitter("b");
  // A name added twice is kept once, at its first place.
  a->addExcludedEmitter("a");
  EXPECT_EQ(a->excludedEmitters, (std::vector<std::string>{"a", "b"}));
  auto* ea = hold(pstest::ListEmitter::create());
  ea->name = "a";
  auto* ec = hold(pstest::ListEmitter::create());
  ec->name = "c";
  // The orphan never gets an owning emitter. It has no name to match against the excluded ones, so
  // it must still be affected.
  PSParticle3D fromA, fromC, orphan;
  fromA.owningEmitter = ea;
  fromC.owningEmitter = ec;
  a->processParticle(&fromA, 0.1f, true);
  a->processParticle(&fromC, 0.1f, false);
  a->processParticle(&orphan, 0.1f, false);
  EXPECT_EQ(a->first, &fromA);  // the hook runs even for an excluded particle
  EXPECT_EQ(a->affected, (std::vector<PSParticle3D*>{&fromC, &orphan}));
}

// Without a system the derived position is the affector's own. With one, the position is scaled,
// then rotated, then moved: (1, 0, 0) x 2 is (2, 0, 0), a turn of 90 degrees about y makes it (0,
// 0, -2), and the system's place at x = 10 gives (10, 0, -2).
TEST_F(PSAffectorKinds, DerivedPositionAndSpecialisation) {
  auto* lone = hold(ge::PSGravityAffector::create());
  lone->position = Vec3(1, 2, 3);
  expectVec(lone->getDerivedPosition(), 1, 2, 3, 0.0f);

  auto* system = hold(ge::PSParticleSystem3D::create());
  system->setPosition3D(Vec3(10, 0, 0));
  system->setRotation3D(Vec3(0, 90, 0));
  auto* a = ge::PSGravityAffector::create();
  system->addAffector(a);
  a->position = Vec3(1, 0, 0);
  a->onRescaled(Vec3(2, 2, 2));
  expectVec(a->getDerivedPosition(), 10, 0, -2);

  PSParticle3D p;
  // At a quarter of its life, a decreasing factor is 1 - 0.25 = 0.75 and an increasing one is the
  // fraction itself.
  p.lifeFraction = 0.25f;
  a->affectSpecialisation = ge::PSAffector::SpecialTtlDecrease;
  EXPECT_FLOAT_EQ(a->getSpecialisationFactor(&p), 0.75f);
  a->affectSpecialisation = ge::PSAffector::SpecialTtlIncrease;
  EXPECT_FLOAT_EQ(a->getSpecialisationFactor(&p), 0.25f);
}

// ---- Forces ----

TEST_F(PSAffectorKinds, LinearAndSineForces) {
  auto* f = hold(ge::PSLinearForceAffector::create());
  f->setForceVector(Vec3(0, -10, 0));
  PSParticle3D p = particleAt(Vec3(), Vec3(2, 0, 0));
  // Needed before affectParticle: the force is prepared for the frame here.
  f->beforeUpdate(0.5f);
  f->affectParticle(&p, 0.5f);
  expectVec(p.direction, 2, -5, 0);
  // Averaging takes the midpoint of direction and force vector, ((2, -5) + (0, -10)) / 2 = (1,
  // -7.5). The frame time does not scale it.
  f->setForceApplication(ge::PSBaseForceAffector::ForceAverage);
  f->affectParticle(&p, 0.5f);
  expectVec(p.direction, 1, -7.5f, 0);

  auto* s = hold(ge::PSSineForceAffector::create());
  // The bounds are set the wrong way round on purpose: a minimum of 3 above the maximum of 2
  // leaves the frequency at 3. With proper bounds the frequency settles at the maximum just set.
  s->setMaxFrequency(2.0f);
  s->setMinFrequency(3.0f);
  EXPECT_FLOAT_EQ(s->currentFrequency, 3.0f);
  s->setMinFrequency(0.5f);
  s->setMaxFrequency(2.0f);
  EXPECT_FLOAT_EQ(s->currentFrequency, 2.0f);
  s->beforeUpdate(0.1f);  // the start phase lies past a turn
  EXPECT_EQ(s->phase, 0.0f);
}

// Each frame adds force x frame time x the sine of the running phase: with frequency 1
// and frames of 0.5 s, frame k of a turn adds 5 sin(0.5 k) to y, negative in the second
// half of the turn; the phase starts again after it passes 2 pi.
TEST_F(PSAffectorKinds, SineForceSwellsAndFadesWithItsPhase) {
  auto* s = hold(ge::PSSineForceAffector::create());
  s->setForceVector(Vec3(0, 10, 0));
  PSParticle3D p = particleAt(Vec3(), Vec3(1, 0, 0));
  s->beforeUpdate(0.5f);  // the phase starts at 361: this frame turns
  s->affectParticle(&p, 0.5f);
  // beforeUpdate has already put the phase back to 0 here, yet the force follows sin(361.5): the
  // sine is taken first and the phase restarted after it.
  EXPECT_NEAR(5.0 * std::sin(361.5), p.direction.y, 1e-4);
  for (int frame = 1; frame <= 15; ++frame) {
    // Frame 13 still uses the phase 6.5, already past 2 pi, and only then does the phase restart
    // at 0. Frame 14 therefore runs at 0.5 again, like frame 1, not at 6.5 - 2 pi + 0.5.
    const int k = frame <= 13 ? frame : frame - 13;  // 0.5 x 13 passes 2 pi
    const float before = p.direction.y;
    s->beforeUpdate(0.5f);
    s->affectParticle(&p, 0.5f);
    // The direction accumulates from frame to frame, so only its change shows the force of this
    // frame.
    EXPECT_NEAR(5.0 * std::sin(0.5 * k), p.direction.y - before, 1e-4) << "frame " << frame;
  }
  EXPECT_FLOAT_EQ(1.0f, s->currentFrequency) << "equal bounds keep the frequency";
  EXPECT_FLOAT_EQ(1.0f, p.direction.x);
}

// The pull halves when the distance doubles, from 1 at distance 1 to 0.5 at distance 2, so it
// falls with the distance and not with its square. A particle exactly on the affector has no
// direction to be pulled in and must stay unchanged, without a division by zero.
TEST_F(PSAffectorKinds, GravityFallsOffWithTheDistance) {
  auto* g = hold(ge::PSGravityAffector::create());
  g->beforeUpdate(1.0f);
  PSParticle3D near = particleAt(Vec3(1, 0, 0), Vec3());
  PSParticle3D far = particleAt(Vec3(2, 0, 0), Vec3());
  PSParticle3D on = particleAt(Vec3(0, 0, 0), Vec3());
  g->affectParticle(&near, 1.0f);
  g->affectParticle(&far, 1.0f);
  g->affectParticle(&on, 1.0f);
  EXPECT_FLOAT_EQ(near.direction.x, -1.0f);
  EXPECT_FLOAT_EQ(far.direction.x, -0.5f);
  expectVec(on.direction, 0, 0, 0, 0.0f);
}

TEST_F(PSAffectorKinds, VortexTurnsAboutItsAxisAndAZeroAxisOnlyScalesOrientations) {
  auto* v = hold(ge::PSVortexAffector::create());
  v->setRotationAxis(Vec3(0, 1, 0));
  // A quarter turn per second: over a frame of 1 s, (1, 0, 0) goes to (0, 0, -1) about the y axis,
  // both as position and as direction.
  v->setRotationSpeed(fixedAttr(kPi / 2));
  v->beforeUpdate(1.0f);
  PSParticle3D p = particleAt(Vec3(1, 0, 0), Vec3(1, 0, 0));
  v->affectParticle(&p, 1.0f);
  expectVec(p.position, 0, 0, -1);
  expectVec(p.direction, 0, 0, -1);
  const Quaternion& q = p.orientation;
  EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);

  PSParticle3D frozen = particleAt(Vec3(1, 0, 0), Vec3(1, 0, 0));
  frozen.frozen = true;
  v->affectParticle(&frozen, 1.0f);
  expectVec(frozen.position, 1, 0, 0, 0.0f);

  // The default zero axis: the frame rotation is (0, 0, 0, cos(speed / 2)) for a frame of
  // 1 s; positions and directions stay, orientations shrink by that factor.
  auto* zero = hold(ge::PSVortexAffector::create());
  zero->beforeUpdate(1.0f);
  // Computed from the affector's own speed, so the check does not depend on which default it has.
  const float c = std::cos(zero->evaluateRotationSpeed() * 0.5f);
  EXPECT_FLOAT_EQ(c, zero->frameRotation.w);
  EXPECT_EQ(0.0f, zero->frameRotation.x);
  PSParticle3D z = particleAt(Vec3(1, 0, 0), Vec3(1, 0, 0));
  // A tilted start makes both x and w non-zero, so the shrinking shows in the vector part as well
  // as in w.
  Quaternion::createFromAxisAngle(Vec3(1, 0, 0), 0.5f, &z.orientation);
  const Quaternion before = z.orientation;
  zero->affectParticle(&z, 1.0f);
  EXPECT_FLOAT_EQ(before.x * c, z.orientation.x);
  EXPECT_FLOAT_EQ(before.w * c, z.orientation.w);
  expectVec(z.position, 1, 0, 0, 0.0f);
  expectVec(z.direction, 1, 0, 0, 0.0f);
}

TEST_F(PSAffectorKinds, VortexTurnsAnOrientationWithoutNormalisingIt) {
  // An emitter's orientation range blends without normalising; the turn keeps that length.
  auto* v = hold(ge::PSVortexAffector::create());
  v->setRotationAxis(Vec3(0, 1, 0));
  v->setRotationSpeed(fixedAttr(kPi / 2));
  v->beforeUpdate(1.0f);
  PSParticle3D p = particleAt(Vec3(1, 0, 0), Vec3(1, 0, 0));
  // Length 2 instead of 1. The quarter turn is (0, h, 0, h) with h = sqrt(0.5), and the product
  // with this orientation is (0, 2h, 0, 2h), again of length 2; normalising would give h in both
  // places.
  p.orientation = Quaternion(0, 0, 0, 2);
  v->affectParticle(&p, 1.0f);
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(p.orientation.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.orientation.y, 2 * h, 1e-6f);
  EXPECT_NEAR(p.orientation.z, 0.0f, 1e-6f);
  EXPECT_NEAR(p.orientation.w, 2 * h, 1e-6f);
}

// ---- Colliders ----

// The bounce reflects the unit direction about the normal as given: a normal of length 2
// sends (0, -1, 0) to (0, -1, 0) + 8 (0, 1, 0). A zero normal puts every particle behind
// the plane: it collides, and its direction comes back unchanged.
TEST_F(PSAffectorKinds, PlaneColliderBouncesAboutTheNormalAsGiven) {
  // In a frame of 0.2 s the particle travels 2 downwards, from y = 1 to -1, and so crosses the
  // plane. The reflected unit direction is scaled by the speed of 10 again: 1 gives 10, -1 + 8 = 7
  // gives 70, and the zero normal leaves -10.
  const struct {
    Vec3 normal;
    float dirY;
  } cases[] = {{Vec3(0, 1, 0), 10}, {Vec3(0, 2, 0), 70}, {Vec3(0, 0, 0), -10}};
  for (const auto& c : cases) {
    auto* collider = hold(ge::PSPlaneCollider::create());
    collider->setNormal(c.normal);
    EXPECT_EQ(c.normal, collider->getNormal());
    collider->beforeUpdate(0.2f);
    PSParticle3D p = particleAt(Vec3(0, 1, 0), Vec3(0, -10, 0));
    collider->affectParticle(&p, 0.2f);
    expectVec(p.direction, 0, c.dirY, 0);
    EXPECT_TRUE(p.hasEventFlags(PSParticle3D::Collided)) << c.normal.y;
  }

  // A step that ends exactly on the plane collides; one that stops short does not.
  for (const auto& [startY, collides] : {std::pair<float, bool>{2.0f, true}, {2.5f, false}}) {
    auto* collider = hold(ge::PSPlaneCollider::create());
    collider->setNormal(Vec3(0, 1, 0));
    collider->beforeUpdate(0.2f);
    // The step is 10 x 0.2 = 2, so a start at 2.0 ends at 0, on the plane, and a start at 2.5 ends
    // at 0.5, above it.
    PSParticle3D p = particleAt(Vec3(0, startY, 0), Vec3(0, -10, 0));
    collider->affectParticle(&p, 0.2f);
    EXPECT_EQ(collides, p.hasEventFlags(PSParticle3D::Collided)) << startY;
  }

  // Flow moves the particle along the normal and keeps its direction.
  auto* flow = hold(ge::PSPlaneCollider::create());
  flow->setNormal(Vec3(0, 1, 0));
  flow->setCollisionType(ge::PSBaseCollider::CollisionFlow);
  flow->beforeUpdate(0.2f);
  PSParticle3D f = particleAt(Vec3(0, 1, 0), Vec3(0, -10, 0));
  flow->affectParticle(&f, 0.2f);
  // The particle is lifted by its step length of 2 along the normal, from y = 1 to 3.
  expectVec(f.position, 0, 3, 0);
  expectVec(f.direction, 0, -10, 0, 0.0f);
}

// The box is 100 wide by default and centred on the origin, so its left face is at x = -50, and
// each particle moves 10 to the right per frame. From -55 the next place, -45, is inside, which
// counts as contact; from -70 the next is -60, still outside. A particle already inside is first
// set back by one step, from -45 to -55. Bounce reverses the direction, while flow stops the
// particle.
TEST_F(PSAffectorKinds, BoxColliderBounceAndFlow) {
  struct Case {
    ge::PSBaseCollider::CollisionType type;
    Vec3 start;
    Vec3 wantPosition, wantDirection;
  } cases[] = {
      {ge::PSBaseCollider::CollisionBounce, Vec3(-55, 0, 0), Vec3(-55, 0, 0), Vec3(-10, 0, 0)},  // next inside
      {ge::PSBaseCollider::CollisionBounce, Vec3(-45, 0, 0), Vec3(-55, 0, 0), Vec3(-10, 0, 0)},  // inside: back
      {ge::PSBaseCollider::CollisionFlow, Vec3(-55, 0, 0), Vec3(-55, 0, 0), Vec3(0, 0, 0)},
      {ge::PSBaseCollider::CollisionBounce, Vec3(-70, 0, 0), Vec3(-70, 0, 0), Vec3(10, 0, 0)},  // no contact
  };
  for (const Case& c : cases) {
    auto* box = hold(ge::PSBoxCollider::create());
    box->setCollisionType(c.type);
    box->beforeUpdate(1.0f);
    PSParticle3D p = particleAt(c.start, Vec3(10, 0, 0));
    p.particleType = PSParticle3D::System;  // keeps its rotation speeds
    p.geometryRotationSpeed = 3.0f;
    box->affectParticle(&p, 1.0f);
    expectVec(p.position, c.wantPosition.x, c.wantPosition.y, c.wantPosition.z);
    expectVec(p.direction, c.wantDirection.x, c.wantDirection.y, c.wantDirection.z);
    EXPECT_EQ(p.geometryRotationSpeed, 3.0f);
  }
}

// The next place, x = 14, lies outside the radius of 10, so the particle hits the sphere from
// within. It is put just inside the surface, at 9.999; the tolerance of 1e-4 is tight enough to
// tell that from 10.
TEST_F(PSAffectorKinds, InnerSphereInFlowModePutsTheParticleBackOnTheSurface) {
  auto* s = hold(ge::PSSphereCollider::create());
  s->setRadius(10.0f);
  s->setInnerCollision(true);
  s->setCollisionType(ge::PSBaseCollider::CollisionFlow);
  s->beforeUpdate(1.0f);
  PSParticle3D p = particleAt(Vec3(9, 0, 0), Vec3(5, 0, 0));
  s->affectParticle(&p, 1.0f);
  expectVec(p.position, 9.999f, 0, 0, 1e-4f);
  expectVec(p.direction, 5, 0, 0, 0.0f);
  EXPECT_TRUE(p.hasEventFlags(PSParticle3D::Collided));

  // Bounce off an outer sphere keeps the speed.
  auto* outer = hold(ge::PSSphereCollider::create());
  outer->setRadius(1.0f);
  outer->beforeUpdate(1.0f);
  // The next place is x = -0.5, inside the radius of 1. The hit is head-on, so the direction
  // simply turns round, still with length 1.5.
  PSParticle3D q = particleAt(Vec3(-2, 0, 0), Vec3(1.5f, 0, 0));
  outer->affectParticle(&q, 1.0f);
  expectVec(q.direction, -1.5f, 0, 0);
}

// ---- Script ----

class AffectorScript {
 public:
  // Wraps the affector blocks in one system with one technique, so a test writes only the blocks
  // themselves. The system is retained for the life of this object, and the nodes are kept until
  // the destructor frees them.
  explicit AffectorScript(const std::string& body) {
    const std::string text = "system s {\n technique t {\n" + body + "\n }\n}\n";
    pstest::compileText(text, "affectors", nodes_);
    system_ = ge::PSParticleSystem3D::create();
    system_->retain();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system_, &nodes_);
    // Affectors belong to the technique, a child of the translated system. If translation yields
    // none, technique_ stays null and the accessors below report nothing instead of crashing.
    for (ge::Node* child : system_->getChildren())
      if (auto* t = dynamic_cast<ge::PSParticleSystem3D*>(child)) technique_ = t;
  }
  ~AffectorScript() {
    // Gives back the constructor's reference before the pool is cleared, so the system does not
    // outlast the script object.
    system_->release();
    ge::psDeleteAbstractNodes(nodes_);
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Returns null when there is no technique or when the affector is of another kind than T, so one
  // check for null covers the type too.
  template <class T>
  T* affector(const std::string& name) const {
    return technique_ ? dynamic_cast<T*>(technique_->getAffector(name)) : nullptr;
  }
  size_t count() const { return technique_ ? technique_->getAffectors().size() : 0; }

 private:
  ge::PSAbstractNodeList nodes_;
  ge::PSParticleSystem3D* system_ = nullptr;
  ge::PSParticleSystem3D* technique_ = nullptr;
};

TEST(PSAffectorScript, KindsAndCommonProperties) {
  AffectorScript script(
      "affector Colour c {\n time_colour 0 1 0 0\n time_colour 1 0 0 1 0.5\n time_colour 1 0 1 0\n"
      " colour_operation multiply\n mass_affector 3\n}\n"
      "affector LinearForce f {\n force_vector 0 -9.8 0\n force_application average\n"
      " exclude_emitter a b a\n affect_specialisation special_ttl_decrease\n position 1 2 3\n enabled false\n}\n"
      "affector PlaneCollider p {\n normal 0 2 0\n bouncyness 0.5\n friction 0.3\n collision_type flow\n}\n"
      "affector Dummy01 d {\n force_vector 1 1 1\n}\n"
      "affector Vortex v {\n rotation_axis 0 0 1\n rotation_speed 2\n}\n"
      "affector ScaleVelocity sv {\n velocity_scale 4\n stop_at_flip true\n}\n"
      "affector TextureAnimator ta {\n texture_coords_end 3\n}\n"
      "affector Nope n {\n}\n");
  // Eight blocks are written, but the Dummy01 and Nope blocks yield no affector. They are skipped
  // without stopping the blocks around them.
  EXPECT_EQ(script.count(), 6u);

  auto* c = script.affector<ge::PSColorAffector>("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->affectorType, "Colour");
  // Three time_colour lines leave two points, since two of them share time 1. The replacement is
  // complete: the alpha of 0.5 from the earlier line does not survive.
  ASSERT_EQ(c->getTimeAndColour().size(), 2u);
  EXPECT_EQ(c->getTimeAndColour().at(0.0f), Vec4(1, 0, 0, 0));  // four values: alpha 0
  EXPECT_EQ(c->getTimeAndColour().at(1.0f), Vec4(0, 1, 0, 0));  // the later point at a time wins
  EXPECT_EQ(c->getColourOperation(), ge::PSColorAffector::Multiply);
  EXPECT_EQ(c->getMass(), 3.0f);

  auto* f = script.affector<ge::PSLinearForceAffector>("f");
  ASSERT_NE(f, nullptr);
  expectVec(f->getForceVector(), 0, -9.8f, 0, 0.0f);
  EXPECT_EQ(f->getForceApplication(), ge::PSBaseForceAffector::ForceAverage);
  EXPECT_EQ(f->excludedEmitters, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f->affectSpecialisation, ge::PSAffector::SpecialTtlDecrease);
  expectVec(f->position, 1, 2, 3, 0.0f);
  EXPECT_FALSE(f->isEnabled());

  auto* p = script.affector<ge::PSPlaneCollider>("p");
  ASSERT_NE(p, nullptr);
  // The normal keeps its length of 2 on loading, which matters because a bounce uses it as given.
  expectVec(p->getNormal(), 0, 2, 0, 0.0f);
  EXPECT_EQ(p->getBouncyness(), 0.5f);
  EXPECT_EQ(p->getFriction(), 0.3f);
  EXPECT_EQ(p->getCollisionType(), ge::PSBaseCollider::CollisionFlow);

  auto* v = script.affector<ge::PSVortexAffector>("v");
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v->evaluateRotationSpeed(), 2.0f);

  auto* sv = script.affector<ge::PSScaleVelocityAffector>("sv");
  ASSERT_NE(sv, nullptr);
  EXPECT_TRUE(sv->stopAtFlip);
  EXPECT_FLOAT_EQ(sv->getDynScaleVelocity()->getValue(0.0f), 4.0f);

  auto* ta = script.affector<ge::PSTextureAnimator>("ta");
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(ta->getTextureCoordsEnd(), 3);
}

// A bad value costs only its own property, and the affector is still created. Here time_colour is
// one number short of a time and three channels, the words add and sphere are not accepted, and a
// width must be a number.
TEST(PSAffectorScript, MalformedValuesLeaveTheDefaults) {
  AffectorScript script(
      "affector Colour c {\n time_colour 0 1 0\n colour_operation add\n}\n"
      "affector BoxCollider b {\n box_width wide\n intersection sphere\n}\n"
      "affector Vortex v {\n rotation_speed dyn_random {\n min 1\n max 1\n }\n}\n");
  auto* c = script.affector<ge::PSColorAffector>("c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->getTimeAndColour().empty());
  EXPECT_EQ(c->getColourOperation(), ge::PSColorAffector::Set);
  auto* b = script.affector<ge::PSBoxCollider>("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->getWidth(), 100.0f);
  EXPECT_EQ(b->getIntersection(), ge::PSBaseCollider::IntersectionPoint);
}

// A nested attribute object of an unknown kind word is a fixed 0: the scale grows by 0,
// its per-axis rates still ignored.
TEST(PSAffectorScript, ANestedAttributeOfAnUnknownKindIsAFixedZero) {
  // The second xyz_scale replaces the first, even though its kind is unknown.
  AffectorScript script(
      "affector Scale s {\n x_scale 2\n xyz_scale 0.5\n xyz_scale dyn_bogus {\n }\n}\n");
  auto* s = script.affector<ge::PSScaleAffector>("s");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(nullptr, s->dynScaleXYZ);
  EXPECT_EQ(ge::PSDynamicAttribute::FIXED, s->dynScaleXYZ->type);
  EXPECT_FLOAT_EQ(0.0f, s->dynScaleXYZ->getValue(0.0f));
  EXPECT_TRUE(s->dynScaleXYZSet);
  ASSERT_NE(nullptr, s->dynScaleX);
  ge::PSParticle3D p;
  p.width = p.height = p.depth = 1.0f;
  p.timeToLive = p.totalTimeToLive = 10.0f;
  s->affectParticle(&p, 0.5f);
  // Each alternative would show in the width: the earlier 0.5 still in force would give 1 + 0.5 x
  // 0.5 = 1.25, and the x rate of 2 would give 2.
  EXPECT_FLOAT_EQ(1.0f, p.width);
}

TEST_F(PSAffectorKinds, TechniqueCopyKeepsSettingsButNotMass) {
  auto* system = hold(ge::PSParticleSystem3D::create());
  auto* plane = ge::PSPlaneCollider::create();
  plane->affectorType = "PlaneCollider";
  // The copy is looked up by this name below.
  plane->name = "floor";
  plane->setNormal(Vec3(0, 0, 3));
  plane->setMass(5.0f);
  plane->addExcludedEmitter("e");
  system->addAffector(plane);
  auto* copy = hold(system->clone());
  auto* copied = dynamic_cast<ge::PSPlaneCollider*>(copy->getAffector("floor"));
  ASSERT_NE(copied, nullptr);
  expectVec(copied->getNormal(), 0, 0, 3, 0.0f);
  EXPECT_EQ(copied->excludedEmitters, std::vector<std::string>{"e"});
  // The source has a mass of 5, while the copy is back at the default of 1.
  EXPECT_EQ(copied->getMass(), 1.0f);
  // The copied affector must point at the new system; a pointer to the source would tie it to the
  // wrong transform and lifetime.
  EXPECT_EQ(copied->getSystem(), copy);
}

// ---- Followers, flock, jet ----

TEST_F(PSAffectorKinds, PathFollowerSumsToThePathOverALife) {
  auto* f = hold(ge::PSPathFollower::create());
  PSParticle3D idle;
  f->affectParticle(&idle, 0.1f);  // no points: nothing
  expectVec(idle.position, 0, 0, 0, 0.0f);
  f->addPoint(Vec3(0, 0, 0));
  f->addPoint(Vec3(10, 0, 0));
  PSParticle3D p;
  p.totalTimeToLive = p.timeToLive = 1.0f;
  for (int i = 0; i < 13; ++i) {  // 1.3 s: the end fraction stops at 1
    f->affectParticle(&p, 0.1f);
    p.timeToLive -= 0.1f;
  }
  expectVec(p.position, 10, 0, 0, 1e-4f);
  // With no life at all the fraction would be 0 / 0; the position must not become NaN.
  PSParticle3D lifeless;
  lifeless.totalTimeToLive = lifeless.timeToLive = 0.0f;
  f->affectParticle(&lifeless, 0.1f);
  EXPECT_FALSE(std::isnan(lifeless.position.x));
}

// Each particle is measured against the one processed just before it, at the place it was moved
// to. The last one is 5 away from 14.999 to 9.999 and stays; measured from the lead it would be
// about 15 away and would be pulled in.
TEST_F(PSAffectorKinds, ParticleFollowerPullsToTheMinimumDistance) {
  auto* f = hold(ge::PSParticleFollower::create());
  PSParticle3D lead = particleAt(Vec3(0, 0, 0), Vec3());
  PSParticle3D far = particleAt(Vec3(30, 0, 0), Vec3());
  PSParticle3D near = particleAt(Vec3(9.999f + 5, 0, 0), Vec3());
  f->processParticle(&lead, 0.1f, true);
  f->processParticle(&far, 0.1f, false);
  expectVec(lead.position, 0, 0, 0, 0.0f);  // the first is never moved
  expectVec(far.position, 9.999f, 0, 0, 1e-4f);
  f->processParticle(&near, 0.1f, false);  // 5 from its predecessor: left alone
  expectVec(near.position, 14.999f, 0, 0, 1e-4f);
}

TEST_F(PSAffectorKinds, FlockCentersOnTheLastFramesMean) {
  auto* f = hold(ge::PSFlockCenteringAffector::create());
  f->position = Vec3(0, 10, 0);
  PSParticle3D a = particleAt(Vec3(0, 0, 0), Vec3()), b = particleAt(Vec3(4, 0, 0), Vec3());
  f->beforeUpdate(1.0f);
  f->affectParticle(&a, 1.0f);
  f->affectParticle(&b, 1.0f);
  expectVec(a.direction, 0, 10, 0);  // towards the affector in the first frame
  // Starting a new frame turns the positions gathered in the last one into their mean, (0 + 4) / 2
  // = 2. In the first frame nothing had been gathered yet, hence the pull towards the affector.
  f->beforeUpdate(1.0f);
  // Clears the first frame's pull, so that only the second shows in the result.
  a.direction = Vec3();
  f->affectParticle(&a, 1.0f);
  expectVec(a.direction, 2, 0, 0);  // towards the mean (2, 0, 0)
}

TEST_F(PSAffectorKinds, JetUsesTheEmissionDirectionWhenStill) {
  auto* j = hold(ge::PSJetAffector::create());
  PSParticle3D p = particleAt(Vec3(), Vec3());
  p.emissionDirection = Vec3(0, 0, 2);
  j->affectParticle(&p, 0.5f);
  expectVec(p.direction, 0, 0, 1);
  j->affectParticle(&p, 0.5f);
  // Once moving, the particle is accelerated along its own direction: 1 + 1 x 0.5 = 1.5. Using the
  // emission direction again would give 2.
  expectVec(p.direction, 0, 0, 1.5f);
}

// The random attribute of the jet has equal bounds, so its value is certain to be 2 and can be
// compared.
TEST(PSAffectorScript, MotionKinds) {
  AffectorScript script(
      "affector PathFollower p {\n path_follower_point 0 0 0\n path_follower_point 1 2 3\n}\n"
      "affector ParticleFollower f {\n min_distance 2\n follower_max_distance 8\n}\n"
      "affector Line l {\n max_deviation 3\n drift 0.25\n end 0 1 0\n}\n"
      "affector Jet j {\n acceleration dyn_random {\n min 2\n max 2\n }\n}\n"
      "affector CollisionAvoidance c {\n avoidance_radius 7\n}\n");
  EXPECT_EQ(script.count(), 5u);
  ASSERT_NE(script.affector<ge::PSPathFollower>("p"), nullptr);
  // Repeated points are appended, unlike a repeated time in a colour list, which replaces the
  // earlier entry.
  EXPECT_EQ(script.affector<ge::PSPathFollower>("p")->path.getNumPoints(), 2);
  EXPECT_EQ(script.affector<ge::PSParticleFollower>("f")->getMaxDistance(), 8.0f);
  auto* l = script.affector<ge::PSLineAffector>("l");
  ASSERT_NE(l, nullptr);
  // Loading also refreshes the derived values: the drift is held as 1 - 0.25, and the deviation of
  // 3 is scaled by sqrt(3) to about 5.196.
  EXPECT_FLOAT_EQ(l->oneMinusDrift, 0.75f);
  EXPECT_FLOAT_EQ(l->scaledMaxDeviation, 3.0f * std::sqrt(3.0f));
  auto* j = script.affector<ge::PSJetAffector>("j");
  ASSERT_NE(j, nullptr);
  ASSERT_NE(j->getDynAcceleration(), nullptr);
  EXPECT_FLOAT_EQ(j->getDynAcceleration()->getValue(0.0f), 2.0f);
  EXPECT_EQ(script.affector<ge::PSCollisionAvoidanceAffector>("c")->getRadius(), 7.0f);
}

}  // namespace
