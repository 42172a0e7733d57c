/*
 * Checks the geometry, filters, mass and moment of shapes and bodies, often by comparing the
 * engine's values with those in the Chipmunk objects beneath. No test steps the world; effects are
 * read directly after the setters. A shape's mass is its density times its area, and a body sums
 * up its shapes, so adding, changing, moving or removing a shape must show in the body too. Engine
 * rotation is in degrees and has the opposite sign to Chipmunk's angle in radians.
 */
#include <gtest/gtest.h>

#include <chipmunk/chipmunk.h>

#include <cmath>
#include <vector>

#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsShape.h"
#include "tests/engine/physics/PhysicsFixture.h"

namespace {

using ge::PhysicsBody;
using ge::PhysicsMaterial;
using ge::PhysicsShapeCircle;
using ge::Vec2;
constexpr float kPi = 3.14159265f;

class PhysicsShapeTest : public zxtest::PhysicsTest {};

// getPoints() writes into the caller's buffer, so the vector gets its full size first.
std::vector<Vec2> points(const ge::PhysicsShapePolygon* p) {
  std::vector<Vec2> out(static_cast<size_t>(p->getPointsCount()));
  p->getPoints(out.data());
  return out;
}

TEST_F(PhysicsShapeTest, BoxHasOffsetVerticesAreaCentreAndSize) {
  auto* box = ge::PhysicsShapeBox::create(ge::Size(4, 2), PhysicsMaterial(1, 0, 0), Vec2(1, 0));
  ASSERT_NE(nullptr, box);
  // Half sizes 2 and 1 around the offset (1, 0) give x from -1 to 3 and y from -1 to 1. The order
  // matters: it starts at the lower left and runs clockwise.
  const std::vector<Vec2> expected{{-1, -1}, {-1, 1}, {3, 1}, {3, -1}};
  const std::vector<Vec2> got = points(box);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_FLOAT_EQ(expected[i].x, got[i].x) << i;
    EXPECT_FLOAT_EQ(expected[i].y, got[i].y) << i;
  }
  EXPECT_FLOAT_EQ(8, box->getArea());
  EXPECT_FLOAT_EQ(8, box->getMass());
  EXPECT_TRUE(box->getCenter().equals(Vec2(1, 0)));
  EXPECT_TRUE(box->getOffset().equals(Vec2(1, 0)));
  EXPECT_FLOAT_EQ(4, box->getSize().width);
  EXPECT_FLOAT_EQ(2, box->getSize().height);
  // The Chipmunk polygon covers the same square: (2.5, 0.5) inside, (-1.5, 0) outside.
  EXPECT_TRUE(box->containsPoint(Vec2(2.5f, 0.5f)));
  EXPECT_FALSE(box->containsPoint(Vec2(-1.5f, 0)));
}

TEST_F(PhysicsShapeTest, CircleMassFollowsDensity) {
  auto* circle = PhysicsShapeCircle::create(10, PhysicsMaterial(0, 0, 0));
  EXPECT_NEAR(kPi * 100, circle->getArea(), 1e-3);
  EXPECT_EQ(0, circle->getMass());
  auto* heavy = PhysicsShapeCircle::create(10, PhysicsMaterial(ge::PHYSICS_INFINITY, 0, 0));
  EXPECT_TRUE(std::isinf(heavy->getMass()));
  EXPECT_TRUE(std::isinf(heavy->calculateDefaultMoment()));
  // Moment about the body: m (r^2 / 2 + |offset|^2).
  auto* offset = PhysicsShapeCircle::create(2, PhysicsMaterial(1, 0, 0), Vec2(3, 4));
  // Radius 2 gives 4 / 2 = 2, and the offset (3, 4) gives 9 + 16 = 25.
  EXPECT_NEAR(offset->getMass() * (2 + 25), offset->getMoment(), 1e-3);
}

