#include "public/dcmtk/app/dcmLogLimit.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/oflog/oflog.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using dcmSDK::dcmLogThrottle;
using Clock = dcmLogThrottle::Clock;
using std::chrono::milliseconds;

// Lines of one key and address pass once a window; the others are counted, and the next
// line written, or the due summary, says how many were held back.
TEST(DcmLogThrottle, OneLineAWindowPerKeyWithTheCountHeldBack) {
  dcmLogThrottle t(milliseconds(1000), 1);
  const Clock::time_point t0 = Clock::now();
  const struct {
    int ms;
    const char* key;
    const char* line;
    const char* out;  // "" when held back
  } steps[] = {
      {0, "cut|10.0.0.1", "cut 1", "cut 1"},
      {10, "cut|10.0.0.1", "cut 2", ""},
      {20, "cut|10.0.0.1", "cut 3", ""},
      {30, "cut|10.0.0.2", "other address", "other address"},
      {40, "refused|10.0.0.1", "other kind", "other kind"},
      {999, "cut|10.0.0.1", "cut 4", ""},
      {1000, "cut|10.0.0.1", "cut 5", "cut 5 (3 more like it held back)"},
      {1500, "cut|10.0.0.1", "cut 6", ""},
  };
  for (const auto& s : steps)
    EXPECT_EQ(s.out, t.pass(s.key, s.line, t0 + milliseconds(s.ms))) << s.ms << " ms: " << s.line;
  // Nothing is due before the window of the key is over.
  EXPECT_TRUE(t.due(t0 + milliseconds(1999)).empty());
  EXPECT_EQ(std::vector<std::string>{"cut 6"}, t.due(t0 + milliseconds(2000)));
  EXPECT_TRUE(t.due(t0 + milliseconds(5000)).empty());
  // The summary opened a window of its own.
  EXPECT_EQ("", t.pass("cut|10.0.0.1", "cut 7", t0 + milliseconds(2100)));
  EXPECT_EQ("", t.pass("cut|10.0.0.1", "cut 8", t0 + milliseconds(2200)));
  EXPECT_EQ(std::vector<std::string>{"cut 8 (1 more like it held back)"},
            t.due(t0 + milliseconds(3000)));
}

TEST(DcmLogThrottle, SeveralPerWindowAndABoundedNumberOfKeys) {
  dcmLogThrottle t(milliseconds(1000), 3, 2);
  const Clock::time_point t0 = Clock::now();
  std::vector<std::string> out;
  for (int i = 0; i < 5; ++i) out.push_back(t.pass("a", "a" + std::to_string(i), t0));
  EXPECT_EQ((std::vector<std::string>{"a0", "a1", "a2", "", ""}), out);
  EXPECT_EQ("b", t.pass("b", "b", t0));
  // A third key shares one with the keys past the cap while the others are in use.
  EXPECT_EQ("c", t.pass("c", "c", t0));
  EXPECT_EQ("d", t.pass("d", "d", t0));
  EXPECT_EQ("e", t.pass("e", "e", t0));
  EXPECT_EQ("", t.pass("f", "f", t0));
  // Past their window, keys with nothing held back make room; here the shared key is
  // still needed, and its next line tells of the one it held back.
  EXPECT_EQ("g (1 more like it held back)", t.pass("g", "g", t0 + milliseconds(1000)));
}

TEST(DcmEscapeControls, ControlsAndBrokenUtf8BecomeHex) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {std::string("1.2.3\x1b]0;title\x07\x1b[2JFAKE LOG LINE\n"),
       "1.2.3\\x1b]0;title\\x07\\x1b[2JFAKE LOG LINE\\x0a"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f"},
      {"M\xc3\xbcller \xe7\x8e\x8b", "M\xc3\xbcller \xe7\x8e\x8b"},  // UTF-8 stays
      {"\xfe\xff", "\\xfe\\xff"},                                   // no UTF-8
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                           // C1 control (CSI)
      {"\xc3", "\\xc3"},                                           // cut short
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},                         // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                         // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, dcmSDK::escapeControls(c.in)) << c.out;
}

// With the log hook installed, the library's own messages reach it and never the
// console: warnings and above only, escaped, cut to the line limit, at most 10 a second
// per logger.
TEST(DcmLibraryLog, WarningsReachTheHookEscapedAndBoundedNothingTheConsole) {
  zxdcm::EventRecorder rec;
  OFLogger logger = OFLog::getLogger("dcmtk.zxtest");
  zxdcm::ConsoleCapture console;
  OFLOG_INFO(logger, "an info line");
  OFLOG_WARN(logger, "peer said 1.2.3\x1b]0;title\x07\x1b[2JFAKE LOG LINE\nand more");
  OFLOG_ERROR(logger, std::string(5000, 'e'));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) OFLOG_WARN(logger, "repeated " << i);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string printed = console.restore();
  EXPECT_EQ("", printed);

  const std::vector<std::string> lines = rec.logLines();
  size_t repeated = 0;
  bool escapedSeen = false, longSeen = false;
  for (const std::string& l : lines) {
    EXPECT_EQ(std::string::npos, l.find("an info line"));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ('\n', l.back());
    EXPECT_EQ(l.size() - 1, l.find('\n')) << l;  // one line each
    EXPECT_LE(l.size(), 1021u);
    for (char c : l.substr(0, l.size() - 1))
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << l;
    if (l.find("W: dcmtk.zxtest: peer said 1.2.3\\x1b]0;title\\x07\\x1b[2JFAKE LOG LINE\\x0aand more") == 0)
      escapedSeen = true;
    if (l.compare(0, 21, "E: dcmtk.zxtest: eeee") == 0) longSeen = true;
    if (l.find("repeated ") != std::string::npos) ++repeated;
  }
  EXPECT_TRUE(escapedSeen) << ::testing::PrintToString(lines);
  EXPECT_TRUE(longSeen) << ::testing::PrintToString(lines);
  EXPECT_GE(repeated, 1u);
  EXPECT_LE(repeated, static_cast<size_t>(10 * (2 + seconds))) << ::testing::PrintToString(lines);
}

}  // namespace
