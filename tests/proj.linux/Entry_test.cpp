#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/Base64.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/UILocalConfig.h"
#include "tests/proj.linux/ProgramSession.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

const std::string kProgram = zxtest::binaryPath(ZX_PROGRAM);

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The leak checker's options of this process for the program, without its report of the
// suppressions used (which it prints at exit when a suppression file is given, as for the
// tests that draw): what the program writes is the program's own.
std::string quietLeakCheck() {
  const char* options = std::getenv("LSAN_OPTIONS");
  std::string value = options != nullptr ? options : "";
  if (!value.empty()) value += ":";
  return "LSAN_OPTIONS=" + value + "print_suppressions=0";
}

// The program started from a home of the test's own: what it makes before it stops (its
// data folder) stays out of the user's.
class Entry : public ::testing::Test {
 protected:
  zxtest::TempHome home_;
};

TEST_F(Entry, WithoutDisplayExitsWithOneAndOneLineReason) {
  zxtest::RunResult r = zxtest::run({"env", "-u", "DISPLAY", quietLeakCheck(), kProgram}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
  const std::string out = trim(r.output);
  EXPECT_NE(std::string::npos, out.find("display")) << out;
  EXPECT_EQ(std::string::npos, out.find('\n')) << out;
}

// Help, version and a wrong option answer on the terminal without any display.
TEST_F(Entry, HelpVersionAndUnknownOptionsNeedNoDisplay) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* wanted;  // in the output
    bool usage;
  } cases[] = {
      {{"--help"}, 0, "Usage: zerbanix [OPTION]... [PATH]...", true},
      {{"-h"}, 0, "Usage: zerbanix", true},
      {{"/some/folder", "--help"}, 0, "Usage: zerbanix", true},
      {{"--version"}, 0, "zerbanix 1.0.0", false},
      {{"-V"}, 0, "zerbanix 1.0.0", false},
      {{"--frobnicate"}, 2, "zerbanix: unknown option '--frobnicate'", true},
      {{"-x", "--help"}, 2, "zerbanix: unknown option '-x'", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    zxtest::RunResult r = zxtest::run(argv, 30);
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args[0] << ": " << r.output;
    EXPECT_EQ(0u, r.output.find(c.wanted)) << c.args[0] << ": " << r.output;
    EXPECT_EQ(c.usage, r.output.find("--version") != std::string::npos) << c.args[0] << ": " << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("display")) << "no window was tried: " << r.output;
  }
  // The version alone, one line, on the standard output.
  zxtest::RunResult version = zxtest::run({"sh", "-c", "env -u DISPLAY \"$0\" --version 2>/dev/null", kProgram}, 30);
  EXPECT_EQ("zerbanix 1.0.0\n", version.output);
  // "--" makes the rest paths: without a display the program then fails to open a window.
  zxtest::RunResult dashed = zxtest::run({"env", "-u", "DISPLAY", kProgram, "--", "--help"}, 30);
  EXPECT_EQ(1, dashed.exitCode) << dashed.output;
}

