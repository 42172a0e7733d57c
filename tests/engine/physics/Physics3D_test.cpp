/*
 * Tests the engine's wrapper around Bullet: the world, rigid bodies, trigger colliders,
 * constraints, queries and the component that ties a physics object to a scene node. Results are
 * compared with closed-form values or with a plain Bullet world stepped in the same way. Most
 * tests step either the world alone or the scene, and the scene's step also carries transforms
 * between nodes and bodies in the directions set by the component's sync flag. Several tests
 * change the world from inside its own callbacks or take it away early, so references and the
 * autorelease pool are handled with care: an object dies only once the pool has been drained and
 * its last holder lets go.
 */
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/physics/Physics3DComponent.h"
#include "engine/physics/Physics3DObject.h"
#include "engine/physics/Physics3DShape.h"
#include "engine/physics/Physics3DWorld.h"
#include "engine/physics/PhysicsLink.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

using ge::Mat4;
using ge::Node;
using ge::Physics3DCollider;
using ge::Physics3DColliderDes;
using ge::Physics3DComponent;
using ge::Physics3DObject;
using ge::Physics3DRigidBody;
using ge::Physics3DRigidBodyDes;
using ge::Physics3DShape;
using ge::Physics3DWorld;
using ge::Vec3;

Mat4 translation3D(float x, float y, float z) {
  Mat4 m;
  Mat4::createTranslation(x, y, z, &m);
  return m;
}

// The matrix is stored by columns, so the translation sits in elements 12 to 14.
Vec3 originOf(const Mat4& m) { return Vec3(m.m[12], m.m[13], m.m[14]); }

// Gives each test an entered scene with its own physics world. Physics must be connected before
// the scene is created and stays connected until the scene and the pooled objects are gone.
class Physics3DTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    ge::connectPhysics();
    scene = ge::Scene::createWithPhysics();
    ASSERT_NE(nullptr, scene);
    // The test's own reference keeps the scene alive when a test drains the pool.
    scene->retain();
    world = Physics3DWorld::ofScene(scene);
    ASSERT_NE(nullptr, world);
    scene->onEnter();
  }
  void TearDown() override {
    // The scene is still null if SetUp stopped at its first assertion.
    if (scene) {
      scene->onExit();
      scene->release();
    }
    // Pooled bodies, shapes and nodes are let go here, while physics is still connected.
    drainPool();
    ge::disconnectPhysics();
    SceneGraphTest::TearDown();
  }

  // A mass of 0 makes a static body, which is how the tests build floors and fixed targets.
  Physics3DRigidBody* body(Physics3DShape* shape, float mass, const Mat4& at = Mat4()) {
    Physics3DRigidBodyDes des;
    des.mass = mass;
    des.shape = shape;
    des.originalTransform = at;
    return Physics3DRigidBody::create(&des);
  }
  /// A root node of the scene with a component for obj.
  Node* nodeWith(Physics3DObject* obj, const Vec3& at, Node* parent = nullptr,
                 const Vec3& offset = Vec3()) {
    // The component is attached before the node joins the scene, so it enters together with the
    // node and registers its object with the world. Adding it to a node that is already running
    // needs a separate onEnter.
    Node* node = Node::create();
    node->setPosition3D(at);
    node->addComponent(Physics3DComponent::create(obj, offset));
    (parent ? parent : static_cast<Node*>(scene))->addChild(node);
    return node;
  }
  Physics3DComponent* componentOf(Node* node) {
    // The component is found by name and the cast is unchecked, so the node must have been given
    // one.
    return static_cast<Physics3DComponent*>(
        node->getComponent(Physics3DComponent::getPhysics3DComponentName()));
  }

  ge::Scene* scene = nullptr;
  Physics3DWorld* world = nullptr;
};

// The drawer stays null until debug drawing is first switched on.
TEST_F(Physics3DTest, DefaultWorldHasEarthGravityAndNoDrawer) {
  EXPECT_EQ(Vec3(0, -9.8f, 0), world->getGravity());
  EXPECT_FALSE(world->isDebugDrawEnabled());
  EXPECT_EQ(nullptr, world->getDebugDrawer());
}

