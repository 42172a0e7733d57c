// The 3D sprite layout reader in a real window: the model drawn, its endless animation,
// colour and opacity from the common options, and front-face culling on every mesh (by
// pixels: a flipped cube shows its far face).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/3d/Animation3D.h"
#include "engine/3d/Mesh.h"
#include "engine/3d/Sprite3D.h"
#include "engine/3d/Sprite3DCache.h"
#include "engine/actions/ActionsLink.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Sprite3DReader.h"
#include "engine/editor-support/scene/StudioTearDown.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Material.h"
#include "engine/renderer/RenderState.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;
using ge::Vec3;

// Builds 3D sprites from option tables held in memory, then checks the node's state or the colour
// of one drawn pixel. A test passes the result of options straight to build, and centre puts the
// sprite in a fresh scene and shows it. writeCube supplies a model whose near and far faces differ
// in colour, so that one pixel tells which side was culled. Tables made by options share builder_,
// so a table must be used before the next one is made. The XML test runs the other way, from an
// element to a table.
class Sprite3DReaderGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    viewW = 160;
    viewH = 120;
    DrawGlTest::SetUp();
    ge::connectActions();  // node actions
  }
  // The pool is drained first, while the reader singletons and the sprite cache still exist; the
  // base, set up first, is torn down last.
  void TearDown() override {
    drainPool();
    studio::destroyStudio();
    ge::Sprite3DCache::destroyInstance();
    DrawGlTest::TearDown();
  }

  // A cube of side 2 at the origin: its +z face magenta, its -z face cyan, the others grey.
  std::string writeCube() {
    const struct {
      Vec3 n;
      uint8_t r, g, b;
    } faces[] = {{Vec3(1, 0, 0), 90, 90, 90},  {Vec3(-1, 0, 0), 90, 90, 90},
                 {Vec3(0, 1, 0), 90, 90, 90},  {Vec3(0, -1, 0), 90, 90, 90},
                 {Vec3(0, 0, 1), 255, 0, 255}, {Vec3(0, 0, -1), 0, 255, 255}};
    std::string obj = "mtllib cube.mtl\nvt 0.5 0.5\n", mtl;
    // OBJ indices start at 1 and run on through the whole file: the face at i = 2 uses vertices 9
    // to 12 and normal 3.
    int vertex = 1;
    for (int i = 0; i < 6; ++i) {
      const auto& f = faces[i];
      const unsigned char rgba[4] = {f.r, f.g, f.b, 255};
      auto* image = new ge::Image();
      EXPECT_TRUE(image->initWithRawData(rgba, 4, 1, 1, 8, false));
      EXPECT_TRUE(image->saveToFile(dir.file("c" + std::to_string(i) + ".png"), false));
      image->release();
      mtl += "newmtl c" + std::to_string(i) + "\nmap_Kd c" + std::to_string(i) + ".png\n";
      const int axis = f.n.x != 0 ? 0 : f.n.y != 0 ? 1 : 2;
      const float sign = f.n.x + f.n.y + f.n.z;
      // u and v are chosen so that u x v equals the normal, which makes the corners run
      // counter-clockwise seen from outside. For +z, u is x and v is y; for -z they swap. With the
      // opposite order the culling test would lose the wrong side.
      Vec3 u, v;
      (&u.x)[(axis + (sign > 0 ? 1 : 2)) % 3] = 1;
      (&v.x)[(axis + (sign > 0 ? 2 : 1)) % 3] = 1;
      char line[160];
      std::snprintf(line, sizeof line, "vn %g %g %g\n", f.n.x, f.n.y, f.n.z);
      obj += line;
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& c : corners) {
        const Vec3 p = f.n + u * c[0] + v * c[1];
        std::snprintf(line, sizeof line, "v %g %g %g\n", p.x, p.y, p.z);
        obj += line;
      }
      std::snprintf(line, sizeof line, "usemtl c%d\nf %d/1/%d %d/1/%d %d/1/%d %d/1/%d\n", i,
                    vertex, i + 1, vertex + 1, i + 1, vertex + 2, i + 1, vertex + 3, i + 1);
      obj += line;
      vertex += 4;
    }
    EXPECT_TRUE(zxtest::writeFile(dir.file("cube.mtl"), mtl));
    EXPECT_TRUE(zxtest::writeFile(dir.file("cube.obj"), obj));
    return dir.file("cube.obj");
  }

  // A Sprite3DOptions table as the converter writes it.
  const flatbuffers::Table* options(const std::string& path, bool runAction, bool flipped,
                                    uint8_t a, uint8_t r, uint8_t g, uint8_t b,
                                    uint8_t alpha = 255) {
    // Clearing reuses the buffer, so a table returned by an earlier call is no longer valid.
    builder_.Clear();
    fb::ColorData color(a, r, g, b);
    // FlatBuffers does not allow a string or table to be started while another table is open, so
    // the name is written before the common builder begins.
    auto name = builder_.CreateString("model");
    fb::WidgetOptionsBuilder common(builder_);
    common.add_name(name);
    common.add_color(&color);
    common.add_alpha(alpha);
    auto commonTable = common.Finish();
    auto node3D = fb::CreateNode3DOptions(builder_, commonTable);
    auto file = fb::CreateResourceData(builder_, builder_.CreateString(path),
                                       builder_.CreateString(""), 0);
    fb::Sprite3DOptionsBuilder table(builder_);
    table.add_node3DOption(node3D);
    table.add_fileData(file);
    table.add_runAction(runAction);
    table.add_flipped(flipped);
    builder_.Finish(table.Finish());
    return flatbuffers::GetRoot<flatbuffers::Table>(builder_.GetBufferPointer());
  }

  ge::Sprite3D* build(const flatbuffers::Table* table) {
    return dynamic_cast<ge::Sprite3D*>(
        studio::Sprite3DReader::getInstance()->createNodeWithFlatBuffers(table));
  }

  // The camera looks along the z axis from z 6 with a 60 degree field of view. The near face, 5
  // away, reaches about 21 pixels each way from the middle of the 120 pixel high view, and the far
  // face, 7 away, about 15, so the middle pixel falls well inside either one. The sprite stays in
  // the new scene afterwards.
  Pixel centre(ge::Sprite3D* sprite) {
    ge::Scene* scene = makeScene();
    auto* camera = ge::Camera::createPerspective(60, float(viewW) / viewH, 1, 100);
    camera->setCameraFlag(2);
    camera->setPosition3D(Vec3(0, 0, 6));
    camera->lookAt(Vec3(0, 0, 0));
    scene->addChild(camera);
    // The sprite moves from mask 1 to mask 2, the flag given to this camera, so that this camera
    // draws it.
    sprite->removeCameraMask(1, true);
    sprite->addCameraMask(2, true);
    scene->addChild(sprite);
    showFrame(scene);
    return at(viewW / 2, viewH / 2);
  }

  zxtest::TempDir dir;
  flatbuffers::FlatBufferBuilder builder_;
};