TEST_F(Entry, UnreachableDisplayExitsWithOne) {
  zxtest::RunResult r = zxtest::run({"env", "DISPLAY=:987", kProgram}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
}

// A program without its resource folder beside it says so in one line.
TEST_F(Entry, MissingResourceFolderExitsWithOneAndOneLineReason) {
  zxtest::TempDir dir;
  const std::string copy = dir.file("zerbanix");
  ASSERT_EQ(0, zxtest::run({"cp", kProgram, copy}).exitCode);
  zxtest::RunResult r = zxtest::run({"env", "DISPLAY=:987", quietLeakCheck(), copy}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
  const std::string out = trim(r.output);
  EXPECT_NE(std::string::npos, out.find("resource folder")) << out;
  EXPECT_EQ(std::string::npos, out.find('\n')) << out;
}

// Only the tests' build of the program reads the device switch; the program answers as the
// desktop whatever the environment holds.
TEST_F(Entry, TheProgramHasNoTestDeviceSwitch) {
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(kProgram, &bytes));
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(std::string::npos, bytes.find("ZX_TEST_DEVICE"));
}

namespace fs = std::filesystem;

// A home screen layout as the build stores it: under its encoded name in app/.
std::string storedLayout(const std::string& name) { return "app/" + ge::textEncodeToString(name); }

std::string bytesOf(const std::string& path) {
  std::string text;
  zxtest::readFile(path, &text);
  return text;
}

// The build folder holds its own resource root: the generated files are made there and the
// kept ones copied in; the checkout's resources/ holds the kept files and nothing else. The
// program of this build starts on it (here as far as the missing display).
TEST_F(Entry, ResourcesAreMadeInTheBuildFolderAlone) {
  const std::string built = zxtest::binaryPath("resources");
  const std::string kept = zxtest::sourcePath("resources");
  ASSERT_TRUE(fs::is_directory(built));
  EXPECT_FALSE(fs::is_symlink(built)) << "a link would share one set between build folders";
  for (const std::string& file :
       {std::string("uitool/uitool.plist"), std::string("res/res.png"), std::string("res/startup.png"),
        std::string("res/dingdong.wav"), std::string("example.zip"), std::string("http/www.zip"),
        std::string("js.zip"), std::string("help/help.js"), std::string("imageSDK/HotMetal.plist"),
        std::string("imageSDK/txtEdit.gsb"), std::string("app/protocal/mpr.png"),
        storedLayout("patientListPC.gsb")}) {
    EXPECT_TRUE(fs::is_regular_file(built + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(kept + "/" + file)) << file << " was made in the checkout";
  }
  std::set<std::string> keptFiles;
  std::istringstream list(ZX_KEPT_RESOURCES);
  for (std::string file; std::getline(list, file, ',');) keptFiles.insert(file);
  ASSERT_TRUE(keptFiles.count("lang.xml")) << ZX_KEPT_RESOURCES;
  for (const std::string& file : keptFiles) {
    const std::string copy = built + "/" + file;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << file << " is no copy";
    EXPECT_EQ(bytesOf(kept + "/" + file), bytesOf(copy)) << file;
  }
  // Nothing else lies in the checkout's folder: no build step writes there.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kept)) {
    if (entry.is_directory()) continue;
    const std::string file = entry.path().lexically_relative(kept).string();
    EXPECT_TRUE(keptFiles.count(file)) << file << " lies in the checkout's resources/";
  }
  zxtest::RunResult r = zxtest::run({"env", "DISPLAY=:987", quietLeakCheck(), kProgram}, 30);
  EXPECT_EQ(1, r.exitCode) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("display")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("resource folder")) << r.output;
}

// Links to every entry of `from` in `to`, except the file `missing` (a path below `from`).
void linkAllBut(const fs::path& from, const fs::path& to, const fs::path& missing) {
  fs::create_directories(to);
  const fs::path first = *missing.begin();
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::path name = entry.path().filename();
    if (name != first)
      fs::create_symlink(entry.path(), to / name);
    else if (missing != first)
      linkAllBut(entry.path(), to / name, missing.lexically_relative(first));
  }
}

