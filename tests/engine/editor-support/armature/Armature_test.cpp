/*
 * Builds small armatures from records made in code and checks the poses, displays and parent links
 * that their bones end up with. A test fills an ArmatureBuilder, registers its records with the
 * shared ArmatureDataManager, creates the armature by name and steps it with update, so
 * registration has to come before creation. Bones are updated either in one pass or bone by bone
 * through Bone::update, and the two ways are held to the same bits. Tests about lifetime retain
 * the armature and then clear the autorelease pool, so that a removed bone is gone at once instead
 * of living on in the pool.
 */
#include "engine/editor-support/armature/Armature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/editor-support/armature/Skin.h"
#include "engine/editor-support/armature/TransformHelp.h"
#include "engine/editor-support/armature/Tween.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"

namespace studio {
namespace {

using zxtest::ArmatureBuilder;

// A quarter turn in radians, the unit of the skews. Node rotation is given in degrees, so
// setRotation(90) has to come out as this value.
constexpr float kArmatureQuarterTurn = 1.5707964f;

// The records sit in a singleton under plain names, so it is destroyed after each test to keep one
// test's armatures out of the next.
class ArmatureTest : public ::testing::Test {
 protected:
  void TearDown() override { ArmatureDataManager::destroyInstance(); }
};

TEST_F(ArmatureTest, InitFailsWithoutItsRecords) {
  struct Case {
    const char* what;
    bool armature, animation, movement;
  };
  // Each row leaves out one thing and supplies the other two. In the last row the animation data
  // is registered but holds no movement, which must fail as well.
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
    // The rows share the name "x", so the records of one row must be gone before the next row
    // leaves them out.
    ArmatureDataManager::destroyInstance();
  }
}

TEST_F(ArmatureTest, UnnamedArmatureRegistersEmptyRecords) {
  Armature* first = Armature::create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getName(), "new_armature");
  auto* manager = ArmatureDataManager::getInstance();
  EXPECT_EQ(manager->getArmatureData("new_armature"), first->getArmatureData());
  // The second unnamed armature registers under the same name and takes over the manager's entry,
  // so the lookup now finds its record and no longer the first one's.
  Armature* second = Armature::create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager->getArmatureData("new_armature"), second->getArmatureData());
  EXPECT_NE(first->getArmatureData(), second->getArmatureData());  // the first keeps its own
}

TEST_F(ArmatureTest, BonesAreBuiltParentsFirstAndPosedAtTheFirstKey) {
  // The bones are declared children first, so creating them in record order would meet "leaf"
  // before its parent exists. "orphan" names a parent that has no record and ends up as a top
  // bone.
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
  // All four bones are children of the armature node itself, however deep they hang in the bone
  // tree.
  EXPECT_EQ(armature->getChildren().size(), 4);
  // No update has run yet: creation alone puts the bones at the first key. "root" has a track and
  // takes x 5 and display 0 from it, while "leaf" has none and shows nothing (-1).
  EXPECT_FLOAT_EQ(armature->getBone("root")->getTweenData()->x, 5);
  EXPECT_EQ(armature->getBone("root")->getDisplayManager()->getCurrentDisplayIndex(), 0);
  EXPECT_EQ(leaf->getDisplayManager()->getCurrentDisplayIndex(), -1);

  // The flag asks for removal with the bones below, so "leaf" loses its parent link too. The pool
  // is not cleared in this test before leaf is read again.
  armature->removeBone(twig, true);
  EXPECT_EQ(armature->getBone("twig"), nullptr);
  EXPECT_EQ(leaf->getParentBone(), nullptr);
}

