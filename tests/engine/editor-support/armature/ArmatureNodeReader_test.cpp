// The armature node reader: converted armature elements and the armatures the loader
// builds from them, with the knight data file.
#include "engine/editor-support/armature/ArmatureNodeReader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/DataReaderHelper.h"
#include "engine/base/ObjectFactory.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/ReaderFixture.h"
#include "tests/support/TestPaths.h"

namespace {

// The parts are joined with a slash, so the folder that the search path test cuts from this string
// ends in that same slash.
const std::string kKnight = zxtest::sourcePath(ZX_ARMATURE_READER_DATA) + "/knight.xml";

class ArmatureNodeReaderTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    studio::registerArmatureReaders();
  }
  // Drops the singletons that a load fills before the base fixture goes down. The tests that count
  // loaded files rely on nothing staying over from the test before.
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    ArmatureNodeReader::destroyInstance();
    studio::ArmatureDataManager::destroyInstance();
    SceneGraphTest::TearDown();
  }
  // Writes one armature element around the given attributes, converts it in dir and loads the
  // result as an Armature. The attributes go into the tag as they are, so a caller passes whole
  // name="value" pairs. Callers check the result for null before using it.
  studio::Armature* load(const std::string& attributes, const std::string& path = kKnight) {
    const auto node = zxtest::convertNode(
        dir, "<ObjectData Name=\"hero\" Tag=\"3\" " + attributes +
                 " ctype=\"ArmatureNodeObjectData\"><Position X=\"50\" Y=\"60\" />"
                 "<FileData Type=\"Normal\" Path=\"" + path + "\" /></ObjectData>");
    return node.load<studio::Armature>();
  }
  zxtest::TempDir dir;
};

TEST_F(ArmatureNodeReaderTest, AutoPlayOffShowsTheFirstFramePaused) {
  studio::Armature* armature = load("CurrentAnimationName=\"attack\" IsLoop=\"True\"");
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->getName(), "hero");
  EXPECT_EQ(armature->getPosition(), ge::Vec2(50, 60));
  // Finding a bone shows that the knight data was read, since the name and position above come
  // from the element alone.
  ASSERT_NE(armature->getBone("sword"), nullptr);
  studio::ArmatureAnimation* animation = armature->getAnimation();
  EXPECT_EQ(animation->getCurrentMovementName(), "attack");
  // Ten steps would carry a running movement off its first frame, so index 0 afterwards means that
  // it was held.
  for (int i = 0; i < 10; ++i) armature->update(1.0f / 60);
  EXPECT_TRUE(animation->isPaused());
  EXPECT_EQ(animation->getCurrentFrameIndex(), 0);
}

TEST_F(ArmatureNodeReaderTest, AutoPlayRunsTheMovementWithTheNodesLoop) {
  // Just the exact spelling "True" turns looping on; "true" and an empty value both play once.
  const std::pair<const char*, bool> cases[] = {{"True", true}, {"true", false}, {"", false}};
  for (const auto& [loop, loops] : cases) {
    SCOPED_TRACE(loop);
    studio::Armature* armature = load(std::string("CurrentAnimationName=\"attack\" "
                                                  "IsAutoPlay=\"True\" IsLoop=\"") +
                                      loop + "\"");
    ASSERT_NE(armature, nullptr);
    studio::ArmatureAnimation* animation = armature->getAnimation();
    // Three steps stay inside the four frames of "attack", so even the play that does not loop is
    // still running here.
    for (int i = 0; i < 3; ++i) armature->update(1.0f / 60);
    EXPECT_FALSE(animation->isPaused());
    EXPECT_TRUE(animation->isPlaying());
    // "attack" lasts 4 frames: only a looping play is still going after 12.
    for (int i = 0; i < 12; ++i) armature->update(1.0f / 60);
    EXPECT_EQ(animation->isComplete(), !loops);
  }
}

// The data file's folder is in the search paths after the load, once however many nodes
// name the file.
TEST_F(ArmatureNodeReaderTest, OneDataFileForManyNodesAndItsFolderSearchedOnce) {
  studio::Armature* a = load("CurrentAnimationName=\"stand\" IsAutoPlay=\"True\"");
  studio::Armature* b = load("CurrentAnimationName=\"attack\" IsAutoPlay=\"True\"");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->getAnimation()->getCurrentMovementName(), "stand");
  EXPECT_EQ(b->getAnimation()->getCurrentMovementName(), "attack");
  EXPECT_EQ(studio::DataReaderHelper::getLoadedFiles().size(), 1u);
  // Cuts after the last slash and keeps it: "data/knight.xml" would give "data/". The count below
  // compares whole strings, so the slash matters.
  const std::string folder = kKnight.substr(0, kKnight.find_last_of('/') + 1);
  const auto searchPaths = ge::FileUtils::getInstance()->getSearchPaths();
  EXPECT_EQ(std::count(searchPaths.begin(), searchPaths.end(), folder), 1) << folder;
}

TEST_F(ArmatureNodeReaderTest, MissingDataFileLeavesAnEmptyArmature) {
  // The path points into the temporary folder, where this test writes no such file. The element's
  // own values, such as the name, must still reach the armature.
  studio::Armature* armature = load("IsAutoPlay=\"True\"", dir.file("gone.json"));
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->getName(), "hero");
  EXPECT_TRUE(studio::DataReaderHelper::getLoadedFiles().empty());
}

TEST_F(ArmatureNodeReaderTest, TheLoaderRegistersTheArmatureReader) {
  // The loader is destroyed first so that the getInstance call further down builds a new one. The
  // type is unregistered and seen to be gone in between, which leaves the new loader as the one
  // that puts it back.
  ge::LayoutLoader::destroyInstance();
  ge::ObjectFactory* factory = ge::ObjectFactory::getInstance();
  factory->unregisterType("ArmatureNodeReader");
  ASSERT_EQ(factory->createObject("ArmatureNodeReader"), nullptr);
  ge::LayoutLoader::getInstance();
  EXPECT_EQ(factory->createObject("ArmatureNodeReader"), ArmatureNodeReader::getInstance());
  // And a converted armature element loads through it.
  studio::Armature* armature = load("");
  ASSERT_NE(armature, nullptr);
  EXPECT_EQ(armature->getName(), "hero");
}

TEST(ArmatureNodeReaderNames, NameFromFileName) {
  // The name runs from the last separator, slash or backslash, to the dot that starts the
  // extension. In "old.dir/walk" the dot stands before the separator and cuts nothing, while "a/"
  // has nothing after it and gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"res/anim/hero.ExportJson", "hero"}, {"res\\anim\\hero.gsb", "hero"}, {"hero", "hero"},
      {"dir.main", "dir"}, {"old.dir/walk", "walk"}, {"", ""}, {"a/", ""},
      // A dot right after the last separator starts the name, not an extension.
      {"res/.hero", ".hero"}, {".hero", ".hero"}, {"res\\.hero.gsb", ".hero"}};
  for (const auto& [path, name] : cases)
    EXPECT_EQ(ArmatureNodeReader::getArmatureNameFromFileName(path), name) << path;
}

}  // namespace
