// Armature and particle nodes from converted layout sources, drawn in a real window: an
// armature data file over the sheet of make_armature_sheet.py, paused on its first frame or
// playing, and a particle node emitting in grouped mode.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/2d/ParticleSystemQuad.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/ArmatureDataManager.h"
#include "engine/editor-support/armature/ArmatureNodeReader.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/editor-support/ReaderFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

// Bone "a" shows red.png at frame 0 at (30, 40) and green.png from frame 5 at (90, 40);
// the sheet comes from the file's own folder.
const char* kWalker = R"({
 "content_scale": 1.0,
 "armature_data": [{"strVersion": "0.1", "version": 0.1, "name": "walker",
   "bone_data": [{"name": "a", "parent": "", "z": 0, "display_data": [
     {"name": "red.png", "displayType": 0}, {"name": "green.png", "displayType": 0}]}]}],
 "animation_data": [{"name": "walker", "mov_data": [{"name": "go", "dr": 10, "to": 0,
   "drTW": 10, "lp": true, "twE": 0, "mov_bone_data": [{"name": "a", "frame_data": [
     {"x": 30, "y": 40, "cX": 1, "cY": 1, "dr": 5, "dI": 0, "tweenFrame": false},
     {"x": 90, "y": 40, "cX": 1, "cY": 1, "dr": 5, "dI": 1, "tweenFrame": false}]}]}]}],
 "texture_data": [{"name": "red", "pX": 0.5, "pY": 0.5},
                  {"name": "green", "pX": 0.5, "pY": 0.5}],
 "config_file_path": ["sheet.png"]
})";

// Still, long-lived magenta particles of 12 points, 40 a second, as in the particle display
// test of the armature drawing tests.
const char* kSparks = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>maxParticles</key><integer>20</integer>
<key>duration</key><real>-1</real>
<key>particleLifespan</key><real>5</real>
<key>emitterType</key><integer>0</integer>
<key>speed</key><real>0</real>
<key>startParticleSize</key><real>12</real>
<key>finishParticleSize</key><real>12</real>
<key>startColorRed</key><real>1</real><key>startColorGreen</key><real>0</real>
<key>startColorBlue</key><real>1</real><key>startColorAlpha</key><real>1</real>
<key>finishColorRed</key><real>1</real><key>finishColorGreen</key><real>0</real>
<key>finishColorBlue</key><real>1</real><key>finishColorAlpha</key><real>1</real>
<key>blendFuncSource</key><integer>1</integer>
<key>blendFuncDestination</key><integer>771</integer>
<key>positionType</key><integer>0</integer>
<key>textureFileName</key><string>spark.png</string>
</dict></plist>
)";

class ArmatureLayoutGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    if (HasFatalFailure()) return;
    const zxtest::RunResult r = zxtest::run(
        {"/usr/bin/python3",
         zxtest::sourceDir() + "/tests/engine/editor-support/armature/make_armature_sheet.py",
         dir.path()});
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(zxtest::writeFile(dir.file("walker.json"), kWalker));
    ASSERT_TRUE(zxtest::writeFile(dir.file("sparks.plist"), kSparks));
    studio::registerArmatureReaders();
  }
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    ArmatureNodeReader::destroyInstance();
    studio::ArmatureDataManager::destroyInstance();
    zxtest::DrawGlTest::TearDown();
  }
  studio::Armature* armature(const std::string& attributes) {
    const auto node = zxtest::convertNode(
        dir, "<ObjectData Name=\"walker\" " + attributes +
                 " ctype=\"ArmatureNodeObjectData\"><Position X=\"0\" Y=\"0\" />"
                 "<FileData Type=\"Normal\" Path=\"" + dir.file("walker.json") +
                 "\" /></ObjectData>");
    return node.load<studio::Armature>();
  }
  static bool is(const Pixel& p, int r, int g, int b) { return p.r == r && p.g == g && p.b == b; }

  zxtest::TempDir dir;
};

TEST_F(ArmatureLayoutGl, AutoPlayOffStaysOnTheFirstFrame) {
  studio::Armature* node = armature("CurrentAnimationName=\"go\" IsLoop=\"True\"");
  ASSERT_NE(node, nullptr);
  ge::Scene* scene = makeScene();
  scene->addChild(node);
  // The scene schedules the armature: frames pass, the pose stays.
  for (int i = 0; i < 4; ++i) {
    showFrame(scene);
    EXPECT_TRUE(is(at(30, 40), 255, 0, 0)) << i;
    EXPECT_TRUE(is(at(37, 43), 255, 0, 0)) << "inside the 16 x 8 cell's corner";
    EXPECT_TRUE(is(at(30, 46), 0, 0, 0)) << "above the cell";
    EXPECT_TRUE(is(at(90, 40), 0, 0, 0)) << "the second key is not reached";
  }
  EXPECT_TRUE(node->getAnimation()->isPaused());
}