// Parent names that lead back to the bone: the chain is cut where it comes back, so that
// one bone of the loop is a top bone and the others hang below it as named.
TEST_F(ArmatureTest, ParentChainsThatLoopBackEndAtATopBone) {
  ArmatureBuilder b("loops");
  b.bone("a", "b");
  b.bone("b", "a");
  b.bone("self", "self");
  MovementData* idle = b.movement("idle", 10, true);
  ArmatureBuilder::track(idle, "a", {{0, 2}});
  ArmatureBuilder::track(idle, "b", {{0, 5}});
  ArmatureBuilder::track(idle, "self", {{0, 7}});
  b.registerAll();
  Armature* armature = Armature::create("loops");
  ASSERT_NE(armature, nullptr);
  // The pool also holds a claim on the armature, so without this retain the clear below would take
  // the armature with it. The release at the end balances it.
  armature->retain();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();  // only the armature holds bones
  Bone* a = armature->getBone("a");
  Bone* bb = armature->getBone("b");
  ASSERT_TRUE(a && bb);
  // Which bone of the pair becomes the top one is left open; the checks work for either outcome.
  Bone* top = a->getParentBone() == nullptr ? a : bb;
  Bone* below = top == a ? bb : a;
  EXPECT_EQ(top->getParentBone(), nullptr);
  EXPECT_EQ(below->getParentBone(), top);
  EXPECT_EQ(armature->getBone("self")->getParentBone(), nullptr);
  armature->getAnimation()->play("idle");
  armature->update(1.0f / 60);
  EXPECT_FLOAT_EQ(top->getWorldInfo()->x, top->getTweenData()->x);
  // The lower bone adds its parent's x to its own, so the sum is 7 whichever of the two is on top.
  // A "self" bone that counted itself as its parent would give more than its own 7.
  EXPECT_FLOAT_EQ(below->getWorldInfo()->x, 7);  // 2 + 5
  EXPECT_FLOAT_EQ(armature->getBone("self")->getWorldInfo()->x, 7);
  armature->release();
}

TEST_F(ArmatureTest, QuarterTurnParentPutsChildBelow) {
  ArmatureBuilder b("turn");
  b.bone("parent");
  b.bone("child", "parent");
  MovementData* pose = b.movement("pose", 10, true);
  // The key puts the parent at (5, 7). Opposite skews of the same size make a pure turn without
  // shear.
  auto* parentTrack = ArmatureBuilder::track(pose, "parent", {{0, 5, 0, "", 7}});
  parentTrack->getFrameData(0)->skewX = kArmatureQuarterTurn;
  parentTrack->getFrameData(0)->skewY = -kArmatureQuarterTurn;
  ArmatureBuilder::track(pose, "child", {{0, 10}});
  b.registerAll();
  Armature* armature = Armature::create("turn");
  ASSERT_NE(armature, nullptr);
  // With this matrix the child's (10, 0) becomes (0 * 10, -1 * 10) = (0, -10), and adding (5, 7)
  // gives the (5, -3) expected below.
  const ge::Mat4& parent = armature->getBone("parent")->getNodeToArmatureTransform();
  EXPECT_NEAR(parent.m[0], 0, 1e-6);
  EXPECT_NEAR(parent.m[1], -1, 1e-6);
  EXPECT_NEAR(parent.m[4], 1, 1e-6);
  EXPECT_NEAR(parent.m[5], 0, 1e-6);
  const BaseData* child = armature->getBone("child")->getWorldInfo();
  EXPECT_NEAR(child->x, 5, 1e-5);   // (0, -10) plus the parent's position
  EXPECT_NEAR(child->y, -3, 1e-5);
  // The child's own key has no skew, so its whole turn comes from the parent.
  EXPECT_NEAR(child->skewX, kArmatureQuarterTurn, 1e-6);
}

