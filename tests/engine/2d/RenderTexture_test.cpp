/*
 * Renders a small red texture with a green square through real frames and checks what comes back
 * from it as pixels, as images in either row order and as a saved file. A helper node requests the
 * save from inside the frame's visit and keeps the outcome, which the tests read once the frame
 * has been shown. Files go to a temporary folder set as the writable path for the length of a
 * test. One test also alters the shared GPU information to get a texture with a second target.
 */
#include "engine/2d/RenderTexture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Color4F;
using ge::RenderTexture;
using ge::Vec2;

/// Asks the render texture for a save while the frame is being visited, once.
class SaveTrigger : public ge::Node {
 public:
  static SaveTrigger* create(RenderTexture* rt, std::string name) {
    auto* node = new SaveTrigger();
    node->init();
    node->rt_ = rt;
    node->name_ = std::move(name);
    node->autorelease();
    return node;
  }
  // The base visit is not called, so nothing is drawn for this node. The flag is set before the
  // request, so further visits return at once and callbacks counts the answers to a single save.
  void visit(ge::Renderer*, const ge::Mat4&, uint32_t) override {
    if (asked) return;
    asked = true;
    // The lambda keeps a raw this, so the node must still be alive when the callback comes; the
    // scene it was added to holds it.
    queued = rt_->saveToFile(name_, true, [this](RenderTexture*, const std::string& path, bool ok) {
      savedPath = path;
      written = ok;
      ++callbacks;
    });
  }
  bool asked = false, queued = false, written = false;
  int callbacks = 0;
  std::string savedPath;

 private:
  RenderTexture* rt_ = nullptr;
  std::string name_;
};

class RenderTextureGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    zxtest::DrawGlTest::SetUp();
    // The tests pass bare file names, so this folder is what makes the saved path equal
    // dir.file(name).
    ge::FileUtils::getInstance()->setWritablePath(dir.path() + "/");
  }
  void TearDown() override {
    ge::FileUtils::getInstance()->setWritablePath("");
    zxtest::DrawGlTest::TearDown();
  }
  // A 64 x 32 render texture cleared to red with a green square at (8..24, 8..24).
  RenderTexture* makeTarget(ge::Scene* scene) {
    RenderTexture* rt = RenderTexture::create(64, 32);
    // An ASSERT would not compile here, because it returns void and this function returns a
    // pointer.
    EXPECT_NE(nullptr, rt);
    rt->setAutoDraw(true);
    rt->setClearFlags(GL_COLOR_BUFFER_BIT);
    rt->setClearColor(Color4F(1, 0, 0, 1));
    ge::DrawNode* square = ge::DrawNode::create();
    square->drawSolidRect(Vec2(8, 8), Vec2(24, 24), Color4F(0, 1, 0, 1));
    rt->addChild(square);
    scene->addChild(rt);
    return rt;
  }
  zxtest::TempDir dir;
};

TEST_F(RenderTextureGl, SavedPngDecodesToTheSamePixels) {
  ge::Scene* scene = makeScene();
  RenderTexture* rt = makeTarget(scene);
  SaveTrigger* trigger = SaveTrigger::create(rt, "shot.PNG");
  scene->addChild(trigger, 1);
  showFrame(scene);
  ASSERT_TRUE(trigger->queued);
  ASSERT_EQ(1, trigger->callbacks);
  EXPECT_TRUE(trigger->written);
  EXPECT_EQ(dir.file("shot.PNG"), trigger->savedPath);

  ge::Image* top = rt->newImage(true);
  ge::Image* bottom = rt->newImage(false);
  ASSERT_TRUE(top && bottom);
  ASSERT_EQ(64, top->getWidth());
  ASSERT_EQ(32, top->getHeight());
  // Four bytes a pixel, rows without padding: (16, 16) in the 64 wide image starts at byte (16 *
  // 64 + 16) * 4 = 4160.
  auto px = [](ge::Image* image, int x, int y) {
    const unsigned char* p = image->getData() + (y * image->getWidth() + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Bottom-up rows: GL row 16 (inside the square) is image row 16; top-down it is row 15.
  EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), px(bottom, 16, 16));
  EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), px(bottom, 40, 16));
  // Top-down row 31 - 9 = 22 is GL row 9, inside the square; the next check's row 5 is GL row 26,
  // above its edge at 24. The two differ, so an unflipped image would fail.
  EXPECT_EQ((std::vector<int>{0, 255, 0, 255}), px(top, 16, 31 - 9));
  EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), px(top, 16, 31 - 26));
  EXPECT_EQ((std::vector<int>{255, 0, 0, 255}), px(bottom, 16, 26));

  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(dir.file("shot.PNG"), &bytes));
  auto* decoded = new ge::Image();
  ASSERT_TRUE(decoded->initWithImageData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<ssize_t>(bytes.size())));
  ASSERT_EQ(64, decoded->getWidth());
  ASSERT_EQ(32, decoded->getHeight());
  // All 8192 bytes must match the top-down image, so the file's row order and alpha are checked
  // along with its colours.
  EXPECT_EQ(0, memcmp(decoded->getData(), top->getData(), 64 * 32 * 4));
  decoded->release();
  top->release();
  bottom->release();
  // The sprite, centred on the node at the origin, shows the texture's upper right
  // quarter (red only) in the window's lower left corner.
  EXPECT_EQ(255, at(5, 5).r);
  EXPECT_EQ(0, at(5, 5).g);
  // The 64 x 32 sprite reaches only to (32, 16) in the window, so this pixel lies outside it. The
  // pixel (5, 5) above maps to texture (37, 21), right of the square.
  EXPECT_EQ(0, at(40, 40).r);
}