TEST_F(ArmatureLayoutGl, AutoPlayReachesTheSecondKey) {
  studio::Armature* node =
      armature("CurrentAnimationName=\"go\" IsAutoPlay=\"True\" IsLoop=\"True\"");
  ASSERT_NE(node, nullptr);
  ge::Scene* scene = makeScene();
  scene->addChild(node);
  showFrame(scene);
  // Six frames on: the second key, green at (90, 40).
  node->getAnimation()->gotoAndPause(6);
  showFrame(scene);
  EXPECT_TRUE(is(at(90, 40), 0, 255, 0));
  EXPECT_TRUE(is(at(30, 40), 0, 0, 0));
}

TEST_F(ArmatureLayoutGl, ParticleNodeEmitsInGroupedModeAndAMissingFileIsAPlainNode) {
  auto particleNode = [this](const std::string& file, int x, int y) {
    return zxtest::convertNode(
        dir, "<ObjectData Name=\"fx\" Tag=\"7\" ctype=\"ParticleObjectData\"><Position X=\"" +
                 std::to_string(x) + "\" Y=\"" + std::to_string(y) +
                 "\" /><FileData Type=\"Normal\" Path=\"" + dir.file(file) + "\" /></ObjectData>");
  };
  ge::Scene* scene = makeScene();
  ge::Node* holder = ge::Node::create();
  scene->addChild(holder);
  auto* sparks = particleNode("sparks.plist", 30, 40).load<ge::ParticleSystemQuad>();
  ASSERT_NE(sparks, nullptr);
  EXPECT_EQ(sparks->getPositionType(), ge::ParticleSystem::PositionType::GROUPED);
  holder->addChild(sparks);
  showFrame(scene);
  for (int i = 0; i < 10; ++i) sparks->update(1.0f / 30);
  showFrame(scene);
  EXPECT_TRUE(is(at(30, 40), 255, 0, 255));
  // Grouped: the particles move with their node's parent.
  holder->setPosition(50, 20);
  showFrame(scene);
  EXPECT_TRUE(is(at(80, 60), 255, 0, 255));
  EXPECT_TRUE(is(at(30, 40), 0, 0, 0));

  ge::Node* plain = particleNode("missing.plist", 10, 10).load<ge::Node>();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<ge::ParticleSystem*>(plain), nullptr);
  EXPECT_EQ(plain->getName(), "fx");
  EXPECT_EQ(plain->getTag(), 7);
  EXPECT_EQ(plain->getPosition(), ge::Vec2(10, 10));
}

// ---- the manager's loading forms over the walker's file and its sheet ----

// Keeps the progress reports of an asynchronous load.
class LoadProbe : public ge::Ref {
 public:
  void progress(float value) { reports.push_back(value); }
  std::vector<float> reports;
};
const ge::SEL_SCHEDULE kLoadProgress = static_cast<ge::SEL_SCHEDULE>(&LoadProbe::progress);

class ArmatureLoadingGl : public ArmatureLayoutGl {
 protected:
  void SetUp() override {
    ArmatureLayoutGl::SetUp();
    if (HasFatalFailure()) return;
    // The same sheet under another name, to tell the given sheet from the listed one.
    std::string bytes;
    ASSERT_TRUE(zxtest::readFile(dir.file("sheet.plist"), &bytes));
    ASSERT_TRUE(zxtest::writeFile(dir.file("given.plist"), bytes));
    ASSERT_TRUE(zxtest::readFile(dir.file("sheet.png"), &bytes));
    ASSERT_TRUE(zxtest::writeFile(dir.file("given.png"), bytes));
  }
  studio::ArmatureDataManager* manager() { return studio::ArmatureDataManager::getInstance(); }
  std::vector<std::string> sheetsOfWalker() {
    return manager()->getRelativeData(dir.file("walker.json"))->plistFiles;
  }
  static bool cached(const char* frame) {
    return ge::SpriteFrameCache::getInstance()->getSpriteFrameByName(frame) != nullptr;
  }
  // Runs frames until the probe hears of the load (bounded by time).
  void frameUntilReported(ge::Scene* scene, const LoadProbe& probe) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probe.reports.empty() && std::chrono::steady_clock::now() < end) {
      showFrame(scene);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The walker built by name, paused on frame 0: red at (30, 40).
  void expectWalkerDraws(ge::Scene* scene) {
    studio::Armature* walker = studio::Armature::create("walker");
    ASSERT_NE(walker, nullptr);
    walker->getAnimation()->play("go");
    walker->getAnimation()->gotoAndPause(0);
    scene->addChild(walker);
    showFrame(scene);
    EXPECT_TRUE(is(at(30, 40), 255, 0, 0));
    EXPECT_TRUE(is(at(90, 40), 0, 0, 0));
    walker->removeFromParent();
  }
};

