/*
 * Checks the particle emitters against a separate model of the same arithmetic, then at their
 * edges: odd descriptions, zero life, changed capacities, embedded textures and sharing one atlas
 * in a batch. Most cases start from the map built by description(), change a few keys and create a
 * system from it. Random numbers come from the global rand(), so a case that compares two runs
 * seeds it again before each and runs them one after the other. The later suites create textures
 * and use a fixture of their own.
 */
#include "engine/2d/ParticleSystemQuad.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/ParticleBatchNode.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/2d/Headless2dFixture.h"
#include "engine/base/Base64.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using ge::ParticleSystem;
using ge::ParticleSystemQuad;
using ge::Value;
using ge::ValueMap;

class ParticleSystemTest : public zxtest::Headless2dTest {};

// An independent model of the emitter: the same draws from rand() in the same order.
struct RefParticle {
  // Fields with a leading d are changes per second, (end - start) / ttl. Colours run from 0 to 1,
  // and rot stays in the unit of the description.
  float x, y, r, g, b, a, dr, dg, db, da, size, dsize, rot, drot, ttl;
  // Used in gravity mode only; in radius mode they stay zero.
  float dirx, diry, radial, tangential;
  // Used in radius mode only. angle and dps are in radians, unlike rot.
  float angle, dps, radius, dradius;
};

// Maps one rand() draw to the range -1 to 1 where RAND_MAX is 2^31 - 1: a draw of 2^30 gives 0.
// One call takes exactly one draw, which keeps the model in step with the engine.
float rnd() { return static_cast<float>(rand()) / 2147483648.0f * 2.0f - 1.0f; }
float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Holds the description by reference, so the map must outlive the emitter. The first three members
// are filled by brace initialisation, so their order matters.
struct RefEmitter {
  const ValueMap& d;
  int total;
  bool radiusMode;
  float counter = 0, elapsed = 0;
  bool active = true;
  std::vector<RefParticle> live;

  // A missing key counts as 0, which is why description() can leave out values such as the finish
  // green.
  float f(const char* k) const {
    auto it = d.find(k);
    return it == d.end() ? 0.0f : it->second.asFloat();
  }

  // The order of the draws is the contract here: life, x, y, four start colours, four finish
  // colours, two sizes, two rotations, angle, then three for the mode, 19 in all. A draw is taken
  // even where the variance is 0. Swapping or skipping one would shift every later value and every
  // later particle.
  void emit() {
    RefParticle p{};
    const float life = f("particleLifespan"), lifeVar = f("particleLifespanVariance");
    // With 1.3 ± 0.5 the life lies between 0.8 and 1.8 s, so the divisions by ttl below never meet
    // zero for the map used here.
    p.ttl = std::max(0.0f, life + lifeVar * rnd());
    p.x = 0 + f("sourcePositionVariancex") * rnd();
    p.y = 0 + f("sourcePositionVariancey") * rnd();
    float s[4], e[4];
    const char* sc[] = {"startColorRed", "startColorGreen", "startColorBlue", "startColorAlpha"};
    const char* sv[] = {"startColorVarianceRed", "startColorVarianceGreen",
                        "startColorVarianceBlue", "startColorVarianceAlpha"};
    const char* ec[] = {"finishColorRed", "finishColorGreen", "finishColorBlue",
                        "finishColorAlpha"};
    const char* ev[] = {"finishColorVarianceRed", "finishColorVarianceGreen",
                        "finishColorVarianceBlue", "finishColorVarianceAlpha"};
    // Clamped before the rates are worked out. A start alpha of 1 + 0.1 × 0.5 = 1.05 becomes 1,
    // and the fade is measured from 1.
    for (int i = 0; i < 4; ++i) s[i] = clamp01(f(sc[i]) + f(sv[i]) * rnd());
    for (int i = 0; i < 4; ++i) e[i] = clamp01(f(ec[i]) + f(ev[i]) * rnd());
    p.r = s[0], p.g = s[1], p.b = s[2], p.a = s[3];
    p.dr = (e[0] - s[0]) / p.ttl, p.dg = (e[1] - s[1]) / p.ttl;
    p.db = (e[2] - s[2]) / p.ttl, p.da = (e[3] - s[3]) / p.ttl;
    p.size = std::max(0.0f, f("startParticleSize") + f("startParticleSizeVariance") * rnd());
    const float endSize =
        std::max(0.0f, f("finishParticleSize") + f("finishParticleSizeVariance") * rnd());
    p.dsize = (endSize - p.size) / p.ttl;
    const float s0 = f("rotationStart") + f("rotationStartVariance") * rnd();
    const float s1 = f("rotationEnd") + f("rotationEndVariance") * rnd();
    p.rot = s0;
    p.drot = (s1 - s0) / p.ttl;
    // Given in degrees and turned into radians: 90 ± 30 means a direction between 60 and 120
    // degrees.
    const float a = (f("angle") + f("angleVariance") * rnd()) * 3.14159265358979323846f / 180;
    if (radiusMode) {
      // A particle starts at maxRadius and ends at minRadius. Without variance it goes from 50 to
      // 5 in 1.3 s, about -34.6 a second.
      p.radius = f("maxRadius") + f("maxRadiusVariance") * rnd();
      const float end = f("minRadius") + f("minRadiusVariance") * rnd();
      p.dradius = (end - p.radius) / p.ttl;
      p.angle = a;
      p.dps = (f("rotatePerSecond") + f("rotatePerSecondVariance") * rnd()) *
              3.14159265358979323846f / 180;
    } else {
      const float speed = f("speed") + f("speedVariance") * rnd();
      p.dirx = std::cos(a) * speed, p.diry = std::sin(a) * speed;
      p.radial = f("radialAcceleration") + f("radialAccelVariance") * rnd();
      p.tangential = f("tangentialAcceleration") + f("tangentialAccelVariance") * rnd();
    }
    live.push_back(p);
  }

