// Screen capture of a known frame, read back through ImageMagick.
#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/base/AsyncTaskPool.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/platform/UtilsCapture.h"
#include "tests/engine/platform/ServiceDoubles.h"
#include "tests/support/DisplayRetry.h"
#include "tests/support/GLTestContext.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

// The window, the pattern and the GL viewport all use this size at scale 1, so one pattern pixel
// lands on one framebuffer pixel and the expected clip sizes can be worked out from it.
constexpr int kW = 320;
constexpr int kH = 200;

// The hooks do nothing, since the tests run frames themselves through Director::mainLoop().
class CaptureApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override { return true; }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

// Bottom row first, as GL stores it: every pixel differs from its neighbours.
std::vector<unsigned char> pattern() {
  std::vector<unsigned char> p(kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned char* px = &p[(y * kW + x) * 4];
      // The cast wraps at 256, and x * 7 wraps with it, so columns 0 and 256 of a row look alike.
      // Direct neighbours still differ, which is enough to show a picture shifted by one pixel.
      px[0] = static_cast<unsigned char>(x);
      px[1] = static_cast<unsigned char>(y);
      px[2] = static_cast<unsigned char>((x * 7 + y * 13) & 0xff);
      px[3] = 255;
    }
  return p;
}

// What one capture reported. The call count tells "not told yet" from "failed", because ok is
// false in both cases.
struct Result {
  int calls = 0;
  bool ok = false;
  std::string path;
};

// Stands in for the renderer: every frame draws the pattern.
class PatternRenderer : public zxtest::NullRenderServices {
 public:
  // With identity matrices, (-1, -1) is the lower left corner of the viewport. glDrawPixels()
  // fills rightwards and upwards from there, so the first row of the frame becomes the bottom row
  // on screen. A raster position outside the clip volume would draw nothing.
  void render() override {
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRasterPos2f(-1, -1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDrawPixels(kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
  }
  std::vector<unsigned char> frame = pattern();
};

class CaptureGl : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp() early. The test body is then skipped but TearDown() still runs,
  // so that must cope with a director that was never asked for.
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    ge::connectEventDispatcher();
    ge::setRenderServices(&renderer);
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
    view = zxtest::retryWhileDisplayBusy(
        [] { return ge::GLViewImpl::createWithRect("CaptureGl", ge::Rect(0, 0, kW, kH), 1.0f); });
    ASSERT_NE(nullptr, view) << ge::GLViewImpl::getLastError();
    zxtest::pinLoadedLibraries();
    director = ge::Director::getInstance();
    director->setOpenGLView(view);
    frame = renderer.frame;
  }
  void TearDown() override {
    // After end() one more mainLoop() runs while the renderer is still registered. The
    // registration points at a member of this fixture, so it is cleared before the fixture is
    // destroyed.
    if (ge::Director::exists()) {
      ge::Director::getInstance()->end();
      ge::Director::getInstance()->mainLoop();
    }
    ge::setRenderServices(nullptr);
    ge::disconnectEventDispatcher();
  }
  // Each turn runs a frame, then waits up to 2 ms for window events. done() is asked once more
  // after the loop, so it must bear repeated calls; a condition met by the last frame still
  // counts.
  template <class F>
  bool runUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      director->mainLoop();
      glfwWaitEventsTimeout(0.002);
    }
    return done();
  }
  // The callback writes through the pointer, so the Result must live until the capture has
  // reported.
  std::function<void(bool, const std::string&)> into(Result* r) {
    return [r](bool ok, const std::string& path) {
      ++r->calls;
      r->ok = ok;
      r->path = path;
    };
  }
  // The file's pixels as RGBA rows, top first, through ImageMagick.
  std::vector<unsigned char> readBack(const std::string& path, int* w, int* h) {
    // The function returns a value, so it can only use EXPECT. If identify prints no numbers, w
    // and h keep the caller's zeros and the size checks fail.
    zxtest::RunResult size = zxtest::run({"identify", "-format", "%w %h", path}, 30);
    EXPECT_EQ(0, size.exitCode) << size.output;
    sscanf(size.output.c_str(), "%d %d", w, h);
    zxtest::RunResult raw = zxtest::run({"convert", path, "-depth", "8", "rgba:-"}, 30);
    EXPECT_EQ(0, raw.exitCode);
    return std::vector<unsigned char>(raw.output.begin(), raw.output.end());
  }
  // Compares the saved image with the pattern's rectangle (GL origin x0, y0).
  void expectMatches(const std::vector<unsigned char>& got, int w, int h, int x0, int y0) {
    // This comes before the loops because they index the buffer by w and h.
    ASSERT_EQ(static_cast<size_t>(w * h * 4), got.size());
    int wrong = 0;
    for (int row = 0; row < h && wrong < 5; ++row)
      for (int x = 0; x < w && wrong < 5; ++x) {
        // The file starts with the top row, the pattern with the bottom one. For y0 = 180 and h =
        // 20, row 0 maps to 199 and row 19 to 180.
        const int glY = y0 + h - 1 - row;
        const unsigned char* want = &frame[(glY * kW + x0 + x) * 4];
        const unsigned char* have = &got[(row * w + x) * 4];
        // Only the colour channels are compared. A wrong pixel is reported once, at its first
        // differing channel, and five such pixels end the search.
        for (int k = 0; k < 3; ++k)
          if (want[k] != have[k]) {
            ADD_FAILURE() << "pixel (" << x << ", " << row << ") channel " << k << ": "
                          << int(have[k]) << " instead of " << int(want[k]);
            ++wrong;
            break;
          }
      }
  }

  CaptureApp app;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  PatternRenderer renderer;
  std::vector<unsigned char> frame;
  zxtest::TempDir dir;
};

