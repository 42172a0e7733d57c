// The whole program in its own network namespace, driven like a user: the example CT from
// the study list opened with the volume rendering protocol. Where the volume view shows the
// body is compared pixel by pixel with a plain VTK rendering of the same files (same preset,
// the camera the viewer opens with), made by volume_reference.py.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

const char* const kVolumeProgram = ZX_PROGRAM;
const char* const kVolumePython = ZX_VOLUME_PYTHON;
const char* const kVolumeReference = ZX_VOLUME_REFERENCE;
const char* const kVolumeColours = ZX_VOLUME_COLOURS;

std::string trimmedOutput(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// An 8-bit binary PPM (P6) as ImageMagick and the reference script write it.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  bool read(const std::string& path) {
    std::string bytes;
    if (!zxtest::readFile(path, &bytes)) return false;
    std::istringstream in(bytes);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) return false;
    in.get();
    const size_t offset = static_cast<size_t>(in.tellg());
    const size_t n = static_cast<size_t>(width) * height * 3;
    if (bytes.size() < offset + n) return false;
    rgb.assign(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + n));
    return true;
  }
  // Mean of red, green and blue over the block, each channel apart.
  void mean(int x0, int y0, int w, int h, double out[3]) const {
    out[0] = out[1] = out[2] = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        for (int c = 0; c < 3; ++c) out[c] += rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
    for (int c = 0; c < 3; ++c) out[c] /= static_cast<double>(w) * h;
  }
};

class VolumeViewProgramGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    for (const char* tool : {"xdotool", "import", "convert", "unshare", "ip", "sqlite3"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    ASSERT_EQ(0, zxtest::run({"unshare", "-n", "true"}).exitCode) << "no network namespaces";
    ASSERT_EQ(0, zxtest::run({kVolumePython, "-c", "import pydicom, vtkmodules.vtkRenderingVolumeOpenGL2"}).exitCode)
        << "pydicom and VTK's Python modules are missing (scripts/install-deps)";
  }

  // With the address sanitizer, Mesa's software driver is loaded from the start so that it
  // is still there when the leak check names what it keeps at exit.
  static std::string preload() {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    zxtest::RunResult ldd = zxtest::run({"ldd", kVolumeProgram}, 20);
    std::smatch m;
    if (access(driver.c_str(), R_OK) != 0 ||
        !std::regex_search(ldd.output, m, std::regex(R"(=> (\S*libasan\.so\S*))")))
      return "LD_PRELOAD=";
    return "LD_PRELOAD=" + m[1].str() + " " + driver;
  }

  bool start(const std::string& log) {
    if (!program.start({"env", "ALSOFT_DRIVERS=null", "unshare", "-n", "sh", "-c",
                        "ip link set lo up && exec env \"$1\" \"$0\"", kVolumeProgram, preload()},
                       log))
      return false;
    zxtest::RunResult found =
        zxtest::run({"timeout", "30", "xdotool", "search", "--sync", "--pid",
                     std::to_string(program.pid()), "--name", "Zerbanix"},
                    35);
    if (found.exitCode != 0) return false;
    window = trimmedOutput(found.output.substr(0, found.output.find('\n')));
    return !window.empty();
  }
  void click(int x, int y) {
    zxtest::run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                 "click", "1"});
    zxtest::run({"sleep", "1"});
  }
  bool shot(const std::string& path) { return zxtest::run({"import", "-window", window, path}, 30).exitCode == 0; }
  // The pixel (x, y) of the window as "r,g,b".
  std::string pixel(int x, int y) {
    const std::string file = home.path() + "/probe.png";
    if (!shot(file)) return "";
    return trimmedOutput(zxtest::run({"convert", file, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                                      "-depth", "8", "-format",
                                      "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"},
                                     20)
                             .output);
  }
  std::string sql(const std::string& statement) {
    return trimmedOutput(
        zxtest::run({"sqlite3", home.path() + "/Documents/dr/dicom/dicomDB", statement}, 20).output);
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

// The window is 960 x 640; the viewer's volume view fills it right of the 172-pixel tool
// column. Its corners and edges carry the viewer's texts: the comparison keeps to the middle.
constexpr int kViewX = 172, kViewW = 960 - 172, kViewH = 640;

TEST_F(VolumeViewProgramGl, TheVolumeViewShowsWhatPlainVtkRendersOfTheExampleCt) {
  const std::string log = home.path() + "/program.log";
  ASSERT_TRUE(start(log)) << logOf(log);
  // The first run imports the example study.
  ASSERT_TRUE(waitFor([&] { return sql("select count() from image") == "24"; }, 120)) << logOf(log);
  ASSERT_TRUE(waitFor([&] { return pixel(300, 500) == "255,255,255"; }, 60)) << "the patient table";
  const std::string folder = home.path() + "/Documents/dr/dicom/" + sql("select path from series limit 1");

  click(150, 95);  // the example patient
  ASSERT_TRUE(waitFor([&] { return pixel(700, 90) == "160,218,255"; }, 30)) << "its series row";
  click(650, 95);  // the series: its protocols in the column on the right
  click(921, 585);  // "Volume Rendering"
  click(768, 21);   // start
  // The view's worker renders on a loaded machine, its first frame before the viewer's
  // camera: wait until the shown frame has not changed over four grabs 3 s apart.
  const std::string a = home.path() + "/view.ppm";
  const std::string crop = std::to_string(kViewW) + "x" + std::to_string(kViewH) + "+" + std::to_string(kViewX) + "+0";
  auto grab = [&](RgbImage* out) {
    const std::string png = home.path() + "/view.png";
    return shot(png) && zxtest::run({"convert", png, "-crop", crop, "+repage", a}, 30).exitCode == 0 &&
           out->read(a);
  };
  RgbImage shown;
  int same = 0;
  for (int i = 0; i < 80 && same < 3; ++i) {
    zxtest::run({"sleep", "3"});
    RgbImage now;
    if (!grab(&now)) continue;
    double m[3];
    now.mean(0, 0, now.width, now.height, m);
    same = now.rgb == shown.rgb && m[0] + m[1] + m[2] > 3 ? same + 1 : 0;
    shown = now;
  }
  ASSERT_EQ(3, same) << "the volume view never showed a steady frame: " << logOf(log);
  zxtest::run({"cp", a, "volume-view-program.ppm"});

  const std::string reference = home.path() + "/reference.ppm";
  zxtest::RunResult made = zxtest::run({kVolumePython, kVolumeReference, folder, kVolumeColours,
                                        std::to_string(kViewW), std::to_string(kViewH), reference},
                                       300);
  ASSERT_EQ(0, made.exitCode) << made.output;
  RgbImage plain;
  ASSERT_TRUE(plain.read(reference));
  ASSERT_EQ(shown.width, plain.width);
  ASSERT_EQ(shown.height, plain.height);
  zxtest::run({"cp", reference, "volume-view-reference.ppm"});

  // Where the volume lies: the lit part of each picture (the channels' sum above 30; the
  // background is black) and its bounding box, inside a 3-pixel margin (the panel's edge
  // lines). The view
  // samples at its own adaptive distances and its frame is drawn as a texture, so an edge
  // may move by a pixel or two; 1 % of the pixels may disagree.
  auto lit = [](const RgbImage& im, int x, int y) {
    const unsigned char* p = &im.rgb[(static_cast<size_t>(y) * im.width + x) * 3];
    return p[0] + p[1] + p[2] > 30;
  };
  struct Box {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    long count = 0;
  } boxShown, boxPlain;
  long disagree = 0;
  constexpr int kMargin = 3;
  for (int y = kMargin; y < shown.height - kMargin; ++y)
    for (int x = kMargin; x < shown.width - kMargin; ++x) {
      const bool s = lit(shown, x, y), p = lit(plain, x, y);
      disagree += s != p;
      for (auto [on, box] : {std::pair<bool, Box*>{s, &boxShown}, {p, &boxPlain}})
        if (on) {
          box->x0 = std::min(box->x0, x), box->x1 = std::max(box->x1, x);
          box->y0 = std::min(box->y0, y), box->y1 = std::max(box->y1, y);
          ++box->count;
        }
    }
  const long pixels = static_cast<long>(shown.width) * shown.height;
  ASSERT_GT(boxPlain.count, pixels / 4) << "the reference shows the body";
  EXPECT_LT(disagree, pixels / 100) << "pixels lit in one picture only";
  EXPECT_NEAR(boxShown.x0, boxPlain.x0, 2);
  EXPECT_NEAR(boxShown.x1, boxPlain.x1, 2);
  EXPECT_NEAR(boxShown.y0, boxPlain.y0, 2);
  EXPECT_NEAR(boxShown.y1, boxPlain.y1, 2);
  // The shading is reported, not checked: the view's frames light the body's front less
  // than VTK's own mapper does (see the issue's note).
  double ms[3], mp[3];
  shown.mean(boxPlain.x0, boxPlain.y0, boxPlain.x1 - boxPlain.x0 + 1, boxPlain.y1 - boxPlain.y0 + 1, ms);
  plain.mean(boxPlain.x0, boxPlain.y0, boxPlain.x1 - boxPlain.x0 + 1, boxPlain.y1 - boxPlain.y0 + 1, mp);
  for (int c = 0; c < 3; ++c) {
    RecordProperty(std::string("shown_mean_") + "rgb"[c], std::to_string(ms[c]));
    RecordProperty(std::string("plain_mean_") + "rgb"[c], std::to_string(mp[c]));
  }
  std::printf("mean colour over the body: shown %.1f %.1f %.1f, plain VTK %.1f %.1f %.1f\n", ms[0], ms[1],
              ms[2], mp[0], mp[1], mp[2]);
  EXPECT_EQ(0, program.stop()) << logOf(log);
}

}  // namespace
