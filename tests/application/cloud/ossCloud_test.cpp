// The object-storage client against s3rver over TLS, and its signer against the published
// version-4 example.
#include "application/cloud/ossCloud.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CloudPeerTest.h"
#include "engine/base/LogSink.h"
#include "engine/platform/Application.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/UILocalConfig.h"

namespace {

using cloudtest::S3rverPeer;

std::mutex g_logMutex;
std::vector<std::string> g_log;
void keepLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back(line);
}

TEST(OssCloudSignature, MatchesThePublishedExample) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string headers = "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
                              "x-amz-content-sha256:" + empty + "\nx-amz-date:20130524T000000Z\n";
  EXPECT_EQ("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
            ossCloud::signature("GET", "/test.txt", "", headers,
                                "host;range;x-amz-content-sha256;x-amz-date", empty,
                                "20130524T000000Z", "us-east-1", "AKIAIOSFODNN7EXAMPLE",
                                "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"));
}

class OssCloudPeer : public cloudtest::StorePeerTest {
 protected:
  std::string writeNoise(const std::string& name, size_t n, uint32_t seed) {
    const std::string path = home_->path() + "/" + name;
    EXPECT_TRUE(zxtest::writeFile(path, cloudtest::noise(n, seed)));
    return path;
  }
  static std::atomic<int64_t>& lastDone() {
    static std::atomic<int64_t> done{0};
    return done;
  }
  static void recordProgress(int64_t done, int64_t) { lastDone() = std::max<int64_t>(lastDone(), done); }
};

// The CN region (its own bucket and endpoint setting) applies on the desktop to a Chinese
// interface or "cloud_service" exactly "CN"; everything else talks to the US region.
TEST(OssCloudRegion, ChineseInterfaceOrConfigCnChoosesIt) {
  class regionApp : public ge::Application {
   public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override {}
    void applicationWillEnterForeground() override {}
  };
  static const struct {
    const char* language;
    const char* service;  // "cloud_service" of config.ini; null: absent
    const char* bucket;
  } cases[] = {
      {"en_US.UTF-8", nullptr, "zxcloudus"}, {"en_US.UTF-8", "CN", "zxcloudcn"},
      {"en_US.UTF-8", "cn", "zxcloudus"},    {"en_US.UTF-8", "oss", "zxcloudus"},
      {"zh_CN.UTF-8", nullptr, "zxcloudcn"},
  };
  zxtest::TempHome home;
  zxtest::TempDir config;
  regionApp app;
  const char* saved = std::getenv("LANGUAGE");
  const std::string language = saved != nullptr ? saved : "";
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::vector<std::string> paths = files->getSearchPaths();
  files->setSearchPaths({config.path() + "/"});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + (c.service != nullptr ? c.service : "-"));
    ::setenv("LANGUAGE", c.language, 1);
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                        "  <key>http_port</key><string>8080</string>\n";
    if (c.service != nullptr)
      plist += std::string("  <key>cloud_service</key><string>") + c.service + "</string>\n";
    ASSERT_TRUE(zxtest::writeFile(config.file("config.ini"), plist + "</dict>\n</plist>\n"));
    files->purgeCachedEntries();
    ASSERT_TRUE(KyUI::UILocalConfig::loadConfig());
    ossCloud cloud;
    EXPECT_TRUE(cloud.isReady());
    EXPECT_EQ(c.bucket, cloud.getBucket());
  }
  // The region's own bucket setting replaces the default, in that region only.
  KyUI::UILocalConfig::setStringForKey("oss_bucketname_cn", "ourcn", true);
  EXPECT_EQ("ourcn", ossCloud().getBucket());
  ::setenv("LANGUAGE", "en_US.UTF-8", 1);
  EXPECT_EQ("zxcloudus", ossCloud().getBucket());
  if (saved != nullptr)
    ::setenv("LANGUAGE", language.c_str(), 1);
  else
    ::unsetenv("LANGUAGE");
  files->setSearchPaths(paths);
  files->purgeCachedEntries();
  KyUI::UILocalConfig::loadConfig();
}

