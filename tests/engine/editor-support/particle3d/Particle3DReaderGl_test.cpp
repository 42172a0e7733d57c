// The 3D particle layout reader: the options the converter writes from XML, a layout whose
// particle node draws its particles where the node is, and a node whose script is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <flatbuffers/flatbuffers.h>
#include <tinyxml2.h>

#include "engine/2d/Scene.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Particle3DReader.h"
#include "engine/editor-support/GameNode3DReader.h"
#include "engine/editor-support/scene/StudioTearDown.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/platform/FileUtils.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

namespace fb = studio::fb;
using ge::Vec3;

// Red unit billboards that stay where they are emitted, for a long time. The rate fills the
// quota in any frame longer than a fifth of a millisecond: the frames' times are the clock's.
constexpr const char* kRedDotsScript =
    "system red_dots {\n"
    " technique t {\n"
    "  visual_particle_quota 20\n"
    "  default_particle_width 1\n"
    "  default_particle_height 1\n"
    "  renderer Billboard {\n  }\n"
    "  emitter Point e {\n"
    "   emission_rate 100000\n"
    "   time_to_live 100\n"
    "   velocity 0\n"
    "   colour 1 0 0 1\n"
    "  }\n"
    " }\n"
    "}\n";

class Particle3DReaderGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    // The view size has to be set before the base SetUp runs, as that is where the drawing is
    // prepared.
    viewW = 160;
    viewH = 120;
    DrawGlTest::SetUp();
  }
  void TearDown() override {
    // The order matters: pooled nodes go first, while the studio singletons still exist, and the
    // base tear-down comes last, after everything that may hold drawing resources.
    drainPool();
    studio::FlatBuffersSerialize::purge();
    studio::destroyStudio();
    studio::GameNode3DReader::destroyInstance();  // outlives the tear-down, with its sky box
    DrawGlTest::TearDown();
  }

  // A 3D scene root holding a user camera (flag 2) at z = 6 and the given children.
  ge::Node* loadLayout(const std::string& children) {
    const std::string source =
        "<GameFile><PropertyGroup Name=\"p\" Type=\"Scene\" Version=\"3.10.0.0\" />"
        "<Content ctype=\"GameProjectContent\"><Content>"
        "<ObjectData Name=\"root\" ctype=\"GameNode3DObjectData\"><Children>"
        "<AbstractNodeData Name=\"cam\" UserCameraFlagMode=\"USER1\" Fov=\"60\" "
        "ctype=\"UserCameraObjectData\"><Position3D X=\"0\" Y=\"0\" Z=\"6\" />"
        "<ClipPlane X=\"1\" Y=\"100\" /></AbstractNodeData>" +
        children + "</Children></ObjectData></Content></Content></GameFile>";
    // The loader first: it registers the 3D readers, which the converter alone does not.
    ge::LayoutLoader* loader = ge::LayoutLoader::getInstance();
    EXPECT_TRUE(zxtest::writeFile(dir.file("scene.gsd"), source));
    // The conversion returns an error text, and an empty one means success. These checks do not
    // stop the function, so callers must test the returned node for null before using it.
    EXPECT_EQ("", studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(
                      dir.file("scene.gsd"), dir.file("scene.gsb")));
    std::string bytes;
    EXPECT_TRUE(zxtest::readFile(dir.file("scene.gsb"), &bytes));
    return loader->createNode(zxtest::dataOf(bytes));
  }

  // Window pixel of a point at the origin's depth for the camera above.
  std::pair<int, int> pixelOf(float x, float y) const {
    // The focal factor is taken from half of the camera's 60 degrees and is about 1.732. For
    // (-1.5, 0.5) in a 160 by 120 view, x is (1.299 * -1.5 / 6 + 1) * 80, about 54, and y is
    // (1.732 * 0.5 / 6 + 1) * 60, about 68. Rows count upwards, and the division by 6 holds only
    // for points at z = 0.
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const float aspect = float(viewW) / viewH;
    return {int((f / aspect * x / 6 + 1) * 0.5f * viewW), int((f * y / 6 + 1) * 0.5f * viewH)};
  }

  zxtest::TempDir dir;
};

TEST_F(Particle3DReaderGl, FileDataTypeWordsAndPath) {
  // Only the word "Normal" gives type 1. "Default", another word and a missing Type all give 0,
  // and a missing FileData element gives 0 with an empty path.
  const struct {
    const char* fileData;
    int type;
    const char* path;
  } cases[] = {
      {"<FileData Type=\"Normal\" Path=\"fx/a.pss\" Plist=\"x.plist\" />", 1, "fx/a.pss"},
      {"<FileData Type=\"Default\" Path=\"fx/b.pss\" />", 0, "fx/b.pss"},
      {"<FileData Type=\"MarkedSubImage\" Path=\"fx/c.pss\" />", 0, "fx/c.pss"},
      {"<FileData Path=\"fx/d.pss\" />", 0, "fx/d.pss"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileData);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS,
              doc.Parse((std::string("<AbstractNodeData Name=\"fx\" Tag=\"7\">") + c.fileData +
                         "<Position3D X=\"1\" Y=\"2\" Z=\"3\" /></AbstractNodeData>")
                            .c_str()));
    flatbuffers::FlatBufferBuilder builder;
    builder.Finish(studio::Particle3DReader::getInstance()->createOptionsWithFlatBuffers(
        doc.RootElement(), &builder));
    // The buffer is checked as an untyped table first, because the generated accessors used below
    // follow the stored offsets without checking them.
    flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
    const auto* root = flatbuffers::GetRoot<flatbuffers::Table>(builder.GetBufferPointer());
    ASSERT_TRUE(studio::Particle3DReader::getInstance()->verifyOptions(&verifier, root));
    const auto* table = flatbuffers::GetRoot<fb::Particle3DOptions>(builder.GetBufferPointer());
    // The file table must be written even when the XML has no FileData, as in the last case, so a
    // reader can use it without a null test.
    ASSERT_NE(nullptr, table->fileData());
    EXPECT_EQ(c.type, table->fileData()->resourceType());
    EXPECT_EQ(c.path, table->fileData()->path()->str());
    EXPECT_EQ("", table->fileData()->plistFile()->str()) << "no sprite sheet is kept";
    ASSERT_NE(nullptr, table->node3DOption());
    ASSERT_NE(nullptr, table->node3DOption()->position3D());
    EXPECT_FLOAT_EQ(2, table->node3DOption()->position3D()->y());
    EXPECT_EQ("fx", table->node3DOption()->nodeOptions()->name()->str());
  }
}

