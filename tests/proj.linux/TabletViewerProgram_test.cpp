// The whole program as on a tablet (ZX_TEST_DEVICE), in its own network namespace, driven
// like a user: the example CT from the study list opens the tablet viewer, not the desktop
// one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

const std::string kTabletProgram = zxtest::binaryPath(ZX_PROGRAM);

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class TabletViewerProgramGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    for (const char* tool : {"xdotool", "import", "convert", "unshare", "ip", "sqlite3"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    ASSERT_EQ(0, zxtest::run({"unshare", "-n", "true"}).exitCode) << "no network namespaces";
  }

  // With the address sanitizer, Mesa's software driver is loaded from the start so that it
  // is still there when the leak check names what it keeps at exit.
  static std::string preload() {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    zxtest::RunResult ldd = zxtest::run({"ldd", kTabletProgram}, 20);
    std::smatch m;
    if (access(driver.c_str(), R_OK) != 0 ||
        !std::regex_search(ldd.output, m, std::regex(R"(=> (\S*libasan\.so\S*))")))
      return "LD_PRELOAD=";
    return "LD_PRELOAD=" + m[1].str() + " " + driver;
  }

  bool start(const std::string& log) {
    if (!program.start({"env", "ALSOFT_DRIVERS=null", "ZX_TEST_DEVICE=tablet", "unshare", "-n", "sh", "-c",
                        "ip link set lo up && exec env \"$1\" \"$0\"", kTabletProgram, preload()},
                       log))
      return false;
    zxtest::RunResult found = zxtest::run(
        {"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(program.pid()), "--name", "Zerbanix"},
        35);
    if (found.exitCode != 0) return false;
    window = trimmed(found.output.substr(0, found.output.find('\n')));
    return !window.empty();
  }
  // A click, then a pause for the frames after it (none where a wait on them follows).
  void click(int x, int y, bool pause = true) {
    zxtest::run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    if (pause) zxtest::run({"sleep", "1"});
  }
  bool shot(const std::string& path) { return zxtest::run({"import", "-window", window, path}, 30).exitCode == 0; }
  // Mean of a box of the last shot as "r,g,b" (0..255 each).
  std::string mean(const std::string& file, int x, int y, int w, int h) {
    return trimmed(zxtest::run({"convert", file, "-crop",
                                std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                    std::to_string(y),
                                "+repage", "-scale", "1x1!", "-depth", "8", "-format",
                                "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"},
                               20)
                       .output);
  }
  std::string pixel(int x, int y) {
    const std::string file = home.path() + "/probe.png";
    return shot(file) ? mean(file, x, y, 1, 1) : "";
  }
  std::string sql(const std::string& statement) {
    return trimmed(zxtest::run({"sqlite3", home.path() + "/Documents/dr/dicom/dicomDB", statement}, 20).output);
  }
  template <class Pred>
  bool waitFor(Pred pred, int seconds) {
    for (int i = 0; i < seconds * 2; ++i) {
      if (pred()) return true;
      zxtest::run({"sleep", "0.5"});
    }
    return pred();
  }
  static std::string logOf(const std::string& path) {
    std::string text;
    zxtest::readFile(path, &text);
    return text;
  }

  zxtest::TempHome home;
  zxtest::Background program;
  std::string window;
};

// The 960 x 640 window at 96 dpi: design points are 0.567 pixels, so the tablet's 80-point
// tool column is 45 pixels wide and its window area starts at 46; the desktop viewer's
// column would be 172 pixels wide.
TEST_F(TabletViewerProgramGl, TheStudyListOpensTheTabletViewerWithTheSeries) {
  const std::string log = home.path() + "/program.log";
  ASSERT_TRUE(start(log)) << logOf(log);
  // The first run imports the example study.
  ASSERT_TRUE(waitFor([&] { return sql("select count() from image") == "24"; }, 120)) << logOf(log);
  ASSERT_TRUE(waitFor([&] { return pixel(300, 500) == "255,255,255"; }, 60)) << "the patient table";
  click(150, 95);  // the example patient
  ASSERT_TRUE(waitFor([&] { return pixel(700, 90) == "160,218,255"; }, 30)) << "its series row";
  click(768, 21, false);  // start
  const std::string file = home.path() + "/viewer.png";
  // Below its tool panel the tablet's column is plain; right of it, where the desktop
  // viewer's column would be, lies the window area's black; the slice is drawn.
  std::string column, beside, centre;
  bool tablet = false;
  for (int i = 0; i < 60 && !tablet; ++i) {
    zxtest::run({"sleep", "0.5"});
    if (!shot(file)) continue;
    column = mean(file, 5, 560, 35, 60);
    beside = mean(file, 60, 450, 100, 80);
    centre = mean(file, 380, 220, 200, 200);
    tablet = column == "27,33,40" && beside == "0,0,0" && std::atoi(centre.c_str()) > 10;
  }
  zxtest::run({"mkdir", "-p", "screens"});
  zxtest::run({"cp", file, "screens/tablet-viewer-program.png"});
  EXPECT_TRUE(tablet) << "column " << column << ", beside it " << beside << ", centre " << centre;
  EXPECT_EQ(0, program.stop()) << logOf(log);
}

}  // namespace