// Bullet's semi-implicit Euler at h = 1/60: v_n = n g h, y_n = y0 + g h^2 n (n + 1) / 2.
TEST_F(Physics3DTest, FallingSphereFollowsTheIntegratorsClosedForm) {
  Physics3DRigidBody* sphere = body(Physics3DShape::createSphere(0.5f), 1.0f,
                                    translation3D(0, 10, 0));
  // Keeps Bullet from putting the sphere to sleep; a sleeping body is no longer integrated and
  // would leave the formula.
  sphere->getRigidBody()->setActivationState(DISABLE_DEACTIVATION);
  world->addPhysics3DObject(sphere);
  const double h = 1.0f / 60.0f, g = -9.8;
  // After one step the sphere is at 10 - 9.8/3600 = 9.9973, and after 60 at 10 - 9.8 x 1830/3600 =
  // 5.0183. The velocity is updated before the position, so the fall is slightly longer than the
  // 4.9 of the continuous formula.
  for (int n = 1; n <= 60; ++n) {
    world->stepSimulate(1.0f / 60.0f);
    const double y = 10.0 + g * h * h * n * (n + 1) / 2.0;
    ASSERT_NEAR(y, sphere->getWorldTransform().m[13], 1e-5) << "step " << n;
    ASSERT_NEAR(g * h * n, sphere->getLinearVelocity().y, 1e-5) << "step " << n;
  }
}

TEST_F(Physics3DTest, LongFrameSimulatesAtMostThreeSubSteps) {
  Physics3DRigidBody* sphere = body(Physics3DShape::createSphere(0.5f), 1.0f);
  world->addPhysics3DObject(sphere);
  // 0.2 seconds hold twelve steps of 1/60, but three are taken, so the sphere gains the speed of
  // 0.05 seconds: -0.49.
  world->stepSimulate(0.2f);
  EXPECT_NEAR(-9.8 * 0.05, sphere->getLinearVelocity().y, 1e-5);
}

// The same box and plane in a Bullet world of our own, stepped the same way.
Vec3 plainBulletBoxAfter(int steps) {
  // These parts are declared before the world that points to them, so they are destroyed after it.
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld bw(&dispatcher, &broadphase, &solver, &config);
  bw.setGravity(btVector3(0, -9.8f, 0));
  btStaticPlaneShape planeShape(btVector3(0, 1, 0), 0);
  // Bullet takes half extents, while the engine's createBox takes full sizes: 0.5 here matches the
  // 1 used in the test.
  btBoxShape boxShape(btVector3(0.5f, 0.5f, 0.5f));
  btDefaultMotionState planeMotion;
  btRigidBody plane(btRigidBody::btRigidBodyConstructionInfo(0, &planeMotion, &planeShape));
  // The inertia has to be computed from the shape before the body is constructed with it.
  btVector3 inertia(0, 0, 0);
  boxShape.calculateLocalInertia(2.0f, inertia);
  btTransform start;
  start.setIdentity();
  start.setOrigin(btVector3(0.3f, 3, -0.2f));
  start.setRotation(btQuaternion(btVector3(0, 0, 1), 0.4f));
  btDefaultMotionState boxMotion(start);
  btRigidBody box(btRigidBody::btRigidBodyConstructionInfo(2.0f, &boxMotion, &boxShape, inertia));
  // The plane goes in before the box, as in the engine's test, because the order of the bodies can
  // influence the solver's result.
  bw.addRigidBody(&plane);
  bw.addRigidBody(&box);
  for (int i = 0; i < steps; ++i) bw.stepSimulation(1.0f / 60.0f, 3, 1.0f / 60.0f);
  const btVector3 p = box.getWorldTransform().getOrigin();
  // The bodies are declared after the world and so die before it; they must be taken out first, or
  // the world would be left with dangling pointers.
  bw.removeRigidBody(&box);
  bw.removeRigidBody(&plane);
  return Vec3(p.x(), p.y(), p.z());
}

TEST_F(Physics3DTest, BoxDroppedOnPlaneEndsWhereBulletAlonePutsIt) {
  Physics3DRigidBody* plane = body(Physics3DShape::createPlane(Vec3(0, 1, 0), 0), 0);
  world->addPhysics3DObject(plane);
  Physics3DRigidBody* box = body(Physics3DShape::createBox(Vec3(1, 1, 1)), 2.0f);
  // The body is created at the identity. Position and rotation are given to the node, and the
  // scene's step carries them over to the body before it falls.
  Node* node = nodeWith(box, Vec3(0.3f, 3, -0.2f));
  node->setRotationQuat(ge::Quaternion(Vec3(0, 0, 1), 0.4f));
  for (int i = 0; i < 120; ++i) scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  const Vec3 expected = plainBulletBoxAfter(120);
  EXPECT_NEAR(expected.x, node->getPosition3D().x, 1e-4);
  EXPECT_NEAR(expected.y, node->getPosition3D().y, 1e-4);
  EXPECT_NEAR(expected.z, node->getPosition3D().z, 1e-4);
  // A unit cube lying flat has its centre half a unit above the plane.
  EXPECT_NEAR(0.5f, node->getPosition3D().y, 0.05f);  // resting on the plane
}

