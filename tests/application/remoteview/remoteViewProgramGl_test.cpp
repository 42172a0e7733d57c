#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "engine/platform/UserDefault.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

// The whole program under Xvfb, in a network namespace of its own with only loopback up:
// remote view is switched on with a user's clicks on its settings panel, and a headless
// browser in the same namespace shows the window behind the login.
namespace {

const std::string kZerbanix = zxtest::binaryPath(ZX_PROGRAM);
const std::string kPanel = "34,42,51";  // the settings panel's background

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

class RemoteViewProgramGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    for (const char* tool : {"xdotool", "import", "convert", "compare", "unshare", "nsenter", "ip", "ss", "curl"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    if (!zxtest::haveProgram("chromium")) GTEST_SKIP() << "chromium";
    ASSERT_EQ(0, zxtest::run({"unshare", "-n", "true"}).exitCode) << "no network namespaces";
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", "screens"}).exitCode);
  }
  void TearDown() override {
    program_.stop();
    ge::UserDefault::destroyInstance();
  }

  // With the address sanitizer, Mesa's software driver is loaded from the start so that it
  // is still there when the leak check names what it keeps at exit.
  static std::string preload() {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    zxtest::RunResult ldd = zxtest::run({"ldd", kZerbanix}, 20);
    std::smatch m;
    if (access(driver.c_str(), R_OK) != 0 ||
        !std::regex_search(ldd.output, m, std::regex(R"(=> (\S*libasan\.so\S*))")))
      return "LD_PRELOAD=";
    return "LD_PRELOAD=" + m[1].str() + " " + driver;
  }

  bool start() {
    if (!program_.start({"env", "ALSOFT_DRIVERS=null", "unshare", "-n", "sh", "-c",
                         "ip link set lo up && exec env \"$1\" \"$0\"", kZerbanix, preload()},
                        home_.path() + "/program.log"))
      return false;
    zxtest::RunResult found = zxtest::run(
        {"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(program_.pid()), "--name", "Zerbanix"},
        35);
    if (found.exitCode != 0) return false;
    window_ = trimmed(found.output.substr(0, found.output.find('\n')));
    return !window_.empty();
  }
  // A command in the program's network namespace.
  zxtest::RunResult inside(std::vector<std::string> argv, double seconds = 60) {
    argv.insert(argv.begin(), {"nsenter", "-t", std::to_string(program_.pid()), "-n"});
    return zxtest::run(argv, seconds);
  }
  void click(int x, int y) {
    zxtest::run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click", "1"});
    zxtest::run({"sleep", "0.6"});
  }
  std::string pixel(const std::string& png, int x, int y) {
    return trimmed(zxtest::run({"convert", png, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                                "-depth", "8", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                                "info:"},
                               20)
                       .output);
  }
  // The window's pixel at (x, y), waiting up to the tenths of seconds for the wanted one.
  std::string waitForPixel(const std::string& name, int x, int y, const std::string& wanted, int tenths) {
    std::string last;
    for (int i = 0; i < tenths && last != wanted; ++i) {
      last = pixel(windowShot(name), x, y);
      if (last != wanted) zxtest::run({"sleep", "0.1"});
    }
    return last;
  }
  // The window as X shows it; a picture of a few colours only (the window not yet drawn
  // to the screen, or being drawn) is taken again.
  std::string windowShot(const std::string& name) {
    const std::string png = "screens/remoteview-" + name + "-window.png";
    for (int i = 0; i < 30; ++i) {
      std::remove(png.c_str());
      if (zxtest::run({"import", "-window", window_, png}, 20).exitCode == 0 &&
          std::atoi(zxtest::run({"convert", png, "-format", "%k", "info:"}, 20).output.c_str()) > 8)
        break;
      zxtest::run({"sleep", "0.2"});
    }
    return png;
  }
  // The browser's picture of the page, the size of the window.
  std::string browserShot(const std::string& name, const std::string& login) {
    const std::string png = "screens/remoteview-" + name + "-browser.png";
    std::remove(png.c_str());
    inside({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--user-data-dir=" + home_.path() + "/chromium-" + name,
            "--hide-scrollbars", "--window-size=960,640", "--virtual-time-budget=4000", "--screenshot=" + png,
            "http://" + login + "@127.0.0.1:1082/"},
           90);
    return png;
  }
  // Root-mean-square difference of two pictures scaled to 240 x 160, from 0 to 1.
  static double difference(const std::string& a, const std::string& b) {
    const std::string out = zxtest::run({"sh", "-c",
                                         "convert \"$0\" -resize 240x160! a.ppm && convert \"$1\" -resize 240x160! "
                                         "b.ppm && compare -metric RMSE a.ppm b.ppm null: 2>&1; rm -f a.ppm b.ppm",
                                         a, b},
                                        30)
                                .output;
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(\(([0-9.e-]+)\))"))) return 1.0;
    return std::atof(m[1].str().c_str());
  }
  std::string status(const std::vector<std::string>& auth, const std::string& port = "1082") {
    std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}"};
    argv.insert(argv.end(), auth.begin(), auth.end());
    argv.push_back("http://127.0.0.1:" + port + "/bk.png");
    return trimmed(inside(argv, 20).output);
  }
  // Whether something listens on the address ("127.0.0.1:1082") in the program's namespace,
  // waiting up to the tenths of seconds for the wanted answer.
  bool listensOn(const std::string& address, bool wanted, int tenths) {
    bool listening = !wanted;
    for (int i = 0; i < tenths && listening != wanted; ++i) {
      listening = zxtest::run({"sh", "-c", "nsenter -t \"$0\" -n ss -ltn | grep -q \"$1 \"",
                               std::to_string(program_.pid()), address})
                      .exitCode == 0;
      if (listening != wanted) zxtest::run({"sleep", "0.1"});
    }
    return listening;
  }

  zxtest::TempHome home_;
  zxtest::Background program_;
  std::string window_;
};

}  // namespace

