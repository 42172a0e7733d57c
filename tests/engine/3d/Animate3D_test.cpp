/*
 * Plays a small skeletal animation on a node and checks poses, timing, events and blending. The
 * fixture loads a two-bone arm and its animation from one model file and gives the arm an action
 * manager of its own, so time moves only when a test says so. Some tests step an action by hand to
 * hit an exact time; others add it to the manager and call update(), which also removes finished
 * actions. Either way the first step counts as time 0, whatever its length. Bone poses are read
 * after updateBoneMatrix().
 */
#include "engine/3d/Animate3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/3d/AttachNode.h"
#include "engine/3d/Bone3D.h"
#include "engine/3d/Bundle3D.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/3d/ModelFiles.h"

namespace {

using ge::Animate3D;
using ge::Mat4;
using ge::Quaternion;

constexpr float kPi = 3.14159265358979f;

// A node owning a skeleton, as the 3D sprite does.
class ArmNode : public ge::Node, public ge::SkeletonHolder {
 public:
  // Takes a reference on the skeleton, given back by the destructor; null is allowed and makes a
  // holder without a skeleton. The node is autoreleased, so a caller that keeps it must retain it,
  // as SetUp() does.
  static ArmNode* create(ge::Skeleton3D* skeleton) {
    auto* node = new ArmNode();
    node->init();
    node->skeleton_ = skeleton;
    if (skeleton) skeleton->retain();
    node->autorelease();
    return node;
  }
  ge::Skeleton3D* getSkeleton() const override { return skeleton_; }

 private:
  ~ArmNode() override {
    if (skeleton_) skeleton_->release();
  }
  ge::Skeleton3D* skeleton_ = nullptr;
};

// An animation made with new and filled through init(), for tests that need only a length and no
// model file.
struct TestAnimation : ge::Animation3D {
  TestAnimation() = default;
};

class Animate3DTest : public ::testing::Test {
 protected:
  // The fixture writer's two-bone arm: "shoulder" at the origin, "elbow" one unit up it;
  // the shoulder turns a quarter turn about z over one second and "hand" moves 4 along x.
  void SetUp() override {
    ge::Director::getInstance();
    ge::connectActions();
    // The model and animation are read through the file utilities (a fresh instance is the
    // file source again, whatever an earlier test installed).
    ge::FileUtils::destroyInstance();
    ASSERT_NE(nullptr, ge::FileUtils::getInstance());
    const std::string path = ge::test::modelDir() + "/arm.g3t";
    ge::Bundle3D* bundle = ge::Bundle3D::createBundle();
    ASSERT_TRUE(bundle->load(path));
    ASSERT_TRUE(bundle->loadNodes(nodes_));
    ge::Bundle3D::destroyBundle(bundle);
    skeleton_ = ge::Skeleton3D::create(nodes_.skeleton);
    ASSERT_EQ(2, skeleton_->getBoneCount());
    arm_ = ArmNode::create(skeleton_);
    arm_->retain();
    animation_ = ge::Animation3D::create(path);
    ASSERT_NE(nullptr, animation_);
    animation_->retain();
    manager_ = new ge::ActionManager();
    arm_->setActionManager(manager_);
  }
  void TearDown() override {
    // The null checks matter because TearDown() runs even when an assertion has ended SetUp()
    // early. Actions are removed first, while the fixture still holds their target.
    if (manager_) {
      manager_->removeAllActions();
      manager_->release();
    }
    if (arm_) arm_->release();
    if (animation_) animation_->release();
    ge::PoolManager::getInstance()->getMainPool()->clear();
    ge::disconnectActions();
    ge::FileUtils::destroyInstance();
  }

  // The elbow's position in the arm's space after the skeleton update.
  ge::Vec3 elbow() {
    // The bone's world matrix has to be updated before it is read. Its elements 12 to 14 hold the
    // translation.
    skeleton_->updateBoneMatrix();
    const Mat4& m = skeleton_->getBoneByName("elbow")->getWorldMat();
    return ge::Vec3(m.m[12], m.m[13], m.m[14]);
  }

