#pragma once
// Driving the whole program like a user: an X server of the test's own, the program in a
// network namespace with only loopback up, clicks, keys and screenshots through xdotool
// and ImageMagick, the study database read with sqlite3.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/Processes.h"

namespace zxprogram {

/// The text without trailing blanks and line ends.
std::string trimmed(std::string s);
/// The whole file, or "" when it cannot be read.
std::string fileText(const std::string& path);
/// Checks pred every half second until it holds or the seconds have passed.
bool waitFor(const std::function<bool()>& pred, int seconds);

/// An 8-bit binary PPM (P6) as ImageMagick writes it; rows from the top.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool read(const std::string& path);
  const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  /// Mean of red, green and blue over the block, each channel apart.
  void mean(int x0, int y0, int w, int h, double out[3]) const;
};

/// Xvfb on a display number it picks itself (-displayfd), for the tests in this process:
/// DISPLAY points at it while it runs and is restored when it stops. Windows up to the
/// screen's size are wholly on the screen, so every pixel of them can be read back.
class OwnDisplay {
 public:
  OwnDisplay() = default;
  ~OwnDisplay() { stop(); }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;

  /// Starts the server with a screen of width x height (24 bits, no key repeat, no TCP).
  bool start(int width, int height, const std::string& folder);
  void stop();

 private:
  zxtest::Background server_;
  std::string saved_;
  bool hadDisplay_ = false;
  bool running_ = false;
};

/// The program under test in its own network namespace, no sound device, its window
/// found by its process. With the address sanitizer, Mesa's software driver is loaded
/// from the start so that it is still there when the leak check names what it keeps.
class ProgramWindow {
 public:
  /// How the program is started besides: its arguments, more environment ("NAME=value"),
  /// and shell commands run first inside its namespaces (with a mount namespace of its own
  /// when asked, so that they may mount file systems only the program sees).
  struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string setup;
    bool ownMounts = false;
  };
  /// Starts `program` (output to `log`) and waits up to 30 s for its window.
  bool start(const std::string& program, const std::string& log) { return start(program, log, Launch()); }
  bool start(const std::string& program, const std::string& log, const Launch& launch);
  /// Ends it as a termination request does, waiting up to 60 s for it to close (a
  /// sanitizer's exit checks are slow on a loaded machine); its exit code, or -1.
  int stop();
  const std::string& window() const { return window_; }
  pid_t pid() const { return process_.pid(); }

  /// A click of the button at (x, y) of the window, then a pause for the frames after it
  /// (none where a wait on what the click brings follows).
  void click(int x, int y, int button = 1, double pause = 0.8);
  /// A key (an X key name such as "Next" or "F3") to the window.
  void key(const std::string& name, double pause = 0.5);
  /// Text typed into the window key by key.
  void type(const std::string& text, double pause = 0.5);
  /// The wheel turned by steps (down when positive) over (x, y) of the window.
  void wheel(int x, int y, int steps, double pause = 0.8);
  /// The window as a picture file (PNG, PPM, ... by the name).
  bool shot(const std::string& path);
  /// The window read back.
  bool grab(RgbImage* out, const std::string& folder);
  /// The pixel (x, y) of the window as "r,g,b".
  std::string pixel(int x, int y, const std::string& folder);
  /// The window's size as "WxH".
  std::string size();

 private:
  zxtest::Background process_;
  std::string window_;
};

/// Runs the program as ProgramWindow does and waits up to `seconds` for it to end by itself;
/// then `beforeCleanup` runs (when it ended) and its process group is ended, a message box it
/// left among it. Its exit code; -1 when it had not ended.
int runToEnd(const std::string& program, const std::string& log, const ProgramWindow::Launch& launch,
             int seconds, const std::function<void()>& beforeCleanup = {});

/// Where things are in the 960 x 640 window at 96 dpi (a design point is 0.567 pixels):
/// the home screen's Import button, and the folder chooser's path field, its Choose and
/// Cancel buttons, its entries' and its places' rows (row 0 at the top, before scrolling).
namespace screen {
struct Point {
  int x, y;
};
constexpr Point kImport{21, 295};
Point chooserPoint(double x, double y);  // design points from the chooser panel's corner
Point chooserField();
Point chooserChoose();
Point chooserCancel();
Point chooserEntry(int row);
Point chooserPlace(int row);
/// Design points an entry row is high, and one wheel step scrolls.
constexpr double kChooserRow = 46, kWheelStep = 20;
}  // namespace screen

/// Imports the folder at the path through the home screen's Import button and the folder
/// chooser's path field: the path typed over what the field shows, Return to go there,
/// Return again to choose the folder shown.
void importTypedFolder(ProgramWindow& program, const std::string& path);

/// One value (or lines of values) of a statement on the study database under home.
std::string studySql(const std::string& home, const std::string& statement);

}  // namespace zxprogram
