#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "engine/platform/UserDefault.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

const char* const kProgram = ZX_PROGRAM;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(Entry, WithoutDisplayExitsWithOneAndOneLineReason) {
  zxtest::RunResult r = zxtest::run({"env", "-u", "DISPLAY", kProgram}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
  const std::string out = trim(r.output);
  EXPECT_NE(std::string::npos, out.find("display")) << out;
  EXPECT_EQ(std::string::npos, out.find('\n')) << out;
}

TEST(Entry, UnreachableDisplayExitsWithOne) {
  zxtest::RunResult r = zxtest::run({"env", "DISPLAY=:987", kProgram}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
}

// A program without its resource folder beside it says so in one line.
TEST(Entry, MissingResourceFolderExitsWithOneAndOneLineReason) {
  zxtest::TempDir dir;
  const std::string copy = dir.file("zerbanix");
  ASSERT_EQ(0, zxtest::run({"cp", kProgram, copy}).exitCode);
  zxtest::RunResult r = zxtest::run({"env", "DISPLAY=:987", copy}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
  const std::string out = trim(r.output);
  EXPECT_NE(std::string::npos, out.find("resource folder")) << out;
  EXPECT_EQ(std::string::npos, out.find('\n')) << out;
}

// The whole program in a network namespace of its own with only loopback up, so nothing it
// starts reaches another address; no sound device.
class ProgramGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    for (const char* tool : {"xdotool", "import", "convert", "unshare", "ip"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    ASSERT_EQ(0, zxtest::run({"unshare", "-n", "true"}).exitCode) << "no network namespaces";
  }
  void TearDown() override { ge::UserDefault::destroyInstance(); }

  // With the address sanitizer, Mesa's software driver is loaded from the start so that it
  // is still there when the leak check names what it keeps at exit.
  static std::string preload() {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    zxtest::RunResult ldd = zxtest::run({"ldd", kProgram}, 20);
    std::smatch m;
    if (access(driver.c_str(), R_OK) != 0 ||
        !std::regex_search(ldd.output, m, std::regex(R"(=> (\S*libasan\.so\S*))")))
      return "LD_PRELOAD=";
    return "LD_PRELOAD=" + m[1].str() + " " + driver;
  }

  // Starts the program and returns its window id ("" when none appeared).
  std::string start(const std::string& log) {
    if (!program_.start({"env", "ALSOFT_DRIVERS=null", "unshare", "-n", "sh", "-c",
                         "ip link set lo up && exec env \"$1\" \"$0\"", kProgram, preload()},
                        log))
      return "";
    zxtest::RunResult found =
        zxtest::run({"timeout", "30", "xdotool", "search", "--sync", "--pid",
                     std::to_string(program_.pid()), "--name", "Zerbanix"},
                    35);
    if (found.exitCode != 0) return "";
    return trim(found.output.substr(0, found.output.find('\n')));
  }

  // The window's centre pixel as "r,g,b", waiting up to the seconds for the wanted one.
  std::string waitForCentre(const std::string& window, const std::string& wanted, int tenths) {
    std::string last;
    const std::string shot = home.path() + "/shot.png";
    for (int i = 0; i < tenths; ++i) {
      if (zxtest::run({"import", "-window", window, shot}, 20).exitCode == 0) {
        zxtest::RunResult pixel =
            zxtest::run({"convert", shot, "-gravity", "center", "-crop", "1x1+0+0", "-depth",
                         "8", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                         "info:"},
                        20);
        last = trim(pixel.output);
        if (last == wanted) return last;
      }
      zxtest::run({"sleep", "0.1"});
    }
    return last;
  }

  static std::string geometry(const std::string& window) {
    zxtest::RunResult r = zxtest::run({"xdotool", "getwindowgeometry", window}, 20);
    std::smatch m;
    const std::string out = r.output;
    if (!std::regex_search(out, m, std::regex(R"(Position: (-?\d+),(-?\d+).*\n.*Geometry: (\d+)x(\d+))")))
      return out;
    return m[1].str() + "," + m[2].str() + " " + m[3].str() + "x" + m[4].str();
  }

  static std::string logOf(const std::string& path) {
    std::string text;
    zxtest::readFile(path, &text);
    return text;
  }

  zxtest::TempHome home;
  zxtest::Background program_;
};

// Start image, then the home scene; a moved and resized frame is kept for the next start.
TEST_F(ProgramGl, StartsAsTheProductAndRestoresTheWindowFrame) {
  const std::string window = start(home.path() + "/first.log");
  ASSERT_FALSE(window.empty()) << "no window: " << logOf(home.path() + "/first.log");
  EXPECT_EQ("0,0 960x640", geometry(window));
  zxtest::RunResult name = zxtest::run({"xdotool", "getwindowname", window}, 20);
  EXPECT_EQ("Zerbanix", trim(name.output));
  // The start image is dark; the home scene's panel is light.
  const std::string first = waitForCentre(window, "", 1);
  EXPECT_LT(std::atoi(first.c_str()), 80) << first;
  EXPECT_EQ("18,22,29", waitForCentre(window, "18,22,29", 150));

  ASSERT_EQ(0, zxtest::run({"xdotool", "windowmove", window, "120", "90"}).exitCode);
  ASSERT_EQ(0, zxtest::run({"xdotool", "windowsize", window, "1000", "700"}).exitCode);
  for (int i = 0; i < 50 && geometry(window) != "120,90 1000x700"; ++i)
    zxtest::run({"sleep", "0.1"});
  zxtest::run({"sleep", "0.5"});  // a few frames notice the change
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/first.log");

  ge::UserDefault::destroyInstance();
  using KyUI::UILocalConfig;
  EXPECT_EQ("1", UILocalConfig::getStringForKey("app_init_db", "", true));
  EXPECT_EQ(1000, UILocalConfig::getIntegerForKey("app_frame_inited_width", 0, true));
  EXPECT_EQ(700, UILocalConfig::getIntegerForKey("app_frame_inited_height", 0, true));
  // The start-up job opened the study and statistics databases in the data folder.
  for (const char* file : {"dr/dicom/dicomDB", "dr/statDB"})
    EXPECT_EQ(0, access((home.path() + "/Documents/" + file).c_str(), R_OK)) << file;

  const std::string again = start(home.path() + "/second.log");
  ASSERT_FALSE(again.empty()) << "no window the second time";
  EXPECT_EQ("120,90 1000x700", geometry(again));
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/second.log");
}

}  // namespace
