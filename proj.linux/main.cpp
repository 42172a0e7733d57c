// Process entry of the desktop program on Linux (GLFW on X11).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "application/browse/patientList.h"
#include "application/shell/AppConfig.h"
#include "application/shell/dataFolder.h"
#include "application/startup/AppDelegate.h"
#include "application/startup/programLog.h"
#include "engine/2d/Scene.h"
#include "engine/base/MessageBox.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"
#include "engine/services/EngineServices.h"
#include "public/kyui/KyLibrary.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyPlatformFunctions.h"
// Last: Xlib's macros clash with names of the headers above.
#include <X11/Xlib.h>

namespace {

std::atomic<bool> g_closeRequested{false};

void onTerminate(int) { g_closeRequested = true; }

const char kUsage[] =
    "Usage: zerbanix [OPTION]... [PATH]...\n"
    "View DICOM studies and exchange them with DICOM nodes. Each PATH (a folder, a DICOM\n"
    "file or a zip archive of DICOM files) is imported into the library, as the Import\n"
    "button does, once the home screen shows.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             the arguments after it are paths, even when they begin with '-'\n";

// What the command line asks for: a message and an exit code, or a run with imports.
struct CommandLine {
  bool exitNow = false;
  int status = 0;
  std::vector<std::string> paths;
};

// A relative path is taken from the folder the program was started in.
std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[PATH_MAX];
  if (::getcwd(folder, sizeof folder) == nullptr) return path;
  return std::string(folder) + "/" + path;
}

CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "-h" || arg == "--help")) {
      std::fputs(kUsage, stdout);
      line.exitNow = true;
      return line;
    } else if (options && (arg == "-V" || arg == "--version")) {
      std::printf("zerbanix %s\n", AppConfig::kVersion);
      line.exitNow = true;
      return line;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "zerbanix: unknown option '%s'\n", arg.c_str());
      std::fputs(kUsage, stderr);
      line.exitNow = true;
      line.status = 2;
      return line;
    } else if (!arg.empty()) {
      line.paths.push_back(absolutePath(arg));
    }
  }
  return line;
}

// One copy of the program per data folder: a second one would import into the same folders
// and study database as the first and write the settings over its. The lock is held until
// the process ends (children do not inherit it). False when another copy holds it; a folder
// or file system that cannot be locked does not stop the program.
bool lockDataFolder() {
  if (!dataFolder::prepare()) return true;
  const std::string path = dataFolder::root() + ".zerbanix-lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open: the lock with it
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  if (!held) return true;
  const std::string text = "Zerbanix is already running on the data folder " + dataFolder::root() +
                           ".\nClose it before starting another copy.";
  ge::MessageBox(text.c_str(), "Zerbanix");
  return false;
}

// The delegate of the program, with a termination request closing the window like the
// user would, and the paths of the command line imported once the home screen shows.
class LinuxDelegate : public AppDelegate {
 public:
  explicit LinuxDelegate(std::vector<std::string> imports) : imports_(std::move(imports)) {}

  bool applicationDidFinishLaunching() override {
    if (!AppDelegate::applicationDidFinishLaunching()) return false;
    ge::Director::getInstance()->getScheduler()->schedulePerFrame(
        [this](float) {
          if (g_closeRequested) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
          if (!imports_.empty() && homeSceneShows()) importPaths();
        },
        &g_closeRequested, 0, false);
    return true;
  }
 private:
  static bool homeSceneShows() {
    ge::Scene* scene = ge::Director::getInstance()->getRunningScene();
    if (scene == nullptr) return false;
    for (ge::Node* child : scene->getChildren())
      if (dynamic_cast<patientList*>(child) != nullptr) return true;
    return false;
  }
  // Each path goes to the home screen as a file opened with the program (2027, object id 0),
  // which imports it as its Import button does.
  void importPaths() {
    for (const std::string& path : imports_) {
      if (::access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "zerbanix: cannot import %s: no such file or folder\n", path.c_str());
        continue;
      }
      KyUI::KyNotificationCenter::getInstance()->postStringNotification(
          nullptr, AppDelegate::kFileOpened, path, nullptr, false);
    }
    imports_.clear();
  }

  std::vector<std::string> imports_;
};

}  // namespace

int main(int argc, char** argv) {
  // Help, version and errors of the command line need no display.
  CommandLine line = readCommandLine(argc, argv);
  if (line.exitNow) return line.status;
  if (!lockDataFolder()) return 1;
  // The viewer's worker threads each drive X windows of their own: before any Xlib call.
  XInitThreads();
  std::signal(SIGTERM, onTerminate);
  std::signal(SIGINT, onTerminate);
  programLog::startInDataFolder();
  ge::connectEngineServices();
  KyUI::initLibrary();
#ifdef ZX_TEST_DEVICE_PROGRAM
  // The tests' build of the program: ZX_TEST_DEVICE=tablet or phone answers the platform
  // queries as that device. The program itself has no such switch.
  AppDelegate::applyTestDevice(std::getenv("ZX_TEST_DEVICE"));
#endif
  int status = 0;
  {
    LinuxDelegate app(std::move(line.paths));
    status = app.run();
  }
  ge::disconnectEngineServices();
  programLog::stop();
  return status;
}