TEST_F(PhysicsShapeTest, MirroringAPolygonReversesItsVerticesAndBack) {
  const Vec2 tri[3] = {Vec2(0, 0), Vec2(1, 2), Vec2(2, 0)};
  auto* polygon = ge::PhysicsShapePolygon::create(tri, 3, PhysicsMaterial(1, 0, 0));
  ASSERT_NE(nullptr, polygon);
  // Flipping x alone would turn the winding round, so the vertices are also reversed: (0, 0), (-1,
  // 2), (-2, 0) is stored from its last point to its first.
  polygon->setScale(-1, 1);
  std::vector<Vec2> mirrored = points(polygon);
  EXPECT_TRUE(mirrored[0].equals(Vec2(-2, 0)));
  EXPECT_TRUE(mirrored[1].equals(Vec2(-1, 2)));
  EXPECT_TRUE(mirrored[2].equals(Vec2(0, 0)));
  // Chipmunk sees the mirrored triangle.
  EXPECT_TRUE(polygon->containsPoint(Vec2(-1, 0.5f)));
  EXPECT_FALSE(polygon->containsPoint(Vec2(1, 0.5f)));
  // Scale is absolute and not multiplied onto the last one, so 1 restores the first shape,
  // including the vertex order.
  polygon->setScale(1, 1);
  std::vector<Vec2> back = points(polygon);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(back[i].equals(tri[i])) << i;
  EXPECT_TRUE(polygon->containsPoint(Vec2(1, 0.5f)));
}

TEST_F(PhysicsShapeTest, CirclesScaleOnlyEvenly) {
  auto* circle = PhysicsShapeCircle::create(5, PhysicsMaterial(1, 0, 0), Vec2(1, 2));
  // A circle can't become an ellipse, so an uneven scale leaves the radius at 5.
  circle->setScale(2, 3);
  EXPECT_FLOAT_EQ(5, circle->getRadius());
  circle->setScale(2, 2);
  EXPECT_FLOAT_EQ(10, circle->getRadius());
  EXPECT_TRUE(circle->getOffset().equals(Vec2(2, 4)));
  // Area and mass keep their values.
  EXPECT_NEAR(kPi * 25, circle->getArea(), 1e-3);
}

TEST_F(PhysicsShapeTest, EdgeOutlinesCountSegmentsAndPoints) {
  const Vec2 pts[3] = {Vec2(0, 0), Vec2(10, 0), Vec2(10, 10)};
  auto* polygon = ge::PhysicsShapeEdgePolygon::create(pts, 3);
  auto* chain = ge::PhysicsShapeEdgeChain::create(pts, 3);
  // Three points make three segments in the closed polygon but only two in the open chain.
  EXPECT_EQ(3u, polygon->getCpShapes().size());
  EXPECT_EQ(3, polygon->getPointsCount());
  EXPECT_EQ(2u, chain->getCpShapes().size());
  EXPECT_EQ(3, chain->getPointsCount());
  Vec2 out[3];
  chain->getPoints(out);
  EXPECT_TRUE(out[2].equals(Vec2(10, 10)));
  EXPECT_TRUE(std::isinf(polygon->getMass()));
  auto* edge = ge::PhysicsShapeEdgeSegment::create(Vec2(0, 0), Vec2(4, 2));
  EXPECT_TRUE(edge->getCenter().equals(Vec2(2, 1)));
  // Only x is doubled, so the end point (4, 2) becomes (8, 2).
  edge->setScale(2, 1);
  EXPECT_TRUE(edge->getPointB().equals(Vec2(8, 2)));
}

TEST_F(PhysicsShapeTest, OnlyNegativeGroupsReachChipmunk) {
  auto* circle = PhysicsShapeCircle::create(1);
  circle->setGroup(5);
  // Shapes that share a Chipmunk group don't collide with each other, so a positive group is held
  // back and the filter stays at CP_NO_GROUP.
  EXPECT_EQ(CP_NO_GROUP, cpShapeGetFilter(circle->getCpShapes()[0]).group);
  circle->setGroup(-5);
  // cpGroup is unsigned, so the negative number is compared in its converted form.
  EXPECT_EQ(static_cast<cpGroup>(-5), cpShapeGetFilter(circle->getCpShapes()[0]).group);
  EXPECT_EQ(-5, circle->getGroup());
}

