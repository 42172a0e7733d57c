// A technique takes its visual particles through the frame in runs, each component over the
// whole run, only while every component keeps to its particle; the results must be those of
// one particle at a time through every component. Each case runs a seeded script twice, the
// second time with an affector that reaches others (which keeps one particle at a time), and
// compares every particle bit for bit after every frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSForceAffectors.h"
#include "engine/particle3d/ps/PSObservers.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRandom.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSParticle3D;
using ge::PSParticleReach;
using ge::PSParticleSystem3D;

// Hands the reference from new over to the current autorelease pool, so the object lives at least
// until that pool is cleared, whether or not a technique has taken it.
template <class T>
T* autoreleased(T* object) {
  object->autorelease();
  return object;
}

// Does nothing, and by the base's default reaches others.
class OneAtATimeAffector : public ge::PSAffector {};

// Keeps to its particle and counts the runs it is given.
class RunCountingAffector : public ge::PSAffector {
 public:
  // Declaring Own is what lets the technique go in runs with this affector on it; the base's
  // default would forbid it.
  PSParticleReach particleReach() const override { return PSParticleReach::Own; }
  void processParticles(PSParticle3D* const* particles, size_t count, float dt, bool first) override {
    // Only a frame taken in runs comes through here, so the count stays 0 when particles go one at
    // a time.
    ++runs;
    PSAffector::processParticles(particles, count, dt, first);
  }
  int runs = 0;
};

// An emitter that emits nothing and notes every particle it is asked to update, with what
// the affectors have not yet changed this frame.
class RecordingEmitter : public ge::PSEmitter {
 public:
  unsigned short computeRequestedCount(float) override { return 0; }
  void updateEmitter(ge::Particle3D* particle, float) override {
    const auto* p = static_cast<PSParticle3D*>(particle);
    // updateEmitter is not told whether a particle is new, so the last field is always false here
    // and carries a real value only in the renderer's record.
    seen->push_back({p->totalTimeToLive, p->lifeFraction, p->direction.y, false});
  }
  PSParticleReach particleReach() const override { return PSParticleReach::Own; }
  struct Seen {
    float life, lifeFraction, directionY;
    bool first;
    bool operator==(const Seen& o) const {
      // Compares the three floats by their bits, which tells 0 from -0 and lets identical NaNs
      // match. It relies on them being the first members in a row, so a new float means changing
      // the count of 3; the bool is compared separately because padding may follow it.
      return std::memcmp(&life, &o.life, 3 * sizeof(float)) == 0 && first == o.first;
    }
  };
  std::vector<Seen>* seen = nullptr;
};

// A renderer that draws nothing and notes every particle it is given, after the affectors.
class RecordingRender : public ge::PSRender {
 public:
  void render(ge::Renderer*, const ge::Mat4&, ge::ParticleSystem3D*) override {}
  ge::PSRender* clone() override { return nullptr; }
  void updateParticle(PSParticle3D* p, float, bool first) override {
    seen->push_back({p->totalTimeToLive, p->lifeFraction, p->direction.y, first});
  }
  PSParticleReach particleReach() const override { return PSParticleReach::Own; }
  std::vector<RecordingEmitter::Seen>* seen = nullptr;
};

// What a component that looks at other particles sees: the sum of the live ones' state.
double poolSum(PSParticleSystem3D* technique) {
  double sum = 0.0;
  for (ge::Particle3D* p : technique->getParticlePool().getActiveList()) {
    const auto* q = static_cast<PSParticle3D*>(p);
    // The unequal weights keep some changes from cancelling: moving 1 from position.x to
    // position.y alters the sum by 2. The additions go in list order, so with rounding even the
    // order of the particles can show.
    sum += q->position.x + 3.0 * q->position.y + 7.0 * q->direction.z + q->color.x + q->width + q->timeToLive;
  }
  return sum;
}

