// A screen of every reader's node, converted from its XML source at build time, loaded,
// drawn in a real window and laid out again after the window grows.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/editor-support/CheckBoxReader.h"
#include "engine/editor-support/FlatBuffersSerialize.h"
#include "engine/editor-support/ImageViewReader.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/Layout_generated.h"
#include "engine/editor-support/SpriteFrameCacheHelper.h"
#include "engine/editor-support/SpriteReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLView.h"
#include "engine/platform/Image.h"
#include "engine/ui/CheckBox.h"
#include "engine/ui/Helper.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/TextField.h"
#include "tests/engine/editor-support/StudioTestSupport.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

namespace fb = studio::fb;

const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);

struct Rgb {
  int r, g, b;
};
struct Box {
  int x, y, w, h;  // window pixels from the bottom left
};

// A w x h PNG of one colour.
void writeImage(const std::string& path, int w, int h, Rgb c) {
  std::vector<unsigned char> rgba(static_cast<size_t>(w * h * 4));
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<unsigned char>(c.r);
    rgba[i + 1] = static_cast<unsigned char>(c.g);
    rgba[i + 2] = static_cast<unsigned char>(c.b);
    rgba[i + 3] = 255;
  }
  ge::Image image;
  ASSERT_TRUE(image.initWithRawData(rgba.data(), static_cast<ssize_t>(rgba.size()), w, h, 8));
  ASSERT_TRUE(image.saveToFile(path, false)) << path;
}

// A sheet of one 12 x 12 frame "blue.png".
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
  <key>textureFileName</key><string>readers.png</string>
</dict>
</dict></plist>)";

