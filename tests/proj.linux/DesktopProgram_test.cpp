#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/platform/UserDefault.h"
#include "tests/proj.linux/ProgramSession.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

// The program as a Linux user meets it, driven with xdotool in a 960 x 640 window: the
// folder chooser over a home of many folders, paths on the command line, mounted volumes
// among the chooser's places, and the help page through xdg-open.
namespace {

const char* const kProgram = ZX_PROGRAM;
const char* const kCt = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

using zxprogram::screen::Point;

class DesktopProgramGl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs an X display";
    for (const char* tool : {"xdotool", "import", "unshare", "ip", "sqlite3", "dcmodify"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    ASSERT_EQ(0, zxtest::run({"unshare", "-n", "true"}).exitCode) << "no network namespaces";
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", "screens"}).exitCode);
    log = home.path() + "/program.log";
  }
  void TearDown() override {
    program.stop();
    ge::UserDefault::destroyInstance();
  }

  // A series of `count` images of one patient, made from pydicom's CT image.
  static void makeSeries(const std::string& folder, const std::string& patient, int count, int study) {
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", folder}).exitCode);
    const std::string root = "1.2.826.0.1.3680043.10.511.104." + std::to_string(study);
    for (int i = 1; i <= count; ++i) {
      const std::string file = folder + "/IM" + std::to_string(i);
      ASSERT_EQ(0, zxtest::run({"cp", kCt, file}).exitCode);
      ASSERT_EQ(0, zxtest::run({"dcmodify", "-nb", "-i", "(0010,0010)=" + patient, "-i", "(0010,0020)=ID" + std::to_string(study),
                                "-i", "(0020,000d)=" + root, "-i", "(0020,000e)=" + root + ".1", "-i",
                                "(0008,0018)=" + root + ".1." + std::to_string(i), "-i",
                                "(0020,0013)=" + std::to_string(i), file})
                       .exitCode);
    }
  }
  std::string imagesOf(const std::string& patient) {
    return zxprogram::studySql(home.path(),
                               "select count() from image join series on image.seriesID=series.id join study on "
                               "series.studyID=study.id join patient on study.patientID=patient.id where "
                               "patient.name='" + patient + "'");
  }
  bool imported(const std::string& patient, int images, int seconds = 60) {
    return zxprogram::waitFor([&] { return imagesOf(patient) == std::to_string(images); }, seconds);
  }
  bool startProgram(const zxprogram::ProgramWindow::Launch& launch = {}) {
    if (!program.start(kProgram, log, launch)) return false;
    // The patient table, white, once the start image has gone.
    return zxprogram::waitFor([&] { return program.pixel(300, 500, home.path()) == "255,255,255"; }, 90);
  }
  void click(const Point& p) { program.click(p.x, p.y); }
  void shot(const std::string& name) { program.shot("screens/desktop-" + name + ".png"); }
  std::string output() const { return zxprogram::fileText(log); }

  zxtest::TempHome home;
  zxprogram::ProgramWindow program;
  std::string log;
};

// Sixty folders in home; three hold a series. The wheel, a typed path and the keyboard
// each reach one of them through the chooser, and each import lands in the library.
TEST_F(DesktopProgramGl, ChooserReachesFoldersAmongSixtyByWheelTypedPathAndKeys) {
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/folder%02d", i);
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", home.path() + name}).exitCode);
  }
  makeSeries(home.path() + "/folder47", "Wheel^Reached", 3, 1);
  makeSeries(home.path() + "/folder29/ct", "Typed^Path", 2, 2);
  makeSeries(home.path() + "/folder13", "Keys^Only", 4, 3);
  ASSERT_TRUE(startProgram()) << output();

  // The wheel: home shows Documents, then folder00 ... folder59, so folder47 is row 48.
  // 92 steps of 20 points are 40 rows of 46; folder47 is then the ninth row in view.
  click(zxprogram::screen::kImport);
  shot("01-chooser");
  const Point middle = zxprogram::screen::chooserEntry(5);
  program.wheel(middle.x, middle.y, 92);
  shot("02-wheel");
  click(zxprogram::screen::chooserEntry(8));
  click(zxprogram::screen::chooserChoose());
  EXPECT_TRUE(imported("Wheel^Reached", 3)) << "folder47 through the wheel";

  // A typed path with "~", Return to go there, Return to choose it.
  zxprogram::importTypedFolder(program, "~/folder29");
  EXPECT_TRUE(imported("Typed^Path", 2)) << "folder29 through the path field";

