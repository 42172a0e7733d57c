/*
 * Renders small physics scenes and samples pixels of the frame to check what the physics debug
 * drawing puts on screen; one test instead checks that a batched sprite follows its moving body.
 * The drawing tests add bodies or joints to a world without gravity, choose a debug draw mask,
 * show a frame and then look for reddish shape pixels, blue joint lines or near-black background.
 * The fixture connects the physics link before it creates the scene and disconnects it only after
 * the base teardown has run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteBatchNode.h"
#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsDebugDraw.h"
#include "engine/physics/PhysicsJoint.h"
#include "engine/physics/PhysicsLink.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/2d/DrawGlFixture.h"

namespace {

using ge::PhysicsBody;
using ge::Vec2;

class PhysicsDebugDrawGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    DrawGlTest::SetUp();
    ge::connectPhysics();
    scene = ge::Scene::createWithPhysics();
    ASSERT_NE(nullptr, scene);
    world = scene->getPhysicsWorld();
    world->setGravity(Vec2(0, 0));
  }
  void TearDown() override {
    DrawGlTest::TearDown();
    ge::disconnectPhysics();
  }
  /// A body of world (no gravity: it stays) at position, turned by degrees (engine rotation).
  PhysicsBody* add(PhysicsBody* body, const Vec2& position, float degrees = 0) {
    world->addBody(body);
    body->setPosition(position);
    body->setRotation(degrees);
    return body;
  }
  // Blue must stay under 20 here and over 200 in blue(), so one pixel can't count as both a shape
  // and a joint line. The low bound on red lets a dim fill pass.
  bool red(int x, int y) const { return at(x, y).r > 40 && at(x, y).b < 20; }
  bool blue(int x, int y) const { return at(x, y).b > 200 && at(x, y).r < 20; }
  bool dark(int x, int y) const { return at(x, y).r + at(x, y).g + at(x, y).b < 20; }

  ge::Scene* scene = nullptr;
  ge::PhysicsWorld* world = nullptr;
};

TEST_F(PhysicsDebugDrawGl, BatchedSpriteFollowsItsBody) {
  auto* texture = new ge::Texture2D();
  texture->autorelease();
  ge::SpriteBatchNode* batch = ge::SpriteBatchNode::createWithTexture(texture, 0);
  ASSERT_NE(nullptr, batch);
  ge::Sprite* sprite = ge::Sprite::create();
  sprite->setTextureRect(ge::Rect(0, 0, 10, 10));
  // With the anchor in the corner, the 10 by 10 box centred on the body lies 5 units right of and
  // above the sprite's position. The body therefore starts at (25, 25), and any x past 25.1 shows
  // that the second frame stepped it.
  sprite->setAnchorPoint(Vec2(0, 0));
  sprite->setPosition(Vec2(20, 20));
  PhysicsBody* body = PhysicsBody::createBox(ge::Size(10, 10));
  sprite->setPhysicsBody(body);
  batch->addChild(sprite);
  scene->addChild(batch);
  showFrame(scene);
  body->setVelocity(Vec2(300, 150));
  showFrame(scene);
  ASSERT_GT(body->getPosition().x, 25.1f);  // it moved
  // The box's centre is the body's position; the sprite's corner follows it.
  EXPECT_NEAR(body->getPosition().x - 5, sprite->getPosition().x, 1e-3);
  EXPECT_NEAR(body->getPosition().y - 5, sprite->getPosition().y, 1e-3);
}

TEST_F(PhysicsDebugDrawGl, TurnedCircleIsDrawnAroundItsRotatedOffset) {
  PhysicsBody* body = PhysicsBody::createCircle(10, ge::PHYSICSBODY_MATERIAL_DEFAULT, Vec2(5, 0));
  add(body, Vec2(100, 50), -90);  // +90 degrees in Chipmunk: the offset points up
  world->setDebugDrawMask(ge::PhysicsWorld::DEBUGDRAW_SHAPE);
  showFrame(scene);
  // The centre (100, 50) plus the turned offset (0, 5) gives (100, 55). The point (100, 63) is 8
  // away from it, inside the radius of 10, but about 13.9 away from (105, 50), where an unturned
  // offset would put the circle.
  EXPECT_TRUE(red(100, 55));
  EXPECT_TRUE(red(100, 63));   // inside around (100, 55), outside around (105, 50)
  EXPECT_TRUE(dark(106, 44));  // outside around (100, 55), inside around (105, 50)
  EXPECT_TRUE(dark(100, 68));
}

TEST_F(PhysicsDebugDrawGl, EdgeWithoutBorderIsDrawnOneUnitThick) {
  add(PhysicsBody::createEdgeSegment(Vec2(10, 20), Vec2(60, 20), ge::PHYSICSBODY_MATERIAL_DEFAULT, 0),
      Vec2(0, 0));
  world->setDebugDrawMask(ge::PhysicsWorld::DEBUGDRAW_SHAPE);
  showFrame(scene);
  // The line is centred on y = 20, so its one unit of thickness may land in pixel row 19 or 20;
  // either will do.
  EXPECT_TRUE(red(35, 20) || red(35, 19));
  EXPECT_TRUE(dark(35, 24));
  EXPECT_TRUE(dark(35, 16));
  EXPECT_TRUE(dark(70, 20));
}

TEST_F(PhysicsDebugDrawGl, MaskTwoDrawsJointsOnlyAndMaskZeroRemovesTheDrawing) {
  PhysicsBody* a = add(PhysicsBody::createCircle(6), Vec2(20, 48));
  PhysicsBody* b = add(PhysicsBody::createCircle(6), Vec2(100, 48));
  world->addJoint(ge::PhysicsJointDistance::construct(a, b, Vec2::ZERO, Vec2::ZERO));
  world->setDebugDrawMask(ge::PhysicsWorld::DEBUGDRAW_JOINT);
  showFrame(scene);
  // The line runs from (20, 48) to (100, 48), so x = 60 is its middle, well clear of both circles.
  EXPECT_TRUE(blue(60, 48) || blue(60, 47));  // the joint's line
  EXPECT_TRUE(at(20, 48).g > 200);              // its end dots
  // This point is about 5.7 from the first circle's centre, so it's inside the radius of 6 yet off
  // the joint's line. It would be red if shapes were drawn.
  EXPECT_FALSE(red(24, 52));                    // no shapes
  ASSERT_NE(nullptr, world->getDebugDraw());
  ge::DrawNode* node = world->getDebugDraw()->getDrawNode();
  EXPECT_EQ(scene, node->getParent());

  world->setDebugDrawMask(ge::PhysicsWorld::DEBUGDRAW_NONE);
  // The drawer goes as soon as the mask is cleared, before another frame is shown, so the node
  // fetched above must not be used from here on.
  EXPECT_EQ(nullptr, world->getDebugDraw());
  showFrame(scene);
  EXPECT_TRUE(dark(60, 48) && dark(60, 47));
  EXPECT_TRUE(dark(20, 48));

  // The masks combine as bits, and a nonzero mask after zero brings the drawing back.
  world->setDebugDrawMask(ge::PhysicsWorld::DEBUGDRAW_SHAPE | ge::PhysicsWorld::DEBUGDRAW_JOINT);
  showFrame(scene);
  EXPECT_TRUE(red(24, 52));
  EXPECT_TRUE(blue(60, 48) || blue(60, 47));
}

TEST_F(PhysicsDebugDrawGl, DisabledBodiesAreNotDrawn) {
  PhysicsBody* body = add(PhysicsBody::createCircle(10), Vec2(64, 48));
  body->setEnable(false);
  world->setDebugDrawMask(ge::PhysicsWorld::DEBUGDRAW_SHAPE);
  showFrame(scene);
  EXPECT_TRUE(dark(64, 48));
}

}  // namespace
