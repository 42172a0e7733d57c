/*
 * Tests emitters on three levels: how many particles they ask for per frame, what they write into
 * each particle, and how they behave inside a particle system. Most tests drive an emitter
 * directly through onStart, computeRequestedCount and initialiseParticle; others add it to a
 * system and call update. Attributes made by emFixed and emRandom pass into the emitter's
 * ownership, and objects a test keeps go through hold, which the fixture undoes at the end.
 * Emitters draw from both the shared engine and std::rand, so repeatable runs need both seeded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSGeometricEmitters.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRandom.h"

namespace {

using ge::PSDynamicAttributeFixed;
using ge::PSDynamicAttributeRandom;
using ge::PSEmitter;
using ge::PSParticle3D;
using ge::PSParticleSystem3D;
using ge::Vec3;
using ge::Vec4;

// Returns a new attribute for an emitter setter to take over. The emitter deletes it when it is
// replaced, so one result must not be given to two emitters.
ge::PSDynamicAttribute* emFixed(float v) {
  auto* a = new PSDynamicAttributeFixed();
  a->setValue(v);
  return a;
}
ge::PSDynamicAttribute* emRandom(float lo, float hi) {
  auto* a = new PSDynamicAttributeRandom();
  a->setMinMax(lo, hi);
  return a;
}

float emAngleDegrees(const Vec3& a, const Vec3& b) {
  const double c = a.dot(b) / (static_cast<double>(a.length()) * b.length());
  // Rounding can push the cosine of nearly parallel vectors just past 1, where acos gives NaN,
  // hence the clamp. Neither vector may have zero length.
  return static_cast<float>(std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / 3.141592653589793);
}

// v rotated about the unit axis k by angle (Rodrigues), in double.
Vec3 emRotate(const Vec3& v, const Vec3& axis, double angle) {
  // The axis is scaled to length one here, so it may have any length but zero.
  const double n = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
  const double kx = axis.x / n, ky = axis.y / n, kz = axis.z / n;
  const double c = std::cos(angle), s = std::sin(angle);
  const double dot = kx * v.x + ky * v.y + kz * v.z;
  // The cross product k x v, the sideways part of the turn. For k = Y and v = (0, 0, -1) it is
  // (-1, 0, 0), which is where a quarter turn takes v.
  const double cx = ky * v.z - kz * v.y, cy = kz * v.x - kx * v.z, cz = kx * v.y - ky * v.x;
  return Vec3(static_cast<float>(v.x * c + cx * s + kx * dot * (1 - c)),
              static_cast<float>(v.y * c + cy * s + ky * dot * (1 - c)),
              static_cast<float>(v.z * c + cz * s + kz * dot * (1 - c)));
}

// Keeps objects alive for one test. Emitters given to a system with addEmitter are not passed to
// hold, as the system keeps them.
class PSEmitterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Gives back the references taken by hold first, then empties the pool, so nothing carries
    // over into the next test.
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  template <class T>
  T* hold(T* ref) {
    ref->retain();
    held_.push_back(ref);
    return ref;
  }
  std::vector<ge::Ref*> held_;
};

// The counts the emitter asks for over a run of equal frames.
std::vector<int> emCounts(PSEmitter* e, float dt, int frames) {
  // The calls change the emitter: fractions and elapsed time carry over, so a second run goes on
  // where the first ended unless onStart comes between.
  std::vector<int> out;
  for (int i = 0; i < frames; ++i) out.push_back(e->computeRequestedCount(dt));
  return out;
}

TEST_F(PSEmitterTest, CountSequences) {
  {
    auto* e = hold(ge::PSPointEmitter::create());
    // 2 per second x 0.25 s = 0.5 per frame; the fraction is saved up, so every second frame emits
    // one particle.
    e->setDynEmissionRate(emFixed(2.0f));
    e->onStart();
    EXPECT_EQ(emCounts(e, 0.25f, 6), (std::vector<int>{0, 1, 0, 1, 0, 1}));
  }
  {
    auto* e = hold(ge::PSPointEmitter::create());
    e->setDynEmissionRate(emFixed(25.0f));
    // Forced emission releases the full rate of 25 in the first frame, whatever the frame time,
    // then nothing until the next start.
    e->setForceEmission(true);
    e->onStart();
    EXPECT_EQ(emCounts(e, 0.1f, 3), (std::vector<int>{25, 0, 0}));
    e->onStart();
    EXPECT_EQ(emCounts(e, 0.1f, 2), (std::vector<int>{25, 0}));
    // After two bursts the remainder is -25, not -50: it does not build up from one start to the
    // next.
    EXPECT_FLOAT_EQ(e->emissionRemainder, -25.0f);
  }
  {
    auto* e = hold(ge::PSPointEmitter::create());
    e->setDynEmissionRate(emFixed(10.0f));
    // At 0.5 s a frame, the duration of 1 s covers two frames of 5 and the delay of 2 s covers
    // four silent ones, so the seventh frame emits again.
    e->setDynDuration(emFixed(1.0f));
    e->setDynRepeatDelay(emFixed(2.0f));
    e->onStart();
    EXPECT_EQ(emCounts(e, 0.5f, 7), (std::vector<int>{5, 5, 0, 0, 0, 0, 5}));
  }
  {
    // A duration without a repeat delay stays off until the next start.
    auto* e = hold(ge::PSPointEmitter::create());
    e->setDynEmissionRate(emFixed(10.0f));
    e->setDynDuration(emFixed(0.5f));
    e->onStart();
    EXPECT_EQ(emCounts(e, 0.5f, 3), (std::vector<int>{5, 0, 0}));
    // With no delay to wait for, the emitter reports itself idle, and only onStart wakes it.
    EXPECT_TRUE(e->checkIdle());
    e->onStart();
    EXPECT_EQ(emCounts(e, 0.5f, 1), (std::vector<int>{5}));
  }
}

TEST_F(PSEmitterTest, HugeOrNegativeRatesDoNotWrapTheCount) {
  auto* e = hold(ge::PSPointEmitter::create());
  e->setDynEmissionRate(emFixed(1e9f));
  e->onStart();
  // The count is capped at 65535, the largest 16-bit value, instead of wrapping; a negative rate
  // gives 0.
  EXPECT_EQ(e->computeRequestedCount(1.0f), 65535);
  e->setDynEmissionRate(emFixed(-50.0f));
  e->onStart();
  EXPECT_EQ(e->computeRequestedCount(1.0f), 0);
}

// With fixed seeds a point emitter with a random angle, a colour range and a fixed rate
// gives what an independent loop over the same generators gives, frame after frame.
TEST_F(PSEmitterTest, PointEmitterMatchesAReferenceLoop) {
  const uint32_t seed = 20261216u;
  PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
  system->setParticleQuota(2000);
  ge::PSPointEmitter* e = ge::PSPointEmitter::create();
  e->setDynEmissionRate(emFixed(30.0f));
  e->setDynAngle(emRandom(10.0f, 40.0f));
  e->setDynVelocity(emFixed(2.0f));
  // The run lasts 100 x 0.05 = 5 s, far less than this lifetime, so no particle expires and the
  // active list only grows. The use of seen below relies on that.
  e->setDynTotalTimeToLive(emFixed(100.0f));
  e->setColourRangeStart(Vec4(0.2f, 0.9f, 0.0f, 1.0f));
  e->setColourRangeEnd(Vec4(0.8f, 0.1f, 1.0f, 0.5f));
  e->setParticleDirection(Vec3(0, 1, 0));
  system->addEmitter(e);
  system->startParticleSystem();
  // Seeding comes after the start, so that draws made while starting cannot shift the sequences
  // compared below.
  ge::psSeedRandomEngineForTest(seed);
  std::srand(seed);

  std::mt19937 ref(seed);
  std::srand(seed);
  // Advance our own rand() the same way: replay it from a copy of its seed.
  std::vector<int> randSequence;
  // std::rand has one global state that the emitter also advances, so the reference records its
  // values beforehand and then rewinds with the same seed. 4000 is ample, as one value is used per
  // particle and 150 are emitted.
  for (int i = 0; i < 4000; ++i) randSequence.push_back(std::rand());
  std::srand(seed);
  size_t randAt = 0;
  auto refUnit = [&] { return static_cast<float>(ref()) * 2.3283064365386963e-10f; };
  // Per channel, the lower end and the distance to the upper one. Green runs from 0.9 down to 0.1,
  // which makes 0.1 and 0.8.
  const float lo[4] = {0.2f, 0.1f, 0.0f, 0.5f}, width[4] = {0.6f, 0.8f, 1.0f, 0.5f};

  const float dt = 0.05f;
  float remainder = 0.0f;
  size_t seen = 0;
  for (int frame = 0; frame < 100; ++frame) {
    system->update(dt);
    // 30 x 0.05 = 1.5 per frame, so the counts alternate between 1 and 2 and reach 150 after 100
    // frames.
    remainder += 30.0f * dt;
    const int count = static_cast<int>(remainder);
    remainder -= static_cast<float>(count);
    const auto& active = system->getParticlePool().getActiveList();
    ASSERT_EQ(active.size(), seen + count) << "frame " << frame;
    auto it = active.begin();
    // New particles are appended, so skipping those already seen leaves just this frame's.
    std::advance(it, seen);
    for (; it != active.end(); ++it) {
      auto* p = static_cast<PSParticle3D*>(*it);
      // The order of draws is part of the check: the angle first, then four colour channels from
      // the shared engine, with one std::rand value for the turn. Taking them in another order
      // shifts everything after.
      const float degrees = 10.0f + 30.0f * refUnit();
      const float angle = degrees * 0.017453292f;
      const float f = static_cast<float>(randSequence[randAt++]) * 4.656613e-10f;
      // (0, 0, -1) is the perpendicular of the direction Y. It is turned about Y by a random share
      // of a full circle, and the direction is then tilted about the result by the emission angle.
      const Vec3 up = emRotate(Vec3(0, 0, -1), Vec3(0, 1, 0), static_cast<double>(f) * 2.0 * 3.141592653589793);
      const Vec3 dir = emRotate(Vec3(0, 1, 0), up, angle);
      EXPECT_NEAR(p->emissionDirection.x, dir.x, 1e-5) << frame;
      EXPECT_NEAR(p->emissionDirection.y, dir.y, 1e-5) << frame;
      EXPECT_NEAR(p->emissionDirection.z, dir.z, 1e-5) << frame;
      EXPECT_NEAR(p->emissionVelocity, 2.0f, 1e-6);
      const float c[4] = {p->emissionColor.x, p->emissionColor.y, p->emissionColor.z, p->emissionColor.w};
      // refUnit() inside the check takes a draw, so leaving out a channel would put the later
      // particles out of step.
      for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(c[ch], lo[ch] + refUnit() * width[ch], 1e-5) << frame;
    }
    seen = active.size();
  }
  EXPECT_EQ(seen, 150u);
}

TEST_F(PSEmitterTest, PointEmitterStartsAtTheSystemPosition) {
  PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
  system->setPosition3D(Vec3(5, 0, 0));
  auto* e = ge::PSPointEmitter::create();
  system->addEmitter(e);
  system->startParticleSystem();
  system->update(0.5f);
  const auto& active = system->getParticlePool().getActiveList();
  // The emitter has its default rate: 5 particles in 0.5 s means 10 per second.
  ASSERT_EQ(active.size(), 5u);
  for (ge::Particle3D* p : active) {
    EXPECT_EQ(static_cast<PSParticle3D*>(p)->emissionPosition, Vec3(5, 0, 0));
  }
}

TEST_F(PSEmitterTest, EmissionAnglesStayWithinTheirBounds) {
  // A fixed angle of 30 allows anything from 0 to 30, while a random 20 to 30 has to keep to that
  // band. A fixed 0 must leave the direction as it is.
  struct Case {
    ge::PSDynamicAttribute* angle;
    float lo, hi;
  } cases[] = {{emFixed(30.0f), 0.0f, 30.0f}, {emRandom(20.0f, 30.0f), 20.0f, 30.0f}, {emFixed(0.0f), 0, 0}};
  ge::psSeedRandomEngineForTest(5);
  for (Case& c : cases) {
    auto* e = hold(ge::PSPointEmitter::create());
    e->setParticleDirection(Vec3(1, 1, 0));
    e->setDynAngle(c.angle);
    float seenLo = 180.0f, seenHi = 0.0f;
    for (int i = 0; i < 10000; ++i) {
      PSParticle3D p;
      e->initialiseParticle(&p);
      const float a = emAngleDegrees(p.emissionDirection, Vec3(1, 1, 0));
      seenLo = std::min(seenLo, a);
      seenHi = std::max(seenHi, a);
    }
    EXPECT_GE(seenLo, c.lo - 0.01f);
    EXPECT_LE(seenHi, c.hi + 0.01f);
    // Shows that the upper bound is really approached, to within half a degree, and not merely
    // respected.
    EXPECT_GT(seenHi, c.hi - 0.5f);
  }
}

// start + u x (end + 0.999 - start), truncated: forwards every cell of the range; a range
// written backwards (4 to 2) gives 3, 2 for draws above 0.999, 4 only for a draw of 0.
TEST_F(PSEmitterTest, TextureRangesDrawBetweenStartAndEndPlusAlmostOne) {
  // For 2 to 4 the span is 4.999 - 2 = 2.999, so the truncated values are 2, 3 and 4. The last row
  // sits at the top of the 16-bit range, where running over to 65536 would wrap to 0.
  const struct {
    int start, end;
    std::set<int> cells;
  } cases[] = {{2, 4, {2, 3, 4}}, {4, 2, {2, 3}}, {65535, 65535, {65535}}};
  ge::psSeedRandomEngineForTest(7);
  for (const auto& c : cases) {
    auto* e = hold(ge::PSPointEmitter::create());
    e->setTextureCoordsStart(static_cast<unsigned short>(c.start));
    e->setTextureCoordsEnd(static_cast<unsigned short>(c.end));
    std::set<int> cells;
    // For 4 to 2, cell 2 needs a draw above 0.999, which about 10 of 10000 draws give; far fewer
    // rounds could miss it.
    for (int i = 0; i < 10000; ++i) {
      PSParticle3D p;
      e->initialiseParticle(&p);
      cells.insert(p.textureFrame);
    }
    EXPECT_EQ(cells, c.cells) << c.start << " to " << c.end;
  }
}

TEST_F(PSEmitterTest, OnlyTheHeightSetKeepsWidthAndDepth) {
  auto* e = hold(ge::PSPointEmitter::create());
  e->setDynParticleHeight(emFixed(4.0f));
  // The scale applies to the height that was set, 4 x 3 = 12. Width and depth have no attribute,
  // so the values already in the particle must survive.
  e->onRescaled(Vec3(1, 3, 1));
  PSParticle3D p;
  p.width = 7.0f;
  p.depth = 9.0f;
  e->initialiseParticle(&p);
  EXPECT_EQ(p.width, 7.0f);
  EXPECT_EQ(p.height, 12.0f);
  EXPECT_EQ(p.depth, 9.0f);
}

TEST_F(PSEmitterTest, OrientationRangeIsAnUnnormalisedLerp) {
  auto* e = hold(ge::PSPointEmitter::create());
  e->setOrientationRangeStart(ge::Quaternion());
  e->setOrientationRangeEnd(ge::Quaternion(1, 0, 0, 0));
  std::srand(11);
  bool shorter = false;
  for (int i = 0; i < 100; ++i) {
    PSParticle3D p;
    e->initialiseParticle(&p);
    const ge::Quaternion& q = p.orientation;
    // Going from (0, 0, 0, 1) to (1, 0, 0, 0) by u gives x = u and w = 1 - u, whose sum stays 1.
    // Halfway the length is about 0.707; normalising would bring it back to 1 and break both
    // checks.
    EXPECT_NEAR(q.x + q.w, 1.0f, 1e-6);
    if (std::sqrt(q.x * q.x + q.w * q.w) < 0.99f) shorter = true;
  }
  EXPECT_TRUE(shorter);
}

TEST_F(PSEmitterTest, CloneCopiesSettingsAndOwnsItsAttributes) {
  auto* box = hold(ge::PSBoxEmitter::create());
  box->name = "b";
  box->setWidth(20.0f);
  box->setDynEmissionRate(emFixed(7.0f));
  box->setDynDuration(emFixed(2.0f));
  box->setColour(Vec4(0.5f, 0.25f, 0.0f, 1.0f));
  box->setForceEmission(true);
  // The clone is a separate counted object, so it needs its own hold.
  auto* copy = static_cast<ge::PSBoxEmitter*>(hold(box->clone()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->emitterType, "Box");
  EXPECT_EQ(copy->name, "b");
  EXPECT_EQ(copy->getWidth(), 20.0f);
  EXPECT_EQ(copy->xRange, 10.0f);
  EXPECT_TRUE(copy->durationSet);
  EXPECT_TRUE(copy->getForceEmission());
  EXPECT_EQ(copy->getColour().y, 0.25f);
  // Different pointers with equal values: the clone has its own attribute, otherwise replacing the
  // one in the box would leave the copy pointing at deleted memory.
  ASSERT_NE(copy->getDynEmissionRate(), box->getDynEmissionRate());
  EXPECT_EQ(copy->getDynEmissionRate()->getValue(0), 7.0f);
  box->setDynEmissionRate(emFixed(1.0f));  // the old one is deleted; the copy keeps its own
  EXPECT_EQ(copy->getDynEmissionRate()->getValue(0), 7.0f);
}

TEST_F(PSEmitterTest, ManagerMakesEveryGeometricKind) {
  for (const char* type : {"Point", "Line", "Box", "Circle", "SphereSurface"}) {
    PSEmitter* e = ge::PSEmitterManager::Instance()->createEmitter(type);
    ASSERT_NE(e, nullptr) << type;
    EXPECT_EQ(e->emitterType, type);
  }
  // The type string alone does not prove the class, so one kind is also checked by a cast.
  EXPECT_NE(dynamic_cast<ge::PSCircleEmitter*>(ge::PSEmitterManager::Instance()->createEmitter("Circle")), nullptr);
}

TEST_F(PSEmitterTest, MarkedForEmissionReportsItsLocalPosition) {
  PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
  system->setPosition3D(Vec3(5, 0, 0));
  auto* e = ge::PSPointEmitter::create();
  e->position = Vec3(1, 2, 3);
  system->addEmitter(e);
  // The system position plus the emitter's own: (5, 0, 0) + (1, 2, 3). Once marked for emission,
  // the emitter leaves out the system's share.
  EXPECT_EQ(e->getDerivedPosition(), Vec3(6, 2, 3));
  e->markedForEmission = true;
  EXPECT_EQ(e->getDerivedPosition(), Vec3(1, 2, 3));
}

// The emitted object is found by its name as written, the empty one and the emitter's or
// technique's own included.
TEST_F(PSEmitterTest, PreparationFindsTheEmittedObjectByAnyName) {
  PSParticleSystem3D* top = hold(PSParticleSystem3D::create());
  PSParticleSystem3D* technique = PSParticleSystem3D::create();
  technique->setName("t");
  top->addChild(technique);
  auto* self = ge::PSPointEmitter::create();
  self->name = "self";
  self->emitsType = ge::PSEmitter::EmitsType::EmitterParticle;
  self->setEmitsName("self");
  auto* unnamed = ge::PSPointEmitter::create();
  auto* toUnnamed = ge::PSPointEmitter::create();
  toUnnamed->name = "to";
  toUnnamed->emitsType = ge::PSEmitter::EmitsType::EmitterParticle;
  toUnnamed->setEmitsName("");
  auto* toOwnTechnique = ge::PSPointEmitter::create();
  toOwnTechnique->name = "tech";
  toOwnTechnique->emitsType = ge::PSEmitter::EmitsType::TechniqueParticle;
  toOwnTechnique->setEmitsName("t");
  for (PSEmitter* e : {static_cast<PSEmitter*>(self), static_cast<PSEmitter*>(unnamed),
                       static_cast<PSEmitter*>(toUnnamed), static_cast<PSEmitter*>(toOwnTechnique)})
    technique->addEmitter(e);
  top->startParticleSystem();  // links the technique to its parent system
  // prepareRun looks up the target by name and marks it as emitted. The unnamed emitter is only a
  // target here, so it is not prepared itself.
  for (PSEmitter* e : {static_cast<PSEmitter*>(self), static_cast<PSEmitter*>(toUnnamed),
                       static_cast<PSEmitter*>(toOwnTechnique)})
    e->prepareRun();
  EXPECT_EQ(self, self->getEmittedObject());
  EXPECT_TRUE(self->markedForEmission);
  EXPECT_EQ(unnamed, toUnnamed->getEmittedObject());
  EXPECT_TRUE(unnamed->markedForEmission);
  EXPECT_EQ(technique, toOwnTechnique->getEmittedObject());
  EXPECT_TRUE(technique->isMarkedForEmission());
  // Frames of such a system end.
  for (int i = 0; i < 5; ++i) top->update(0.1f);
}

// ---- geometric kinds ----

TEST_F(PSEmitterTest, BoxOffsetsStayInTheBox) {
  ge::psSeedRandomEngineForTest(1);
  std::srand(1);
  auto* box = hold(ge::PSBoxEmitter::create());
  // Width 20 with an x scale of 2 gives offsets up to 20 x 2 / 2 = 20. The other two sides keep
  // their default of 100, so they reach 50.
  box->setWidth(20.0f);
  box->onRescaled(Vec3(2, 1, 1));
  float maxAbs[3] = {0, 0, 0};
  for (int i = 0; i < 10000; ++i) {
    PSParticle3D p;
    box->initialiseParticle(&p);
    maxAbs[0] = std::max(maxAbs[0], std::fabs(p.position.x));
    maxAbs[1] = std::max(maxAbs[1], std::fabs(p.position.y));
    maxAbs[2] = std::max(maxAbs[2], std::fabs(p.position.z));
  }
  EXPECT_LE(maxAbs[0], 20.0f);
  // The lower limits show that the box is filled almost to its faces.
  EXPECT_GT(maxAbs[0], 19.5f);
  for (int axis : {1, 2}) {
    EXPECT_LE(maxAbs[axis], 50.0f);
    EXPECT_GT(maxAbs[axis], 49.0f);
  }
}

TEST_F(PSEmitterTest, SphereSurfacePointsLieOnTheScaledEllipsoid) {
  auto* sphere = hold(ge::PSSphereSurfaceEmitter::create());
  sphere->onRescaled(Vec3(1, 1, 2));
  sphere->setAutoDirection(true);
  // With an angle of 0 the automatic direction is not tilted, so its dot product with the position
  // must be positive for each point.
  sphere->setDynAngle(emFixed(0.0f));
  for (int i = 0; i < 10000; ++i) {
    PSParticle3D p;
    sphere->initialiseParticle(&p);
    const Vec3& q = p.position;
    // The default radius of 10 and a z scale of 2 give half axes of 10, 10 and 20; points on that
    // ellipsoid make this sum 1.
    const float r = (q.x / 10) * (q.x / 10) + (q.y / 10) * (q.y / 10) + (q.z / 20) * (q.z / 20);
    ASSERT_NEAR(r, 1.0f, 1e-4) << i;
    // Auto direction points away from the centre.
    ASSERT_GT(p.emissionDirection.dot(q), 0.0f);
  }
}

TEST_F(PSEmitterTest, SteppingCircleWrapsPastAFullTurn) {
  auto* circle = hold(ge::PSCircleEmitter::create());
  circle->setRandom(false);
  circle->setStep(0.5f);
  circle->setCircleAngle(6.0f);
  circle->onStart();
  PSParticle3D p;
  circle->initialiseParticle(&p);
  // The step is added before the particle is placed, so the first one sits at 6.0 + 0.5, less a
  // full turn: about 0.2168. With the default radius of 100 and the normal along Y, it lies in the
  // XZ plane.
  const float a = static_cast<float>(6.5 - 2 * 3.141592653589793);
  EXPECT_NEAR(circle->circleAngle, 0.2168147f, 1e-6);
  EXPECT_NEAR(p.position.x, 100 * std::cos(a), 1e-4);
  EXPECT_NEAR(p.position.y, 0.0f, 1e-5);
  EXPECT_NEAR(p.position.z, 100 * std::sin(a), 1e-4);
  circle->initialiseParticle(&p);
  EXPECT_NEAR(circle->circleAngle, a + 0.5f, 1e-6);
  circle->onStart();
  // A start puts the running angle back to the configured 6.0.
  EXPECT_EQ(circle->circleAngle, 6.0f);
}

TEST_F(PSEmitterTest, RandomCirclePointsLieOnTheCircle) {
  auto* circle = hold(ge::PSCircleEmitter::create());
  circle->setNormal(Vec3(1, 0, 0));  // the circle stands in the YZ plane
  circle->setRadius(10.0f);
  for (int i = 0; i < 2000; ++i) {
    PSParticle3D p;
    circle->initialiseParticle(&p);
    // Distance 10 from the centre and x = 0 together pin the point to the circle, not just to a
    // sphere or a plane.
    ASSERT_NEAR(p.position.length(), 10.0f, 1e-4);
    ASSERT_NEAR(p.position.x, 0.0f, 1e-4);
  }
}

// A circle's start restores its angle only: a forced burst already made is not made again,
// where a point emitter's start restores it.
TEST_F(PSEmitterTest, CircleStartRestoresOnlyItsAngle) {
  auto* circle = hold(ge::PSCircleEmitter::create());
  circle->setDynEmissionRate(emFixed(25.0f));
  circle->setForceEmission(true);
  circle->setStep(0.5f);
  circle->setCircleAngle(1.0f);
  circle->onStart();
  EXPECT_EQ(emCounts(circle, 0.1f, 2), (std::vector<int>{25, 0}));
  circle->onStart();
  // Resetting the count in the circle's start, as the point emitter's start does, would turn this
  // 0 into 25.
  EXPECT_EQ(emCounts(circle, 0.1f, 1), (std::vector<int>{0}));
  EXPECT_FLOAT_EQ(1.0f, circle->getCircleAngle());
  auto* point = hold(ge::PSPointEmitter::create());
  point->setDynEmissionRate(emFixed(25.0f));
  point->setForceEmission(true);
  point->onStart();
  EXPECT_EQ(emCounts(point, 0.1f, 2), (std::vector<int>{25, 0}));
  point->onStart();
  EXPECT_EQ(emCounts(point, 0.1f, 1), (std::vector<int>{25}));
}

TEST_F(PSEmitterTest, CircleNormalOrientations) {
  // Y is the unturned normal, and a zero normal is treated the same way. For -Y any half turn
  // across Y would do; the one about X is expected. Z needs a quarter turn about X, so x and w are
  // sin and cos of 45 degrees.
  struct Case {
    Vec3 normal;
    ge::Quaternion want;
  } cases[] = {{Vec3(0, -1, 0), ge::Quaternion(1, 0, 0, 0)},
               {Vec3(0, 1, 0), ge::Quaternion()},
               {Vec3(0, 0, 0), ge::Quaternion()},
               {Vec3(0, 0, 1), ge::Quaternion(0.70710678f, 0, 0, 0.70710678f)}};
  for (const Case& c : cases) {
    auto* circle = hold(ge::PSCircleEmitter::create());
    circle->setNormal(c.normal);
    const ge::Quaternion& q = circle->getOrientation();
    EXPECT_NEAR(q.x, c.want.x, 1e-6);
    EXPECT_NEAR(q.y, c.want.y, 1e-6);
    EXPECT_NEAR(q.z, c.want.z, 1e-6);
    EXPECT_NEAR(q.w, c.want.w, 1e-6);
  }
}

TEST_F(PSEmitterTest, SteppingLineAdvancesThenFallsSilent) {
  std::srand(4);
  auto* line = hold(ge::PSLineEmitter::create());
  line->setEnd(Vec3(10, 0, 0));
  line->setMaxIncrement(2.0f);
  line->setMinIncrement(1.0f);
  line->setDynEmissionRate(emFixed(100.0f));
  line->onStart();
  line->onRescaled(Vec3(1, 1, 1));
  PSParticle3D p;
  line->initialiseParticle(&p);
  // The first particle sits at the start of the line; steps are added from the second one on.
  EXPECT_EQ(p.position, Vec3());
  float last = 0.0f;
  int steps = 0;
  // incrementsLeft turns false when the line is used up. The limit of 100 ends the loop should
  // that not happen.
  while (line->incrementsLeft && steps < 100) {
    line->initialiseParticle(&p);
    const float stepLen = p.position.x - last;
    EXPECT_GE(stepLen, 1.0f - 1e-5f);
    EXPECT_LE(stepLen, 2.0f + 1e-5f);
    last = p.position.x;
    ++steps;
  }
  // Ten units in steps of at most 2 take at least 5 steps, and in steps of at least 1 at most 10.
  EXPECT_GE(steps, 5);
  EXPECT_LE(steps, 10);
  // A used-up line asks for nothing, even at 100 per second over a whole second, until onStart
  // makes it ready again.
  EXPECT_EQ(line->computeRequestedCount(1.0f), 0);
  line->onStart();
  EXPECT_GT(line->computeRequestedCount(1.0f), 0);
}

TEST_F(PSEmitterTest, DeviatingLineStaysNearTheSegment) {
  auto* line = hold(ge::PSLineEmitter::create());
  line->setEnd(Vec3(10, 0, 0));
  line->setMaxDeviation(3.0f);
  line->onStart();
  line->onRescaled(Vec3(1, 1, 1));
  PSParticle3D p;
  line->initialiseParticle(&p);
  // The deviation does not apply to the first particle, which is exactly at the start.
  EXPECT_EQ(p.position, Vec3());
  float farthest = 0.0f;
  for (int i = 0; i < 5000; ++i) {
    line->initialiseParticle(&p);
    ASSERT_GE(p.position.x, -1e-4f);
    ASSERT_LE(p.position.x, 10.0f + 1e-4f);
    // The line runs along x, so the distance from it is the length of the y and z parts.
    const float off = std::sqrt(p.position.y * p.position.y + p.position.z * p.position.z);
    ASSERT_LE(off, 3.0f + 1e-4f);
    farthest = std::max(farthest, off);
    // The sideways shift goes into position only; emissionPosition stays on the line.
    ASSERT_EQ(p.emissionPosition.y, 0.0f);
  }
  EXPECT_GT(farthest, 2.5f);
}

}  // namespace
