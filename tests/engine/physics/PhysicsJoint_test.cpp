/*
 * Checks joints against a real Chipmunk space: the parameters they keep before and after entering
 * it, the limits they hold while bodies are pushed, and what becomes of them when they or their
 * bodies are removed. Tests place bodies through scene nodes, build a joint, hand it to the world
 * and call settle(), a tiny frame in which waiting joints enter the space. Switching a joint on or
 * off also reaches the space by the next settle(). A joint that counts its deletions shows who
 * owns it at each point.
 */
#include <gtest/gtest.h>

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/base/EventDispatcher.h"
#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsContact.h"
#include "engine/physics/PhysicsJoint.h"
#include "engine/physics/PhysicsWorld.h"
#include "tests/engine/physics/PhysicsFixture.h"

namespace {

using ge::Node;
using ge::PhysicsBody;
using ge::Vec2;

// Shared by every CountedJoint, so a test sets it to zero before it makes one.
int g_jointDeaths = 0;

// A distance joint that counts its deletions.
class CountedJoint : public ge::PhysicsJointDistance {
 public:
  // The joint belongs to the caller until it's given to a world; one that never enters a world, or
  // is removed without destruction, has to be deleted by hand.
  static CountedJoint* make(PhysicsBody* a, PhysicsBody* b) {
    auto* joint = new CountedJoint();
    joint->init(a, b);
    return joint;
  }
  ~CountedJoint() override { ++g_jointDeaths; }
};

class PhysicsJointTest : public zxtest::PhysicsTest {
 protected:
  // The body is attached to its node before the node joins the scene, so it reaches the world
  // through the node and takes the node's position. Removing the node later takes the body out
  // again.
  PhysicsBody* place(const Vec2& position, float radius = 5) {
    PhysicsBody* body = PhysicsBody::createCircle(radius);
    Node* node = Node::create();
    node->setPosition(position);
    node->setPhysicsBody(body);
    scene->addChild(node);
    return body;
  }
  // A step of 1e-8 seconds moves nothing measurable but still runs the frame work that brings
  // waiting joints into the space or takes them out.
  void settle() { frames(1, 1e-8f); }
  static bool linked(PhysicsBody* body, ge::PhysicsJoint* joint) {
    auto& list = body->getJoints();
    return std::find(list.begin(), list.end(), joint) != list.end();
  }
};

TEST_F(PhysicsJointTest, SpringRestLengthIsTheAnchorsDistance) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(100, 0));
  settle();
  auto* centres = ge::PhysicsJointSpring::construct(a, b, Vec2::ZERO, Vec2::ZERO, 10, 1);
  // Anchor 1 sits at (10, 0) in the world and the other at (100, 0), so the rest length is 90,
  // against 100 between the centres.
  auto* offset = ge::PhysicsJointSpring::construct(a, b, Vec2(10, 0), Vec2::ZERO, 10, 1);
  world->addJoint(centres);
  world->addJoint(offset);
  settle();
  EXPECT_FLOAT_EQ(100, centres->getRestLength());
  EXPECT_FLOAT_EQ(90, offset->getRestLength());
  offset->setAnchor2(Vec2(1, 2));
  EXPECT_TRUE(offset->getAnchor1().equals(Vec2(10, 0)));
  EXPECT_TRUE(offset->getAnchor2().equals(Vec2(1, 2)));
  // Without a given range the limit runs from 0 to the distance between the anchors, again 90.
  auto* limit = ge::PhysicsJointLimit::construct(a, b, Vec2(10, 0), Vec2::ZERO);
  world->addJoint(limit);
  settle();
  EXPECT_FLOAT_EQ(0, limit->getMin());
  EXPECT_FLOAT_EQ(90, limit->getMax());
}

TEST_F(PhysicsJointTest, LimitJointKeepsTheDistanceInRangeWhileBodiesArePulledApart) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(50, 0));
  settle();
  world->addJoint(ge::PhysicsJointLimit::construct(a, b, Vec2::ZERO, Vec2::ZERO, 0, 90));
  float widest = 0;
  for (int i = 0; i < 120; ++i) {
    // The opposite impulses are repeated each frame, so the bodies keep pulling on the limit
    // instead of bouncing off it once.
    a->applyImpulse(Vec2(-2, 0));
    b->applyImpulse(Vec2(2, 0));
    frames(1, 1.0f / 60);
    widest = std::max(widest, a->getPosition().distance(b->getPosition()));
  }
  // The lower bound proves that the bodies really reached the limit of 90; without it the test
  // would also pass if they had hardly moved. The half unit above 90 is room for the solver.
  EXPECT_GT(widest, 89.0f);
  EXPECT_LT(widest, 90.5f);
}