  void step(float dt) {
    // Despite the name this is the time between emissions: 1 / (40 / 1.3) = 0.0325 s.
    const float rate = 1.0f / (total / f("particleLifespan"));
    if (active) {
      // The counter stands still while the emitter is full, so no backlog builds up to burst out
      // when places come free.
      if (static_cast<int>(live.size()) < total) {
        counter += dt;
        // With steps of 1/30 s, about 0.0333, the first step passes 0.0325 and emits once, leaving
        // about 0.0008 for the next. The remainder must be kept or the average rate would drop.
        while (static_cast<int>(live.size()) < total && counter > rate) {
          emit();
          counter -= rate;
        }
      }
      elapsed += dt;
      // Tested after emitting, so the step that passes the duration still emits. A duration of -1
      // never ends.
      if (f("duration") != -1 && elapsed > f("duration")) active = false, counter = 0;
    }
    // Particles emitted above are aged and moved in this same step.
    for (size_t i = 0; i < live.size();) {
      RefParticle& p = live[i];
      p.ttl -= dt;
      if (p.ttl <= 0) {
        // The last particle fills the gap and i stays put, so the moved one gets its update in
        // this step too. This fixes the order of the survivors, which the comparison by index
        // depends on.
        p = live.back();
        live.pop_back();
        continue;
      }
      if (radiusMode) {
        p.angle += p.dps * dt;
        p.radius += p.dradius * dt;
        // The position is taken afresh from angle and radius each step, on the opposite side of
        // the centre because of the minus signs. The offset drawn at birth is therefore
        // overwritten.
        p.x = -std::cos(p.angle) * p.radius;
        p.y = -std::sin(p.angle) * p.radius;
      } else {
        float rx = 0, ry = 0;
        const float len = std::sqrt(p.x * p.x + p.y * p.y);
        // A particle exactly on the source has no direction away from it, so the radial part stays
        // zero instead of dividing by 0.
        if (len > 0) rx = p.x / len, ry = p.y / len;
        // The tangential part acts along (-ry, rx), the outward direction turned by 90 degrees.
        const float ax = rx * p.radial - ry * p.tangential + f("gravityx");
        const float ay = ry * p.radial + rx * p.tangential + f("gravityy");
        // Velocity first, then position with the new velocity. The other order would drift away
        // from the engine's numbers.
        p.dirx += ax * dt, p.diry += ay * dt;
        p.x += p.dirx * dt, p.y += p.diry * dt;
      }
      p.r += p.dr * dt, p.g += p.dg * dt, p.b += p.db * dt, p.a += p.da * dt;
      p.size = std::max(0.0f, p.size + p.dsize * dt);
      p.rot += p.drot * dt;
      ++i;
    }
  }
};