TEST_F(RenderTextureGl, SaveFailuresAreReported) {
  static const struct {
    const char* name;
    bool queued;
  } cases[] = {
      {"missing-folder/shot.png", true},  // queued, but the write fails
      {"shot.jpeg", true},                // the image writer takes .png and .jpg only
      {"../shot.png", false},
      {"/tmp/shot.png", false},
  };
  for (const auto& c : cases) {
    ge::Scene* scene = makeScene();
    RenderTexture* rt = makeTarget(scene);
    SaveTrigger* trigger = SaveTrigger::create(rt, c.name);
    scene->addChild(trigger, 1);
    showFrame(scene);
    EXPECT_EQ(c.queued, trigger->queued) << c.name;
    // A refused request gives no callback at all, while a queued one that fails later still calls
    // back once, with ok false.
    EXPECT_EQ(c.queued ? 1 : 0, trigger->callbacks) << c.name;
    EXPECT_FALSE(trigger->written) << c.name;
  }
}

TEST_F(RenderTextureGl, QcomDriversGetASecondTargetAndDrawingStillLandsInTheTexture) {
  ge::Configuration* config = ge::Configuration::getInstance();
  ge::Scene* plainScene = makeScene();
  EXPECT_EQ(nullptr, makeTarget(plainScene)->getTextureCopy());

  ge::Configuration::GPUInfo info;
  info.extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  // Appended to the driver's real list, with a leading space to keep the names apart.
  info.extensions += " GL_QCOM_tiled_rendering";
  info.maxTextureSize = 4096;
  config->gatherGPUInfo(info);
  ge::Scene* scene = makeScene();
  RenderTexture* rt = makeTarget(scene);
  // Comes after makeTarget, which needs the altered list when it creates the texture, and before
  // the first ASSERT, whose early return would otherwise leave the altered list in the shared
  // configuration for later tests.
  config->gatherGPUInfo();
  ASSERT_NE(nullptr, rt->getTextureCopy());
  EXPECT_EQ(rt->getTexture()->getPixelsWide(), rt->getTextureCopy()->getPixelsWide());
  EXPECT_EQ(rt->getTexture()->getPixelsHigh(), rt->getTextureCopy()->getPixelsHigh());
  EXPECT_NE(rt->getTexture()->getName(), rt->getTextureCopy()->getName());
  showFrame(scene);
  ge::Image* image = rt->newImage(false);
  ASSERT_NE(nullptr, image);
  const unsigned char* inside = image->getData() + (16 * 64 + 16) * 4;
  const unsigned char* outside = image->getData() + (16 * 64 + 40) * 4;
  EXPECT_EQ((std::vector<int>{0, 255, 0, 255}),
            (std::vector<int>{inside[0], inside[1], inside[2], inside[3]}));
  EXPECT_EQ((std::vector<int>{255, 0, 0, 255}),
            (std::vector<int>{outside[0], outside[1], outside[2], outside[3]}));
  image->release();
}

}  // namespace
