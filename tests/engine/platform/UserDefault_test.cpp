/*
 * Exercises the persistent key-value store: typed values, conversions, flushing, failed writes,
 * use from several threads and the move of entries out of an older XML file. The fixture gives
 * each of its tests a temporary home and new singletons. A test sets values, flushes them, and
 * calls reopen() to drop the instance, so that later reads come from the file and not from memory.
 * The migration tests write the XML file themselves and watch entries leave it as keys are read or
 * set. The last two tests work as a pair: one flushes settings and starts this same binary again,
 * the other checks them there.
 */
#include "engine/platform/UserDefault.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/FileUtils.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using ge::UserDefault;

class UserDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An instance left by an earlier test could still hold that test's values and paths, so both
    // singletons go before the first getInstance(). TearDown() drops them again while home_ still
    // exists.
    UserDefault::destroyInstance();
    ge::FileUtils::destroyInstance();
    defaults_ = UserDefault::getInstance();
  }
  void TearDown() override {
    UserDefault::destroyInstance();
    ge::FileUtils::destroyInstance();
  }
  // Starts over as a fresh process would: the store is read from its file again.
  void reopen() {
    // Nothing is flushed here, so values set since the last flush() are lost. The old pointer is
    // dead after this call, hence the new assignment.
    UserDefault::destroyInstance();
    defaults_ = UserDefault::getInstance();
  }
  std::string legacyPath() const { return home_.path() + "/.cache/zerbanix/UserDefault.xml"; }
  void writeLegacy(const std::string& body) {
    // The body goes inside the root element, so callers pass only the entries.
    ASSERT_TRUE(zxtest::writeFile(legacyPath(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                "<userDefaultRoot>" + body +
                                                    "</userDefaultRoot>\n"));
  }
  std::string legacyText() const {
    std::string text;
    zxtest::readFile(legacyPath(), &text);
    return text;
  }

  zxtest::TempHome home_;
  UserDefault* defaults_ = nullptr;
};