TEST_F(Physics3DTest, TriggerReportsEnterAndExitOncePerPassage) {
  world->setGravity(Vec3(0, 0, 0));
  Physics3DColliderDes des;
  des.shape = Physics3DShape::createBox(Vec3(2, 2, 2));
  des.trigger = true;
  Physics3DCollider* trigger = Physics3DCollider::create(&des);
  nodeWith(trigger, Vec3(0, 0, 0));
  // The body is created where its node will be, because with the pull-only flag set below the
  // node's position is not sent to it.
  Physics3DRigidBody* ball = body(Physics3DShape::createSphere(0.25f), 1.0f,
                                  translation3D(-5, 0, 0));
  ball->getRigidBody()->setActivationState(DISABLE_DEACTIVATION);
  Node* ballNode = nodeWith(ball, Vec3(-5, 0, 0));
  componentOf(ballNode)->setSyncFlag(Physics3DComponent::PHYSICS_TO_NODE);
  std::vector<Physics3DObject*> entered, left;
  trigger->onTriggerEnter = [&](Physics3DObject* o) { entered.push_back(o); };
  trigger->onTriggerExit = [&](Physics3DObject* o) { left.push_back(o); };
  ball->setLinearVelocity(Vec3(3, 0, 0));
  for (int i = 0; i < 120 && left.empty(); ++i) {
    scene->stepPhysicsAndNavigation(1.0f / 60.0f);
    if (!entered.empty()) {
      EXPECT_LT(ballNode->getPosition3D().x, 1.5f);
    }
  }
  // At 3 units a second the ball moves 0.05 per step. It touches the box at x = -1.25 after about
  // 75 steps and clears it at 1.25 after about 125, so these further steps finish the passage and
  // would also reveal a second report.
  for (int i = 0; i < 60; ++i) scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  ASSERT_EQ(1u, entered.size());
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(ball, entered[0]);
  EXPECT_EQ(ball, left[0]);
  EXPECT_GT(ballNode->getPosition3D().x, 1.25f);
}

TEST_F(Physics3DTest, ColliderThatIsNoTriggerCallsNeitherCallback) {
  world->setGravity(Vec3(0, 0, 0));
  Physics3DColliderDes des;
  des.shape = Physics3DShape::createBox(Vec3(2, 2, 2));
  Physics3DCollider* solid = Physics3DCollider::create(&des);
  nodeWith(solid, Vec3(0, 0, 0));
  int calls = 0, overlapping = 0;
  solid->onTriggerEnter = [&](Physics3DObject*) { ++calls; };
  solid->onTriggerExit = [&](Physics3DObject*) { ++calls; };
  Physics3DRigidBody* ball = body(Physics3DShape::createSphere(0.25f), 1.0f,
                                  translation3D(0, 5, 0));
  ball->getRigidBody()->setActivationState(DISABLE_DEACTIVATION);
  Node* ballNode = nodeWith(ball, Vec3(0, 5, 0));
  componentOf(ballNode)->setSyncFlag(Physics3DComponent::PHYSICS_TO_NODE);
  ball->setLinearVelocity(Vec3(0, -3, 0));
  // The ball first touches at y = 1.25, which takes 3.75 units or about 75 steps, so 90 steps are
  // enough for an overlap.
  for (int i = 0; i < 90; ++i) {
    scene->stepPhysicsAndNavigation(1.0f / 60.0f);
    // Keeps the highest count seen, since the overlap need not last until the final step.
    overlapping = std::max(overlapping, solid->getGhostObject()->getNumOverlappingObjects());
  }
  EXPECT_EQ(0, calls);
  EXPECT_EQ(1, overlapping);  // the list is kept all the same
}

// Bullet tells ghost objects about overlaps through a pair callback. The world installs it when a
// step finds a collider present and takes it out again when a step finds none; a rigid body alone
// does not bring it in.
TEST_F(Physics3DTest, GhostPairHookFollowsTheColliders) {
  world->addPhysics3DObject(body(Physics3DShape::createSphere(1), 1));
  world->stepSimulate(1.0f / 60.0f);
  EXPECT_FALSE(world->hasGhostPairCallback());
  Physics3DColliderDes des;
  des.shape = Physics3DShape::createSphere(1);
  Physics3DCollider* collider = Physics3DCollider::create(&des);
  world->addPhysics3DObject(collider);
  EXPECT_FALSE(world->hasGhostPairCallback());  // decided at the next step
  world->stepSimulate(1.0f / 60.0f);
  EXPECT_TRUE(world->hasGhostPairCallback());
  world->removePhysics3DObject(collider);
  world->stepSimulate(1.0f / 60.0f);
  EXPECT_FALSE(world->hasGhostPairCallback());
}

