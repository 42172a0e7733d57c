/*
 * Runs the engine in a real X window, feeds it input through xdotool and keeps the drawn pixels
 * for the tests to inspect. The input helpers mostly share one pattern: a thread runs xdotool
 * while the test thread goes on making Director passes, an atomic flag ends that loop, and the
 * thread is joined before its result is read. An after-draw listener copies each picture into
 * framePixels, so the pixel queries and saved screens show the last drawn pass, not changes made
 * since. Teardown depends on its order, as the listener, recorder and scene contents go before the
 * engine they use.
 */
#include "tests/application/viewtools/ViewToolsGl.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "application/shell/AppConfig.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "engine/platform/UserDefault.h"
#include "engine/services/EngineServices.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TestPaths.h"

namespace viewtoolstest {

namespace {

// Tries ten times with waits growing from 100 ms to 1 s, about 5.5 s in all, before giving up with
// null.
ge::GLViewImpl* openWindow(int w, int h) {
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (auto* v = ge::GLViewImpl::createWithRect("viewtools", ge::Rect(0, 0, w, h), 1.0f))
      return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (attempt + 1)));
  }
  return nullptr;
}

// xdotool takes the window as a number, so the native handle is written out in decimal.
std::string windowId(ge::GLViewImpl* view) {
  return std::to_string(reinterpret_cast<uintptr_t>(view->getCocoaWindow()));
}

}  // namespace

void ViewToolsGl::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  ASSERT_TRUE(zxtest::haveProgram("xdotool")) << "xdotool is missing (scripts/install-deps)";
  home = std::make_unique<zxtest::TempHome>();
  temp = std::make_unique<zxtest::TempDir>();
  ge::connectEngineServices();
  const ge::Size size = windowSize();
  winW = static_cast<int>(size.width);
  winH = static_cast<int>(size.height);
  view = openWindow(winW, winH);
  ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
  // This reference keeps the view valid after the Director has ended; TearDown releases it.
  view->retain();
  director = ge::Director::getInstance();
  director->setOpenGLView(view);
  // Equal design and window sizes make one scene point one pixel. The input helpers and the pixel
  // queries rely on this and do no scaling.
  view->setDesignResolutionSize(winW, winH, ge::ResolutionPolicy::SHOW_ALL);
  KyUI::setMainScheduler(director->getScheduler());
  savedPaths = ge::FileUtils::getInstance()->getSearchPaths();
  const std::string root = zxtest::binaryPath(ZX_RES_ROOT);
  // Has to precede the sheets below, whose relative names are looked up through these paths.
  ge::FileUtils::getInstance()->setSearchPaths({root + "/app/", root + "/imageSDK/", root + "/"});
  KyUI::UILocalConfig::loadLanguageTable();
  for (const char* sheet : {"uitool/uitool.plist", "res/res.plist", "app/preset.plist"})
    ge::SpriteFrameCache::getInstance()->addSpriteFramesWithFile(sheet);
  recorder = std::make_unique<zxtest::viewerRecorder>();
  afterDraw = ge::getEventDispatcher()->addCustomEventListener(
      ge::Director::EVENT_AFTER_DRAW, [this](ge::EventCustom*) {
        // Resized and overwritten on every draw; at 1280 x 720 it holds 3,686,400 bytes.
        framePixels.assign(static_cast<size_t>(winW) * winH * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, winW, winH, GL_RGBA, GL_UNSIGNED_BYTE, framePixels.data());
      });
  scene = ge::Scene::create();
  director->runWithScene(scene);
  frames();
}

void ViewToolsGl::TearDown() {
  // TearDown also runs after a SetUp that failed early, when there is no Director to work with.
  if (director == nullptr) return;
  // The listener captures this fixture, so it must be gone before the fixture is.
  if (afterDraw && ge::getEventDispatcher()) ge::getEventDispatcher()->removeEventListener(afterDraw);
  if (ge::Scene* running = director->getRunningScene()) running->removeAllChildrenWithCleanup(true);
  frames(2);
  // The recorder listens to notifications and so goes before the notification centre is destroyed
  // below.
  recorder.reset();
  AppConfig::destroyInstance();
  ge::FileUtils::getInstance()->setSearchPaths(savedPaths);
  KyUI::KyNotificationCenter::destroyInstance();
  KyUI::setMainScheduler(nullptr);
  if (ge::Director::exists()) {
    director->end();
    director->mainLoop();
  }
  // No frames() call follows to empty the pool, so what the last pass left in it is dropped here,
  // before the sheets and the view.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  ge::SpriteFrameCache::getInstance()->removeSpriteFrames();
  if (view) view->release();
  view = nullptr;
  ge::UserDefault::destroyInstance();
  ge::disconnectEngineServices();
  home.reset();
}

// The pool is emptied after each pass, so an object held by nothing but the pool does not survive
// this call.
void ViewToolsGl::frames(int count) {
  for (int i = 0; i < count; ++i) {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
}

// The condition is tested before each pass and once more at the end. It may thus be called without
// any pass having run, and twice when it already holds, so it must bear repeated calls. The wait
// of up to 5 ms keeps the loop from spinning and wakes early on window events.
bool ViewToolsGl::runUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    director->mainLoop();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
    glfwWaitEventsTimeout(0.005);
  }
  return done();
}