class ReadersGl : public zxtest::UiGlTest {
 protected:
  void SetUp() override {
    UiGlTest::SetUp();
    if (HasFatalFailure()) return;
    writeImage(dir.file("reader_red.png"), 20, 10, {255, 0, 0});
    writeImage(dir.file("reader_green.png"), 8, 8, {0, 255, 0});
    writeImage(dir.file("reader_yellow.png"), 8, 8, {255, 255, 0});
    writeImage(dir.file("reader_orange.png"), 8, 8, {255, 128, 0});
    writeImage(dir.file("reader_violet.png"), 8, 8, {128, 0, 255});
    writeImage(dir.file("readers.png"), 12, 12, {0, 0, 255});
    ASSERT_TRUE(zxtest::writeFile(dir.file("readers.plist"), kSheet));
    ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
    grab = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
          screen.assign(static_cast<size_t>(width * height * 4), 0);
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
        });
  }
  void TearDown() override {
    if (grab && ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(grab);
    studio::SpriteFrameCacheHelper::purge();
    ge::LayoutLoader::destroyInstance();
    studio::FlatBuffersSerialize::purge();
    UiGlTest::TearDown();
  }

  // The smallest box holding every pixel within 40 of the colour; w 0 when there is none.
  Box find(Rgb c) const {
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned char* p = &screen[static_cast<size_t>((y * width + x) * 4)];
        if (std::abs(p[0] - c.r) > 40 || std::abs(p[1] - c.g) > 40 || std::abs(p[2] - c.b) > 40)
          continue;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    return x1 < 0 ? Box{0, 0, 0, 0} : Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
  void expectBox(const char* what, Rgb colour, Box want) const {
    const Box got = find(colour);
    EXPECT_NEAR(got.x, want.x, 1) << what;
    EXPECT_NEAR(got.y, want.y, 1) << what;
    EXPECT_NEAR(got.w, want.w, 1) << what;
    EXPECT_NEAR(got.h, want.h, 1) << what;
  }
  // The node's box in the screen's coordinates, rounded.
  static Box boxOf(ge::Node* node) {
    const ge::Rect r = node->getBoundingBox();
    const ge::Vec2 origin = node->getParent()->convertToWorldSpace(r.origin);
    return {static_cast<int>(origin.x + 0.5f), static_cast<int>(origin.y + 0.5f),
            static_cast<int>(r.size.width + 0.5f), static_cast<int>(r.size.height + 0.5f)};
  }
  static void expectNodeBox(ge::Node* node, Box want) {
    ASSERT_NE(node, nullptr);
    const Box got = boxOf(node);
    EXPECT_EQ(got.x, want.x) << node->getName();
    EXPECT_EQ(got.y, want.y) << node->getName();
    EXPECT_EQ(got.w, want.w) << node->getName();
    EXPECT_EQ(got.h, want.h) << node->getName();
  }

  zxtest::TempDir dir;
  ge::EventListenerCustom* grab = nullptr;
  std::vector<unsigned char> screen;
  int width = 0, height = 0;
};

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kMagenta{255, 0, 255}, kCyan{0, 255, 255}, kOrange{255, 128, 0}, kViolet{128, 0, 255};

TEST_F(ReadersGl, LoadedScreenDrawsEveryNodeWhereTheLayoutPutsIt) {
  const std::string bytes = zxtest::readAll(kLayouts + "/readers.gsb");
  // The check box's frame lists its sheet for the loader to preload.
  const auto* layout = fb::GetLayoutBinary(bytes.data());
  ASSERT_EQ(layout->textures()->size(), 1u);
  EXPECT_EQ(layout->textures()->Get(0)->str(), "readers.plist");

  ge::Node* root = ge::LayoutLoader::getInstance()->createNode(zxtest::dataOf(bytes));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getChildrenCount(), 9u);
  ge::ui::Helper::doLayout(root);
  ge::Scene* scene = makeScene();
  scene->addChild(root);
  frames(scene);
  ASSERT_EQ(width, kW);

  expectBox("sprite", kRed, {10, 10, 20, 10});
  expectBox("nine-slice image", kGreen, {40, 10, 30, 12});
  expectBox("check box from a preloaded frame", kBlue, {80, 10, 12, 12});
  expectBox("sprite in a single node", kYellow, {105, 35, 8, 8});
  expectBox("scroll view background", kMagenta, {10, 40, 40, 30});
  expectBox("list view background", kCyan, {60, 40, 30, 20});
  expectBox("percent-sized image", kOrange, {80, 80, 40, 10});
  expectBox("edge-docked image", kViolet, {134, 107, 16, 8});
  expectNodeBox(root->getChildByName("field"), {10, 90, 60, 14});

  auto* box = dynamic_cast<ge::ui::CheckBox*>(root->getChildByName("box"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isSelected());
  EXPECT_TRUE(box->isTouchEnabled());
  auto* image = dynamic_cast<ge::ui::ImageView*>(root->getChildByName("image"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getCapInsets().size.width, 4.0f);
  auto* field = dynamic_cast<ge::ui::TextField*>(root->getChildByName("field"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->getPlaceHolder(), "name");
  EXPECT_EQ(field->getMaxLength(), 8);

  // The window grows as a user drags it: the view zooms its frame to the new size. The
  // screen then takes the new size in points, as the application does, and is laid out
  // again.
  glfwSetWindowSize(glfwGetCurrentContext(), 200, 150);
  ASSERT_TRUE(runUntil([this] { return width == 200 && height == 150; }));
  view->setDesignResolutionSize(200, 150, ge::ResolutionPolicy::EXACT_FIT);
  ASSERT_EQ(zxtest::sizeText(director->getWinSize()), "200x150");
  root->setContentSize(ge::Size(200, 150));
  ge::ui::Helper::doLayout(root);
  frames(scene);
  ASSERT_EQ(width, 200);
  ASSERT_EQ(height, 150);
  // Half the width across, a quarter of it wide.
  expectBox("percent-sized image after the resize", kOrange, {100, 80, 50, 10});
  // 10 from the right edge, 5 from the top.
  expectBox("edge-docked image after the resize", kViolet, {174, 137, 16, 8});
  // Absolutely placed nodes stay.
  expectBox("sprite after the resize", kRed, {10, 10, 20, 10});
  expectBox("scroll view after the resize", kMagenta, {10, 40, 40, 30});
}

TEST_F(ReadersGl, ImagesThatCannotBeShownAreSkipped) {
  // A frame whose sheet the loader did not preload stays empty, even though the table
  // names an existing sheet.
  flatbuffers::FlatBufferBuilder b;
  auto file = fb::CreateResourceDataDirect(b, "blue.png", "readers.plist", 1);
  const fb::BlendFuncData blend(770, 771);
  b.Finish(fb::CreateSpriteOptions(b, fb::CreateWidgetOptionsDirect(b, "s"), file, &blend));
  ge::Sprite* sprite = ge::Sprite::create();
  sprite->retain();  // across the pool drain below
  ge::Texture2D* before = sprite->getTexture();
  studio::SpriteReader::getInstance()->setPropsWithFlatBuffers(
      sprite, flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer()));
  EXPECT_EQ(sprite->getTexture(), before);
  EXPECT_EQ(sprite->getBlendFunc(), (ge::BlendFunc{770, 771}));

  // Through the frame helper the sheet is loaded; the same table then shows the frame.
  studio::SpriteFrameCacheHelper::getInstance()->addSpriteFrameFromFile("readers.plist",
                                                                       "readers.png");
  drainPool();  // the frame's creation reference
  ge::SpriteFrame* frame = ge::SpriteFrameCache::getInstance()->getSpriteFrameByName("blue.png");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->getReferenceCount(), 2u);  // the cache's and the helper's
  studio::SpriteReader::getInstance()->setPropsWithFlatBuffers(
      sprite, flatbuffers::GetRoot<flatbuffers::Table>(b.GetBufferPointer()));
  EXPECT_NE(sprite->getTexture(), before);
  EXPECT_EQ(zxtest::sizeText(sprite->getContentSize()), "12x12");
  frame->retain();
  studio::SpriteFrameCacheHelper::getInstance()->removeSpriteFrameFromFile("readers.plist");
  EXPECT_EQ(ge::SpriteFrameCache::getInstance()->getSpriteFrameByName("blue.png"), nullptr);
  EXPECT_EQ(frame->getReferenceCount(), 2u);  // ours and the sprite's
  frame->release();
  sprite->release();

  // An image view keeps the table's widget size over its image's when nine-slice is off.
  flatbuffers::FlatBufferBuilder iv;
  const fb::SizeData size(40, 10);
  auto common = fb::CreateWidgetOptionsDirect(iv, "img", 0, nullptr, 0, true, 255, 0, nullptr,
                                              nullptr, nullptr, nullptr, &size);
  auto image = fb::CreateResourceDataDirect(iv, "reader_red.png", "", 0);
  iv.Finish(fb::CreateImageViewOptions(iv, common, image));
  ge::ui::ImageView* view = ge::ui::ImageView::create();
  view->ignoreContentAdaptWithSize(true);
  studio::ImageViewReader::getInstance()->setPropsWithFlatBuffers(
      view, flatbuffers::GetRoot<flatbuffers::Table>(iv.GetBufferPointer()));
  EXPECT_EQ(zxtest::sizeText(view->getVirtualRendererSize()), "20x10");
  EXPECT_EQ(zxtest::sizeText(view->getContentSize()), "40x10");
}

}  // namespace