  // The keyboard alone: the chooser opens where the last choice was made (folder29);
  // Backspace goes up, Down 15 times reaches folder13, Return opens it, Return chooses.
  click(zxprogram::screen::kImport);
  program.key("BackSpace");
  for (int i = 0; i < 15; ++i) program.key("Down", 0.15);
  shot("03-keys");
  program.key("Return");
  program.key("Return");
  EXPECT_TRUE(imported("Keys^Only", 4)) << "folder13 by the keys";
  shot("04-imported");
  EXPECT_EQ(0, program.stop()) << output();
}

// Paths given on the command line are imported as the Import button does, into the home
// screen; one that does not exist is told on the error output and the others still come.
TEST_F(DesktopProgramGl, PathsOnTheCommandLineAreImported) {
  makeSeries(home.path() + "/scans/ct", "Command^Line", 3, 4);
  makeSeries(home.path() + "/single", "One^File", 1, 5);
  zxprogram::ProgramWindow::Launch launch;
  launch.args = {home.path() + "/scans", home.path() + "/no/such/folder", home.path() + "/single/IM1"};
  ASSERT_TRUE(startProgram(launch)) << output();
  EXPECT_TRUE(imported("Command^Line", 3)) << output();
  EXPECT_TRUE(imported("One^File", 1)) << output();
  shot("05-command-line");
  EXPECT_NE(std::string::npos, output().find("cannot import " + home.path() + "/no/such/folder")) << output();
  EXPECT_EQ(0, program.stop()) << output();
}

// Volumes mounted under /media and /mnt (tmpfs mounts that only the program sees) are
// places of the chooser; a series on one of them is imported from its place.
TEST_F(DesktopProgramGl, MountedVolumesAreAmongThePlaces) {
  ASSERT_EQ(0, zxtest::run({"unshare", "-m", "true"}).exitCode) << "no mount namespaces";
  makeSeries(home.path() + "/stick/study", "On^Stick", 2, 6);
  makeSeries(home.path() + "/disk/exam", "On^Disk", 3, 7);
  zxprogram::ProgramWindow::Launch launch;
  launch.ownMounts = true;
  // /media itself is no volume; /mnt is covered by one, so this machine's own mounts
  // under it are out of sight.
  launch.setup = "mount -t tmpfs none /media && mkdir /media/STICK && mount -t tmpfs none /media/STICK && "
                 "cp -r '" + home.path() + "/stick/study' /media/STICK/ && "
                 "mount -t tmpfs none /mnt && mkdir /mnt/disk && mount -t tmpfs none /mnt/disk && "
                 "cp -r '" + home.path() + "/disk/exam' /mnt/disk/";
  ASSERT_TRUE(startProgram(launch)) << output();
  // Places: home, Documents, then the volumes in mount order: STICK, /mnt, disk.
  click(zxprogram::screen::kImport);
  shot("06-places");
  click(zxprogram::screen::chooserPlace(2));
  click(zxprogram::screen::chooserEntry(0));  // "study"
  click(zxprogram::screen::chooserChoose());
  EXPECT_TRUE(imported("On^Stick", 2)) << output();

  click(zxprogram::screen::kImport);
  click(zxprogram::screen::chooserPlace(4));
  click(zxprogram::screen::chooserEntry(0));  // "exam"
  click(zxprogram::screen::chooserChoose());
  EXPECT_TRUE(imported("On^Disk", 3)) << output();
  EXPECT_EQ(0, program.stop()) << output();
}

// "Help" hands the help page to xdg-open (a stand-in on PATH that records its argument).
TEST_F(DesktopProgramGl, HelpOpensTheHelpPageThroughXdgOpen) {
  const std::string bin = home.path() + "/bin";
  const std::string record = home.path() + "/xdg-open.args";
  ASSERT_TRUE(zxtest::writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".tmp'\nmv '" +
                                                       record + ".tmp' '" + record + "'\n"));
  ASSERT_EQ(0, ::chmod((bin + "/xdg-open").c_str(), 0755));
  zxprogram::ProgramWindow::Launch launch;
  launch.env = {"PATH=" + bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  ASSERT_TRUE(startProgram(launch)) << output();
  program.click(22, 597);  // the tool bar's Help
  std::string page;
  ASSERT_TRUE(zxprogram::waitFor([&] { return zxtest::readFile(record, &page); }, 20)) << "xdg-open was not run";
  page = zxprogram::trimmed(page);
  ASSERT_EQ(0u, page.find("file:///")) << page;
  const std::string path = page.substr(7);
  EXPECT_EQ("help/index.html", path.substr(path.size() - 15)) << page;
  std::string html;
  ASSERT_TRUE(zxtest::readFile(path, &html)) << path;
  EXPECT_NE(std::string::npos, html.find("<title>Zerbanix help</title>"));
  EXPECT_EQ(std::string::npos, page.find('\n')) << "one argument";
  EXPECT_EQ(0, program.stop()) << output();
}

}  // namespace
