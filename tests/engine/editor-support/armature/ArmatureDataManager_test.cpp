/*
 * Exercises the store that keeps armature, animation and texture records by name, together with
 * the lists of names each data file added. The tests add records under a name and a path, then
 * compare the two sides: lookup by name gives the latest record, while getRelativeData gives the
 * file's list. Reference counts show ownership, one for the autorelease pool and one for the
 * store. The manager is a singleton, so the fixture destroys it after each test to keep names and
 * lists from reaching the next.
 */
#include "engine/editor-support/armature/ArmatureDataManager.h"

#include <gtest/gtest.h>

#include "engine/editor-support/armature/ArmatureDatas.h"

namespace studio {
namespace {

class ArmatureDataManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { ArmatureDataManager::destroyInstance(); }

  // The record is held only by the autorelease pool, which is not drained during a test, so the
  // raw pointer stays usable after the store drops it.
  static ArmatureData* armature(const std::string& name) {
    auto* data = ArmatureData::create();
    data->name = name;
    return data;
  }
};

TEST_F(ArmatureDataManagerTest, SingletonIsFreshAfterDestroy) {
  ArmatureDataManager* manager = ArmatureDataManager::getInstance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(ArmatureDataManager::getInstance(), manager);
  manager->addArmatureData("hero", armature("hero"), "hero.json");
  ArmatureDataManager::destroyInstance();
  ArmatureDataManager* fresh = ArmatureDataManager::getInstance();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getArmatureData("hero"), nullptr);
  // Asking a fresh manager for an unknown path makes an empty entry, so the pointer can be
  // dereferenced without a null check.
  EXPECT_TRUE(fresh->getRelativeData("hero.json")->armatures.empty());
}

TEST_F(ArmatureDataManagerTest, StoresRetainAndReplaceByName) {
  ArmatureDataManager* manager = ArmatureDataManager::getInstance();
  ArmatureData* first = armature("hero");
  ArmatureData* second = armature("hero");
  manager->addArmatureData("hero", first, "a.json");
  EXPECT_EQ(first->getReferenceCount(), 2u);
  manager->addArmatureData("hero", second, "b.json");
  // Replacing the entry releases the old record: 2 goes back to 1, the pool's own.
  EXPECT_EQ(first->getReferenceCount(), 1u);
  EXPECT_EQ(manager->getArmatureData("hero"), second);

  auto* animation = AnimationData::create();
  auto* texture = TextureData::create();
  manager->addAnimationData("hero", animation, "b.json");
  manager->addTextureData("arm", texture, "b.json");
  manager->addTextureData("arm", texture, "b.json");  // the same record again stays alive
  EXPECT_EQ(manager->getTextureData("arm"), texture);
  // The map holds one "arm", but the file's list gains an entry at each add, hence 2.
  EXPECT_EQ(manager->getRelativeData("b.json")->textures.size(), 2u);
  EXPECT_EQ(manager->getAnimationDatas().size(), 1u);

  manager->removeAnimationData("hero");
  manager->removeAnimationData("missing");
  EXPECT_EQ(manager->getAnimationData("hero"), nullptr);
  EXPECT_EQ(animation->getReferenceCount(), 1u);
  // The lists are not touched by the plain removes.
  EXPECT_EQ(manager->getRelativeData("b.json")->animations.size(), 1u);
}

TEST_F(ArmatureDataManagerTest, RemoveFileInfoDropsWhatTheFileAdded) {
  ArmatureDataManager* manager = ArmatureDataManager::getInstance();
  manager->addArmatureData("hero", armature("hero"), "a.json");
  manager->addArmatureData("hero", armature("hero"), "b.json");  // the later file wins
  manager->addArmatureData("tree", armature("tree"), "a.json");
  manager->addTextureData("leaf", TextureData::create(), "b.json");
  manager->addAnimationData("hero", AnimationData::create(), "b.json");

  // Removal follows the names listed for b.json, whichever file supplied the current record.
  // "tree" is listed only for a.json and stays.
  manager->removeArmatureFileInfo("b.json");
  EXPECT_EQ(manager->getArmatureData("hero"), nullptr);  // though a.json listed it too
  EXPECT_EQ(manager->getTextureData("leaf"), nullptr);
  EXPECT_EQ(manager->getAnimationData("hero"), nullptr);
  EXPECT_NE(manager->getArmatureData("tree"), nullptr);
  EXPECT_TRUE(manager->getRelativeData("b.json")->armatures.empty());

  manager->removeArmatureFileInfo("never.json");  // nothing visible
  EXPECT_NE(manager->getArmatureData("tree"), nullptr);
}

TEST_F(ArmatureDataManagerTest, RelativeDataIsMadeOnDemand) {
  ArmatureDataManager* manager = ArmatureDataManager::getInstance();
  RelativeData* data = manager->getRelativeData("new.json");
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->plistFiles.empty());
  // A marker written through the returned pointer: it would be lost if addRelativeData put a new
  // entry in place of this one.
  data->armatures.push_back("x");
  manager->addRelativeData("new.json");  // an existing entry stays
  EXPECT_EQ(manager->getRelativeData("new.json")->armatures.size(), 1u);
  EXPECT_FALSE(manager->getAutoLoadSpriteFile());
}

}  // namespace
}  // namespace studio
