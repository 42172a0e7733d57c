/*
 * Tests the program log through its effects: the lines in the log file and the text on standard
 * error. Each test gets a fresh temporary directory from the fixture, starts the log there, sends
 * text through ge::log or straight to programLog::write, then reads the file back and compares it
 * with the time stamps removed. Together they pin down which texts count as warnings, how control
 * characters are escaped, the line length cap, rotation by size, and what remains when the file
 * cannot be opened.
 */
#include "application/startup/programLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/Log.h"
#include "engine/base/LogSink.h"
#include "tests/support/TempDir.h"

namespace {

// A final newline adds no empty entry, while a raw line break inside a message would show up as an
// extra line, so the counts below also check escaping.
std::vector<std::string> linesOf(const std::string& path) {
  std::string text;
  zxtest::readFile(path, &text);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a file line after its "YYYY-MM-DD HH:MM:SS: " stamp ("?" without one).
std::string unstamped(const std::string& line) {
  static const std::regex kStamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: )");
  std::smatch m;
  // The added "?" makes a line without a stamp differ from the expected text, so a missing stamp
  // fails the comparison.
  return std::regex_search(line, m, kStamp) ? line.substr(m.length(0)) : "?" + line;
}

class ProgramLog : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, and also when an ASSERT has ended the test early. The log may
  // already be stopped or never have opened its file.
  void TearDown() override { programLog::stop(); }
  zxtest::TempDir dir_;
};

}  // namespace

