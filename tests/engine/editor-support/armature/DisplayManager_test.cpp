/*
 * Checks how a bone's display slots are filled, switched, hidden and removed. Each test registers
 * hand-built data, creates an armature from it by name and takes the display manager of bone "b";
 * a switch then shows in the current index and in the render node, which is null when nothing is
 * drawn. The data lives in a shared manager, so it is registered before Armature::create and
 * dropped between tests. The last test nests one armature in another's bone and advances only the
 * outer one.
 */
#include "engine/editor-support/armature/DisplayManager.h"

#include <gtest/gtest.h>

#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/Skin.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"

namespace studio {
namespace {

using zxtest::ArmatureBuilder;

class DisplayManagerTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves the test body early, but TearDown still runs, so registered data does
  // not reach the next test.
  void TearDown() override { ArmatureDataManager::destroyInstance(); }

  // An armature of one bone "b" whose two sprite records are named as given.
  static Armature* armatureWith(const std::string& first, const std::string& second) {
    ArmatureBuilder b("displays");
    BoneData* bone = b.bone("b", "", 0);
    for (const std::string& name : {first, second}) {
      auto* record = SpriteDisplayData::create();
      record->displayName = name;
      // Set on both records, so that a skin added later and reporting x = 7 must have taken its
      // key from a slot already there.
      record->skinData.x = 7;
      bone->addDisplayData(record);
    }
    // The key's third value, -1, is the display index: nothing is shown until a test switches.
    ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 0, -1}});
    b.registerAll();
    return Armature::create("displays");
  }
};

TEST_F(DisplayManagerTest, MissingFramesGiveSlotsWithoutDisplays) {
  Armature* armature = armatureWith("arm.jpg", "");
  ASSERT_NE(armature, nullptr);
  DisplayManager* displays = armature->getBone("b")->getDisplayManager();
  ASSERT_EQ(displays->getDecorativeDisplayList().size(), 2);
  // The frame of slot 0 is not found, yet the slot stays in the list, so later indexes still match
  // the records.
  EXPECT_EQ(displays->getDecorativeDisplayByIndex(0)->getDisplay(), nullptr);
  EXPECT_NE(dynamic_cast<Skin*>(displays->getDecorativeDisplayByIndex(1)->getDisplay()), nullptr);
  displays->changeDisplayWithIndex(0, false);
  EXPECT_EQ(displays->getDisplayRenderNode(), nullptr);  // shown but nothing to draw
  displays->changeDisplayWithIndex(1, false);
  EXPECT_NE(displays->getDisplayRenderNode(), nullptr);
  EXPECT_EQ(displays->getDisplayRenderNodeType(), CS_DISPLAY_SPRITE);
  // The name finds slot 0 although its display is null, so the match cannot depend on the display
  // node.
  displays->changeDisplayWithName("arm.jpg", false);
  EXPECT_EQ(displays->getCurrentDisplayIndex(), 0);
  EXPECT_EQ(displays->getDecorativeDisplayByIndex(5), nullptr);
}

TEST_F(DisplayManagerTest, VisibilityNeedsARenderNode) {
  Armature* armature = armatureWith("", "");
  ASSERT_NE(armature, nullptr);
  DisplayManager* displays = armature->getBone("b")->getDisplayManager();
  displays->setVisible(false);  // nothing shown: not remembered
  displays->changeDisplayWithIndex(0, false);
  EXPECT_TRUE(displays->getDisplayRenderNode()->isVisible());
  displays->setVisible(false);
  EXPECT_FALSE(displays->getDisplayRenderNode()->isVisible());
  EXPECT_FALSE(displays->containPoint(0, 0));
}

