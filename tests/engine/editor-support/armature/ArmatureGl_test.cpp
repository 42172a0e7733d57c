// Armatures drawn in a real window over a sheet made by make_armature_sheet.py: skins at
// their bones' places, a child bone carried by its parent, additive blending, outlines.
#include <gtest/gtest.h>

#include "engine/2d/ParticleSystemQuad.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/SpriteFrameCacheHelper.h"
#include "engine/editor-support/armature/Armature.h"
#include "engine/editor-support/armature/ArmatureAnimation.h"
#include "engine/editor-support/armature/Bone.h"
#include "engine/editor-support/armature/ColliderDetector.h"
#include "engine/editor-support/armature/DisplayManager.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/DrawPrimitives.h"
#include "engine/renderer/Renderer.h"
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
        {"/usr/bin/python3",
         zxtest::sourceDir() + "/tests/engine/editor-support/armature/make_armature_sheet.py", dir.path()});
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

// Draws the armature's outlines in yellow from a custom command queued after the armature.
class ContourNode : public ge::Node {
 public:
  explicit ContourNode(Armature* armature) : armature_(armature) {}
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override {
    command_.init(getGlobalZOrder(), transform, flags);
    command_.func = [this] {
      ge::DrawPrimitives::setDrawColor4B(255, 255, 0, 255);
      armature_->drawContour();
    };
    renderer->addCommand(&command_);
  }

 private:
  Armature* armature_;
  ge::CustomCommand command_;
};

TEST_F(ArmatureDrawGl, ContoursAreDrawnAsClosedOutlines) {
  Armature* armature = build();
  ASSERT_NE(armature, nullptr);
  ge::Scene* scene = makeScene();
  scene->addChild(armature);
  armature->getAnimation()->play("m");
  armature->getAnimation()->gotoAndPause(0);
  // The box is hidden so that only the outline (100, 50)-(116, 58) is seen there.
  armature->getBone("d")->getDisplayManager()->setVisible(false);
  auto* contour = new ContourNode(armature);
  contour->autorelease();
  scene->addChild(contour, 5);
  showFrame(scene);
  ASSERT_FALSE(pixels.empty());
  ge::DrawPrimitives::free();
  ge::DrawPrimitives::setDrawColor4F(1, 1, 1, 1);

  auto yellow = [](const Pixel& p) { return p.r == 255 && p.g == 255 && p.b == 0; };
  struct Probe {
    int x, y;
    bool onLine;
  };
  // Each of the four sides, the closing side (0, 8) to (0, 0) included, and the inside.
  const Probe probes[] = {{108, 50, true}, {116, 54, true}, {108, 58, true},
                          {100, 54, true}, {108, 54, false}, {90, 54, false}};
  for (const Probe& p : probes) {
    bool found = false;  // a line may land on either pixel next to its exact place
    for (int dx = -1; dx <= 0 && !found; ++dx)
      for (int dy = -1; dy <= 0 && !found; ++dy) found = yellow(at(p.x + dx, p.y + dy));
    EXPECT_EQ(found, p.onLine) << p.x << "," << p.y;
  }
}

// A bone showing a particle system: it emits where its bone stands and is drawn.
TEST_F(ArmatureDrawGl, ParticleDisplayFollowsItsBoneAndShows) {
  const std::string plist = dir.path() + "/spark.plist";
  ASSERT_TRUE(zxtest::writeFile(plist, R"(<?xml version="1.0" encoding="UTF-8"?>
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
<key>positionType</key><integer>2</integer>
<key>textureFileName</key><string>spark.png</string>
</dict></plist>
)"));
  ArmatureBuilder b("sparks");
  auto* record = ParticleDisplayData::create();
  record->displayName = plist;
  b.bone("p", "", 0)->addDisplayData(record);
  ArmatureBuilder::track(b.movement("m", 10, true), "p", {Key(0, 40, 0, "", 30)});
  b.registerAll();
  Armature* armature = Armature::create("sparks");
  ASSERT_NE(armature, nullptr);
  Bone* bone = armature->getBone("p");
  ASSERT_EQ(bone->getDisplayRenderNodeType(), CS_DISPLAY_PARTICLE);
  auto* system = dynamic_cast<ge::ParticleSystemQuad*>(bone->getDisplayRenderNode());
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->getParent(), armature) << "the armature is its parent, not a child list";
  EXPECT_EQ(armature->getChildren().getIndex(system), -1);

  ge::Scene* scene = makeScene();
  scene->addChild(armature);
  armature->setPosition(ge::Vec2(20, 10));
  armature->getAnimation()->play("m");
  for (int i = 0; i < 10; ++i) armature->update(1.0f / 30);
  EXPECT_EQ(system->getPosition(), ge::Vec2(40, 30));
  EXPECT_GT(system->getParticleCount(), 0);
  showFrame(scene);
  ASSERT_FALSE(pixels.empty());
  // Still particles of 12 points at the bone: (40, 30) in the armature, (60, 40) on screen.
  auto centre = at(60, 40);
  EXPECT_EQ(centre.r, 255);
  EXPECT_EQ(centre.g, 0);
  EXPECT_EQ(centre.b, 255);
  auto away = at(80, 40);
  EXPECT_EQ(away.r, 0);
}

}  // namespace
}  // namespace studio
