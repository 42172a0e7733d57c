// The whole program driven like a user, in its own network namespace and on an X server
// of the test's own: generated CT, PET/CT and 4D series are imported through the folder
// chooser and opened from the study list; the viewer's active view is compared with
// dcm2pnm's picture of the same file at the file's window. Screenshots go to screens/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/application/viewer/viewerPhantom.h"
#include "tests/proj.linux/ProgramSession.h"
#include "tests/support/TempDir.h"

namespace {

const char* const kViewerProgram = ZX_PROGRAM;

// Window pixels, rows from the top.
struct Box {
  int x, y, w, h;
};

class ViewerProgramGl : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "unshare", "ip", "sqlite3", "dcm2pnm"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    ASSERT_EQ(0, zxtest::run({"unshare", "-n", "true"}).exitCode) << "no network namespaces";
    own = home.path() + "/.test";
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", own, "screens"}).exitCode);
    // Tall enough for the portrait window, and no other program's windows on it.
    ASSERT_TRUE(display.start(1280, 1280, own)) << zxprogram::fileText(own + "/xvfb.log");
  }
  void TearDown() override {
    program.stop();
    display.stop();
  }

  void shot(const std::string& name) { program.shot("screens/viewer-" + name + ".png"); }
  std::string sql(const std::string& statement) { return zxprogram::studySql(home.path(), statement); }
  std::string log() const { return zxprogram::fileText(own + "/program.log"); }
  std::string pixel(int x, int y) { return program.pixel(x, y, own); }
  void pause(double seconds) { zxtest::run({"sleep", std::to_string(seconds)}); }

  // dcm2pnm's picture of the file at the first window the file names.
  bool reference(const std::string& file, std::vector<uint8_t>* out) {
    const std::string pgm = own + "/reference.pgm";
    int w = 0, h = 0;
    return zxtest::run({"dcm2pnm", "+Wi", "1", "+op", file, pgm}).exitCode == 0 &&
           viewerphantom::readGreyPgm(pgm, &w, &h, out) && w == viewerphantom::kPhantomSize &&
           h == viewerphantom::kPhantomSize;
  }
  // The view box of the window against the reference, fitted into the box and centred.
  static std::string mismatch(const zxprogram::RgbImage& image, const Box& box, const std::vector<uint8_t>& reference) {
    const int size = viewerphantom::kPhantomSize;
    const viewerphantom::Comparison c = viewerphantom::compareView(
        [&](int x, int y) {
          const unsigned char* p = image.at(x, image.height - 1 - y);
          return viewerphantom::Grey{p[0], p[1], p[2]};
        },
        box.x, image.height - box.y - box.h, box.w, box.h, reference, size, size);
    const double fitted = std::min(box.w, box.h) / static_cast<double>(size);
    if (std::abs(c.scale - fitted) > 0.1) return "scale " + std::to_string(c.scale) + " for " + std::to_string(fitted);
    if (std::abs(c.centreX - (box.x + box.w / 2.0)) > 3 * fitted) return "centre at x " + std::to_string(c.centreX);
    if (c.compared < (box.w - 60) * (box.h - 120) / 4) return "compared only " + std::to_string(c.compared);
    if (c.differing > 0) return std::to_string(c.differing) + " of " + std::to_string(c.compared) + ", " + c.firstFault;
    return "";
  }
  // Waits until the view box shows the reference (the series load and are presented on a
  // loaded machine in their own time); the window as it was last, in *image.
  std::string waitForView(const Box& box, const std::vector<uint8_t>& reference, zxprogram::RgbImage* image) {
    std::string last = "no picture of the window";
    for (int i = 0; i < 90; ++i) {
      if (program.grab(image, own)) {
        last = mismatch(*image, box, reference);
        if (last.empty()) return "";
      }
      pause(1);
    }
    return last;
  }
  // Share of the pixels of a block that differ by more than 24 in a channel.
  static double differingShare(const zxprogram::RgbImage& a, const zxprogram::RgbImage& b, const Box& box) {
    int differing = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
      for (int x = box.x; x < box.x + box.w; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > 24) {
            ++differing;
            break;
          }
    return differing / static_cast<double>(box.w * box.h);
  }
  // Pixels of the block brighter than 60 in some channel, and of those the coloured ones
  // (red above green by more than 20).
  static std::pair<int, int> litAndRed(const zxprogram::RgbImage& image, const Box& box) {
    int lit = 0, red = 0;
    for (int y = box.y; y < box.y + box.h; ++y)
      for (int x = box.x; x < box.x + box.w; ++x) {
        const unsigned char* p = image.at(x, y);
        lit += p[0] > 60 || p[1] > 60 || p[2] > 60;
        red += p[0] > p[1] + 20;
      }
    return {lit, red};
  }

  zxtest::TempHome home;
  std::string own;
  zxprogram::OwnDisplay display;
  zxprogram::ProgramWindow program;
};

