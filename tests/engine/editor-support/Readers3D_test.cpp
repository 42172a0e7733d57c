// The 3D node readers: converted "Node3D", "GameNode3D" and "UserCamera" elements, the
// tables they give and the nodes the loader builds; a 3D scene layout drawn with its sky box.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/GameNode3DReader.h"
#include "engine/editor-support/Node3DReader.h"
#include "engine/editor-support/UserCameraReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/Image.h"
#include "tests/engine/2d/SceneGraphFixture.h"
#include "tests/engine/editor-support/ReaderFixture.h"
#include "tests/engine/ui/UiFixture.h"

namespace {

namespace fb = studio::fb;
using ge::Vec3;

// A layout source whose root is one element, its children inside.
std::string layoutOf(const std::string& root) {
  return "<GameFile><PropertyGroup Name=\"t\" Type=\"Scene\" Version=\"3.10.0.0\" />"
         "<Content ctype=\"GameProjectContent\"><Content>" +
         root + "</Content></Content></GameFile>";
}

// The loader first: it registers the 3D readers, which the converter alone does not.
ge::Node* loadLayout(const zxtest::TempDir& dir, const std::string& root) {
  ge::LayoutLoader* loader = ge::LayoutLoader::getInstance();
  EXPECT_TRUE(zxtest::writeFile(dir.file("scene.gsd"), layoutOf(root)));
  EXPECT_EQ("", studio::FlatBuffersSerialize::getInstance()->serializeFlatBuffersWithXMLFile(
                    dir.file("scene.gsd"), dir.file("scene.gsb")));
  std::string bytes;
  EXPECT_TRUE(zxtest::readFile(dir.file("scene.gsb"), &bytes));
  return loader->createNode(zxtest::dataOf(bytes));
}

// The six faces in the readers' order, one colour each.
struct Face {
  const char* element;
  Vec3 direction;  // the cube-map side the face is drawn on
  uint8_t r, g, b;
};
const Face kFaces[] = {
    {"LeftImage", Vec3(1, 0, 0), 255, 0, 0},      {"RightImage", Vec3(-1, 0, 0), 0, 255, 0},
    {"UpImage", Vec3(0, 1, 0), 0, 0, 255},        {"DownImage", Vec3(0, -1, 0), 255, 255, 0},
    {"ForwardImage", Vec3(0, 0, 1), 255, 0, 255}, {"BackImage", Vec3(0, 0, -1), 0, 255, 255},
};

std::string faceElements(const zxtest::TempDir& dir, int missing = -1) {
  std::string xml;
  for (int i = 0; i < 6; ++i) {
    const std::string name = i == missing ? "absent.png" : std::string(kFaces[i].element) + ".png";
    xml += "<" + std::string(kFaces[i].element) + " Type=\"Normal\" Path=\"" + dir.file(name) +
           "\" Plist=\"\" />";
  }
  return xml;
}

void writeFaces(const zxtest::TempDir& dir) {
  for (const Face& face : kFaces) {
    std::vector<unsigned char> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {face.r, face.g, face.b, 255});
    auto* image = new ge::Image();
    ASSERT_TRUE(image->initWithRawData(rgba.data(), 64, 4, 4, 8, false));
    ASSERT_TRUE(image->saveToFile(dir.file(std::string(face.element) + ".png"), false));
    image->release();
  }
}

class Readers3DTest : public zxtest::SceneGraphTest {
 protected:
  void TearDown() override {
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    // The 3D readers live on after the loader; the scene root's keeps the last sky box.
    studio::Node3DReader::destroyInstance();
    studio::GameNode3DReader::destroyInstance();
    SceneGraphTest::TearDown();
  }
  zxtest::ConvertedNode convert(const std::string& element) {
    return zxtest::convertNode(dir, element);
  }
  zxtest::TempDir dir;
};