TEST_F(Physics3DTest, ContactCallbackSetInTheWorldActsFromTheNextStep) {
  Physics3DRigidBody* plane = body(Physics3DShape::createPlane(Vec3(0, 1, 0), 0), 0);
  Physics3DRigidBody* box = body(Physics3DShape::createBox(Vec3(1, 1, 1)), 1.0f);
  nodeWith(plane, Vec3());
  // The box is half a unit high below its centre, so at 0.45 it starts 0.05 deep in the plane and
  // a contact exists from the first step.
  nodeWith(box, Vec3(0, 0.45f, 0));
  world->stepSimulate(1.0f / 60.0f);  // the answer "no callbacks" is cached now
  std::vector<ge::Physics3DCollisionInfo> seen;
  box->setCollisionCallback([&](const ge::Physics3DCollisionInfo& info) { seen.push_back(info); });
  world->stepSimulate(1.0f / 60.0f);
  ASSERT_EQ(1u, seen.size());  // one manifold, one call per step
  // Either body may be reported as A, so the test first finds out which side the box is on and
  // expects the plane on the other.
  const bool boxIsA = seen[0].objA == box;
  EXPECT_TRUE(boxIsA || seen[0].objB == box);
  EXPECT_EQ(boxIsA ? plane : box, boxIsA ? seen[0].objB : seen[0].objA);
  ASSERT_FALSE(seen[0].collisionPointList.empty());
  // The points lie on the plane at 0 or on the underside of the box near -0.05, hence the
  // tolerance of 0.06.
  for (const auto& p : seen[0].collisionPointList) EXPECT_NEAR(0, p.worldPositionOnB.y, 0.06f);
}

TEST_F(Physics3DTest, ACallbackThatRemovesANodeLeavesTheCheckOnLiveObjects) {
  // The floor's callback takes away whatever touches it: each removal frees a body and
  // the manifolds of its pairs while the contacts are being reported.
  // A box, not a plane: a box pair's manifold names the floor first (it entered first).
  Physics3DRigidBody* floor = body(Physics3DShape::createBox(Vec3(40, 1, 40)), 0, translation3D(0, -0.5f, 0));
  nodeWith(floor, Vec3(0, -0.5f, 0));
  std::vector<Node*> boxes;
  std::vector<int> reports;
  for (int i = 0; i < 4; ++i) {
    Physics3DRigidBody* box = body(Physics3DShape::createBox(Vec3(1, 1, 1)), 1.0f);
    // The boxes are 3 apart and so never touch each other, while each is sunk 0.05 into the floor,
    // whose top is at 0.
    boxes.push_back(nodeWith(box, Vec3(3.0f * i, 0.45f, 0)));
    reports.push_back(0);
    box->setCollisionCallback([&reports, i](const ge::Physics3DCollisionInfo&) { ++reports[i]; });
  }
  std::vector<Physics3DObject*> taken;
  floor->setCollisionCallback([&](const ge::Physics3DCollisionInfo& info) {
    Physics3DObject* other = info.objA == floor ? info.objB : info.objA;
    taken.push_back(other);
    // Finds the node that owns the touched body. The entry is taken by reference and set to null
    // after removal, so later reports skip it instead of reading a freed node.
    for (Node*& node : boxes) {
      if (node && componentOf(node)->getPhysics3DObject() == other) {
        node->removeFromParent();
        node = nullptr;
      }
    }
  });
  // Marks the cached answer stale.
  world->addPhysics3DObject(body(Physics3DShape::createSphere(1), 0, translation3D(0, 50, 50)));
  // Without this the pool would keep the nodes alive, and removing them in the callback would free
  // nothing.
  drainPool();  // the scene holds the only reference of each node
  for (int i = 0; i < 10 && taken.size() < 4; ++i) scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  EXPECT_EQ(4u, taken.size());
  // The bodies in this list are gone by now, so their addresses are merely compared and never
  // followed.
  EXPECT_EQ(4u, std::set<Physics3DObject*>(taken.begin(), taken.end()).size());
  // A box may be reported to its own callback before the floor's callback removes it, or not at
  // all, but not again afterwards.
  for (int i = 0; i < 4; ++i) EXPECT_LE(reports[i], 1) << i;
  EXPECT_EQ(2u, world->getPhysicsObjects().size());  // the floor and the sphere
}

TEST_F(Physics3DTest, ACallbackThatRemovesEveryBodyEndsTheCheckPastThePoolOfManifolds) {
  // 92 spheres in one place touch pairwise: 4,186 manifolds, more than the pool's 4,096, so
  // the last ones are allocated on their own and freed for real when their bodies go.
  constexpr int kSpheres = 92;
  std::vector<Node*> nodes;
  // Every pair touches, which gives 92 x 91 / 2 = 4186 manifolds, 90 more than the pool holds.
  for (int i = 0; i < kSpheres; ++i) {
    nodes.push_back(nodeWith(body(Physics3DShape::createSphere(1), 1.0f), Vec3(0, 0, 0)));
  }
  int reports = 0;
  componentOf(nodes[0])->getPhysics3DObject()->setCollisionCallback(
      [&](const ge::Physics3DCollisionInfo&) {
        ++reports;
        // This also removes the sphere whose callback is running. The pointers in the list are
        // freed as it goes, so the callback must not run a second time.
        for (Node* node : nodes) node->removeFromParent();
      });
  drainPool();
  scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  // The first sphere touches 91 others, yet after the first report there is nothing left to report
  // on.
  EXPECT_EQ(1, reports);
  EXPECT_TRUE(world->getPhysicsObjects().empty());
}

