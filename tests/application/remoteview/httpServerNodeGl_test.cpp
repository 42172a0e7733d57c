// The remote view in a real window: the director's captures of what the window shows reach
// a real browser behind the login, follow a change of the window, are saved only when the
// director captured anew, are the owner's only, and the server ends with the node.
#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "application/remoteview/httpServerNode.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/engine/platform/ServiceDoubles.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 160;
constexpr int kH = 100;

class ViewApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// Stands in for the renderer: every frame is one colour, which the test changes; the
// centre of each frame drawn is read back as the test's own capture of the window.
class ColourRenderer : public zxtest::NullRenderServices {
 public:
  void render() override {
    glViewport(0, 0, kW, kH);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (marked) {  // a block near the top left, one near the bottom right
      glEnable(GL_SCISSOR_TEST);
      glScissor(4, kH - 24, 30, 20);
      glClearColor(0.9f, 0.9f, 0.1f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glScissor(kW - 50, 2, 40, 10);
      glClearColor(0.1f, 0.2f, 0.9f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      frame.resize(static_cast<size_t>(kW) * kH * 4);
      glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    }
    glReadPixels(kW / 2, kH / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, drawn);
  }
  float r = 0.0f, g = 0.8f, b = 0.2f;
  bool marked = false;
  unsigned char drawn[4] = {};
  std::vector<unsigned char> frame;  // RGBA, bottom row first, when marked
};

// The PNG files of the web root.
std::vector<std::string> capturesIn(const std::string& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().extension() == ".png" && e.path().filename() != "bk.png" && e.path().filename().string()[0] != '.')
      files.push_back(e.path().string());
  return files;
}

// Whether two "r,g,b" texts differ by at most 16 in every channel.
bool nearColour(const std::string& a, const std::string& b) {
  int x[3] = {-999, -999, -999}, y[3] = {999, 999, 999};
  if (std::sscanf(a.c_str(), "%d,%d,%d", &x[0], &x[1], &x[2]) != 3 ||
      std::sscanf(b.c_str(), "%d,%d,%d", &y[0], &y[1], &y[2]) != 3)
    return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(x[i] - y[i]) > 16) return false;
  return true;
}

class RemoteViewGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    for (const char* tool : {"chromium", "convert"})
      if (!zxtest::haveProgram(tool)) GTEST_SKIP() << tool;
    ge::PoolManager::getInstance();
    ge::connectEventDispatcher();
    ge::setRenderServices(&renderer_);
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view_ = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("RemoteViewGl", ge::Rect(0, 0, kW, kH), 1.0f); });
    ASSERT_NE(nullptr, view_) << ge::GLViewImpl::getLastError();
    zxtest::pinLoadedLibraries();
    director_ = ge::Director::getInstance();
    director_->setOpenGLView(view_);
    ge::FileUtils* files = ge::FileUtils::getInstance();
    files->setWritablePath(home_.path() + "/Documents/");
    searchPaths_ = files->getSearchPaths();
    files->addSearchPath(fs::path(zxtest::binaryPath(ZX_WWW_ZIP)).parent_path().string() + "/");
    files->addSearchPath(fs::path(zxtest::binaryPath(ZX_HTTPD_CONF)).parent_path().string() + "/");
  }
  void TearDown() override {
    ge::FileUtils::getInstance()->setSearchPaths(searchPaths_);
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    ge::setRenderServices(nullptr);
    ge::disconnectEventDispatcher();
    ge::UserDefault::destroyInstance();
  }
  // Draws frames until done or 20 s have passed.
  template <class F>
  bool pumpUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      director_->mainLoop();
      glfwWaitEventsTimeout(0.002);
    }
    return done();
  }
  // The centre of a headless browser's screenshot of the page, as "r,g,b".
  // A profile of its own for each run: a browser still closing holds its profile, and
  // the next one started on it hands the address over and shoots nothing.
  std::string browse(int port, const std::string& password) {
    const std::string shot = home_.path() + "/shot.png";
    std::remove(shot.c_str());
    const std::string profile = home_.path() + "/chromium-" + std::to_string(++browseRuns_);
    zxtest::run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--user-data-dir=" + profile,
                 "--window-size=320,200", "--virtual-time-budget=4000", "--screenshot=" + shot,
                 "http://viewer:" + password + "@127.0.0.1:" + std::to_string(port) + "/"},
                90);
    return zxtest::run({"convert", shot, "-gravity", "center", "-crop", "1x1+0+0", "-depth", "8", "-format",
                        "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"},
                       20)
        .output;
  }
  // The centre of the last frame drawn, as "r,g,b".
  std::string windowCentre() {
    for (int i = 0; i < 3; ++i) director_->mainLoop();
    const unsigned char* px = renderer_.drawn;
    return std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
  }

  zxtest::TempHome home_;
  int browseRuns_ = 0;
  ViewApp app_;
  ColourRenderer renderer_;
  ge::GLViewImpl* view_ = nullptr;
  ge::Director* director_ = nullptr;
  std::vector<std::string> searchPaths_;
};

