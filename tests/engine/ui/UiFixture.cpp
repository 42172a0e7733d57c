/*
 * Opens a small real window, runs director passes over a scene and copies each drawn frame back
 * from GL, so tests can check pixels and feed input. SetUp hooks a listener to the after-draw
 * event, and that listener fills the shared pixels buffer which frames(), at() and saveFrame()
 * then use. A test therefore calls frames() before it reads a pixel. Input comes in by two routes:
 * touch() calls the view directly, while xdotool() sends real window events that runUntil() has to
 * poll for. TearDown undoes the setup, with the engine services disconnected last.
 */
#include "tests/engine/ui/UiFixture.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/services/EngineServices.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/Director.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "tests/support/Processes.h"

namespace zxtest {

const uint32_t kNineColours[9] = {0xC8C8C8FF, 0x646464FF, 0x32C832FF, 0xC832C8FF, 0xFFFFFFFF,
                                  0x3232C8FF, 0xC8C832FF, 0x64C8FAFF, 0x1E3C5AFF};

// With a border the side is 32 and the cells shift by one pixel each way, so cell pixel (0, 0)
// lands at index 1 * 32 + 0 + 1 = 33. The opaque black fill then survives only in the outer frame.
std::vector<uint32_t> nineCellImage(bool border) {
  const int b = border ? 1 : 0;
  const int n = 30 + 2 * b;
  std::vector<uint32_t> image(n * n, 0x000000FF);
  // Integer division picks the cell: x 25, y 12 gives (12 / 10) * 3 + 25 / 10 = 5, the right cell
  // of the middle row.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) image[(y + b) * n + x + b] = kNineColours[(y / 10) * 3 + x / 10];
  return image;
}

// The casts drop fractions, so 29.9 reads as "29"; sizes that differ by less than a point can give
// the same text.
std::string sizeText(const ge::Size& size) {
  return std::to_string(static_cast<int>(size.width)) + "x" +
         std::to_string(static_cast<int>(size.height));
}

namespace {

// A display shared by many test processes can refuse a connection for a moment.
ge::GLView* openWindow(int w, int h) {
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (ge::GLView* view = ge::GLViewImpl::createWithRect("UiGl", ge::Rect(0, 0, w, h), 1.0f))
      return view;
    // The pause grows from 100 ms to 1000 ms, so ten refusals take about 5.5 seconds before the
    // null return.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
  }
  return nullptr;
}

}  // namespace

void UiGlTest::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  ge::connectEngineServices();
  view = openWindow(kW, kH);
  ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
  // The fixture holds its own reference, so the view stays valid until TearDown releases it,
  // whatever the director does with its own.
  view->retain();
  director = ge::Director::getInstance();
  director->setOpenGLView(view);
  // The callback captures this and writes to pixels, so it must be removed before the fixture goes
  // away.
  afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
        pixels.assign(kW * kH * 4, 0);
        // Rows are packed with no padding, 640 bytes apart, which the index sums in at() and
        // saveFrame() count on.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      });
}