TEST_F(Sprite3DReaderGl, FlippedCullsFrontFacesOfEveryMesh) {
  const std::string cube = writeCube();
  ge::Sprite3D* plain = build(options(cube, false, false, 255, 255, 255, 255));
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->getMeshCount(), 6);
  // This reference keeps the sprite alive through removeFromParent, until the matching release.
  plain->retain();
  const Pixel front = centre(plain);
  EXPECT_GT(front.r, 200);
  EXPECT_LT(front.g, 60) << "the magenta front face";
  plain->removeFromParent();
  plain->release();

  ge::Sprite3D* flipped = build(options(cube, false, true, 255, 255, 255, 255));
  ASSERT_NE(flipped, nullptr);
  for (ge::Mesh* mesh : flipped->getMeshes()) {
    ge::RenderState::StateBlock* state = mesh->getMaterial()->getStateBlock();
    EXPECT_TRUE(state->getCullFace());
    // 0x0404 is OpenGL's GL_FRONT.
    EXPECT_EQ(state->getCullFaceSide(), 0x0404u);
  }
  // With the near face culled the far face shows, seen from inside the cube.
  flipped->retain();
  const Pixel back = centre(flipped);
  // The far face is (0, 255, 255); a grey side at 90 would fail all three checks.
  EXPECT_LT(back.r, 60);
  EXPECT_GT(back.g, 200) << "the cyan far face";
  EXPECT_GT(back.b, 200);
  flipped->removeFromParent();
  flipped->release();
}