TEST_F(PhysicsJointTest, RotaryLimitKeepsTheAngleInRange) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(50, 0));
  // With the first body static, the angle of the second is also the relative angle that the joint
  // limits.
  a->setDynamic(false);
  settle();
  world->addJoint(ge::PhysicsJointRotaryLimit::construct(a, b, -0.5f, 0.5f));
  // Chipmunk moves before it solves: the angle may pass a limit by one step's turn.
  for (int i = 0; i < 120; ++i) {
    // One second of torque each way drives the body against the upper limit and then the lower
    // one.
    b->applyTorque(i < 60 ? 500.0f : -500.0f);
    frames(1, 1.0f / 60);
    const double angle = cpBodyGetAngle(b->getCpBody());
    ASSERT_LT(angle, 0.55) << i;
    ASSERT_GT(angle, -0.55) << i;
  }
}

TEST_F(PhysicsJointTest, BodiesOfAFixedJointNeverCollide) {
  PhysicsBody* a = place(Vec2(0, 0), 10);
  // Two circles of radius 10 with centres 5 apart overlap from the start, so without the joint
  // they would be in contact.
  PhysicsBody* b = place(Vec2(5, 0), 10);
  // A mask of -1 has every bit set, so no contact goes unreported because of the filter.
  a->setContactTestBitmask(-1);
  b->setContactTestBitmask(-1);
  settle();
  int contacts = 0;
  auto* listener = ge::EventListenerPhysicsContact::create();
  listener->onContactBegin = [&](ge::PhysicsContact&) { return ++contacts, true; };
  scene->getEventDispatcher()->addEventListenerWithFixedPriority(listener, 1);
  auto* fixed = ge::PhysicsJointFixed::construct(a, b, Vec2(20, 20));
  world->addJoint(fixed);
  frames(30, 1.0f / 60);
  EXPECT_EQ(0, contacts);
  EXPECT_FALSE(fixed->isCollisionEnabled());
  // The joint brings both bodies to its anchor (20, 20), although they were placed at x = 0 and x
  // = 5.
  EXPECT_NEAR(20, a->getPosition().x, 1e-3);
  EXPECT_NEAR(20, b->getPosition().x, 1e-3);
  scene->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(PhysicsJointTest, MaxForceReachesEveryConstraint) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(10, 0));
  settle();
  auto* fixed = ge::PhysicsJointFixed::construct(a, b, Vec2(0, 0));
  // Set while the joint has not entered the world, so the value has to be stored and handed to
  // both constraints later. The second call, with 70, must reach the constraints that already
  // exist.
  fixed->setMaxForce(50);
  world->addJoint(fixed);
  settle();
  ASSERT_EQ(2u, fixed->getCpConstraints().size());
  for (cpConstraint* c : fixed->getCpConstraints()) EXPECT_EQ(50, cpConstraintGetMaxForce(c));
  fixed->setMaxForce(70);
  for (cpConstraint* c : fixed->getCpConstraints()) EXPECT_EQ(70, cpConstraintGetMaxForce(c));
}

TEST_F(PhysicsJointTest, DisabledJointReturnsWithItsConstraintsAndBodyLinks) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(100, 0));
  settle();
  auto* joint = ge::PhysicsJointDistance::construct(a, b, Vec2::ZERO, Vec2::ZERO);
  world->addJoint(joint);
  settle();
  // The pointer is kept to check that the same constraint leaves the space and comes back, not a
  // new one.
  cpConstraint* c = joint->getCpConstraints().front();
  ASSERT_TRUE(cpSpaceContainsConstraint(world->getCpSpace(), c));
  joint->setEnable(false);
  settle();
  EXPECT_FALSE(cpSpaceContainsConstraint(world->getCpSpace(), c));
  EXPECT_FALSE(linked(a, joint));
  EXPECT_EQ(nullptr, joint->getWorld());
  joint->setEnable(true);
  settle();
  EXPECT_TRUE(cpSpaceContainsConstraint(world->getCpSpace(), c));
  EXPECT_TRUE(linked(a, joint));
  EXPECT_TRUE(linked(b, joint));
  EXPECT_EQ(world, joint->getWorld());
  // The distance holds again.
  b->setVelocity(Vec2(100, 0));
  frames(30, 1.0f / 60);
  EXPECT_NEAR(100, a->getPosition().distance(b->getPosition()), 0.5);
}

TEST_F(PhysicsJointTest, RemovingABodyDeletesItsJoints) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(10, 0));
  settle();
  world->addJoint(ge::PhysicsJointPin::construct(a, b, Vec2(5, 0)));
  settle();
  ASSERT_EQ(1u, world->getAllJoints().size());
  // No settle() follows: the joint must leave the world and the other body's list at once, since
  // it can't work with one body.
  a->getNode()->removeFromParent();
  EXPECT_TRUE(world->getAllJoints().empty());
  EXPECT_TRUE(b->getJoints().empty());
}