// A resource folder without a file the start needs: the program names it and exits with 1,
// before any window.
TEST_F(Entry, MissingStartResourceIsNamed) {
  zxtest::TempDir dir;
  const std::string copy = dir.file("zerbanix");
  ASSERT_EQ(0, zxtest::run({"cp", kProgram, copy}).exitCode);
  for (const std::string& missing :
       {std::string("lang.xml"), std::string("config.ini"), std::string("uitool/uitool.plist"),
        std::string("res/startup.png"), storedLayout("patientListPC.gsb")}) {
    fs::remove_all(dir.file("resources"));
    linkAllBut(zxtest::binaryPath("resources"), dir.file("resources"), missing);
    zxtest::RunResult r = zxtest::run({"env", "DISPLAY=:987", quietLeakCheck(), copy}, 30);
    EXPECT_EQ(1, r.exitCode) << missing << ": " << r.output;
    const std::string out = trim(r.output);
    EXPECT_NE(std::string::npos, out.find("lacks " + missing)) << out;
    EXPECT_EQ(std::string::npos, out.find('\n')) << out;
  }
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

  // Starts the program and returns its window id ("" when none appeared).
  std::string start(const std::string& log) {
    return program_.start(kProgram, log) ? program_.window() : std::string();
  }

  // The pixel at (x, y) of the window (the centre for -1, -1).
  std::string waitForPixel(const std::string& window, int x, int y, const std::string& wanted,
                           int tenths) {
    std::string last;
    const std::string shot = home.path() + "/shot.png";
    for (int i = 0; i < tenths; ++i) {
      if (zxtest::run({"import", "-window", window, shot}, 20).exitCode == 0) {
        const bool centre = x < 0;
        const std::string crop =
            centre ? "1x1+0+0" : "1x1+" + std::to_string(x) + "+" + std::to_string(y);
        zxtest::RunResult pixel = zxtest::run(
            {"convert", shot, "-gravity", centre ? "center" : "northwest", "-crop", crop,
             "-depth", "8", "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
             "info:"},
            20);
        last = trim(pixel.output);
        if (last == wanted || wanted.empty()) return last;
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
  zxprogram::ProgramWindow program_;
};

// Start image, then the home scene; a moved and resized frame is kept for the next start.
TEST_F(ProgramGl, StartsAsTheProductAndRestoresTheWindowFrame) {
  const std::string window = start(home.path() + "/first.log");
  ASSERT_FALSE(window.empty()) << "no window: " << logOf(home.path() + "/first.log");
  EXPECT_EQ("0,0 960x640", geometry(window));
  zxtest::RunResult name = zxtest::run({"xdotool", "getwindowname", window}, 20);
  EXPECT_EQ("Zerbanix", trim(name.output));
  // The start image is dark (read off its centred title, whose letters are light, at a
  // point that stays dark when the patient list follows); then the patient list: its white
  // table beside the dark area of the study list.
  const std::string first = waitForPixel(window, 700, 560, "", 1);
  EXPECT_LT(std::atoi(first.c_str()), 80) << first;
  EXPECT_EQ("18,23,29", waitForPixel(window, 700, 300, "18,23,29", 150));
  EXPECT_EQ("255,255,255", waitForPixel(window, 300, 500, "255,255,255", 10));

  ASSERT_EQ(0, zxtest::run({"xdotool", "windowmove", window, "120", "90"}).exitCode);
  ASSERT_EQ(0, zxtest::run({"xdotool", "windowsize", window, "1000", "700"}).exitCode);
  for (int i = 0; i < 50 && geometry(window) != "120,90 1000x700"; ++i)
    zxtest::run({"sleep", "0.1"});
  zxtest::run({"sleep", "0.5"});  // a few frames notice the change
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/first.log");

  ge::UserDefault::destroyInstance();
  using KyUI::UILocalConfig;
  // The shell marks the first run; the patient list's first entry took the mark back.
  EXPECT_EQ("0", UILocalConfig::getStringForKey("app_init_db", "", true));
  EXPECT_EQ(1000, UILocalConfig::getIntegerForKey("app_frame_inited_width", 0, true));
  EXPECT_EQ(700, UILocalConfig::getIntegerForKey("app_frame_inited_height", 0, true));
  // The start-up job opened the study and statistics databases in the data folder.
  for (const char* file : {"dr/dicom/dicomDB", "dr/statDB"})
    EXPECT_EQ(0, access((home.path() + "/Documents/" + file).c_str(), R_OK)) << file;

  const std::string again = start(home.path() + "/second.log");
  ASSERT_FALSE(again.empty()) << "no window the second time";
  // The window is placed after it is mapped: give the X server a moment.
  for (int i = 0; i < 50 && geometry(again) != "120,90 1000x700"; ++i)
    zxtest::run({"sleep", "0.1"});
  EXPECT_EQ("120,90 1000x700", geometry(again));
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/second.log");
}

// The program's log goes to a file in its data folder, its warnings to standard error too:
// an instance a peer sends again leaves the storage server's line in both.
TEST_F(ProgramGl, ResentInstanceLeavesItsLineInTheLogFile) {
  for (const char* tool : {"storescu", "nsenter"})
    ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
  const std::string run = home.path() + "/run.log";
  const std::string window = start(run);
  ASSERT_FALSE(window.empty()) << logOf(run);
  ASSERT_EQ("255,255,255", waitForPixel(window, 300, 500, "255,255,255", 150)) << "the patient table";
  const std::string file = "/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm";
  const std::string net = "--net=/proc/" + std::to_string(program_.pid()) + "/ns/net";
  const std::string title = trim(zxtest::run({"hostname"}).output);
  for (int i = 0; i < 2; ++i) {
    zxtest::RunResult sent =
        zxtest::run({"nsenter", net, "storescu", "-aet", "WARD7", "-aec", title, "127.0.0.1", "4587", file}, 60);
    ASSERT_EQ(0, sent.exitCode) << sent.output;
  }
  const std::string log = home.path() + "/Documents/dr/zerbanix.log";
  const std::regex line(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: replacing stored instance \S+ from WARD7 at 127\.0\.0\.1\n)");
  EXPECT_TRUE(zxprogram::waitFor([&] { return std::regex_search(logOf(log), line); }, 30)) << logOf(log);
  EXPECT_EQ(0, program_.stop()) << logOf(run);
  EXPECT_NE(std::string::npos, logOf(run).find("zerbanix: replacing stored instance ")) << logOf(run);
  // The engine's other lines are in the file only.
  EXPECT_NE(std::string::npos, logOf(log).find(": startup dicom server!")) << logOf(log);
  EXPECT_EQ(std::string::npos, logOf(run).find("startup dicom server!")) << logOf(run);
}

// The first screen a user works in, driven like a user with xdotool in a 960 x 640 window
// (96 dpi: design points are 0.567 pixels). Screenshots of every step go to screens/.
class HomeScreenGl : public ProgramGl {
 protected:
  void SetUp() override {
    ProgramGl::SetUp();
    for (const char* tool : {"sqlite3", "dcmodify", "storescu", "nsenter", "python3"})
      ASSERT_TRUE(zxtest::haveProgram(tool)) << tool << " is missing (scripts/install-deps)";
    scans = home.path() + "/scans";
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", scans + "/ct"}).exitCode);
    ASSERT_EQ(0, zxtest::run({"cp", "-r", std::string(kPydicomFiles), scans + "/pydicom"}).exitCode);
    // A generated CT study: one series of 12 images made from the pydicom CT image.
    for (int i = 1; i <= 12; ++i) {
      const std::string file = scans + "/ct/ct" + std::to_string(i) + ".dcm";
      ASSERT_EQ(0, zxtest::run({"cp", std::string(kPydicomFiles) + "/CT_small.dcm", file}).exitCode);
      const std::string uid = "1.2.826.0.1.3680043.10.511.99.1.1." + std::to_string(i);
      ASSERT_EQ(0, zxtest::run({"dcmodify", "-nb", "-i", "(0010,0010)=Generated^CT", "-i",
                                "(0010,0020)=GEN001", "-i", "(0020,000d)=1.2.826.0.1.3680043.10.511.99.1",
                                "-i", "(0020,000e)=1.2.826.0.1.3680043.10.511.99.1.1", "-i",
                                "(0008,0018)=" + uid, "-i", "(0020,0013)=" + std::to_string(i), file})
                       .exitCode);
    }
    ASSERT_EQ(0, zxtest::run({"/usr/bin/python3", "-c",
                              "import zipfile,sys\n"
                              "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                              "  z.write(sys.argv[2],'ok.dcm')\n"
                              "  z.writestr('../../escaped.dcm','x')\n",
                              scans + "/evil.zip", scans + "/ct/ct1.dcm"})
                     .exitCode);
    arriving = home.path() + "/arriving.dcm";
    ASSERT_EQ(0, zxtest::run({"cp", std::string(kPydicomFiles) + "/MR_small.dcm", arriving}).exitCode);
    ASSERT_EQ(0, zxtest::run({"dcmodify", "-nb", "-i", "(0010,0010)=Arriving^Patient", "-i",
                              "(0010,0020)=ARR01", arriving})
                     .exitCode);
    ASSERT_EQ(0, zxtest::run({"mkdir", "-p", "screens"}).exitCode);
  }

  void click(int x, int y, int button = 1) {
    zxtest::run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                 "click", std::to_string(button)});
    zxtest::run({"sleep", "0.6"});
  }
  void shot(const std::string& name) {
    zxtest::run({"import", "-window", window, "screens/home-" + name + ".png"}, 20);
  }
  std::string sql(const std::string& statement) {
    return trim(zxtest::run({"sqlite3", home.path() + "/Documents/dr/dicom/dicomDB", statement}, 20).output);
  }
  template <class Pred>
  bool waitFor(Pred pred, int seconds = 60) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (pred()) return true;
      zxtest::run({"sleep", "0.1"});
    }
    return pred();
  }
  // The import button, then the chooser in "scans" (its path typed), which holds the
  // folders "ct" and "pydicom", then the file "evil.zip" (rows 0 to 2).
  void openScans() {
    click(21, 295);
    const zxprogram::screen::Point field = zxprogram::screen::chooserField();
    click(field.x, field.y);
    zxtest::run({"xdotool", "key", "--window", window, "ctrl+a"});
    zxtest::run({"xdotool", "type", "--window", window, "--delay", "40", scans});
    zxtest::run({"xdotool", "key", "--window", window, "Return"});
    zxtest::run({"sleep", "0.8"});
  }
  void clickEntry(int row) {
    const zxprogram::screen::Point p = zxprogram::screen::chooserEntry(row);
    click(p.x, p.y);
  }
  void clickChoose() {
    const zxprogram::screen::Point p = zxprogram::screen::chooserChoose();
    click(p.x, p.y);
  }
  // Images stored, once the count has stopped changing for a second.
  std::string settledImages() {
    std::string last = "?";
    for (int i = 0; i < 120; ++i) {
      const std::string now = sql("select count() from image");
      if (now == last && now != "0") return now;
      last = now;
      zxtest::run({"sleep", "1"});
    }
    return last;
  }

  static constexpr const char* kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
  std::string scans;
  std::string arriving;
  std::string window;
};