TEST_F(CaptureGl, WholeFrameIsSavedAsPngPixelForPixel) {
  Result r;
  ge::utils::captureScreen(into(&r), dir.file("whole.png"));
  Result ignored;
  ge::utils::captureScreen(into(&ignored), dir.file("second.png"));  // same frame: ignored
  ASSERT_TRUE(runUntil([&] { return r.calls > 0; }));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(dir.file("whole.png"), r.path);
  // Three more frames give a late answer to the second request the chance to arrive.
  for (int i = 0; i < 3; ++i) director->mainLoop();
  EXPECT_EQ(0, ignored.calls);

  int w = 0, h = 0;
  std::vector<unsigned char> got = readBack(r.path, &w, &h);
  EXPECT_EQ(kW, w);
  EXPECT_EQ(kH, h);
  expectMatches(got, w, h, 0, 0);
}

TEST_F(CaptureGl, RectangleIsClippedToTheFrameBuffer) {
  Result r;
  // Of the 100 x 100 asked for, 320 - 300 = 20 columns and 200 - 180 = 20 rows lie inside.
  ge::utils::captureScreen(into(&r), dir.file("corner.png"), 300, 180, 100, 100);
  ASSERT_TRUE(runUntil([&] { return r.calls > 0; }));
  ASSERT_TRUE(r.ok);
  int w = 0, h = 0;
  std::vector<unsigned char> got = readBack(r.path, &w, &h);
  EXPECT_EQ(20, w);
  EXPECT_EQ(20, h);
  expectMatches(got, w, h, 300, 180);

  // A negative origin starts at 0; the size asked for is kept.
  Result below;
  ge::utils::captureScreen(into(&below), dir.file("below.png"), -10, -5, 30, 20);
  ASSERT_TRUE(runUntil([&] { return below.calls > 0; }));
  ASSERT_TRUE(below.ok);
  got = readBack(below.path, &w, &h);
  EXPECT_EQ(30, w);
  EXPECT_EQ(20, h);
  expectMatches(got, w, h, 0, 0);
}