TEST_F(RemoteViewGl, TheBrowserShowsTheWindowAndFollowsItsChanges) {
  const int port = zxtest::freeLoopbackPort();
  director_->setCaptureEnabled(true);
  httpServerNode* node = httpServerNode::create();
  ASSERT_NE(nullptr, node);
  node->retain();
  const std::string root = node->documentRoot();
  ASSERT_FALSE(root.empty()) << node->parameters();
  node->start(std::to_string(port));
  ASSERT_TRUE(zxtest::waitForLoopbackPort(port, 20));
  const std::string password = httpServerNode::viewerPassword();

  ASSERT_TRUE(pumpUntil([&] { return !capturesIn(root).empty(); }));
  for (const std::string& file : capturesIn(root)) {
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u) << file;
  }
  const std::string green = windowCentre();
  const std::string seen = browse(port, password);
  EXPECT_TRUE(nearColour(green, seen)) << "window " << green << ", browser " << seen;

  // Without new frames the director captures nothing new, and nothing more is saved. The
  // capture thread looks every 100 ms: this wait spans three of its passes.
  const size_t saved = capturesIn(root).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(saved, capturesIn(root).size());

  // The window changes; the browser follows.
  renderer_.r = 0.8f;
  renderer_.g = 0.1f;
  renderer_.b = 0.1f;
  const unsigned int count = director_->getCaptureCount();
  ASSERT_TRUE(pumpUntil([&] { return director_->getCaptureCount() > count + 1; }));
  // Every capture saved from now on is red: wait for the capture thread to save one.
  const std::vector<std::string> before = capturesIn(root);
  ASSERT_TRUE(pumpUntil([&] {
    for (const std::string& file : capturesIn(root))
      if (std::find(before.begin(), before.end(), file) == before.end()) return true;
    return false;
  }));
  const std::string red = windowCentre();
  const std::string after = browse(port, password);
  EXPECT_TRUE(nearColour(red, after)) << "window " << red << ", browser " << after;
  EXPECT_FALSE(nearColour(green, red));

  // Switched off: the capture thread and the server end with the node.
  node->cleanup();
  node->release();
  EXPECT_FALSE(zxtest::isListening(port));
}

// A saved capture holds exactly the window's pixels, top row first, without alpha.
TEST_F(RemoteViewGl, ASavedCaptureIsTheWindowPixelForPixel) {
  renderer_.marked = true;
  director_->setCaptureEnabled(true);
  httpServerNode* node = httpServerNode::create();
  ASSERT_NE(nullptr, node);
  node->retain();
  const std::string root = node->documentRoot();
  ASSERT_FALSE(root.empty()) << node->parameters();
  node->start(std::to_string(zxtest::freeLoopbackPort()));
  ASSERT_TRUE(pumpUntil([&] { return !capturesIn(root).empty(); }));
  const std::string file = capturesIn(root).front();
  node->cleanup();
  node->release();

  const std::string raw = home_.path() + "/capture.rgb";
  ASSERT_EQ(0, zxtest::run({"convert", file, "-depth", "8", "rgb:" + raw}, 20).exitCode);
  EXPECT_EQ("srgb", zxtest::run({"identify", "-format", "%[channels]", file}, 20).output);
  std::vector<unsigned char> expected;
  for (int y = kH - 1; y >= 0; --y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) expected.push_back(renderer_.frame[(static_cast<size_t>(y) * kW + x) * 4 + c]);
  FILE* in = std::fopen(raw.c_str(), "rb");
  ASSERT_NE(nullptr, in);
  std::vector<unsigned char> seen(expected.size() + 1);
  seen.resize(std::fread(seen.data(), 1, seen.size(), in));
  std::fclose(in);
  ASSERT_EQ(expected.size(), seen.size());
  EXPECT_TRUE(expected == seen);
  // The yellow block is at the picture's top left, the blue one at its bottom right.
  EXPECT_GT(seen[(10u * kW + 10) * 3 + 0], 200);
  EXPECT_LT(seen[(10u * kW + 10) * 3 + 2], 60);
  EXPECT_GT(seen[((kH - 6u) * kW + kW - 20) * 3 + 2], 200);
}

}  // namespace