// Two copies on one data folder: the second says so (on its standard error and in a message
// window) and ends with 1 before it imports anything; the first's import stays whole, its
// files as they came. Once the first has ended, the next copy gets the folder.
TEST_F(HomeScreenGl, SecondCopyOnTheDataFolderSaysSoAndEnds) {
  zxprogram::ProgramWindow::Launch first;
  first.args = {scans + "/ct"};
  ASSERT_TRUE(program_.start(kProgram, home.path() + "/first.log", first)) << logOf(home.path() + "/first.log");
  window = program_.window();

  zxprogram::ProgramWindow::Launch second;
  second.args = {scans + "/pydicom"};
  bool boxShown = false;
  const int status = zxprogram::runToEnd(kProgram, home.path() + "/second.log", second, 60, [&] {
    boxShown = zxtest::run({"timeout", "20", "xdotool", "search", "--sync", "--class", "Xmessage"}, 25)
                   .exitCode == 0;
  });
  const std::string said = logOf(home.path() + "/second.log");
  EXPECT_EQ(1, status) << said;
  EXPECT_NE(std::string::npos, said.find("already running on the data folder " + home.path() + "/Documents/dr/"))
      << said;
  EXPECT_TRUE(boxShown) << "no message window";

  // The generated study beside the example study of a first run, nothing of the second's.
  const std::string ofStudy =
      " from image join series on image.seriesID=series.id join study on series.studyID=study.id "
      "join patient on study.patientID=patient.id where patient.name='Generated^CT'";
  ASSERT_TRUE(waitFor([&] { return sql("select count()" + ofStudy) == "12"; }, 120))
      << logOf(home.path() + "/first.log");
  settledImages();
  EXPECT_EQ("Example^Patient,Generated^CT", sql("select group_concat(name) from (select name from patient order by name)"));
  const std::string stored = sql("select image.instanceID || ' ' || series.path || image.file" + ofStudy);
  std::istringstream rows(stored);
  std::string instance, file;
  int copies = 0;
  while (rows >> instance >> file) {
    EXPECT_EQ(bytesOf(scans + "/ct/ct" + instance + ".dcm"),
              bytesOf(home.path() + "/Documents/dr/dicom/" + file))
        << file;
    ++copies;
  }
  EXPECT_EQ(12, copies) << stored;
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/first.log");

  // The lock went with the first copy: the next one gets as far as the missing display.
  zxtest::RunResult next = zxtest::run({"env", "-u", "DISPLAY", quietLeakCheck(), kProgram}, 30);
  EXPECT_EQ(1, next.exitCode) << next.output;
  EXPECT_NE(std::string::npos, next.output.find("display")) << next.output;
  EXPECT_EQ(std::string::npos, next.output.find("already running")) << next.output;
}

