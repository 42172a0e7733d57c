/*
 * Checks the parts a scene is built from: cameras, lights, layers, brushes, the physics hook and
 * the timed message node. The tests build nodes through the engine's create functions, call
 * onEnter and onExit by hand where a running scene is needed, and step the director's scheduler
 * directly, so no frame is drawn and no real time passes. Many checks read reference counts or
 * follow an object after it leaves its parent, so they depend on when the autorelease pool is
 * drained. The physics test installs a global physics layer and takes it out again, because that
 * layer lives on the stack.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/2d/Camera.h"
#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Light.h"
#include "engine/2d/NodePhysicsLink.h"
#include "engine/2d/NodeRGBA.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Scene3DSystem.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace {

// Adds nothing to the fixture but a suite name; gtest runs SetUp and TearDown around each test, so
// no director is shared between them.
class SceneParts : public zxtest::SceneGraphTest {};

TEST_F(SceneParts, SceneKeepsItsDefaultCamera) {
  ge::Scene* scene = ge::Scene::create();
  ge::Camera* camera = scene->getDefaultCamera();
  ASSERT_NE(nullptr, camera);
  EXPECT_EQ(1, camera->getCameraFlag());
  EXPECT_EQ(0, camera->getDepth());
  EXPECT_EQ(127 * 256, camera->getRenderOrder());
  scene->addChild(ge::Node::create());
  scene->addChild(ge::Node::create());
  // This call spares the default camera, so one of three children is left. The WithCleanup variant
  // further down takes the camera too and the count falls to 0.
  scene->removeAllChildren();
  ASSERT_EQ(1, scene->getChildrenCount());
  EXPECT_EQ(camera, scene->getChildren().at(0));
  scene->removeAllChildrenWithCleanup(true);
  EXPECT_EQ(0, scene->getChildrenCount());
  EXPECT_EQ("<Scene | tag = 3>", [] {
    ge::Scene* s = ge::Scene::create();
    s->setTag(3);
    return s->getDescription();
  }());
  // The lookup goes by ancestors: a parentless scene gives null for itself, a grandchild finds the
  // scene at the root, and a tree whose root is a plain node gives null.
  EXPECT_EQ(nullptr, scene->getScene());
  ge::Node* child = ge::Node::create();
  ge::Node* grand = ge::Node::create();
  scene->addChild(child);
  child->addChild(grand);
  EXPECT_EQ(scene, grand->getScene());
  ge::Node* loose = ge::Node::create();
  loose->addChild(ge::Node::create());
  EXPECT_EQ(nullptr, loose->getChildren().at(0)->getScene());
}

// A physics layer that logs the worlds asked of it; its 2D world is a token, never used.
class LoggingPhysics : public ge::NodePhysics {
 public:
  class World3D : public ge::Scene3DSystem {
   public:
    void sceneStep(float) override {}
    void sceneDraw(ge::Renderer*, ge::Camera*) override {}
  };
  explicit LoggingPhysics(bool with3D) : with3D_(with3D) {}
  ge::PhysicsWorld* createWorld(ge::Scene&) override {
    log.push_back("2d");
    // The address of a member gives a non-null pointer that stays valid as long as this object.
    // None of the overrides reads through it.
    return reinterpret_cast<ge::PhysicsWorld*>(&token_);
  }
  ge::Scene3DSystem* createWorld3D() override {
    // Logged before the check, so a refused 3D world leaves the same entry as a granted one and
    // both rounds can expect one log.
    log.push_back("3d");
    if (!with3D_) return nullptr;
    auto* world = new World3D();
    // Hands the reference from new to the pool, so the caller must retain the world to keep it.
    // That gives the count of 2 checked in the test.
    world->autorelease();
    return world;
  }
  void destroyWorld(ge::PhysicsWorld*) override { log.push_back("destroy 2d"); }
  void stepWorld(ge::PhysicsWorld*, float) override {}
  bool bodyTransformsDirty(ge::PhysicsWorld*) override { return false; }
  void setBodyTransformsDirty(ge::PhysicsWorld*, bool) override {}
  void addBody(ge::PhysicsWorld*, ge::PhysicsBody*) override {}
  void attachBody(ge::PhysicsBody*, ge::Node*) override {}
  void detachBody(ge::PhysicsBody*) override {}
  void removeBodyFromWorld(ge::PhysicsBody*) override {}
  void pushBodyTransform(ge::PhysicsBody*, const ge::Vec2&, float, float, float) override {}
  bool pullBodyPosition(ge::PhysicsBody*, bool, ge::Vec2*) override { return false; }
  float bodyRotation(ge::PhysicsBody*) override { return 0; }
  std::vector<std::string> log;

 private:
  bool with3D_;
  int token_ = 0;
};

// A physics scene makes its 2D world, then its 3D world; without either there is no scene.
TEST_F(SceneParts, PhysicsSceneNeedsBothWorlds) {
  // In the second round the 3D world is refused after the 2D world exists, so creation must return
  // null and still give the 2D world back.
  for (bool with3D : {true, false}) {
    LoggingPhysics physics(with3D);
    ge::setNodePhysics(&physics);
    ge::Scene* scene = ge::Scene::createWithPhysics();
    EXPECT_EQ(with3D, scene != nullptr);
    if (scene) {
      EXPECT_NE(nullptr, scene->getPhysics3DWorld());
      EXPECT_EQ(2u, scene->getPhysics3DWorld()->getReferenceCount()) << "the pool's and the scene's";
      // The extra hold carries the scene through the drain, which drops the pool's references. The
      // release is then the last one and destroys the scene here, so that "destroy 2d" is logged
      // before the comparison below.
      scene->retain();
      drainPool();
      scene->release();
    }
    EXPECT_EQ((std::vector<std::string>{"2d", "3d", "destroy 2d"}), physics.log) << with3D;
    // The layer is a local of this loop body, so it must be unregistered before it goes out of
    // scope.
    ge::setNodePhysics(nullptr);
  }
  EXPECT_EQ(nullptr, ge::Scene::createWithPhysics()) << "no physics layer";
}

TEST_F(SceneParts, CamerasJoinTheSceneSortedByRenderOrder) {
  ge::Scene* scene = ge::Scene::create();
  scene->onEnter();
  ge::Camera* def = scene->getDefaultCamera();
  ge::Camera* early = ge::Camera::createPerspective(60, 1, 1, 100);  // depth -1
  ge::Camera* late = ge::Camera::createOrthographic(10, 10, -1, 1);
  late->setDepth(5);
  // Added in the opposite order to the expected list, so only sorting by depth (-1, 0, 5) can give
  // early, def, late.
  scene->addChild(late);
  scene->addChild(early);
  const std::vector<ge::Camera*> expected = {early, def, late};
  EXPECT_EQ(expected, scene->getCameras());
  // The same depth again does not reorder; a new one does.
  late->setDepth(5);
  // Depths are now -7, -1 and 0, which moves this camera from last place to first.
  late->setDepth(-7);
  EXPECT_EQ((std::vector<ge::Camera*>{late, early, def}), scene->getCameras());
  scene->removeChild(early, true);
  EXPECT_EQ((std::vector<ge::Camera*>{late, def}), scene->getCameras());
  EXPECT_EQ(nullptr, early->getSceneOfCamera());
  scene->onExit();
  EXPECT_TRUE(scene->getCameras().empty());
}

TEST_F(SceneParts, MessageNodeHidesAfterItsTime) {
  ge::Scene* scene = ge::Scene::create();
  ge::Node* notice = ge::Node::create();
  scene->addChild(notice);
  scene->onEnter();
  scene->showMessageNode(notice, 2.0f);
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  // The two steps add up to 1.5, short of the 2.0 asked for, so the notice must still show.
  scheduler->update(0.5f);
  scheduler->update(1.0f);
  EXPECT_TRUE(notice->isVisible());
  scene->onEnterTransitionDidFinish();  // hides at once, stays remembered
  EXPECT_FALSE(notice->isVisible());
  // Shown again by hand, so that the hiding checked next can only come from the timer. Four more
  // steps of 0.5 bring the sum to 3.5.
  notice->setVisible(true);
  for (int i = 0; i < 4; ++i) scheduler->update(0.5f);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(scene->isScheduled("msgbox"));
  scene->onExit();
}

TEST_F(SceneParts, MessageNodeOutlivesItsParentUntilHidden) {
  // A notice removed from the tree while it shows is still hidden safely by the timer.
  ge::Scene* scene = ge::Scene::create();
  ge::Node* notice = ge::Node::create();
  scene->addChild(notice);
  scene->onEnter();
  // With n as the count here, showing the notice makes it n + 1, removal from the parent n, and
  // the timer's hiding n - 1.
  const unsigned before = notice->getReferenceCount();
  scene->showMessageNode(notice, 1.0f);
  scene->removeChild(notice, true);
  EXPECT_EQ(before, notice->getReferenceCount());  // the scene's own hold
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  for (int i = 0; i < 3; ++i) scheduler->update(0.5f);
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(before - 1, notice->getReferenceCount());
  EXPECT_FALSE(scene->isScheduled("msgbox"));
  scene->onExit();
}

TEST_F(SceneParts, CameraMatrices) {
  // An eye at (0, 0, 10) looking at the origin has no rotation and keeps its place.
  ge::Camera* camera = ge::Camera::createPerspective(60, 4.0f / 3, 1, 100);
  camera->setPosition3D(ge::Vec3(0, 0, 10));
  camera->lookAt(ge::Vec3(0, 0, 0), ge::Vec3(0, 1, 0));
  const ge::Quaternion q = camera->getRotationQuat();
  EXPECT_NEAR(0, q.x, 1e-6);
  EXPECT_NEAR(0, q.y, 1e-6);
  EXPECT_NEAR(0, q.z, 1e-6);
  // A quaternion and its negative describe the same rotation, so w may be 1 or -1.
  EXPECT_NEAR(1, std::fabs(q.w), 1e-6);
  EXPECT_EQ(10, camera->getPosition3D().z);
  EXPECT_NEAR(10, camera->getDepthInView(ge::Mat4()), 1e-5);
  // A box in front is visible, one behind is not.
  EXPECT_TRUE(camera->isVisibleInFrustum(ge::Vec3(-1, -1, -1), ge::Vec3(1, 1, 1)));
  // The camera sits at z = 10 and looks towards negative z, so a box from z = 20 to 30 lies behind
  // it.
  EXPECT_FALSE(camera->isVisibleInFrustum(ge::Vec3(-1, -1, 20), ge::Vec3(1, 1, 30)));
  // Moving the camera changes the view lazily.
  camera->setPosition3D(ge::Vec3(0, 0, 50));
  EXPECT_NEAR(50, camera->getDepthInView(ge::Mat4()), 1e-4);
  // The view matrix is the inverse of the camera's transform, so a camera at z = 50 has a z
  // translation of -50, held in element 14.
  EXPECT_NEAR(-50, camera->getViewMatrix().m[14], 1e-4);

  ge::Camera* ortho = ge::Camera::createOrthographic(200, 100, -1, 1);
  const ge::Mat4& vp = ortho->getViewProjectionMatrix();
  ge::Vec4 corner;
  // The 200 by 100 view has its origin in a corner, not the centre: x = 200 maps to 2 * 200 / 200
  // - 1 = 1, and y = 100 likewise.
  vp.transformVector(ge::Vec4(200, 100, 0, 1), &corner);
  EXPECT_NEAR(1, corner.x, 1e-6);
  EXPECT_NEAR(1, corner.y, 1e-6);
  // An extra projection term multiplies in front.
  ge::Mat4 twice;
  ge::Mat4::createScale(2, 2, 1, &twice);
  ortho->setAdditionalProjection(twice);
  // The plain projection takes (50, 25) to (-0.5, -0.5), and doubling that afterwards gives (-1,
  // -1). Multiplied in the other order, the point would become (100, 50) and land on (0, 0).
  ortho->getViewProjectionMatrix().transformVector(ge::Vec4(50, 25, 0, 1), &corner);
  EXPECT_NEAR(-1, corner.x, 1e-6);
  EXPECT_NEAR(-1, corner.y, 1e-6);
}

TEST_F(SceneParts, Brushes) {
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::NONE,
            ge::CameraBackgroundBrush::createNoneBrush()->getBrushType());
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::DEPTH,
            ge::CameraBackgroundBrush::createDepthBrush(1)->getBrushType());
  EXPECT_EQ(
      ge::CameraBackgroundBrush::BrushType::COLOR,
      ge::CameraBackgroundBrush::createColorBrush(ge::Color4F(1, 0, 0, 1), 1)->getBrushType());
  ge::Camera* camera = ge::Camera::createOrthographic(10, 10, -1, 1);
  // A new camera already has a brush, of the depth kind.
  ASSERT_NE(nullptr, camera->getBackgroundBrush());
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::DEPTH,
            camera->getBackgroundBrush()->getBrushType());
  ge::CameraBackgroundBrush* none = ge::CameraBackgroundBrush::createNoneBrush();
  none->retain();
  camera->setBackgroundBrush(none);
  EXPECT_EQ(3u, none->getReferenceCount());  // ours, the pool's, the camera's
  // Null is accepted and makes the camera drop its reference, taking the count from 3 to 2.
  camera->setBackgroundBrush(nullptr);
  EXPECT_EQ(2u, none->getReferenceCount());
  none->release();
}

TEST_F(SceneParts, LightsFollowTheirScene) {
  // Each row is a direction and the X and Y rotations in degrees expected for it. An unturned
  // light points along negative z, hence the zeros in the first row.
  static const struct { float x, y, z; float rotX, rotY; } directions[] = {
      // straight down: atan2(-0, -0) turns Y by a half turn
      {0, 0, -1, 0, 0}, {1, 0, 0, 0, -90}, {0, -1, 0, -90, 180}, {0, 0, 1, 0, 180}};
  for (const auto& d : directions) {
    ge::DirectionLight* light =
        ge::DirectionLight::create(ge::Vec3(d.x, d.y, d.z), ge::Color3B(255, 255, 255));
    EXPECT_NEAR(d.rotX, light->getRotation3D().x, 1e-3) << d.x << d.y << d.z;
    // The sign is left out because a half turn may be reported as 180 or -180. The direction
    // checks below still catch a wrong sign: 90 instead of -90 would point to negative x.
    EXPECT_NEAR(std::fabs(d.rotY), std::fabs(light->getRotation3D().y), 1e-3) << d.x << d.y << d.z;
    const ge::Vec3 dir = light->getDirection();
    EXPECT_NEAR(d.x, dir.x, 1e-5) << d.x << d.y << d.z;
    EXPECT_NEAR(d.y, dir.y, 1e-5) << d.x << d.y << d.z;
    EXPECT_NEAR(d.z, dir.z, 1e-5) << d.x << d.y << d.z;
    EXPECT_EQ(ge::BaseLight::LightType::DIRECTIONAL, light->getLightType());
  }
  ge::SpotLight* spot = ge::SpotLight::create(ge::Vec3(0, 0, -1), ge::Vec3(1, 2, 3),
                                              ge::Color3B(10, 20, 30), 0.5f, 0.8f, 100);
  EXPECT_FLOAT_EQ(0.5f, spot->getInnerAngle());
  // Angles are in radians: cos(0.5) is about 0.87758 and cos(0.8) about 0.69671.
  EXPECT_NEAR(0.87758f, spot->getCosInnerAngle(), 1e-5);
  EXPECT_FLOAT_EQ(0.8f, spot->getOuterAngle());
  EXPECT_NEAR(0.69671f, spot->getCosOuterAngle(), 1e-5);
  EXPECT_EQ(3, spot->getPosition3D().z);
  EXPECT_EQ(20, spot->getColor().g);

  ge::Scene* scene = ge::Scene::create();
  ge::PointLight* point = ge::PointLight::create(ge::Vec3(1, 1, 1), ge::Color3B(1, 2, 3), 5);
  ge::AmbientLight* ambient = ge::AmbientLight::create(ge::Color3B(9, 9, 9));
  // One light joins before the scene enters and the other after, so both ways into the list are
  // covered.
  scene->addChild(point);
  scene->onEnter();
  point->onEnter();  // a second enter does not list it twice
  scene->addChild(ambient);
  EXPECT_EQ((std::vector<ge::BaseLight*>{point, ambient}), scene->getLights());
  scene->removeChild(point, true);
  EXPECT_EQ((std::vector<ge::BaseLight*>{ambient}), scene->getLights());
  // The ambient light is still a child at this point; leaving the stage alone empties the list.
  scene->onExit();
  EXPECT_TRUE(scene->getLights().empty());
}

TEST_F(SceneParts, ColourLayerGeometry) {
  ge::LayerColor* layer = ge::LayerColor::create(ge::Color4B(255, 0, 0, 128), 100, 50);
  EXPECT_EQ(100, layer->getContentSize().width);
  EXPECT_EQ(50, layer->getContentSize().height);
  EXPECT_EQ(128, layer->getOpacity());
  // Corner order is bottom left, bottom right, top left, top right, so index 3 holds both the full
  // width and the full height.
  const ge::Vec2 corners[4] = {{0, 0}, {100, 0}, {0, 50}, {100, 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].x, layer->getSquareVertices()[i].x) << i;
    EXPECT_EQ(corners[i].y, layer->getSquareVertices()[i].y) << i;
    // Red stays 1 although alpha is 128 / 255, about 0.5: the colour is not multiplied by the
    // opacity.
    EXPECT_FLOAT_EQ(1, layer->getSquareColors()[i].r) << i;
    EXPECT_FLOAT_EQ(128 / 255.0f, layer->getSquareColors()[i].a) << i;
  }
  layer->changeWidth(20);
  EXPECT_EQ(50, layer->getContentSize().height);
  EXPECT_EQ(20, layer->getSquareVertices()[3].x);
  EXPECT_TRUE(layer->isIgnoreAnchorPointForPosition());
  EXPECT_EQ("<LayerColor | Tag = -1>", layer->getDescription());
  // Colour and opacity setters refresh the corners.
  layer->setColor(ge::Color3B(0, 255, 0));
  EXPECT_FLOAT_EQ(1, layer->getSquareColors()[2].g);
  EXPECT_FLOAT_EQ(0, layer->getSquareColors()[2].r);
}

TEST_F(SceneParts, MultiplexShowsOneLayer) {
  ge::Layer* a = ge::Layer::create();
  ge::Layer* b = ge::Layer::create();
  // The null ends the variable argument list.
  ge::LayerMultiplex* multiplex = ge::LayerMultiplex::create(a, b, nullptr);
  ASSERT_NE(nullptr, multiplex);
  EXPECT_EQ((std::vector<ge::Node*>{a}), std::vector<ge::Node*>(multiplex->getChildren().begin(),
                                                                 multiplex->getChildren().end()));
  multiplex->switchTo(1);
  EXPECT_EQ(b, multiplex->getChildren().at(0));
  // The layer switched out loses its parent but remains held by the multiplex, so the next call
  // can bring it back.
  EXPECT_EQ(nullptr, a->getParent());
  multiplex->switchTo(0);
  EXPECT_EQ(a, multiplex->getChildren().at(0));
  // The count covers attached children, so it is 1 although two layers were given.
  EXPECT_EQ("<LayerMultiplex | Tag = -1, Layers = 1", multiplex->getDescription());
  multiplex->switchTo(7);  // no such layer: nothing changes
  EXPECT_EQ(a, multiplex->getChildren().at(0));
  // Keeps the layer readable after the multiplex gives up its reference.
  a->retain();
  multiplex->switchToAndReleaseMe(1);
  EXPECT_EQ(b, multiplex->getChildren().at(0));
  EXPECT_EQ(2u, a->getReferenceCount());  // ours and the pool's: the multiplex let go
  multiplex->switchTo(0);  // the released entry: ignored
  EXPECT_EQ(b, multiplex->getChildren().at(0));
  a->release();
}

TEST_F(SceneParts, LayerTouchRegistration) {
  ge::Layer* layer = ge::Layer::create();
  layer->setTouchEnabled(true);
  ge::EventListener* first = layer->getTouchListener();
  ASSERT_NE(nullptr, first);
  EXPECT_NE(nullptr, dynamic_cast<ge::EventListenerTouchAllAtOnce*>(first));
  layer->setTouchEnabled(true);  // twice: one listener
  EXPECT_EQ(first, layer->getTouchListener());
  // Changing the mode while touch is enabled swaps the listener for one of the other type.
  layer->setTouchMode(1);
  auto* oneByOne = dynamic_cast<ge::EventListenerTouchOneByOne*>(layer->getTouchListener());
  ASSERT_NE(nullptr, oneByOne);
  EXPECT_TRUE(oneByOne->isSwallowTouches());
  layer->setSwallowsTouches(false);
  // Fetched again because a setter may replace the listener, which would leave the earlier pointer
  // stale.
  oneByOne = dynamic_cast<ge::EventListenerTouchOneByOne*>(layer->getTouchListener());
  ASSERT_NE(nullptr, oneByOne);
  EXPECT_FALSE(oneByOne->isSwallowTouches());
  layer->setTouchEnabled(false);
  EXPECT_EQ(nullptr, layer->getTouchListener());
  layer->setKeyboardEnabled(true);
  // Keyboard and keypad answer to the same setting here.
  EXPECT_TRUE(layer->isKeypadEnabled());
}

TEST_F(SceneParts, OlderColourInterfaceForwards) {
  ge::__LayerRGBA* layer = ge::__LayerRGBA::create();
  // Writes go through the interface and reads through the layer, which shows that both reach the
  // same values.
  ge::__RGBAProtocol* rgba = layer;
  rgba->setOpacity(40);
  rgba->setColor(ge::Color3B(1, 2, 3));
  EXPECT_EQ(40, layer->getOpacity());
  EXPECT_EQ(2, layer->getColor().g);
  rgba->setOpacityModifyRGB(true);
  // The setter has no effect on this class: the flag reads false even after being set to true.
  EXPECT_FALSE(rgba->isOpacityModifyRGB());
  rgba->setCascadeOpacityEnabled(true);
  EXPECT_TRUE(layer->isCascadeOpacityEnabled());
  EXPECT_NE(nullptr, ge::__NodeRGBA::create());
}

}  // namespace