TEST_F(Physics3DTest, RayHitsTheNearestObjectAndMissesEmptySpace) {
  Physics3DRigidBody* box = body(Physics3DShape::createBox(Vec3(2, 2, 2)), 0,
                                 translation3D(0, 0, -10));
  world->addPhysics3DObject(box);
  Physics3DWorld::HitResult hit;
  ASSERT_TRUE(world->rayCast(Vec3(0, 0, 0), Vec3(0, 0, -20), &hit));
  EXPECT_EQ(box, hit.hitObj);
  // The box reaches one unit from its centre at -10, so the ray meets its near face at -9, with
  // the normal pointing back along +z.
  EXPECT_NEAR(-9, hit.hitPosition.z, 1e-4);
  EXPECT_NEAR(1, hit.hitNormal.z, 1e-4);
  // The field is filled beforehand to show that a miss resets it to null.
  hit.hitObj = box;
  EXPECT_FALSE(world->rayCast(Vec3(5, 0, 0), Vec3(5, 0, -20), &hit));
  EXPECT_EQ(nullptr, hit.hitObj);

  // A Bullet object added by other means is hit but is none of the world's objects.
  btSphereShape shape(1);
  btCollisionObject foreign;
  foreign.setCollisionShape(&shape);
  btTransform t;
  t.setIdentity();
  t.setOrigin(btVector3(10, 0, -5));
  foreign.setWorldTransform(t);
  world->getbtWorld()->addCollisionObject(&foreign);
  // A hit can come back as true with a null object, so callers have to check hitObj before using
  // it.
  EXPECT_TRUE(world->rayCast(Vec3(10, 0, 0), Vec3(10, 0, -20), &hit));
  EXPECT_EQ(nullptr, hit.hitObj);
  // The object lives on the stack and must leave the world before it goes out of scope.
  world->getbtWorld()->removeCollisionObject(&foreign);
}

TEST_F(Physics3DTest, SweptSphereStopsAtTheBox) {
  Physics3DRigidBody* box = body(Physics3DShape::createBox(Vec3(2, 2, 2)), 0,
                                 translation3D(0, 0, -10));
  world->addPhysics3DObject(box);
  Physics3DWorld::HitResult hit;
  ASSERT_TRUE(world->sweepShape(Physics3DShape::createSphere(0.5f), Mat4(),
                                translation3D(0, 0, -20), &hit));
  EXPECT_EQ(box, hit.hitObj);
  // The reported position is the contact point on the face at -9, not the centre of the sphere,
  // which stops near -8.5.
  EXPECT_NEAR(-9, hit.hitPosition.z, 1e-3);
  EXPECT_FALSE(world->sweepShape(Physics3DShape::createSphere(0.5f), translation3D(5, 0, 0),
                                 translation3D(5, 0, -20), &hit));
}

TEST_F(Physics3DTest, DebugDrawingReinstallsTheSameDrawer) {
  world->setDebugDrawEnable(true);
  ge::Physics3DDebugDrawer* first = world->getDebugDrawer();
  ASSERT_NE(nullptr, first);
  // Switching off takes the drawer out of use without discarding it, so the next switch-on finds
  // the same one.
  world->setDebugDrawEnable(false);
  EXPECT_FALSE(world->isDebugDrawEnabled());
  world->setDebugDrawEnable(true);
  EXPECT_TRUE(world->isDebugDrawEnabled());
  EXPECT_EQ(first, world->getDebugDrawer());
}