// The program killed in the middle of an import tells it at its next start: the import
// log names the import cut short and its files done, and the mark it left is gone.
TEST_F(HomeScreenGl, AnImportCutShortByAKillIsToldAtTheNextStart) {
  const std::string many = scans + "/many";
  ASSERT_EQ(0, zxtest::run({"/usr/bin/python3", "-c",
                            "import sys,os,pydicom\n"
                            "ds=pydicom.dcmread(sys.argv[1]); os.makedirs(sys.argv[2])\n"
                            "ds.PatientName='Many^Files'\n"
                            "for i in range(800):\n"
                            "  ds.SOPInstanceUID='1.2.826.0.1.3680043.10.511.139.9.%d'%(i+1)\n"
                            "  ds.file_meta.MediaStorageSOPInstanceUID=ds.SOPInstanceUID\n"
                            "  ds.save_as(os.path.join(sys.argv[2],'f%04d.dcm'%i))\n",
                            std::string(kPydicomFiles) + "/CT_small.dcm", many})
                   .exitCode);
  const std::string mark = home.path() + "/Documents/dr/import.running";
  const std::string importLog = home.path() + "/Documents/dr/import.log";
  zxprogram::ProgramWindow::Launch launch;
  launch.args = {many};
  ASSERT_TRUE(program_.start(kProgram, home.path() + "/first.log", launch)) << logOf(home.path() + "/first.log");
  // Killed once the import of the folder is under way.
  ASSERT_TRUE(waitFor([&] { return logOf(mark).find(many) != std::string::npos; }, 60)) << logOf(importLog);
  ::kill(-program_.pid(), SIGKILL);
  program_.stop();
  const std::string left = logOf(mark);
  int done = -1, total = -1;
  ASSERT_EQ(2, std::sscanf(left.c_str(), "done %d of %d", &done, &total)) << left;
  ASSERT_LT(done, total) << "killed before its end";

  ASSERT_TRUE(program_.start(kProgram, home.path() + "/second.log")) << logOf(home.path() + "/second.log");
  EXPECT_TRUE(waitFor([&] { return logOf(importLog).find("was cut short: ") != std::string::npos; }, 60))
      << logOf(importLog);
  const std::string log = logOf(importLog);
  EXPECT_NE(std::string::npos, log.find(many)) << log;
  EXPECT_NE(std::string::npos, log.find(" of its " + std::to_string(total) + " files were done")) << log;
  EXPECT_TRUE(waitFor([&] { return access(mark.c_str(), F_OK) != 0; }, 60)) << "the check at start-up ended";
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/second.log");
}

