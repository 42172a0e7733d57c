#include "engine/editor-support/armature/Armature.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Tween.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"

namespace studio {
namespace {

using zxtest::ArmatureBuilder;

constexpr float kArmatureQuarterTurn = 1.5707964f;

class ArmatureTest : public ::testing::Test {
 protected:
  void TearDown() override { ArmatureDataManager::destroyInstance(); }
};

TEST_F(ArmatureTest, InitFailsWithoutItsRecords) {
  struct Case {
    const char* what;
    bool armature, animation, movement;
  };
  for (const Case& c : {Case{"no armature data", false, true, true},
                        Case{"no animation data", true, false, true},
                        Case{"no movement", true, true, false}}) {
    auto* manager = ArmatureDataManager::getInstance();
    auto* armatureData = ArmatureData::create();
    auto* bone = BoneData::create();
    bone->name = "b";
    armatureData->addBoneData(bone);
    auto* animationData = AnimationData::create();
    if (c.movement) {
      auto* movement = MovementData::create();
      movement->name = "m";
      animationData->addMovement(movement);
    }
    if (c.armature) manager->addArmatureData("x", armatureData);
    if (c.animation) manager->addAnimationData("x", animationData);
    EXPECT_EQ(Armature::create("x"), nullptr) << c.what;
    ArmatureDataManager::destroyInstance();
  }
}

TEST_F(ArmatureTest, UnnamedArmatureRegistersEmptyRecords) {
  Armature* first = Armature::create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getName(), "new_armature");
  auto* manager = ArmatureDataManager::getInstance();
  EXPECT_EQ(manager->getArmatureData("new_armature"), first->getArmatureData());
  Armature* second = Armature::create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager->getArmatureData("new_armature"), second->getArmatureData());
  EXPECT_NE(first->getArmatureData(), second->getArmatureData());  // the first keeps its own
}

TEST_F(ArmatureTest, BonesAreBuiltParentsFirstAndPosedAtTheFirstKey) {
  ArmatureBuilder b("tree");
  b.bone("leaf", "twig");
  b.bone("twig", "root");
  b.bone("root");
  b.bone("orphan", "nobody");
  MovementData* idle = b.movement("idle", 10, true);
  ArmatureBuilder::track(idle, "root", {{0, 5}});
  b.registerAll();
  Armature* armature = Armature::create("tree");
  ASSERT_NE(armature, nullptr);
  Bone* leaf = armature->getBone("leaf");
  Bone* twig = armature->getBone("twig");
  ASSERT_TRUE(leaf && twig);
  EXPECT_EQ(leaf->getParentBone(), twig);
  EXPECT_EQ(twig->getParentBone(), armature->getBone("root"));
  EXPECT_EQ(armature->getBone("orphan")->getParentBone(), nullptr);
  EXPECT_EQ(armature->getChildren().size(), 4);
  EXPECT_FLOAT_EQ(armature->getBone("root")->getTweenData()->x, 5);
  EXPECT_EQ(armature->getBone("root")->getDisplayManager()->getCurrentDisplayIndex(), 0);
  EXPECT_EQ(leaf->getDisplayManager()->getCurrentDisplayIndex(), -1);

  armature->removeBone(twig, true);
  EXPECT_EQ(armature->getBone("twig"), nullptr);
  EXPECT_EQ(leaf->getParentBone(), nullptr);
}

TEST_F(ArmatureTest, QuarterTurnParentPutsChildBelow) {
  ArmatureBuilder b("turn");
  b.bone("parent");
  b.bone("child", "parent");
  MovementData* pose = b.movement("pose", 10, true);
  auto* parentTrack = ArmatureBuilder::track(pose, "parent", {{0, 5, 0, "", 7}});
  parentTrack->getFrameData(0)->skewX = kArmatureQuarterTurn;
  parentTrack->getFrameData(0)->skewY = -kArmatureQuarterTurn;
  ArmatureBuilder::track(pose, "child", {{0, 10}});
  b.registerAll();
  Armature* armature = Armature::create("turn");
  ASSERT_NE(armature, nullptr);
  const ge::Mat4& parent = armature->getBone("parent")->getNodeToArmatureTransform();
  EXPECT_NEAR(parent.m[0], 0, 1e-6);
  EXPECT_NEAR(parent.m[1], -1, 1e-6);
  EXPECT_NEAR(parent.m[4], 1, 1e-6);
  EXPECT_NEAR(parent.m[5], 0, 1e-6);
  const BaseData* child = armature->getBone("child")->getWorldInfo();
  EXPECT_NEAR(child->x, 5, 1e-5);   // (0, -10) plus the parent's position
  EXPECT_NEAR(child->y, -3, 1e-5);
  EXPECT_NEAR(child->skewX, kArmatureQuarterTurn, 1e-6);
}

