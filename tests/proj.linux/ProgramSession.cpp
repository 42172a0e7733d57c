/*
 * Runs a program on a private X server and plays its user, with command line tools started as
 * child processes. OwnDisplay::start sets DISPLAY in the test process, and children started later
 * inherit it, so it has to come before ProgramWindow::start. That call launches the program and
 * keeps the id of its window, which the input and screenshot methods hand to xdotool and import.
 * Pixels come back through a PPM file that RgbImage parses. runToEnd launches with the same
 * command line but waits for the exit instead of a window.
 */
#include "tests/proj.linux/ProgramSession.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/support/TempDir.h"

namespace zxprogram {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A missing file and an empty one look alike here, which lets OwnDisplay::start poll a file that
// may not exist yet.
std::string fileText(const std::string& path) {
  std::string text;
  zxtest::readFile(path, &text);
  return text;
}

// The time pred itself takes comes on top: 30 seconds mean 60 sleeps and up to 61 checks. With 0
// seconds pred is checked once.
bool waitFor(const std::function<bool()>& pred, int seconds) {
  for (int i = 0; i < seconds * 2; ++i) {
    if (pred()) return true;
    zxtest::run({"sleep", "0.5"});
  }
  return pred();
}

// Use the image only after true: a failed read may have changed width and height while rgb still
// holds the earlier pixels.
bool RgbImage::read(const std::string& path) {
  std::string bytes;
  if (!zxtest::readFile(path, &bytes)) return false;
  std::istringstream in(bytes);
  std::string magic;
  int maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) return false;
  // Exactly one whitespace byte ends the header. Skipping more could swallow samples whose value
  // happens to be that of a blank or line end.
  in.get();
  const size_t offset = static_cast<size_t>(in.tellg());
  const size_t n = static_cast<size_t>(width) * height * 3;
  if (bytes.size() < offset + n) return false;
  rgb.assign(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
  return true;
}

// The block must lie inside the picture, as at() checks no bounds, and must not be empty, or the
// division gives NaN.
void RgbImage::mean(int x0, int y0, int w, int h, double out[3]) const {
  out[0] = out[1] = out[2] = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) out[c] += at(x, y)[c];
  for (int c = 0; c < 3; ++c) out[c] /= static_cast<double>(w) * h;
}

bool OwnDisplay::start(int width, int height, const std::string& folder) {
  // A second start would save this server's own DISPLAY as the one to restore.
  if (running_) return false;
  const std::string numberFile = folder + "/display";
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb writes the number it took to descriptor 3 once it accepts clients.
  if (!server_.start({"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 \"$1\" -nolisten tcp -r 3>\"$0\"",
                      numberFile, screen},
                     folder + "/xvfb.log"))
    return false;
  std::string number;
  for (int i = 0; i < 200 && number.empty(); ++i) {
    const std::string text = fileText(numberFile);
    // The line end shows that the number is complete; without this test "1" could be taken from a
    // half-written "12".
    if (!text.empty() && text.back() == '\n') number = trimmed(text);
    if (number.empty()) zxtest::run({"sleep", "0.05"});
  }
  if (number.empty()) {
    server_.stop();
    return false;
  }
  const char* before = std::getenv("DISPLAY");
  // Kept apart from the text, so that stop() can tell an unset DISPLAY from an empty one.
  hadDisplay_ = before != nullptr;
  saved_ = before != nullptr ? before : "";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  running_ = true;
  return true;
}

