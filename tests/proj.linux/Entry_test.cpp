#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// The window opens, shows the cleared frame, and a close request ends the program with 0.
TEST(EntryGl, WindowOpensShowsClearedFrameAndClosesCleanly) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
  for (const char* tool : {"xdotool", "import", "convert"})
    ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
  zxtest::TempHome home;
  zxtest::Background program;
  ASSERT_TRUE(program.start({kProgram}, home.path() + "/program.log"));

  zxtest::RunResult found =
      zxtest::run({"timeout", "20", "xdotool", "search", "--sync", "--pid",
                   std::to_string(program.pid()), "--name", "Zerbanix"},
                  25);
  ASSERT_EQ(0, found.exitCode) << found.output;
  const std::string window = trim(found.output.substr(0, found.output.find('\n')));

  // Let a few frames be drawn, then read the window's pixels back.
  const std::string shot = home.path() + "/shot.png";
  bool black = false;
  for (int attempt = 0; attempt < 50 && !black; ++attempt) {
    zxtest::run({"sleep", "0.1"});
    zxtest::RunResult grab = zxtest::run({"import", "-window", window, shot}, 20);
    if (grab.exitCode != 0) continue;
    zxtest::RunResult pixel = zxtest::run(
        {"convert", shot, "-format", "%w %h %[fx:maxima.r] %[fx:maxima.g] %[fx:maxima.b]", "info:"}, 20);
    black = trim(pixel.output) == "960 640 0 0 0";
    if (!black && attempt == 49) ADD_FAILURE() << "window content: " << pixel.output;
  }
  EXPECT_TRUE(black);
  EXPECT_EQ(0, program.stop());
}

}  // namespace