TEST_F(Physics3DTest, RigidBodyBasics) {
  // Without a shape no body can be built, and create answers with null.
  Physics3DRigidBodyDes none;
  EXPECT_EQ(nullptr, Physics3DRigidBody::create(&none));

  Physics3DRigidBodyDes des;
  des.shape = Physics3DShape::createBox(Vec3(1, 1, 1));
  des.localInertia = Vec3(0, 0, 0);
  Physics3DRigidBody* fixed = Physics3DRigidBody::create(&des);
  ASSERT_NE(nullptr, fixed);
  // The mass was left at its default, which gives a static body: an inverse mass of 0 means that
  // no force moves it.
  EXPECT_EQ(0, fixed->getInvMass());
  EXPECT_TRUE(fixed->getRigidBody()->isStaticObject());
  EXPECT_EQ(Vec3(0, 0, 0), fixed->getInvInertiaDiagLocal());

  // No inertia is passed in, so it is derived from the shape: 6 x (1 + 1) / 12 = 1.
  Physics3DRigidBody* b = body(Physics3DShape::createBox(Vec3(1, 1, 1)), 6.0f);
  // A unit cube of mass 6 has inertia 1 about each axis.
  EXPECT_NEAR(1, b->getInvInertiaDiagLocal().x, 1e-5);
  // A kinematic body is moved from outside and must not fall asleep, so sleeping is disabled with
  // the flag and allowed again when it is cleared.
  b->setKinematic(true);
  EXPECT_TRUE(b->isKinematic());
  EXPECT_EQ(DISABLE_DEACTIVATION, b->getRigidBody()->getActivationState());
  b->setKinematic(false);
  EXPECT_FALSE(b->isKinematic());
  EXPECT_EQ(ACTIVE_TAG, b->getRigidBody()->getActivationState());
  b->setActive(false);
  // The body is just marked as wanting to sleep; Bullet puts it to sleep during a later step.
  EXPECT_EQ(WANTS_DEACTIVATION, b->getRigidBody()->getActivationState());

  des.mass = 1;
  des.disableSleep = true;
  EXPECT_EQ(DISABLE_DEACTIVATION,
            Physics3DRigidBody::create(&des)->getRigidBody()->getActivationState());
}

TEST_F(Physics3DTest, ConstraintsAreListedOnceAndLeaveWithTheWorldCall) {
  Physics3DRigidBody* a = body(Physics3DShape::createSphere(0.5f), 1, translation3D(0, 5, 0));
  Physics3DRigidBody* b = body(Physics3DShape::createSphere(0.5f), 1, translation3D(0, 3, 0));
  world->addPhysics3DObject(a);
  world->addPhysics3DObject(b);
  // The pivots meet at the same point, 5 - 1 = 4 for the upper sphere and 3 + 1 = 4 for the lower,
  // so the joint starts without strain.
  ge::Physics3DConstraint* joint =
      ge::Physics3DConstraint::createPointToPoint(a, Vec3(0, -1, 0), b, Vec3(0, 1, 0));
  // Our own reference keeps the joint alive after it has left the world, so its count can still be
  // read at the end.
  joint->retain();
  const unsigned before = joint->getReferenceCount();
  a->addConstraint(joint);
  // A second add changes nothing: neither the list nor the reference count grows.
  a->addConstraint(joint);
  EXPECT_EQ(1u, a->getConstraintCount());
  EXPECT_EQ(before + 1, joint->getReferenceCount());
  // Takes out the entry made by hand, so that the counts below come from the world's call alone,
  // which lists the joint with both bodies.
  a->removeConstraint(joint);
  world->addPhysics3DConstraint(joint, true);
  EXPECT_EQ(1u, a->getConstraintCount());
  EXPECT_EQ(1u, b->getConstraintCount());
  for (int i = 0; i < 60; ++i) world->stepSimulate(1.0f / 60.0f);
  const float gap = a->getWorldTransform().m[13] - b->getWorldTransform().m[13];
  EXPECT_NEAR(2.0f, gap, 0.05f);  // the joint holds them two apart while falling
  world->removePhysics3DConstraint(joint);
  EXPECT_EQ(0u, a->getConstraintCount());
  EXPECT_EQ(0u, b->getConstraintCount());
  // Both bodies and the world have given their references back, leaving the count as it was at the
  // start.
  EXPECT_EQ(before, joint->getReferenceCount());
  joint->release();
}

// Component.

TEST_F(Physics3DTest, NewComponentDefaults) {
  // A component may be created without a physics object.
  Physics3DComponent* c = Physics3DComponent::create(nullptr);
  EXPECT_EQ("___Physics3DComponent___", Physics3DComponent::getPhysics3DComponentName());
  EXPECT_EQ("___Physics3DComponent___", c->getName());
  // With this default, other tests see both directions at work: the node's pose goes to the body
  // and the simulated pose comes back.
  EXPECT_EQ(3, c->getSyncFlag());
  EXPECT_TRUE(c->getTransformInPhysics().equalsIdentity());
}

TEST_F(Physics3DTest, OffsetHoldsInBothDirections) {
  world->setGravity(Vec3(0, 0, 0));
  Physics3DRigidBody* b = body(Physics3DShape::createSphere(0.5f), 1.0f);
  Node* node = nodeWith(b, Vec3(5, 0, 0), nullptr, Vec3(0, 1, 0));
  componentOf(node)->syncNodeToPhysics();
  // The offset is the node's place as seen from the body, so pushing applies its inverse: 0 - 1 =
  // -1 in y. Pulling adds it again, and -1 + 1 puts the node back at 0.
  EXPECT_EQ(Vec3(5, -1, 0), originOf(b->getWorldTransform()));
  // Moves the node away first, so that the value read below must have come from the body.
  node->setPosition3D(Vec3(0, 0, 0));
  componentOf(node)->syncPhysicsToNode();
  EXPECT_EQ(Vec3(5, 0, 0), node->getPosition3D());
}