TEST_F(Readers3DTest, Node3DPlacesInThreeDimensionsAndAppendsItsCameraFlag) {
  const auto node = convert(
      "<ObjectData Name=\"n\" Tag=\"4\" CameraFlagMode=\"2\" UserData=\"u\" ctype=\"Node3DObjectData\">"
      "<Position3D X=\"1\" Y=\"2\" Z=\"3\" /><Scale3D X=\"2\" Y=\"3\" Z=\"4\" />"
      "<CColor A=\"255\" R=\"10\" G=\"20\" B=\"30\" /></ObjectData>");
  const auto* options = node.options<fb::Node3DOptions>();
  EXPECT_EQ(2, options->cameraMask());
  ASSERT_NE(nullptr, options->rotation3D());  // written even when absent
  EXPECT_EQ(0, options->rotation3D()->x());
  const fb::WidgetOptions* common = options->nodeOptions();
  EXPECT_EQ(0, common->anchorPoint()->x());
  EXPECT_EQ(2, common->scale()->scaleX());

  ge::Node* loaded = node.load<ge::Node>();
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ((std::vector<int>{1, 2}), loaded->getCameraFlags());
  EXPECT_EQ(Vec3(1, 2, 3), loaded->getPosition3D());
  EXPECT_EQ(2, loaded->getScaleX());
  EXPECT_EQ(3, loaded->getScaleY());
  EXPECT_EQ(4, loaded->getScaleZ());
  EXPECT_EQ(ge::Vec2(0, 0), loaded->getAnchorPoint());
  EXPECT_EQ("n", loaded->getName());
  EXPECT_EQ(4, loaded->getTag());
  EXPECT_EQ(10, loaded->getColor().r);
  auto* extension = dynamic_cast<studio::ComExtensionData*>(loaded->getComponent("ComExtensionData"));
  ASSERT_NE(nullptr, extension);
  EXPECT_EQ("u", extension->getCustomProperty());

  // No "Scale3D": natural size; flag 0 still appended; "False" hides.
  ge::Node* bare = convert("<ObjectData VisibleForFrame=\"False\" ctype=\"Node3DObjectData\" />")
                       .load<ge::Node>();
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(1, bare->getScaleX());
  EXPECT_EQ(1, bare->getScaleZ());
  EXPECT_EQ((std::vector<int>{1, 0}), bare->getCameraFlags());
  EXPECT_FALSE(bare->isVisible());
  EXPECT_TRUE(convert("<ObjectData ctype=\"Node3DObjectData\" />").load<ge::Node>()->isVisible());
}

TEST_F(Readers3DTest, UserCameraFlagWordsAndClipPlanes) {
  static const struct {
    const char* attributes;
    int flag;
  } cases[] = {
      {"UserCameraFlagMode=\"USER2\"", 4},
      {"UserCameraFlagMode=\"USER2\" CameraFlagData=\"0\"", 4},
      {"UserCameraFlagMode=\"USER2\" CameraFlagData=\"6\"", 6},
      {"CameraFlagData=\"8\" UserCameraFlagMode=\"USER1\"", 8},  // the word only while 0
      {"UserCameraFlagMode=\"DEFAULT\"", 1},
      {"UserCameraFlagMode=\"USER4\"", 16},
      {"UserCameraFlagMode=\"user1\"", 0},  // words are upper case
      {"", 0},
  };
  for (const auto& c : cases) {
    const auto node = convert(std::string("<ObjectData ") + c.attributes +
                              " ctype=\"UserCameraObjectData\" />");
    EXPECT_EQ(c.flag, node.options<fb::UserCameraOptions>()->cameraFlag()) << c.attributes;
    ge::Camera* camera = node.load<ge::Camera>();
    ASSERT_NE(nullptr, camera) << c.attributes;
    EXPECT_EQ(c.flag, static_cast<int>(camera->getCameraFlag())) << c.attributes;
  }

  const auto plain = convert("<ObjectData Fov=\"45\" ctype=\"UserCameraObjectData\" />");
  const auto* table = reinterpret_cast<const flatbuffers::Table*>(plain.options<fb::UserCameraOptions>());
  EXPECT_FALSE(table->CheckField(fb::UserCameraOptions::VT_NEARCLIP));
  EXPECT_FALSE(table->CheckField(fb::UserCameraOptions::VT_FARCLIP));
  ge::Camera* camera = plain.load<ge::Camera>();
  ASSERT_NE(nullptr, camera);
  EXPECT_FLOAT_EQ(1, camera->getNearPlane());
  EXPECT_FLOAT_EQ(1000, camera->getFarPlane());
  EXPECT_FLOAT_EQ(-1, camera->getProjectionMatrix().m[11]);  // a perspective projection

  const auto clip = convert("<ObjectData ctype=\"UserCameraObjectData\"><ClipPlane X=\"10\" /></ObjectData>");
  const auto* clipped = clip.options<fb::UserCameraOptions>();
  EXPECT_FLOAT_EQ(10, clipped->nearClip());
  EXPECT_FLOAT_EQ(0, clipped->farClip());
}

