// Settings profiles: lookups, conversions, writes, line ends and refused files.
#include "desktop/qPane/CommonData/ConfigMgr.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/TempDir.h"

namespace {

// Gives each test a fresh manager without a profile and a temporary folder. The folder is declared
// first, so it is destroyed after the manager.
class ConfigMgrTest : public testing::Test {
 protected:
  // Replaces the same viewer.ini on each call and sets the path again, so a loop over cases must
  // see the new text, not values from the previous one.
  std::string profile(const std::string& text) {
    const std::string path = dir_.file("viewer.ini");
    EXPECT_TRUE(zxtest::writeFile(path, text));
    mgr_.SetProfilePath(path.c_str());
    return path;
  }
  // Reads the file directly, not through the manager's getters, so tests can compare exact bytes,
  // line ends included.
  std::string contents() {
    std::string text;
    zxtest::readFile(mgr_.GetProfilePath(), &text);
    return text;
  }
  zxtest::TempDir dir_;
  CConfigMgr mgr_;
};

// With no profile, typed getters return the caller's default, GetString returns an empty string,
// and a null path is accepted as no path.
TEST_F(ConfigMgrTest, WithoutProfileDefaultsAnswer) {
  EXPECT_EQ(2000.0, mgr_.GetDouble("General", "ZoomScopeMax", 2000));
  EXPECT_EQ(800, mgr_.GetInt("General", "CaptureImageWidth", 800));
  EXPECT_FALSE(mgr_.HasEntry("General", "ZoomScopeMax"));
  EXPECT_EQ("", mgr_.GetString("General", "ZoomScopeMax"));
  mgr_.SetProfilePath(nullptr);
  EXPECT_EQ("", mgr_.GetProfilePath());
}

TEST_F(ConfigMgrTest, LookupTable) {
  // The default passed is -1, so -1 means the entry was not found, while 0 for "abc" means it was
  // found but holds no number. A section name may occur twice: the search goes on to the second
  // [General] when the first lacks the key.
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    double expected;
  } cases[] = {
      {"[General]\nZoomScopeMax=500\n", "General", "ZoomScopeMax", 500},
      {"[General]\r\nZoomScopeMax=500\r\nZoomScopeMin=3\r\n", "General", "ZoomScopeMin", 3},
      {"[General]\rZoomScopeMax=7\r", "General", "ZoomScopeMax", 7},
      {"[General]\nZoomScopeMax = 500\n", "General", "ZoomScopeMax", -1},  // key ends in a space
      {"[General]\n;ZoomScopeMax=500\n", "General", "ZoomScopeMax", -1},
      {"[Gen]\nZoomScopeMax=500\n", "General", "ZoomScopeMax", -1},  // names match whole
      {"[]\nZoomScopeMax=500\n", "General", "ZoomScopeMax", -1},
      {"[General]\nZoom=1\nZoomScopeMax=9\n", "General", "ZoomScopeMax", 9},
      {"[MPR]\nZoomScopeMax=1\n[General]\nZoomScopeMax=2\n", "General", "ZoomScopeMax", 2},
      {"[General]\nX=1\n[General]\nZoomScopeMax=4\n", "General", "ZoomScopeMax", 4},
      {"[General]\nZoomScopeMax=abc\n", "General", "ZoomScopeMax", 0},
      {"[General] ZoomScopeMax=11\n", "General", "ZoomScopeMax", 11},  // body on the header line
      {"[MPR]\nEnable GPU=1\n", "MPR", "Enable GPU", 1},
      {"junk\n[General]\nnoequals\nZoomScopeMax=12", "General", "ZoomScopeMax", 12},
  };
  for (const Case& c : cases) {
    profile(c.text);
    EXPECT_EQ(c.expected, mgr_.GetDouble(c.section, c.key, -1)) << c.text;
  }
}

// A number lookup could hide a stray CR, since conversions ignore trailing text; a string shows
// it.
TEST_F(ConfigMgrTest, CrLfValueEndsBeforeTheCr) {
  profile("[General]\r\nName=abc\r\n");
  EXPECT_EQ("abc", mgr_.GetString("General", "Name"));
}

