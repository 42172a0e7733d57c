// KyUI::captureScreen on a real window: the capture folder, the file and its mode, and
// notification 1004 delivered on the main thread. The screen queries on the same window.
#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "engine/platform/Application.h"
#include "engine/platform/Device.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/Image.h"
#include "public/kyui/KyCaptureFunctions.h"
#include "public/kyui/KyMainScheduler.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "tests/engine/platform/ServiceDoubles.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/TempDir.h"

namespace {

// The sides differ, so swapped width and height would fail the size checks.
constexpr int kW = 160;
constexpr int kH = 100;

// The hooks do nothing, as the fixture makes the window and sets up the director itself.
class CaptureApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// Stands in for the renderer: every frame is one colour.
class ColourRenderer : public zxtest::NullRenderServices {
 public:
  // As bytes the colour is 0, 0.8 * 255 = 204 and 0.2 * 255 = 51, the values the first test looks
  // for in the picture.
  void render() override {
    glViewport(0, 0, kW, kH);
    glClearColor(0.0f, 0.8f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
};

// Gives the notification centre a Ref to register as observer; TearDown removes it by the same
// address.
class Target : public ge::Ref {};

class KyCaptureGl : public ::testing::Test {
 protected:
  // The event dispatcher and the renderer are connected before the window is made and handed to
  // the director. A failed ASSERT ends this method early, yet TearDown still runs, so it must cope
  // with a half-made fixture.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEventDispatcher();
    ge::setRenderServices(&renderer_);
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view_ = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("KyCaptureGl", ge::Rect(0, 0, kW, kH), 1.0f); });
    ASSERT_NE(nullptr, view_) << ge::GLViewImpl::getLastError();
    zxtest::pinLoadedLibraries();
    director_ = ge::Director::getInstance();
    director_->setOpenGLView(view_);
    // KyUI gets the director's own scheduler, so work it hands to the main thread runs while
    // runUntil steps frames.
    KyUI::setMainScheduler(director_->getScheduler());
    // Captures without a given path go below this folder, which keeps them inside the temporary
    // directory. The slash is needed where the path is used as a plain prefix.
    ge::FileUtils::getInstance()->setWritablePath(tmp_.path() + "/");
  }
  void TearDown() override {
    // The callbacks write to local variables of a test that has ended by now, so the observer goes
    // before the last mainLoop below can deliver a late notification.
    KyUI::KyNotificationCenter::getInstance()->removeObserver(&target_);
    // The scheduler came from the director, so KyUI lets go of it before the director ends.
    KyUI::setMainScheduler(nullptr);
    KyUI::KyNotificationCenter::destroyInstance();
    // When SetUp failed early there may be no director, and getInstance would create one just to
    // end it.
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    // Detached after the last mainLoop, so the renderer is still in place for that frame.
    ge::setRenderServices(nullptr);
    ge::disconnectEventDispatcher();
  }
  template <class F>
  bool runUntil(F done) {
    // Steps frames for up to ten seconds, waiting at most 2 ms for window events between them. The
    // condition is asked once more at the end, so a result from the last frame still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      director_->mainLoop();
      glfwWaitEventsTimeout(0.002);
    }
    return done();
  }

  CaptureApp app_;
  ColourRenderer renderer_;
  zxtest::TempDir tmp_;
  ge::GLViewImpl* view_ = nullptr;
  ge::Director* director_ = nullptr;
  Target target_;
};

TEST_F(KyCaptureGl, WritesAPrivateJpegAndAnnouncesIt) {
  std::string path;
  int intValue = -1;
  // The callback fills path, and a path that is no longer empty is the sign runUntil waits for.
  // That is why path is cleared before the next capture.
  ASSERT_TRUE(KyUI::KyNotificationCenter::getInstance()->addObserver(
      &target_, nullptr,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) {
        path = d->getString();
        intValue = d->getIntValue();
      },
      KyUI::kCaptureMessage, nullptr));
  // A rectangle of zero size takes the whole window, and an empty path leaves the file name to
  // captureScreen.
  KyUI::captureScreen(false, 0, 0, 0, 0, "");
  ASSERT_TRUE(runUntil([&] { return !path.empty(); }));
  const std::string folder = tmp_.path() + "/dr/tmp/capture/";
  // Searching backwards from position 0 can match at the start alone, so this tests that path
  // begins with folder.
  EXPECT_EQ(0u, path.rfind(folder, 0)) << path;
  EXPECT_EQ(".jpg", path.substr(path.size() - 4));
  EXPECT_EQ(0, intValue);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777u);
  ge::Image image;
  ASSERT_TRUE(image.initWithImageFile(path));
  EXPECT_EQ(kW, image.getWidth());
  EXPECT_EQ(kH, image.getHeight());
  // The middle pixel is row 50, column 80, so its index is 50 * 160 + 80 = 8080. JPEG is lossy,
  // hence the tolerance of 8 below.
  const unsigned char* p = image.getData() + (kH / 2 * kW + kW / 2) * (image.getBitPerPixel() / 8);
  EXPECT_NEAR(0, p[0], 8);
  EXPECT_NEAR(204, p[1], 8);
  EXPECT_NEAR(51, p[2], 8);

  // The data-object form with a given path.
  path.clear();
  const std::string given = tmp_.path() + "/given.jpg";
  KyUI::captureScreen(true, 10, 10, 40, 20, given);
  ASSERT_TRUE(runUntil([&] { return !path.empty(); }));
  EXPECT_EQ(given, path);
  // The first argument of captureScreen comes back as the notification's number: 0 for false
  // above, 1 for true here.
  EXPECT_EQ(1, intValue);
  ge::Image part;
  ASSERT_TRUE(part.initWithImageFile(given));
  // The design size has not been changed in this test, so 40 x 20 points give 40 x 20 pixels.
  EXPECT_EQ(40, part.getWidth());
  EXPECT_EQ(20, part.getHeight());
}