// Sky boxes (they need the window's programs), and a 3D scene layout drawn: the root's sky
// box behind a user camera of flag 2, a node for that camera and one for flag 8 only.
class Scene3DLayoutGl : public zxtest::UiGlTest {
 protected:
  void TearDown() override {
    drainPool();
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    studio::Node3DReader::destroyInstance();
    studio::GameNode3DReader::destroyInstance();  // with the sky box, before the context
    UiGlTest::TearDown();
  }
  zxtest::ConvertedNode convert(const std::string& element) {
    return zxtest::convertNode(dir, element);
  }
  zxtest::TempDir dir;
};

TEST_F(Scene3DLayoutGl, SceneSkyBoxNeedsAllSixFilesAndReachesTheCameras) {
  writeFaces(dir);
  auto root = [&](const std::string& attributes, int missing) {
    return convert("<ObjectData Name=\"scene\" UserData=\"p\" " + attributes +
                   " ctype=\"GameNode3DObjectData\">" + faceElements(dir, missing) + "</ObjectData>")
        .load<ge::Node>();
  };
  ge::Node* scene = root("SkyBoxEnabled=\"True\"", -1);
  ASSERT_NE(nullptr, scene);
  EXPECT_EQ("scene", scene->getName());
  auto* extension = dynamic_cast<studio::ComExtensionData*>(scene->getComponent("ComExtensionData"));
  ASSERT_NE(nullptr, extension);
  EXPECT_EQ("p", extension->getCustomProperty());
  ge::CameraBackgroundSkyBoxBrush* brush = studio::GameNode3DReader::getSceneBrushInstance();
  ASSERT_NE(nullptr, brush);
  // The reader holds its own reference: the brush outlives the autorelease pool.
  drainPool();
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::SKYBOX, brush->getBrushType());

  // A camera without a sky box of its own, or with an incomplete one, takes the scene's.
  for (const std::string own : {"", "SkyBoxEnabled=\"True\""}) {
    ge::Camera* camera =
        convert("<ObjectData " + own + " ctype=\"UserCameraObjectData\">" + faceElements(dir, 2) +
                "</ObjectData>")
            .load<ge::Camera>();
    ASSERT_NE(nullptr, camera);
    EXPECT_EQ(brush, camera->getBackgroundBrush()) << own;
  }
  // One with a complete sky box keeps its own.
  ge::Camera* owner = convert("<ObjectData SkyBoxEnabled=\"True\" ctype=\"UserCameraObjectData\">" +
                              faceElements(dir) + "</ObjectData>")
                          .load<ge::Camera>();
  ASSERT_NE(nullptr, owner);
  EXPECT_NE(brush, owner->getBackgroundBrush());
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::SKYBOX, owner->getBackgroundBrush()->getBrushType());

  // Five files of six, a sky box switched off, or one not valid: no scene sky box.
  static const struct {
    const char* attributes;
    int missing;
  } none[] = {{"SkyBoxEnabled=\"True\"", 4},
              {"SkyBoxEnabled=\"False\"", -1},
              {"SkyBoxEnabled=\"True\" SkyBoxValid=\"False\"", -1}};
  for (const auto& c : none) {
    root("SkyBoxEnabled=\"True\"", -1);
    ASSERT_NE(nullptr, studio::GameNode3DReader::getSceneBrushInstance());
    root(c.attributes, c.missing);
    EXPECT_EQ(nullptr, studio::GameNode3DReader::getSceneBrushInstance()) << c.attributes;
  }
  ge::Camera* plain = convert("<ObjectData ctype=\"UserCameraObjectData\" />").load<ge::Camera>();
  EXPECT_NE(ge::CameraBackgroundBrush::BrushType::SKYBOX, plain->getBackgroundBrush()->getBrushType());
}