class ExpiryWatcher : public ge::PSListener {
 public:
  void particleEmitted(ge::ParticleSystem3D*, PSParticle3D*) override {}
  // The sum is taken at the moment of the call, in the middle of a pass, so it depends on how far
  // the other particles have got by then.
  void particleExpired(ge::ParticleSystem3D*, PSParticle3D*) override { sums.push_back(poolSum(technique)); }
  PSParticleSystem3D* technique = nullptr;
  std::vector<double> sums;
};

// Each particle gets its own clone of the template, and the clones share one output vector. clone
// passes the sums pointer on itself, since it belongs to this subclass; without that line
// updateBehaviour would go through a null pointer.
class WatchingBehaviour : public ge::PSBehaviour {
 public:
  void updateBehaviour(PSParticle3D*, float) override { sums->push_back(poolSum(particleSystem)); }
  ge::PSBehaviour* clone() override {
    auto* copy = autoreleased(new WatchingBehaviour());
    copyAttributesTo(copy);
    copy->sums = sums;
    return copy;
  }
  std::vector<double>* sums = nullptr;
};

struct Case {
  const char* name;
  const char* components;  // of technique t, after its emitter e
  bool inRuns;             // whether the technique goes through in runs
  bool watchExpiry;
  bool watchInBehaviour;
};

struct Outcome {
  std::vector<std::vector<uint32_t>> frames;  // every float and flag of every live particle
  std::vector<double> watched;
  std::vector<RecordingEmitter::Seen> updated, rendered;
  int runs = 0;
  int bounced = 0;
};

// The system (retained) translated from text, and its last technique in *technique.
PSParticleSystem3D* translated(const std::string& text, const std::string& file, ge::PSAbstractNodeList& nodes,
                               PSParticleSystem3D** technique) {
  pstest::compileText(text, file, nodes);
  PSParticleSystem3D* system = PSParticleSystem3D::create();
  // The caller owns this reference and must release it, and must also delete the nodes, which are
  // not freed here.
  system->retain();
  ge::PSTranslateManager::Instance()->translateParticleSystem(system, &nodes);
  *technique = nullptr;
  // Each child overwrites the result, so the last one counts. With no children, or a last child of
  // another type, it ends up null, and callers check for that.
  for (ge::Node* child : system->getChildren()) *technique = dynamic_cast<PSParticleSystem3D*>(child);
  return system;
}

void appendBits(std::vector<uint32_t>& out, std::initializer_list<float> values) {
  for (float v : values) {
    // Keeping the bits makes the later comparison exact: 0 and -0 differ, and a NaN equals an
    // identical NaN.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    out.push_back(bits);
  }
}