TEST_F(ConfigMgrTest, TypedGetters) {
  // Defaults for the booleans are the opposite of the expected results, so falling back to one
  // would fail. Only numbers above zero count as true: 2 does, 0 and -1 do not. Numbers skip
  // leading spaces and stop at the first foreign character, and strings are cut to 255 characters.
  profile("[General]\nB0=0\nB1=2\nBn=-1\nF= 2.5x\nI=  42abc\nLong=" + std::string(300, 'v') + "\n");
  EXPECT_FALSE(mgr_.GetBool("General", "B0", true));
  EXPECT_TRUE(mgr_.GetBool("General", "B1", false));
  EXPECT_FALSE(mgr_.GetBool("General", "Bn", true));
  EXPECT_FLOAT_EQ(2.5f, mgr_.GetFloat("General", "F", 0));
  EXPECT_EQ(42, mgr_.GetInt("General", "I", 0));
  EXPECT_EQ(std::string(255, 'v'), mgr_.GetString("General", "Long"));
}

TEST_F(ConfigMgrTest, SelectBoxColorTable) {
  // The first number fills the highest of the three colour bytes, and missing numbers keep the
  // default's bytes: "16" over 0x00AABB gives 0x10AABB. A fourth number is ignored.
  struct Case {
    const char* value;
    unsigned defaultColor, expected;
  } cases[] = {{"255,0", 0, 0xFF0000}, {"12", 0, 0x0C0000}, {"1,2,3", 0, 0x010203},
               {"16", 0x00AABB, 0x10AABB}, {"1,2,3,4", 0, 0x010203}, {"0,255,0", 0xFFFFFF, 0x00FF00}};
  for (const Case& c : cases) {
    profile(std::string("[General]\nSelectBoxColor=") + c.value + "\n");
    EXPECT_EQ(c.expected, mgr_.GetPackedColor("General", "SelectBoxColor", c.defaultColor)) << c.value;
  }
  // Without the entry the whole default comes back.
  profile("[General]\n");
  EXPECT_EQ(0x123456u, mgr_.GetPackedColor("General", "SelectBoxColor", 0x123456));
}

// One file grown step by step, so the order matters. An existing value is replaced in place even
// when its length changes, a new key goes directly below its section header, and a new section is
// appended after a blank line. An empty value still counts as an entry.
TEST_F(ConfigMgrTest, WritesCreateReplaceAndInsert) {
  mgr_.SetProfilePath(dir_.file("new.ini").c_str());
  ASSERT_TRUE(mgr_.WriteInt("S", "A", 1));
  EXPECT_EQ("[S]\nA=1\n", contents());
  ASSERT_TRUE(mgr_.WriteInt("S", "A", 22));
  EXPECT_EQ("[S]\nA=22\n", contents());
  ASSERT_TRUE(mgr_.WriteString("S", "B", "x"));
  EXPECT_EQ("[S]\nB=x\nA=22\n", contents());
  ASSERT_TRUE(mgr_.WriteString("T", "C", ""));
  EXPECT_EQ("[S]\nB=x\nA=22\n\n[T]\nC=\n", contents());
  EXPECT_EQ(22, mgr_.GetInt("S", "A", 0));
  EXPECT_TRUE(mgr_.HasEntry("T", "C"));
}

// Only the value's own characters are replaced; the CR after it, the comment and the other key
// stay as they were.
TEST_F(ConfigMgrTest, WriteKeepsCrLfAndTheRest) {
  profile("; top\r\n[S]\r\nA=1\r\nB=2\r\n");
  ASSERT_TRUE(mgr_.WriteString("S", "B", "33"));
  EXPECT_EQ("; top\r\n[S]\r\nA=1\r\nB=33\r\n", contents());
}