TEST_F(Scene3DLayoutGl, SkyInEveryDirectionAndCameraFlagFiltering) {
  writeFaces(dir);
  ge::Node* root = loadLayout(
      dir,
      "<ObjectData Name=\"root\" SkyBoxEnabled=\"True\" ctype=\"GameNode3DObjectData\">" +
          faceElements(dir) +
          "<Children>"
          "<AbstractNodeData Name=\"cam\" UserCameraFlagMode=\"USER1\" Fov=\"60\" "
          "ctype=\"UserCameraObjectData\"><Position3D X=\"0\" Y=\"0\" Z=\"6\" />"
          "<ClipPlane X=\"1\" Y=\"100\" /></AbstractNodeData>"
          "<AbstractNodeData Name=\"seen\" CameraFlagMode=\"2\" ctype=\"Node3DObjectData\">"
          "<Position3D X=\"-1.5\" Y=\"0\" Z=\"0\" /></AbstractNodeData>"
          "<AbstractNodeData Name=\"unseen\" CameraFlagMode=\"8\" ctype=\"Node3DObjectData\">"
          "<Position3D X=\"1.5\" Y=\"0\" Z=\"0\" /></AbstractNodeData>"
          "</Children></ObjectData>");
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, studio::GameNode3DReader::getSceneBrushInstance());
  auto* camera = dynamic_cast<ge::Camera*>(root->getChildByName("cam"));
  ASSERT_NE(nullptr, camera);
  EXPECT_EQ(2, static_cast<int>(camera->getCameraFlag()));
  EXPECT_FLOAT_EQ(1, camera->getNearPlane());
  EXPECT_FLOAT_EQ(100, camera->getFarPlane());
  ASSERT_EQ(ge::CameraBackgroundBrush::BrushType::SKYBOX, camera->getBackgroundBrush()->getBrushType());

  // A white unit square on each node, carrying its node's camera flags.
  for (const char* name : {"seen", "unseen"}) {
    ge::Node* node = root->getChildByName(name);
    ASSERT_NE(nullptr, node) << name;
    ge::LayerColor* square = ge::LayerColor::create(ge::Color4B(255, 255, 255, 255), 1, 1);
    square->setPosition(ge::Vec2(-0.5f, -0.5f));
    square->removeCameraMask(1, false);
    for (int flag : node->getCameraFlags())
      if (flag != 1) square->addCameraMask(flag, false);
    node->addChild(square);
  }
  ge::Scene* scene = makeScene();
  scene->addChild(root);

  // Window pixel of a point at the depth of the origin, for this camera (fov 60, z = 6).
  auto pixelOf = [](float x, float y) {
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f);
    const float aspect = float(kW) / kH;
    return std::make_pair(int((f / aspect * x / 6 + 1) * 0.5f * kW), int((f * y / 6 + 1) * 0.5f * kH));
  };
  frames(scene, 3);
  const auto seen = pixelOf(-1.5f, 0);
  const auto unseen = pixelOf(1.5f, 0);
  const Pixel white = at(seen.first, seen.second);
  EXPECT_EQ((std::vector<int>{255, 255, 255}), (std::vector<int>{white.r, white.g, white.b}))
      << "the flag-2 node is drawn by the camera";
  // The flag-8 node is not: the sky behind it shows (looking down -z: the back face).
  const Pixel sky = at(unseen.first, unseen.second);
  EXPECT_EQ((std::vector<int>{0, 255, 255}), (std::vector<int>{sky.r, sky.g, sky.b}));

  for (const Face& face : kFaces) {
    const Vec3 eye = camera->getPosition3D();
    const Vec3 up = face.direction.y != 0 ? Vec3(0, 0, 1) : Vec3(0, 1, 0);
    camera->lookAt(eye + face.direction, up);
    frames(scene, 2);
    // The window's centre shows the face of the direction looked in (the nodes are off it).
    const Pixel p = at(kW / 2, kH / 2);
    EXPECT_EQ((std::vector<int>{face.r, face.g, face.b}), (std::vector<int>{p.r, p.g, p.b}))
        << face.element;
  }
}

}  // namespace
