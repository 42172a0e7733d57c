// Prints how long the main loop takes for 120 frames at 1/60 s in a real window.
#include <chrono>
#include <cstdio>

#include "engine/base/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLViewImpl.h"
#include "tests/support/GLTestContext.h"

namespace {

using Clock = std::chrono::steady_clock;

class PacingApp : public ge::Application {
 public:
  bool applicationDidFinishLaunching() override {
    ge::GLViewImpl* view = ge::GLViewImpl::createWithRect("Frame pacing", ge::Rect(0, 0, 320, 200));
    if (!view) {
      std::fprintf(stderr, "frame pacing: %s\n", ge::GLViewImpl::getLastError().c_str());
      return false;
    }
    ge::Director* director = ge::Director::getInstance();
    director->setOpenGLView(view);
    director->setAnimationInterval(1.0f / 60);
    director->getScheduler()->schedulePerFrame(
        [this](float) {
          if (frames_ == 0) start_ = Clock::now();
          // Once a frame has drawn, the driver's libraries stay loaded to the end, so that
          // the leak check can still read them.
          if (frames_ == 1) zxtest::pinLoadedLibraries();
          if (frames_ == kFrames) {
            seconds_ = std::chrono::duration<double>(Clock::now() - start_).count();
            ge::Director::getInstance()->end();
          }
          ++frames_;
        },
        this, 0, false);
    return true;
  }
  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}

  static constexpr int kFrames = 120;
  int frames_ = 0;
  double seconds_ = 0;
  Clock::time_point start_;
};

}  // namespace

int main() {
  PacingApp app;
  const int rc = app.run();
  if (rc != 0) return rc;
  if (app.frames_ <= PacingApp::kFrames) {
    std::fprintf(stderr, "frame pacing: the loop stopped after %d frames\n", app.frames_);
    return 1;
  }
  std::printf("%d frames at 1/60 s took %.3f s (%.2f ms per frame)\n", PacingApp::kFrames,
              app.seconds_, app.seconds_ * 1000.0 / PacingApp::kFrames);
  return 0;
}