TEST_F(OssCloudPeer, PutHeadGetDeleteRoundTrip) {
  ossCloud cloud;
  ASSERT_TRUE(cloud.isReady());
  const std::string path = writeNoise("a.bin", 3 * 1024 * 1024 + 17, 5);
  EXPECT_FALSE(cloud.doesObjectExist("7_round"));
  lastDone() = 0;
  cloud.setProgressCallback(recordProgress);
  ASSERT_TRUE(cloud.putObjectFromFile(path, "7_round"));
  EXPECT_EQ(3 * 1024 * 1024 + 17, lastDone().load());
  // The store's ETag is the MD5 of what arrived.
  EXPECT_EQ(cloudtest::md5Hex(path), store_->curlHeadEtag(caFile(), "7_round"));
  int64_t size = 0;
  ASSERT_TRUE(cloud.headObject("7_round", &size));
  EXPECT_EQ(3 * 1024 * 1024 + 17, size);

  const std::string back = home_->path() + "/back.bin";
  ASSERT_TRUE(cloud.getObjectToFile(back, "7_round"));
  EXPECT_EQ(cloudtest::md5Hex(path), cloudtest::md5Hex(back));
  EXPECT_FALSE(std::filesystem::exists(back + ".part"));

  // An object curl put with its own signer reads back through ours.
  ASSERT_TRUE(store_->curlPut(caFile(), "7_fromcurl", path));
  ASSERT_TRUE(cloud.getObjectToFile(back, "7_fromcurl"));
  EXPECT_EQ(cloudtest::md5Hex(path), cloudtest::md5Hex(back));

  // The listing goes to the engine's log, one tab-separated line per object.
  g_log.clear();
  ge::TEST_setLogSink(keepLine);
  cloud.listObjects();
  ge::TEST_setLogSink(nullptr);
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    ASSERT_EQ(5u, g_log.size());
    EXPECT_EQ("Object\tSize\tLastModified\n", g_log[0]);
    EXPECT_EQ(0u, g_log[1].find("7_fromcurl\t3145745\t")) << g_log[1];
    EXPECT_EQ(0u, g_log[2].find("7_round\t3145745\t")) << g_log[2];
    EXPECT_EQ("Total 2\n", g_log[3]);
    EXPECT_EQ("List object ok\n", g_log[4]);
  }
  EXPECT_TRUE(cloud.deleteObject("7_round"));
  EXPECT_TRUE(cloud.deleteObject("7_fromcurl"));
  EXPECT_FALSE(cloud.doesObjectExist("7_round"));
  // A failed get leaves an existing file alone and no partial file behind.
  EXPECT_FALSE(cloud.getObjectToFile(back, "7_round"));
  EXPECT_EQ(cloudtest::md5Hex(path), cloudtest::md5Hex(back));
  EXPECT_FALSE(std::filesystem::exists(back + ".part"));
}

TEST_F(OssCloudPeer, RefusesEmptyFilesAndWrongCredentials) {
  const std::string path = writeNoise("b.bin", 1000, 6);
  const std::string empty = home_->path() + "/empty.bin";
  ASSERT_TRUE(zxtest::writeFile(empty, ""));
  {
    ossCloud cloud;
    EXPECT_FALSE(cloud.putObjectFromFile(empty, "7_empty"));
    EXPECT_FALSE(cloud.putObjectFromFile(home_->path() + "/missing", "7_empty"));
    EXPECT_FALSE(cloud.doesObjectExist("7_empty"));
  }
  cloudtest::useStore(store_->endpoint(), caFile(), "not-the-secret");
  ossCloud wrong;
  ASSERT_TRUE(wrong.isReady());
  EXPECT_FALSE(wrong.putObjectFromFile(path, "7_wrong"));
  EXPECT_FALSE(wrong.doesObjectExist("7_wrong"));
  EXPECT_EQ("", store_->curlHeadEtag(caFile(), "7_wrong"));
}

TEST_F(OssCloudPeer, SpeaksOnlyVerifiedTls) {
  const std::string path = writeNoise("c.bin", 2 * 1024 * 1024, 7);
  // Plain HTTP, even to the right port, leaves the client not ready.
  cloudtest::useStore("http://127.0.0.1:1", caFile());
  {
    ossCloud plain;
    EXPECT_FALSE(plain.isReady());
    EXPECT_FALSE(plain.putObjectFromFile(path, "7_plain"));
    EXPECT_FALSE(plain.doesObjectExist("7_plain"));
    EXPECT_FALSE(plain.deleteObject("7_plain"));
    EXPECT_FALSE(plain.getObjectToFile(home_->path() + "/x", "7_plain"));
  }
  // A certificate of another authority is refused before any byte of the body.
  zxtest::TempDir other;
  kytest::TestCertificates foreign;
  ASSERT_TRUE(foreign.make(other.path(), "foreign"));
  cloudtest::useStore(store_->endpoint(), foreign.caFile);
  ossCloud untrusting;
  ASSERT_TRUE(untrusting.isReady());
  lastDone() = 0;
  untrusting.setProgressCallback(recordProgress);
  EXPECT_FALSE(untrusting.putObjectFromFile(path, "7_foreign"));
  EXPECT_EQ(0, lastDone().load());
  EXPECT_EQ("", store_->curlHeadEtag(caFile(), "7_foreign"));
}

// The stop of resumable transfers, raised at shut-down, does not reach a single put: it
// ends with the whole body stored.
TEST_F(OssCloudPeer, TheStopOfResumableTransfersLetsAPutEnd) {
  const size_t size = 24 * 1024 * 1024;
  const std::string path = writeNoise("d.bin", size, 8);
  ossCloud cloud;
  lastDone() = 0;
  std::atomic<bool> stopped{false};
  static ossCloud* s_shared = nullptr;
  static std::atomic<bool>* s_stopped = nullptr;
  s_shared = &cloud;
  s_stopped = &stopped;
  cloud.setProgressCallback([](int64_t done, int64_t) {
    if (done > 0 && !s_stopped->exchange(true)) s_shared->stopResumableTransfers();
  });
  EXPECT_TRUE(cloud.putObjectFromFile(path, "7_stopped"));
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(ossCloud::resumableTransfersStopped());
  int64_t stored = 0;
  ASSERT_TRUE(cloud.headObject("7_stopped", &stored));
  EXPECT_EQ(static_cast<int64_t>(size), stored);
  EXPECT_TRUE(cloud.getObjectToFile(home_->path() + "/back.bin", "7_stopped"));
  EXPECT_EQ(cloudtest::md5Hex(path), cloudtest::md5Hex(home_->path() + "/back.bin"));
}

}  // namespace