TEST_F(Physics3DTest, NodeScaleNeverReachesTheBody) {
  world->setGravity(Vec3(0, 0, 0));
  Physics3DRigidBody* b = body(Physics3DShape::createSphere(0.5f), 1.0f);
  Node* node = nodeWith(b, Vec3(1, 2, 3));
  node->setScale(2.0f);
  scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  const Mat4 t = b->getWorldTransform();
  for (int col = 0; col < 3; ++col) {
    // Each column of the rotation part must have length 1; had the node's scale leaked in, it
    // would be 2.
    const float* a = &t.m[col * 4];
    EXPECT_NEAR(1, std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), 1e-6);
  }
  // Writing the body's pose back to the node must not wipe out its scale either.
  EXPECT_EQ(2.0f, node->getScaleX());
  EXPECT_EQ(2.0f, node->getScaleZ());
  EXPECT_NEAR(2, node->getPosition3D().y, 1e-5);
}

TEST_F(Physics3DTest, SyncFlagsChooseTheDirections) {
  Physics3DRigidBody* falling = body(Physics3DShape::createSphere(0.5f), 1.0f);
  Node* pushOnly = nodeWith(falling, Vec3(0, 10, 0));
  componentOf(pushOnly)->setSyncFlag(Physics3DComponent::NODE_TO_PHYSICS);
  for (int i = 0; i < 10; ++i) scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  // The body is set back to the node's pose at each step, so it never falls far, and nothing is
  // written to the node.
  EXPECT_EQ(Vec3(0, 10, 0), pushOnly->getPosition3D());

  Physics3DRigidBody* free = body(Physics3DShape::createSphere(0.5f), 1.0f,
                                  translation3D(20, 0, 0));
  Node* pullOnly = nodeWith(free, Vec3(20, 0, 0));
  componentOf(pullOnly)->setSyncFlag(Physics3DComponent::PHYSICS_TO_NODE);
  scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  pullOnly->setPosition3D(Vec3(100, 0, 0));  // the body does not follow
  scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  EXPECT_NEAR(20, originOf(free->getWorldTransform()).x, 1e-5);
  // The 100 given to the node is overwritten by the body's 20. Just x is compared, because the
  // body is falling in y.
  EXPECT_NEAR(20, pullOnly->getPosition3D().x, 1e-5);
}

TEST_F(Physics3DTest, ChildComponentsSyncBeforeTheirAncestors) {
  world->setGravity(Vec3(0, 0, 0));
  // Held by reference, so the later additions show up in it.
  auto& list = world->physicsComponents();
  Node* parent = nodeWith(body(Physics3DShape::createSphere(1), 1), Vec3());
  Node* child = nodeWith(body(Physics3DShape::createSphere(1), 1), Vec3(), parent);
  ASSERT_EQ(2u, list.size());
  // The parent joined the list first, yet the child is placed in front of it.
  EXPECT_EQ(componentOf(child), list[0]);
  EXPECT_EQ(componentOf(parent), list[1]);

  // The child's component joins first: the parent's, with no listed ancestor, goes in front.
  Node* p2 = Node::create();
  Node* c2 = Node::create();
  p2->addChild(c2);
  c2->addComponent(Physics3DComponent::create(body(Physics3DShape::createSphere(1), 1)));
  scene->addChild(p2);
  p2->addComponent(Physics3DComponent::create(body(Physics3DShape::createSphere(1), 1)));
  // The node was already running when it received this component, so the component has to be told
  // to enter by hand.
  componentOf(p2)->onEnter();
  ASSERT_EQ(4u, list.size());
  // Just a listed ancestor influences the place of a new entry. Here a listed descendant does not,
  // so the parent stands before its child.
  EXPECT_EQ(componentOf(p2), list[0]);
  EXPECT_EQ(componentOf(c2), list[1]);
}

TEST_F(Physics3DTest, EnablingTogglesTheObjectInTheWorld) {
  Physics3DRigidBody* b = body(Physics3DShape::createSphere(1), 1);
  Node* node = nodeWith(b, Vec3());
  Physics3DComponent* c = componentOf(node);
  auto inWorld = [&] {
    const auto& objects = world->getPhysicsObjects();
    // Counts the entries instead of looking for one, so a body listed twice by the repeated calls
    // would show.
    return std::count(objects.begin(), objects.end(), b);
  };
  EXPECT_EQ(1, inWorld());
  c->setEnabled(false);
  c->setEnabled(false);
  EXPECT_EQ(0, inWorld());
  c->setEnabled(true);
  c->setEnabled(true);
  EXPECT_EQ(1, inWorld());
}

