/*
 * Steps particle techniques by hand with fixed time steps and checks what each frame leaves
 * behind: who is alive, where they are and which components were told. Many tests take a started
 * technique with one list emitter from the fixture, give that emitter the counts to ask for per
 * frame, call update and read the active list. Others build a small tree of systems to check run
 * states, carried systems and cloning. The fixture retains the root systems until teardown, so raw
 * pointers to them stay usable throughout a test body.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "tests/engine/particle3d/TestComponents.h"

namespace {

using ge::PSParticle3D;
using ge::PSParticleSystem3D;
using ge::Vec3;
using pstest::CountingAffector;
using pstest::CountingRender;
using pstest::ListEmitter;
using pstest::RecordingListener;
using pstest::RecordingObserver;

class PSFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ListEmitter::registerKind();
    CountingAffector::registerKind();
    RecordingObserver::registerKind();
  }
  // Gives back the references taken by hold, then empties the autorelease pool, so that objects
  // with a release still pending there end with this test and not during a later one.
  void TearDown() override {
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Takes a reference that lasts until TearDown and returns the same pointer, so it can wrap a
  // create() or clone() call.
  template <class T>
  T* hold(T* ref) {
    ref->retain();
    held_.push_back(ref);
    return ref;
  }
  // A started technique with one list emitter; the frames are driven by the test.
  PSParticleSystem3D* technique(ListEmitter** emitterOut, unsigned int quota = 20) {
    PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
    system->setParticleQuota(quota);
    ListEmitter* emitter = ListEmitter::create();
    system->addEmitter(emitter);
    *emitterOut = emitter;
    system->startParticleSystem();
    return system;
  }
  // Copies the active list into a vector so that particles can be indexed in list order. It is a
  // snapshot: a later update may expire particles it still points to.
  static std::vector<PSParticle3D*> alive(PSParticleSystem3D* system) {
    std::vector<PSParticle3D*> out;
    for (ge::Particle3D* p : system->getParticlePool().getActiveList())
      out.push_back(static_cast<PSParticle3D*>(p));
    return out;
  }
  std::vector<ge::Ref*> held_;
};

TEST_F(PSFrame, ExpiryIsStrictlyLaterThanTheTimeToLive) {
  struct Case {
    float ttl;
    int aliveAfterFirst, aliveAfterSecond;
  } cases[] = {{0.05f, 0, 0}, {0.1f, 1, 0}, {0.15f, 1, 0}, {0.25f, 1, 1}};
  for (const Case& c : cases) {
    ListEmitter* emitter = nullptr;
    PSParticleSystem3D* system = technique(&emitter);
    emitter->ttl = c.ttl;
    emitter->counts = {1};
    system->update(0.1f);
    EXPECT_EQ(c.aliveAfterFirst, system->getAliveParticleCount()) << "ttl " << c.ttl;
    system->update(0.1f);
    EXPECT_EQ(c.aliveAfterSecond, system->getAliveParticleCount()) << "ttl " << c.ttl;
  }
}

TEST_F(PSFrame, EmissionStopsWhenThePoolHasNoFreeParticle) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter, 4);
  // The first frame asks for 10 with 4 free and gets 4; the second asks for 3 with none free and
  // gets nothing, so the tally stays at 4.
  emitter->counts = {10, 3};
  system->update(0.1f);
  EXPECT_EQ(4, system->getAliveParticleCount());
  EXPECT_EQ(4u, emitter->emitted);
  system->update(0.1f);
  EXPECT_EQ(4, system->getAliveParticleCount());
  EXPECT_EQ(4u, emitter->emitted);
  // Active and free particles together must still equal the quota, so the pool has neither grown
  // to meet the demand nor lost a particle.
  EXPECT_EQ(4u, system->getParticlePool().activeCount() + system->getParticlePool().freeCount());
}

TEST_F(PSFrame, ABatchIsSpreadAlongTheFrame) {
  // Four particles in a frame of 0.2 s start 0, 0.05, 0.10 and 0.15 s along their paths,
  // in the system's scale and velocity scale.
  struct Case {
    float scaleX, velocityScale;
  } cases[] = {{1, 1}, {2, 1}, {1, 3}};
  for (const Case& c : cases) {
    ListEmitter* emitter = nullptr;
    PSParticleSystem3D* system = technique(&emitter);
    system->setScaleX(c.scaleX);
    system->setVelocityScale(c.velocityScale);
    emitter->direction = Vec3(1, 0, 0);
    emitter->counts = {4};
    system->update(0.2f);
    const std::vector<PSParticle3D*> particles = alive(system);
    ASSERT_EQ(4u, particles.size());
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(0.05f * i * c.scaleX * c.velocityScale, particles[i]->position.x, 1e-5f)
          << "particle " << i << " scale " << c.scaleX << " velocity scale " << c.velocityScale;
      EXPECT_EQ(0u, particles[i]->eventFlags) << "the Emitted flag lasts one pass";
    }
    // The next frame moves every particle by a whole step.
    system->update(0.2f);
    // Particle 3 with velocity scale 3 ends at (0.15 + 0.2) * 3 = 1.05. The vector from the first
    // frame is used again, which works only while none of the four has expired.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR((0.05f * i + 0.2f) * c.scaleX * c.velocityScale, particles[i]->position.x, 1e-5f);
  }
}

TEST_F(PSFrame, SpeedLimitScalesTheDirection) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  system->setMaxVelocity(10.0f);
  // Direction length, emission velocity and scaled length are all 20, so the computed speed is 20
  // * 20 / 20 = 20, twice the limit, and the direction has to be halved to 10.
  emitter->direction = Vec3(0, 20, 0);
  emitter->emissionVelocity = 20.0f;
  emitter->scaledLength = 20.0f;
  emitter->counts = {1};
  system->update(0.1f);
  PSParticle3D* particle = alive(system).at(0);
  EXPECT_FLOAT_EQ(20.0f, particle->direction.y) << "not limited in the frame of emission";
  system->update(0.1f);
  EXPECT_NEAR(10.0f, particle->direction.y, 1e-4f);
  // The lone particle starts with no offset, so its whole height comes from the second frame: 10 *
  // 0.1 = 1. Had the limit been applied after the move, it would be 2.
  EXPECT_NEAR(1.0f, particle->position.y, 1e-4f);
}

TEST_F(PSFrame, AStoppedSystemDecaysWithoutEmittingAndThenHalts) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  CountingRender* render = CountingRender::create();
  system->setRender(render);
  emitter->ttl = 0.25f;
  emitter->counts = {1, 5, 5};
  system->update(0.1f);
  ASSERT_EQ(1, system->getAliveParticleCount());
  system->stopParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Stopped, system->getState());
  EXPECT_EQ(1, system->getAliveParticleCount()) << "stopping keeps the live particles";
  // Taken after the stop call, so that the final comparison counts only the stop sent by the halt.
  const int stopsBefore = render->stops;
  system->update(0.1f);  // 0.05 left, nothing new
  EXPECT_EQ(1, system->getAliveParticleCount());
  EXPECT_EQ(1u, emitter->emitted);
  system->update(0.1f);  // expires
  EXPECT_EQ(0, system->getAliveParticleCount());
  // The frame that removes the last particle still leaves the system prepared. It takes one
  // further frame, which finds nothing alive, to halt it and stop the renderer once.
  EXPECT_TRUE(system->isPrepared());
  system->update(0.1f);  // empty: halts
  EXPECT_FALSE(system->isPrepared());
  EXPECT_EQ(stopsBefore + 1, render->stops);
}

TEST_F(PSFrame, RunStatesRestartPauseAndResume) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  CountingRender* render = CountingRender::create();
  system->setRender(render);
  emitter->direction = Vec3(1, 0, 0);
  emitter->counts = {3, 0, 0, 0};
  system->update(0.1f);
  ASSERT_EQ(3, system->getAliveParticleCount());

  system->pauseParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Paused, system->getState());
  const float before = alive(system)[0]->position.x;
  system->update(0.1f);
  EXPECT_EQ(before, alive(system)[0]->position.x) << "a paused system does not move";
  system->resumeParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Running, system->getState());
  system->update(0.1f);
  EXPECT_GT(alive(system)[0]->position.x, before);

  // Starting a running system restarts it: everything back to the free list, every
  // component told again.
  const int startsBefore = render->starts;
  system->startParticleSystem();
  EXPECT_EQ(0, system->getAliveParticleCount());
  EXPECT_EQ(startsBefore + 1, render->starts);
  EXPECT_EQ(2, emitter->starts);

  // Pausing must not override a stop, or a later resume could bring a decaying system back to
  // Running.
  system->stopParticleSystem();
  system->pauseParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Stopped, system->getState());
}

TEST_F(PSFrame, RunStatesReachEveryTechnique) {
  PSParticleSystem3D* top = hold(PSParticleSystem3D::create());
  PSParticleSystem3D* a = PSParticleSystem3D::create();
  PSParticleSystem3D* b = PSParticleSystem3D::create();
  top->addChild(a);
  top->addChild(b);
  top->startParticleSystem();
  for (PSParticleSystem3D* t : {a, b}) {
    EXPECT_EQ(ge::ParticleSystem3D::State::Running, t->getState());
    EXPECT_EQ(top, t->getParentParticleSystem());
  }
  top->pauseParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Paused, b->getState());
  top->resumeParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Running, b->getState());
  top->stopParticleSystem();
  EXPECT_EQ(ge::ParticleSystem3D::State::Stopped, a->getState());
}

// With keepLocal set the particle follows the system's move of 5 along x; without it the particle
// stays at 0 in world space. The displacement reaches the particles one frame after it is
// measured, so a check after the second update would come too early.
TEST_F(PSFrame, KeepLocalMovesParticlesWithTheSystem) {
  for (bool keepLocal : {false, true}) {
    ListEmitter* emitter = nullptr;
    PSParticleSystem3D* system = technique(&emitter);
    system->setKeepLocal(keepLocal);
    emitter->counts = {1};
    system->update(0.1f);
    system->setPosition3D(Vec3(5, 0, 0));
    system->update(0.1f);  // the move is measured at the end of this frame
    system->update(0.1f);  // and applied in this one
    EXPECT_FLOAT_EQ(keepLocal ? 5.0f : 0.0f, alive(system).at(0)->position.x) << keepLocal;
    EXPECT_TRUE(system->makeParticleLocal(nullptr));
  }
}

TEST_F(PSFrame, ListenersHearEmissionAfterTheAffectorsAndBeforeTheOffset) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  CountingAffector* affector = CountingAffector::create();
  system->addAffector(affector);
  // The listener lives on the stack while the system lasts until TearDown, so it has to be removed
  // before this function ends.
  RecordingListener listener;
  system->addListener(&listener);
  // Adding the same listener again must not double its calls: two particles give two entries, not
  // four.
  system->addListener(&listener);
  emitter->direction = Vec3(0, 1, 0);
  emitter->ttl = 0.3f;
  emitter->counts = {2};
  system->update(0.2f);
  ASSERT_EQ(2u, listener.emitted.size()) << "one entry per listener";
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FLOAT_EQ(0.0f, listener.emitted[i].y) << "before the emission offset";
    EXPECT_FLOAT_EQ(2.0f, listener.massAtEmission[i]) << "after the affectors' hook";
  }
  ASSERT_EQ(2, system->getAliveParticleCount());
  // Two particles share the 0.2 s frame, so the second starts 0.1 s along its path. The listener
  // saw 0 for the same particle because it was called before that offset.
  EXPECT_FLOAT_EQ(0.1f, alive(system)[1]->position.y);
  EXPECT_EQ(2, affector->initialised);
  EXPECT_EQ(2, affector->processed);
  // A life of 0.3 s is down to 0.1 after the first frame and below zero in this one, so both
  // expire.
  system->update(0.2f);
  EXPECT_EQ(2u, listener.expired.size());
  system->removeListener(&listener);
  system->removeListener(&listener);
  EXPECT_TRUE(system->getListeners().empty());
}

// The particle is seen in frame one with Emitted and 0.05 s left, and in frame two with Expired.
// Frames three and four must add nothing, which shows that an expired particle has left the pass.
TEST_F(PSFrame, ObserversSeeAnExpiringParticleOnceWithItsFlag) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  RecordingObserver* observer = RecordingObserver::create();
  system->addObserver(observer);
  emitter->ttl = 0.15f;
  emitter->counts = {1};
  for (int i = 0; i < 4; ++i) system->update(0.1f);
  ASSERT_EQ(2u, observer->seen.size());
  EXPECT_EQ(unsigned(PSParticle3D::Emitted), observer->seen[0].flags);
  EXPECT_EQ(unsigned(PSParticle3D::Expired), observer->seen[1].flags);
}

TEST_F(PSFrame, CarriedEmittersEmitFromTheirParticles) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  system->setEmittedEmitterQuota(3);
  emitter->emitsType = ge::PSEmitter::EmitsType::EmitterParticle;
  emitter->emitsName = "child";
  emitter->positions = {Vec3(7, 0, 0)};
  emitter->counts = {1};
  ListEmitter* child = ListEmitter::create();
  child->name = "child";
  child->counts = {2, 2, 2, 2};
  system->addEmitter(child);
  // One update does both steps: it emits the carrying particle and lets the clone on it emit in
  // the same frame.
  system->update(0.1f);
  EXPECT_TRUE(child->markedForEmission);
  EXPECT_EQ(0u, child->emitted) << "the template itself never emits";
  ge::ParticlePool& pool = system->getEmittedEmitterPools()["child"];
  EXPECT_EQ(1u, pool.activeCount());
  EXPECT_EQ(3u, pool.activeCount() + pool.freeCount());
  // The carried clone emitted two visual particles at its particle's position.
  ASSERT_EQ(2u, system->getParticlePool().activeCount());
  for (ge::Particle3D* p : system->getParticlePool().getActiveList())
    EXPECT_NEAR(7.0f, p->position.x, 1e-5f);
  // The alive count covers both pools: 1 carrier plus 2 visual particles.
  EXPECT_EQ(3, system->getAliveParticleCount());
}

TEST_F(PSFrame, CarriedEmittersEmitAtTheirParticleInAMovedSystem) {
  // Particles live in world space: a carried emitter emits where its particle is, not
  // again offset by the system's position.
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* system = technique(&emitter);
  // Moved before the first frame, so the carrier itself is emitted at 100. Its clone's particle
  // must be at 100 as well; adding the system's position a second time would put it at 200.
  system->setPosition3D(Vec3(100, 0, 0));
  system->setEmittedEmitterQuota(1);
  emitter->emitsType = ge::PSEmitter::EmitsType::EmitterParticle;
  emitter->emitsName = "child";
  emitter->counts = {1};
  ListEmitter* child = ListEmitter::create();
  child->name = "child";
  child->counts = {1};
  system->addEmitter(child);
  system->update(0.1f);
  ge::ParticlePool& pool = system->getEmittedEmitterPools()["child"];
  ASSERT_EQ(1u, pool.activeCount());
  EXPECT_NEAR(100.0f, pool.getActiveList().front()->position.x, 1e-4f);
  ASSERT_EQ(1u, system->getParticlePool().activeCount());
  EXPECT_NEAR(100.0f, system->getParticlePool().getActiveList().front()->position.x, 1e-4f);
}

// owner and carried are siblings under top, and owner's emitter refers to carried by name. That
// makes carried a template: a clone of it is attached to owner's particle, and owner updates and
// draws that clone.
TEST_F(PSFrame, CarriedSystemsAreAdvancedAndDrawnByTheirOwner) {
  PSParticleSystem3D* top = hold(PSParticleSystem3D::create());
  PSParticleSystem3D* owner = PSParticleSystem3D::create();
  owner->setName("owner");
  owner->setEmittedSystemQuota(2);
  ListEmitter* emitter = ListEmitter::create();
  emitter->emitsType = ge::PSEmitter::EmitsType::TechniqueParticle;
  emitter->emitsName = "carried";
  emitter->counts = {1};
  owner->addEmitter(emitter);
  CountingRender* ownerRender = CountingRender::create();
  owner->setRender(ownerRender);
  PSParticleSystem3D* carried = PSParticleSystem3D::create();
  carried->setName("carried");
  ListEmitter* inner = ListEmitter::create();
  inner->counts = {2, 2};
  carried->addEmitter(inner);
  carried->setRender(CountingRender::create());
  top->addChild(owner);
  top->addChild(carried);
  top->startParticleSystem();

  owner->update(0.1f);
  carried->update(0.1f);  // a template: the scheduler's frame does nothing
  EXPECT_TRUE(carried->isMarkedForEmission());
  EXPECT_FALSE(carried->isPrepared());
  ge::ParticlePool& pool = owner->getEmittedSystemPools()["carried"];
  ASSERT_EQ(1u, pool.activeCount());
  EXPECT_EQ(2u, pool.activeCount() + pool.freeCount());
  auto* particle = static_cast<PSParticle3D*>(pool.getActiveList().front());
  auto* clone = static_cast<PSParticleSystem3D*>(particle->emittedObject);
  ASSERT_NE(nullptr, clone);
  EXPECT_NE(carried, clone);
  // The clone has already emitted 2 particles in the frame that emitted its carrier. The owner's
  // count adds them to the 1 carrier and gives 3.
  EXPECT_EQ(2, clone->getAliveParticleCount());
  EXPECT_EQ(3, owner->getAliveParticleCount());

  owner->draw(nullptr, ge::Mat4(), 0);
  EXPECT_EQ(1, ownerRender->renders);
  auto* cloneRender = static_cast<CountingRender*>(clone->getRender());
  ASSERT_NE(nullptr, cloneRender);
  EXPECT_EQ(1, cloneRender->renders);
  EXPECT_EQ(clone, cloneRender->lastSystem);

  owner->setEnabled(false);
  owner->draw(nullptr, ge::Mat4(), 0);
  EXPECT_EQ(1, ownerRender->renders) << "a disabled system does not draw";
}

TEST_F(PSFrame, CloneCopiesSettingsAndComponentsButNoParticles) {
  PSParticleSystem3D* top = hold(PSParticleSystem3D::create());
  top->setName("top");
  PSParticleSystem3D* t = PSParticleSystem3D::create();
  t->setName("tech");
  t->setParticleQuota(7);
  t->setEmittedEmitterQuota(3);
  t->setDefaultWidth(2.5f);
  t->setMaxVelocity(4.0f);
  t->setMaterialName("flare");
  t->setKeepLocal(true);
  ListEmitter* emitter = ListEmitter::create();
  emitter->name = "e";
  emitter->ttl = 3.0f;
  t->addEmitter(emitter);
  t->addAffector(CountingAffector::create());
  t->addObserver(RecordingObserver::create());
  t->setRender(CountingRender::create());
  top->addChild(t);
  top->startParticleSystem();
  emitter->counts = {2};
  // One frame with two particles gives the original live pools; without it, the copy's lack of
  // pools and particles below would say nothing about clone.
  t->update(0.1f);

  PSParticleSystem3D* copy = hold(top->clone());
  EXPECT_EQ("top", copy->getName());
  ASSERT_EQ(1, copy->getChildrenCount());
  auto* ct = dynamic_cast<PSParticleSystem3D*>(copy->getChildren().at(0));
  ASSERT_NE(nullptr, ct);
  EXPECT_EQ("tech", ct->getName());
  EXPECT_EQ(7u, ct->getParticleQuota());
  EXPECT_EQ(3u, ct->getEmittedEmitterQuota());
  EXPECT_FLOAT_EQ(2.5f, ct->getDefaultWidth());
  EXPECT_TRUE(ct->isMaxVelocitySet());
  EXPECT_EQ("flare", ct->getMaterialName());
  EXPECT_TRUE(ct->isKeepLocal());
  ASSERT_EQ(1u, ct->getEmitters().size());
  auto* ce = dynamic_cast<ListEmitter*>(ct->getEmitters()[0]);
  ASSERT_NE(nullptr, ce);
  // The copies must be separate objects with equal settings; a shared emitter would let one
  // system's run disturb the other's.
  EXPECT_NE(emitter, ce);
  EXPECT_EQ("e", ce->name);
  EXPECT_FLOAT_EQ(3.0f, ce->ttl);
  EXPECT_EQ(1u, ct->getAffectors().size());
  EXPECT_EQ(1u, ct->getObservers().size());
  ASSERT_NE(nullptr, ct->getRender());
  EXPECT_NE(t->getRender(), ct->getRender());
  EXPECT_FALSE(ct->arePoolsCreated());
  EXPECT_EQ(0, ct->getAliveParticleCount());
}

// Copying settings onto a technique that has run drops its particles (with their behaviour
// copies) and the next frame makes the new quota's worth; ASan sees any particle left behind
// or still listed after its memory went.
TEST_F(PSFrame, CopyingOntoARunTechniqueRemakesItsParticles) {
  ListEmitter* emitter = nullptr;
  PSParticleSystem3D* target = technique(&emitter, 4);
  auto* behaviour = new ge::PSBehaviour();
  target->addBehaviourTemplate(behaviour);
  // This object came from plain new, so the test gives up its own reference here and leaves the
  // template to the technique.
  behaviour->release();
  emitter->counts = {3};
  target->update(0.1f);
  ASSERT_EQ(3, target->getAliveParticleCount());
  // The template is copied into each particle, so the particles hold something of their own that
  // must go when they are dropped.
  ASSERT_EQ(1u, alive(target)[0]->behaviours.size());

  ListEmitter* sourceEmitter = nullptr;
  PSParticleSystem3D* source = technique(&sourceEmitter, 6);
  source->copyAttributesTo(target);
  EXPECT_FALSE(target->arePoolsCreated());
  EXPECT_EQ(0, target->getAliveParticleCount());

  target->startParticleSystem();
  auto* copied = dynamic_cast<ListEmitter*>(target->getEmitters().at(0));
  ASSERT_NE(nullptr, copied);
  // Asking for 10 with a quota of 6 drains the pool, so every remade particle is in the active
  // list and can be checked.
  copied->counts = {10};
  target->update(0.1f);
  const std::vector<PSParticle3D*> now = alive(target);
  ASSERT_EQ(6u, now.size());
  EXPECT_EQ(0u, target->getParticlePool().freeCount());
  for (size_t i = 0; i < now.size(); ++i) {
    EXPECT_TRUE(now[i]->behaviours.empty()) << i;  // the source has no behaviour template
    // Compares each pair once; a particle listed twice would show up as two equal pointers.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(now[i], now[j]);
  }
  target->update(0.1f);
  EXPECT_EQ(6, target->getAliveParticleCount());
}

// The second add and the null add are ignored, and a lookup by an unknown name gives null. The
// last check pins the default quota of a system that was never given one.
TEST_F(PSFrame, ComponentListsIgnoreDuplicatesAndFindByName) {
  PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
  ListEmitter* emitter = ListEmitter::create();
  emitter->name = "one";
  system->addEmitter(emitter);
  system->addEmitter(emitter);
  system->addEmitter(nullptr);
  EXPECT_EQ(1u, system->getEmitters().size());
  EXPECT_EQ(emitter, system->getEmitter("one"));
  EXPECT_EQ(nullptr, system->getEmitter("two"));
  EXPECT_EQ(nullptr, system->getAffector("x"));
  EXPECT_EQ(nullptr, system->getObserver("x"));
  EXPECT_EQ(500u, system->getParticleQuota());
}

// Requests above the cap are lowered to it, not refused: 70000 becomes 16383. The largest 32-bit
// value is an edge case of its own, because adding anything to it before the comparison would wrap
// round to a small number.
TEST_F(PSFrame, QuotasAreCapped) {
  PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
  system->setParticleQuota(1000000000u);
  system->setEmittedEmitterQuota(4294967295u);
  system->setEmittedSystemQuota(70000u);
  EXPECT_EQ(16383u, system->getParticleQuota());
  EXPECT_EQ(16383u, system->getEmittedEmitterQuota());
  EXPECT_EQ(16383u, system->getEmittedSystemQuota());
}

// A dimension of 0 falls back to 1, and the radius is half the largest side: (2, 0, 6) becomes 2,
// 1, 6 with radius 3.
TEST(PSParticle3DRecord, DimensionsRadiusVelocityAndEmission) {
  struct Case {
    float w, h, d;
    float width, height, depth, radius;
  } cases[] = {{0, 0, 0, 1, 1, 1, 0.5f}, {2, 0, 6, 2, 1, 6, 3}, {0, 4, 0, 1, 4, 1, 2}};
  for (const Case& c : cases) {
    PSParticle3D p;
    p.setOwnDimensions(c.w, c.h, c.d);
    EXPECT_TRUE(p.hasOwnDimensions);
    EXPECT_FLOAT_EQ(c.width, p.width);
    EXPECT_FLOAT_EQ(c.height, p.height);
    EXPECT_FLOAT_EQ(c.depth, p.depth);
    EXPECT_FLOAT_EQ(c.radius, p.radius);
  }
  PSParticle3D p;
  // The direction has length 5. With no scaled length the speed is 5 * 2 = 10; with a scaled
  // length of 5 it is 5 * 2 / 5 = 2.
  p.direction = Vec3(3, 4, 0);
  p.emissionVelocity = 2;
  EXPECT_FLOAT_EQ(10.0f, p.computeVelocity()) << "no division by a zero scaled length";
  p.emissionScaledDirectionLength = 5;
  EXPECT_FLOAT_EQ(2.0f, p.computeVelocity());
  // Old flags are set first because emission has to replace them with Emitted alone, not add to
  // them, and has to unfreeze a reused particle.
  p.eventFlags = PSParticle3D::Expired | PSParticle3D::Collided;
  p.frozen = true;
  p.initForEmission();
  EXPECT_EQ(unsigned(PSParticle3D::Emitted), p.eventFlags);
  EXPECT_FALSE(p.frozen);
  p.totalTimeToLive = 4;
  p.timeToLive = 1;
  // The fraction is the share of life already spent, (4 - 1) / 4 = 0.75. The step of 0.1 does not
  // enter it, otherwise it would be 0.775.
  p.process(0.1f);
  EXPECT_FLOAT_EQ(0.75f, p.lifeFraction);
}

// The result drops the script's name and its folder and appends materials: /a/b/c/x lies in
// /a/b/c, whose parent /a/b gives /a/b/materials. Both x and /x have no named folder to go up from
// and give the bare relative name.
TEST(PSMaterialFolder, DerivedFromTheScriptsFolderParent) {
  struct Case {
    const char* full;
    const char* folder;
  } cases[] = {{"x", "materials"}, {"/x", "materials"}, {"/a/x", "/materials"},
               {"/a/b/c/x", "/a/b/materials"}};
  for (const Case& c : cases)
    EXPECT_EQ(c.folder, PSParticleSystem3D::materialFolderFor(c.full)) << c.full;
}

}  // namespace
