// The whole program in its own network namespace, driven like a user: the example CT from
// the study list opened with the volume rendering protocol. The volume view is compared
// pixel by pixel, where it shows the body and in colour, with a plain VTK rendering of the
// same files (same preset and render settings, the camera the viewer opens with), made by
// volume_reference.py.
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
#include "tests/support/TestPaths.h"

namespace {

const std::string kVolumeProgram = zxtest::binaryPath(ZX_PROGRAM);
const char* const kVolumePython = ZX_VOLUME_PYTHON;
const std::string kVolumeReference = zxtest::sourcePath(ZX_VOLUME_REFERENCE);
const std::string kVolumeColours = zxtest::binaryPath(ZX_VOLUME_COLOURS);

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

// The window is 960 x 640; the viewer's volume view fills it right of the 218-pixel tool
// column. Its corners and edges carry the viewer's texts: the comparison keeps to the middle.
constexpr int kViewX = 218, kViewW = 960 - 218, kViewH = 640;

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

  // The plain VTK pictures first: the shown frame is taken once it shows the body where
  // they do. The view's still frames sample between half and an eighth of the finest
  // voxel spacing, finer the quicker they render: one reference at each end.
  auto render = [&](const char* perVoxel, RgbImage* out) {
    const std::string path = home.path() + "/reference-" + perVoxel + ".ppm";
    zxtest::RunResult made = zxtest::run({kVolumePython, kVolumeReference, folder, kVolumeColours,
                                          std::to_string(kViewW), std::to_string(kViewH), path, perVoxel},
                                         300);
    EXPECT_EQ(0, made.exitCode) << made.output;
    zxtest::run({"cp", path, std::string("volume-view-reference-") + perVoxel + ".ppm"});
    return made.exitCode == 0 && out->read(path) && out->width == kViewW && out->height == kViewH;
  };
  RgbImage plain, fine;
  ASSERT_TRUE(render("2", &plain));
  ASSERT_TRUE(render("8", &fine));

  // Where the volume lies: the lit part of each picture (the channels' sum above 30; the
  // background is black) and its bounding box, inside a 3-pixel margin (the panel's edge
  // lines).
  struct Box {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    long count = 0;
  };
  constexpr int kMargin = 3;
  auto lit = [](const RgbImage& im, int x, int y) {
    const unsigned char* p = im.at(x, y);
    return p[0] + p[1] + p[2] > 30;
  };
  auto boxOf = [&](const RgbImage& im) {
    Box box;
    for (int y = kMargin; y < im.height - kMargin; ++y)
      for (int x = kMargin; x < im.width - kMargin; ++x)
        if (lit(im, x, y)) {
          box.x0 = std::min(box.x0, x), box.x1 = std::max(box.x1, x);
          box.y0 = std::min(box.y0, y), box.y1 = std::max(box.y1, y);
          ++box.count;
        }
    return box;
  };
  const Box boxPlain = boxOf(plain);
  const long pixels = static_cast<long>(plain.width) * plain.height;
  ASSERT_GT(boxPlain.count, pixels / 4) << "the reference shows the body";
  // The frame is drawn as a texture: an edge may move by a pixel or two.
  auto sameBox = [&](const Box& b) {
    return std::abs(b.x0 - boxPlain.x0) <= 2 && std::abs(b.x1 - boxPlain.x1) <= 2 &&
           std::abs(b.y0 - boxPlain.y0) <= 2 && std::abs(b.y1 - boxPlain.y1) <= 2;
  };

  // The view's worker renders on a loaded machine, its first frame before the viewer's
  // camera: wait until the shown frame has the reference's box and has not changed over
  // three grabs 3 s apart.
  const std::string a = home.path() + "/view.ppm";
  const std::string crop = std::to_string(kViewW) + "x" + std::to_string(kViewH) + "+" + std::to_string(kViewX) + "+0";
  auto grab = [&](RgbImage* out) {
    const std::string png = home.path() + "/view.png";
    return shot(png) && zxtest::run({"convert", png, "-crop", crop, "+repage", a}, 30).exitCode == 0 &&
           out->read(a);
  };
  RgbImage shown;
  int same = 0;
  for (int i = 0; i < 80 && same < 2; ++i) {
    zxtest::run({"sleep", "3"});
    RgbImage now;
    if (!grab(&now) || now.width != plain.width || now.height != plain.height) continue;
    same = now.rgb == shown.rgb && sameBox(boxOf(now)) ? same + 1 : 0;
    shown = now;
  }
  zxtest::run({"cp", a, "volume-view-program.ppm"});
  ASSERT_EQ(shown.width, plain.width) << "no frame grabbed: " << logOf(log);
  const Box boxShown = boxOf(shown);
  EXPECT_EQ(2, same) << "the volume view never showed a steady frame of the body";
  EXPECT_NEAR(boxShown.x0, boxPlain.x0, 2);
  EXPECT_NEAR(boxShown.x1, boxPlain.x1, 2);
  EXPECT_NEAR(boxShown.y0, boxPlain.y0, 2);
  EXPECT_NEAR(boxShown.y1, boxPlain.y1, 2);

  // Lit in one picture only: at most 1 % of the pixels.
  long disagree = 0;
  for (int y = kMargin; y < shown.height - kMargin; ++y)
    for (int x = kMargin; x < shown.width - kMargin; ++x) disagree += lit(shown, x, y) != lit(plain, x, y);
  EXPECT_LT(disagree, pixels / 100) << "pixels lit in one picture only";

  // The colours: the mean over the body's box between the two references' within 16 levels
  // a channel, and half the body's pixels within 20 levels a channel of a reference
  // pixel or one of its eight neighbours (sampling and the texture move thin edges by a
  // pixel). Frames that take a second or more match the coarser reference closely (over
  // 95 % of the pixels); quicker ones, on a less loaded machine, sample at distances in
  // between and differ more. A body cut open by the near plane matches in 10 %.
  double ms[3], mp[3], mf[3];
  const int bw = boxPlain.x1 - boxPlain.x0 + 1, bh = boxPlain.y1 - boxPlain.y0 + 1;
  shown.mean(boxPlain.x0, boxPlain.y0, bw, bh, ms);
  plain.mean(boxPlain.x0, boxPlain.y0, bw, bh, mp);
  fine.mean(boxPlain.x0, boxPlain.y0, bw, bh, mf);
  std::printf("mean colour over the body: shown %.1f %.1f %.1f, plain VTK %.1f %.1f %.1f to %.1f %.1f %.1f\n",
              ms[0], ms[1], ms[2], mp[0], mp[1], mp[2], mf[0], mf[1], mf[2]);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(ms[c], std::min(mp[c], mf[c]) - 16.0) << "channel " << c;
    EXPECT_LE(ms[c], std::max(mp[c], mf[c]) + 16.0) << "channel " << c;
  }
  long body = 0, close = 0;
  for (int y = kMargin + 1; y < shown.height - kMargin - 1; ++y)
    for (int x = kMargin + 1; x < shown.width - kMargin - 1; ++x) {
      if (!lit(plain, x, y)) continue;
      ++body;
      const unsigned char* s = shown.at(x, y);
      bool near = false;
      for (const RgbImage* ref : {&plain, &fine})
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) {
            const unsigned char* p = ref->at(x + dx, y + dy);
            near = std::abs(s[0] - p[0]) <= 20 && std::abs(s[1] - p[1]) <= 20 && std::abs(s[2] - p[2]) <= 20;
          }
      close += near;
    }
  EXPECT_GE(close, body / 2) << close << " of " << body << " body pixels match in colour";
  EXPECT_EQ(0, program.stop()) << logOf(log);
}

}  // namespace
