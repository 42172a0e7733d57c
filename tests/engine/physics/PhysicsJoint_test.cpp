#include <gtest/gtest.h>

#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <cmath>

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

class PhysicsJointTest : public zxtest::PhysicsTest {
 protected:
  PhysicsBody* place(const Vec2& position, float radius = 5) {
    PhysicsBody* body = PhysicsBody::createCircle(radius);
    Node* node = Node::create();
    node->setPosition(position);
    node->setPhysicsBody(body);
    scene->addChild(node);
    return body;
  }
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
  auto* offset = ge::PhysicsJointSpring::construct(a, b, Vec2(10, 0), Vec2::ZERO, 10, 1);
  world->addJoint(centres);
  world->addJoint(offset);
  settle();
  EXPECT_FLOAT_EQ(100, centres->getRestLength());
  EXPECT_FLOAT_EQ(90, offset->getRestLength());
  offset->setAnchor2(Vec2(1, 2));
  EXPECT_TRUE(offset->getAnchor1().equals(Vec2(10, 0)));
  EXPECT_TRUE(offset->getAnchor2().equals(Vec2(1, 2)));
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
    a->applyImpulse(Vec2(-2, 0));
    b->applyImpulse(Vec2(2, 0));
    frames(1, 1.0f / 60);
    widest = std::max(widest, a->getPosition().distance(b->getPosition()));
  }
  EXPECT_GT(widest, 89.0f);
  EXPECT_LT(widest, 90.5f);
}

TEST_F(PhysicsJointTest, RotaryLimitKeepsTheAngleInRange) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(50, 0));
  a->setDynamic(false);
  settle();
  world->addJoint(ge::PhysicsJointRotaryLimit::construct(a, b, -0.5f, 0.5f));
  // Chipmunk moves before it solves: the angle may pass a limit by one step's turn.
  for (int i = 0; i < 120; ++i) {
    b->applyTorque(i < 60 ? 500.0f : -500.0f);
    frames(1, 1.0f / 60);
    const double angle = cpBodyGetAngle(b->getCpBody());
    ASSERT_LT(angle, 0.55) << i;
    ASSERT_GT(angle, -0.55) << i;
  }
}

TEST_F(PhysicsJointTest, BodiesOfAFixedJointNeverCollide) {
  PhysicsBody* a = place(Vec2(0, 0), 10);
  PhysicsBody* b = place(Vec2(5, 0), 10);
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
  EXPECT_NEAR(20, a->getPosition().x, 1e-3);
  EXPECT_NEAR(20, b->getPosition().x, 1e-3);
  scene->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(PhysicsJointTest, MaxForceReachesEveryConstraint) {
  PhysicsBody* a = place(Vec2(0, 0));
  PhysicsBody* b = place(Vec2(10, 0));
  settle();
  auto* fixed = ge::PhysicsJointFixed::construct(a, b, Vec2(0, 0));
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
  a->getNode()->removeFromParent();
  EXPECT_TRUE(world->getAllJoints().empty());
  EXPECT_TRUE(b->getJoints().empty());
}

}  // namespace