void OwnDisplay::stop() {
  if (!running_) return;
  running_ = false;
  server_.stop();
  if (hadDisplay_)
    setenv("DISPLAY", saved_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

namespace {

// Gives a whole assignment for env in either case; without the sanitizer it empties LD_PRELOAD.
// The sanitizer's library stands before the driver because its runtime has to be loaded first.
std::string asanPreload(const std::string& program) {
  const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
  zxtest::RunResult ldd = zxtest::run({"ldd", program}, 20);
  std::smatch m;
  if (access(driver.c_str(), R_OK) != 0 ||
      !std::regex_search(ldd.output, m, std::regex(R"(=> (\S*libasan\.so\S*))")))
    return "LD_PRELOAD=";
  return "LD_PRELOAD=" + m[1].str() + " " + driver;
}

// env, unshare and the shell each replace themselves by exec, so the pid first started becomes the
// program's own, and the window search by pid depends on that.
std::vector<std::string> programArgv(const std::string& program, const ProgramWindow::Launch& launch) {
  std::vector<std::string> argv = {"env", "ALSOFT_DRIVERS=null"};
  // Each entry needs its "=", or env would take it for the command to run.
  argv.insert(argv.end(), launch.env.begin(), launch.env.end());
  argv.insert(argv.end(), {"unshare", "-n"});
  if (launch.ownMounts) argv.push_back("-m");
  // sh -c SCRIPT PROGRAM PRELOAD ARGS...: $0 the program, $1 the preload, then its arguments.
  const std::string setup = launch.setup.empty() ? "" : "{ " + launch.setup + "; } && ";
  // The && chain keeps the program from starting when the loopback or the setup fails. The setup
  // must not end in a semicolon, since one is added. After shift, "$@" holds just launch.args, and
  // the preload reaches neither the setup nor the tools before it.
  argv.insert(argv.end(), {"sh", "-c",
                           "ip link set lo up && " + setup +
                               "p=\"$0\"; e=\"$1\"; shift; exec env \"$e\" \"$p\" \"$@\"",
                           program, asanPreload(program)});
  argv.insert(argv.end(), launch.args.begin(), launch.args.end());
  return argv;
}

}  // namespace

bool ProgramWindow::start(const std::string& program, const std::string& log, const Launch& launch) {
  // A failed start must not leave the id of an earlier window behind.
  window_.clear();
  if (!process_.start(programArgv(program, launch), log)) return false;
  zxtest::RunResult found = zxtest::run(
      {"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(process_.pid()), "--name", "Zerbanix"},
      35);
  if (found.exitCode != 0) return false;
  // The search may print several ids, one a line; the first is taken.
  window_ = trimmed(found.output.substr(0, found.output.find('\n')));
  return !window_.empty();
}

int runToEnd(const std::string& program, const std::string& log, const ProgramWindow::Launch& launch,
             int seconds, const std::function<void()>& beforeCleanup) {
  zxtest::Background process;
  if (!process.start(programArgv(program, launch), log)) return -1;
  const pid_t pid = process.pid();
  bool ended = false;
  for (int i = 0; i < seconds * 10 && !ended; ++i) {
    siginfo_t info{};
    // WNOWAIT leaves the exit status for process.stop() to collect. While the child still runs,
    // waitid also returns 0 but leaves si_pid at 0, hence the second test.
    ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid;
    if (!ended) zxtest::run({"sleep", "0.1"});
  }
  // Runs before stop(), while whatever the program left in its process group can still be looked
  // at.
  if (ended && beforeCleanup) beforeCleanup();
  const int status = process.stop();
  return ended ? status : -1;
}

int ProgramWindow::stop() {
  const pid_t pid = process_.pid();
  // The negative pid signals the whole process group. Without the test for a positive pid, 0 would
  // signal the test's own group.
  if (pid > 0 && ::kill(-pid, SIGTERM) == 0) {
    // Wait for the end without reaping it: Background::stop collects the exit code.
    for (int i = 0; i < 600; ++i) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid)
        break;
      zxtest::run({"sleep", "0.1"});
    }
  }
  return process_.stop();
}

void ProgramWindow::click(int x, int y, int button, double pause) {
  zxtest::run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click",
               std::to_string(button)});
  if (pause > 0) zxtest::run({"sleep", std::to_string(pause)});
}

void ProgramWindow::key(const std::string& name, double pause) {
  zxtest::run({"xdotool", "key", "--window", window_, name});
  zxtest::run({"sleep", std::to_string(pause)});
}

void ProgramWindow::type(const std::string& text, double pause) {
  zxtest::run({"xdotool", "type", "--window", window_, "--delay", "40", text});
  zxtest::run({"sleep", std::to_string(pause)});
}

