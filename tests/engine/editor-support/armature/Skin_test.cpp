#include "engine/editor-support/armature/Skin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/Bone.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"

namespace studio {
namespace {

// A 20 x 10 skin in a bone at the armature origin.
Skin* skinOf(const BaseData& key) {
  Skin* skin = Skin::create();
  if (!skin) return nullptr;
  skin->setTextureRect(ge::Rect(0, 0, 20, 10));
  skin->setAnchorPoint(ge::Vec2(0, 0));
  skin->setSkinData(key);
  skin->updateTransform();
  return skin;
}

TEST(Skin, KeyPlacesTheQuadInsideItsBone) {
  BaseData key;
  key.x = 5;
  Skin* skin = skinOf(key);
  ASSERT_NE(skin, nullptr);
  const ge::V3F_C4B_T2F_Quad& quad = skin->getQuad();
  EXPECT_FLOAT_EQ(quad.bl.vertices.x, 5);
  EXPECT_FLOAT_EQ(quad.bl.vertices.y, 0);
  EXPECT_FLOAT_EQ(quad.tr.vertices.x, 25);
  EXPECT_FLOAT_EQ(quad.tr.vertices.y, 10);
}

TEST(Skin, RotationKeyGivesEqualRotationSkews) {
  BaseData key;
  key.skewX = 0.5f;
  key.skewY = -0.5f;
  Skin* skin = skinOf(key);
  ASSERT_NE(skin, nullptr);
  EXPECT_NEAR(skin->getRotationSkewX(), 28.64789f, 1e-4);
  EXPECT_NEAR(skin->getRotationSkewY(), 28.64789f, 1e-4);
}

TEST(Skin, FlippedAndHiddenQuads) {
  BaseData key;
  Skin* skin = skinOf(key);
  ASSERT_NE(skin, nullptr);
  skin->setFlippedX(true);
  skin->updateTransform();
  EXPECT_FLOAT_EQ(skin->getQuad().bl.vertices.x, 20);
  EXPECT_FLOAT_EQ(skin->getQuad().br.vertices.x, 0);
  EXPECT_FLOAT_EQ(skin->getQuad().tl.vertices.x, 20);

  skin->setVisible(false);
  skin->updateTransform();
  EXPECT_EQ(skin->getQuad().tr.vertices.x, 0);
  EXPECT_EQ(skin->getQuad().tr.vertices.y, 0);
}

TEST(Skin, TurnedQuadCornersAndTheirFlips) {
  // A quarter turn (clockwise) at (5, 7): the 20 x 10 rect's x axis points down the screen.
  BaseData key;
  key.x = 5;
  key.y = 7;
  key.skewX = 1.5707964f;
  key.skewY = -1.5707964f;
  Skin* skin = skinOf(key);
  ASSERT_NE(skin, nullptr);
  const ge::Vec2 bl(5, 7), br(5, -13), tl(15, 7), tr(15, -13);
  struct Case {
    bool flipX, flipY;
    ge::Vec2 bl, br, tl, tr;  // a flip swaps the corners along its axis
  };
  for (const Case& c : {Case{false, false, bl, br, tl, tr}, Case{true, false, br, bl, tr, tl},
                        Case{false, true, tl, tr, bl, br}, Case{true, true, tr, tl, br, bl}}) {
    skin->setFlippedX(c.flipX);
    skin->setFlippedY(c.flipY);
    skin->updateTransform();
    const ge::V3F_C4B_T2F_Quad& quad = skin->getQuad();
    const std::pair<const ge::Vec3*, ge::Vec2> corners[] = {{&quad.bl.vertices, c.bl},
                                                            {&quad.br.vertices, c.br},
                                                            {&quad.tl.vertices, c.tl},
                                                            {&quad.tr.vertices, c.tr}};
    for (const auto& [got, want] : corners) {
      EXPECT_NEAR(got->x, want.x, 1e-4) << c.flipX << c.flipY;
      EXPECT_NEAR(got->y, want.y, 1e-4) << c.flipX << c.flipY;
      EXPECT_EQ(got->z, 0);
    }
  }
}

TEST(Skin, BoneTransformCarriesTheSkin) {
  ArmatureDataManager::getInstance();
  zxtest::ArmatureBuilder b("carry");
  b.bone("b");
  zxtest::ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 100, 0, "", 50}});
  b.registerAll();
  Armature* armature = Armature::create("carry");
  ASSERT_NE(armature, nullptr);
  Skin* skin = Skin::create();
  ASSERT_NE(skin, nullptr);
  skin->setTextureRect(ge::Rect(0, 0, 20, 10));
  skin->setAnchorPoint(ge::Vec2(0, 0));
  skin->setBone(armature->getBone("b"));
  BaseData key;
  key.x = 5;
  skin->setSkinData(key);
  skin->updateTransform();
  EXPECT_FLOAT_EQ(skin->getQuad().bl.vertices.x, 105);
  EXPECT_FLOAT_EQ(skin->getQuad().bl.vertices.y, 50);
  EXPECT_FLOAT_EQ(skin->getNodeToWorldTransform().m[12], 105);
  ArmatureDataManager::destroyInstance();
}