  ge::NodeDatas nodes_;
  // Borrowed: the reference that arm_ holds keeps it alive.
  ge::Skeleton3D* skeleton_ = nullptr;
  ArmNode* arm_ = nullptr;
  ge::Animation3D* animation_ = nullptr;
  ge::ActionManager* manager_ = nullptr;
};

TEST_F(Animate3DTest, BoneMatricesFollowQuality) {
  struct Case {
    int quality;
    float time;
    float angle;
  };
  // Quality 1 snaps to the nearer key (0.5 takes the earlier one); 2 interpolates.
  const Case cases[] = {{2, 0.25f, kPi / 8}, {2, 0.5f, kPi / 4}, {1, 0.25f, 0},
                        {1, 0.5f, 0},        {1, 0.75f, kPi / 2}};
  // At 0.25 s the interpolated quarter turn has reached pi / 8, while snapping still gives the
  // first key, 0. The elbow rests at (0, 1), so a turn by the angle puts it at (-sin, cos): for pi
  // / 4 that is about (-0.707, 0.707).
  for (const Case& c : cases) {
    Animate3D* action = Animate3D::create(animation_);
    action->setQuality(c.quality);
    action->startWithTarget(arm_);
    // The first step() only starts the clock at 0; the second brings it to c.time.
    action->step(0);
    action->step(c.time);
    const ge::Vec3 tip = elbow();
    EXPECT_NEAR(-std::sin(c.angle), tip.x, 1e-5f) << c.quality << " at " << c.time;
    EXPECT_NEAR(std::cos(c.angle), tip.y, 1e-5f) << c.quality << " at " << c.time;
    // Frees the arm for the next case. On a busy target the next action would fade in, and its
    // pose would not be the plain one expected here.
    action->stop();
  }
}

TEST_F(Animate3DTest, DefaultQualityComesFromTheConfiguration) {
  Animate3D* action = Animate3D::create(animation_);
  EXPECT_EQ(ge::Configuration::getInstance()->getAnimate3DQuality(), action->getQuality());
  EXPECT_EQ(nullptr, Animate3D::create(nullptr));
}

TEST_F(Animate3DTest, RangesFramesAndSpeed) {
  auto* longer = new TestAnimation();
  ge::Animation3DData data;
  data.totalTime = 4;
  longer->init(data);
  Animate3D* range = Animate3D::create(longer, 1.0f, 5.0f);
  // A start at 1 s leaves 3 of the 4 seconds, so the larger last argument is cut down.
  EXPECT_FLOAT_EQ(3, range->getDuration());
  Animate3D* frames = Animate3D::createWithFrames(longer, 10, 40, 30);
  EXPECT_FLOAT_EQ(1, frames->getDuration());
  frames->setSpeed(-2);
  EXPECT_FLOAT_EQ(-2, frames->getSpeed());
  // Only the size of the speed shortens the duration, 1 / 2 = 0.5 s; the sign gives the direction,
  // which reverse() flips.
  EXPECT_FLOAT_EQ(0.5f, frames->getDuration());
  EXPECT_FLOAT_EQ(0.5f, frames->reverse()->getDuration());
  EXPECT_FLOAT_EQ(2, frames->reverse()->getSpeed());
  // Starting at 4 s, the end of the animation, leaves nothing to play, so no action is made.
  EXPECT_EQ(nullptr, Animate3D::create(longer, 4.0f, 1.0f));
  longer->release();
}

TEST_F(Animate3DTest, CloneKeepsTheRangeAndSpeedButCountsFramesAtThirty) {
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  std::vector<int> fired;
  auto* listener = ge::EventListenerCustom::create(Animate3D::kEventName, [&](ge::EventCustom* e) {
    fired.push_back(static_cast<ge::Animate3DDisplayedEventInfo*>(e->getUserData())->frame);
  });
  dispatcher->addEventListenerWithFixedPriority(listener, 1);

  // Frames 0..30 at 60 per second: the first half second, played at speed 2.
  Animate3D* frames = Animate3D::createWithFrames(animation_, 0, 30, 60);
  frames->setKeyFrameUserInfo(3, {});
  frames->setSpeed(2);
  Animate3D* copy = frames->clone();
  EXPECT_FLOAT_EQ(0.25f, copy->getDuration());
  EXPECT_FLOAT_EQ(2, copy->getSpeed());
  EXPECT_FLOAT_EQ(0.5f, copy->getOriginInterval());
  EXPECT_EQ(nullptr, copy->getKeyFrameUserInfo(3));
  // Key times reach 0.5 x 0.25 x rate: 7.5 at 60 per second, 3.75 at 30.
  for (Animate3D* action : {frames, copy}) {
    fired.clear();
    for (int frame : {3, 5}) action->setKeyFrameUserInfo(frame, {});
    manager_->addAction(action, arm_, false);
    // Four updates cover 0.3 s, as the first counts as 0. That is more than the 0.25 s duration,
    // so the first action has finished before the copy is added.
    for (int i = 0; i < 4; ++i) manager_->update(0.1f);
    // Frames 3 and 5 both lie below 7.5; for the copy, 5 is beyond 3.75 and is not reached.
    EXPECT_EQ(action == frames ? (std::vector<int>{3, 5}) : (std::vector<int>{3}), fired);
  }
  // The listener captures the local vector by reference, so it must go before the vector does.
  dispatcher->removeEventListener(listener);
  ge::disconnectEventDispatcher();
}

TEST_F(Animate3DTest, CrossFadeReachesFullWeightOnTheFourthUpdate) {
  Animate3D* first = Animate3D::create(animation_);
  Animate3D* second = Animate3D::create(animation_);
  manager_->addAction(first, arm_, false);
  manager_->update(0.0625f);
  manager_->update(0.0625f);
  EXPECT_EQ(first, Animate3D::getRunning(arm_));
  manager_->addAction(second, arm_, false);
  // The manager drops this action once it has faded out; the extra reference keeps the pointer
  // valid until the release at the end.
  first->retain();
  std::vector<float> weights;
  for (int i = 0; i < 4; ++i) {
    manager_->update(0.0625f);
    weights.push_back(second->getWeight());
  }
  // The first update is at t = 0, the second only records its time.
  EXPECT_EQ((std::vector<float>{0, 0, 0.625f, 1}), weights);
  EXPECT_EQ(second, Animate3D::getRunning(arm_));
  EXPECT_EQ(nullptr, Animate3D::getFadingIn(arm_));
  // The outgoing one reached weight 0 and was stopped by its target.
  EXPECT_EQ(nullptr, Animate3D::getFadingOut(arm_));
  EXPECT_EQ(1, manager_->getNumberOfRunningActionsInTarget(arm_));
  first->release();
}

TEST_F(Animate3DTest, NamesOutsideTheSkeletonDriveNodes) {
  ge::Node* hand = ge::Node::create();
  hand->setName("hand");
  arm_->addChild(hand);
  ge::Node* plain = ge::Node::create();
  ge::Node* shoulder = ge::Node::create();
  shoulder->setName("shoulder");
  plain->addChild(shoulder);
  plain->retain();

  for (ge::Node* target : {static_cast<ge::Node*>(arm_), plain}) {
    Animate3D* action = Animate3D::create(animation_);
    action->setQuality(2);
    action->startWithTarget(target);
    action->step(0);
    action->step(0.5f);
    action->stop();
  }
  // The animation moves "hand" by 4 in one second, so half a second gives 2. The skeleton has no
  // bone of that name, so the child node is driven instead.
  EXPECT_NEAR(2, hand->getNodeToParentTransform().m[12], 1e-5f);
  // Under a plain node the bone name drives the node of that name.
  const Mat4& turned = shoulder->getNodeToParentTransform();
  EXPECT_NEAR(std::cos(kPi / 4), turned.m[0], 1e-5f);
  EXPECT_NEAR(std::sin(kPi / 4), turned.m[1], 1e-5f);
  plain->release();

  // A holder without a skeleton binds nothing.
  ArmNode* empty = ArmNode::create(nullptr);
  ge::Node* named = ge::Node::create();
  named->setName("shoulder");
  empty->addChild(named);
  Animate3D* action = Animate3D::create(animation_);
  action->startWithTarget(empty);
  action->step(0);
  action->step(0.9f);
  action->stop();
  // The child has the bone's name and yet stays put at 0.9 s: a null skeleton doesn't make the
  // holder count as a plain node.
  EXPECT_TRUE(named->getNodeToParentTransform().equalsIdentity());
}

TEST_F(Animate3DTest, KeyFramesFireInPlaybackOrder) {
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  std::vector<int> fired;
  auto* listener = ge::EventListenerCustom::create(Animate3D::kEventName, [&](ge::EventCustom* e) {
    auto* info = static_cast<ge::Animate3DDisplayedEventInfo*>(e->getUserData());
    EXPECT_EQ(arm_, info->target);
    fired.push_back(info->frame);
  });
  dispatcher->addEventListenerWithFixedPriority(listener, 1);

  for (float speed : {1.0f, -1.0f}) {
    fired.clear();
    Animate3D* action = Animate3D::create(animation_);
    for (int frame : {0, 15, 30}) action->setKeyFrameUserInfo(frame, {{"f", ge::Value(frame)}});
    EXPECT_EQ(nullptr, action->getKeyFrameUserInfo(7));
    action->setSpeed(speed);
    manager_->addAction(action, arm_, false);
    for (int i = 0; i < 12; ++i) manager_->update(0.1f);
    EXPECT_EQ(0, manager_->getNumberOfRunningActionsInTarget(arm_));
    // Frame 30 is the end of the one-second animation at 30 per second and fires in neither
    // direction. Frame 0 fires at the start going forward and comes last in reverse.
    EXPECT_EQ(speed > 0 ? (std::vector<int>{0, 15}) : (std::vector<int>{15, 0}), fired);
  }

  // Two frames passed in one update fire in playback order: ascending forward,
  // descending in reverse.
  for (float speed : {1.0f, -1.0f}) {
    fired.clear();
    Animate3D* action = Animate3D::create(animation_);
    // Registered out of order, so the firing order can't come from the order of registration.
    for (int frame : {20, 3, 11}) action->setKeyFrameUserInfo(frame, {});
    action->setSpeed(speed);
    manager_->addAction(action, arm_, false);
    manager_->update(0.5f);  // the first step is at time 0
    // Forward, this one update moves from frame 0 to 27 and passes all three. In reverse it goes
    // from 30 down to about 3; frame 3 is at the edge and may wait for the next update, but it is
    // last either way.
    manager_->update(0.9f);
    for (int i = 0; i < 3; ++i) manager_->update(0.1f);
    EXPECT_EQ(0, manager_->getNumberOfRunningActionsInTarget(arm_));
    EXPECT_EQ(speed > 0 ? (std::vector<int>{3, 11, 20}) : (std::vector<int>{20, 11, 3}), fired);
  }
  dispatcher->removeEventListener(listener);
  ge::disconnectEventDispatcher();
}

TEST_F(Animate3DTest, QualityNoneRunsItsCourseButMovesAndFiresNothing) {
  ge::EventDispatcher* dispatcher = ge::connectEventDispatcher();
  dispatcher->setEnabled(true);
  int fired = 0;
  auto* listener =
      ge::EventListenerCustom::create(Animate3D::kEventName, [&](ge::EventCustom*) { ++fired; });
  dispatcher->addEventListenerWithFixedPriority(listener, 1);

  Animate3D* action = Animate3D::create(animation_);
  EXPECT_EQ(ge::Animate3DState::Running, action->getState());
  action->setQuality(static_cast<int>(ge::Animate3DQuality::NONE));
  // A quality outside the table keeps how the channels are evaluated.
  action->setQuality(7);
  EXPECT_EQ(7, action->getQuality());
  action->setQuality(static_cast<int>(ge::Animate3DQuality::NONE));
  action->setKeyFrameUserInfo(15, {});
  manager_->addAction(action, arm_, false);
  for (int i = 0; i < 12; ++i) manager_->update(0.1f);
  EXPECT_EQ(0, manager_->getNumberOfRunningActionsInTarget(arm_));
  EXPECT_EQ(0, fired);
  // The elbow is still at its rest position (0, 1), though the action ran its full second and was
  // removed.
  const ge::Vec3 tip = elbow();
  EXPECT_NEAR(0, tip.x, 1e-6f);
  EXPECT_NEAR(1, tip.y, 1e-6f);

  // A second action on a busy target fades in while the first fades out.
  Animate3D* first = Animate3D::create(animation_);
  Animate3D* second = Animate3D::create(animation_);
  manager_->addAction(first, arm_, false);
  manager_->update(0.0625f);
  manager_->addAction(second, arm_, false);
  // Both states change as soon as the second action is added, before the next update.
  EXPECT_EQ(ge::Animate3DState::FadeOut, first->getState());
  EXPECT_EQ(ge::Animate3DState::FadeIn, second->getState());
  for (int i = 0; i < 4; ++i) manager_->update(0.0625f);
  EXPECT_EQ(ge::Animate3DState::Running, second->getState());
  dispatcher->removeEventListener(listener);
  ge::disconnectEventDispatcher();
}

TEST_F(Animate3DTest, AttachNodeChildFollowsTheBone) {
  ge::Bone3D* elbowBone = skeleton_->getBoneByName("elbow");
  ge::AttachNode* attach = ge::AttachNode::create(elbowBone);
  arm_->addChild(attach);
  arm_->setPosition3D(ge::Vec3(10, 0, 0));
  ge::Node* child = ge::Node::create();
  attach->addChild(child);

  Animate3D* action = Animate3D::create(animation_);
  action->setQuality(2);
  action->startWithTarget(arm_);
  action->step(0);
  action->step(1.0f);
  // The attach node takes its place from the bone's matrix, which has to be current before world
  // transforms are asked for. The arm stands at x = 10, so the elbow's world x is 10 - 1 = 9.
  skeleton_->updateBoneMatrix();
  // The shoulder turned a quarter: the elbow is at (-1, 0, 0) in the arm's space.
  Mat4 world = child->getNodeToWorldTransform();
  EXPECT_NEAR(9, world.m[12], 1e-5f);
  EXPECT_NEAR(0, world.m[13], 1e-5f);
  // Moving the attach node along x moves it along the bone's own x axis (now +y).
  attach->setPosition3D(ge::Vec3(1, 0, 0));
  world = child->getNodeToWorldTransform();
  EXPECT_NEAR(9, world.m[12], 1e-5f);
  EXPECT_NEAR(1, world.m[13], 1e-5f);
  // The inverse has to include the bone's matrix as well as the node's own position, or the
  // product would not be the identity.
  const Mat4 product = attach->getWorldToNodeTransform() * attach->getNodeToWorldTransform();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(Mat4().m[i], product.m[i], 1e-5f);
}

TEST_F(Animate3DTest, AttachNodeRedrawsItsChildrenWhenOnlyTheBoneMoved) {
  ge::Bone3D* shoulder = skeleton_->getBoneByName("shoulder");
  ge::AttachNode* attach = ge::AttachNode::create(skeleton_->getBoneByName("elbow"));
  ge::Node* child = ge::Node::create();
  attach->addChild(child);
  arm_->addChild(attach);
  skeleton_->updateBoneMatrix();
  // The first visit settles the transforms, so the second one finds no changed node property to
  // act on.
  attach->visit(nullptr, Mat4(), 0);
  EXPECT_NEAR(1, child->getModelViewTransform().m[13], 1e-6f);  // the elbow at rest

  // The bone moves; the attach node and the child keep their own properties, and the
  // parent hands down no dirty flag.
  const float up[3] = {0, 3, 0};
  // The shoulder goes up by 3 and the elbow stays 1 above it, so the child must end at 4. A
  // transform kept from the first visit would still give 1.
  shoulder->setAnimationValue(up, nullptr, nullptr, this, 1);
  skeleton_->updateBoneMatrix();
  attach->visit(nullptr, Mat4(), 0);
  EXPECT_NEAR(4, child->getModelViewTransform().m[13], 1e-6f);
}

}  // namespace