TEST_F(PhysicsShapeTest, DensityChangeMovesTheBodyMass) {
  PhysicsBody* body = PhysicsBody::create();
  auto* circle = PhysicsShapeCircle::create(10, PhysicsMaterial(1, 0, 0));
  body->addShape(circle);
  const float area = kPi * 100;
  EXPECT_NEAR(area, body->getMass(), 1e-2);
  // The body's mass must follow from about 314 to about 942 without the shape being added again.
  circle->setDensity(3);
  EXPECT_NEAR(3 * area, body->getMass(), 1e-2);
  EXPECT_NEAR(3, body->getDensity(), 1e-5);
  circle->setDensity(-1);  // refused
  EXPECT_NEAR(3 * area, body->getMass(), 1e-2);
}

// Mass and moment bookkeeping of bodies.
TEST_F(PhysicsShapeTest, BodyMassAndMomentTable) {
  PhysicsBody* body = PhysicsBody::create();
  auto* circle = PhysicsShapeCircle::create(10, PhysicsMaterial(2, 0, 0));
  body->addShape(circle);
  const float area = kPi * 100;
  EXPECT_NEAR(area, body->getArea(), 1e-2);
  EXPECT_NEAR(2 * area, body->getMass(), 1e-2);  // the default 1 is replaced
  // A centred circle has the moment m r^2 / 2, and for radius 10 the factor is 50.
  EXPECT_NEAR(2 * area * 50, body->getMoment(), 1);
  EXPECT_NEAR(2 * area, cpBodyGetMass(body->getCpBody()), 1e-2);

  struct Case {
    float mass;
    bool changes;
  };
  // Zero and negative masses are ignored, and the body keeps its last value.
  for (const Case& c : {Case{0, false}, Case{-5, false}, Case{7, true}}) {
    const float before = body->getMass();
    body->setMass(c.mass);
    EXPECT_EQ(c.changes ? c.mass : before, body->getMass()) << c.mass;
  }
  const float moment = body->getMoment();
  // Zero and negative moments are ignored as well, both in the engine's value and in Chipmunk's.
  body->setMoment(0);
  body->setMoment(-3);
  EXPECT_EQ(moment, body->getMoment());
  EXPECT_NEAR(moment, cpBodyGetMoment(body->getCpBody()), 1e-2);

  body->removeShape(circle);
  // With its last shape gone, the body falls back to its default mass of 1 and moment of 200. The
  // circle can still be read below because the pool has not been drained.
  EXPECT_FLOAT_EQ(1, body->getMass());
  EXPECT_FLOAT_EQ(200, body->getMoment());
  EXPECT_EQ(nullptr, circle->getBody());
}

TEST_F(PhysicsShapeTest, BodyWithoutShapesReportsDefaultFilters) {
  PhysicsBody* body = PhysicsBody::create();
  // Every bit is set, which is -1 as an int: a body without shapes belongs to and collides with
  // every category.
  EXPECT_EQ(static_cast<int>(0xFFFFFFFF), body->getCategoryBitmask());
  EXPECT_EQ(static_cast<int>(0xFFFFFFFF), body->getCollisionBitmask());
  EXPECT_EQ(0, body->getContactTestBitmask());
  EXPECT_EQ(0, body->getGroup());
}

TEST_F(PhysicsShapeTest, EdgeBodiesAreStaticAndIgnoreForces) {
  PhysicsBody* edge = PhysicsBody::createEdgeBox(ge::Size(10, 10));
  EXPECT_FALSE(edge->isDynamic());
  EXPECT_TRUE(std::isinf(edge->getMass()));
  edge->applyForce(Vec2(100, 0));
  EXPECT_EQ(0, cpBodyGetForce(edge->getCpBody()).x);
  // The dynamic ball is the counterpart: the same call on it does reach Chipmunk.
  PhysicsBody* ball = PhysicsBody::createCircle(1);
  ball->applyForce(Vec2(100, 0));
  EXPECT_EQ(100, cpBodyGetForce(ball->getCpBody()).x);
}

TEST_F(PhysicsShapeTest, RotationOffsetBelowHalfADegreeIsIgnored) {
  PhysicsBody* body = PhysicsBody::createCircle(1);
  body->setRotation(30);
  // A change of exactly 0.5 is still ignored, so the Chipmunk angle stays at -30 degrees.
  body->setRotationOffset(0.5f);
  EXPECT_NEAR(-30 * kPi / 180, cpBodyGetAngle(body->getCpBody()), 1e-6);
  body->setRotationOffset(0.6f);
  EXPECT_NEAR(30, body->getRotation(), 1e-4);
  // The accepted offset adds to the rotation, 30 + 0.6, while getRotation() goes on reporting 30.
  EXPECT_NEAR(-30.6 * kPi / 180, cpBodyGetAngle(body->getCpBody()), 1e-6);
}

