/*
 * Gives control tests a live engine window, a temporary picture folder and two placeholder sprite
 * frames. Setup registers the frames before the scene runs; after that pumpUntil alternates engine
 * frames with pool drains until a condition holds. drainPictures waits through it for the picture
 * jobs, and teardown does so before the base class takes its turn.
 */
#include "tests/public/kyui/KyControlsFixture.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <vector>

#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/platform/Director.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"
#include "engine/renderer/Texture2D.h"
#include "public/kyui/UIControlGeneraterThread.h"

namespace kytest {

Panel* Panel::create() {
  auto* panel = new (std::nothrow) Panel();
  // Deleting null does nothing, so one branch serves both a failed allocation and a failed init.
  if (panel == nullptr || !panel->init()) {
    delete panel;
    return nullptr;
  }
  panel->autorelease();
  return panel;
}

void KyControlsGlTest::SetUp() {
  zxtest::UiGlTest::SetUp();
  // A fatal failure in the base setup only returns from that function; without this test the lines
  // below would run with no window.
  if (HasFatalFailure()) return;
  ge::FileUtils::getInstance()->addSearchPath(dir.path(), true);
  addFrame(KyUI::UIControlGeneraterThread::kMissingFrame, kMissingW, kMissingH);
  addFrame("uitoolres/noPicture.png", kNoPictureW, kNoPictureH);
  scene = makeScene();
  frames(scene, 1);
}

void KyControlsGlTest::TearDown() {
  // No job may outlive the window's texture cache.
  EXPECT_TRUE(drainPictures());
  zxtest::UiGlTest::TearDown();
}

std::string KyControlsGlTest::writePicture(const std::string& name, int w, int h,
                                           uint32_t rgba) {
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * 4);
  // Red is the top byte of rgba: 0x3366CCFF is stored as 33, 66, CC, FF.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    bytes[i] = static_cast<unsigned char>(rgba >> 24);
    bytes[i + 1] = static_cast<unsigned char>(rgba >> 16);
    bytes[i + 2] = static_cast<unsigned char>(rgba >> 8);
    bytes[i + 3] = static_cast<unsigned char>(rgba);
  }
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path(), error);
  ge::Image image;
  EXPECT_TRUE(image.initWithRawData(bytes.data(), static_cast<ssize_t>(bytes.size()), w, h, 8));
  EXPECT_TRUE(image.saveToFile(dir.file(name), false)) << name;
  return name;
}

void KyControlsGlTest::addFrame(const std::string& name, int w, int h) {
  ge::Texture2D* texture = makeTexture(std::vector<uint32_t>(w * h, 0xFF00FFFF), w, h);
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(
      ge::SpriteFrame::createWithTexture(texture, ge::Rect(0, 0, w, h)), name);
  texture->release();
}

bool KyControlsGlTest::pumpUntil(const std::function<bool()>& done, double seconds,
                                 const std::function<void()>& check) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested first, so one that already holds runs no frame.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    director->mainLoop();
    drainPool();
    if (check) check();
    glfwWaitEventsTimeout(0.002);
  }
  // Asked once more, so a condition met by the last frame counts even when time has run out.
  return done();
}

bool KyControlsGlTest::drainPictures() {
  return pumpUntil([] { return KyUI::UIControlGeneraterThread::getInstance()->TEST_pendingJobs() == 0; },
                   30.0);
}

}  // namespace kytest