// Any index below 0 hides the display and is kept as given, so that the same index again
// changes nothing more.
TEST_F(DisplayManagerTest, NegativeIndexHidesAndIsKeptAsGiven) {
  for (int hide : {-1, -2, -7}) {
    SCOPED_TRACE(hide);
    Armature* armature = armatureWith("", "");
    ASSERT_NE(armature, nullptr);
    DisplayManager* displays = armature->getBone("b")->getDisplayManager();
    displays->changeDisplayWithIndex(1, false);
    ASSERT_NE(displays->getDisplayRenderNode(), nullptr);
    displays->changeDisplayWithIndex(hide, true);
    EXPECT_EQ(displays->getDisplayRenderNode(), nullptr);
    EXPECT_EQ(displays->getCurrentDisplayIndex(), hide);
    EXPECT_TRUE(displays->isForceChangeDisplay());
    displays->changeDisplayWithIndex(1, false);
    EXPECT_NE(displays->getDisplayRenderNode(), nullptr);
    // Each pass registers "displays" anew, so its data is dropped here; TearDown's own call then
    // comes after the last one.
    ArmatureDataManager::destroyInstance();
  }
}

TEST_F(DisplayManagerTest, SkinAddedBeyondTheListTakesTheEarlierKey) {
  Armature* armature = armatureWith("", "");
  ASSERT_NE(armature, nullptr);
  Bone* bone = armature->getBone("b");
  Skin* skin = Skin::create();
  ASSERT_NE(skin, nullptr);
  // Index 9 is past slots 0 and 1, so the skin is appended as slot 2 and no gap is left.
  bone->addDisplay(skin, 9);
  DisplayManager* displays = bone->getDisplayManager();
  ASSERT_EQ(displays->getDecorativeDisplayList().size(), 3);
  EXPECT_FLOAT_EQ(skin->getSkinData().x, 7);
  EXPECT_EQ(skin->getBone(), bone);
  auto* record = dynamic_cast<SpriteDisplayData*>(displays->getDecorativeDisplayByIndex(2)->getDisplayData());
  ASSERT_NE(record, nullptr);
  EXPECT_FLOAT_EQ(record->skinData.x, 7);

  displays->changeDisplayWithIndex(2, false);
  EXPECT_EQ(displays->getDisplayRenderNode(), skin);
  EXPECT_FALSE(displays->containPoint(ge::Vec2(0, 0)));  // a skin without children
  // Removing the slot being shown also clears the selection: the index goes back to -1 instead of
  // pointing past the end.
  displays->removeDisplay(2);
  EXPECT_EQ(displays->getDisplayRenderNode(), nullptr);
  EXPECT_EQ(displays->getCurrentDisplayIndex(), -1);
}

TEST_F(DisplayManagerTest, ChildArmatureDisplayIsDrivenByItsBone) {
  ArmatureBuilder child("inner");
  child.bone("c");
  ArmatureBuilder::track(child.movement("spin", 11, true, 0, 10), "c", {{0, 0}, {10, 100}});
  child.registerAll();
  ArmatureBuilder b("outer");
  BoneData* bone = b.bone("b", "", 0);
  auto* record = ArmatureDisplayData::create();
  record->displayName = "inner";
  bone->addDisplayData(record);
  ArmatureBuilder::track(b.movement("m", 11, true, 0, 10), "b", {{0, 0}, {10, 0}});
  b.registerAll();

  Armature* armature = Armature::create("outer");
  ASSERT_NE(armature, nullptr);
  Bone* outerBone = armature->getBone("b");
  auto* inner = dynamic_cast<Armature*>(outerBone->getDisplayRenderNode());
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outerBone->getChildArmature(), inner);
  EXPECT_EQ(inner->getParentBone(), outerBone);
  inner->getAnimation()->play("spin");
  // Only the outer armature is updated; its bone passes the step on. Five frames take "c" halfway
  // between its keys at frames 0 and 10: 100 x 5 / 10 = 50.
  for (int i = 0; i < 5; ++i) armature->update(1.0f / 60);
  EXPECT_NEAR(inner->getBone("c")->getTweenData()->x, 50, 1e-3);

  outerBone->changeDisplayWithIndex(-1, false);  // no longer shown: no longer updated
  EXPECT_EQ(outerBone->getChildArmature(), nullptr);
  for (int i = 0; i < 3; ++i) armature->update(1.0f / 60);
  // Had the last three updates still reached it, eight frames would have given x = 80.
  EXPECT_NEAR(inner->getBone("c")->getTweenData()->x, 50, 1e-3);
}

}  // namespace
}  // namespace studio