TEST_F(Particle3DReaderGl, LayoutNodeShowsParticlesWhereItIsPlaced) {
  // The script in a "scripts" folder beside an empty "materials" one, as projects ship them.
  ASSERT_TRUE(zxtest::writeFile(dir.file("materials/none.material"), ""));
  ASSERT_TRUE(zxtest::writeFile(dir.file("scripts/red.pss"), kRedDotsScript));
  // CameraFlagMode 2 matches the flag of the user camera that loadLayout adds; a camera draws only
  // nodes whose mask shares its flag.
  ge::Node* root = loadLayout(
      "<AbstractNodeData Name=\"fx\" CameraFlagMode=\"2\" ctype=\"Particle3DObjectData\">"
      "<Position3D X=\"-1.5\" Y=\"0.5\" Z=\"0\" />"
      "<FileData Type=\"Normal\" Path=\"" + dir.file("scripts/red.pss") + "\" />"
      "</AbstractNodeData>");
  ASSERT_NE(nullptr, root);
  auto* fx = dynamic_cast<ge::PSParticleSystem3D*>(root->getChildByName("fx"));
  ASSERT_NE(nullptr, fx);
  // Nothing in the test starts the system, so loading the layout must have done it.
  EXPECT_EQ(ge::ParticleSystem3D::State::Running, fx->getState());
  EXPECT_FALSE(fx->getChildren().empty()) << "the script's technique";
  ge::Scene* scene = makeScene();
  scene->addChild(root);
  showFrame(scene);
  // A fatal failure inside a helper only returns from that helper, so the test has to look for it
  // and stop by itself.
  if (HasFatalFailure()) return;
  int alive = 0;
  // The particles belong to the technique nodes under the system, so the count is summed over the
  // children that are particle systems themselves.
  for (ge::Node* child : fx->getChildren())
    if (auto* technique = dynamic_cast<ge::PSParticleSystem3D*>(child))
      alive += technique->getAliveParticleCount();
  EXPECT_GT(alive, 0) << "the technique emits";

  // The node falls on pixel (54, 68). One unit is about 17 pixels at this depth, so a billboard
  // one unit wide covers that pixel with room for rounding.
  const auto near = pixelOf(-1.5f, 0.5f);
  const Pixel onNode = at(near.first, near.second);
  EXPECT_GT(onNode.r, 200) << "the particles cover their node";
  EXPECT_LT(onNode.g, 60);
  // The mirrored point falls on pixel (105, 68), three units away and clear of the billboards. Red
  // here would mean that the particles ignore the node's position or fill the view.
  const auto mirror = pixelOf(1.5f, 0.5f);
  const Pixel away = at(mirror.first, mirror.second);
  EXPECT_LT(away.r, 60) << "and nothing else";
}

TEST_F(Particle3DReaderGl, MissingScriptGivesAPlacedRunningNode) {
  ge::Node* root = loadLayout(
      "<AbstractNodeData Name=\"fx\" CameraFlagMode=\"2\" ctype=\"Particle3DObjectData\">"
      "<Position3D X=\"1\" Y=\"2\" Z=\"-3\" /><Scale3D X=\"2\" Y=\"2\" Z=\"2\" />"
      "<FileData Type=\"Normal\" Path=\"" + dir.file("scripts/absent.pss") + "\" />"
      "</AbstractNodeData>");
  ASSERT_NE(nullptr, root);
  auto* fx = dynamic_cast<ge::PSParticleSystem3D*>(root->getChildByName("fx"));
  ASSERT_NE(nullptr, fx);
  EXPECT_EQ(ge::ParticleSystem3D::State::Running, fx->getState());
  EXPECT_TRUE(fx->getChildren().empty()) << "an empty system";
  // This local name hides the fixture's at(), which reads a pixel, for the rest of the test.
  const Vec3 at = fx->getPosition3D();
  EXPECT_FLOAT_EQ(1, at.x);
  EXPECT_FLOAT_EQ(2, at.y);
  EXPECT_FLOAT_EQ(-3, at.z);
  EXPECT_FLOAT_EQ(2, fx->getScaleX());
  // The flag must arrive even though the script fails to load, which shows that the 3D options are
  // applied independently of the particle file.
  const auto& flags = fx->getCameraFlags();
  EXPECT_NE(flags.end(), std::find(flags.begin(), flags.end(), 2)) << "the 3D options' camera flag";
  ge::Scene* scene = makeScene();
  scene->addChild(root);
  showFrame(scene);  // an empty running system draws and updates without harm
  EXPECT_EQ(0, fx->getAliveParticleCount());
}

}  // namespace