Outcome runCase(const Case& c, bool oneAtATime, int serial) {
  // Both random sources start from the same seed in each run, so the two runs of a case should
  // differ only in the way particles are taken through the frame.
  ge::psSeedRandomEngineForTest(11);
  std::srand(11);
  const std::string text = std::string("system s {\n technique t {\n visual_particle_quota 300\n") +
                           "  emitter Point e {\n emission_rate 240\n direction 0 -1 0\n angle 40\n velocity 3\n"
                           "   time_to_live dyn_random {\n min 0.4\n max 1.4\n }\n position 0 1.5 0\n}\n" +
                           c.components + " }\n}\n";
  ge::PSAbstractNodeList nodes;
  PSParticleSystem3D* t = nullptr;
  PSParticleSystem3D* system = translated(text, "runs" + std::to_string(serial), nodes, &t);
  Outcome run;
  if (!t) {
    // A gtest ASSERT cannot be used in a function that returns a value, so the failure is added by
    // hand and the system and nodes are freed before leaving.
    ADD_FAILURE() << c.name << ": no technique";
    system->release();
    ge::psDeleteAbstractNodes(nodes);
    return run;
  }
  auto* counter = autoreleased(new RunCountingAffector());
  t->addAffector(counter);
  // This is the single difference between the two runs of a case. The affector changes no
  // particle, but its reach makes the technique take one particle at a time.
  if (oneAtATime) t->addAffector(autoreleased(new OneAtATimeAffector()));
  auto* recorder = autoreleased(new RecordingEmitter());
  // The recorders and the behaviour write straight into run, so they must not be updated once it
  // has been returned.
  recorder->seen = &run.updated;
  t->addEmitter(recorder);
  auto* render = autoreleased(new RecordingRender());
  render->seen = &run.rendered;
  t->setRender(render);
  ExpiryWatcher watcher;
  watcher.technique = t;
  if (c.watchExpiry) t->addListener(&watcher);
  if (c.watchInBehaviour) {
    auto* behaviour = autoreleased(new WatchingBehaviour());
    behaviour->sums = &run.watched;
    t->addBehaviourTemplate(behaviour);
  }
  system->startParticleSystem();
  // 60 frames of 0.05 s make 3 s, over twice the longest life of e's particles at 1.4 s, so births
  // and deaths happen side by side. At 240 a second, e asks for 12 new particles a frame.
  for (int frame = 0; frame < 60; ++frame) {
    t->update(0.05f);
    std::vector<uint32_t> bits;
    for (ge::Particle3D* p : t->getParticlePool().getActiveList()) {
      const auto* q = static_cast<PSParticle3D*>(p);
      appendBits(bits, {q->position.x, q->position.y, q->position.z, q->direction.x, q->direction.y,
                        q->direction.z, q->previousPosition.y, q->orientation.x, q->orientation.y,
                        q->orientation.z, q->orientation.w, q->color.x, q->color.y, q->color.z, q->color.w,
                        q->width, q->height, q->depth, q->radius, q->timeToLive, q->totalTimeToLive,
                        q->lifeFraction, q->mass, q->textureRotation, q->geometryRotationSpeed});
      bits.push_back(q->eventFlags);
      bits.push_back(q->frozen ? 1u : 0u);
      bits.push_back(q->textureFrame);
      if (q->direction.y > 0.0f) ++run.bounced;
    }
    run.frames.push_back(std::move(bits));
  }
  run.runs = counter->runs;
  run.watched.insert(run.watched.end(), watcher.sums.begin(), watcher.sums.end());
  // The watcher is on the stack, so it comes off the technique before this function returns. The
  // call is also made when it was never added, and then has no effect.
  t->removeListener(&watcher);
  system->release();
  ge::psDeleteAbstractNodes(nodes);
  // Clearing the pool drops this run's remaining autorelease references before the next run
  // starts.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  return run;
}