TEST_F(ArmatureTest, WorldPoseByDataVersionAndNodeRotation) {
  struct Case {
    float version;
    float rotation;
    float expectX, expectScale, expectSkewX;
  };
  // Rest pose x 4 and scale 1; the key holds x 1 and scale 1.
  for (const Case& c : {Case{0.2f, 0, 1, 1, 0}, Case{0.3f, 0, 5, 1, 0},
                        Case{0.2f, 90, 1, 1, kArmatureQuarterTurn}}) {
    ArmatureBuilder b("version");
    b.armatureData()->dataVersion = c.version;
    b.bone("b")->x = 4;
    ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 1}});
    b.registerAll();
    Armature* armature = Armature::create("version");
    ASSERT_NE(armature, nullptr);
    Bone* bone = armature->getBone("b");
    bone->setRotation(c.rotation);
    bone->setTransformDirty(true);
    armature->update(0);
    EXPECT_NEAR(bone->getWorldInfo()->x, c.expectX, 1e-5) << c.version;
    EXPECT_NEAR(bone->getWorldInfo()->scaleX, c.expectScale, 1e-6);
    EXPECT_NEAR(bone->getWorldInfo()->skewX, c.expectSkewX, 1e-6);
    EXPECT_NEAR(bone->getWorldInfo()->skewY, -c.expectSkewX, 1e-6);
    ArmatureDataManager::destroyInstance();
  }
}

TEST_F(ArmatureTest, BoneColourAndDisplaySwitching) {
  ArmatureBuilder b("colour");
  b.bone("b", "", 2);
  ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 0, 1}});
  b.registerAll();
  Armature* armature = Armature::create("colour");
  ASSERT_NE(armature, nullptr);
  Bone* bone = armature->getBone("b");
  ge::Node* first = ge::Node::create();
  ge::Node* second = ge::Node::create();
  bone->addDisplay(first, 0);
  bone->addDisplay(second, 1);  // the current slot: shown anew
  EXPECT_EQ(bone->getDisplayRenderNode(), second);

  FrameData* pose = bone->getTweenData();
  pose->a = 128;
  pose->r = 255;
  pose->g = 0;
  pose->b = 255;
  bone->updateColor();
  EXPECT_EQ(second->getColor(), ge::Color3B(255, 0, 255));
  EXPECT_EQ(second->getOpacity(), 128);

  DisplayManager* displays = bone->getDisplayManager();
  bone->changeDisplayWithIndex(1, true);  // same index: only the force flag changes
  EXPECT_TRUE(displays->isForceChangeDisplay());
  EXPECT_EQ(bone->getDisplayRenderNode(), second);
  for (int bad : {2, 99}) {
    bone->changeDisplayWithIndex(bad, false);
    EXPECT_EQ(displays->getCurrentDisplayIndex(), 1) << bad;
    EXPECT_TRUE(displays->isForceChangeDisplay());
  }
  bone->changeDisplayWithIndex(-1, false);
  EXPECT_EQ(bone->getDisplayRenderNode(), nullptr);
}

TEST_F(ArmatureTest, KeyDisplayIndexOutsideTheSlotsIsIgnored) {
  ArmatureBuilder b("slots");
  b.bone("b");
  ArmatureBuilder::track(b.movement("m", 11, true, 0, 10), "b", {{0, 0, 0}, {5, 50, 7}});
  b.registerAll();
  Armature* armature = Armature::create("slots");
  ASSERT_NE(armature, nullptr);
  armature->getAnimation()->play("m");
  for (int i = 0; i < 8; ++i) armature->update(1.0f / 60);
  EXPECT_EQ(armature->getBone("b")->getDisplayManager()->getCurrentDisplayIndex(), 0);
}

TEST_F(ArmatureTest, BoneWithoutTrackIsHiddenUnlessItKeepsItsPose) {
  for (bool ignore : {false, true}) {
    ArmatureBuilder b("missing");
    b.bone("moving");
    b.bone("still");
    ArmatureBuilder::track(b.movement("both", 10, true), "moving", {{0, 0}});
    ArmatureBuilder::track(b.movement("both", 10, true), "still", {{0, 0}});
    MovementData* one = b.movement("one", 10, true);
    ArmatureBuilder::track(one, "moving", {{0, 0}});
    ArmatureBuilder::track(b.movement("first", 10, true), "still", {{0, 3}});
    b.registerAll();
    Armature* armature = Armature::create("missing");
    ASSERT_NE(armature, nullptr);
    Bone* still = armature->getBone("still");
    still->setIgnoreMovementBoneData(ignore);
    armature->getAnimation()->play("first");
    armature->getAnimation()->play("one");
    EXPECT_EQ(still->getDisplayManager()->getCurrentDisplayIndex(), ignore ? 0 : -1);
    EXPECT_EQ(still->getTween()->isComplete(), !ignore);
    ArmatureDataManager::destroyInstance();
  }
}

TEST_F(ArmatureTest, ChildBonesAndZOrder) {
  Bone* parent = Bone::create("p");
  Bone* child = Bone::create("c");
  parent->addChildBone(child);
  parent->addChildBone(child);
  EXPECT_EQ(parent->getChildBones().size(), 1);
  EXPECT_EQ(child->getParentBone(), parent);
  parent->removeChildBone(child, false);
  EXPECT_TRUE(parent->getChildBones().empty());
  EXPECT_EQ(child->getParentBone(), nullptr);

  ge::BlendFunc additive{0x0302u, 1u};
  parent->setBlendFunc(additive);
  EXPECT_TRUE(parent->isBlendDirty());
  EXPECT_EQ(parent->getBlendFunc(), additive);
}

}  // namespace
}  // namespace studio