// A line break in a value or section name would add lines of its own, and an equals sign in a key
// would blur where the key ends. An empty key and a null value are refused too, and the file stays
// untouched.
TEST_F(ConfigMgrTest, WritesThatWouldInjectLinesAreRefused) {
  const std::string path = profile("[S]\nA=1\n");
  EXPECT_FALSE(mgr_.WriteString("S", "A", "1\n[Evil]\nX=1"));
  EXPECT_FALSE(mgr_.WriteString("S", "K=V", "1"));
  EXPECT_FALSE(mgr_.WriteString("S]\n[T", "A", "1"));
  EXPECT_FALSE(mgr_.WriteString("S", "", "1"));
  EXPECT_FALSE(mgr_.WriteString("S", "A", nullptr));
  EXPECT_EQ("[S]\nA=1\n", contents());
}

TEST_F(ConfigMgrTest, FilesOverTheLimitAreRefused) {
  std::string big = "[S]\nA=1\n";
  // The first two lines take 8 bytes, and the 3 subtracted are for "; " and the line end: 8 + 2 +
  // 16,372 + 1 = 16,383.
  big += "; " + std::string(MAX_INI_FILE_SIZE - 1 - big.size() - 3, 'c') + "\n";
  ASSERT_EQ(static_cast<size_t>(MAX_INI_FILE_SIZE - 1), big.size());
  profile(big);
  EXPECT_EQ(1, mgr_.GetInt("S", "A", 0));  // 16,383 bytes: read
  // "10" is one character longer than "1", which would bring the file to 16,384 bytes.
  EXPECT_FALSE(mgr_.WriteInt("S", "A", 10));  // the result would not fit
  EXPECT_EQ(big, contents());
  profile(big + "x");
  // Keeps error output of the refused reads out of the test log; the captured text is not checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, mgr_.GetInt("S", "A", -1));  // 16,384 bytes: refused
  EXPECT_FALSE(mgr_.WriteInt("S", "A", 2));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(big + "x", contents());
}

// Writing creates a missing file but not its missing folders.
TEST_F(ConfigMgrTest, WriteIntoMissingFolderFails) {
  mgr_.SetProfilePath(dir_.file("no/such/folder.ini").c_str());
  EXPECT_FALSE(mgr_.WriteInt("S", "A", 1));
}

// Offsets count from 0. sectionStart is the name after the bracket, keyEnd is the key's last
// character, but valueEnd is one past the value: "val" fills 10 to 12 and valueEnd is 13.
TEST_F(ConfigMgrTest, ParsePositions) {
  ProfilePositions at;
  const std::string text = "[Sec]\nKey=val\n";
  ASSERT_TRUE(parse_file("Sec", "Key", text, &at));
  EXPECT_EQ(1, at.sectionStart);
  EXPECT_EQ(6, at.bodyStart);
  EXPECT_EQ(6, at.keyStart);
  EXPECT_EQ(8, at.keyEnd);
  EXPECT_EQ(10, at.valueStart);
  EXPECT_EQ(13, at.valueEnd);
  // The same struct is reused on purpose: a failed lookup must reset the old key position to -1,
  // yet keep the section's positions if the section exists.
  EXPECT_FALSE(parse_file("Sec", "Other", text, &at));
  EXPECT_EQ(6, at.bodyStart);
  EXPECT_EQ(-1, at.keyStart);
  EXPECT_FALSE(parse_file("None", "Key", text, &at));
  EXPECT_EQ(-1, at.sectionStart);
}

TEST_F(ConfigMgrTest, OneManagerPerThread) {
  CConfigMgr* mine = CConfigMgr::GetInstance();
  EXPECT_EQ(mine, CConfigMgr::GetInstance());
  CConfigMgr* other = nullptr;
  // The thread releases its own instance, and join() must come before the comparison because the
  // thread writes the pointer. The main thread's instance is still alive then, so the two
  // addresses cannot coincide; the released one is only compared, never used.
  std::thread t([&] {
    other = CConfigMgr::GetInstance();
    CConfigMgr::ReleaseInstance();
  });
  t.join();
  EXPECT_NE(mine, other);
  CConfigMgr::ReleaseInstance();
}

}  // namespace