TEST_F(PhysicsShapeTest, PositionOffsetMovesChipmunkButNotTheEnginePosition) {
  PhysicsBody* body = PhysicsBody::createCircle(1);
  body->setPosition(Vec2(10, 20));
  body->setPositionOffset(Vec2(5, 0));
  EXPECT_TRUE(body->getPosition().equals(Vec2(10, 20)));
  // Chipmunk holds position plus offset, 10 + 5; getPosition() takes the offset off again.
  EXPECT_EQ(15, cpBodyGetPosition(body->getCpBody()).x);
}

// World-space force and impulse at a world-space offset from the centre, whatever the
// body's turn.
TEST_F(PhysicsShapeTest, ForcesAndImpulsesAreWorldVectorsOnATurnedBody) {
  // Mass 2 and moment 4 keep the sums short: an impulse of 10 gives a speed of 10 / 2 = 5.
  PhysicsBody* body = PhysicsBody::create(2, 4);
  body->setPosition(Vec2(30, 40));
  // After a quarter turn, vectors wrongly read in the body's own axes would show up on y instead
  // of x.
  body->setRotation(90);
  body->applyImpulse(Vec2(10, 0), Vec2(0, 1));
  EXPECT_NEAR(5, body->getVelocity().x, 1e-5);
  EXPECT_NEAR(0, body->getVelocity().y, 1e-5);
  EXPECT_NEAR(-2.5, body->getAngularVelocity(), 1e-5);  // (0, 1) x (10, 0) / 4
  body->applyForce(Vec2(0, 6), Vec2(2, 0));
  EXPECT_NEAR(0, cpBodyGetForce(body->getCpBody()).x, 1e-5);
  EXPECT_NEAR(6, cpBodyGetForce(body->getCpBody()).y, 1e-5);
  EXPECT_NEAR(12, cpBodyGetTorque(body->getCpBody()), 1e-5);  // (2, 0) x (0, 6)
}

TEST_F(PhysicsShapeTest, ShapeMovedToAnotherBodyLeavesTheFirst) {
  PhysicsBody* a = PhysicsBody::create();
  PhysicsBody* b = PhysicsBody::create();
  // The bodies must survive the pool drain below, which would otherwise take their only reference.
  a->retain();
  b->retain();
  PhysicsShapeCircle* circle = PhysicsShapeCircle::create(10, PhysicsMaterial(2, 0, 0));
  a->addShape(circle);
  drainPool();  // a holds the shape's only reference
  // The move has to keep the shape alive while the first body drops the last reference to it.
  EXPECT_EQ(circle, b->addShape(circle));
  EXPECT_EQ(b, circle->getBody());
  EXPECT_TRUE(a->getShapes().empty());
  ASSERT_EQ(1u, b->getShapes().size());
  EXPECT_FLOAT_EQ(1, a->getMass());
  EXPECT_FLOAT_EQ(2 * kPi * 100, b->getMass());
  // The Chipmunk shape has to change bodies too, not just the engine's link.
  EXPECT_EQ(b->getCpBody(), cpShapeGetBody(circle->getCpShapes().front()));
  a->release();
  b->release();
}

TEST_F(PhysicsShapeTest, BodyWithRotationOffStaysUnturnedWhenMadeDynamicAgain) {
  PhysicsBody* body = PhysicsBody::createCircle(5);
  const float moment = body->getMoment();
  body->setRotationEnable(false);
  body->setDynamic(false);
  body->setDynamic(true);
  // Rotation is switched off by an infinite moment in Chipmunk, while the engine keeps the real
  // one. Making the body dynamic again must not write that real moment back; only
  // setRotationEnable(true) does.
  EXPECT_TRUE(std::isinf(cpBodyGetMoment(body->getCpBody())));
  EXPECT_FLOAT_EQ(moment, body->getMoment());
  body->setRotationEnable(true);
  EXPECT_FLOAT_EQ(moment, cpBodyGetMoment(body->getCpBody()));
}

}  // namespace