// The world transform goes through the bone's armature as it is now, not the one the bone
// had when it was given to the skin; outside any armature it is the node's own.
TEST(Skin, WorldTransformFollowsTheBonesCurrentArmature) {
  ArmatureDataManager::getInstance();
  zxtest::ArmatureBuilder b("moved");
  b.bone("b");
  zxtest::ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 100, 0, "", 50}});
  b.registerAll();
  Armature* first = Armature::create("moved");
  Armature* second = Armature::create("moved");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->setPosition(ge::Vec2(300, 0));
  second->setPosition(ge::Vec2(1000, 0));
  Skin* skin = Skin::create();
  ASSERT_NE(skin, nullptr);
  skin->setTextureRect(ge::Rect(0, 0, 20, 10));
  skin->setAnchorPoint(ge::Vec2(0.5f, 0.5f));  // the node's translation is 10 left of x
  Bone* bone = first->getBone("b");
  skin->setBone(bone);
  BaseData key;
  key.x = 5;
  skin->setSkinData(key);
  EXPECT_FLOAT_EQ(395, skin->getNodeToWorldTransform().m[12]);
  bone->setArmature(second);
  EXPECT_FLOAT_EQ(1095, skin->getNodeToWorldTransform().m[12]);
  EXPECT_FLOAT_EQ(1105, skin->getNodeToWorldTransformAR().m[12]);  // the anchor's place
  bone->setArmature(nullptr);  // not the first armature, which setBone saw
  EXPECT_FLOAT_EQ(95, skin->getNodeToWorldTransform().m[12]);
  EXPECT_FLOAT_EQ(105, skin->getNodeToWorldTransformAR().m[12]);
  bone->setArmature(first);
  ArmatureDataManager::destroyInstance();
}

// A bone kept beyond its armature: the armature that setBone saw is gone, and the skin's
// world transform is its own.
TEST(Skin, BoneOutlivingItsArmatureLeavesTheSkinOnItsOwn) {
  ArmatureDataManager::getInstance();
  zxtest::ArmatureBuilder b("gone");
  b.bone("b");
  zxtest::ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 100, 0, "", 50}});
  b.registerAll();
  Armature* armature = Armature::create("gone");
  ASSERT_NE(armature, nullptr);
  armature->setPosition(ge::Vec2(300, 0));
  Bone* bone = armature->getBone("b");
  ASSERT_NE(bone, nullptr);
  bone->retain();
  Skin* skin = Skin::create();
  ASSERT_NE(skin, nullptr);
  skin->retain();
  skin->setTextureRect(ge::Rect(0, 0, 20, 10));
  skin->setAnchorPoint(ge::Vec2(0.5f, 0.5f));
  skin->setBone(bone);
  BaseData key;
  key.x = 5;
  skin->setSkinData(key);
  EXPECT_FLOAT_EQ(395, skin->getNodeToWorldTransform().m[12]);
  ge::PoolManager::getInstance()->getMainPool()->clear();  // the armature goes
  EXPECT_EQ(nullptr, bone->getArmature());
  EXPECT_FLOAT_EQ(95, skin->getNodeToWorldTransform().m[12]);
  EXPECT_FLOAT_EQ(105, skin->getNodeToWorldTransformAR().m[12]);
  skin->release();
  bone->release();
  ArmatureDataManager::destroyInstance();
}

// The display name is a virtual slot of the skin.
TEST(Skin, DisplayNameCanBeAnswered) {
  struct Named : Skin {
    const std::string& getDisplayName() const override { return name; }
    std::string name = "named";
  };
  Named* named = new Named();
  const Skin* skin = named;
  EXPECT_EQ("named", skin->getDisplayName());
  named->release();
}