// Version 0.2 takes the key as the full pose, so x is 1; version 0.3 adds the key to the rest
// pose, so x is 4 + 1 = 5. The scales of 1 and 1 still give 1 and not 2. A node rotation of 90
// degrees turns up as skews of equal size and opposite sign.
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
    // update(0) moves no time on, so the bone is marked dirty to have its world pose worked out
    // again with the new rotation.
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
  // The key selects slot 1 of the bone's two slots, which makes that the current one before any
  // node is added.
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
  // The values were written straight into the pose, so this call is what carries them over to the
  // displayed node.
  bone->updateColor();
  EXPECT_EQ(second->getColor(), ge::Color3B(255, 0, 255));
  EXPECT_EQ(second->getOpacity(), 128);

  DisplayManager* displays = bone->getDisplayManager();
  bone->changeDisplayWithIndex(1, true);  // same index: only the force flag changes
  EXPECT_TRUE(displays->isForceChangeDisplay());
  EXPECT_EQ(bone->getDisplayRenderNode(), second);
  // With two slots, 2 is the first index past the end. A refused index leaves both the current
  // index and the force flag as they were, even though false is passed.
  for (int bad : {2, 99}) {
    bone->changeDisplayWithIndex(bad, false);
    EXPECT_EQ(displays->getCurrentDisplayIndex(), 1) << bad;
    EXPECT_TRUE(displays->isForceChangeDisplay());
  }
  // -1 is a valid request and means that nothing is shown, unlike the indices refused above.
  bone->changeDisplayWithIndex(-1, false);
  EXPECT_EQ(bone->getDisplayRenderNode(), nullptr);
}

TEST_F(ArmatureTest, KeyDisplayIndexOutsideTheSlotsIsIgnored) {
  ArmatureBuilder b("slots");
  b.bone("b");
  // The second key asks for slot 7, which the bone does not have. The slot chosen by the first key
  // must stay on display.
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
    // "one" has no track for the bone "still". Playing it right after "first" shows what happens
    // to a bone that the new movement leaves out.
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
    // By default the bone is hidden and its tween ended. With the flag set it keeps display 0, and
    // its tween from "first" goes on.
    EXPECT_EQ(still->getDisplayManager()->getCurrentDisplayIndex(), ignore ? 0 : -1);
    EXPECT_EQ(still->getTween()->isComplete(), !ignore);
    ArmatureDataManager::destroyInstance();
  }
}

