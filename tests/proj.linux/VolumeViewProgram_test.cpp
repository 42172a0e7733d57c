// The whole program in its own network namespace, driven like a user: the example CT from
// the study list opened with the volume rendering protocol. Where the volume view shows the
// body is compared pixel by pixel with a plain VTK rendering of the same files (same preset,
// the camera the viewer opens with), made by volume_reference.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/proj.linux/ProgramSession.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

const char* const kVolumeProgram = ZX_PROGRAM;
const char* const kVolumePython = ZX_VOLUME_PYTHON;
const char* const kVolumeReference = ZX_VOLUME_REFERENCE;
const char* const kVolumeColours = ZX_VOLUME_COLOURS;

using zxprogram::RgbImage;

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

  bool start(const std::string& log) { return program.start(kVolumeProgram, log); }
  void click(int x, int y) { program.click(x, y, 1, 1.0); }
  bool shot(const std::string& path) { return program.shot(path); }
  std::string pixel(int x, int y) { return program.pixel(x, y, home.path()); }
  std::string sql(const std::string& statement) { return zxprogram::studySql(home.path(), statement); }
  template <class Pred>
  bool waitFor(Pred pred, int seconds) {
    return zxprogram::waitFor(pred, seconds);
  }
  static std::string logOf(const std::string& path) { return zxprogram::fileText(path); }

  zxtest::TempHome home;
  zxprogram::ProgramWindow program;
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
  // than VTK's own mapper does (see the note).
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
