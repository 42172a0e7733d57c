/*
 * Checks the arithmetic and ownership rules of the armature data records. The first part covers
 * differences between two keys: rotation wrapped to the shorter turn, colour deltas and byte
 * conversion. The second covers copying, where a frame takes its own easing array and a display
 * record takes skin data only from another sprite. The last part covers the containers, which
 * replace by name, release what they replace, and return null for an unknown name or index.
 */
#include "engine/editor-support/armature/ArmatureDatas.h"

#include <gtest/gtest.h>

#include <cmath>

namespace studio {
namespace {

constexpr double kDataPi = 3.141592653589793;

// One row of the table: skews in radians, with tweenRotate counting whole extra turns.
struct SkewCase {
  float fromSkew;
  float toSkew;
  bool limit;
  float tweenRotate;
  float expectX;  // change of skewX; skewY runs the other way
};

class SubtractSkew : public ::testing::TestWithParam<SkewCase> {};

TEST_P(SubtractSkew, WrapsToTheShorterTurnThenAddsWholeTurns) {
  const SkewCase& c = GetParam();
  BaseData from, to, diff;
  from.skewX = c.fromSkew;
  from.skewY = -c.fromSkew;
  to.skewX = c.toSkew;
  // Mirroring skewY sends the two axes through opposite wrap directions, so each limited row that
  // wraps tests both the above pi and the below -pi correction.
  to.skewY = -c.toSkew;
  // The extra turns are set on the end key alone. They are added to skewX and taken from skewY,
  // which keeps the two results mirrored.
  to.tweenRotate = c.tweenRotate;
  diff.subtract(&from, &to, c.limit);
  EXPECT_NEAR(diff.skewX, c.expectX, 1e-5);
  EXPECT_NEAR(diff.skewY, -c.expectX, 1e-5);
}

// From 0.1 to 6.2 the change is 6.1, more than pi, so the limit takes off 2 pi and leaves about
// -0.183; without the limit 6.1 stands. A change of 10 becomes about 3.717, still above pi,
// because the correction is applied once and not in a loop. With -2 turns, 0.5 becomes 0.5 - 4 pi,
// about -12.07.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubtractSkew,
    ::testing::Values(
        SkewCase{0.1f, 6.2f, true, 0, static_cast<float>(6.1 - 6.2831855)},  // about -0.183
        SkewCase{0.1f, 6.2f, false, 0, 6.1f},
        SkewCase{0, 3.1415925f, true, 0, 3.1415925f},  // just under pi: kept
        SkewCase{0, 3.1415930f, true, 0, 3.1415930f - 6.2831855f},  // just over: wrapped
        SkewCase{0, -4.0f, true, 0, static_cast<float>(-4.0 + 6.2831855)},
        SkewCase{0, 10.0f, true, 0, static_cast<float>(10.0 - 6.2831855)},  // one correction only
        // The extra turn survives the wrap.
        SkewCase{0.1f, 6.2f, true, 1, static_cast<float>(6.1 - 6.2831855 + 2 * kDataPi)},
        SkewCase{0, 0.5f, false, -2, static_cast<float>(0.5 - 4 * kDataPi)}));

TEST(ArmatureDatas, SubtractOfItselfIsNoChange) {
  BaseData key, diff;
  key.x = 3;
  key.y = -4;
  key.skewX = 0.7f;
  key.scaleX = 2;
  key.useColorInfo = true;
  key.r = 10;
  diff.subtract(&key, &key, true);
  EXPECT_EQ(diff.x, 0);
  EXPECT_EQ(diff.y, 0);
  EXPECT_EQ(diff.skewX, 0);
  EXPECT_EQ(diff.scaleX, 0);
  EXPECT_EQ(diff.scaleY, 0);
  // The flag tells that a key uses colour, not that the colour changes, so it stays set with all
  // deltas at zero.
  EXPECT_TRUE(diff.useColorInfo);
  EXPECT_EQ(diff.r, 0);
  EXPECT_EQ(diff.a, 0);
}

TEST(ArmatureDatas, SubtractColour) {
  BaseData from, to, diff;
  diff.subtract(&from, &to, false);  // nobody uses colour: zeros, not 255
  EXPECT_FALSE(diff.useColorInfo);
  EXPECT_EQ(diff.a, 0);
  EXPECT_EQ(diff.r, 0);

  to.useColorInfo = true;
  to.r = 55;
  to.a = 128;
  // One key using colour is enough. The other counts with its default of 255 per channel, so r is
  // 55 - 255 = -200 and a is 128 - 255 = -127.
  diff.subtract(&from, &to, false);
  EXPECT_TRUE(diff.useColorInfo);
  EXPECT_EQ(diff.r, -200);
  EXPECT_EQ(diff.a, -127);
  EXPECT_EQ(diff.g, 0);
}

TEST(ArmatureDatas, ColourBytesWrap) {
  BaseData key;
  key.setColor(ge::Color4B(1, 2, 3, 4));
  EXPECT_EQ(key.r, 1);
  EXPECT_EQ(key.a, 4);
  // Setting a colour does not switch colour use on; a caller that wants it applied sets the flag
  // itself.
  EXPECT_FALSE(key.useColorInfo);
  key.r = 256 + 7;
  key.g = -1;
  // The int channels are cut to their low eight bits, not clamped: 263 gives 7 and -1 gives 255.
  ge::Color4B c = key.getColor();
  EXPECT_EQ(c.r, 7);
  EXPECT_EQ(c.g, 255);
}

TEST(ArmatureDatas, FrameCopyOwnsItsEasingParameters) {
  FrameData source, target;
  source.x = 5;
  source.duration = 7;
  source.displayIndex = 2;
  source.tweenEasing = -1;
  source.tweenEnabled = false;
  source.blendFunc = {0x0302u, 1u};
  source.frameIndex = 40;
  source.eventName = "hit";
  // The count has to match the array's length, since a raw pointer gives copy no other way to know
  // it.
  source.easingParamCount = 2;
  source.easingParams = new float[2]{0.25f, 0.75f};
  target.easingParamCount = 1;
  // The target starts with an array of another length, so the copy has to replace it and not just
  // fill it.
  target.easingParams = new float[1]{9};

  target.copy(&source);
  EXPECT_EQ(target.x, 5);
  EXPECT_EQ(target.duration, 7);
  EXPECT_EQ(target.displayIndex, 2);
  EXPECT_EQ(target.tweenEasing, -1);
  EXPECT_FALSE(target.tweenEnabled);
  EXPECT_EQ(target.blendFunc, source.blendFunc);
  EXPECT_EQ(target.frameIndex, 0);  // index and names are not copied
  EXPECT_TRUE(target.eventName.empty());
  // Separate arrays keep either record valid when the other is changed or destroyed.
  ASSERT_NE(target.easingParams, source.easingParams);
  EXPECT_EQ(target.easingParams[1], 0.75f);

  FrameData plain;
  // A source without parameters clears the target's array; keeping it would leave the old easing
  // on the new frame.
  target.copy(&plain);
  EXPECT_EQ(target.easingParams, nullptr);

  // Self-copy needs care because dropping the old array first would destroy the values about to be
  // read.
  source.copy(&source);  // onto itself
  ASSERT_NE(source.easingParams, nullptr);
  EXPECT_EQ(source.easingParams[0], 0.25f);

  BaseData key;  // a plain key copies the transform only
  key.x = 1;
  // The argument's actual type decides how much is copied: a BaseData has no duration to give, so
  // the 7 stays.
  source.copy(&key);
  EXPECT_EQ(source.x, 1);
  EXPECT_EQ(source.duration, 7);
}

TEST(ArmatureDatas, SpriteDisplayCopiesSkinOnlyFromSprites) {
  auto* sprite = SpriteDisplayData::create();
  sprite->displayName = "arm.png";
  sprite->skinData.x = 12;
  auto* copy = SpriteDisplayData::create();
  copy->copy(sprite);
  EXPECT_EQ(copy->displayName, "arm.png");
  EXPECT_EQ(copy->displayType, CS_DISPLAY_SPRITE);
  EXPECT_EQ(copy->skinData.x, 12);

  auto* armature = ArmatureDisplayData::create();
  armature->displayName = "child";
  // Name and type come over, but an armature record has no skin, so the 12 from the earlier sprite
  // copy remains.
  copy->copy(armature);
  EXPECT_EQ(copy->displayType, CS_DISPLAY_ARMATURE);
  EXPECT_EQ(copy->skinData.x, 12);
  EXPECT_EQ(ParticleDisplayData::create()->displayType, CS_DISPLAY_PARTICLE);
  EXPECT_EQ(DisplayData::create()->displayType, CS_DISPLAY_MAX);
}

TEST(ArmatureDatas, ChangeDisplayToTexture) {
  // The cut is at the last dot, so "a.b.png" keeps its first one; a name without a dot is returned
  // whole.
  EXPECT_EQ(DisplayData::changeDisplayToTexture("a.b.png"), "a.b");
  EXPECT_EQ(DisplayData::changeDisplayToTexture("arm"), "arm");
  EXPECT_EQ(DisplayData::changeDisplayToTexture("arm.png"), "arm");
}

TEST(ArmatureDatas, SameMovementNameTwice) {
  auto* animation = AnimationData::create();
  auto* first = MovementData::create();
  first->name = "walk";
  first->duration = 10;
  auto* second = MovementData::create();
  second->name = "walk";
  second->duration = 20;
  animation->addMovement(first);
  animation->addMovement(second);
  // The count comes from the map, where the second "walk" replaced the first, while movementNames
  // gains an entry per add. The two therefore differ: 1 against 2.
  EXPECT_EQ(animation->getMovementCount(), 1);
  ASSERT_EQ(animation->movementNames.size(), 2u);
  EXPECT_EQ(animation->getMovement("walk"), second);
  EXPECT_EQ(animation->getMovement("run"), nullptr);
  EXPECT_EQ(first->getReferenceCount(), 1u);  // only the pool's reference is left
}

TEST(ArmatureDatas, StoresByNameAndIndex) {
  auto* armature = ArmatureData::create();
  auto* bone = BoneData::create();
  bone->name = "arm";
  armature->addBoneData(bone);
  auto* replacement = BoneData::create();
  replacement->name = "arm";
  armature->addBoneData(replacement);
  EXPECT_EQ(armature->getBoneData("arm"), replacement);
  EXPECT_EQ(armature->getBoneData("leg"), nullptr);
  EXPECT_EQ(bone->getReferenceCount(), 1u);

  // The replaced bone is still alive through the pool's reference, so it can serve here.
  bone->addDisplayData(SpriteDisplayData::create());
  EXPECT_NE(bone->getDisplayData(0), nullptr);
  EXPECT_EQ(bone->getDisplayData(1), nullptr);
  // An index below zero is turned down like one past the end.
  EXPECT_EQ(bone->getDisplayData(-1), nullptr);

  auto* track = MovementBoneData::create();
  track->addFrameData(FrameData::create());
  EXPECT_NE(track->getFrameData(0), nullptr);
  EXPECT_EQ(track->getFrameData(1), nullptr);

  auto* texture = TextureData::create();
  auto* contour = ContourData::create();
  contour->addVertex(ge::Vec2(1, 2));
  texture->addContourData(contour);
  EXPECT_EQ(texture->getContourData(0)->vertexList.size(), 1u);
  EXPECT_EQ(texture->getContourData(3), nullptr);
}

}  // namespace
}  // namespace studio