TEST_F(PhysicsJointTest, ParametersBeforeTheJointEntersAWorldAreTheStoredOnes) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(100, 0));
  settle();
  auto* limit = ge::PhysicsJointLimit::construct(a, b, Vec2(1, 0), Vec2(0, 2), 5, 80);
  EXPECT_FLOAT_EQ(5, limit->getMin());
  EXPECT_FLOAT_EQ(80, limit->getMax());
  EXPECT_TRUE(limit->getAnchor1().equals(Vec2(1, 0)));
  limit->setMax(60);
  limit->setAnchor2(Vec2(0, 3));
  auto* spring = ge::PhysicsJointSpring::construct(a, b, Vec2::ZERO, Vec2::ZERO, 10, 1);
  EXPECT_FLOAT_EQ(10, spring->getStiffness());
  EXPECT_FLOAT_EQ(0, spring->getRestLength());  // measured when it enters
  // This value doesn't last: entering the world measures the rest length afresh, so 100 is
  // expected below and not 50. The damping set next is kept.
  spring->setRestLength(50);
  spring->setDamping(3);
  auto* gear = ge::PhysicsJointGear::construct(a, b, 0.5f, 2);
  gear->setRatio(3);
  auto* motor = ge::PhysicsJointMotor::construct(a, b, 1.5f);
  EXPECT_FLOAT_EQ(1.5f, motor->getRate());
  for (ge::PhysicsJoint* joint : std::initializer_list<ge::PhysicsJoint*>{limit, spring, gear, motor})
    world->addJoint(joint);
  settle();
  EXPECT_FLOAT_EQ(5, limit->getMin());
  EXPECT_FLOAT_EQ(60, limit->getMax());
  EXPECT_TRUE(limit->getAnchor2().equals(Vec2(0, 3)));
  EXPECT_FLOAT_EQ(100, spring->getRestLength());
  EXPECT_FLOAT_EQ(3, spring->getDamping());
  EXPECT_FLOAT_EQ(3, gear->getRatio());
  EXPECT_FLOAT_EQ(0.5f, gear->getPhase());
  EXPECT_FLOAT_EQ(1.5f, motor->getRate());
}

TEST_F(PhysicsJointTest, JointDeletedByItsCreatorLeavesItsBodies) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(10, 0));
  // The joint never entered a world, so its destructor alone has to take it off the lists of both
  // bodies.
  delete ge::PhysicsJointPin::construct(a, b, Vec2(5, 0));
  EXPECT_TRUE(a->getJoints().empty());
  EXPECT_TRUE(b->getJoints().empty());
}

// Wherever a joint of the world waits (to enter the space, in it, switched off), removing
// one of its bodies, all bodies or the joint itself with destruction deletes it at once,
// and the next frames run on after its bodies are gone.
TEST_F(PhysicsJointTest, RemovedJointsGoWhereverTheyWait) {
  enum class Where { Waiting, InSpace, SwitchedOff };
  enum class How { BodyNodeRemoved, AllBodiesRemoved, JointRemoved };
  const struct {
    Where where;
    How how;
  } cases[] = {
      {Where::Waiting, How::BodyNodeRemoved},   {Where::InSpace, How::BodyNodeRemoved},
      {Where::SwitchedOff, How::BodyNodeRemoved}, {Where::InSpace, How::AllBodiesRemoved},
      {Where::Waiting, How::JointRemoved},       {Where::SwitchedOff, How::JointRemoved},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index++);
    g_jointDeaths = 0;
    PhysicsBody* a = place(Vec2(0, 0));
    PhysicsBody* b = place(Vec2(100, 0));
    settle();
    // Once the pool has let go, removing a node from the scene destroys it together with its body,
    // which is what these cases need.
    drainPool();  // the nodes are the scene's alone
    CountedJoint* joint = CountedJoint::make(a, b);
    world->addJoint(joint);
    // Without this frame the joint is still waiting to enter the space.
    if (c.where != Where::Waiting) settle();
    // No frame follows, so the removal below comes before any frame has dealt with the switch.
    if (c.where == Where::SwitchedOff) joint->setEnable(false);
    // The nodes are fetched now because the bodies may no longer be there to ask after the
    // removal.
    Node* na = a->getNode();
    Node* nb = b->getNode();
    if (c.how == How::BodyNodeRemoved) na->removeFromParent();
    if (c.how == How::AllBodiesRemoved) world->removeAllBodies();
    if (c.how == How::JointRemoved) world->removeJoint(joint, true);
    // Checked before any frame runs: the deletion is immediate and not left for the next step.
    EXPECT_EQ(1, g_jointDeaths);
    // In the other case this node is already removed and its pointer must not be used again.
    if (c.how != How::BodyNodeRemoved) na->removeFromParent();
    nb->removeFromParent();  // both bodies are gone
    frames(2, 1.0f / 60);
    EXPECT_TRUE(world->getAllJoints().empty());
    // Still one: the later frames found no leftover entry for the joint and did not delete it
    // twice.
    EXPECT_EQ(1, g_jointDeaths);
  }
}

TEST_F(PhysicsJointTest, WaitingJointRemovedWithoutDestructionStaysOut) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(100, 0));
  settle();
  g_jointDeaths = 0;
  CountedJoint* joint = CountedJoint::make(a, b);
  world->addJoint(joint);
  world->removeJoint(joint, false);
  settle();
  EXPECT_TRUE(world->getAllJoints().empty());
  // The joint was taken back before a frame ran, so its constraints were never built.
  EXPECT_TRUE(joint->getCpConstraints().empty());
  EXPECT_EQ(0, g_jointDeaths);
  delete joint;  // the caller's again
  EXPECT_TRUE(a->getJoints().empty());
}

}  // namespace