void UiGlTest::TearDown() {
  // The listener goes first, so the closing director pass below cannot write to pixels.
  if (afterDraw && ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(afterDraw);
  ge::SpriteFrameCache::getInstance()->removeSpriteFrames();
  if (ge::Director::exists()) {
    director->end();
    director->mainLoop();
  }
  drainPool();
  if (view) view->release();
  view = nullptr;
  ge::disconnectEngineServices();
}

// Drops the pool's references. An autoreleased object that nothing else has retained by then is
// gone, so attach new nodes to a scene before running passes.
void UiGlTest::drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

ge::Scene* UiGlTest::makeScene() { return ge::Scene::create(); }

// The first scene is run, a different one replaces it, and the running one is left in place, so a
// test can call this again to draw later changes.
void UiGlTest::frames(ge::Scene* scene, int count) {
  if (director->getRunningScene() == nullptr)
    director->runWithScene(scene);
  else if (director->getRunningScene() != scene)
    director->replaceScene(scene);
  for (int i = 0; i < count; ++i) {
    // Emptied before each pass, so the size check at the end proves that the last pass really drew
    // and was not satisfied by an older frame.
    pixels.clear();
    director->mainLoop();
    drainPool();
  }
  ASSERT_EQ(static_cast<size_t>(kW * kH * 4), pixels.size());
}

// Row 0 is the bottom one, as glReadPixels delivers it: at(2, 1) starts at byte (160 + 2) * 4 =
// 648. The coordinates must lie inside the window, and a frame must have been drawn.
UiGlTest::Pixel UiGlTest::at(int x, int y) const {
  const unsigned char* p = &pixels[(y * kW + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Turns the rows over, since GL gives the bottom one first: output row 0 is copied from row 119.
// The result is false when either the image setup or the saving fails.
bool UiGlTest::saveFrame(const std::string& file) const {
  std::vector<unsigned char> flipped(pixels.size());
  for (int y = 0; y < kH; ++y)
    std::copy_n(&pixels[(kH - 1 - y) * kW * 4], kW * 4, &flipped[y * kW * 4]);
  ge::Image image;
  return image.initWithRawData(flipped.data(), flipped.size(), kW, kH, 8) &&
         image.saveToFile(file);
}

void UiGlTest::touch(Phase phase, float x, float y) {
  intptr_t id = 0;
  // A GL height of 50 becomes 120 - 50 = 70 from the top.
  float xs = x, ys = kH - y;  // the window's touches are in frame pixels from the top
  switch (phase) {
    case Phase::Began: view->handleTouchesBegin(1, &id, &xs, &ys); break;
    case Phase::Moved: view->handleTouchesMove(1, &id, &xs, &ys); break;
    case Phase::Ended: view->handleTouchesEnd(1, &id, &xs, &ys); break;
    case Phase::Cancelled: view->handleTouchesCancel(1, &id, &xs, &ys); break;
  }
}

// The condition is tested before each pass and once more at the end, so it must be harmless to
// call repeatedly.
bool UiGlTest::runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    director->mainLoop();
    drainPool();
    // Takes in window events such as keys and sleeps at most 5 ms, so the loop neither misses
    // input nor spins.
    glfwWaitEventsTimeout(0.005);
  }
  return done();
}

// The window option goes between the command and its arguments: {"key", "a"} becomes xdotool key
// --window ID a. At least the command must be given. A failed ASSERT leaves only this helper, and
// the calling test goes on.
void UiGlTest::xdotool(const std::vector<std::string>& args) {
  // The display is shared: raise the window and address it directly.
  const std::string window =
      std::to_string(reinterpret_cast<uintptr_t>(static_cast<ge::GLViewImpl*>(view)->getCocoaWindow()));
  ASSERT_EQ(0, zxtest::run({"xdotool", "windowraise", window}, 20).exitCode);
  std::vector<std::string> argv{"xdotool", args.at(0), "--window", window};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  zxtest::RunResult r = zxtest::run(argv, 20);
  ASSERT_EQ(0, r.exitCode) << r.output;
}

// Shifts take the bytes out in R, G, B, A order whatever the machine's byte order: 0xC832C8FF
// becomes C8, 32, C8, FF. The vector must hold w * h pixels, and the caller releases the texture.
ge::Texture2D* UiGlTest::makeTexture(const std::vector<uint32_t>& rgba, int w, int h) {
  std::vector<unsigned char> bytes(rgba.size() * 4);
  for (size_t i = 0; i < rgba.size(); ++i) {
    bytes[i * 4 + 0] = static_cast<unsigned char>(rgba[i] >> 24);
    bytes[i * 4 + 1] = static_cast<unsigned char>(rgba[i] >> 16);
    bytes[i * 4 + 2] = static_cast<unsigned char>(rgba[i] >> 8);
    bytes[i * 4 + 3] = static_cast<unsigned char>(rgba[i]);
  }
  auto* texture = new ge::Texture2D();
  texture->initWithData(bytes.data(), static_cast<ssize_t>(bytes.size()),
                        ge::Texture2D::PixelFormat::RGBA8888, w, h, ge::Size(w, h));
  texture->setAliasTexParameters();
  return texture;
}

}  // namespace zxtest