// X reports the wheel as buttons, 4 for up and 5 for down: steps of -3 give three clicks of button
// 4, and 0 just moves the pointer.
void ProgramWindow::wheel(int x, int y, int steps, double pause) {
  zxtest::run({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y)});
  for (int i = 0; i < std::abs(steps); ++i)
    zxtest::run({"xdotool", "click", "--window", window_, steps > 0 ? "5" : "4"});
  zxtest::run({"sleep", std::to_string(pause)});
}

bool ProgramWindow::shot(const std::string& path) {
  return zxtest::run({"import", "-window", window_, path}, 30).exitCode == 0;
}

bool ProgramWindow::grab(RgbImage* out, const std::string& folder) {
  const std::string ppm = folder + "/grab.ppm";
  // The depth of 8 bits gives the maximum value 255 that RgbImage::read insists on.
  return zxtest::run({"import", "-window", window_, "-depth", "8", ppm}, 30).exitCode == 0 && out->read(ppm);
}

// Takes a new picture of the window on each call; for many pixels of one moment use grab. A failed
// picture or a point outside it gives "".
std::string ProgramWindow::pixel(int x, int y, const std::string& folder) {
  RgbImage image;
  if (!grab(&image, folder) || x < 0 || y < 0 || x >= image.width || y >= image.height) return "";
  const unsigned char* p = image.at(x, y);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

std::string ProgramWindow::size() {
  zxtest::RunResult r = zxtest::run({"xdotool", "getwindowgeometry", window_}, 20);
  std::smatch m;
  if (!std::regex_search(r.output, m, std::regex(R"(Geometry: (\d+)x(\d+))"))) return r.output;
  return m[1].str() + "x" + m[2].str();
}

namespace screen {
namespace {
// The design size of the 960 x 640 window at 96 dpi, and the chooser panel's size in it.
constexpr double kScale = 0.15 * 96 / 25.4;
constexpr double kDesignWidth = 960 / kScale, kDesignHeight = 640 / kScale;
constexpr double kPanelWidth = 1400, kPanelHeight = 1000;
constexpr double kListTop = 830;  // the top of the entries and the places
}  // namespace

// Design y counts up from the panel's bottom, window y down from the top, and the panel is
// centred. The field at (768, 876): left is 146.7 and bottom 64.4, so x is 914.7 * 0.567 and y is
// 188.4 * 0.567, rounded to the pixel (519, 107).
Point chooserPoint(double x, double y) {
  const double left = (kDesignWidth - kPanelWidth) / 2, bottom = (kDesignHeight - kPanelHeight) / 2;
  return {static_cast<int>((left + x) * kScale + 0.5), static_cast<int>((kDesignHeight - bottom - y) * kScale + 0.5)};
}
Point chooserField() { return chooserPoint(768, 876); }
Point chooserChoose() { return chooserPoint(1276, 52); }
Point chooserCancel() { return chooserPoint(1070, 52); }
// Aims at the middle of the row: row 0 is at 830 - 23 = 807, row 1 at 761.
Point chooserEntry(int row) { return chooserPoint(600, kListTop - (row + 0.5) * kChooserRow); }
Point chooserPlace(int row) { return chooserPoint(174, kListTop - (row + 0.5) * kChooserRow); }
}  // namespace screen

// Reports no result: the steps are spaced by fixed pauses, and the caller has to wait for the
// images to appear in the database.
void importTypedFolder(ProgramWindow& program, const std::string& path) {
  program.click(screen::kImport.x, screen::kImport.y);
  program.click(screen::chooserField().x, screen::chooserField().y);
  program.key("ctrl+a");
  program.type(path);
  program.key("Return");
  program.key("Return");
}

// The exit code is dropped, so a failed query shows only as text other than the expected value.
std::string studySql(const std::string& home, const std::string& statement) {
  return trimmed(zxtest::run({"sqlite3", home + "/Documents/dr/dicom/dicomDB", statement}, 20).output);
}

}  // namespace zxprogram