TEST(PSParticleRuns, RunsGiveTheResultsOfOneParticleAtATime) {
  // The last three rows must refuse runs. With two random drawers, one particle at a time draws
  // scale 1, velocity 1, scale 2, velocity 2, while a run would draw scale 1, scale 2, velocity 1,
  // velocity 2. A handler that turns Colour off at particle 5 must leave particle 6 uncoloured in
  // that pass, but a run would already have coloured it. One drawer alone keeps its order either
  // way, so the second row still goes in runs.
  static const Case cases[] = {
      {"forces, colour, scale, vortex, plane; handlers that keep to their particle",
       "  affector LinearForce f {\n force_vector 0 -4 0\n affect_specialisation special_ttl_decrease\n}\n"
       "  affector Colour c {\n time_colour 0 1 0 0\n time_colour 0.5 0 1 0\n time_colour 1 0 0 1\n"
       "   colour_operation multiply\n}\n"
       "  affector Scale s {\n xyz_scale 0.5\n affect_specialisation special_ttl_increase\n}\n"
       "  affector Vortex v {\n rotation_axis 0 1 0.2\n rotation_speed 2\n position 0.3 0 0\n}\n"
       "  affector PlaneCollider floor {\n normal 0 1 0\n bouncyness 0.8\n friction 0.3\n}\n"
       "  observer OnCollision hit {\n handler DoScale slow {\n scale_type velocity\n scale_fraction -0.5\n}\n}\n"
       "  observer OnVelocity fast {\n velocity_threshold greater_than 5\n handler DoExpire {\n}\n}\n",
       true, false, false},
      {"gravity, sine, velocity scale, rotators, texture animation, one random drawer",
       "  affector Gravity g {\n gravity 3\n position 0 -2 0\n}\n"
       "  affector SineForce w {\n force_vector 1 0 0\n min_frequency 2\n max_frequency 5\n}\n"
       "  affector ScaleVelocity sv {\n velocity_scale -0.5\n stop_at_flip true\n}\n"
       "  affector GeometryRotator gr {\n rotation_speed 3\n}\n"
       "  affector TextureAnimator ta {\n texture_coords_start 0\n texture_coords_end 5\n"
       "   texture_animation_type up_down\n}\n"
       "  affector TextureRotator tr {\n rotation_speed 2\n}\n"
       "  affector Randomiser r {\n max_deviation_x 0.5\n max_deviation_z 0.5\n time_step 0.01\n}\n"
       "  observer OnPosition low {\n position_y less_than 0.5\n handler DoFreeze {\n}\n}\n"
       "  observer OnCount n {\n count_threshold greater_than 40\n handler DoScale {\n scale_fraction 0.5\n}\n}\n"
       "  observer OnTime old {\n on_time greater_than 0.6\n handler DoExpire {\n}\n}\n",
       true, false, false},
      {"a sphere that drains, a second emitter left out of the colour, flag and quota observers",
       "  emitter Point e2 {\n emission_rate 60\n direction 1 0 0\n angle 90\n velocity 2\n time_to_live 0.8\n}\n"
       "  affector Colour c {\n time_colour 0 1 1 1\n time_colour 1 0 0 0\n exclude_emitter e2\n}\n"
       "  affector SphereCollider ball {\n radius 1.2\n inner_collision true\n collision_type flow\n}\n"
       "  observer OnEventFlag touched {\n event_flag 4\n handler DoExpire {\n}\n}\n"
       "  observer OnExpire gone {\n handler DoScale {\n scale_type velocity\n}\n}\n"
       "  observer OnEmission born {\n}\n"
       "  observer OnQuota full {\n}\n",
       true, false, false},
      {"a box bounce with a listener reading the pool at each expiry",
       "  affector LinearForce f {\n force_vector 0 -9 0\n}\n"
       "  affector BoxCollider box {\n box_width 4\n box_height 1\n box_depth 4\n position 0 -0.5 0\n}\n",
       true, true, false},
      {"a behaviour reading the pool", "  affector LinearForce f {\n force_vector 0 -9 0\n}\n", false, false, true},
      {"a handler switching an affector off mid-pass",
       "  affector LinearForce f {\n force_vector 0 -9 0\n}\n"
       "  affector Colour c {\n time_colour 0 1 0 0\n time_colour 1 0 0 1\n}\n"
       "  affector PlaneCollider floor {\n normal 0 1 0\n}\n"
       "  observer OnCollision hit {\n handler DoEnableComponent {\n enable_component affector_component c false\n}\n}\n",
       false, false, false},
      {"two drawers from one random sequence",
       "  affector Scale s {\n xyz_scale dyn_random {\n min -1\n max 2\n }\n}\n"
       "  affector ScaleVelocity sv {\n velocity_scale dyn_random {\n min -2\n max 1\n }\n}\n",
       false, false, false},
  };
  int serial = 0;
  // A lambda, so that a failing case stops only itself.
  auto check = [&serial](const Case& c) {
    const Outcome runs = runCase(c, false, serial++);
    const Outcome alone = runCase(c, true, serial++);
    // Checks that the case really took the path it is meant for; a technique that fell back
    // unnoticed would compare equal without showing anything about runs.
    EXPECT_EQ(runs.runs > 0, c.inRuns) << c.name;
    EXPECT_EQ(alone.runs, 0) << c.name;
    ASSERT_EQ(runs.frames.size(), alone.frames.size()) << c.name;
    for (size_t frame = 0; frame < runs.frames.size(); ++frame) {
      ASSERT_EQ(runs.frames[frame].size(), alone.frames[frame].size()) << c.name << ", frame " << frame;
      // Stops at the first frame that differs, since later ones would follow from it. The plain ==
      // keeps gtest from printing both long vectors.
      ASSERT_TRUE(runs.frames[frame] == alone.frames[frame]) << c.name << ", frame " << frame;
    }
    EXPECT_EQ(runs.watched, alone.watched) << c.name;
    // The emitters' update comes before the affectors, the renderer's after them.
    EXPECT_TRUE(runs.updated == alone.updated) << c.name;
    EXPECT_TRUE(runs.rendered == alone.rendered) << c.name;
    EXPECT_FALSE(runs.updated.empty()) << c.name;
    EXPECT_FALSE(runs.rendered == runs.updated) << c.name;
    if (c.watchExpiry || c.watchInBehaviour) {
      EXPECT_FALSE(runs.watched.empty()) << c.name;
    }
    // Each live particle adds 28 words, 25 floats and 3 integers, so more than 50 means that at
    // least two are alive after the last frame.
    EXPECT_GT(runs.frames.back().size(), 50u) << c.name;
  };
  for (const Case& c : cases) check(c);
}