TEST_F(Sprite3DReaderGl, ColourAndOpacityCases) {
  const std::string cube = writeCube();
  // The a of the colour sets the opacity first, and an alpha other than 255 then replaces it: 128
  // with 255 stays 128, 128 with 200 becomes 200.
  const struct {
    uint8_t a, r, g, b, alpha;
    int opacity;
    ge::Color3B color;
  } cases[] = {
      {255, 255, 255, 255, 255, 255, ge::Color3B(255, 255, 255)},
      {128, 255, 255, 255, 255, 128, ge::Color3B(255, 255, 255)},
      {128, 255, 255, 255, 200, 200, ge::Color3B(255, 255, 255)},  // the node reader's last
      {255, 10, 20, 30, 255, 255, ge::Color3B(10, 20, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " alpha " + std::to_string(c.alpha));
    ge::Sprite3D* sprite = build(options(cube, false, false, c.a, c.r, c.g, c.b, c.alpha));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getOpacity(), c.opacity);
    EXPECT_EQ(sprite->getColor().r, c.color.r);
    EXPECT_EQ(sprite->getColor().g, c.color.g);
    EXPECT_EQ(sprite->getColor().b, c.color.b);
    EXPECT_EQ(sprite->getName(), "model") << "the 3D node reader's properties";
  }
  // A missing model: an empty sprite that still takes its properties and runs nothing.
  ge::Sprite3D* empty = build(options(dir.file("absent.obj"), true, true, 100, 1, 2, 3));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->getMeshCount(), 0);
  EXPECT_EQ(empty->getOpacity(), 100) << "the node reader leaves an alpha of 255 alone";
  EXPECT_EQ(empty->getColor().g, 2);
  EXPECT_EQ(empty->getNumberOfRunningActions(), 0);
}

TEST_F(Sprite3DReaderGl, RunActionPlaysTheModelsAnimationForever) {
  const std::string arm = zxtest::binaryPath(ZX_MODELS) + "/arm.g3t";
  // Checks that the file holds an animation before the reader is tried, so a count of 0 further
  // down cannot come from a model without one.
  ASSERT_NE(ge::Animation3D::create(arm, ""), nullptr) << arm;
  ge::Sprite3D* still = build(options(arm, false, false, 255, 255, 255, 255));
  ASSERT_EQ(still->getMeshCount(), 1);
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->getNumberOfRunningActions(), 0);
  ge::Sprite3D* playing = build(options(arm, true, false, 255, 255, 255, 255));
  ASSERT_NE(playing, nullptr);
  playing->retain();
  EXPECT_EQ(playing->getNumberOfRunningActions(), 1);
  // Called for its effect: it puts the sprite in a scene and shows it, which the loop below needs
  // for getScene. The pixel itself is not checked.
  const Pixel first = centre(playing);
  (void)first;
  for (int i = 0; i < 5; ++i) showFrame(playing->getScene());
  EXPECT_EQ(playing->getNumberOfRunningActions(), 1) << "repeated forever";
  playing->removeFromParent();
  playing->release();
}

TEST_F(Sprite3DReaderGl, XmlElementToTable) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(R"(<AbstractNodeData Name="m" RunAction3D="True" IsFlipped="False">
      <FileData Type="Normal" Path="models/a.c3b" Plist="ignored.plist" /></AbstractNodeData>)"),
            tinyxml2::XML_SUCCESS);
  flatbuffers::FlatBufferBuilder builder;
  auto offset = studio::Sprite3DReader::getInstance()->createOptionsWithFlatBuffers(
      doc.RootElement(), &builder);
  builder.Finish(offset);
  const auto* table = flatbuffers::GetRoot<fb::Sprite3DOptions>(builder.GetBufferPointer());
  flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
  // The generated table types hide their flatbuffers::Table base, so the cast to the generic type
  // the reader takes has to be a reinterpret_cast. A table that fails stops the test before its
  // fields are read.
  ASSERT_TRUE(studio::Sprite3DReader::getInstance()->verifyOptions(
      &verifier, reinterpret_cast<const flatbuffers::Table*>(table)));
  EXPECT_TRUE(table->runAction());
  EXPECT_FALSE(table->flipped());
  ASSERT_NE(table->fileData(), nullptr);
  EXPECT_EQ(table->fileData()->path()->str(), "models/a.c3b");
  // The Plist attribute in the source is dropped, not carried over.
  EXPECT_EQ(table->fileData()->plistFile()->str(), "");
  EXPECT_EQ(table->fileData()->resourceType(), 1);
  ASSERT_NE(table->node3DOption(), nullptr);
  ASSERT_NE(table->node3DOption()->nodeOptions(), nullptr);
  EXPECT_EQ(table->node3DOption()->nodeOptions()->name()->str(), "m");
}

}  // namespace