// The rectangle is given in window points: with a design size of twice the frame, the
// right half of the window is the right half of the frame.
TEST_F(KyCaptureGl, RectangleInWindowPointsOfAScaledDesign) {
  // The design is 320 x 200 points on a frame of 160 x 100 pixels, so one pixel spans two points
  // each way.
  view_->setDesignResolutionSize(kW * 2, kH * 2, ge::ResolutionPolicy::FIXED_HEIGHT);
  std::string path;
  ASSERT_TRUE(KyUI::KyNotificationCenter::getInstance()->addObserver(
      &target_, nullptr, [&](ge::Ref*, int, KyUI::KyNotificationData* d) { path = d->getString(); },
      KyUI::kCaptureMessage, nullptr));
  // Starts at point 160 and takes 160 x 200 points, which makes 80 x 100 pixels.
  KyUI::captureScreen(false, kW, 0, kW, kH * 2, "");
  ASSERT_TRUE(runUntil([&] { return !path.empty(); }));
  ge::Image half;
  ASSERT_TRUE(half.initWithImageFile(path));
  EXPECT_EQ(kW / 2, half.getWidth());
  EXPECT_EQ(kH, half.getHeight());
  path.clear();
  // The same halving turns 80 x 40 points into 40 x 20 pixels, now for a rectangle that touches no
  // edge.
  KyUI::captureScreen(false, 20, 20, 80, 40, "");
  ASSERT_TRUE(runUntil([&] { return !path.empty(); }));
  ge::Image part;
  ASSERT_TRUE(part.initWithImageFile(path));
  EXPECT_EQ(40, part.getWidth());
  EXPECT_EQ(20, part.getHeight());
}

// The window's shape in design points decides; the monitor's size and density the rest.
TEST_F(KyCaptureGl, ScreenQueriesReadTheDesignWindow) {
  struct Case {
    float width, height;
    bool largeLandscape, portrait;
  };
  // The cases sit close to the limits: a width of 1800 passes where 1799.9 fails, a square is
  // neither landscape nor portrait, and half a point more height than width is already portrait.
  const Case cases[] = {
      {1800, 1000, true, false},   {1799.9f, 1000, false, false}, {1800, 1800, false, false},
      {2400, 1799, true, false},   {960, 640, false, false},      {640, 960, false, true},
      {1000, 1000.5f, false, true},
  };
  for (const Case& c : cases) {
    view_->setDesignResolutionSize(c.width, c.height, ge::ResolutionPolicy::EXACT_FIT);
    EXPECT_EQ(c.largeLandscape, KyUI::isLargeLandscapeScreen()) << c.width << " x " << c.height;
    EXPECT_EQ(c.portrait, KyUI::isPortraitScreen()) << c.width << " x " << c.height;
  }
  const int monitor = view_->getMonitorIndex();
  const int dpi = ge::Device::getDPIOfScreen(monitor);
  ASSERT_GT(dpi, 0);
  // One inch is 25.4 mm, so the result must be the density itself, whatever monitor the test runs
  // on.
  EXPECT_EQ(dpi, KyUI::millimeterToPixel(25.4f));
  // At 96 dpi this would be 9600 / 254 = 37.8, cut to 37.
  EXPECT_EQ(dpi * 100 / 254, KyUI::millimeterToPixel(10.0f));  // truncated toward zero
  EXPECT_FLOAT_EQ(25.4f, KyUI::pixelToMillimeter(dpi));
  const float inches = ge::Device::getScreenDiagonalInches(monitor);
  // The expected answer comes from the real monitor's diagonal, and exactly 17 inches still counts
  // as small.
  EXPECT_EQ(inches <= 17.0f, KyUI::isSmallScreen()) << inches;
}

}  // namespace