// The skin's armature-space transform is the bone's times the skin's own, as the general
// 4 x 4 product gives it, for a turned, scaled bone and a turned, scaled, moved key.
TEST(Skin, ArmatureTransformIsTheBoneTimesTheSkinsOwn) {
  ArmatureDataManager::getInstance();
  zxtest::ArmatureBuilder b("turned");
  b.bone("b");
  zxtest::ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 100, 0, "", 50}});
  b.registerAll();
  Armature* armature = Armature::create("turned");
  ASSERT_NE(armature, nullptr);
  Bone* bone = armature->getBone("b");
  bone->setRotation(30);
  bone->setScaleX(2);
  bone->setTransformDirty(true);
  armature->update(0);

  Skin* skin = Skin::create();
  ASSERT_NE(skin, nullptr);
  skin->setTextureRect(ge::Rect(0, 0, 20, 10));
  BaseData key;
  key.x = 5;
  key.y = -3;
  key.skewX = 0.4f;
  key.skewY = -0.7f;
  key.scaleX = 1.5f;
  skin->setSkinData(key);
  const ge::Mat4 own = skin->getNodeToParentTransform();  // no bone yet: its own
  skin->setBone(bone);
  skin->updateArmatureTransform();
  const ge::Mat4 expected = bone->getNodeToArmatureTransform() * own;
  const ge::Mat4& got = skin->getNodeToParentTransform();
  EXPECT_NE(bone->getNodeToArmatureTransform().m[1], 0.0f) << "the bone is turned";
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got.m[i], expected.m[i]) << i;
  ArmatureDataManager::destroyInstance();
}

// An armature shown in another bone puts its own transform on top of its bones', which can
// leave the plane: the skin then takes the general product. Once the armature leaves the
// bone, its bones' transforms are plain in-plane ones again, nothing of the tilt left.
TEST(Skin, TiltedChildArmatureCarriesItsSkinsAndLetsGoOfTheTilt) {
  ArmatureDataManager::getInstance();
  zxtest::ArmatureBuilder b("tilted");
  b.bone("b");
  zxtest::ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 100, 0, "", 50}});
  b.registerAll();
  Armature* host = Armature::create("tilted");
  ASSERT_NE(host, nullptr);
  Armature* armature = Armature::create("tilted", host->getBone("b"));
  ASSERT_NE(armature, nullptr);
  armature->setRotation3D(ge::Vec3(30, 0, 0));
  Bone* bone = armature->getBone("b");

  Skin* skin = Skin::create();
  ASSERT_NE(skin, nullptr);
  skin->setTextureRect(ge::Rect(0, 0, 20, 10));
  BaseData key;
  key.x = 5;
  key.skewX = 0.4f;
  key.skewY = -0.4f;
  skin->setSkinData(key);
  const ge::Mat4 own = skin->getNodeToParentTransform();
  skin->setBone(bone);

  auto stepAndCheckProduct = [&](const char* phase) {
    ge::Mat4 firstBone;
    for (int frame = 0; frame < 2; ++frame) {  // the second frame starts from the first's
      bone->setTransformDirty(true);
      armature->update(1.0f / 60);
      skin->updateArmatureTransform();
      const ge::Mat4 expected = bone->getNodeToArmatureTransform() * own;
      const ge::Mat4& got = skin->getNodeToParentTransform();
      for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(got.m[i], expected.m[i]) << phase << " " << i;
      // The pose holds still: the bone's transform is the same every frame.
      if (frame == 0) firstBone = bone->getNodeToArmatureTransform();
      for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bone->getNodeToArmatureTransform().m[i], firstBone.m[i]) << phase << " " << i;
    }
  };
  stepAndCheckProduct("tilted");
  EXPECT_GT(std::fabs(bone->getNodeToArmatureTransform().m[6]), 0.1f) << "out of the plane";

  armature->setParentBone(nullptr);
  stepAndCheckProduct("plain");
  const float* m = bone->getNodeToArmatureTransform().m;
  const ge::Mat4 identity;
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15})
    EXPECT_EQ(m[i], identity.m[i]) << i;
  EXPECT_FLOAT_EQ(m[12], 100);
  EXPECT_FLOAT_EQ(m[13], 50);
  ArmatureDataManager::destroyInstance();
}

TEST(Skin, MissingFrameGivesNull) {
  EXPECT_EQ(Skin::createWithSpriteFrameName("no-such-frame.png"), nullptr);
  Skin skin;
  EXPECT_FALSE(skin.initWithSpriteFrameName("no-such-frame.png"));
  EXPECT_EQ(skin.getDisplayName(), "no-such-frame.png");
}

}  // namespace
}  // namespace studio