TEST_F(Physics3DTest, NodeThatLeavesAndReturnsGetsItsBodyBack) {
  Physics3DRigidBody* b = body(Physics3DShape::createSphere(1), 1);
  Node* node = nodeWith(b, Vec3(0, 10, 0));
  // Keeps the node, with its component and body, alive while it is outside the scene.
  node->retain();
  node->removeFromParent();
  // Leaving the scene takes out both the body and the component, and returning must bring back one
  // of each.
  EXPECT_TRUE(world->getPhysicsObjects().empty());
  EXPECT_TRUE(world->physicsComponents().empty());
  scene->addChild(node);
  node->release();
  ASSERT_EQ(1u, world->getPhysicsObjects().size());
  ASSERT_EQ(1u, world->physicsComponents().size());
  for (int i = 0; i < 10; ++i) scene->stepPhysicsAndNavigation(1.0f / 60.0f);
  EXPECT_LT(node->getPosition3D().y, 10.0f);  // it falls again
}

TEST_F(Physics3DTest, DestroyingTheWorldDetachesListedObjects) {
  Physics3DRigidBody* b = body(Physics3DShape::createSphere(1), 1);
  Node* node = nodeWith(b, Vec3());
  node->retain();
  Physics3DComponent* c = componentOf(node);
  drainPool();
  scene->setPhysics3DWorld(nullptr);  // the scene held the only reference
  // The fixture's pointer would otherwise refer to a destroyed world.
  world = nullptr;
  // The dying world clears the component's link to the body, so removing the node afterwards does
  // not reach for an object that was detached.
  EXPECT_EQ(nullptr, c->getPhysics3DObject());
  node->removeFromParent();
  node->release();
}

// The ghost's overlap hooks, called as Bullet's pair processing calls them.
TEST_F(Physics3DTest, OverlapHooksReportEachObjectOnceAndStrangersAsNull) {
  Physics3DColliderDes none;
  EXPECT_EQ(nullptr, Physics3DCollider::create(&none));
  Physics3DColliderDes des;
  des.shape = Physics3DShape::createSphere(1);
  des.trigger = true;
  Physics3DCollider* collider = Physics3DCollider::create(&des);
  Physics3DRigidBody* ball = body(Physics3DShape::createSphere(1), 1);
  world->addPhysics3DObject(collider);
  world->addPhysics3DObject(ball);
  // The collider was added to the world directly, without a component, so the test sets its world
  // itself.
  collider->setPhysicsWorld(world);
  btCollisionObject stranger;
  btBroadphaseProxy known, unknown;
  // These proxies carry nothing but the client object, from which the hook finds the overlapping
  // body.
  known.m_clientObject = ball->getRigidBody();
  unknown.m_clientObject = &stranger;
  std::vector<Physics3DObject*> entered, left;
  collider->onTriggerEnter = [&](Physics3DObject* o) { entered.push_back(o); };
  collider->onTriggerExit = [&](Physics3DObject* o) { left.push_back(o); };
  auto* ghost = static_cast<ge::btCollider*>(collider->getGhostObject());
  ghost->addOverlappingObjectInternal(&known);
  ghost->addOverlappingObjectInternal(&known);
  ghost->addOverlappingObjectInternal(&unknown);
  // The repeated add is ignored. The stranger does not belong to the world's objects, so it is
  // reported as null, but it still takes a place in the overlap list.
  EXPECT_EQ((std::vector<Physics3DObject*>{ball, nullptr}), entered);
  EXPECT_EQ(2, ghost->getNumOverlappingObjects());
  ghost->removeOverlappingObjectInternal(&known, nullptr);
  // The ball is no longer listed, so this second removal does nothing and calls no callback.
  ghost->removeOverlappingObjectInternal(&known, nullptr);
  EXPECT_EQ(std::vector<Physics3DObject*>{ball}, left);
  ASSERT_EQ(1, ghost->getNumOverlappingObjects());
  EXPECT_EQ(&stranger, ghost->getOverlappingObject(0));  // the last one took the slot
  // From here on the overlap list is still kept up to date while both callbacks stay silent, so
  // the counts remain at two entered and one left.
  collider->setTrigger(false);
  ghost->addOverlappingObjectInternal(&known);
  EXPECT_EQ(2, ghost->getNumOverlappingObjects());
  EXPECT_EQ(2u, entered.size());
  ghost->removeOverlappingObjectInternal(&known, nullptr);
  ghost->removeOverlappingObjectInternal(&unknown, nullptr);
  EXPECT_EQ(1u, left.size());
  EXPECT_EQ(0, ghost->getNumOverlappingObjects());
}

}  // namespace