TEST_F(ArmatureTest, ChildBonesAndZOrder) {
  Bone* parent = Bone::create("p");
  Bone* child = Bone::create("c");
  parent->addChildBone(child);
  // Adding the same child twice must not list it twice, or a walk over the list would visit it
  // twice.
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

// A bone type of its own: an armature holding one takes every bone through Bone::update.
class OwnBone : public Bone {};

// Makes a named bone, of the derived type when own is set. One OwnBone is enough to send its whole
// armature through the bone-by-bone update, which is how the comparison below gets its second
// path. The bone is autoreleased, so it has to join an armature before the pool is cleared if it
// is to live on.
Bone* makeBone(bool own, const std::string& name) {
  Bone* bone = own ? new OwnBone() : new Bone();
  bone->init(name);
  bone->autorelease();
  return bone;
}

// Gives the bone an empty skin in slot 0 and forces it on display, so that there is a skin
// transform to compare.
void showSkin(Bone* bone) {
  bone->addDisplay(Skin::create(), 0);
  bone->changeDisplayWithIndex(0, true);
}

// Compares raw bytes because == on floats is too lenient here: it takes 0 and -0 as equal.
bool sameBits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

// Every bone's world transform, world pose, dirty flag and skin transform in the one pass
// equal those of the bone-by-bone update, bit for bit, through changes of the bone lists
// made by the armature and by the bones themselves.
TEST_F(ArmatureTest, OnePassGivesWhatBoneByBoneUpdatesGive) {
  ArmatureBuilder b("branches");
  // At this data version the rest pose is added to the keys, so the offsets, skews and scale set
  // on "a" take part in the result.
  b.armatureData()->dataVersion = 0.3f;
  b.bone("root");
  BoneData* arm = b.bone("a", "root");
  arm->x = 3;
  arm->skewX = 0.2f;
  arm->skewY = -0.1f;
  arm->scaleX = 1.5f;
  b.bone("a1", "a");
  b.bone("a2", "a");
  b.bone("b", "root");
  b.bone("b1", "b");
  b.bone("loose");
  MovementData* wave = b.movement("wave", 31, true);
  MovementData* sway = b.movement("sway", 21, true, 4);
  const char* names[] = {"root", "a", "a1", "a2", "b", "b1", "loose"};
  for (int i = 0; i < 7; ++i) {
    for (MovementData* movement : {wave, sway}) {
      // The last key lies one frame before the duration: 30 of 31 for "wave" and 20 of 21 for
      // "sway".
      const int last = movement == wave ? 30 : 20;
      // Each bone gets its own path. For "a1" (i = 2) x goes from 3 to -4 and y from 0 to 4.
      auto* track = ArmatureBuilder::track(movement, names[i],
                                           {{0, 1.0f + i}, {last, -2.0f * i, 0, "", 4}});
      FrameData* end = track->getFrameData(1);
      end->skewX = 0.4f + 0.3f * i;
      // Odd bones turn without shear, such as 1.3 and -1.3 for i = 3. Even ones shear, such as 1.0
      // and 0.2 for i = 2.
      end->skewY = i % 2 ? -end->skewX : 0.1f * i;  // turns and shears
      end->scaleY = 1 + 0.25f * i;
      end->useColorInfo = i == 3;
      end->a = 90;
    }
  }
  b.registerAll();

  Armature* flat = Armature::create("branches");
  Armature* byBone = Armature::create("branches");
  ASSERT_TRUE(flat && byBone);
  for (Armature* armature : {flat, byBone}) {
    // The type of this one bone is the only difference between the two armatures, so any mismatch
    // later on comes from the update path.
    Bone* leaf = makeBone(armature == byBone, "leaf");
    armature->addBone(leaf, "a2");
    showSkin(leaf);
    armature->getBone("b")->setRotation(25);
    armature->getAnimation()->play("wave");
  }

  // A change to the bone tree or the pose, applied to both armatures just before they update on
  // the given frame. The list must be in rising frame order, as the loop waits for one entry at a
  // time.
  struct Change {
    int frame;
    const char* what;
    std::function<void(Armature*)> apply;
    bool onePass;  // the first armature after it
  };
  const std::vector<Change> changes = {
      {8, "a moves under b", [](Armature* a) { a->changeBoneParent(a->getBone("a"), "b"); }, true},
      {14, "a1 is removed", [](Armature* a) { a->removeBone(a->getBone("a1"), false); }, true},
      {20, "a bone joins b1",
       [](Armature* a) {
         Bone* late = Bone::create("late");
         a->addBone(late, "b1");
         showSkin(late);
       },
       true},
      {26, "a2 is let go and b1 adopts it itself",
       [](Armature* a) {
         a->changeBoneParent(a->getBone("a2"), "");  // in no list now
         // The bone's own method is called here, not the armature's, so the armature has to notice
         // a list that was changed without its help.
         a->getBone("b1")->addChildBone(a->getBone("a2"));
       },
       true},
      {32, "the armature moves and its bone turns",
       [](Armature* a) {
         a->setPosition(30, 40);
         a->getNodeToParentTransform();  // as drawing asks for it
         a->getBone("b")->setRotation(40);
       },
       true},
      {38, "another movement", [](Armature* a) { a->getAnimation()->play("sway"); }, true},
      {42, "loose is listed twice (a top bone and b1's)",
       [](Armature* a) { a->getBone("b1")->addChildBone(a->getBone("loose")); }, false},
      {46, "a bone of no armature is adopted",
       [](Armature* a) { a->getBone("root")->addChildBone(Bone::create("stray")); }, false},
  };

  // Index of the change to come. The entry before it is the one in force, and its onePass flag
  // holds until the next change; before the first change the one pass is expected.
  size_t next = 0;
  for (int frame = 0; frame < 52; ++frame) {
    const char* phase = next ? changes[next - 1].what : "start";
    if (next < changes.size() && changes[next].frame == frame) {
      for (Armature* armature : {flat, byBone}) changes[next].apply(armature);
      phase = changes[next++].what;
    }
    flat->update(1.0f / 60);
    byBone->update(1.0f / 60);
    EXPECT_EQ(flat->TEST_bonesInOnePass(), next ? changes[next - 1].onePass : true) << phase;
    EXPECT_FALSE(byBone->TEST_bonesInOnePass()) << phase;
    ASSERT_EQ(flat->getBoneDic().size(), byBone->getBoneDic().size()) << phase;
    for (const auto& entry : flat->getBoneDic()) {
      Bone* one = entry.second;
      Bone* other = byBone->getBone(entry.first);
      ASSERT_NE(other, nullptr) << entry.first;
      const std::string where = std::string(phase) + ", frame " + std::to_string(frame) +
                                ", bone " + entry.first;
      EXPECT_TRUE(sameBits(one->getNodeToArmatureTransform().m,
                           other->getNodeToArmatureTransform().m, sizeof(ge::Mat4)))
          << where;
      const BaseData* w1 = one->getWorldInfo();
      const BaseData* w2 = other->getWorldInfo();
      // The spans start at x and at skewX and run on over the floats declared after them, two and
      // four in number. Reordering the fields of BaseData would change what is compared here.
      EXPECT_TRUE(sameBits(&w1->x, &w2->x, sizeof(float) * 2) &&
                  sameBits(&w1->skewX, &w2->skewX, sizeof(float) * 4) && w1->a == w2->a)
          << where;
      EXPECT_EQ(one->isTransformDirty(), other->isTransformDirty()) << where;
      auto* s1 = dynamic_cast<Skin*>(one->getDisplayRenderNode());
      auto* s2 = dynamic_cast<Skin*>(other->getDisplayRenderNode());
      // Either both bones show a skin or neither does; otherwise the comparison below would be
      // skipped without notice.
      ASSERT_EQ(s1 == nullptr, s2 == nullptr) << where;
      if (s1) {
        EXPECT_TRUE(sameBits(s1->getNodeToParentTransform().m,
                             s2->getNodeToParentTransform().m, sizeof(ge::Mat4)))
            << where;
        EXPECT_EQ(s1->getOpacity(), s2->getOpacity()) << where;
      }
    }
  }
  // Makes sure that no change was left out, for instance one dated past the last frame.
  EXPECT_EQ(next, changes.size());
}

// A display whose update changes the bone lists (here a child armature's event handler
// removing a later bone, which goes at once) ends the pass there; the next update takes
// the new lists.
TEST_F(ArmatureTest, ListsChangedDuringThePassEndIt) {
  // The armature "inner" becomes the display of the bone "host", so updating "host" also updates
  // "inner" and can fire its event in the middle of the outer pass. Both sets of records are
  // registered before "outer" is created.
  ArmatureBuilder inner("inner");
  inner.bone("i");
  ArmatureBuilder::track(inner.movement("tick", 11, true), "i", {{0, 0, 0, "tick"}, {10, 5}});
  inner.registerAll();
  ArmatureBuilder outer("outer");
  BoneData* host = outer.bone("host", "", 0);
  auto* display = ArmatureDisplayData::create();
  display->displayName = "inner";
  host->addDisplayData(display);
  outer.bone("after", "host");
  outer.bone("tail", "host");
  MovementData* idle = outer.movement("idle", 11, true);
  for (const char* name : {"host", "after", "tail"})
    ArmatureBuilder::track(idle, name, {{0, 1}, {10, 10}});
  outer.registerAll();

  Armature* armature = Armature::create("outer");
  ASSERT_NE(armature, nullptr);
  armature->retain();
  armature->getAnimation()->play("idle");
  Armature* child = armature->getBone("host")->getChildArmature();
  ASSERT_NE(child, nullptr);
  // True only while the outer armature updates, so that an event fired at any other time removes
  // nothing.
  bool inPass = false;
  int removedInPass = 0;
  child->getAnimation()->setFrameEventCallFunc([&](Bone*, const std::string&, int, int) {
    // The lookup gives null once the bone is gone, so the event may come round again without a
    // second removal.
    Bone* after = armature->getBone("after");
    if (after && inPass) {
      armature->removeBone(after, true);
      ++removedInPass;
    }
  });
  child->getAnimation()->play("tick");
  ge::PoolManager::getInstance()->getCurrentPool()->clear();  // the lists hold the bones
  for (int frame = 0; frame < 15; ++frame) {  // the key of the event comes round again
    inPass = true;
    armature->update(1.0f / 60);  // the handler runs inside host's display update
    inPass = false;
  }
  EXPECT_EQ(removedInPass, 1);
  EXPECT_EQ(armature->getBone("after"), nullptr);
  // Ending the pass early is not lasting: by the last frame the armature is back in the one pass,
  // with the shorter list.
  EXPECT_TRUE(armature->TEST_bonesInOnePass());
  Bone* tail = armature->getBone("tail");
  // "tail" comes after the removed bone, so a correct sum with its parent's x shows that it was
  // not skipped for good.
  EXPECT_FLOAT_EQ(tail->getWorldInfo()->x,
                  tail->getTweenData()->x + armature->getBone("host")->getWorldInfo()->x);
  armature->release();
}

// A bone removed without its children and released leaves them without a parent bone
// (not pointing at it), so they can be moved on.
TEST_F(ArmatureTest, ChildrenOfARemovedBoneAreLeftWithoutIt) {
  ArmatureBuilder b("chain3");
  b.bone("root");
  b.bone("mid", "root");
  b.bone("tip", "mid");
  ArmatureBuilder::track(b.movement("m", 10, true), "root", {{0, 0}});
  b.registerAll();
  Armature* armature = Armature::create("chain3");
  ASSERT_NE(armature, nullptr);
  armature->retain();
  // This plain pointer stays valid through the pool clear because "tip" is still in the armature,
  // which holds it.
  Bone* tip = armature->getBone("tip");
  armature->removeBone(armature->getBone("mid"), false);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();  // mid goes with the pool
  EXPECT_EQ(tip->getParentBone(), nullptr);
  // The old parent no longer exists here, so the move must not reach for it through a link left in
  // "tip".
  armature->changeBoneParent(tip, "root");
  EXPECT_EQ(tip->getParentBone(), armature->getBone("root"));
  armature->update(0);
  EXPECT_TRUE(armature->TEST_bonesInOnePass());
  armature->release();
}

// A bone cannot go below itself: the parent named would make a loop of parent bones,
// which the recursive update and removal would follow for ever.
TEST_F(ArmatureTest, ABoneIsNeverMovedBelowItself) {
  // All the cases work on this one chain, so each must leave it exactly as it was for the next
  // case to mean anything.
  ArmatureBuilder b("chain4");
  b.bone("root");
  b.bone("mid", "root");
  b.bone("tip", "mid");
  ArmatureBuilder::track(b.movement("m", 10, true), "root", {{0, 3}});
  b.registerAll();
  Armature* armature = Armature::create("chain4");
  ASSERT_NE(armature, nullptr);
  Bone* root = armature->getBone("root");
  Bone* mid = armature->getBone("mid");
  Bone* tip = armature->getBone("tip");
  const struct {
    const char* what;
    std::function<void()> apply;
  } cases[] = {
      {"the top bone under its grandchild", [&] { armature->changeBoneParent(root, "tip"); }},
      {"a bone under its child", [&] { armature->changeBoneParent(mid, "tip"); }},
      {"a bone under itself", [&] { armature->changeBoneParent(mid, "mid"); }},
      {"a grandchild adopts the top bone", [&] { tip->addChildBone(root); }},
      {"a bone adopts itself", [&] { tip->addChildBone(tip); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.apply();
    EXPECT_EQ(root->getParentBone(), nullptr);
    EXPECT_EQ(mid->getParentBone(), root);
    EXPECT_EQ(tip->getParentBone(), mid);
    EXPECT_EQ(tip->getChildBones().size(), 0);
    EXPECT_EQ(mid->getChildBones().size(), 1);
    armature->getAnimation()->play("m");
    armature->update(1.0f / 60);
    // Only "root" has a key, at x 3. The two bones below it add nothing, so "tip" stands at 3 as
    // long as the chain is whole.
    EXPECT_FLOAT_EQ(tip->getWorldInfo()->x, 3);
  }
  // Moving below a bone of another branch still works.
  armature->changeBoneParent(tip, "root");
  EXPECT_EQ(tip->getParentBone(), root);
  EXPECT_EQ(root->getChildBones().size(), 2);
}

// A bone removed while its movement plays takes its tween out of the movement: the tween
// would go on writing into the released bone's pose (also after a jump to a frame).
TEST_F(ArmatureTest, RemovedBoneLeavesThePlayingMovement) {
  ArmatureBuilder b("pair");
  b.bone("stays");
  b.bone("goes");
  MovementData* walk = b.movement("walk", 11, true);
  ArmatureBuilder::track(walk, "stays", {{0, 0}, {10, 10}});
  ArmatureBuilder::track(walk, "goes", {{0, 0}, {10, 10}});
  b.registerAll();
  Armature* armature = Armature::create("pair");
  ASSERT_NE(armature, nullptr);
  armature->retain();
  // The movement has to be playing before the removal, since that is when the bone's tween is in
  // use by the animation.
  armature->getAnimation()->play("walk");
  armature->update(1.0f / 60);
  armature->removeBone(armature->getBone("goes"), false);
  ge::PoolManager::getInstance()->getCurrentPool()->clear();  // the bone goes now
  for (int frame = 0; frame < 3; ++frame) armature->update(1.0f / 60);
  // A jump sets the tweens to a frame by a way of its own, so it is tried as well as plain
  // updates.
  armature->getAnimation()->gotoAndPlay(2);
  armature->update(1.0f / 60);
  // The bone that remains must still be moved by its track after the other one has left.
  EXPECT_GT(armature->getBone("stays")->getTweenData()->x, 0);
  armature->release();
}

// Overrides of a bone's update and of the armature's transform flag run every frame.
TEST_F(ArmatureTest, OverridesOfBonesAndArmatureStillRun) {
  // Counts its updates and passes them on. As a bone type of its own it also forces the
  // bone-by-bone path.
  struct CountingBone : Bone {
    int updates = 0;
    void update(float dt) override {
      ++updates;
      Bone::update(dt);
    }
  };
  // Reports the armature as moved each time it is asked and counts the questions. The counter is
  // mutable because the overridden method is const.
  struct AlwaysMovedArmature : Armature {
    mutable int asked = 0;
    bool getArmatureTransformDirty() const override {
      ++asked;
      return true;
    }
  };
  ArmatureBuilder b("hooks");
  b.bone("root");
  b.bone("tip", "root");
  ArmatureBuilder::track(b.movement("still", 10, true), "root", {{0, 2}});
  b.registerAll();

  // Created with new and init by hand, since the derived type has to be the one constructed. The
  // autorelease then hands it to the pool.
  auto* moved = new AlwaysMovedArmature();
  ASSERT_TRUE(moved->init("hooks"));
  moved->autorelease();
  auto* counting = new CountingBone();
  counting->init("counting");
  counting->autorelease();
  moved->addBone(counting, "tip");
  Bone* root = moved->getBone("root");
  // Puts slot 0 on display so that "root" has a skin whose transform can be watched.
  root->changeDisplayWithIndex(0, true);
  auto* skin = static_cast<Skin*>(root->getDisplayRenderNode());
  ASSERT_NE(skin, nullptr);
  moved->update(0);
  EXPECT_FALSE(moved->TEST_bonesInOnePass());
  EXPECT_EQ(counting->updates, 1);

  // Without the bone of its own type the armature takes the one pass, still asking.
  moved->removeBone(counting, false);
  moved->update(0);
  EXPECT_TRUE(moved->TEST_bonesInOnePass());
  // The skin is pushed 100 to the side by hand after its right transform is noted. If the next
  // update skips the refresh, the shift stays and the byte comparison fails.
  const ge::Mat4 expected = skin->getNodeToParentTransform();
  ge::Mat4 moved4 = expected;
  moved4.m[12] += 100;
  skin->setNodeToParentTransform(moved4);
  const int askedBefore = moved->asked;
  moved->update(0);  // no bone is dirty: only the armature's flag refreshes the skin
  // "root" and "tip" are the bones left, and this update asks for the flag twice. The difference
  // is used because earlier updates raised the counter too.
  EXPECT_EQ(moved->asked - askedBefore, 2);
  EXPECT_TRUE(sameBits(skin->getNodeToParentTransform().m, expected.m, sizeof(ge::Mat4)));
}

// A bone keeps its sines while its world angles and scales stay the same to the bit; any
// other bit pattern (0 against -0 included) is turned anew.
TEST_F(ArmatureTest, KeptSinesFollowTheAnglesBitForBit) {
  ArmatureBuilder b("sines");
  b.bone("b");
  ArmatureBuilder::track(b.movement("m", 10, true), "b", {{0, 0}});
  b.registerAll();
  Armature* armature = Armature::create("sines");
  ASSERT_NE(armature, nullptr);
  Bone* bone = armature->getBone("b");
  // The node's own skews -0 (set through another value: the setters skip equal ones), so
  // that a -0 of the pose stays -0 in the world angles.
  bone->setSkewX(1);
  bone->setSkewX(-0.0f);
  bone->setSkewY(1);
  bone->setSkewY(-0.0f);
  bone->setRotationSkewX(1);
  bone->setRotationSkewX(-0.0f);
  struct Row {
    float skewX, skewY, scaleX, x;
  };
  // Neighbouring rows mostly differ in a single value. From the first to the second only x
  // changes, so kept sines may be used but the new position must still arrive; later rows change a
  // scale, one angle, or just the sign of a zero.
  const Row rows[] = {{0.3f, -0.3f, 1, 0}, {0.3f, -0.3f, 1, 5},  {0.3f, -0.3f, 2, 5},
                      {0.3f, 0.2f, 2, 5},  {0.3f, 0.2f, 2, 7},   {0.0f, 0.0f, 1, 0},
                      {-0.0f, 0.0f, 1, 0}, {0.0f, -0.0f, 1, 0},  {-0.0f, -0.0f, 1, 0},
                      {0.0f, 0.0f, 1, 0},  {0.0f, 0.0f, -1, 0}};
  for (const Row& row : rows) {
    FrameData* pose = bone->getTweenData();
    pose->skewX = row.skewX;
    pose->skewY = row.skewY;
    pose->scaleX = row.scaleX;
    pose->x = row.x;
    // Writing into the pose directly does not mark the bone, so without this line the update would
    // have no reason to turn it anew.
    bone->setTransformDirty(true);
    armature->update(0);
    ge::Mat4 expected;
    // Works the matrix out from the world pose with nothing kept, so a sine left over from an
    // earlier row would show as a difference.
    TransformHelp::nodeToMatrix(*bone->getWorldInfo(), expected);
    EXPECT_TRUE(sameBits(bone->getNodeToArmatureTransform().m, expected.m, sizeof(ge::Mat4)))
        << row.skewX << " " << std::signbit(row.skewX) << " " << row.skewY << " "
        << std::signbit(row.skewY) << " " << row.scaleX << " " << row.x;
  }
}

}  // namespace
}  // namespace studio