// Base map for the tests, with the keys of both modes always present so that emitterType alone
// decides which apply: 0 for gravity, 1 for radius. Keys left out count as zero variance or zero
// colour.
ValueMap description(int emitterType) {
  ValueMap d;
  auto set = [&d](const char* k, float v) { d[k] = Value(v); };
  d["maxParticles"] = Value(40);
  set("angle", 90), set("angleVariance", 30), set("duration", -1);
  set("blendFuncSource", 770), set("blendFuncDestination", 1);
  set("startColorRed", 0.8f), set("startColorGreen", 0.4f), set("startColorBlue", 0.2f);
  set("startColorAlpha", 1), set("startColorVarianceRed", 0.2f);
  set("startColorVarianceAlpha", 0.1f), set("finishColorRed", 0.1f);
  set("finishColorBlue", 0.9f), set("finishColorAlpha", 0), set("finishColorVarianceGreen", 0.3f);
  set("startParticleSize", 12), set("startParticleSizeVariance", 4);
  set("finishParticleSize", 3), set("finishParticleSizeVariance", 1);
  set("sourcePositionVariancex", 5), set("sourcePositionVariancey", 2);
  set("rotationStart", 10), set("rotationStartVariance", 20), set("rotationEnd", 200);
  set("rotationEndVariance", 15);
  d["emitterType"] = Value(emitterType);
  set("gravityx", 3), set("gravityy", -40), set("speed", 60), set("speedVariance", 20);
  set("radialAcceleration", -5), set("radialAccelVariance", 3);
  set("tangentialAcceleration", 8), set("tangentialAccelVariance", 4);
  set("maxRadius", 50), set("maxRadiusVariance", 10), set("minRadius", 5);
  set("minRadiusVariance", 2), set("rotatePerSecond", 90), set("rotatePerSecondVariance", 30);
  set("particleLifespan", 1.3f), set("particleLifespanVariance", 0.5f);
  return d;
}

class ParticleReference : public ParticleSystemTest, public ::testing::WithParamInterface<int> {};