void ViewToolsGl::settle(double seconds) {
  // Going through runUntil caps this at 15 seconds, whatever is asked for.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  runUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

// X counts rows from the top, hence winH - y: a point at y = 700 in a 720 high window goes to row
// 20. A failed assertion leaves only this helper, not the calling test.
void ViewToolsGl::click(float x, float y) {
  const std::string window = windowId(view);
  const std::string wx = std::to_string(static_cast<int>(std::lround(x)));
  const std::string wy = std::to_string(static_cast<int>(std::lround(winH - y)));
  ASSERT_EQ(0, zxtest::run({"xdotool", "windowraise", window, "mousemove", "--window", window, wx, wy}, 20).exitCode);
  // The press and the release each reach the window in a pass of the frame loop.
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  std::thread clicker([&] {
    r = zxtest::run({"xdotool", "click", "--window", window, "1"}, 20);
    done = true;
  });
  runUntil([&] { return done.load(); });
  clicker.join();
  ASSERT_EQ(0, r.exitCode) << r.output;
  frames(2);
}

// Moving and turning happen in one xdotool run, with 40 ms between clicks so that they can spread
// over several passes. Unlike click and drag, this does not raise the window.
void ViewToolsGl::wheel(float x, float y, int button, int times) {
  const std::string window = windowId(view);
  const std::string wx = std::to_string(static_cast<int>(std::lround(x)));
  const std::string wy = std::to_string(static_cast<int>(std::lround(winH - y)));
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  std::thread turner([&] {
    r = zxtest::run({"xdotool", "mousemove", "--window", window, wx, wy, "click", "--repeat", std::to_string(times),
                     "--delay", "40", std::to_string(button)},
                    20);
    done = true;
  });
  runUntil([&] { return done.load(); });
  turner.join();
  ASSERT_EQ(0, r.exitCode) << r.output;
  frames(2);
}

void ViewToolsGl::drag(float x0, float y0, float x1, float y1, int steps,
                       const std::function<void()>& afterFrame) {
  const std::string window = windowId(view);
  ASSERT_EQ(0, zxtest::run({"xdotool", "windowraise", window}, 20).exitCode);
  auto at = [&](float x, float y) -> std::vector<std::string> {
    return {"mousemove", "--window", window, std::to_string(static_cast<int>(std::lround(x))),
            std::to_string(static_cast<int>(std::lround(winH - y)))};
  };
  // The whole gesture is one command line. With 8 steps from x = 100 to 180 the moves go to 110,
  // 120 and so on to 180, with pauses before moves 1 and 5. Zero steps press and release in place.
  std::vector<std::string> argv = {"xdotool"};
  for (const std::string& a : at(x0, y0)) argv.push_back(a);
  argv.insert(argv.end(), {"sleep", "0.1", "mousedown", "1"});
  for (int i = 1; i <= steps; ++i) {
    if (i % 4 == 1) argv.insert(argv.end(), {"sleep", "0.1"});
    for (const std::string& a : at(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)) argv.push_back(a);
  }
  argv.insert(argv.end(), {"sleep", "0.1", "mouseup", "1"});
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  std::thread dragger([&] {
    r = zxtest::run(argv, 30);
    done = true;
  });
  // afterFrame sits inside the condition, so it also runs before the first pass and once more on
  // leaving the loop. It runs on the test thread, and its calls must not be taken as a count of
  // passes.
  runUntil([&] {
    afterFrame();
    return done.load();
  });
  dragger.join();
  ASSERT_EQ(0, r.exitCode) << r.output;
  for (int i = 0; i < 2; ++i) {
    frames(1);
    afterFrame();
  }
}

void ViewToolsGl::worldBox(ge::Node* node, float box[4]) {
  const ge::Vec2 a = node->convertToWorldSpace(ge::Vec2::ZERO);
  const ge::Vec2 b = node->convertToWorldSpace(
      ge::Vec2(node->getContentSize().width, node->getContentSize().height));
  // The two corners may arrive swapped under a negative scale: (300, 200) and (100, 260) give the
  // box 100, 200, 200, 60.
  box[0] = std::min(a.x, b.x);
  box[1] = std::min(a.y, b.y);
  box[2] = std::fabs(b.x - a.x);
  box[3] = std::fabs(b.y - a.y);
}

void ViewToolsGl::clickNode(ge::Node* node) {
  ASSERT_NE(nullptr, node);
  float box[4];
  worldBox(node, box);
  click(box[0] + box[2] / 2, box[1] + box[3] / 2);
}

void ViewToolsGl::type(const std::string& text) {
  const std::string window = windowId(view);
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  std::thread typist([&] {
    // The "--" lets text start with a dash. At 120 ms a character, 100 characters take about 12 of
    // runUntil's 15 seconds.
    r = zxtest::run({"xdotool", "type", "--window", window, "--delay", "120", "--", text}, 60);
    done = true;
  });
  runUntil([&] { return done.load(); });
  typist.join();
  ASSERT_EQ(0, r.exitCode) << r.output;
  frames(2);
}

void ViewToolsGl::key(const std::string& name) {
  const std::string window = windowId(view);
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  std::thread presser([&] {
    r = zxtest::run({"xdotool", "key", "--window", window, name}, 20);
    done = true;
  });
  runUntil([&] { return done.load(); });
  presser.join();
  ASSERT_EQ(0, r.exitCode) << r.output;
  frames(2);
}

void ViewToolsGl::keys(const std::vector<std::string>& names) {
  // A single run keeps the keys close together, where separate key() calls would put two extra
  // passes after each one.
  std::vector<std::string> argv = {"xdotool", "key", "--window", windowId(view), "--delay", "80"};
  argv.insert(argv.end(), names.begin(), names.end());
  std::atomic<bool> done{false};
  zxtest::RunResult r;
  std::thread presser([&] {
    r = zxtest::run(argv, 60);
    done = true;
  });
  runUntil([&] { return done.load(); });
  presser.join();
  ASSERT_EQ(0, r.exitCode) << r.output;
  frames(3);
}

void ViewToolsGl::saveFrame(const std::string& name) const {
  if (framePixels.empty()) return;
  std::vector<unsigned char> flipped(framePixels.size());
  // Image rows run from the top, so row 0 of the file is the last row of framePixels.
  for (int y = 0; y < winH; ++y)
    std::copy_n(&framePixels[static_cast<size_t>(winH - 1 - y) * winW * 4], winW * 4,
                &flipped[static_cast<size_t>(y) * winW * 4]);
  const std::string dir = zxtest::binaryDir() + "/tests/application/viewtools/screens";
  std::filesystem::create_directories(dir);
  ge::Image image;
  if (image.initWithRawData(flipped.data(), flipped.size(), winW, winH, 8))
    image.saveToFile(dir + "/" + name + ".png");
}

ViewToolsGl::Pixel ViewToolsGl::at(int x, int y) const {
  // Unchecked: x and y must lie inside the window and a frame must have been drawn. In a 1280 wide
  // window (3, 2) starts at byte (2 * 1280 + 3) * 4 = 10252.
  const unsigned char* p = &framePixels[(static_cast<size_t>(y) * winW + x) * 4];
  return {p[0], p[1], p[2]};
}

int ViewToolsGl::countUnlike(int x, int y, int w, int h, Pixel c) const {
  int count = 0;
  // The box is clipped to the window, so one wholly outside counts 0, just like one that matches.
  // A channel off by exactly 40 still matches.
  for (int j = std::max(0, y); j < std::min(winH, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(winW, x + w); ++i) {
      const Pixel p = at(i, j);
      if (std::abs(p.r - c.r) > 40 || std::abs(p.g - c.g) > 40 || std::abs(p.b - c.b) > 40) ++count;
    }
  return count;
}

double ViewToolsGl::meanGrey(int x, int y, int w, int h) const {
  double sum = 0;
  int n = 0;
  for (int j = std::max(0, y); j < std::min(winH, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(winW, x + w); ++i) {
      const Pixel p = at(i, j);
      sum += (p.r + p.g + p.b) / 3.0;
      ++n;
    }
  // A box wholly outside the window gives 0, the same as black.
  return n > 0 ? sum / n : 0;
}

rzImageSDK::rzImageData* ViewToolsGl::makeCtVolume(const std::string& folder) {
  rztest::VolumeSpec spec;
  spec.dims[0] = 32;
  spec.dims[1] = 32;
  spec.dims[2] = 16;
  spec.spacing[0] = spec.spacing[1] = 1.0f;
  spec.spacing[2] = 2.0f;
  rzImageSDK::rzImageData* data = rztest::makeVolume(spec, [](int x, int y, int) {
    // 15.5 is the middle of voxels 0 to 31. Voxel (25, 15) gives 90.25 + 0.25 = 90.5 and is
    // bright; (26, 15) gives 110.5 and is not. The slice index is ignored, so all slices look
    // alike.
    const double dx = x - 15.5, dy = y - 15.5;
    return dx * dx + dy * dy < 100 ? 1000.0 : -1000.0;
  });
  if (data == nullptr) return nullptr;
  for (int i = 0; i < data->getSliceCount(); ++i)
    if (rzImageSDK::rzSlice* slice = data->getSliceInfo(i))
      slice->name = temp->file(folder + "/" + std::to_string(i) + ".dcm");
  // Only the folder is made here; this method writes no files under the slice names.
  std::filesystem::create_directories(temp->file(folder));
  return data;
}

zxtest::recordingViewerImage* ViewToolsGl::addViewer(rzImageSDK::rzImageData* data, float x, float y,
                                                     float w, float h) {
  zxtest::recordingViewerImage* viewer = zxtest::recordingViewerImage::create();
  if (viewer == nullptr) return nullptr;
  viewer->setContentSize(ge::Size(w, h));
  viewer->setPosition(ge::Vec2(x, y));
  scene->addChild(viewer);
  viewer->setImageData(data);
  // These passes let the new viewer be drawn, so its pixels can be read as soon as this returns.
  frames(2);
  return viewer;
}

}  // namespace viewtoolstest
