// The studio tear-down: everything ends once, a second call finds nothing, and loading
// works again afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/2d/Node.h"
#include "engine/base/Scheduler.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/scene/SceneReader.h"
#include "engine/editor-support/scene/StudioTearDown.h"
#include "engine/editor-support/scene/TriggerMng.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/ActionObject.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

// Fills the studio singletons with a widget tree, a playing animation, a scene and armature data,
// then ends them with destroyStudio and checks that lookups come back empty and loading still
// works. The fixture points file lookup at the scene and UI data folders and resets it afterwards.
// Its TearDown calls destroyStudio again, which ends whatever the last loads of a test set up
// anew.
class StudioTearDownTest : public zxtest::SceneGraphTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp because OpenAL Soft reads its driver choice when it initialises;
    // the null driver needs no sound device.
    setenv("ALSOFT_DRIVERS", "null", 1);
    zxtest::SceneGraphTest::SetUp();
    ge::FileUtils::getInstance()->setSearchPaths({zxtest::sourcePath(ZX_SCENE_DATA), zxtest::sourcePath(ZX_UI_DATA)});
  }
  void TearDown() override {
    drainPool();
    studio::destroyStudio();
    ge::FileUtils::getInstance()->setSearchPaths({});
    zxtest::SceneGraphTest::TearDown();
  }
};

TEST_F(StudioTearDownTest, TwiceInARowWithAnAnimationPlayingThenLoadsAgain) {
  const std::string ui = zxtest::sourcePath(ZX_UI_DATA) + "/later.json";
  ge::ui::Widget* tree = studio::GUIReader::getInstance()->widgetFromJsonFile(ui.c_str());
  ASSERT_NE(tree, nullptr);
  // Our own reference keeps the widgets alive across the tear-down, until the matching release
  // below.
  tree->retain();
  studio::ActionObject* slide =
      studio::ActionManagerEx::getInstance()->playActionByName(ui.c_str(), "slide");
  ASSERT_NE(slide, nullptr);
  ge::Scheduler* scheduler = ge::Director::getInstance()->getScheduler();
  scheduler->update(0.05f);
  ge::Node* scene = studio::SceneReader::getInstance()->createNodeWithSceneFile("scene.json");
  ASSERT_NE(scene, nullptr);
  scene->retain();
  studio::ArmatureDataManager::getInstance()->addAnimationData(
      "walker", studio::AnimationData::create());

  studio::destroyStudio();
  EXPECT_EQ(studio::TriggerMng::TEST_existingInstance(), nullptr);
  EXPECT_EQ(studio::GUIReader::currentFilePath(), "") << "the older UI reader is gone";
  // Asks the manager afresh by name; the slide pointer from before the tear-down is not touched
  // again.
  EXPECT_EQ(studio::ActionManagerEx::getInstance()->getActionByName(ui.c_str(), "slide"), nullptr)
      << "the older UI animations are gone";
  EXPECT_EQ(studio::ArmatureDataManager::getInstance()->getAnimationData("walker"), nullptr)
      << "the armature data is gone";
  studio::destroyStudio();
  scheduler->update(0.05f);  // nothing left points at the ended animation
  // Both trees are let go only after the second tear-down and a scheduler step, so they are
  // destroyed without the studio state they were loaded with.
  scene->release();
  tree->release();
  drainPool();

  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("again.json"),
      R"({"nodeTree": {"classname": "Node", "options": {"tag": 4, "visible": true}}})"));
  ge::Node* again = ge::LayoutLoader::getInstance()->createNode(dir.file("again.json"), false,
                                                                false);
  ASSERT_NE(again, nullptr);
  // The tag shows that the options were read, not just that some node came back.
  EXPECT_EQ(again->getTag(), 4);
  EXPECT_NE(studio::SceneReader::getInstance()->createNodeWithSceneFile("scene.json"), nullptr);
}

}  // namespace
