#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

// Sanitizer settings every test executable runs with, whoever starts it.
extern "C" const char* __asan_default_options() { return "detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
// Leaks inside system libraries that tests load but do not own.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libGLX\n"
         "leak:libGLX_mesa\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:swrast_dri\n"
         "leak:libX11\n"
         "leak:libxcb\n"
         "leak:libfontconfig\n"
         "leak:libglfw\n"
         "leak:libdbus\n";
}
// OpenAL Soft's mixer thread reads what the API calls wrote, ordered by the library's own
// atomics, which ThreadSanitizer cannot see in an uninstrumented library.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so\n"; }

namespace {

bool isDrawingSuite(const char* suite) {
  const size_t n = std::strlen(suite);
  return std::strstr(suite, "Gl/") != nullptr || (n >= 2 && std::strcmp(suite + n - 2, "Gl") == 0);
}

int pinLibrary(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  if (name && *name) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return 0;
}

// Mesa's driver keeps a few allocations until it is unloaded; once unloaded, its frames
// cannot be named (the suppressions above would miss them) and the leak checker's tracer
// can crash on its thread-local storage at exit. Tests that draw keep the driver, and
// every library loaded while they ran, loaded for the life of the process.
class PinGLDriver : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    if (!isDrawingSuite(info.test_suite_name()) || pinnedDriver_) return;
    pinnedDriver_ = true;
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                               "/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0"})
      dlopen(driver, RTLD_LAZY | RTLD_NODELETE);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (isDrawingSuite(info.test_suite_name())) dl_iterate_phdr(pinLibrary, nullptr);
  }
  bool pinnedDriver_ = false;
};

bool drawsAnything() {
  const ::testing::UnitTest* all = ::testing::UnitTest::GetInstance();
  for (int i = 0; i < all->total_test_suite_count(); ++i) {
    const ::testing::TestSuite* suite = all->GetTestSuite(i);
    if (suite->test_to_run_count() > 0 && isDrawingSuite(suite->name())) return true;
  }
  return false;
}

int lockDisplay(const std::string& display, bool wait) {
  const std::string path = "/tmp/zx-test-display" + display.substr(display.find(':') + 1) + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return -1;
}

// Drawing tests share a display with nothing else that draws: windows, focus and the
// pointer are the display's. Where the test script started several displays
// (ZX_TEST_DISPLAYS=":91 :92 ...", or with commas), a process that draws takes a free one for its life,
// so that drawing tests run side by side; else it waits its turn for DISPLAY's. The lock
// is held by this process only (not by the programs it starts).
void takeFreeDisplay() {
  std::vector<std::string> displays;
  if (const char* list = std::getenv("ZX_TEST_DISPLAYS")) {
    std::string names(list);
    std::replace(names.begin(), names.end(), ',', ' ');  // ":91 :92" or ":91,:92"
    std::istringstream in(names);
    for (std::string d; in >> d;) displays.push_back(d);
  }
  for (const std::string& d : displays) {
    if (lockDisplay(d, false) >= 0) {
      ::setenv("DISPLAY", d.c_str(), 1);
      return;
    }
  }
  if (!displays.empty()) {
    // More drawing processes than displays: wait for the first.
    lockDisplay(displays.front(), true);
    ::setenv("DISPLAY", displays.front().c_str(), 1);
    return;
  }
  if (const char* display = std::getenv("DISPLAY")) lockDisplay(display, true);
}

void takeDisplay() {
  // A test run by another test (a second account, a child of a death test) draws on its
  // parent's display, whose lock the parent holds.
  if (const char* held = std::getenv("ZX_TEST_DISPLAY_HELD")) {
    ::setenv("DISPLAY", held, 1);
    return;
  }
  takeFreeDisplay();
  if (const char* display = std::getenv("DISPLAY")) ::setenv("ZX_TEST_DISPLAY_HELD", display, 1);
}

// The tests to run are known only once the run has applied the filter: the display is
// taken then, before the first test starts.
class TakeDisplay : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    if (drawsAnything()) takeDisplay();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TakeDisplay);
  ::testing::UnitTest::GetInstance()->listeners().Append(new PinGLDriver);
  return RUN_ALL_TESTS();
}
