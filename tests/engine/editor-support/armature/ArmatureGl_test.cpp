// Armatures drawn in a real window over a sheet made by make_armature_sheet.py: skins at
// their bones' places, a child bone carried by its parent, additive blending, outlines.
#include <gtest/gtest.h>

#include "engine/2d/Scene.h"
#include "engine/editor-support/SpriteFrameCacheHelper.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/ColliderDetector.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/editor-support/armature/ArmatureFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace studio {
namespace {

using zxtest::ArmatureBuilder;
using zxtest::Key;

class ArmatureDrawGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    if (HasFatalFailure()) return;
    const zxtest::RunResult r = zxtest::run(
        {"python3", zxtest::sourceDir() + "/tests/engine/editor-support/armature/make_armature_sheet.py",
         dir.path()});
    ASSERT_EQ(0, r.exitCode) << r.output;
    SpriteFrameCacheHelper::getInstance()->addSpriteFrameFromFile(dir.path() + "/sheet.plist",
                                                                  dir.path() + "/sheet.png");
  }
  void TearDown() override {
    ArmatureDataManager::destroyInstance();
    zxtest::DrawGlTest::TearDown();
  }

  static void display(BoneData* bone, const std::string& image) {
    auto* record = SpriteDisplayData::create();
    record->displayName = image;
    bone->addDisplayData(record);
  }

  // Bone "e" shows the armature "inner" (one green skin) at (60, 80).
  // Bone "a" (red) moves from x 30 to 90 over 60 frames at y 40 and carries "b" (blue,
  // 20 to its right); "c" (green, additive, drawn later) stays at (36, 40); "d" (white,
  // anchor at its corner, with an outline) stays at (100, 50).
  Armature* build() {
    auto* texture = TextureData::create();
    texture->name = "box";
    texture->pivotX = 0;
    texture->pivotY = 0;
    auto* contour = ContourData::create();
    for (auto p : {ge::Vec2(0, 0), ge::Vec2(16, 0), ge::Vec2(16, 8), ge::Vec2(0, 8)})
      contour->addVertex(p);
    texture->addContourData(contour);
    ArmatureDataManager::getInstance()->addTextureData("box", texture);

    ArmatureBuilder inner("inner");
    display(inner.bone("i", "", 0), "green.png");
    ArmatureBuilder::track(inner.movement("still", 10, true), "i", {Key(0, 0)});
    inner.registerAll();

    ArmatureBuilder b("drawn");
    display(b.bone("a", "", 0), "red.png");
    display(b.bone("b", "a", 0), "blue.png");
    display(b.bone("c", "", 0), "green.png");
    display(b.bone("d", "", 0), "box.png");
    auto* child = ArmatureDisplayData::create();
    child->displayName = "inner";
    b.bone("e", "", 0)->addDisplayData(child);
    MovementData* m = b.movement("m", 61, true, 0, 60);
    ArmatureBuilder::track(m, "e", {Key(0, 60, 0, "", 80)});
    ArmatureBuilder::track(m, "a", {Key(0, 30, 0, "", 40), Key(60, 90, 0, "", 40)});
    ArmatureBuilder::track(m, "b", {Key(0, 20), Key(60, 20)});
    auto* green = ArmatureBuilder::track(m, "c", {Key(0, 36, 0, "", 40)});
    green->getFrameData(0)->zOrder = 1;
    green->getFrameData(0)->blendFunc = {0x0302u, 1u};  // GL_SRC_ALPHA, GL_ONE
    ArmatureBuilder::track(m, "d", {Key(0, 100, 0, "", 50)});
    b.registerAll();
    return Armature::create("drawn");
  }

  zxtest::TempDir dir;
};

TEST_F(ArmatureDrawGl, SkinsLieWhereTheirBonesPutThem) {
  Armature* armature = build();
  ASSERT_NE(armature, nullptr);
  ge::Scene* scene = makeScene();
  scene->addChild(armature);
  armature->setPosition(ge::Vec2(0, 0));
  armature->getAnimation()->play("m");

  struct Case {
    int frame;
    int redX;  // bone a
  };
  for (const Case& c : {Case{0, 30}, Case{30, 60}, Case{59, 89}}) {
    armature->getAnimation()->gotoAndPause(c.frame);
    showFrame(scene);
    ASSERT_FALSE(pixels.empty());
    auto red = at(c.redX - 6, 40);  // left of the green skin at every frame
    EXPECT_EQ(red.r, 255) << c.frame;
    EXPECT_EQ(red.g, 0) << c.frame;
    EXPECT_EQ(red.b, 0) << c.frame;
    auto corner = at(c.redX - 7, 37);  // inside the 16 x 8 skin's bottom-left corner
    EXPECT_EQ(corner.r, 255) << c.frame;
    auto outside = at(c.redX - 6, 46);
    EXPECT_EQ(outside.r, 0) << c.frame;
    auto blue = at(c.redX + 26, 40);  // the child, 20 to the right, its right half
    EXPECT_EQ(blue.b, 255) << c.frame;
    EXPECT_EQ(blue.r, 0) << c.frame;
  }

  // Frame 0: red spans x 22..38, the additive green 28..44: their overlap is yellow.
  armature->getAnimation()->gotoAndPause(0);
  showFrame(scene);
  auto both = at(33, 40);
  EXPECT_EQ(both.r, 255);
  EXPECT_EQ(both.g, 255);
  auto greenOnly = at(42, 40);
  EXPECT_EQ(greenOnly.g, 255);
  EXPECT_EQ(greenOnly.r, 0);

  auto childArmature = at(60, 80);
  EXPECT_EQ(childArmature.g, 255);
  EXPECT_EQ(childArmature.r, 0);

  // Hit areas (children with tag 0) on the red and green skins: the later bone wins.
  for (const char* name : {"a", "c"}) {
    ge::Node* skin = armature->getBone(name)->getDisplayRenderNode();
    ge::Node* area = ge::Node::create();
    area->setContentSize(ge::Size(16, 8));
    skin->addChild(area, 0, 0);
  }
  EXPECT_EQ(armature->getBoneAtPoint(33, 40), armature->getBone("c"));
  EXPECT_EQ(armature->getBoneAtPoint(24, 40), armature->getBone("a"));
  EXPECT_EQ(armature->getBoneAtPoint(5, 5), nullptr);

  // The white box with its anchor at its corner: the outline lies 100, 50 further.
  auto box = at(108, 54);
  EXPECT_EQ(box.r, 255);
  EXPECT_EQ(box.b, 255);
  ColliderDetector* detector = armature->getBone("d")->getColliderDetector();
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(detector->getActive());
  const auto& points = detector->getColliderBodyList().at(0)->getCalculatedVertexList();
  ASSERT_EQ(points.size(), 4u);
  EXPECT_NEAR(points[0].x, 100, 1e-3);
  EXPECT_NEAR(points[0].y, 50, 1e-3);
  EXPECT_NEAR(points[2].x, 116, 1e-3);
  EXPECT_NEAR(points[2].y, 58, 1e-3);
}

}  // namespace
}  // namespace studio
