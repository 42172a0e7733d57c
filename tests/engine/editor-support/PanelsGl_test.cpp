/*
 * Draws a converted layout of panels in a real OpenGL window and compares single pixels with the
 * expected colours. The fixture opens the window and listens for the director's after-draw event,
 * copying the whole frame into a buffer that at() reads. The test first supplies the images the
 * panels refer to, one as a file and one as a cached sprite frame, then loads the layout, runs two
 * frames and checks points. It needs an X display.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/LayoutLoader.h"
#include "engine/editor-support/LayoutReader.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "engine/services/EngineServices.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr int kW = 960;
constexpr int kH = 640;
const std::string kLayouts = zxtest::binaryPath(ZX_STUDIO_LAYOUTS);

struct Rgb {
  int r, g, b;
};

// Nine 10 x 10 cells of a 30 x 30 image, top row first.
const Rgb kCells[9] = {{200, 0, 0},   {0, 200, 0},   {0, 0, 200},  {200, 200, 0}, {255, 255, 255},
                       {0, 200, 200}, {200, 0, 200}, {100, 50, 0}, {0, 50, 100}};
const Rgb kSwatch = {250, 120, 30};

// Builds tightly packed, opaque RGBA bytes, row by row from y = 0. In a 30-wide image the pixel
// (2, 1) starts at byte (1 * 30 + 2) * 4 = 128.
std::vector<unsigned char> image(int w, int h, const std::function<Rgb(int x, int y)>& colour) {
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      unsigned char* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
      p[3] = 255;
    }
  return bytes;
}

// The panels fixture in a 960 x 640 window: every colour type, a missing background file,
// a sprite-frame background and a nine-sliced image stretched by the slice size.
class PanelsGl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but TearDown() still runs. That is why it tests
    // its pointers before using them.
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEngineServices();
    // Has to precede the creation of the view, since a context's attributes are fixed when it is
    // created.
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("PanelsGl", ge::Rect(0, 0, kW, kH), 1.0f); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    // The fixture's own reference, given back in TearDown(). It keeps the view alive while the
    // autorelease pool is cleared between frames.
    view->retain();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    afterDraw = ge::getEventDispatcher()->addCustomEventListener(
        ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
          pixels.assign(static_cast<size_t>(kW) * kH * 4, 0);
          // Rows are packed without padding, as at() assumes: each takes 960 * 4 = 3840 bytes.
          glPixelStorei(GL_PACK_ALIGNMENT, 1);
          glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        });
  }
  void TearDown() override {
    // The callback captures this, so it must not outlive the fixture.
    if (afterDraw && ge::getEventDispatcher())
      ge::getEventDispatcher()->removeEventListener(afterDraw);
    ge::SpriteFrameCache::getInstance()->removeSpriteFrames();
    ge::LayoutLoader::destroyInstance();
    studio::LayoutReader::destroyInstance();
    studio::WidgetReader::destroyInstance();
    if (ge::Director::exists()) {
      director->end();
      director->mainLoop();
    }
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    // Released only after the director has ended and the pool is empty, so that objects with GL
    // resources can go while the view still exists.
    if (view) view->release();
    ge::disconnectEngineServices();
  }
  // OpenGL returns the bottom row first, so y counts upwards from the window's lower edge. The
  // point must lie inside the window and a frame must have been read.
  Rgb at(int x, int y) const {
    const unsigned char* p = &pixels[(static_cast<size_t>(y) * kW + x) * 4];
    return {p[0], p[1], p[2]};
  }

  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
};

// Turns a colour into text such as "200,40,20", so that one comparison covers three channels and a
// failure prints them readably.
std::string text(const Rgb& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

TEST_F(PanelsGl, ConvertedPanelsDrawTheirBackgrounds) {
  // The slice image as a file, the swatch as a cached sprite frame.
  zxtest::TempDir dir;
  // Integer division picks the cell: pixel (25, 12) gives 1 * 3 + 2 = 5, the right cell of the
  // middle row.
  const auto nine = image(30, 30, [](int x, int y) { return kCells[(y / 10) * 3 + x / 10]; });
  ge::Image png;
  ASSERT_TRUE(png.initWithRawData(nine.data(), static_cast<ssize_t>(nine.size()), 30, 30, 8));
  ASSERT_TRUE(png.saveToFile(dir.file("nine.png")));
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  const auto swatch = image(20, 20, [](int, int) { return kSwatch; });
  auto* texture = new ge::Texture2D();
  ASSERT_TRUE(texture->initWithData(swatch.data(), static_cast<ssize_t>(swatch.size()),
                                    ge::Texture2D::PixelFormat::RGBA8888, 20, 20,
                                    ge::Size(20, 20)));
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::createWithTexture(texture, ge::Rect(0, 0, 20, 20)), "swatch_frame");
  // Drops the reference that came from new. The cached frame still needs the texture for the
  // drawing below.
  texture->release();

  ge::Node* root =
      ge::LayoutLoader::getInstance()->createNode(kLayouts + "/panels.gsb", false, false);
  ASSERT_NE(nullptr, root);
  ge::Scene* scene = ge::Scene::create();
  scene->addChild(root);
  director->runWithScene(scene);
  // Each draw overwrites the buffer, so the checks below see the last frame.
  for (int i = 0; i < 2; ++i) {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // The buffer stays empty if no draw was reported, and at() would then read outside it.
  ASSERT_EQ(static_cast<size_t>(kW) * kH * 4, pixels.size());

  // The background is sampled near the top right corner, not assumed, and serves as the reference
  // for the points no panel should cover.
  const Rgb clear = at(950, 630);
  struct Point {
    const char* what;
    int x, y;
    Rgb expected;
  };
  // Opacity 128 over the clear colour.
  auto over = [&](const Rgb& c, int alpha) {
    // Integer alpha blending; the added 127 rounds to the nearest value. Green 200 at alpha 128
    // over 0 gives (25600 + 127) / 255 = 100.
    auto mix = [&](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
    return Rgb{mix(c.r, clear.r), mix(c.g, clear.g), mix(c.b, clear.b)};
  };
  // Window y runs upwards while kCells starts with the image's top row, so the lower slice points
  // expect cells 6 and 7 and the upper corner expects cell 2. The swatch is 20 pixels wide and
  // reaches 10 from its centre at (50, 350), so (20, 320) must show the background unless the
  // frame was stretched.
  const Point points[] = {
      {"no colour", 100, 100, clear},
      {"solid", 320, 100, {200, 40, 20}},
      {"solid edge", 221, 1, {200, 40, 20}},
      {"between panels", 210, 100, clear},
      {"half opacity, no image", 760, 100, over({0, 200, 100}, 128)},
      {"sprite frame centred", 50, 350, kSwatch},
      {"sprite frame keeps its size", 20, 320, clear},
      {"slice bottom-left corner", 225, 305, kCells[6]},
      {"slice stretched bottom", 370, 305, kCells[7]},
      {"slice centre", 370, 375, kCells[4]},
      {"slice stretched left", 225, 375, kCells[3]},
      {"slice top-right corner", 515, 445, kCells[2]},
      {"slice size, not the widget size", 600, 455, clear},
      {"no slice flag: plain solid", 660, 340, {10, 20, 30}},
  };
  for (const Point& p : points) EXPECT_EQ(text(at(p.x, p.y)), text(p.expected)) << p.what;

  // Gradient from red at the top edge to blue at the bottom, within 2 per channel.
  for (int y : {10, 50, 100, 150, 190}) {
    // The half moves to the pixel's centre. For y = 10, t is 10.5 / 200 = 0.0525, so red is about
    // 13 and blue about 242.
    const float t = (y + 0.5f) / 200.0f;  // 0 at the bottom edge
    const Rgb got = at(540, y);
    EXPECT_NEAR(got.r, 255 * t, 2) << y;
    EXPECT_NEAR(got.g, 0, 2) << y;
    EXPECT_NEAR(got.b, 255 * (1 - t), 2) << y;
  }
}

}  // namespace