// 960 x 640 window (96 dpi: a design point is 0.567 pixels): the toolbar's remote button at
// (22, 467); on the panel the check box at (291, 203), the address's copy button at
// (645, 277) and the close button at (673, 159).
TEST_F(RemoteViewProgramGl, SwitchedOnByAUserTheBrowserShowsTheWindowBehindTheLogin) {
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = start();
    if (!started) program_.stop();
  }
  std::string log;
  zxtest::readFile(home_.path() + "/program.log", &log);
  ASSERT_TRUE(started) << log;
  // the patient table, white, once the start image has gone
  ASSERT_EQ("255,255,255", waitForPixel("00-start", 300, 500, "255,255,255", 150));
  EXPECT_FALSE(zxtest::run({"sh", "-c", "nsenter -t \"$0\" -n ss -ltn | grep -q ':1082 '",
                            std::to_string(program_.pid())})
                   .exitCode == 0)
      << "nothing listens before remote view is on";

  // the panel's background near its lower left corner
  std::string panel;
  for (int attempt = 0; attempt < 3 && panel != kPanel; ++attempt) {
    click(22, 467);
    panel = waitForPixel("01-panel", 272, 494, kPanel, 100);
  }
  ASSERT_EQ(kPanel, panel);
  click(291, 203);
  ASSERT_TRUE(listensOn("127.0.0.1:1082", true, 100)) << "remote view did not start on 127.0.0.1:1082";
  const std::string password =
      trimmed(zxtest::run({"sh", "-c",
                           "grep -rh -A1 '>http_password<' \"$0\" | grep -oE '>[0-9a-f]{32}<' | tr -d '<>' | head -1",
                           home_.path()},
                          20)
                  .output);
  ASSERT_EQ(32u, password.size()) << "the viewer's password in the settings";
  // The panel's copy button puts the address to open on the clipboard.
  if (zxtest::haveProgram("xclip")) {
    click(645, 277);
    EXPECT_EQ("http://127.0.0.1:1082/",
              trimmed(zxtest::run({"timeout", "10", "xclip", "-o", "-selection", "clipboard"}, 15).output));
  }

  // no login, a wrong one, another user: refused
  EXPECT_EQ("401", status({}));
  EXPECT_EQ("401", status({"--digest", "-u", "viewer:" + std::string(32, '0')}));
  EXPECT_EQ("401", status({"--digest", "-u", "admin:" + password}));
  EXPECT_EQ("200", status({"--digest", "-u", "viewer:" + password}));

  // the panel is on screen: the browser shows it
  zxtest::run({"sleep", "2.5"});
  const std::string withPanel = windowShot("02-on");
  const std::string seenPanel = browserShot("02-on", "viewer:" + password);
  EXPECT_LT(difference(withPanel, seenPanel), 0.06);

  // closed: the window changes, and the browser follows
  click(673, 159);
  zxtest::run({"sleep", "2.5"});
  const std::string closed = windowShot("03-closed");
  EXPECT_GT(difference(withPanel, closed), 0.02) << "closing the panel changed the window";
  const std::string seenClosed = browserShot("03-closed", "viewer:" + password);
  EXPECT_LT(difference(closed, seenClosed), 0.06);
  EXPECT_GT(difference(seenPanel, seenClosed), 0.02);
  // a wrong login shows no capture
  const std::string refused = browserShot("04-refused", "viewer:wrong");
  EXPECT_GT(difference(closed, refused), 0.1);

  // A new port typed into the panel's port field (at (456, 237)) and ended with Return: the
  // server leaves 1082 and serves the new one, and the panel shows it the next time.
  panel.clear();
  for (int attempt = 0; attempt < 3 && panel != kPanel; ++attempt) {
    click(22, 467);
    panel = waitForPixel("05-panel", 272, 494, kPanel, 100);
  }
  ASSERT_EQ(kPanel, panel);
  click(456, 237);
  for (int i = 0; i < 6; ++i) zxtest::run({"xdotool", "key", "--window", window_, "BackSpace"});
  zxtest::run({"xdotool", "type", "--window", window_, "--delay", "50", "18090"});
  zxtest::run({"xdotool", "key", "--window", window_, "Return"});
  EXPECT_TRUE(listensOn("127.0.0.1:18090", true, 100)) << "the server did not start again on the new port";
  EXPECT_FALSE(listensOn("127.0.0.1:1082", false, 100)) << "the old port is still served";
  EXPECT_EQ("200", status({"--digest", "-u", "viewer:" + password}, "18090"));
  const std::string settings =
      zxtest::run({"sh", "-c", "grep -rh -A1 '>remote_http_port<' \"$0\" | grep -o '>18090<'", home_.path()}, 20)
          .output;
  EXPECT_EQ(">18090<", trimmed(settings)) << "the port kept in the settings";
}
