// Process entry of the desktop program on Linux (GLFW on X11).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "engine/base/Scheduler.h"
#include "engine/platform/Application.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/services/EngineServices.h"
#include "public/kyui/KyMainScheduler.h"
// Last: Xlib's macros clash with names of the headers above.
#include <X11/Xlib.h>

namespace {

std::atomic<bool> g_closeRequested{false};

void onTerminate(int) { g_closeRequested = true; }

// Opens the window and runs the director with an empty scene until the application
// shell takes over the launch.
class StartupDelegate : public ge::Application {
 public:
  void initGLContextAttrs() override {
    ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  }

  bool applicationDidFinishLaunching() override {
    ge::GLViewImpl* view = ge::GLViewImpl::createWithRect("Zerbanix", ge::Rect(0, 0, 960, 640));
    if (!view) {
      std::fprintf(stderr, "zerbanix: cannot start: %s\n",
                   ge::GLViewImpl::getLastError().c_str());
      return false;
    }
    ge::Director* director = ge::Director::getInstance();
    // Worker results and notifications reach the main thread through the frame loop.
    KyUI::setMainScheduler(director->getScheduler());
    director->setOpenGLView(view);
    director->setAnimationInterval(1.0f / 60);
    // A termination request closes the window like the user would.
    director->getScheduler()->schedulePerFrame(
        [](float) {
          if (g_closeRequested) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        },
        &g_closeRequested, 0, false);
    return true;
  }

  // The director's last step before its scheduler goes.
  void cleanup() override { KyUI::setMainScheduler(nullptr); }

  void applicationDidEnterBackground() override {}
  void applicationWillEnterForeground() override {}
};

}  // namespace

int main() {
  // The viewer's worker threads each drive X windows of their own: before any Xlib call.
  XInitThreads();
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGINT, onTerminate);
  ge::connectEngineServices();
  int status = 0;
  {
    StartupDelegate app;
    status = app.run();
  }
  ge::disconnectEngineServices();
  return status;
}