// A subclass of a kind may replace the hooks that the kind's own loops stand for: it goes
// through the base's per-particle loop, and its hooks are called for every particle.
class CountedForce : public ge::PSLinearForceAffector {
 public:
  // Lets the technique keep going in runs, which is where a loop of the kind's own could bypass
  // the override below.
  PSParticleReach particleReach() const override { return PSParticleReach::Own; }
  void affectParticle(PSParticle3D* particle, float dt) override {
    ++calls;
    PSLinearForceAffector::affectParticle(particle, dt);
  }
  int calls = 0;
};

class CountedVelocityObserver : public ge::PSOnVelocityObserver {
 public:
  PSParticleReach particleReach() const override { return PSParticleReach::Own; }
  bool observe(PSParticle3D* particle, float dt) override {
    ++calls;
    return PSOnVelocityObserver::observe(particle, dt);
  }
  int calls = 0;
};

// The rate of 400 asks for 40 particles in a 0.1 s frame, so the quota of 200 is reached in about
// five frames. Their life of 5 s outlasts the 1 s run, so none expires and the active count after
// a frame equals the particles processed in it; summed up, that is the number of calls each hook
// must get.
TEST(PSParticleRuns, SubclassesOfKindsKeepTheirHooks) {
  ge::psSeedRandomEngineForTest(3);
  std::srand(3);
  const char* text =
      "system s {\n technique t {\n visual_particle_quota 200\n"
      "  emitter Point e {\n emission_rate 400\n velocity 1\n time_to_live 5\n}\n }\n}\n";
  ge::PSAbstractNodeList nodes;
  PSParticleSystem3D* t = nullptr;
  PSParticleSystem3D* system = translated(text, "runs-subclass", nodes, &t);
  ASSERT_NE(t, nullptr);
  auto* force = autoreleased(new CountedForce());
  force->setForceVector(ge::Vec3(0, -10, 0));
  t->addAffector(force);
  auto* counter = autoreleased(new RunCountingAffector());
  t->addAffector(counter);
  auto* observer = autoreleased(new CountedVelocityObserver());
  t->addObserver(observer);
  system->startParticleSystem();
  int live = 0;
  for (int frame = 0; frame < 10; ++frame) {
    t->update(0.1f);
    live += static_cast<int>(t->getParticlePool().activeCount());
  }
  // More than ten runs in ten frames also means that at least one frame was split into several.
  EXPECT_GT(counter->runs, 10);
  EXPECT_EQ(force->calls, live);
  EXPECT_EQ(observer->calls, live);
  // A particle present for all ten frames gains about 10 * 0.1 * -10 = -10 in y, so a value below
  // -5 cannot come from the starting speed of 1.
  const auto* first = static_cast<PSParticle3D*>(t->getParticlePool().getActiveList().front());
  EXPECT_LT(first->direction.y, -5.0f);  // the force, through the subclass
  system->release();
  ge::psDeleteAbstractNodes(nodes);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

}  // namespace
