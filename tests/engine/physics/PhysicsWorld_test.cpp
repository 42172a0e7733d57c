/*
 * Checks a physics world by driving it through a scene graph and comparing positions, velocities
 * and contact callbacks with values worked out by hand. Bodies reach the world on nodes; running
 * frames then flushes waiting bodies, pushes node transforms into bodies and steps Chipmunk. A
 * frame of 1e-8 seconds does the first two without the step, so many tests use it to settle their
 * setup. Contact results arrive through listeners on the scene's event dispatcher, which capture
 * test locals and so have to be removed again. Two filter tests skip the simulation and dispatch
 * contacts they construct themselves.
 */
#include <gtest/gtest.h>

#include <chipmunk/chipmunk.h>

#include <cmath>
#include <functional>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/ProtectedNode.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventDispatcher.h"
#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsContact.h"
#include "engine/physics/PhysicsWorld.h"
#include "tests/engine/physics/PhysicsFixture.h"

namespace {

using ge::Node;
using ge::PhysicsBody;
using ge::PhysicsContact;
using ge::PhysicsMaterial;
using ge::Vec2;

class PhysicsWorldTest : public zxtest::PhysicsTest {
 protected:
  /// A node at position carrying body, added to the scene.
  Node* place(PhysicsBody* body, const Vec2& position) {
    Node* node = Node::create();
    node->setPosition(position);
    // The body is attached before the node joins the scene, so addChild brings both in together.
    // The body still waits for the next flush before it is in the Chipmunk space.
    node->setPhysicsBody(body);
    scene->addChild(node);
    return node;
  }
  // Asks Chipmunk itself rather than body->getWorld(), because the two can differ: a body just
  // added has a world but is not in the space yet, and one removed during a step is still in the
  // space.
  bool inSpace(PhysicsBody* body) const {
    return cpSpaceContainsBody(world->getCpSpace(), body->getCpBody());
  }
  /// Registers a listener that appends one letter per phase (B, P, Q, S) to log.
  ge::EventListenerPhysicsContact* record(std::string* log) {
    auto* listener = ge::EventListenerPhysicsContact::create();
    listener->onContactBegin = [log](PhysicsContact&) { *log += 'B'; return true; };
    listener->onContactPreSolve = [log](PhysicsContact&, ge::PhysicsContactPreSolve&) {
      *log += 'P';
      return true;
    };
    listener->onContactPostSolve = [log](PhysicsContact&, const ge::PhysicsContactPostSolve&) {
      *log += 'Q';
    };
    listener->onContactSeparate = [log](PhysicsContact&) { *log += 'S'; };
    scene->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
    return listener;
  }
  // The listeners go first because the loop still needs scene, which belongs to the base fixture.
  // Fixed-priority listeners are tied to no node, so removing the nodes would not remove them.
  void TearDown() override {
    for (auto* listener : listeners_) scene->getEventDispatcher()->removeEventListener(listener);
    PhysicsTest::TearDown();
  }
  // Listeners for TearDown to remove. A test that removes its own listener leaves it out of this
  // list.
  std::vector<ge::EventListener*> listeners_;
};

// Chipmunk 7 moves bodies with the velocity they had before the step, then updates the
// velocity: v_n = g n dt, y_n = y0 + g dt^2 n (n - 1) / 2.
TEST_F(PhysicsWorldTest, FallingCircleFollowsTheIntegratorsClosedForm) {
  world->setGravity(Vec2(0, -98));
  PhysicsBody* body = PhysicsBody::createCircle(5);
  Node* node = place(body, Vec2(50, 100));
  const double dt = 1.0 / 60;
  for (int n = 1; n <= 60; ++n) {
    frames(1, static_cast<float>(dt));
    // After one frame the velocity is -98 / 60 = -1.633 but y is still 100, because the position
    // moved with the old velocity of 0. After two frames y is 100 - 98 / 3600 = 99.973.
    ASSERT_NEAR(-98 * n * dt, body->getVelocity().y, 1e-4) << n;
    ASSERT_NEAR(100 - 98 * dt * dt * n * (n - 1) / 2, body->getPosition().y, 1e-4) << n;
  }
  EXPECT_NEAR(50, body->getPosition().x, 1e-6);
  // The node follows its body when it is visited, without asking for another push.
  body->setAngularVelocity(1);
  // 30 frames of 1/60 at 1 radian per second turn the body by 0.5 radian, about 28.65 degrees.
  // Chipmunk counts counterclockwise as positive and the node clockwise, hence the minus sign
  // below.
  frames(30, static_cast<float>(dt));
  ASSERT_FALSE(world->isBodyTransformDirty());
  node->syncTransformFromPhysicsBody(ge::Mat4::IDENTITY, 0);
  EXPECT_NEAR(body->getPosition().y, node->getPosition().y, 1e-4);
  EXPECT_NEAR(-0.5 * 180 / 3.14159265, node->getRotation(), 1e-3);  // clockwise degrees
  // Pulling the pose moves and turns the node, yet it must not count as a move made from outside.
  // Otherwise the world would push the node's pose back into the body it has just come from.
  EXPECT_FALSE(world->isBodyTransformDirty());
}

// The surfaces start 20 apart and close at 80 per second, so the circles meet after about 0.25 s,
// well inside the 60 frames. With equal masses and full restitution each one leaves with the
// other's velocity.
TEST_F(PhysicsWorldTest, ElasticCirclesExchangeVelocitiesHeadOn) {
  const PhysicsMaterial bouncy(1, 1, 0);
  PhysicsBody* a = PhysicsBody::createCircle(10, bouncy);
  PhysicsBody* b = PhysicsBody::createCircle(10, bouncy);
  place(a, Vec2(0, 50));
  place(b, Vec2(40, 50));
  frames(1, 1e-8f);  // enter the space without stepping
  a->setVelocity(Vec2(30, 0));
  b->setVelocity(Vec2(-50, 0));
  frames(60, 1.0f / 60);
  EXPECT_NEAR(-50, a->getVelocity().x, 1e-3);
  EXPECT_NEAR(30, b->getVelocity().x, 1e-3);
  // The sum stays at 30 - 50 = -20, so momentum is kept even if the exchange itself were slightly
  // off.
  EXPECT_NEAR(-20, a->getVelocity().x + b->getVelocity().x, 1e-3);  // equal masses
}

TEST_F(PhysicsWorldTest, UpdateRateSpeedAndSubsteps) {
  world->setGravity(Vec2(0, -60));
  PhysicsBody* body = PhysicsBody::createCircle(1);
  place(body, Vec2(0, 0));
  // With a rate of 3 the world gathers three frames and steps once with their total, multiplied by
  // the speed: 3 / 60 * 2 = 0.1 s, which adds -6 to the velocity.
  world->setUpdateRate(3);
  world->setSpeed(2);
  frames(2, 1.0f / 60);
  // Two frames are only gathered, so gravity has not acted yet and the comparison can be exact.
  EXPECT_EQ(0, body->getVelocity().y);
  frames(1, 1.0f / 60);
  EXPECT_NEAR(-60 * 3.0 / 60 * 2, body->getVelocity().y, 1e-4);
  frames(3, 1.0f / 60);  // the accumulated time started again from 0
  // Six frames make two steps and a velocity of -12. If the gathered time were not reset after the
  // first step, the second one would be longer and the velocity too large.
  EXPECT_NEAR(-60 * 6.0 / 60 * 2, body->getVelocity().y, 1e-4);

  world->setUpdateRate(5);
  // Substeps and an update rate above 1 exclude each other: asking for 4 substeps puts the rate of
  // 5 back to 1.
  world->setSubsteps(4);
  EXPECT_EQ(1, world->getUpdateRate());
  // A count of 0 is ignored and the 4 set before stays, so a step is never divided by zero.
  world->setSubsteps(0);
  EXPECT_EQ(4, world->getSubsteps());
  world->setSpeed(1);
  const float y = body->getPosition().y;
  const float v = body->getVelocity().y;
  frames(1, 1.0f / 60);
  // Four steps of 1/240.
  const double dt = 1.0 / 240;
  EXPECT_NEAR(v - 60 * 4 * dt, body->getVelocity().y, 1e-4);
  // Each substep moves with the velocity from before it, so gravity contributes 0 + 1 + 2 + 3 = 6
  // times 60 * dt * dt. From v = -12 that is -0.2 from the velocity and -0.00625 from gravity.
  EXPECT_NEAR(y + 4 * v * dt - 60 * dt * dt * 6, body->getPosition().y, 1e-4);
}

TEST_F(PhysicsWorldTest, TinyDeltaAppliesPendingBodiesWithoutStepping) {
  world->setGravity(Vec2(0, -98));
  PhysicsBody* body = PhysicsBody::createCircle(1);
  place(body, Vec2(0, 0));
  EXPECT_FALSE(inSpace(body));
  // The delta is too short to step but still flushes the waiting bodies. A real step would leave a
  // velocity of about -98e-8, which the exact comparison with 0 below would catch.
  frames(1, 1e-8f);
  EXPECT_TRUE(inSpace(body));
  EXPECT_EQ(0, body->getVelocity().y);
  // Removing the node takes the body out of the world.
  body->getNode()->removeFromParent();
  // No frame runs between the removal and this check: outside a step the body leaves the space at
  // once. Inside a step it has to wait, as the test of removal in a listener shows.
  EXPECT_FALSE(inSpace(body));
  EXPECT_EQ(nullptr, body->getWorld());
  EXPECT_EQ(0, world->getAllBodies().size());
}

TEST_F(PhysicsWorldTest, BoxLandingAndLiftedSeesBeginPreSolvePostSolveSeparate) {
  world->setGravity(Vec2(0, -98));
  const PhysicsMaterial dull(1, 0, 1);  // no bounce
  PhysicsBody* ground = PhysicsBody::createEdgeSegment(Vec2(-100, 0), Vec2(100, 0), dull);
  place(ground, Vec2(0, 0));
  PhysicsBody* box = PhysicsBody::createBox(ge::Size(10, 10), dull);
  // The box's lower edge starts at y 5 and needs about a third of a second to reach the ground, so
  // it has come to rest long before the 60 frames are over.
  place(box, Vec2(0, 10));
  // -1 sets every bit. Both sides need a mask that covers the other's category, or the pair's
  // contacts would not be reported.
  ground->setContactTestBitmask(-1);
  box->setContactTestBitmask(-1);
  std::string log;
  listeners_.push_back(record(&log));
  int points = 0;
  Vec2 normal;
  auto* resting = ge::EventListenerPhysicsContact::create();
  // Overwritten in each pre-solve, so after the frames these hold the values of the last one, when
  // the box is at rest and not just touching down.
  resting->onContactPreSolve = [&](PhysicsContact& c, ge::PhysicsContactPreSolve&) {
    points = c.getContactData()->count;
    normal = c.getContactData()->normal;
    return true;
  };
  scene->getEventDispatcher()->addEventListenerWithFixedPriority(resting, 2);
  listeners_.push_back(resting);
  frames(60, 1.0f / 60);
  EXPECT_EQ(2, points);  // a flat box rests on two corners
  // Only the size is compared, because the sign depends on which of the two shapes the contact
  // names first.
  EXPECT_NEAR(1, std::fabs(normal.y), 1e-4);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ('B', log[0]);
  // No separation may be logged while the box rests. Together with the repeated PQ below this
  // shows one lasting contact, not a series of short ones.
  EXPECT_EQ(std::string::npos, log.find('S'));
  EXPECT_NE(std::string::npos, log.find("PQPQ"));
  box->setPosition(Vec2(0, 200));  // lifted
  frames(1, 1.0f / 60);
  EXPECT_EQ('S', log.back());
  // Between the leading B and the closing S the log must consist of whole PQ pairs. For BPQPQS the
  // loop looks at 1 and 3 and stops at 5; a post-solve missing from the end, as in BPQPS, would
  // give PS at 3 and fail.
  for (size_t i = 1; i + 1 < log.size(); i += 2) ASSERT_EQ("PQ", log.substr(i, 2)) << log;
}

// A begin answer of false lets the box fall through the ground: no pre- or post-solve for
// the pair, but its separation still arrives.
TEST_F(PhysicsWorldTest, RefusedBeginPassesThroughAndStillSeparates) {
  world->setGravity(Vec2(0, -98));
  PhysicsBody* ground = PhysicsBody::createEdgeSegment(Vec2(-100, 0), Vec2(100, 0));
  place(ground, Vec2(0, 0));
  PhysicsBody* box = PhysicsBody::createBox(ge::Size(10, 10));
  place(box, Vec2(0, 10));
  ground->setContactTestBitmask(-1);
  box->setContactTestBitmask(-1);
  std::string log;
  auto* listener = record(&log);
  // Replaces only the begin answer. The other three callbacks stay in place, so an unwanted
  // pre-solve or post-solve would still show up in the log.
  listener->onContactBegin = [&log](PhysicsContact&) { log += 'B'; return false; };
  listeners_.push_back(listener);
  frames(60, 1.0f / 60);
  EXPECT_EQ("BS", log);
  // With nothing in its way the box falls 98 / 3600 * 1770 = 48.2 in 60 frames, from 10 to about
  // -38. Held by the ground it would stay above 0.
  EXPECT_LT(box->getPosition().y, -10.0f) << "the box was held by the ground";
}

// A clone hears what the original hears, with its filter and its callbacks; a listener
// without callbacks is not available.
TEST_F(PhysicsWorldTest, ClonedListenersKeepTheirFilterAndCallbacks) {
  PhysicsBody* a = PhysicsBody::createCircle(10);
  PhysicsBody* b = PhysicsBody::createCircle(10);
  PhysicsBody* c = PhysicsBody::createCircle(10);
  b->setGroup(3);
  place(a, Vec2(0, 0));
  place(b, Vec2(100, 0));
  place(c, Vec2(200, 0));
  // The circles are 100 apart and no frame runs, so the simulation reports nothing. The shapes are
  // only needed to construct contacts by hand.
  ge::PhysicsShape* sa = a->getShapes().at(0);
  ge::PhysicsShape* sb = b->getShapes().at(0);
  ge::PhysicsShape* sc = c->getShapes().at(0);
  // The listeners add 1, 10 and 100, so the total tells which callback ran and how often.
  int heard = 0;
  auto* group = ge::EventListenerPhysicsContactWithGroup::create(3);
  EXPECT_FALSE(group->checkAvailable());
  group->onContactSeparate = [&heard](PhysicsContact&) { ++heard; };
  EXPECT_TRUE(group->checkAvailable());
  auto* bodies = ge::EventListenerPhysicsContactWithBodies::create(a, c);
  bodies->onContactSeparate = [&heard](PhysicsContact&) { heard += 10; };
  auto* shapes = ge::EventListenerPhysicsContactWithShapes::create(sb, sc);
  shapes->onContactSeparate = [&heard](PhysicsContact&) { heard += 100; };
  // heardA and heardB are a pair the filter accepts, otherA and otherB one it rejects. For the
  // group filter one member is enough: only b has group 3. The bodies and shapes filters get their
  // accepted pair in the reverse of the order they were created with.
  const struct {
    ge::EventListenerPhysicsContact* original;
    ge::PhysicsShape* heardA;
    ge::PhysicsShape* heardB;
    ge::PhysicsShape* otherA;
    ge::PhysicsShape* otherB;
    int count;
  } cases[] = {
      {group, sa, sb, sa, sc, 1},
      {bodies, sc, sa, sa, sb, 10},
      {shapes, sc, sb, sa, sb, 100},
  };
  auto* dispatcher = scene->getEventDispatcher();
  for (const auto& k : cases) {
    ge::EventListenerPhysicsContact* copy = k.original->clone();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(k.original, copy);
    EXPECT_TRUE(copy->hitTest(k.heardA, k.heardB));
    EXPECT_FALSE(copy->hitTest(k.otherA, k.otherB));
    // Only the copy is registered, never the original, so whatever is counted came through the
    // callbacks that were cloned.
    dispatcher->addEventListenerWithFixedPriority(copy, 1);
    for (ge::PhysicsShape* other : {k.otherB, k.heardB}) {
      heard = 0;
      ge::PhysicsShape* first = other == k.heardB ? k.heardA : k.otherA;
      PhysicsContact* contact = PhysicsContact::construct(first, other);
      ASSERT_NE(nullptr, contact);
      // The event code selects the callback to run, and separation is the only one these listeners
      // have set.
      contact->setEventCode(PhysicsContact::EventCode::SEPARATE);
      dispatcher->dispatchEvent(contact);
      EXPECT_EQ(other == k.heardB ? k.count : 0, heard);
      contact->release();
    }
    dispatcher->removeEventListener(copy);
  }
  // Cloning copies the callbacks and does not move them, so the originals must still be available.
  // The casts give the list one element type.
  for (auto* listener : {static_cast<ge::EventListenerPhysicsContact*>(group),
                         static_cast<ge::EventListenerPhysicsContact*>(bodies),
                         static_cast<ge::EventListenerPhysicsContact*>(shapes)})
    EXPECT_TRUE(listener->checkAvailable());
}

// Group, category, collision and contact-test masks decide collision and notification.
TEST_F(PhysicsWorldTest, FilterTruthTable) {
  struct Side {
    int category, collision, contactTest, group;
  };
  struct Case {
    Side a, b;
    bool collides, notified;
  };
  // One refusal is enough to stop a collision: in the second row a's collision mask 2 misses b's
  // category 1 although b accepts all. Notification also needs both sides: in the sixth row b
  // tests everything, but a's 2 & 1 is 0. In the last row 1 & 1 and 2 & 2 both match.
  const Case cases[] = {
      {{1, -1, -1, 0}, {1, -1, -1, 0}, true, true},
      {{1, 2, -1, 0}, {1, -1, -1, 0}, false, true},     // a does not collide with b's category
      {{1, 2, -1, 3}, {1, 2, -1, 3}, true, true},       // same positive group beats the masks
      {{1, -1, -1, -3}, {1, -1, -1, -3}, false, false},  // same negative group never meets
      {{1, -1, 0, 0}, {1, -1, -1, 0}, true, false},     // a tests no contacts
      {{1, -1, 2, 0}, {1, -1, -1, 0}, true, false},     // a's test mask misses b's category
      {{2, -1, 1, 0}, {1, -1, 2, 0}, true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    PhysicsBody* a = PhysicsBody::createCircle(10);
    PhysicsBody* b = PhysicsBody::createCircle(10);
    a->setGravityEnable(false);
    Node* na = place(a, Vec2(0, 0));
    Node* nb = place(b, Vec2(15, 0));
    // The filters are set before the first frame, so the first step already sees them.
    for (auto [body, side] : {std::pair{a, c.a}, std::pair{b, c.b}}) {
      body->setCategoryBitmask(side.category);
      body->setCollisionBitmask(side.collision);
      body->setContactTestBitmask(side.contactTest);
      body->setGroup(side.group);
    }
    std::string log;
    auto* listener = record(&log);
    frames(5, 1.0f / 60);
    // The circles overlap by 5 from the start (radii 10 + 10, centres 15 apart). If they collide
    // the solver drives a to the left of 0; if not, it stays where it was placed.
    const bool pushed = a->getPosition().x < -1e-3f;
    EXPECT_EQ(c.collides, pushed) << a->getPosition().x;
    EXPECT_EQ(c.notified, !log.empty()) << log;
    // The log ends with this round of the loop, so the listener must go before it does.
    scene->getEventDispatcher()->removeEventListener(listener);
    // Both circles leave as well, or the next row's pair, placed at the same spots, would touch
    // them too.
    na->removeFromParent();
    nb->removeFromParent();
  }
}

TEST_F(PhysicsWorldTest, BodyRemovedInsideAListenerLeavesAtTheNextFlush) {
  PhysicsBody* a = PhysicsBody::createCircle(10);
  PhysicsBody* b = PhysicsBody::createCircle(10);
  a->setContactTestBitmask(-1);
  b->setContactTestBitmask(-1);
  place(a, Vec2(0, 0));
  place(b, Vec2(15, 0));
  bool stillInSpace = false;
  int separations = 0;
  auto* listener = ge::EventListenerPhysicsContact::create();
  listener->onContactBegin = [&](PhysicsContact&) {
    // This runs in the middle of a Chipmunk step, when the space is locked and bodies cannot be
    // taken out. The removal is therefore kept for later, and inSpace must still answer true.
    world->removeBody(b);
    stillInSpace = inSpace(b);
    return true;
  };
  listener->onContactSeparate = [&](PhysicsContact&) { ++separations; };
  scene->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
  listeners_.push_back(listener);
  frames(1, 1.0f / 60);
  EXPECT_TRUE(stillInSpace);
  // The body has already lost its world, although it may leave the space only at the next flush.
  EXPECT_EQ(nullptr, b->getWorld());
  frames(1, 1.0f / 60);
  EXPECT_FALSE(inSpace(b));
  EXPECT_TRUE(inSpace(a));
  // The removal ends the contact, and its separation must be reported once: neither swallowed nor
  // sent again when the body really leaves.
  EXPECT_EQ(1, separations);
}

TEST_F(PhysicsWorldTest, ListenersFilterByBodiesAndGroupAndLastAnswerWins) {
  PhysicsBody* a = PhysicsBody::createCircle(10);
  PhysicsBody* b = PhysicsBody::createCircle(10);
  a->setContactTestBitmask(-1);
  b->setContactTestBitmask(-1);
  b->setGroup(3);
  place(a, Vec2(0, 0));
  place(b, Vec2(15, 0));
  int byBodies = 0, byGroup = 0, byOtherGroup = 0;
  auto* bodies = ge::EventListenerPhysicsContactWithBodies::create(b, a);  // either order
  bodies->onContactBegin = [&](PhysicsContact& c) {
    // Begin runs once when the pair first touches, not in each of the three frames, so this count
    // ends at 1.
    ++byBodies;
    EXPECT_EQ(1, c.getContactData()->count);
    return false;
  };
  auto* group = ge::EventListenerPhysicsContactWithGroup::create(3);
  group->onContactSeparate = [&](PhysicsContact&) { ++byGroup; };
  auto* other = ge::EventListenerPhysicsContactWithGroup::create(4);
  other->onContactBegin = [&](PhysicsContact&) { ++byOtherGroup; return true; };
  // other runs last and answers true for the pair it does not hear: the pair collides.
  auto* dispatcher = scene->getEventDispatcher();
  dispatcher->addEventListenerWithFixedPriority(bodies, 1);
  dispatcher->addEventListenerWithFixedPriority(group, 2);
  dispatcher->addEventListenerWithFixedPriority(other, 3);
  listeners_ = {bodies, group, other};
  frames(3, 1.0f / 60);
  EXPECT_EQ(1, byBodies);
  EXPECT_EQ(0, byOtherGroup);
  // bodies answered false, yet a was pushed away: the later true of other decided.
  EXPECT_LT(a->getPosition().x, -1e-3f);
  // Moves b far out of reach so that the contact ends. The group listener hears it because b alone
  // is in group 3; a was given no group.
  b->setPosition(Vec2(300, 0));
  frames(1, 1.0f / 60);
  EXPECT_EQ(1, byGroup);
}

// The body and shape filters hear their pair whichever shape the contact names first,
// and no other pair.
TEST_F(PhysicsWorldTest, PairFiltersHearTheirPairInEitherOrder) {
  PhysicsBody* a = PhysicsBody::createCircle(10);
  PhysicsBody* b = PhysicsBody::createCircle(10);
  PhysicsBody* c = PhysicsBody::createCircle(10);
  place(a, Vec2(0, 0));
  place(b, Vec2(100, 0));
  place(c, Vec2(200, 0));
  ge::PhysicsShape* sa = a->getShapes().at(0);
  ge::PhysicsShape* sb = b->getShapes().at(0);
  ge::PhysicsShape* sc = c->getShapes().at(0);
  int byBodies = 0, byShapes = 0;
  auto* bodies = ge::EventListenerPhysicsContactWithBodies::create(a, b);
  // The comma expression counts the call and then answers false, which makes it distinguishable
  // from the true an unheard contact keeps.
  bodies->onContactBegin = [&](PhysicsContact&) { return ++byBodies, false; };
  auto* shapes = ge::EventListenerPhysicsContactWithShapes::create(sa, sb);
  shapes->onContactBegin = [&](PhysicsContact&) { return ++byShapes, false; };
  // The last row names the same shape twice. Both sides then belong to the pair, but it is not the
  // pair, so a filter that merely looked each one up would wrongly accept it.
  const struct {
    ge::PhysicsShape* first;
    ge::PhysicsShape* second;
    bool heard;
  } cases[] = {{sa, sb, true}, {sb, sa, true}, {sa, sc, false}, {sc, sb, false}, {sa, sa, false}};
  auto* dispatcher = scene->getEventDispatcher();
  for (auto* listener : {static_cast<ge::EventListenerPhysicsContact*>(bodies),
                         static_cast<ge::EventListenerPhysicsContact*>(shapes)}) {
    SCOPED_TRACE(listener == bodies ? "bodies" : "shapes");
    dispatcher->addEventListenerWithFixedPriority(listener, 1);
    for (const auto& k : cases) {
      EXPECT_EQ(k.heard, listener->hitTest(k.first, k.second));
      int& heard = listener == bodies ? byBodies : byShapes;
      heard = 0;
      PhysicsContact* contact = PhysicsContact::construct(k.first, k.second);
      ASSERT_NE(nullptr, contact);
      contact->setEventCode(PhysicsContact::EventCode::BEGIN);
      dispatcher->dispatchEvent(contact);
      EXPECT_EQ(k.heard ? 1 : 0, heard);
      EXPECT_EQ(!k.heard, contact->getResult()) << "the callback's answer, else true";
      contact->release();
    }
    dispatcher->removeEventListener(listener);
  }
}

TEST_F(PhysicsWorldTest, QueriesStopWhenTheCallbackSaysSo) {
  // No frame runs in this test, and the queries still have to find the circles that were just
  // placed.
  place(PhysicsBody::createCircle(5), Vec2(20, 0));
  place(PhysicsBody::createCircle(5), Vec2(40, 0));
  place(PhysicsBody::createCircle(5), Vec2(40, 1));
  int hits = 0;
  world->rayCast(
      [&](ge::PhysicsWorld&, const ge::PhysicsRayCastInfo& info, void* data) {
        ++hits;
        EXPECT_EQ(&hits, data);
        // The ray is 100 long and starts at x 0, so the fraction times 100 is the x of the hit.
        // The circle at 20 with radius 5 is entered at 15, which is a fraction of 0.15.
        EXPECT_NEAR(info.contact.x, info.fraction * 100, 1e-3);
        return false;
      },
      Vec2(0, 0), Vec2(100, 0), &hits);
  // All three circles cross the ray, the one at y 1 included, so a count of 1 shows that the false
  // answer ended the query.
  EXPECT_EQ(1, hits);
  int all = 0;
  world->rayCast([&](ge::PhysicsWorld&, const ge::PhysicsRayCastInfo&, void*) { return ++all, true; },
                 Vec2(0, 0), Vec2(100, 0), nullptr);
  EXPECT_EQ(3, all);
  // The point is 0.5 away from the centres of both circles at x 40 and inside both, so stopping
  // after the first makes a difference.
  int points = 0;
  world->queryPoint([&](ge::PhysicsWorld&, ge::PhysicsShape&, void*) { return ++points, false; },
                    Vec2(40, 0.5f), nullptr);
  EXPECT_EQ(1, points);
  EXPECT_EQ(2, world->getShapes(Vec2(40, 0.5f)).size());
  EXPECT_NE(nullptr, world->getShape(Vec2(20, 0)));
  EXPECT_EQ(nullptr, world->getShape(Vec2(0, 30)));
  // The rectangle spans x 10 to 30 and holds the circle at 20. The other two begin at x 35.
  int boxed = 0;
  world->queryRect([&](ge::PhysicsWorld&, ge::PhysicsShape&, void*) { return ++boxed, true; },
                   ge::Rect(10, -10, 20, 20), nullptr);
  EXPECT_EQ(1, boxed);
}

TEST_F(PhysicsWorldTest, StaticBodyMadeDynamicAgainFalls) {
  world->setGravity(Vec2(0, -98));
  PhysicsBody* body = PhysicsBody::createCircle(5);
  place(body, Vec2(0, 100));
  frames(1, 1.0f / 60);
  body->setDynamic(false);
  frames(10, 1.0f / 60);
  const float y = body->getPosition().y;
  // Ten frames of gravity leave no velocity, so the fall below starts from rest.
  EXPECT_EQ(0, body->getVelocity().y);
  body->setDynamic(true);
  frames(10, 1.0f / 60);
  EXPECT_TRUE(inSpace(body));
  // Ten steps from rest drop the body by 98 / 3600 * 45 = 1.225. Nine would give only 0.98, so the
  // body has to fall again from the very first frame.
  EXPECT_LT(body->getPosition().y, y - 1);
}

TEST_F(PhysicsWorldTest, DampingScalesVelocityAndClampsAtZero) {
  PhysicsBody* body = PhysicsBody::createCircle(5);
  place(body, Vec2(0, 0));
  frames(1, 1e-8f);
  body->setLinearDamping(0.5f);
  body->setVelocity(Vec2(10, 0));
  // With automatic stepping off, the test chooses the length of the step itself.
  world->setAutoStep(false);
  world->step(0.6f);
  // Damping multiplies the velocity by 1 - 0.6 * 0.5 = 0.7, which leaves 7.
  EXPECT_NEAR(10 * (1 - 0.6 * 0.5), body->getVelocity().x, 1e-4);
  body->setLinearDamping(2);
  world->step(0.6f);
  // Here the factor would be 1 - 0.6 * 2 = -0.2 and would turn the body round. It is held at 0, so
  // the body stops.
  EXPECT_EQ(0, body->getVelocity().x);
}

TEST_F(PhysicsWorldTest, NodeMovesAreNotLostAndChildrenFollowTheirParents) {
  PhysicsBody* body = PhysicsBody::createCircle(5);
  Node* parent = Node::create();
  parent->setPosition(Vec2(100, 0));
  Node* child = Node::create();
  child->setContentSize(ge::Size(10, 10));
  child->setPosition(Vec2(5, 5));
  child->setPhysicsBody(body);
  parent->addChild(child);
  scene->addChild(parent);
  frames(1, 1e-8f);
  // The body sits at the child's content centre in world space.
  EXPECT_TRUE(body->getPosition().equals(Vec2(110, 10))) << body->getPosition().x;
  // Only the parent moves. The child's own position is unchanged, so the body can reach 210 only
  // if the push works through the whole chain of parents.
  parent->setPosition(Vec2(200, 0));
  frames(1, 1e-8f);
  EXPECT_TRUE(body->getPosition().equals(Vec2(210, 10)));
  EXPECT_EQ(world, child->getPhysicsWorld());
  EXPECT_EQ(world, parent->getPhysicsWorld());
  // Taking out the parent clears the world from the nodes below it and from their bodies at once,
  // without a frame.
  parent->removeFromParent();
  EXPECT_EQ(nullptr, child->getPhysicsWorld());
  EXPECT_EQ(nullptr, body->getWorld());
}

TEST_F(PhysicsWorldTest, OnlyMovesAboveABodyAskForAPush) {
  Node* holder = Node::create();
  Node* carrier = Node::create();
  carrier->setPhysicsBody(PhysicsBody::createCircle(5));
  holder->addChild(carrier);  // the body is counted up to the holder
  Node* bare = Node::create();
  scene->addChild(holder);
  scene->addChild(bare);
  // Each ancestor keeps a count of the bodies at or below it. A move needs a push only where that
  // count is not 0, which is what the table below checks.
  EXPECT_EQ(1, holder->getPhysicsBodyAssociatedWith());
  EXPECT_EQ(1, scene->getPhysicsBodyAssociatedWith());
  frames(1, 1e-8f);
  struct Case {
    const char* what;
    std::function<void()> move;
    bool push;
  };
  const Case cases[] = {
      {"node without a body below", [&] { bare->setPosition(Vec2(7, 7)); }, false},
      {"scale of that node", [&] { bare->setScale(2); }, false},
      {"ancestor of the body", [&] { holder->setPosition(Vec2(3, 4)); }, true},
      {"the body's node", [&] { carrier->setRotation(30); }, true},
  };
  for (const Case& item : cases) {
    // Cleared before each move, so a push asked for by an earlier row cannot pass for this one's.
    world->setBodyTransformDirty(false);
    item.move();
    EXPECT_EQ(item.push, world->isBodyTransformDirty()) << item.what;
  }
  // Detaching the body lowers the count all the way up, and moving the holder afterwards asks for
  // nothing.
  carrier->setPhysicsBody(nullptr);
  EXPECT_EQ(0, holder->getPhysicsBodyAssociatedWith());
  EXPECT_EQ(0, scene->getPhysicsBodyAssociatedWith());
  world->setBodyTransformDirty(false);
  holder->setPosition(Vec2(9, 9));
  EXPECT_FALSE(world->isBodyTransformDirty());
}

TEST_F(PhysicsWorldTest, ChildEntersARunningSceneAlreadyInItsWorld) {
  // The scene must be running already, so that addChild enters the new children straight away.
  scene->onEnter();
  Node* holder = Node::create();
  Node* carrier = Node::create();
  carrier->setPhysicsBody(PhysicsBody::createCircle(5));
  holder->addChild(carrier);
  ge::PhysicsWorld* seen = nullptr;
  // Starts at -1 so that a callback that never ran is not mistaken for a count of 0.
  int countSeen = -1;
  carrier->setOnEnterCallback([&] {
    seen = carrier->getPhysicsWorld();
    countSeen = scene->getPhysicsBodyAssociatedWith();
  });
  scene->addChild(holder);
  // By the time the child's enter callback runs, the world is assigned and the body is counted, so
  // user code there can rely on both.
  EXPECT_EQ(world, seen);
  EXPECT_EQ(1, countSeen);
  scene->onExit();
}

TEST_F(PhysicsWorldTest, ProtectedChildrenJoinAndLeaveTheWorld) {
  ge::ProtectedNode* widget = ge::ProtectedNode::create();
  scene->addChild(widget);
  Node* part = Node::create();
  PhysicsBody* body = PhysicsBody::createCircle(5);
  part->setPhysicsBody(body);
  widget->addProtectedChild(part, -1, -1);
  // Protected children take another way in than addChild, but the node and its body must get the
  // world just as promptly, with no frame in between.
  EXPECT_EQ(world, part->getPhysicsWorld());
  EXPECT_EQ(world, body->getWorld());
  EXPECT_EQ(0, widget->getPhysicsBodyAssociatedWith());  // this path does not count
  widget->removeProtectedChild(part, true);
  EXPECT_EQ(nullptr, part->getPhysicsWorld());
  EXPECT_EQ(nullptr, body->getWorld());
}

// Notes the visit flags its draw receives.
class FlagNode : public Node {
 public:
  static FlagNode* create() {
    auto* node = new FlagNode();
    node->init();
    node->autorelease();
    return node;
  }
  void draw(ge::Renderer*, const ge::Mat4&, uint32_t flags) override { drawnFlags = flags; }
  // Flags of the latest draw. Bit 1 says that the transform changed since the visit before.
  uint32_t drawnFlags = 0;
};

TEST_F(PhysicsWorldTest, VisitAfterThePushStillSeesTheMove) {
  FlagNode* node = FlagNode::create();
  node->setContentSize(ge::Size(10, 10));
  node->setPhysicsBody(PhysicsBody::createBox(ge::Size(10, 10)));
  scene->addChild(node);
  frames(1, 1e-8f);
  scene->visit(nullptr, ge::Mat4::IDENTITY, 0);
  // The first visit uses up the changes made during setup; the second sees a scene at rest and
  // must draw with the bit clear.
  scene->visit(nullptr, ge::Mat4::IDENTITY, 0);
  EXPECT_EQ(0u, node->drawnFlags & 1) << "nothing moved";
  node->setPosition(Vec2(40, 20));
  frames(1, 1e-8f);  // the world pushes the node's pose into its body
  scene->visit(nullptr, ge::Mat4::IDENTITY, 0);
  EXPECT_EQ(1u, node->drawnFlags & 1) << "the move was lost to the push";
}

TEST_F(PhysicsWorldTest, PullFromTheBodyGoesThroughTheTransformOfTheVisit) {
  // A moved scene: the visit hands its children the scene's transform applied twice, and
  // the push places bodies through that same matrix.
  scene->setPosition(Vec2(10, 0));
  FlagNode* node = FlagNode::create();
  node->setContentSize(ge::Size(10, 10));
  node->setPosition(Vec2(40, 20));
  PhysicsBody* body = PhysicsBody::createBox(ge::Size(10, 10));
  node->setPhysicsBody(body);
  scene->addChild(node);
  frames(1, 1e-8f);
  // 10 of the scene twice, 40 of the node and 5 to the content centre make 65.
  ASSERT_NEAR(65, body->getPosition().x, 1e-3);
  body->setVelocity(Vec2(60, 0));
  // One step of half a second at 60 per second carries the body 30 further, to 95.
  frames(1, 0.5f);
  ASSERT_NEAR(95, body->getPosition().x, 1e-3);
  scene->visit(nullptr, scene->getNodeToParentTransform(), 0);
  // Drawn where the body is: 20 of the visit, 70 of the node, 5 to the content centre.
  EXPECT_NEAR(70, node->getPosition().x, 1e-3);
  EXPECT_NEAR(20, node->getPosition().y, 1e-3);
}

TEST_F(PhysicsWorldTest, TurnedSceneTurnsItsBodiesAndTheirNodesStayAsSet) {
  scene->setRotation(30);
  PhysicsBody* body = PhysicsBody::createBox(ge::Size(10, 10));
  Node* node = place(body, Vec2(40, 20));
  node->setRotation(15);
  frames(1, 1e-8f);
  // The body turns with everything above it, as its position does.
  EXPECT_NEAR(45, body->getRotation(), 1e-3);
  scene->visit(nullptr, scene->getNodeToParentTransform(), 1);
  // The pull has to take the scene's 30 off the body's 45 again, or the node would turn further
  // with each visit.
  EXPECT_NEAR(15, node->getRotation(), 1e-3);
}

// A node kind of its own hears the world's push of transforms, with its parent's scale.
TEST_F(PhysicsWorldTest, NodeKindsHearThePushOfTransforms) {
  struct Listening : Node {
    void updatePhysicsBodyTransform(const ge::Mat4& parentTransform, uint32_t parentFlags,
                                    float parentScaleX, float parentScaleY) override {
      ++pushes;
      scale = parentScaleX;
      // The base call does the ordinary work of the push; the override only watches it.
      Node::updatePhysicsBodyTransform(parentTransform, parentFlags, parentScaleX, parentScaleY);
    }
    int pushes = 0;
    float scale = 0;
  };
  auto* holder = new Listening();
  holder->init();
  holder->autorelease();
  holder->setScale(2);
  scene->addChild(holder);
  PhysicsBody* body = PhysicsBody::createBox(ge::Size(10, 10));
  Node* node = Node::create();
  node->setPosition(Vec2(40, 20));
  node->setPhysicsBody(body);
  holder->addChild(node);
  frames(1, 1e-8f);
  EXPECT_GE(holder->pushes, 1);
  // The argument is the scale from above the holder, which is 1 here. The holder's own 2 would
  // show that its scale had been mixed in too early.
  EXPECT_FLOAT_EQ(1.0f, holder->scale);
}

TEST_F(PhysicsWorldTest, ContactPointLiesHalfwayBetweenTheSurfaces) {
  PhysicsBody* a = PhysicsBody::createCircle(10);
  PhysicsBody* b = PhysicsBody::createCircle(6);
  a->setContactTestBitmask(-1);
  b->setContactTestBitmask(-1);
  place(a, Vec2(0, 0));
  place(b, Vec2(14, 0));  // surfaces at x 10 and 8
  int count = 0;
  Vec2 point, normal;
  bool aFirst = false;
  auto* listener = ge::EventListenerPhysicsContact::create();
  listener->onContactBegin = [&](PhysicsContact& c) {
    count = c.getContactData()->count;
    point = c.getContactData()->points[0];
    normal = c.getContactData()->normal;
    // Which circle becomes shape A is not fixed, so it is noted here and used to choose the
    // expected sign of the normal.
    aFirst = c.getShapeA()->getBody() == a;
    return true;
  };
  scene->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
  listeners_.push_back(listener);
  // In the first step Chipmunk looks for contacts before it solves them, so the circles are still
  // where they were placed and the point is (10 + 8) / 2 = 9.
  frames(1, 1.0f / 60);
  ASSERT_EQ(1, count);
  EXPECT_NEAR(9, point.x, 1e-4);
  EXPECT_NEAR(0, point.y, 1e-4);
  EXPECT_NEAR(aFirst ? 1 : -1, normal.x, 1e-5);  // from shape A towards shape B
}

}  // namespace
