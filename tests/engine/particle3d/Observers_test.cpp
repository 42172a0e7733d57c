/*
 * Checks when observers fire and what their event handlers then do, first with objects built by
 * hand and then with scripts. The fixture joins a list emitter, an observer and a recording
 * handler in one technique and steps it frame by frame, so a test can compare the numbers of the
 * frames that fired. The script tests compile a text, translate it and step the techniques, which
 * also covers handlers that act on a sibling technique. Much of the rest concerns ownership:
 * handlers, observers and techniques may be destroyed while others still point at them. The last
 * tests call single conditions and handlers directly, without a running system.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSColliders.h"
#include "engine/particle3d/ps/PSEventHandlers.h"
#include "engine/particle3d/ps/PSForceAffectors.h"
#include "engine/particle3d/ps/PSGeometricEmitters.h"
#include "engine/particle3d/ps/PSObservers.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "tests/engine/particle3d/TestComponents.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSObserver;
using ge::Quaternion;
using ge::PSParticle3D;
using ge::PSParticleSystem3D;
using ge::Vec3;
using ge::Vec4;
using pstest::ListEmitter;

/// Notes every firing: the frame it came in and the particle (or null).
class RecordingHandler : public ge::PSEventHandler {
 public:
  static RecordingHandler* create() {
    auto* h = new RecordingHandler();
    h->autorelease();
    return h;
  }
  // Reads the frame number through a pointer that starts out null, so frame has to be set before
  // the first firing. The particle pointers are kept for comparison only and may be stale once
  // their particles expire.
  void handle(PSParticleSystem3D*, PSParticle3D* particle, float) override {
    frames.push_back(*frame);
    particles.push_back(particle);
  }
  // Points at the fixture's counter and does not own it, so each firing sees the current number
  // and not the one at creation.
  const int* frame = nullptr;
  std::vector<int> frames;
  std::vector<PSParticle3D*> particles;
};

/// Holds for every particle.
class AlwaysObserver : public PSObserver {
 public:
  static AlwaysObserver* create() {
    auto* o = new AlwaysObserver();
    o->autorelease();
    return o;
  }
  // Null is refused, so a call without a particle does not count as a firing.
  bool observe(PSParticle3D* p, float) override { return p != nullptr; }
};

// Runs techniques in numbered frames and keeps references to what the tests create, so that
// nothing vanishes with the autorelease pool half-way through.
class PSObserverFrames : public ::testing::Test {
 protected:
  void TearDown() override {
    // The fixture's references go first, then the pool is emptied, so objects of one test do not
    // live on into the next.
    for (ge::Ref* ref : held_) ref->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  template <class T>
  T* hold(T* ref) {
    // Takes a reference that TearDown gives back, and returns the same pointer so that the call
    // can wrap a create().
    ref->retain();
    held_.push_back(ref);
    return ref;
  }
  // A technique with a list emitter and the observer, with a recording handler.
  PSParticleSystem3D* technique(PSObserver* observer, ListEmitter** emitterOut, RecordingHandler** handlerOut) {
    PSParticleSystem3D* system = hold(PSParticleSystem3D::create());
    system->setParticleQuota(10);
    ListEmitter* emitter = ListEmitter::create();
    // Long enough to outlast the frames run here; a test about expiry sets a shorter life before
    // it runs.
    emitter->ttl = 100.0f;
    system->addEmitter(emitter);
    system->addObserver(observer);
    RecordingHandler* handler = RecordingHandler::create();
    handler->frame = &frame_;
    observer->addEventHandler(handler);
    // The system is already started on return, but no frame has run. Tests fill in the emitter's
    // counts after this call and before run().
    system->startParticleSystem();
    *emitterOut = emitter;
    *handlerOut = handler;
    return system;
  }
  void run(PSParticleSystem3D* system, int frames, float dt) {
    for (int i = 0; i < frames; ++i) {
      // Counted up before the update, so the first frame is number 1 and handlers see the number
      // of the frame they fire in.
      ++frame_;
      system->update(dt);
    }
  }
  // Goes on over several calls of run() and over a restart of the system. Tests that loop over
  // cases set it back to 0 for each case.
  int frame_ = 0;
  std::vector<ge::Ref*> held_;
};

// The base has no condition of its own: every kind gives one.
static_assert(std::is_abstract<ge::PSObserver>::value, "observe is the kind's");

// An interval of 0.5 at steps of 0.125 is 4 frames, so after the firing in frame 1 come 5 and 9.
// Both numbers are exact in binary, so no rounding shifts a frame.
TEST_F(PSObserverFrames, IntervalGatesObservation) {
  auto* o = AlwaysObserver::create();
  o->setObserveInterval(0.5f);
  ListEmitter* e = nullptr;
  RecordingHandler* h = nullptr;
  PSParticleSystem3D* system = technique(o, &e, &h);
  e->counts = {1};
  run(system, 10, 0.125f);
  EXPECT_EQ(h->frames, (std::vector<int>{1, 5, 9}));
}

TEST_F(PSObserverFrames, UntilEventFiresOncePerRun) {
  auto* o = AlwaysObserver::create();
  o->setObserveUntilEvent(true);
  ListEmitter* e = nullptr;
  RecordingHandler* h = nullptr;
  PSParticleSystem3D* system = technique(o, &e, &h);
  // Two particles in the first frame, yet one firing: the observer is done after the first
  // particle that meets the condition.
  e->counts = {2};
  run(system, 3, 0.1f);
  EXPECT_EQ(h->frames, (std::vector<int>{1}));
  // A new start makes the observer ready again. The frame counter runs on, so the single firing of
  // the second run is in frame 4, and frame 5 stays silent.
  system->startParticleSystem();
  e->counts = {1};
  run(system, 2, 0.1f);
  EXPECT_EQ(h->frames, (std::vector<int>{1, 4}));
}

// One long-lived particle is added each frame, so frame n compares n with the threshold. With
// threshold 3, less-than fires in 1 and 2, equals in 3 and greater-than from 4 on. With threshold
// 0 neither less-than nor equals can hold, as the count is already 1 in the first frame.
TEST_F(PSObserverFrames, CountThresholds) {
  struct Case {
    ge::PSComparisonOperator op;
    unsigned int threshold;
    std::vector<int> frames;
  } cases[] = {{ge::LessThan, 3, {1, 2}},
               {ge::Equals, 3, {3}},
               {ge::GreaterThan, 3, {4, 5, 6}},
               {ge::LessThan, 0, {}},
               {ge::Equals, 0, {}}};
  for (const Case& c : cases) {
    frame_ = 0;
    auto* o = ge::PSOnCountObserver::create();
    o->compare = c.op;
    o->countThreshold = c.threshold;
    ListEmitter* e = nullptr;
    RecordingHandler* h = nullptr;
    PSParticleSystem3D* system = technique(o, &e, &h);
    e->counts = {1, 1, 1, 1, 1, 1};
    run(system, 6, 0.1f);
    EXPECT_EQ(h->frames, c.frames) << c.op << " " << c.threshold;
  }
}

TEST_F(PSObserverFrames, QuotaOfAllPoolsOrOfOneType) {
  for (bool visualOnly : {false, true}) {
    frame_ = 0;
    auto* o = ge::PSOnQuotaObserver::create();
    // Without this call the observer compares the sum over the quotas of all pools, not the quota
    // of one particle type.
    if (visualOnly) o->setParticleTypeToObserve(PSParticle3D::Visual);
    ListEmitter* e = nullptr;
    RecordingHandler* h = nullptr;
    PSParticleSystem3D* system = technique(o, &e, &h);
    e->counts = {10};
    run(system, 1, 0.1f);
    // 10 alive: the visual quota is reached, the sum 10 + 50 + 10 = 70 is not.
    EXPECT_EQ(o->quotaReached, visualOnly);
    run(system, 1, 0.1f);
    // One firing for each of the ten particles over both frames together, not one per particle and
    // frame.
    EXPECT_EQ(h->frames.size(), visualOnly ? 10u : 0u);
  }
}

TEST_F(PSObserverFrames, ClearFiresOnceWhenTheLastParticleExpires) {
  auto* o = ge::PSOnClearObserver::create();
  ListEmitter* e = nullptr;
  RecordingHandler* h = nullptr;
  PSParticleSystem3D* system = technique(o, &e, &h);
  // A life of 0.25 runs out in the third step of 0.1. The system stays empty in frames 4 to 6, but
  // only the change to empty fires, and with no particle to pass on.
  e->ttl = 0.25f;
  e->counts = {2};
  run(system, 6, 0.1f);
  EXPECT_EQ(h->frames, (std::vector<int>{3}));
  EXPECT_EQ(h->particles, (std::vector<PSParticle3D*>{nullptr}));
}

TEST_F(PSObserverFrames, HandlerListOwnership) {
  auto* o = hold(AlwaysObserver::create());
  auto* a = RecordingHandler::create();
  a->name = "a";
  auto* stray = hold(RecordingHandler::create());
  o->addEventHandler(a);
  // Adding a handler also sets its link back to the observer.
  EXPECT_EQ(a->observer, o);
  EXPECT_EQ(o->getEventHandlerByName("a"), a);
  EXPECT_EQ(o->getEventHandlerByName(""), nullptr);
  // The link is set by hand to get a handler that names this observer without being in its list.
  // Removing it must leave the real entry alone.
  stray->observer = o;
  o->removeEventHandler(stray);  // not in the list: only its link is cleared
  EXPECT_EQ(stray->observer, nullptr);
  EXPECT_EQ(o->getEventHandlerCount(), 1u);
}

/// Logs its id; the first one of a list empties its observer's list while it runs.
class ObsListClearingHandler : public ge::PSEventHandler {
 public:
  static ObsListClearingHandler* create(int id, std::vector<int>* log) {
    auto* h = new ObsListClearingHandler();
    h->id_ = id;
    h->log_ = log;
    h->autorelease();
    return h;
  }
  // Emptying the list can drop the last reference to this very handler while it is still running.
  // The observer therefore has to keep the handlers alive for the length of its run, and nothing
  // here touches a member after the call.
  void handle(PSParticleSystem3D*, PSParticle3D*, float) override {
    log_->push_back(id_);
    if (id_ == 0 && observer) observer->destroyAllEventHandlers();
  }

 private:
  int id_ = 0;
  // Belongs to the test, which must keep it until the last handler has run.
  std::vector<int>* log_ = nullptr;
};

// Every handler listed when the observer fires runs once, even when the first one destroys
// the whole list (and with it the observer's hold on each) under the run; short lists and
// long ones are copied differently.
TEST_F(PSObserverFrames, HandlersDestroyedDuringTheirRunStillRunOnce) {
  for (int count : {1, 3, 8, 9, 12}) {
    SCOPED_TRACE(count);
    auto* o = hold(AlwaysObserver::create());
    std::vector<int> log;
    for (int i = 0; i < count; ++i) o->addEventHandler(ObsListClearingHandler::create(i, &log));
    // Without this the pool would still hold every handler, and destroying the list in mid-run
    // would not take away the last reference.
    ge::PoolManager::getInstance()->getCurrentPool()->clear();  // the observer alone holds them
    PSParticle3D p;
    o->runEventHandlers(&p, 0.1f);
    std::vector<int> expected;
    // The handlers must run in the order they were added: a list of 3 logs 0, 1, 2 although
    // handler 0 has already emptied it.
    for (int i = 0; i < count; ++i) expected.push_back(i);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(o->getEventHandlerCount(), 0u);
    EXPECT_TRUE(o->eventHandlersExecuted);
    o->runEventHandlers(&p, 0.1f);  // an empty list: nothing runs
    EXPECT_EQ(log.size(), static_cast<size_t>(count));
  }
}

// ---- Script-built observers and handlers ----

class HandlerScript {
 public:
  // The system gets its own reference before the pool is emptied; otherwise that last step could
  // destroy it. The nodes stay until the destructor.
  explicit HandlerScript(const std::string& text) {
    pstest::compileText(text, "handlers", nodes_);
    system_ = PSParticleSystem3D::create();
    system_->retain();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system_, &nodes_);
    // Components are held by their owners alone from here on.
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  ~HandlerScript() {
    if (system_) system_->release();
    ge::psDeleteAbstractNodes(nodes_);
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Looks among the direct children only and returns null if no technique has the name. The
  // pointer is borrowed and ends with the system or with the removal of that child.
  PSParticleSystem3D* technique(const std::string& name) const {
    for (ge::Node* child : system_->getChildren())
      if (auto* t = dynamic_cast<PSParticleSystem3D*>(child))
        if (t->getName() == name) return t;
    return nullptr;
  }
  // Steps the techniques one after another in the order of the script, not through the parent
  // system. In each frame a later technique thus acts on siblings that have already been updated.
  void frames(int n, float dt) {
    for (int i = 0; i < n; ++i)
      for (ge::Node* child : system_->getChildren())
        if (auto* t = dynamic_cast<PSParticleSystem3D*>(child)) t->update(dt);
  }
  ge::PSAbstractNodeList nodes_;
  PSParticleSystem3D* system_ = nullptr;
};

// A threshold needs an operator and a number, and enabling a component needs kind, name and state.
// A property with too few values is refused as a whole and leaves the defaults, not half a
// setting. The same script shows that properties next to a refused one still take effect.
TEST(PSObserverScript, ThresholdPropertiesNeedBothValues) {
  HandlerScript script(
      "system s {\n technique t {\n"
      "  observer OnCount a {\n count_threshold equals 4\n}\n"
      "  observer OnCount b {\n count_threshold greater_than\n}\n"
      "  observer OnPosition c {\n position_y greater_than 5\n observe_interval 0.5\n}\n"
      "  observer OnVelocity d {\n velocity_threshold equals\n enabled false\n}\n"
      "  observer OnEmission e {\n handler DoEnableComponent x {\n enable_component emitter_component e2\n}\n"
      "   handler DoScale y {\n scale_type colour\n scale_fraction 0.5\n}\n}\n"
      " }\n}\n");
  PSParticleSystem3D* t = script.technique("t");
  ASSERT_NE(t, nullptr);
  auto* a = dynamic_cast<ge::PSOnCountObserver*>(t->getObserver("a"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->compare, ge::Equals);
  EXPECT_EQ(a->countThreshold, 4u);
  auto* b = dynamic_cast<ge::PSOnCountObserver*>(t->getObserver("b"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->compare, ge::LessThan);  // one value: refused whole
  EXPECT_EQ(b->countThreshold, 0u);
  auto* c = dynamic_cast<ge::PSOnPositionObserver*>(t->getObserver("c"));
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->checkY);
  EXPECT_EQ(c->positionThreshold.y, 5.0f);
  EXPECT_EQ(c->getObserveInterval(), 0.5f);
  auto* d = t->getObserver("d");
  ASSERT_NE(d, nullptr);
  // The incomplete threshold in the same block does not keep the later enabled line from being
  // read.
  EXPECT_FALSE(d->getEnabled());
  auto* e = t->getObserver("e");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->getEventHandlerCount(), 2u);
  auto* x = dynamic_cast<ge::PSDoEnableComponentEventHandler*>(e->getEventHandlerByName("x"));
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->componentEnabled);  // two values: refused whole
  EXPECT_TRUE(x->componentName.empty());
  auto* y = dynamic_cast<ge::PSDoScaleEventHandler*>(e->getEventHandlerByName("y"));
  ASSERT_NE(y, nullptr);
  // The scale type colour is not known, so the type stays at its default while the valid fraction
  // on the next line is taken.
  EXPECT_EQ(y->getScaleType(), ge::PSDoScaleEventHandler::ScaleTimeToLive);
  EXPECT_EQ(y->getScaleFraction(), 0.5f);
}

TEST(PSHandlerScript, CollisionWithExpireRemovesTheParticleAFrameLater) {
  HandlerScript script(
      "system s {\n technique t {\n visual_particle_quota 5\n"
      "  emitter Point e {\n emission_rate 1\n force_emission true\n direction 0 -1 0\n angle 0\n velocity 10\n"
      "   time_to_live 100\n position 0 1.5 0\n}\n"
      "  affector PlaneCollider floor {\n normal 0 1 0\n}\n"
      "  observer OnCollision hit {\n handler DoExpire {\n}\n}\n"
      " }\n}\n");
  PSParticleSystem3D* t = script.technique("t");
  ASSERT_NE(t, nullptr);
  script.system_->startParticleSystem();
  // At velocity 10 and steps of 0.1 the particle falls 1 per frame.
  script.frames(2, 0.1f);  // emitted at y 1.5 (not moved in its first frame), then to 0.5
  ASSERT_EQ(t->getAliveParticleCount(), 1);
  auto* p = static_cast<PSParticle3D*>(t->getParticlePool().getActiveList().front());
  EXPECT_NEAR(p->position.y, 0.5f, 1e-5f);
  // From 0.5 this step would end at -0.5, below the plane at 0, so the direction turns to +10. The
  // handler only marks the particle as expired, which is why it is still counted as alive in this
  // frame.
  script.frames(1, 0.1f);  // the step would cross the plane: bounced, marked
  EXPECT_EQ(t->getAliveParticleCount(), 1);
  EXPECT_NEAR(p->direction.y, 10.0f, 1e-4f);
  script.frames(1, 0.1f);  // expired
  EXPECT_EQ(t->getAliveParticleCount(), 0);
}

// Technique b comes first, so its pool is filled when a's observer first fires.
const char* kSiblingScript =
    "system s {\n"
    " technique b {\n visual_particle_quota 20\n"
    "  emitter Point burst {\n emission_rate 0\n time_to_live 100\n velocity 0\n}\n"
    "  emitter Point spare {\n emission_rate 0\n}\n"
    " }\n"
    " technique a {\n visual_particle_quota 5\n"
    "  emitter Point source {\n emission_rate 1\n force_emission true\n time_to_live 100\n"
    "   position 3 4 5\n colour 1 0 0 1\n velocity 0\n}\n"
    "  observer OnEmission seen {\n handler DoPlacementParticle place {\n force_emitter burst\n"
    "   number_of_particles 5\n inherit_colour true\n}\n"
    "   handler DoEnableComponent off {\n enable_component emitter_component spare false\n}\n}\n"
    " }\n"
    "}\n";

// Both emitters of b have rate 0, so its five particles can only come from the handler in a. They
// must appear at (3, 4, 5), where a's particle was emitted, and carry its red.
TEST(PSHandlerScript, PlacementIntoASiblingInheritsColourAndEnableSwitchesAnEmitter) {
  HandlerScript script(kSiblingScript);
  PSParticleSystem3D* a = script.technique("a");
  PSParticleSystem3D* b = script.technique("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  script.system_->startParticleSystem();
  // One frame is enough: b is updated first and emits nothing, then a emits its particle, the
  // observer fires and b is filled from outside.
  script.frames(1, 0.1f);
  ASSERT_EQ(a->getAliveParticleCount(), 1);
  ASSERT_EQ(b->getAliveParticleCount(), 5);
  for (ge::Particle3D* p : b->getParticlePool().getActiveList()) {
    EXPECT_EQ(p->position, Vec3(3, 4, 5));
    EXPECT_EQ(p->color, Vec4(1, 0, 0, 1));
  }
  // The handler sits in a but the emitter it switches off is in b, so the component is searched
  // for across the techniques of the system.
  EXPECT_FALSE(b->getEmitter("spare")->getEnabled());
  EXPECT_TRUE(b->getEmitter("burst")->getEnabled());
}

TEST(PSHandlerScript, StopSystemStopsEveryTechnique) {
  HandlerScript script(
      "system s {\n technique a {\n  emitter Point e {\n emission_rate 1\n force_emission true\n}\n"
      "  observer OnEmission o {\n handler DoStopSystem {\n}\n}\n }\n"
      " technique b {\n  emitter Point f {\n emission_rate 10\n}\n }\n}\n");
  script.system_->startParticleSystem();
  ASSERT_EQ(script.technique("b")->getState(), ge::ParticleSystem3D::State::Running);
  // Technique a comes first, so its handler stops the system before b has its turn in this frame.
  script.frames(1, 0.1f);
  EXPECT_EQ(script.technique("a")->getState(), ge::ParticleSystem3D::State::Stopped);
  EXPECT_EQ(script.technique("b")->getState(), ge::ParticleSystem3D::State::Stopped);
}

// The placement handler listens to the sibling technique; either side may go first.
TEST(PSHandlerScript, DestroyingEitherSideOfAPlacementIsClean) {
  for (bool emitterSideFirst : {true, false}) {
    HandlerScript script(kSiblingScript);
    PSParticleSystem3D* a = script.technique("a");
    PSParticleSystem3D* b = script.technique("b");
    script.system_->startParticleSystem();
    script.frames(1, 0.1f);
    // The first firing has made the handler a listener of b, which is the link that both orders of
    // destruction must undo.
    ASSERT_EQ(b->getListeners().size(), 1u);
    auto* handler = dynamic_cast<ge::PSDoPlacementParticleEventHandler*>(
        a->getObserver("seen")->getEventHandlerByName("place"));
    ASSERT_NE(handler, nullptr);
    if (emitterSideFirst) {
      // The extra reference keeps b alive through its removal from the parent, so that the release
      // after it is the moment of destruction. From then on b must not be used.
      b->retain();
      script.system_->removeChild(b);
      b->release();  // gone while the handler still listens
      EXPECT_EQ(handler->emitterTechnique, nullptr);
      // Fired by hand with the target gone: the handler has to cope with having no technique to
      // emit into.
      handler->handle(a, static_cast<PSParticle3D*>(a->getParticlePool().getActiveList().front()), 0.1f);
      script.frames(1, 0.1f);
    } else {
      // This destroys the handler as well, so its pointer is dead from here on. It has to sign off
      // from b first, or the next emission would call a listener that no longer exists.
      a->removeAllObservers();  // the handler goes with its observer
      EXPECT_TRUE(b->getListeners().empty());
      // Two more on top of the five placed earlier make 7, and b emits them without any listener.
      b->emitNow(b->getEmitter("burst"), 2);
      EXPECT_EQ(b->getAliveParticleCount(), 7);
    }
  }
}

TEST_F(PSObserverFrames, KindConditions) {
  PSParticle3D p;
  p.direction = Vec3(0, 9.95f, 0);
  // The fixed velocity values match the direction's length, so the observer sees 9.95 as the
  // speed.
  p.emissionVelocity = 9.95f;
  p.emissionScaledDirectionLength = 9.95f;
  auto* velocity = hold(ge::PSOnVelocityObserver::create());
  velocity->compare = ge::Equals;
  velocity->velocityThreshold = 10.0f;
  EXPECT_TRUE(velocity->observe(&p, 0.1f));  // within one percent
  // The difference is now 0.15, more than one percent of 10.1; before it was 0.05 against an
  // allowance of 0.1.
  velocity->velocityThreshold = 10.1f;
  EXPECT_FALSE(velocity->observe(&p, 0.1f));

  auto* position = hold(ge::PSOnPositionObserver::create());
  position->checkY = true;
  position->compareY = ge::GreaterThan;
  position->positionThreshold.y = 5.0f;
  // The threshold is scaled per axis: 5 * 2 = 10 in y, so 9 lies below it and 11 above.
  position->notifyRescaled(Vec3(1, 2, 1));
  p.position = Vec3(0, 9, 0);
  EXPECT_FALSE(position->observe(&p, 0.1f));  // the threshold scales to 10
  p.position.y = 11.0f;
  EXPECT_TRUE(position->observe(&p, 0.1f));

  auto* flags = hold(ge::PSOnEventFlagObserver::create());
  // The mask 6 joins the bits 2 and 4. One shared bit is enough: the collided flag is among them,
  // the expired flag is not.
  flags->eventFlagMask = 6;
  p.eventFlags = PSParticle3D::Collided;
  EXPECT_TRUE(flags->observe(&p, 0.1f));
  p.eventFlags = PSParticle3D::Expired;
  EXPECT_FALSE(flags->observe(&p, 0.1f));

  auto* random = hold(ge::PSOnRandomObserver::create());
  // The condition holds when the draw is above the threshold. No draw exceeds 1, so it never fires
  // there, while -0.1 is below each draw. No particle is needed for this kind.
  random->randomThreshold = 1.0f;
  bool any = false;
  for (int i = 0; i < 100; ++i) any = any || random->observe(nullptr, 0.1f);
  EXPECT_FALSE(any);
  random->randomThreshold = -0.1f;
  EXPECT_TRUE(random->observe(nullptr, 0.1f));

  auto* time = hold(ge::PSOnTimeObserver::create());
  // The age is the total life minus what is left: 2 - 2 = 0 at first, then 2 - 1.5 = 0.5. Without
  // a particle there is no age and the condition is false.
  p.totalTimeToLive = 2.0f;
  p.timeToLive = 2.0f;
  EXPECT_FALSE(time->observe(&p, 0.1f));  // age 0 is not above 0
  p.timeToLive = 1.5f;
  EXPECT_TRUE(time->observe(&p, 0.1f));
  EXPECT_FALSE(time->observe(nullptr, 0.1f));
}

TEST_F(PSObserverFrames, ParticleHandlers) {
  PSParticle3D p;
  p.direction = Vec3(0, 10, 0);
  p.timeToLive = 4.0f;
  auto* scale = hold(ge::PSDoScaleEventHandler::create());
  scale->setScaleType(ge::PSDoScaleEventHandler::ScaleVelocity);
  scale->setScaleFraction(0.5f);
  scale->handle(nullptr, &p, 1.0f / 60.0f);
  // Velocity grows by fraction times step: 10 * (1 + 0.5 / 60) is about 10.083.
  EXPECT_NEAR(p.direction.y, 10.0f * (1.0f + 0.5f / 60.0f), 1e-5f);
  scale->setScaleType(ge::PSDoScaleEventHandler::ScaleTimeToLive);
  scale->handle(nullptr, &p, 0.5f);
  // Time to live shrinks where velocity grows: 4 * (1 - 0.5 * 0.5) = 3.
  EXPECT_FLOAT_EQ(p.timeToLive, 3.0f);
  scale->handle(nullptr, nullptr, 0.5f);  // no particle: nothing

  auto* freeze = hold(ge::PSDoFreezeEventHandler::create());
  freeze->handle(nullptr, &p, 0.1f);
  EXPECT_TRUE(p.frozen);

  // A disabled affector still runs, with its frame hooks, through the affector handler.
  auto* system = hold(PSParticleSystem3D::create());
  auto* force = ge::PSLinearForceAffector::create();
  force->name = "push";
  force->setForceVector(Vec3(2, 0, 0));
  force->setEnabled(false);
  system->addAffector(force);
  auto* run = hold(ge::PSDoAffectorEventHandler::create());
  // The affector is looked up by name in the system passed to handle(), so the handler need not
  // belong to that system.
  run->affectorName = "push";
  run->prePost = true;
  PSParticle3D q;
  run->handle(system, &q, 0.5f);
  // A force of 2 over a step of 0.5 adds 1 to the direction.
  EXPECT_EQ(q.direction, Vec3(1, 0, 0));
}

// Each inherit flag copies its own fields of the placed-on particle, the emission values
// from the emission values.
TEST_F(PSObserverFrames, PlacementCopiesTheInheritedFields) {
  // The handler's listener call is made directly, with emitter and base particle set by hand, so
  // no technique has to run.
  auto* emitter = hold(ge::PSPointEmitter::create());
  PSParticle3D base;
  // The two orientations and the two colours differ from each other and from the defaults, so a
  // copy from the wrong field would show.
  base.orientation = Quaternion(0, 1, 0, 0);
  base.emissionOrientation = Quaternion(1, 0, 0, 0);
  base.color = Vec4(1, 0, 0, 1);
  base.emissionColor = Vec4(0, 0, 1, 1);
  base.mass = 7.0f;
  struct Case {
    // A pointer to the flag's member lets one loop switch on a different flag for each case.
    bool ge::PSDoPlacementParticleEventHandler::*flag;
    Quaternion orientation, emissionOrientation;
    Vec4 color, emissionColor;
    float mass;
  } cases[] = {
      {&ge::PSDoPlacementParticleEventHandler::inheritOrientation, base.orientation, base.emissionOrientation,
       Vec4(1, 1, 1, 1), Vec4(1, 1, 1, 1), 1.0f},
      {&ge::PSDoPlacementParticleEventHandler::inheritColour, Quaternion(), Quaternion(), base.color,
       base.emissionColor, 1.0f},
      {&ge::PSDoPlacementParticleEventHandler::inheritMass, Quaternion(), Quaternion(), Vec4(1, 1, 1, 1),
       Vec4(1, 1, 1, 1), 7.0f},
  };
  for (const Case& c : cases) {
    // A new handler for each case, so exactly one flag is on. The fields of the other flags must
    // keep their defaults: no rotation, white and mass 1.
    auto* place = hold(ge::PSDoPlacementParticleEventHandler::create());
    place->forceEmitter = emitter;
    place->baseParticle = &base;
    place->*c.flag = true;
    PSParticle3D placed;
    // The placed particle is marked as coming from the handler's own emitter, which ties it to
    // this placement.
    placed.owningEmitter = emitter;
    place->particleEmitted(nullptr, &placed);
    EXPECT_EQ(placed.orientation, c.orientation);
    EXPECT_EQ(placed.emissionOrientation, c.emissionOrientation);
    EXPECT_EQ(placed.color, c.color);
    EXPECT_EQ(placed.emissionColor, c.emissionColor);
    EXPECT_FLOAT_EQ(placed.mass, c.mass);
  }
}

}  // namespace