TEST_F(ProgramLog, EngineLinesReachTheFileAndWarningsStandardErrorToo) {
  const std::string path = dir_.file("zerbanix.log");
  ASSERT_TRUE(programLog::start(path));
  struct stat st{};
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  struct Case {
    const char* logged;
    // Control bytes are expected as visible text, a line feed as the four characters \x0a, while
    // tabs and UTF-8 letters stay unchanged and one trailing newline is dropped.
    const char* inFile;
    // ge::log is given no severity, so the wording alone decides this.
    bool onStderr;
  };
  const Case cases[] = {
      {"replacing stored instance 1a/2b from WARD1 at 127.0.0.1",
       "replacing stored instance 1a/2b from WARD1 at 127.0.0.1", true},
      {"association with X at 127.0.0.1 cut: idle", "association with X at 127.0.0.1 cut: idle", true},
      {"connection refused: unknown node at 10.0.0.9", "connection refused: unknown node at 10.0.0.9", true},
      {"cannot create network: bad interface address", "cannot create network: bad interface address", true},
      {"transfer service: bind failed!\n", "transfer service: bind failed!", true},
      {"Rendering is too slow. Disable cubic shader program.",
       "Rendering is too slow. Disable cubic shader program.", true},
      {"startup dicom server!", "startup dicom server!", false},
      {"execute the query", "execute the query", false},  // "cut" inside a word
      {"Series UID is changed automatically", "Series UID is changed automatically", false},
      // A peer's title with a line break and an escape sequence cannot forge a line.
      {"association refused: unknown node EVIL\n2024-01-01 00:00:00: ok\x1b[2J at 1.2.3.4",
       "association refused: unknown node EVIL\\x0a2024-01-01 00:00:00: ok\\x1b[2J at 1.2.3.4", true},
      {"Größe\tok", "Größe\tok", false},
  };
  std::string wantedErr;
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    ge::log("%s", c.logged);
    // Standard error carries the program's name in place of the time stamp.
    if (c.onStderr) wantedErr += std::string("zerbanix: ") + c.inFile + "\n";
  }
  EXPECT_EQ(wantedErr, testing::internal::GetCapturedStderr());
  const std::vector<std::string> lines = linesOf(path);
  // Must stop the test on a mismatch, because the loop below uses the line number as an index into
  // cases.
  ASSERT_EQ(std::size(cases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(cases[i].inFile, unstamped(lines[i])) << cases[i].logged;

  // Tests take the log for a while; null gives it back to the file.
  ge::TEST_setLogSink([](const char*) {});
  ge::log("to the test");
  ge::TEST_setLogSink(nullptr);
  ge::log("to the file again");
  programLog::stop();
  ge::log("after the end");
  const std::vector<std::string> after = linesOf(path);
  // Just one line is added: the one logged after the sink was given back, not those sent to the
  // test's sink or after stop().
  ASSERT_EQ(lines.size() + 1, after.size());
  EXPECT_EQ("to the file again", unstamped(after.back()));
}

TEST_F(ProgramLog, AppendsToAnEarlierLogAndCapsLongLines) {
  const std::string path = dir_.file("zerbanix.log");
  ASSERT_TRUE(zxtest::writeFile(path, "2020-01-01 00:00:00: earlier run\n"));
  ASSERT_TRUE(programLog::start(path));
  programLog::write(std::string(programLog::kMaxLine, 'a').c_str());
  programLog::write((std::string(programLog::kMaxLine, 'b') + "tail").c_str());
  programLog::write(std::string(programLog::kMaxLine / 2, '\x01').c_str());  // grows four-fold
  const std::vector<std::string> lines = linesOf(path);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("earlier run", unstamped(lines[0]));
  EXPECT_EQ(std::string(programLog::kMaxLine, 'a'), unstamped(lines[1]));
  // The three dots count towards kMaxLine, so only kMaxLine - 3 characters of the text remain.
  EXPECT_EQ(std::string(programLog::kMaxLine - 3, 'b') + "...", unstamped(lines[2]));
  // The cap applies after escaping: kMaxLine / 2 bytes become about 2 * kMaxLine characters and
  // are cut.
  EXPECT_EQ(programLog::kMaxLine, unstamped(lines[3]).size());
  EXPECT_EQ("...", unstamped(lines[3]).substr(programLog::kMaxLine - 3));
}

TEST_F(ProgramLog, KeepsOneRotationWithinTheCap) {
  const std::string path = dir_.file("zerbanix.log");
  const long cap = 1000;
  ASSERT_TRUE(programLog::start(path, cap));
  // A line takes 21 bytes of stamp, 6 or 7 of text and a newline, so 100 lines make 2890 bytes.
  // That forces at least two rotations at a cap of 1000, and the second must replace ".1".
  for (int i = 0; i < 100; ++i) programLog::write(("line " + std::to_string(i)).c_str());
  std::string now, old;
  ASSERT_TRUE(zxtest::readFile(path, &now));
  ASSERT_TRUE(zxtest::readFile(path + ".1", &old));
  EXPECT_LE(static_cast<long>(now.size()), cap);
  EXPECT_LE(static_cast<long>(old.size()), cap);
  // A full line is at most 29 bytes, so a file rotated only when the next line did not fit is well
  // within 40 bytes of the cap.
  EXPECT_GT(static_cast<long>(old.size()), cap - 40);  // rotated only when full
  EXPECT_FALSE(zxtest::readFile(path + ".2", &old));
  // The newest lines are in the file, the ones just before them in the rotated one.
  const std::vector<std::string> lines = linesOf(path), older = linesOf(path + ".1");
  ASSERT_FALSE(lines.empty());
  ASSERT_FALSE(older.empty());
  EXPECT_EQ("line 99", unstamped(lines.back()));
  // Skips the five characters of "line " to get the number; the rotated file must end at the
  // number just before it, so no line is lost or doubled between the two.
  const int first = std::stoi(unstamped(lines.front()).substr(5));
  EXPECT_EQ("line " + std::to_string(first - 1), unstamped(older.back()));
}

TEST_F(ProgramLog, WithoutItsFileWarningsStillReachStandardError) {
  // The directory "missing" does not exist, so the file cannot be opened, yet ge::log must still
  // pass warnings on.
  EXPECT_FALSE(programLog::start(dir_.file("missing/zerbanix.log")));
  testing::internal::CaptureStderr();
  ge::log("cannot write %s", "x");
  ge::log("plain");
  EXPECT_EQ("zerbanix: cannot write x\n", testing::internal::GetCapturedStderr());
}