TEST_F(HomeScreenGl, ImportBrowseOpenRefuseAZipAndDeleteTheNamedPatient) {
  window = start(home.path() + "/home.log");
  ASSERT_FALSE(window.empty()) << logOf(home.path() + "/home.log");
  ASSERT_EQ("255,255,255", waitForPixel(window, 300, 500, "255,255,255", 150)) << "the patient table";
  shot("01-empty");

  // The pydicom tree through the folder chooser.
  openScans();
  shot("02-chooser");
  clickEntry(1);  // "pydicom"
  clickChoose();
  const std::string images = settledImages();
  const std::string patients = sql("select count() from patient");
  EXPECT_GT(std::atoi(patients.c_str()), 10) << patients;
  shot("03-patients");

  // A live import: the generated study's patient arrives as the top row with its mark.
  openScans();
  clickEntry(0);  // "ct"
  clickChoose();
  ASSERT_TRUE(waitFor([&] {
    return sql("select count() from image join series on image.seriesID=series.id join study on "
               "series.studyID=study.id join patient on study.patientID=patient.id where "
               "patient.name='Generated^CT'") == "12";
  }));
  zxtest::run({"sleep", "1"});
  shot("04-live-import");
  const std::string mark = waitForPixel(window, 51, 84, "", 1);
  EXPECT_GT(std::atoi(mark.c_str()), 180) << "the red new-files mark of the top row: " << mark;

  // Its studies, series and thumbnails beside the table; the mark goes.
  click(300, 100);
  const std::string folder =
      home.path() + "/Documents/dr/dicom/" +
      sql("select series.path from series join study on series.studyID=study.id join patient on "
          "study.patientID=patient.id where patient.name='Generated^CT'");
  ASSERT_TRUE(waitFor([&] { return access((folder + "/thrumb5").c_str(), R_OK) == 0; })) << folder;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(0, access((folder + "/thrumb" + std::to_string(i)).c_str(), R_OK)) << i;
  zxtest::run({"sleep", "1"});
  shot("05-studies");
  EXPECT_EQ("160,218,255", waitForPixel(window, 700, 90, "160,218,255", 20)) << "the series is selected";
  EXPECT_NE("224,82,79", waitForPixel(window, 51, 84, "", 1)) << "the mark is gone";

  // Start opens the viewer scene, which shows the series' slice in the middle; Escape comes back.
  click(768, 21);
  std::string highlight = "160,218,255";
  for (int i = 0; i < 30 && highlight == "160,218,255"; ++i) highlight = waitForPixel(window, 700, 90, "", 1);
  EXPECT_NE("160,218,255", highlight) << "the viewer scene replaces the home screen";
  int mean = 0;
  for (int i = 0; i < 30 && mean <= 10; ++i) {
    const std::string shotFile = home.path() + "/viewer.png";
    if (zxtest::run({"import", "-window", window, shotFile}, 20).exitCode == 0)
      mean = std::atoi(zxtest::run({"convert", shotFile, "-gravity", "center", "-crop", "200x200+0+0", "-colorspace",
                                    "gray", "-format", "%[fx:int(255*mean)]", "info:"},
                                   20)
                           .output.c_str());
    zxtest::run({"sleep", "0.1"});
  }
  EXPECT_GT(mean, 10) << "the slice is drawn, not a black view";
  shot("06-viewer");
  zxtest::run({"xdotool", "key", "--window", window, "Escape"});
  EXPECT_EQ("160,218,255", waitForPixel(window, 700, 90, "160,218,255", 30));

  // A zip with an entry climbing out of its folder is refused: nothing written outside.
  openScans();
  {
    // "evil.zip", chosen by a double click.
    const zxprogram::screen::Point zip = zxprogram::screen::chooserEntry(2);
    zxtest::run({"xdotool", "mousemove", "--window", window, std::to_string(zip.x), std::to_string(zip.y), "click",
                 "--repeat", "2", "--delay", "120", "1"});
  }
  zxtest::run({"sleep", "3"});
  shot("07-zip-refused");
  EXPECT_NE(0, zxtest::run({"sh", "-c", "find \"$0\" -name escaped.dcm | grep -q .", home.path()}).exitCode)
      << "a file escaped the unzip folder";
  EXPECT_EQ(std::to_string(std::atoi(patients.c_str()) + 1), sql("select count() from patient"));

  // The row menu of the second row asks about its patient; a new patient's file arrives
  // from a DICOM peer while the question is open; the answer deletes the patient named.
  const std::string victim = sql("select id from patient order by id desc limit 1 offset 1");
  const std::string victimName = sql("select name from patient where id=" + victim);
  click(300, 160, 3);
  shot("08-row-menu");
  click(370, 150);  // "Delete"
  shot("09-confirm");
  const std::string pid =
      trim(zxtest::run({"xdotool", "getwindowpid", window}, 20).output);
  zxtest::RunResult sent =
      zxtest::run({"nsenter", "--net=/proc/" + pid + "/ns/net", "storescu", "-aec",
                   trim(zxtest::run({"hostname"}).output), "127.0.0.1", "4587", arriving},
                  60);
  ASSERT_EQ(0, sent.exitCode) << sent.output;
  ASSERT_TRUE(waitFor([&] { return sql("select count() from patient where name='Arriving^Patient'") == "1"; }));
  zxtest::run({"sleep", "1"});
  shot("10-arrived");
  click(480, 330);  // the confirmation's first entry
  ASSERT_TRUE(waitFor([&] { return sql("select count() from patient where id=" + victim) == "0"; }))
      << victimName;
  zxtest::run({"sleep", "1"});
  shot("11-deleted");
  EXPECT_EQ("1", sql("select count() from patient where name='Arriving^Patient'"));
  EXPECT_EQ("1", sql("select count() from patient where name='Generated^CT'"));
  EXPECT_EQ(std::to_string(std::atoi(patients.c_str()) + 1), sql("select count() from patient"));
  EXPECT_EQ(0, program_.stop()) << logOf(home.path() + "/home.log");
  (void)images;
}

}  // namespace