TEST_F(ArmatureLoadingGl, SheetFormLoadsTheGivenSheetAndNotTheListedOne) {
  ASSERT_FALSE(cached("red.png"));
  manager()->addArmatureFileInfo(dir.file("given.png"), dir.file("given.plist"),
                                 dir.file("walker.json"));
  EXPECT_FALSE(manager()->getAutoLoadSpriteFile());
  EXPECT_EQ(sheetsOfWalker(), std::vector<std::string>{dir.file("given.plist")});
  EXPECT_TRUE(cached("red.png"));
  ge::Scene* scene = makeScene();
  expectWalkerDraws(scene);

  // Again: the file is not read again, the sheet is asked for (and listed) again.
  manager()->removeArmatureData("walker");
  manager()->addArmatureFileInfo(dir.file("given.png"), dir.file("given.plist"),
                                 dir.file("walker.json"));
  EXPECT_EQ(manager()->getArmatureData("walker"), nullptr);
  EXPECT_EQ(sheetsOfWalker(), (std::vector<std::string>{dir.file("given.plist"),
                                                        dir.file("given.plist")}));

  // Removing the file unloads its sheet; a new load reads the file again.
  manager()->removeArmatureFileInfo(dir.file("walker.json"));
  EXPECT_FALSE(cached("red.png"));
  manager()->addArmatureFileInfo(dir.file("walker.json"));
  EXPECT_TRUE(manager()->getAutoLoadSpriteFile());
  EXPECT_EQ(sheetsOfWalker(), std::vector<std::string>{dir.file("sheet.plist")})
      << "the one-path form loads the sheet the file lists";
  expectWalkerDraws(scene);
}

// A listed sheet whose only "." is its first character is cut to the empty name: the
// folder's ".plist" with its ".png".
TEST_F(ArmatureLoadingGl, SheetNamedByItsExtensionOnlyIsTheFoldersDotPlist) {
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(dir.file("sheet.plist"), &bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file(".plist"), bytes));
  ASSERT_TRUE(zxtest::readFile(dir.file("sheet.png"), &bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file(".png"), bytes));
  ASSERT_TRUE(zxtest::writeFile(dir.file("dot.json"), R"({"config_file_path": [".png"]})"));
  ASSERT_FALSE(cached("red.png"));
  manager()->addArmatureFileInfo(dir.file("dot.json"));
  EXPECT_EQ(manager()->getRelativeData(dir.file("dot.json"))->plistFiles,
            std::vector<std::string>{dir.file(".plist")});
  EXPECT_TRUE(cached("red.png"));
}

TEST_F(ArmatureLoadingGl, AsyncFormLoadsTheListedSheetAtTheHandBack) {
  LoadProbe probe;
  ge::Scene* scene = makeScene();
  manager()->addArmatureFileInfoAsync(dir.file("walker.json"), &probe, kLoadProgress);
  EXPECT_TRUE(manager()->getAutoLoadSpriteFile());
  EXPECT_TRUE(sheetsOfWalker().empty()) << "the sheet waits for the hand-back";
  EXPECT_FALSE(cached("red.png"));
  frameUntilReported(scene, probe);
  ASSERT_EQ(probe.reports, std::vector<float>{1.0f});
  EXPECT_EQ(sheetsOfWalker(), std::vector<std::string>{dir.file("sheet.plist")});
  EXPECT_TRUE(cached("green.png"));
  EXPECT_EQ(manager()->getRelativeData(dir.file("walker.json"))->armatures,
            std::vector<std::string>{"walker"});
  expectWalkerDraws(scene);
  EXPECT_EQ(probe.getReferenceCount(), 1u);

  // Loaded already: reported done at once, nothing queued.
  manager()->addArmatureFileInfoAsync(dir.file("walker.json"), &probe, kLoadProgress);
  EXPECT_EQ(probe.reports, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(probe.getReferenceCount(), 1u);
}

TEST_F(ArmatureLoadingGl, AsyncSheetFormLoadsTheGivenSheetNowAndAtTheHandBack) {
  LoadProbe probe;
  ge::Scene* scene = makeScene();
  manager()->addArmatureFileInfoAsync(dir.file("given.png"), dir.file("given.plist"),
                                      dir.file("walker.json"), &probe, kLoadProgress);
  EXPECT_FALSE(manager()->getAutoLoadSpriteFile());
  EXPECT_EQ(sheetsOfWalker(), std::vector<std::string>{dir.file("given.plist")});
  EXPECT_TRUE(cached("red.png")) << "loaded at once";
  // A one-path request made now does not change how the queued one treats the listed sheet.
  manager()->setAutoLoadSpriteFile(true);
  frameUntilReported(scene, probe);
  ASSERT_EQ(probe.reports, std::vector<float>{1.0f});
  EXPECT_EQ(sheetsOfWalker(), (std::vector<std::string>{dir.file("given.plist"),
                                                        dir.file("given.plist")}));
  expectWalkerDraws(scene);
}

}  // namespace