TEST_F(CaptureGl, RelativeNameGoesUnderTheWritablePath) {
  ge::FileUtils::getInstance()->setWritablePath(dir.path() + "/");
  Result r;
  ge::utils::captureScreen(into(&r), "relative.png", 0, 0, 8, 8);
  ASSERT_TRUE(runUntil([&] { return r.calls > 0; }));
  ge::FileUtils::getInstance()->setWritablePath("");
  EXPECT_TRUE(r.ok);
  // The callback gets the full path, not the relative name that was passed in.
  EXPECT_EQ(dir.file("relative.png"), r.path);
  std::string bytes;
  EXPECT_TRUE(zxtest::readFile(dir.file("relative.png"), &bytes));
  EXPECT_EQ(0u, bytes.find("\x89PNG"));
}

TEST_F(CaptureGl, FailedCaptureReleasesItsMark) {
  Result outside;
  // The rectangle lies wholly outside the 320 x 200 frame, so clipping leaves no pixels. The next
  // capture fails for another reason: its folder does not exist.
  ge::utils::captureScreen(into(&outside), dir.file("outside.png"), 1000, 1000, 10, 10);
  ASSERT_TRUE(runUntil([&] { return outside.calls > 0; }));
  EXPECT_FALSE(outside.ok);

  Result unwritable;
  ge::utils::captureScreen(into(&unwritable), dir.file("no/such/folder.png"));
  ASSERT_TRUE(runUntil([&] { return unwritable.calls > 0; }));
  EXPECT_FALSE(unwritable.ok);

  Result next;
  ge::utils::captureScreen(into(&next), dir.file("next.png"), 0, 0, 16, 8);
  ASSERT_TRUE(runUntil([&] { return next.calls > 0; }));
  EXPECT_TRUE(next.ok) << "the failures left no capture marked running";
}

// The save is the task pool's input/output job: while that queue has stopped nothing is
// saved and the caller hears of it at once; a pool started again saves the next capture.
TEST_F(CaptureGl, StoppedInputOutputQueueFailsTheCaptureAtOnce) {
  ge::AsyncTaskPool::getInstance()->getTasks(ge::AsyncTaskPool::TaskType::TASK_IO).stop();
  Result r;
  ge::utils::captureScreen(into(&r), dir.file("stopped.png"));
  // The result is kept and asserted only after the pool is destroyed; otherwise a failure would
  // leave the stopped queue to later tests.
  const bool told = runUntil([&] { return r.calls > 0; });
  ge::AsyncTaskPool::destroyInstance();   // the next capture gets a pool that runs
  ASSERT_TRUE(told);
  EXPECT_EQ(1, r.calls);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(dir.file("stopped.png"), r.path);
  struct stat st;
  EXPECT_NE(0, stat(dir.file("stopped.png").c_str(), &st));

  Result next;
  ge::utils::captureScreen(into(&next), dir.file("next.png"), 0, 0, 16, 8);
  ASSERT_TRUE(runUntil([&] { return next.calls > 0; }));
  EXPECT_TRUE(next.ok) << "the failure left no capture marked running";
}

// While one capture is being saved, a second read fails at once with its own file name.
TEST_F(CaptureGl, ReadWhileASaveIsRunningFailsAtOnce) {
  // onCaptureScreen() is called directly here instead of through captureScreen(), so a frame has
  // to be drawn beforehand.
  director->mainLoop();
  Result first, second;
  ge::utils::onCaptureScreen(into(&first), dir.file("first.png"), 0, 0, 8, 8);
  ge::utils::onCaptureScreen(into(&second), dir.file("second.png"), 0, 0, 8, 8);
  EXPECT_EQ(0, first.calls) << "its completion waits for the save";
  ASSERT_EQ(1, second.calls);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(dir.file("second.png"), second.path);
  ASSERT_TRUE(runUntil([&] { return first.calls > 0; }));
  EXPECT_TRUE(first.ok);
}

}  // namespace