// Landscape 960 x 640 (96 dpi, a design point is 0.567 pixels): the tool column is the
// 218 pixels on the left (its header of buttons the top 68), the window area the rest.
// mpr puts the axial view in the left half of the area, the four-view fusion in its top
// left quarter. Portrait 800 x 1200 (0.657 pixels a point): header 53, tool band 197 at
// the bottom, the axial view of mpr the left half of the area between.
const Box kColumn{0, 70, 217, 570};
const Box kMprAxial{218, 0, 371, 640};
const Box kFusionCt{218, 0, 371, 320};
const Box kPortraitAxial{0, 53, 400, 950};

TEST_F(ViewerProgramGl, StudyListOpensCtPetCtAndPhasesAsDcm2pnmShowsThem) {
  using viewerphantom::PhantomSeries;
  const std::string scans = home.path() + "/scans";
  auto patient = [](const char* name, const char* id, const std::string& study) {
    PhantomSeries s;
    s.patientName = name;
    s.patientID = id;
    s.studyUID = study;
    s.seriesUID = study + ".1";
    s.frameOfReferenceUID = study + ".9";
    return s;
  };
  const std::string root = "1.2.826.0.1.3680043.10.511.57.";
  ASSERT_TRUE(viewerphantom::writePhantomSeries(scans + "/ct", 24, patient("Viewer^Ct", "VCT", root + "1")));
  const PhantomSeries fusedCt = patient("Viewer^PetCt", "VPC", root + "2");
  PhantomSeries pet = fusedCt;
  pet.seriesUID = fusedCt.studyUID + ".2";
  pet.seriesNumber = 2;
  pet.pet = true;
  ASSERT_TRUE(viewerphantom::writePhantomSeries(scans + "/petct/ct", 24, fusedCt));
  ASSERT_TRUE(viewerphantom::writePhantomSeries(scans + "/petct/pet", 24, pet));
  // Two phases of one body: the soft tissue 40 and 140 HU.
  const PhantomSeries phase1 = patient("Viewer^Phases", "VPH", root + "3");
  PhantomSeries phase2 = phase1;
  phase2.seriesUID = phase1.studyUID + ".2";
  phase2.seriesNumber = 2;
  phase2.softTissueHu = 140;
  ASSERT_TRUE(viewerphantom::writePhantomSeries(scans + "/phases/a", 24, phase1));
  ASSERT_TRUE(viewerphantom::writePhantomSeries(scans + "/phases/b", 24, phase2));
  std::vector<uint8_t> ctSlice, phase2Slice;
  ASSERT_TRUE(reference(scans + "/ct/ph12.dcm", &ctSlice));
  ASSERT_TRUE(reference(scans + "/phases/b/ph12.dcm", &phase2Slice));

  ASSERT_TRUE(program.start(kViewerProgram, own + "/program.log")) << log();
  ASSERT_TRUE(zxprogram::waitFor([&] { return sql("select count() from image") == "24"; }, 120)) << log();
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(300, 500) == "255,255,255"; }, 60)) << "the patient table";
  shot("01-home");
  // Each set through the folder chooser: the import button, the set's folder typed in its
  // path field, Return to go there and Return to choose it. The last set imported is the
  // top patient row.
  const struct {
    const char* folder;
    const char* patient;
    int images;
  } imports[] = {{"phases", "Viewer^Phases", 48}, {"petct", "Viewer^PetCt", 48}, {"ct", "Viewer^Ct", 24}};
  for (const auto& set : imports) {
    zxprogram::importTypedFolder(program, "~/scans/" + std::string(set.folder));
    ASSERT_TRUE(zxprogram::waitFor(
        [&] {
          return sql("select count() from image join series on image.seriesID=series.id join study on "
                     "series.studyID=study.id join patient on study.patientID=patient.id where patient.name='" +
                     std::string(set.patient) + "'") == std::to_string(set.images);
        },
        60))
        << set.patient;
  }
  pause(1);
  shot("02-imported");

  // Patient rows 60 pixels apart from y 100; a patient's series rows from y 95, 45 apart;
  // the protocol column's entries 80 apart from y 107; Start at the top.
  const std::string selected = "160,218,255";
  // The second series row joins the selection; on a slow machine its row may come after
  // the click, which is then made again (only while the row is not selected: a click on a
  // selected row would take it out).
  auto addSecondSeries = [&] {
    return zxprogram::waitFor(
        [&] {
          if (pixel(700, 135) == selected) return true;
          program.click(650, 140, 1, 2.0);
          return pixel(700, 135) == selected;
        },
        40);
  };
  zxprogram::RgbImage image;
  // The CT in mpr: the 3D tool panel beside the views.
  program.click(300, 100);
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(700, 90) == selected; }, 30)) << "the CT's series row";
  program.click(650, 95);
  program.click(921, 347);  // "MPR"
  program.click(768, 21);
  EXPECT_EQ("", waitForView(kMprAxial, ctSlice, &image)) << "CT in mpr";
  shot("03-ct-mpr");
  const zxprogram::RgbImage ctScreen = image;

  // The PET/CT pair, both series chosen with "Multiple series", in the four-view fusion:
  // CT, PET, the fused CT and the PET's projection; the active CT view's panel beside them.
  program.key("Escape", 1.5);
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(300, 500) == "255,255,255"; }, 30)) << "back home";
  program.click(382, 20);
  program.click(300, 160);
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(700, 90) == selected; }, 30)) << "the CT series row";
  ASSERT_TRUE(addSecondSeries()) << "the PET series row";
  program.click(921, 347);  // "PET/CT Fusion 4 Views"
  program.click(768, 21);
  EXPECT_EQ("", waitForView(kFusionCt, ctSlice, &image)) << "the fusion's CT view";
  shot("04-petct-fusion");
  EXPECT_LT(differingShare(image, ctScreen, kColumn), 0.01) << "the same 3D panel as for the CT";
  const auto petView = litAndRed(image, {589 + 30, 30, 311, 260});
  const auto fusedView = litAndRed(image, {218 + 30, 320 + 30, 311, 260});
  const auto projection = litAndRed(image, {589 + 30, 320 + 30, 311, 260});
  EXPECT_GT(petView.first, 20000) << "the PET view shows the body";
  EXPECT_EQ(0, petView.second) << "the PET view is grey";
  EXPECT_GT(fusedView.second, 10000) << "the fused view carries the PET's colours";
  EXPECT_GT(projection.first, 20000) << "the projection shows the body";

  // The phases, merged into one 4D volume: mpr with the 4D panel, whose Next button shows
  // the second phase.
  program.key("Escape", 1.5);
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(300, 500) == "255,255,255"; }, 30)) << "back home";
  program.click(300, 220);
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(700, 90) == selected; }, 30)) << "the first phase's row";
  ASSERT_TRUE(addSecondSeries()) << "the second phase's row";
  program.click(921, 187);  // "Compare Volumes"
  program.click(768, 21);
  EXPECT_EQ("", waitForView(kMprAxial, ctSlice, &image)) << "the first phase in mpr";
  shot("05-phases");
  EXPECT_GT(differingShare(image, ctScreen, kColumn), 0.05) << "the 4D panel, not the 3D one";
  // The sagittal and coronal views beside it show the body (about 45,000 and 22,000 lit
  // pixels once drawn; their slices may come a moment after the axial one).
  EXPECT_TRUE(zxprogram::waitFor(
      [&] {
        return program.grab(&image, own) && litAndRed(image, {589 + 30, 30, 311, 260}).first > 10000 &&
               litAndRed(image, {589 + 30, 320 + 30, 311, 260}).first > 10000;
      },
      30))
      << "the sagittal and coronal views";
  program.click(128, 99);  // "Next" of the phases group
  EXPECT_EQ("", waitForView(kMprAxial, phase2Slice, &image)) << "the second phase";
  shot("06-second-phase");

  // Portrait: the window made 800 x 1200 is kept for the next start.
  program.key("Escape", 1.5);
  ASSERT_EQ(0, zxtest::run({"xdotool", "windowsize", program.window(), "800", "1200"}).exitCode);
  ASSERT_TRUE(zxprogram::waitFor([&] { return program.size() == "800x1200"; }, 10));
  pause(1);
  EXPECT_EQ(0, program.stop()) << log();
  ASSERT_TRUE(program.start(kViewerProgram, own + "/portrait.log")) << zxprogram::fileText(own + "/portrait.log");
  ASSERT_EQ("800x1200", program.size());
  // Patient rows 23 pixels apart from y 88, the series below the icon bar at y 850, the
  // protocols at the right 64 apart from y 866.
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(400, 500) == "255,255,255"; }, 60)) << "the patient table";
  program.click(100, 88);
  ASSERT_TRUE(zxprogram::waitFor([&] { return pixel(300, 850) == selected; }, 30)) << "the CT's series row";
  program.click(300, 850);
  program.click(755, 1058);  // "MPR"
  program.click(578, 23);
  EXPECT_EQ("", waitForView(kPortraitAxial, ctSlice, &image)) << "portrait";
  shot("07-portrait");
  EXPECT_EQ("800x1200", program.size());
  EXPECT_EQ(0, program.stop()) << zxprogram::fileText(own + "/portrait.log");
}

}  // namespace
