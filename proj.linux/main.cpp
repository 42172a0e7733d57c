// Process entry of the desktop program on Linux (GLFW on X11).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "application/browse/browseLinks.h"
#include "application/browse/patientList.h"
#include "application/cloud/panels/cloudLinks.h"
#include "public/kyui/KyResponseWindow.h"
#include "application/dicom/dicomScreens.h"
#include "application/remoteview/httpServerNode.h"
#include "application/shell/AppConfig.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/mainUI.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "engine/services/EngineServices.h"
#include "public/kyui/KyLibrary.h"
#include "public/kyui/KyPlatformFunctions.h"
// Last: Xlib's macros clash with names of the headers above.
#include <X11/Xlib.h>

namespace {

std::atomic<bool> g_closeRequested{false};

void onTerminate(int) { g_closeRequested = true; }

// Tests only: ZX_TEST_DEVICE=tablet or phone makes the platform queries answer as on that
// device (the phone with the portrait layout), so the program opens those viewers.
void applyTestDevice() {
  const char* device = std::getenv("ZX_TEST_DEVICE");
  if (device == nullptr) return;
  if (std::strcmp(device, "tablet") == 0) {
    KyUI::TEST_setDeviceKind(1);
  } else if (std::strcmp(device, "phone") == 0) {
    KyUI::TEST_setDeviceKind(2);
    AppConfig::TEST_setPortraitLayout(true);
  }
}

// The delegate of the program, with a termination request closing the window like the
// user would.
class LinuxDelegate : public AppDelegate {
 public:
  bool applicationDidFinishLaunching() override {
    if (!AppDelegate::applicationDidFinishLaunching()) return false;
    ge::Director::getInstance()->getScheduler()->schedulePerFrame(
        [](float) {
          if (g_closeRequested) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
        },
        &g_closeRequested, 0, false);
    return true;
  }
  void shutdownServices() override {
    httpServerNode::stopServer();
    AppDelegate::shutdownServices();
  }
};

}  // namespace

int main() {
  // The viewer's worker threads each drive X windows of their own: before any Xlib call.
  XInitThreads();
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGINT, onTerminate);
  ge::connectEngineServices();
  KyUI::initLibrary();
  applyTestDevice();
  mainUI::setHomeScene(&patientList::createScene);
  installDicomScreens();
  installCloudLinks();
  browseLinks::get().startWebServer = [](ge::Node* scene, const std::string& port) {
    if (httpServerNode* node = httpServerNode::create()) {
      scene->addChild(node);
      node->start(port);
    }
  };
  dcmConfig::remoteViewPassword = &httpServerNode::viewerPassword;
  int status = 0;
  {
    LinuxDelegate app;
    status = app.run();
  }
  ge::disconnectEngineServices();
  return status;
}
