// Sprite render records of scene files, drawn in a real window: files and sheet frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/editor-support/scene/ComBase.h"
#include "engine/editor-support/scene/ComRender.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/TempDir.h"

namespace {

using studio::ComRender;

// A w x h PNG of one colour.
void writeImage(const std::string& path, int w, int h, unsigned char r, unsigned char g,
                unsigned char b) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w * h * 4));
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  ge::Image image;
  ASSERT_TRUE(image.initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), w, h, 8));
  ASSERT_TRUE(image.saveToFile(path, false)) << path;
}

// A sheet "scene_sheet.png" with one 12 x 12 frame "blue.png".
const char kSheet[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>frames</key><dict>
  <key>blue.png</key><dict>
    <key>frame</key><string>{{0,0},{12,12}}</string>
    <key>offset</key><string>{0,0}</string>
    <key>rotated</key><false/>
    <key>sourceColorRect</key><string>{{0,0},{12,12}}</string>
    <key>sourceSize</key><string>{12,12}</string>
  </dict>
</dict>
<key>metadata</key><dict>
  <key>format</key><integer>2</integer>
  <key>textureFileName</key><string>scene_sheet.png</string>
</dict>
</dict></plist>)";

class SceneRenderGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    if (HasFatalFailure()) return;
    writeImage(dir.file("red.png"), 20, 10, 255, 0, 0);
    writeImage(dir.file("scene_sheet.png"), 12, 12, 0, 0, 255);
    ASSERT_TRUE(zxtest::writeFile(dir.file("scene_sheet.plist"), kSheet));
    ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  }
  void TearDown() override {
    if (auto* frames = ge::SpriteFrameCache::getInstance()) frames->removeSpriteFrames();
    UiGlTest::TearDown();
  }
  // The render node of one JSON record, or null when serialize fails.
  static ge::Node* render(const std::string& json) {
    rapidjson::Document record;
    record.Parse(json.c_str());
    EXPECT_FALSE(record.HasParseError()) << json;
    studio::ComponentSource source;
    source.json = &record;
    ComRender* component = ComRender::create();
    return component->serialize(&source) ? component->getNode() : nullptr;
  }

  zxtest::TempDir dir;
};

TEST_F(SceneRenderGl, SpriteFilesAndSheetFramesAreDrawn) {
  std::string png;
  ASSERT_TRUE(zxtest::readFile(dir.file("red.png"), &png));
  ASSERT_TRUE(zxtest::writeFile(dir.file("red.png.v2"), png));

  // A frame is looked up under the resolved path of the record's path: a sheet that knows
  // the frame by its short name does not give it, one that knows it by the full path does.
  writeImage(dir.file("blue.png"), 2, 2, 0, 255, 0);
  std::string byPath = kSheet;
  byPath.replace(byPath.find("<key>blue.png</key>"), 19, "<key>" + dir.file("blue.png") + "</key>");
  ASSERT_TRUE(zxtest::writeFile(dir.file("path_sheet.plist"), byPath));
  writeImage(dir.file("path_sheet.png"), 12, 12, 0, 0, 255);
  EXPECT_EQ(nullptr, render(R"({"classname": "GESprite", "fileData": {"path": "blue.png", "plistFile": "scene_sheet.plist", "resourceType": 1}})"));
  ge::Node* frame = render(
      R"({"classname": "GESprite", "fileData": {"path": "blue.png", "plistFile": "path_sheet.plist", "resourceType": 1}})");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(zxtest::sizeText(frame->getContentSize()), "12x12");
  // ".png" anywhere in the file's path names a sprite file.
  ge::Node* file = render(
      R"({"classname": "GESprite", "fileData": {"path": "red.png.v2", "resourceType": 0}})");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(zxtest::sizeText(file->getContentSize()), "20x10");

  ge::Scene* scene = makeScene();
  frame->setPosition(40, 60);
  file->setPosition(110, 60);
  scene->addChild(frame);
  scene->addChild(file);
  frames(scene);
  const Pixel blue = at(40, 60);
  EXPECT_GT(blue.b, 200);
  EXPECT_LT(blue.r, 50);
  const Pixel red = at(110, 60);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.b, 50);
}

}  // namespace
