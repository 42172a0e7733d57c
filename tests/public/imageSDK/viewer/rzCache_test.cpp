// The cache files: checks on read, atomic replacement, removal and expiry.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "rzPhantom.h"
#include "rzTestSupport.h"

namespace {

namespace fs = std::filesystem;
using rzImageSDK::rzBinReader;
using rzImageSDK::rzDcmScan;

int g_reportFd = -1;  // the child tells the parent it is in the middle of a write
int g_holdFd = -1;    // and waits here until it is killed

void stopMidWrite() {
  const char byte = 1;
  if (write(g_reportFd, &byte, 1) != 1) _exit(3);
  char ignored;
  while (read(g_holdFd, &ignored, 1) != 0) {
  }
  _exit(4);  // the parent never closes its end before the kill
}

class rzCache : public rztest::MainLoopTest {
 protected:
  void SetUp() override {
    MainLoopTest::SetUp();
    series_.folder = home_.path() + "/dicom/phantom";
    series_.slices = 12;
    ASSERT_TRUE(rzphantom::write(series_));
  }

  std::string scan() {
    rzDcmScan scan;
    EXPECT_TRUE(scan.createBuffer(series_.folder)) << scan.lastError();
    return rzDcmScan::getBufferPath(series_.folder);
  }

  static bool readerAccepts(const std::string& folder, const std::string& cachePath) {
    rzBinReader* reader = rzBinReader::create();
    reader->setFileName(folder, cachePath);
    const bool valid = reader->hasValidHeader();
    reader->release();
    return valid;
  }

  // Runs `work` in a child process that is killed in the middle of its first cache write.
  // @return true when the child reached the middle of a write.
  static bool killMidWrite(const std::function<void()>& work) {
    int report[2], hold[2];
    if (pipe(report) != 0 || pipe(hold) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      close(hold[1]);
      g_reportFd = report[1];
      g_holdFd = hold[0];
      rzDcmScan::TEST_setMidWriteHook(&stopMidWrite);
      work();
      _exit(0);
    }
    close(report[1]);
    close(hold[0]);
    char byte = 0;
    const bool reached = read(report[0], &byte, 1) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(report[0]);
    close(hold[1]);
    return reached && WIFSIGNALED(status);
  }

  rzphantom::Series series_;
};

TEST_F(rzCache, HeaderCarriesMagicVersionAndSize) {
  const std::string path = scan();
  ASSERT_FALSE(path.empty());
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(path, &bytes));
  ASSERT_GT(bytes.size(), 68u);
  EXPECT_EQ(0, bytes.compare(0, 14, "RZImage.prebin"));
  EXPECT_TRUE(rzDcmScan::checkBufferHeader(path));
  EXPECT_TRUE(readerAccepts(series_.folder, path));

  static const struct {
    const char* what;
    size_t offset;  // byte changed, or npos to cut the file
    size_t cut;
    bool headerPasses;
  } cases[] = {
      {"magic", 0, 0, false},
      {"version", 16, 0, false},
      {"slice count", 28, 0, false},  // caught by the header checksum
      {"payload byte", 68 + 40, 0, true},
      {"last byte", std::string::npos, 1, false},
      {"header only", std::string::npos, 0, false},
  };
  for (const auto& c : cases) {
    std::string changed = bytes;
    if (c.offset != std::string::npos)
      changed[c.offset] ^= 0x5a;
    else if (c.cut)
      changed.resize(changed.size() - c.cut);
    else
      changed.resize(68);
    ASSERT_TRUE(zxtest::writeFile(path, changed));
    EXPECT_EQ(c.headerPasses, rzDcmScan::checkBufferHeader(path)) << c.what;
    EXPECT_FALSE(readerAccepts(series_.folder, path)) << c.what;
  }
  EXPECT_FALSE(rzDcmScan::checkBufferHeader(path + ".none"));
  EXPECT_FALSE(rzDcmScan::checkBufferHeader(""));
}

TEST_F(rzCache, InterruptedScanLeavesNoCacheTakenAsValid) {
  ASSERT_TRUE(killMidWrite([this] {
    rzDcmScan scan;
    scan.createBuffer(series_.folder);
  }));
  EXPECT_TRUE(rzDcmScan::getBufferPath(series_.folder).empty());
  EXPECT_FALSE(readerAccepts(series_.folder, rzDcmScan::cachePathFor(series_.folder)));
  // The temporary file left behind is never taken for the cache; a new scan succeeds.
  const std::string path = scan();
  EXPECT_TRUE(rzDcmScan::checkBufferHeader(path));

  // Killed while replacing a valid cache: the old one stays whole.
  std::string before;
  ASSERT_TRUE(zxtest::readFile(path, &before));
  ASSERT_TRUE(killMidWrite([this] {
    rzDcmScan scan;
    scan.createBuffer(series_.folder);
  }));
  std::string after;
  ASSERT_TRUE(zxtest::readFile(path, &after));
  EXPECT_TRUE(before == after);
  EXPECT_TRUE(readerAccepts(series_.folder, path));
}

TEST_F(rzCache, InterruptedPixelFileIsNotLoaded) {
  const std::string path = scan();
  ASSERT_TRUE(killMidWrite([this, path] {
    rzBinReader* reader = rzBinReader::create();
    reader->setFileName(series_.folder, path);
    reader->update();
    reader->TEST_waitUntilIdle(60000);
  }));
  EXPECT_FALSE(fs::exists(rzDcmScan::rawPathFor(series_.folder)));
  rzBinReader* reader = rzBinReader::create();
  reader->setFileName(series_.folder, path);
  reader->update();
  ASSERT_TRUE(reader->TEST_waitUntilIdle(60000));
  EXPECT_TRUE(fs::exists(rzDcmScan::rawPathFor(series_.folder)));
  reader->release();

  // A raw file of an older scan no longer belongs to the cache.
  rzDcmScan again;
  ASSERT_TRUE(again.createBuffer(series_.folder));
  EXPECT_FALSE(fs::exists(rzDcmScan::rawPathFor(series_.folder)));
}

TEST_F(rzCache, RemovalAndExpiry) {
  const std::string path = scan();
  rzBinReader* reader = openSeries(series_.folder);
  ASSERT_NE(nullptr, reader);
  reader->release();
  const std::string raw = rzDcmScan::rawPathFor(series_.folder);
  ASSERT_TRUE(fs::exists(raw));
  rzDcmScan::removeRaw(series_.folder);
  EXPECT_FALSE(fs::exists(raw));
  EXPECT_TRUE(fs::exists(path));
  rzDcmScan::removeBuffer(series_.folder);
  EXPECT_FALSE(fs::exists(path));
  rzDcmScan::removeBuffer(series_.folder);  // missing files are no error
  rzDcmScan::removeRaw(series_.folder);

  // Caches older than seven days go; newer ones and other files stay.
  const std::string fresh = scan();
  const std::string dir = rzDcmScan::getCacheFolder();
  const std::string old = dir + "123.prebin", oldRaw = dir + "123.raw", other = dir + "keep.txt";
  for (const std::string& f : {old, oldRaw, other}) ASSERT_TRUE(zxtest::writeFile(f, "x"));
  const struct timeval eightDaysAgo[2] = {{time(nullptr) - 8 * 86400, 0},
                                          {time(nullptr) - 8 * 86400, 0}};
  for (const std::string& f : {old, oldRaw, other}) ASSERT_EQ(0, utimes(f.c_str(), eightDaysAgo));
  rzDcmScan::clearOldBuffers();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(oldRaw));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