TEST_F(UserDefaultTest, TypedValuesSurviveARestart) {
  EXPECT_EQ(0, defaults_->getIntegerForKey("never"));
  EXPECT_EQ(5, defaults_->getIntegerForKey("never", 5));
  defaults_->setBoolForKey("b", true);
  defaults_->setIntegerForKey("i", -42);
  defaults_->setFloatForKey("f", 0.1f);
  defaults_->setDoubleForKey("d", 0.1);
  // Text that a plain XML writer would lose: parsers turn a carriage return and line feed into one
  // line feed, XML 1.0 does not allow byte 0x01, and the angle brackets and ampersand need
  // escaping. The last two bytes are one UTF-8 character.
  const std::string bytes("se cret\r\n\t\x01 <&> \xC3\xA9");
  defaults_->setStringForKey("s", bytes);
  ge::Data blob;
  // The first byte is zero, so the length has to be given; read as a C string, this blob would be
  // empty.
  blob.copy(reinterpret_cast<const unsigned char*>("\0\1\2"), 3);
  defaults_->setDataForKey("blob", blob);
  defaults_->flush();
  reopen();
  EXPECT_TRUE(defaults_->getBoolForKey("b"));
  EXPECT_EQ(-42, defaults_->getIntegerForKey("i"));
  // The comparison is exact, so the store has to write enough digits to give back the same float
  // and double.
  EXPECT_EQ(0.1f, defaults_->getFloatForKey("f"));
  EXPECT_EQ(0.1, defaults_->getDoubleForKey("d"));
  EXPECT_EQ(bytes, defaults_->getStringForKey("s"));
  const ge::Data back = defaults_->getDataForKey("blob");
  ASSERT_EQ(3, back.getSize());
  EXPECT_EQ(0, std::memcmp(back.getBytes(), "\0\1\2", 3));
  // Only the owner may read the file: it may hold account data.
  struct stat st;
  ASSERT_EQ(0, ::stat(UserDefault::getStoreFilePath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(UserDefaultTest, UnflushedValuesAreNotWritten) {
  defaults_->setIntegerForKey("kept", 1);
  defaults_->flush();
  defaults_->setIntegerForKey("lost", 2);
  reopen();
  EXPECT_EQ(1, defaults_->getIntegerForKey("kept"));
  EXPECT_EQ(-1, defaults_->getIntegerForKey("lost", -1));
}

// A flush that fails half-way (here: a file-size limit, as a full disk) leaves the last
// complete store in place.
TEST_F(UserDefaultTest, FailedFlushKeepsThePreviousStore) {
  defaults_->setStringForKey("dataFolder", "/srv/dicom");
  defaults_->flush();
  defaults_->setStringForKey("big", std::string(100000, 'b'));
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write just fails. Only the soft limit is lowered, so it can be raised again
  // afterwards.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  defaults_->flush();
  // The limit holds for the whole process, so it is restored before anything else writes a file.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  reopen();
  EXPECT_EQ("/srv/dicom", defaults_->getStringForKey("dataFolder"));
  EXPECT_EQ("", defaults_->getStringForKey("big"));
}

TEST_F(UserDefaultTest, SeveralThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread has its own key, so it must read back exactly what it just set. Flushes at i =
    // 0, 10, 20, 30 and 40 overlap with the other threads' sets.
    threads.emplace_back([this, t] {
      const std::string key = "k" + std::to_string(t);
      for (int i = 0; i < 50; ++i) {
        defaults_->setIntegerForKey(key.c_str(), i);
        EXPECT_EQ(i, defaults_->getIntegerForKey(key.c_str()));
        if (i % 10 == 0) defaults_->flush();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The threads last flushed at i = 40, so without this call the final 49 might not be in the
  // file.
  defaults_->flush();
  reopen();
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(49, defaults_->getIntegerForKey(("k" + std::to_string(t)).c_str()));
}

TEST_F(UserDefaultTest, ConversionsBetweenTypes) {
  defaults_->setStringForKey("text", "12abc");
  defaults_->setIntegerForKey("n", 7);
  defaults_->setDoubleForKey("x", 1.5);
  defaults_->setBoolForKey("yes", true);
  ge::Data blob;
  blob.copy(reinterpret_cast<const unsigned char*>("ab"), 2);
  defaults_->setDataForKey("blob", blob);
  // A string gives its leading number, 12, and as a bool that is true because it is not zero.
  // Further down, 1.5 read as an integer is cut to 1.
  EXPECT_EQ(12, defaults_->getIntegerForKey("text"));
  EXPECT_EQ(12.0, defaults_->getDoubleForKey("text"));
  EXPECT_TRUE(defaults_->getBoolForKey("text"));
  EXPECT_EQ("7", defaults_->getStringForKey("n"));
  EXPECT_EQ("1.5", defaults_->getStringForKey("x"));
  EXPECT_EQ(1, defaults_->getIntegerForKey("x"));
  EXPECT_EQ("1", defaults_->getStringForKey("yes"));
  EXPECT_EQ("default", defaults_->getStringForKey("blob", "default"));  // a blob is missing
  EXPECT_TRUE(defaults_->getDataForKey("n").isNull());                 // a number is no blob
  defaults_->setStringForKey("n", "now text");  // any type replaces any other
  EXPECT_EQ("now text", defaults_->getStringForKey("n"));
  defaults_->deleteValueForKey("n");
  EXPECT_EQ("gone", defaults_->getStringForKey("n", "gone"));
}

TEST_F(UserDefaultTest, LegacyFileMigrates) {
  writeLegacy("<count>42</count><flag>TRUE</flag><name>old name</name>"
              "<ratio>2.5</ratio><blob>AAEC</blob><empty/><setme>old</setme>");
  EXPECT_EQ(legacyPath(), UserDefault::getXMLFilePath());
  EXPECT_TRUE(UserDefault::xmlFileExists());
  EXPECT_EQ(42, defaults_->getIntegerForKey("count"));
  EXPECT_EQ(std::string::npos, legacyText().find("count"));
  EXPECT_EQ(42, defaults_->getIntegerForKey("count"));  // now from the store
  // The entry exists, so its value wins over the default of true.
  EXPECT_FALSE(defaults_->getBoolForKey("flag", true));  // only "true" is true
  EXPECT_EQ("old name", defaults_->getStringForKey("name"));
  EXPECT_EQ(2.5, defaults_->getDoubleForKey("ratio"));
  // Four base64 characters without padding decode to three bytes.
  EXPECT_EQ(3, defaults_->getDataForKey("blob").getSize());
  EXPECT_EQ("dflt", defaults_->getStringForKey("empty", "dflt"));  // no text: dropped
  EXPECT_EQ(std::string::npos, legacyText().find("empty"));
  defaults_->setStringForKey("setme", "new");  // a set drops the legacy entry unread
  EXPECT_EQ(std::string::npos, legacyText().find("setme"));
  // The root is empty now: the next access deletes the file.
  EXPECT_TRUE(fs::exists(legacyPath()));
  EXPECT_EQ("new", defaults_->getStringForKey("setme"));
  EXPECT_FALSE(fs::exists(legacyPath()));
  // Migrated values were flushed to the store before they left the legacy file.
  reopen();
  EXPECT_EQ(42, defaults_->getIntegerForKey("count"));
  EXPECT_EQ("old name", defaults_->getStringForKey("name"));
  EXPECT_FALSE(UserDefault::createXMLFile());
}

// A legacy file that cannot be used gives no entry: the default comes back, the problem is
// logged in its own words, and only a file whose root holds nothing is deleted.
TEST_F(UserDefaultTest, UnusableLegacyFiles) {
  const struct {
    const char* what;
    std::string text;
    const char* logged;  // "" for nothing
    bool deleted;
  } cases[] = {
      {"empty file", "", "can not read xml file", false},
      {"no element", "<?xml version=\"1.0\"?>\n just text", "read root node error", false},
      {"empty root", "<userDefaultRoot>  </userDefaultRoot>", "", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(zxtest::writeFile(legacyPath(), c.text)) << c.what;
    // Stderr is captured around this one read only, so what is compared with the expected text
    // comes from the legacy lookup.
    testing::internal::CaptureStderr();
    const int got = defaults_->getIntegerForKey("count", 7);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(7, got) << c.what;
    if (*c.logged)
      EXPECT_NE(std::string::npos, said.find(c.logged)) << c.what << ": " << said;
    else
      EXPECT_EQ("", said) << c.what;
    EXPECT_EQ(c.deleted, !fs::exists(legacyPath())) << c.what;
  }
}

TEST_F(UserDefaultTest, UndecodableLegacyDataStays) {
  // One base64 character carries six bits, less than a byte, so nothing can be decoded. The entry
  // is left in the file instead of being dropped as a migrated one would be.
  writeLegacy("<blob>A=</blob>");
  EXPECT_TRUE(defaults_->getDataForKey("blob").isNull());
  EXPECT_NE(std::string::npos, legacyText().find("<blob>"));
}

TEST_F(UserDefaultTest, UnreadableStoreIsKeptAside) {
  const std::string path = UserDefault::getStoreFilePath();
  ASSERT_TRUE(zxtest::writeFile(path, "<plist><dict><key>a</key>"));  // cut short
  // SetUp() created the instance before the broken file was written; only a new one reads it.
  reopen();
  EXPECT_EQ(3, defaults_->getIntegerForKey("a", 3));
  EXPECT_TRUE(fs::exists(path + ".unreadable"));
}

TEST_F(UserDefaultTest, PlistlibReadsTheStore) {
  if (!zxtest::haveProgram("python3")) GTEST_SKIP() << "no python3";
  defaults_->setIntegerForKey("i", 3);
  defaults_->setStringForKey("s", "t");
  defaults_->setBoolForKey("b", false);
  defaults_->flush();
  // Python's own plist reader checks the format independently of the engine. Sorting fixes the
  // order, and the printed forms show that bool, integer and string stay distinct types.
  const zxtest::RunResult r = zxtest::run(
      {"/usr/bin/python3", "-c",
       "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); print(sorted(d.items()))",
       UserDefault::getStoreFilePath()});
  ASSERT_EQ(0, r.exitCode) << r.output;
  EXPECT_EQ("[('b', False), ('i', 3), ('s', 't')]\n", r.output);
}

// Settings flushed by this process are read by another one: the child runs the
// disabled test below, which checks them.
TEST_F(UserDefaultTest, SettingsReachAnotherProcess) {
  defaults_->setStringForKey("dataFolder", "/srv/dicom");
  defaults_->setIntegerForKey("port", 11112);
  defaults_->flush();
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  // readlink() does not end the path with a zero byte; the size passed above leaves room for this
  // one.
  exe[n] = '\0';
  const zxtest::RunResult r =
      zxtest::run({exe, "--gtest_also_run_disabled_tests",
                   "--gtest_filter=UserDefaultChild.DISABLED_ReadsTheParentsSettings"});
  EXPECT_EQ(0, r.exitCode) << r.output;
  // A gtest run whose filter matches nothing also exits with 0, so the output must show that one
  // test ran.
  EXPECT_NE(std::string::npos, r.output.find("1 test")) << r.output;
}

// The prefix keeps this out of ordinary runs, where no parent has written the settings. It does
// without the fixture, which would set up a temporary home of its own.
TEST(UserDefaultChild, DISABLED_ReadsTheParentsSettings) {
  UserDefault* defaults = UserDefault::getInstance();
  EXPECT_EQ("/srv/dicom", defaults->getStringForKey("dataFolder"));
  EXPECT_EQ(11112, defaults->getIntegerForKey("port"));
}

}  // namespace