// Runs the engine and the model from the same seed and compares each particle by index. 100 steps
// are 3.3 s, longer than the longest life of 1.8 s, so deaths and refills are covered as well as
// births.
TEST_P(ParticleReference, HundredStepsMatchTheReferenceLoop) {
  const int mode = GetParam();
  const ValueMap d = description(mode);
  ParticleSystemQuad* system = ParticleSystemQuad::create(d);
  ASSERT_NE(nullptr, system);
  // The capacity must equal maxParticles in the map, since it sets both the limit and the emission
  // interval.
  RefEmitter ref{d, 40, mode == 1};
  const float dt = 1.0f / 30;
  srand(301);
  for (int step = 0; step < 100; ++step) system->update(dt);
  // The engine has used up its draws by now, so seeding again gives the model the same sequence
  // from the start. Alternating the two loops step by step would share one sequence between them.
  srand(301);
  for (int step = 0; step < 100; ++step) ref.step(dt);

  ASSERT_EQ(static_cast<int>(ref.live.size()), system->getParticleCount());
  // Guards against a pass with few or no particles to compare.
  ASSERT_GT(system->getParticleCount(), 10);
  for (int i = 0; i < system->getParticleCount(); ++i) {
    const ParticleSystem::Particle& p = system->getParticles()[i];
    const RefParticle& q = ref.live[i];
    EXPECT_NEAR(q.x, p.pos.x, 1e-4) << "mode " << mode << " particle " << i;
    EXPECT_NEAR(q.y, p.pos.y, 1e-4) << "mode " << mode << " particle " << i;
    EXPECT_NEAR(q.r, p.color.r, 1e-4) << i;
    EXPECT_NEAR(q.g, p.color.g, 1e-4) << i;
    EXPECT_NEAR(q.b, p.color.b, 1e-4) << i;
    EXPECT_NEAR(q.a, p.color.a, 1e-4) << i;
    EXPECT_NEAR(q.size, p.size, 1e-4) << i;
    // The tolerance is wider because rotations reach the hundreds, where a float is coarser than
    // near 1.
    EXPECT_NEAR(q.rot, p.rotation, 1e-3) << i;
  }
  // Every live particle was written to a quad, centred on its position.
  ASSERT_EQ(system->getParticleCount(), system->getQuadsToDraw());
  const ge::V3F_C4B_T2F_Quad& quad = system->getQuads()[0];
  // The midpoint of two opposite corners is the centre at any rotation, so the quad's own angle
  // need not be undone.
  const float cx = (quad.bl.vertices.x + quad.tr.vertices.x) / 2;
  EXPECT_NEAR(system->getParticles()[0].pos.x, cx, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Modes, ParticleReference, ::testing::Values(0, 1));

TEST_F(ParticleSystemTest, DescriptionEdgeCases) {
  ValueMap bad = description(2);
  // Only types 0 and 1 have a mode; with another one creation fails and returns null.
  EXPECT_EQ(nullptr, ParticleSystemQuad::create(bad));

  ValueMap stopping = description(0);
  stopping["duration"] = Value(0.5f);
  ParticleSystemQuad* system = ParticleSystemQuad::create(stopping);
  ASSERT_NE(nullptr, system);
  system->update(1.0f);
  EXPECT_FALSE(system->isActive());
  // Stopping sets the elapsed time back to the duration: it reads 0.5 although the step was 1.0.
  EXPECT_FLOAT_EQ(0.5f, system->getElapsed());

  // Reached exactly, the duration still lets the system emit in that step; past it, stops.
  stopping["duration"] = Value(0.5f);
  system = ParticleSystemQuad::create(stopping);
  ASSERT_NE(nullptr, system);
  // Two quarters add up to exactly 0.5 in binary floating point, so the test of the limit is not
  // blurred by rounding.
  system->update(0.25f);
  system->update(0.25f);
  EXPECT_TRUE(system->isActive()) << "elapsed 0.5 of 0.5";
  system->update(0.25f);
  EXPECT_FALSE(system->isActive());

  ValueMap textRadius = description(1);
  textRadius["configName"] = Value(std::string("cfg"));
  textRadius["maxRadius"] = Value(std::string("12.7"));
  system = ParticleSystemQuad::create(textRadius);
  ASSERT_NE(nullptr, system);
  // The text 12.7 is read as a whole number here, so the fraction is dropped.
  EXPECT_FLOAT_EQ(12.0f, system->getStartRadius());

  ValueMap embedded = description(0);
  embedded["textureImageData"] = Value(std::string("A"));  // not base64
  EXPECT_EQ(nullptr, ParticleSystemQuad::create(embedded));
  embedded["textureImageData"] = Value(std::string("AAAAAAAA"));  // not compressed
  EXPECT_EQ(nullptr, ParticleSystemQuad::create(embedded));
}

TEST_F(ParticleSystemTest, FlippedYMirrorsGravityMovement) {
  ValueMap d = description(0);
  d["yCoordFlipped"] = Value(-1);
  ParticleSystemQuad* flipped = ParticleSystemQuad::create(d);
  ParticleSystemQuad* plain = ParticleSystemQuad::create(description(0));
  ASSERT_TRUE(flipped && plain);
  srand(7);
  for (int i = 0; i < 20; ++i) flipped->update(0.02f);
  srand(7);
  for (int i = 0; i < 20; ++i) plain->update(0.02f);
  // Mirroring does not touch life or emission, so with equal draws both systems hold the same
  // number of particles.
  ASSERT_EQ(plain->getParticleCount(), flipped->getParticleCount());
  ASSERT_GT(plain->getParticleCount(), 0);
  // Emission offsets are not mirrored, so compare the movement since birth via a
  // system without position variance.
  ValueMap still = description(0);
  // Without an offset each particle starts at the origin, so its position is its movement. With
  // radial and tangential pull also zero, just speed and gravity are left to compare.
  still["sourcePositionVariancex"] = Value(0.0f);
  still["sourcePositionVariancey"] = Value(0.0f);
  still["radialAcceleration"] = Value(0.0f);
  still["radialAccelVariance"] = Value(0.0f);
  still["tangentialAcceleration"] = Value(0.0f);
  still["tangentialAccelVariance"] = Value(0.0f);
  ParticleSystemQuad* a = ParticleSystemQuad::create(still);
  still["yCoordFlipped"] = Value(-1);
  ParticleSystemQuad* b = ParticleSystemQuad::create(still);
  srand(9);
  for (int i = 0; i < 20; ++i) a->update(0.02f);
  srand(9);
  for (int i = 0; i < 20; ++i) b->update(0.02f);
  ASSERT_GT(a->getParticleCount(), 0);
  // 0.4 s at one particle per 0.0325 s gives 12 of them, and none dies, as the shortest life is
  // 0.8 s. The flip negates x as well as y.
  for (int i = 0; i < a->getParticleCount(); ++i) {
    EXPECT_NEAR(-a->getParticles()[i].pos.x, b->getParticles()[i].pos.x, 1e-4) << i;
    EXPECT_NEAR(-a->getParticles()[i].pos.y, b->getParticles()[i].pos.y, 1e-4) << i;
  }
}

TEST_F(ParticleSystemTest, FillsToCapacityAndZeroLifeStaysFinite) {
  ValueMap d = description(0);
  d["maxParticles"] = Value(3);
  d["particleLifespan"] = Value(10.0f);
  d["particleLifespanVariance"] = Value(0.0f);
  ParticleSystemQuad* system = ParticleSystemQuad::create(d);  // rate 0.3/s
  ASSERT_NE(nullptr, system);
  // The steps add up to 11 s. The first particle, born at 3.5 s, lives 10 s and is still there
  // when the third arrives, so the system really fills.
  for (int i = 0; i < 22; ++i) system->update(0.5f);  // emissions at 3.5, 7, 10.5 s
  EXPECT_TRUE(system->isFull());
  EXPECT_EQ(3, system->getQuadsToDraw());

  ValueMap zero = description(0);
  zero["particleLifespan"] = Value(0.0f);
  zero["particleLifespanVariance"] = Value(0.0f);
  system = ParticleSystemQuad::create(zero);
  ASSERT_NE(nullptr, system);
  system->addParticle();
  const ParticleSystem::Particle& p = system->getParticles()[0];
  // The rates per second divide by the life, so a life of 0 must not leave infinities or NaN in
  // the particle.
  EXPECT_TRUE(std::isfinite(p.deltaColor.r) && std::isfinite(p.deltaSize) &&
              std::isfinite(p.deltaRotation));
  system->update(0.1f);
  // One step retires the particle, and the number of quads to draw has to follow it down to 0.
  EXPECT_EQ(0, system->getQuadsToDraw());
}

// A plain system grown past the records it has emits into new records of its own.
TEST_F(ParticleSystemTest, PlainSystemGrownPastItsRecordsFillsTheNewCapacity) {
  ParticleSystem* system = ParticleSystem::createWithTotalParticles(2);
  ASSERT_NE(nullptr, system);
  system->setDuration(ParticleSystem::DURATION_INFINITY);
  system->setLife(100);
  system->setEmissionRate(100);
  srand(3);
  // At 100 a second 0.05 s is time enough for more than two particles, so the capacity is what
  // limits the count.
  system->update(0.05f);
  ASSERT_TRUE(system->isFull());
  // Copied by value, because growing may put the records somewhere else.
  const ge::Vec2 first = system->getParticles()[0].pos;
  system->setTotalParticles(40);
  EXPECT_EQ(40, system->getTotalParticles());
  EXPECT_EQ(2, system->getParticleCount()) << "the live particles stay";
  EXPECT_FLOAT_EQ(first.x, system->getParticles()[0].pos.x);
  // A step of 0.1 s at 100 a second brings about ten, so the 38 free places take some four steps.
  // The limit of ten keeps a system that never fills from looping forever.
  for (int i = 0; i < 10 && !system->isFull(); ++i) system->update(0.1f);
  EXPECT_EQ(40, system->getParticleCount());
  // A positive life shows that each record was truly filled, not merely counted.
  for (int i = 0; i < 40; ++i) EXPECT_GT(system->getParticles()[i].timeToLive, 0) << i;
  // Lowered again, the records stay and only the count is capped.
  system->setTotalParticles(10);
  EXPECT_EQ(10, system->getTotalParticles());
}

// Growing a quad system zeroes its records: the particles that were live die at the next
// step, which only then counts them out.
TEST_F(ParticleSystemTest, GrowingAQuadSystemRetiresItsParticlesAtTheNextStep) {
  ValueMap d = description(0);
  d["maxParticles"] = Value(5);
  d["particleLifespan"] = Value(100.0f);
  d["particleLifespanVariance"] = Value(0.0f);
  ParticleSystemQuad* system = ParticleSystemQuad::create(d);  // 0.05 particles a second
  ASSERT_NE(nullptr, system);
  srand(11);
  // Added by hand, since at one particle every 20 s the emitter itself would take a minute.
  for (int i = 0; i < 3; ++i) system->addParticle();
  system->setTotalParticles(50);
  EXPECT_EQ(50, system->getTotalParticles());
  EXPECT_EQ(3, system->getParticleCount());
  EXPECT_EQ(0.0f, system->getParticles()[0].timeToLive);
  // A step of no time is enough, because a particle with a life of 0 already counts as dead.
  system->updateWithNoTime();
  EXPECT_EQ(0, system->getParticleCount());
  // The rate follows the new capacity: 50 / 100 s, up from 5 / 100 s.
  EXPECT_FLOAT_EQ(0.5f, system->getEmissionRate());
  // A negative capacity is stored as given; nothing is emitted with it.
  system->setTotalParticles(-1);
  EXPECT_EQ(-1, system->getTotalParticles());
  system->update(1.0f);
  EXPECT_EQ(0, system->getParticleCount());
}

// A capacity lowered below the live count, or negative, leaves the system full: adding
// refuses instead of writing past the records.
TEST_F(ParticleSystemTest, CapacityBelowTheLiveCountIsFull) {
  static const struct { const char* what; bool quad; int live, capacity; } cases[] = {
      {"plain, lowered", false, 5, 2},
      {"plain, negative", false, 0, -1},
      {"quad, lowered", true, 5, 2},
      {"quad, negative", true, 3, -4},
  };
  for (const auto& c : cases) {
    ValueMap d = description(0);
    d["maxParticles"] = Value(5);
    // Both branches have room for five particles, so the rows differ in kind of system, live count
    // and new capacity only.
    ParticleSystem* system = c.quad ? ParticleSystemQuad::create(d)
                                    : ParticleSystem::createWithTotalParticles(5);
    ASSERT_NE(nullptr, system) << c.what;
    for (int i = 0; i < c.live; ++i) ASSERT_TRUE(system->addParticle()) << c.what;
    system->setTotalParticles(c.capacity);
    EXPECT_TRUE(system->isFull()) << c.what;
    // Six attempts are more than the five records, so a check that let even some through would
    // show up in the count.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(system->addParticle()) << c.what << ", add " << i;
    // Lowering the capacity does not remove live particles, so the count may stay above it.
    EXPECT_EQ(c.live, system->getParticleCount()) << c.what;
  }
}

TEST_F(ParticleSystemTest, QuadGeometry) {
  ParticleSystemQuad* system = ParticleSystemQuad::createWithTotalParticles(2);
  ASSERT_NE(nullptr, system);
  // Zeroed, so its atlasIndex is 0 and the result is written to the first quad, read below.
  ParticleSystem::Particle p{};
  p.size = 4;
  p.rotation = 90;
  p.color = ge::Color4F(1, 0.5f, 0, 0.5f);
  system->setOpacityModifyRGB(true);
  // The place comes from the second argument, not from the particle's own pos, which is still
  // zero.
  system->updateQuadWithParticle(&p, ge::Vec2(10, 20));
  const ge::V3F_C4B_T2F_Quad& q = system->getQuads()[0];
  // Half the size is 2. The corner at (-2, -2) turned clockwise by 90 degrees becomes (-2, 2), and
  // around (10, 20) that is (8, 22).
  EXPECT_NEAR(8, q.bl.vertices.x, 1e-4);  // (x - h, y + h): turned clockwise
  EXPECT_NEAR(22, q.bl.vertices.y, 1e-4);
  // Colours are multiplied by alpha and cut: 1 × 0.5 × 255 = 127.5 gives 127, and 0.5 × 0.5 × 255
  // = 63.75 gives 63. Alpha itself is not multiplied again.
  EXPECT_EQ(127, q.bl.colors.r);
  EXPECT_EQ(63, q.bl.colors.g);
  EXPECT_EQ(0, q.bl.colors.b);
  EXPECT_EQ(127, q.bl.colors.a);
}

class ParticleBatchGl : public zxtest::DrawGlTest {};
class ParticleGl : public zxtest::DrawGlTest {};

// zlib (windowBits 15) or gzip (31) stream of the bytes, as base64 text.
std::string compressedBase64(const std::string& raw, int windowBits) {
  // Zeroed, because null allocator fields make zlib use its own.
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // compressBound allows for the zlib wrapper; the extra bytes leave room for the longer gzip
  // header and trailer. The single deflate call below must find space for the whole stream.
  std::vector<unsigned char> out(compressBound(raw.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  char* text = nullptr;
  // The encoder allocates the text and hands it over, so it is copied into the string and then
  // freed here.
  ge::base64Encode(out.data(), static_cast<unsigned>(out.size()), &text);
  std::string result = text ? text : "";
  free(text);
  return result;
}

TEST_F(ParticleGl, EmbeddedTexturesInflate) {
  std::string png;
  ASSERT_TRUE(zxtest::readFile(zxtest::sourceDir() + "/tests/engine/2d/data/tmx/tiles.png", &png));
  static const struct { const char* what; int windowBits; } cases[] = {{"zlib", 15}, {"gzip", 31}};
  for (const auto& c : cases) {
    ValueMap d = description(0);
    // The name differs from case to case, so the second cannot be given the first one's texture by
    // name.
    d["textureFileName"] = Value(std::string("embedded-") + c.what + ".png");
    d["textureImageData"] = Value(compressedBase64(png, c.windowBits));
    ParticleSystemQuad* system = ParticleSystemQuad::create(d);
    ASSERT_NE(nullptr, system) << c.what;
    ASSERT_NE(nullptr, system->getTexture()) << c.what;
    EXPECT_EQ(32, system->getTexture()->getPixelsWide()) << c.what;
    EXPECT_EQ(16, system->getTexture()->getPixelsHigh()) << c.what;
  }
  ValueMap notImage = description(0);
  // This passes the base64 and inflate stages and fails at reading the image, unlike the bad data
  // tried earlier, which fails sooner.
  notImage["textureImageData"] = Value(compressedBase64("not an image", 15));
  EXPECT_EQ(nullptr, ParticleSystemQuad::create(notImage));
}

TEST_F(ParticleBatchGl, AtlasRangesFollowTheChildren) {
  const unsigned char white[] = {255, 255, 255, 255};
  auto* texture = new ge::Texture2D();
  ASSERT_TRUE(texture->initWithData(white, 4, ge::Texture2D::PixelFormat::RGBA8888, 1, 1,
                                    ge::Size(1, 1)));
  // Room for 4 quads is far less than the children need, so adding them also makes the atlas grow.
  ge::ParticleBatchNode* batch = ge::ParticleBatchNode::createWithTexture(texture, 4);
  texture->release();
  ASSERT_NE(nullptr, batch);
  ParticleSystemQuad* a = ParticleSystemQuad::create(description(0));
  ValueMap small = description(0);
  small["maxParticles"] = Value(5);
  ParticleSystemQuad* b = ParticleSystemQuad::create(small);
  ParticleSystemQuad* c = ParticleSystemQuad::create(small);
  ASSERT_TRUE(a && b && c);
  batch->addChild(a, 0);
  batch->addChild(b, 0);  // equal z: after a
  batch->addChild(c, -1);  // before both
  // Each child owns a block as long as its capacity, laid out in z order: c takes 0 to 4, a takes
  // 5 to 44 and b takes 45 to 49, 50 quads in all.
  EXPECT_EQ(0, c->getAtlasIndex());
  EXPECT_EQ(5, a->getAtlasIndex());
  EXPECT_EQ(45, b->getAtlasIndex());
  EXPECT_EQ(50, batch->getTextureAtlas()->getTotalQuads());
  EXPECT_EQ(nullptr, a->getQuads());  // batched systems keep no quads of their own

  batch->reorderChild(c, 1);  // to the end
  EXPECT_EQ(0, a->getAtlasIndex());
  EXPECT_EQ(40, b->getAtlasIndex());
  EXPECT_EQ(45, c->getAtlasIndex());
  batch->reorderChild(c, 1);  // same z: nothing changes
  EXPECT_EQ(45, c->getAtlasIndex());
  EXPECT_EQ(1, c->getLocalZOrder());

  srand(5);
  for (int i = 0; i < 30; ++i) b->update(0.05f);
  ASSERT_GT(b->getParticleCount(), 0);
  // A particle's quad lies at the start of its system's block plus its own atlasIndex. Its place
  // in the particle array does not say which quad it uses.
  const ge::V3F_C4B_T2F_Quad& q =
      batch->getTextureAtlas()->getQuads()[40 + b->getParticles()[0].atlasIndex];
  EXPECT_NEAR(b->getParticles()[0].pos.x, (q.bl.vertices.x + q.tr.vertices.x) / 2, 1e-3);

  // A reordered system rewrites its quads where they now lie: grouped particles follow a
  // move of the emitter at once.
  b->setPositionType(ParticleSystem::PositionType::GROUPED);
  b->update(0.05f);
  // No update follows the move, so it must be the reorder that writes the quads with the new
  // position.
  b->setPosition(30, 0);
  batch->reorderChild(b, 2);
  ASSERT_EQ(45, b->getAtlasIndex());
  const ge::V3F_C4B_T2F_Quad& moved =
      batch->getTextureAtlas()->getQuads()[45 + b->getParticles()[0].atlasIndex];
  // Grouped particles keep positions relative to the emitter, so the 30 is added to the quad and
  // not to pos.
  EXPECT_NEAR(b->getParticles()[0].pos.x + 30, (moved.bl.vertices.x + moved.tr.vertices.x) / 2,
              1e-3);

  a->retain();
  batch->removeChild(a, true);
  // With a's 40 quads gone the others close up: c at z 1 starts at 0 and b at z 2 follows at 5.
  EXPECT_EQ(0, c->getAtlasIndex());
  EXPECT_EQ(5, b->getAtlasIndex());
  EXPECT_EQ(10, batch->getTextureAtlas()->getTotalQuads());
  EXPECT_NE(nullptr, a->getQuads());  // standalone again
  a->release();
}

// A reordered system takes its new z as any node does: its listeners sort again by it.
TEST_F(ParticleBatchGl, ReorderedChildSortsItsListenersAgain) {
  const unsigned char white[] = {255, 255, 255, 255};
  auto* texture = new ge::Texture2D();
  ASSERT_TRUE(texture->initWithData(white, 4, ge::Texture2D::PixelFormat::RGBA8888, 1, 1,
                                    ge::Size(1, 1)));
  ge::ParticleBatchNode* batch = ge::ParticleBatchNode::createWithTexture(texture, 4);
  texture->release();
  ValueMap small = description(0);
  small["maxParticles"] = Value(5);
  ParticleSystemQuad* a = ParticleSystemQuad::create(small);
  ParticleSystemQuad* b = ParticleSystemQuad::create(small);
  ASSERT_TRUE(batch && a && b);
  batch->addChild(a, 0);
  batch->addChild(b, 1);
  ge::Scene* scene = makeScene();
  scene->addChild(batch);
  showFrame(scene);
  std::vector<std::string> calls;
  ge::EventDispatcher* dispatcher = ge::getEventDispatcher();
  for (auto* system : {a, b}) {
    const std::string name = system == a ? "a" : "b";
    dispatcher->addEventListenerWithSceneGraphPriority(
        ge::EventListenerCustom::create("zx.order", [&calls, name](ge::EventCustom*) {
          calls.push_back(name);
        }),
        system);
  }
  dispatcher->dispatchCustomEvent("zx.order");
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), calls) << "drawn later, called first";
  calls.clear();
  batch->reorderChild(a, 2);
  dispatcher->dispatchCustomEvent("zx.order");
  // a moves from z 0 to 2, above b at 1. The listeners were not added again, so the new order
  // comes from the reorder alone.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), calls);
  // The callbacks refer to the local vector, so they must not outlast this function.
  dispatcher->removeEventListenersForTarget(a);
  dispatcher->removeEventListenersForTarget(b);
}

TEST_F(ParticleBatchGl, DisplayFrameTakesAnotherTextureWholeAndKeepsTheSameOne) {
  const unsigned char pixels[4 * 4 * 4] = {};
  auto makeTexture = [&pixels]() {
    auto* texture = new ge::Texture2D();
    EXPECT_TRUE(texture->initWithData(pixels, sizeof pixels, ge::Texture2D::PixelFormat::RGBA8888,
                                      4, 4, ge::Size(4, 4)));
    return texture;
  };
  ge::Texture2D* first = makeTexture();
  ge::Texture2D* second = makeTexture();
  ParticleSystemQuad* system = ParticleSystemQuad::create(description(0));
  ASSERT_NE(nullptr, system);
  system->setTextureWithRect(first, ge::Rect(0, 0, 2, 2));
  const float halfRight = system->getQuads()[0].tr.texCoords.u;
  // Coordinates are drawn in by half a texel from each edge. For a rectangle 2 wide in a texture
  // of 4 the right side is 3/8 instead of 4/8.
  EXPECT_NEAR((2.0f * 2 - 2 + 1) / 8.0f, halfRight, 1e-6f);

  // A frame of the texture in use changes nothing, not even the coordinates.
  system->setDisplayFrame(ge::SpriteFrame::createWithTexture(first, ge::Rect(2, 2, 2, 2)));
  EXPECT_EQ(first, system->getTexture());
  EXPECT_FLOAT_EQ(halfRight, system->getQuads()[0].tr.texCoords.u);

  // Another texture is taken whole, whatever the frame's rectangle.
  system->setDisplayFrame(ge::SpriteFrame::createWithTexture(second, ge::Rect(2, 2, 2, 2)));
  EXPECT_EQ(second, system->getTexture());
  // The whole width now counts: 7/8 on the right and 1/8 on the left, again half a texel inside.
  EXPECT_NEAR((2.0f * 4 - 2 + 1) / 8.0f, system->getQuads()[0].tr.texCoords.u, 1e-6f);
  EXPECT_NEAR(1.0f / 8.0f, system->getQuads()[0].tl.texCoords.u, 1e-6f);

  ge::ParticleBatchNode* batch = ge::ParticleBatchNode::createWithTexture(first, 4);
  ASSERT_NE(nullptr, batch);
  batch->setBlendFunc({GL_ONE, GL_ONE_MINUS_SRC_ALPHA});
  batch->updateBlendFunc();
  // updateBlendFunc replaces the source factor set just before with GL_SRC_ALPHA for this texture,
  // so a factor chosen by hand does not survive the call.
  EXPECT_EQ(static_cast<unsigned>(GL_SRC_ALPHA), batch->getBlendFunc().src);
  EXPECT_EQ(static_cast<unsigned>(GL_ONE_MINUS_SRC_ALPHA), batch->getBlendFunc().dst);
  batch->increaseAtlasCapacityTo(40);
  EXPECT_EQ(40, batch->getTextureAtlas()->getCapacity());
  // These give back the references from new. They come last because the tests above still compare
  // and use both textures.
  first->release();
  second->release();
}

}  // namespace
