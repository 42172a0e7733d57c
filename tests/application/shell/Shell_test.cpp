#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "application/shell/AppConfig.h"
#include "application/shell/chooseFolder.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/httpCenter.h"
#include "application/shell/login.h"
#include "application/shell/statApplication.h"
#include "engine/base/Base64.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/KyHttpClient.h"
#include "tests/public/kyui/HttpsPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

// Each test in a fresh home: fresh settings, data folder and singletons.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    statApplication::destroyInstance();
    AppConfig::destroyInstance();
    ge::UserDefault::destroyInstance();
  }
  std::string settingsPath() const { return home.path() + "/.config/zerbanix/UserDefault.plist"; }
  std::string settingsFile() const {
    std::ifstream in(settingsPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  zxtest::TempHome home;
};

TEST_F(Shell, EncodedSettingsKeepKeyAndValueOutOfTheClearAndTheFileOwnerOnly) {
  writeEncodedSetting("app_login_email", "tester@example.org", true);
  writeEncodedSetting("config_layout_msg", "1", false);
  ge::UserDefault::destroyInstance();  // read back from the file
  EXPECT_EQ("tester@example.org", readEncodedSetting("app_login_email", "", true));
  EXPECT_EQ("none", readEncodedSetting("app_login_email", "none", false));
  EXPECT_EQ("1", readEncodedSetting("config_layout_msg", "0", false));
  EXPECT_EQ("dflt", readEncodedSetting("app_missing", "dflt", true));
  writeEncodedSetting("app_blank", "", true);
  EXPECT_EQ("", readEncodedSetting("app_blank", "dflt", true));

  const std::string text = settingsFile();
  EXPECT_EQ(std::string::npos, text.find("tester@example.org"));
  EXPECT_EQ(std::string::npos, text.find("app_login_email"));
  EXPECT_NE(std::string::npos, text.find(ge::textEncodeToString(std::string("app_login_email"))));
  struct stat st;
  ASSERT_EQ(0, ::stat(settingsPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Shell, PairingCodeIsMadeWhenEmptyTakenWhenValidAndKeptInTheOwnerOnlyFile) {
  std::string code;
  ASSERT_TRUE(dcmConfig::savePairingCode("", &code));
  EXPECT_EQ(64u, code.size());
  EXPECT_EQ(code, KyUI::UILocalConfig::getStringForKey("transfer_device_key", "", false));
  std::string other;
  EXPECT_FALSE(dcmConfig::savePairingCode("12-34", &other));
  EXPECT_EQ(code, KyUI::UILocalConfig::getStringForKey("transfer_device_key", "", false));
  const std::string typed = "3F1C9A7E-5B2D4C6E-8A0B1D3F-5E7C9A1B 2C4D6E8F-0A1B3C5D-7E9F0A2B-4C6D8E0F";
  ASSERT_TRUE(dcmConfig::savePairingCode(typed, &other));
  EXPECT_EQ("3f1c9a7e5b2d4c6e8a0b1d3f5e7c9a1b2c4d6e8f0a1b3c5d7e9f0a2b4c6d8e0f", other);
  struct stat st;
  ASSERT_EQ(0, ::stat(settingsPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Shell, FirstRunMarksTheDatabaseForSetUpOnlyOnce) {
  AppConfig::getInstance();
  EXPECT_EQ("1", readEncodedSetting("app_init_db", "", true));
  EXPECT_EQ(AppConfig::kVersion, readEncodedSetting("app_current_version", "", true));
  const std::string id = readEncodedSetting("app_identifier", "", true);
  EXPECT_TRUE(std::regex_match(
      id, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}-.+)")))
      << id;
  // The patient list resets the mark; a later start leaves it and the identity alone.
  writeEncodedSetting("app_init_db", "0", true);
  AppConfig::destroyInstance();
  AppConfig::getInstance();
  EXPECT_EQ("0", readEncodedSetting("app_init_db", "", true));
  EXPECT_EQ(id, readEncodedSetting("app_identifier", "", true));
}

TEST_F(Shell, ServerAddressIsHttpsOnlyWithoutTrailingSlash) {
  const struct {
    const char* stored;
    const char* given;
  } cases[] = {
      {"https://service.example/", "https://service.example"},
      {"https://127.0.0.1:8443//", "https://127.0.0.1:8443"},
      {"http://service.example", ""},
      {"ftp://x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    writeEncodedSetting("app_server_url", c.stored, true);
    EXPECT_EQ(c.given, AppConfig::getInstance()->getServerBaseUrl()) << c.stored;
  }
}

TEST_F(Shell, LoginStateNeedsTheFlagAndAnId) {
  std::string flag, id;
  login::readLoginState(flag, id);
  EXPECT_EQ("0", flag);
  EXPECT_EQ("0", id);
  EXPECT_EQ("", login::getLoggedInId());
  writeEncodedSetting("app_login_id", "acct-1", true);
  EXPECT_EQ("", login::getLoggedInId()) << "not logged in";
  writeEncodedSetting("app_logined", "1", true);
  EXPECT_EQ("acct-1", login::getLoggedInId());
  EXPECT_EQ("acct-1", AppConfig::getInstance()->getLoginId());
  writeEncodedSetting("app_login_id", "", true);
  EXPECT_EQ("", login::getLoggedInId());
  login::storeSession("acct-2", "a@b.c", "tok");
  EXPECT_EQ("acct-2", login::getLoggedInId());
  login::logout();
  EXPECT_EQ("", login::getLoggedInId());
  EXPECT_EQ("", readEncodedSetting("app_login_string", "x", true));
}

TEST_F(Shell, StatisticsEventsAreStoredWithTypeTimeAndValueAndRemovedWhenSent) {
  statApplication* stats = statApplication::getInstance();
  EXPECT_TRUE(stats->addEvent(3, ""));
  EXPECT_TRUE(stats->addEvent(19, "12 \"patients\"'; drop table events;--"));
  EXPECT_EQ(2, stats->eventCount());
  long long last = 0;
  const std::string json = stats->eventsAsJson(&last);
  EXPECT_GT(last, 0);
  EXPECT_NE(std::string::npos, json.find("\"type\":19")) << json;
  EXPECT_NE(std::string::npos, json.find("drop table events")) << json;
  stats->addEvent(4, "");
  stats->removeEventsUpTo(last);
  EXPECT_EQ(1, stats->eventCount()) << "the event after the upload stays";
  // The database lives in the data folder.
  struct stat st;
  EXPECT_EQ(0, ::stat((home.path() + "/Documents/dr/statDB").c_str(), &st));
}

TEST(ShellForms, VersionsCompareByNumberAndFormsArePercentEncoded) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.0.0", "1.0.0", 0}, {"1.10.0", "1.9.9", 1}, {"1.0", "1.0.1", -1},
               {"2", "1.99", 1},      {"", "0", 0},           {"1.x", "1.0", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.order, httpCenter::compareVersions(c.a, c.b)) << c.a << " vs " << c.b;
  EXPECT_EQ("email=a%2Bb%40c.d&password=p%26q%3Dr%20s",
            httpCenter::encodeForm({{"email", "a+b@c.d"}, {"password", "p&q=r s"}}));
}

std::string names(const folderBrowser& browser) {
  std::string out;
  for (const auto& e : browser.entries()) out += (out.empty() ? "" : " ") + e.name + (e.folder ? "/" : "");
  return out;
}

TEST(ShellFolders, BrowserListsFoldersFirstSkipsHiddenAndWalksTheTree) {
  zxtest::TempDir dir;
  for (const char* f : {"b/inner/x.dcm", "a/y.dcm", ".hidden/z", "z.dcm", "x.txt", ".dot"})
    ASSERT_TRUE(zxtest::writeFile(dir.file(f), "1"));
  folderBrowser folders(dir.path() + "/", false);
  EXPECT_EQ(dir.path(), folders.folder());
  EXPECT_EQ("a/ b/", names(folders));
  folderBrowser files(dir.path(), true);
  EXPECT_EQ("a/ b/ x.txt z.dcm", names(files));
  EXPECT_FALSE(files.enter("x.txt")) << "a file is not opened";
  EXPECT_FALSE(files.enter("missing"));
  EXPECT_FALSE(files.enter(".hidden")) << "only listed entries";
  EXPECT_EQ(dir.path(), files.folder());
  ASSERT_TRUE(files.enter("b"));
  EXPECT_EQ(dir.path() + "/b", files.folder());
  EXPECT_EQ("inner/", names(files));
  EXPECT_EQ(dir.path() + "/b/inner", files.pathOf("inner"));
  EXPECT_EQ(dir.path() + "/b", files.pathOf(""));
  ASSERT_TRUE(files.up());
  EXPECT_EQ(dir.path(), files.folder());
  while (files.up()) {
  }
  EXPECT_EQ("/", files.folder());
  EXPECT_EQ("/tmp", files.pathOf("tmp"));
}

TEST(ShellFolders, MissingStartFolderFallsBackToHome) {
  zxtest::TempHome home;
  folderBrowser browser(home.path() + "/no/such/folder", false);
  EXPECT_EQ(home.path(), browser.folder());
}

TEST(ShellDicom, PortsAreWholeNumbersInRange) {
  const struct {
    const char* text;
    int port;
  } cases[] = {{"104", 104}, {"65535", 65535}, {"1", 1},   {"0", 0},     {"65536", 0},
               {"-4", 0},    {"12a", 0},       {"", 0},    {" 104", 0},  {"0000104", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.port, dcmConfig::parsePort(c.text)) << c.text;
}

// Against the loopback stand-in of the web service over HTTPS with a test authority.
class ShellWebService : public kytest::MainLoopTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zxtest::TempDir();
    certificates_ = new kytest::TestCertificates();
    peer_ = new Peer();
    ready_ = certificates_->make(dir_->path(), "service") && peer_->start(dir_->path());
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete certificates_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "the web service stand-in did not start";
    MainLoopTest::SetUp();
    writeEncodedSetting("app_server_url", "https://127.0.0.1:" + std::to_string(peer_->port()),
                        true);
    writeEncodedSetting("app_server_ca", certificates_->caFile, true);
  }
  void TearDown() override {
    httpCenter::destroyInstance();
    KyUI::KyHttpClient::destroyInstance();
    statApplication::destroyInstance();
    AppConfig::destroyInstance();
    MainLoopTest::TearDown();
    ge::UserDefault::destroyInstance();
  }
  static std::string log() {
    std::ifstream in(dir_->path() + "/service.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  struct Peer : zxtest::HttpPeer {
    bool start(const std::string& dir) {
      port_ = zxtest::freeLoopbackPort();
      logPath_ = dir + "/service.log";
      return launch({"python3",
                     zxtest::sourceDir() + "/tests/application/shell/webservice_peer.py",
                     std::to_string(port_), certificates_->certFile, certificates_->keyFile,
                     logPath_});
    }
  };
  zxtest::TempHome home;
  static zxtest::TempDir* dir_;
  static kytest::TestCertificates* certificates_;
  static Peer* peer_;
  static bool ready_;
};
zxtest::TempDir* ShellWebService::dir_ = nullptr;
kytest::TestCertificates* ShellWebService::certificates_ = nullptr;
ShellWebService::Peer* ShellWebService::peer_ = nullptr;
bool ShellWebService::ready_ = false;

TEST_F(ShellWebService, LoginKeepsTheSessionAndNeverThePassword) {
  int answers = 0;
  bool wrong = true, right = false;
  ASSERT_TRUE(httpCenter::getInstance()->login("tester@example.org", "wrong",
                                               [&](bool ok) { wrong = ok, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 1; }));
  EXPECT_FALSE(wrong);
  EXPECT_EQ("", login::getLoggedInId());

  ASSERT_TRUE(httpCenter::getInstance()->login("tester@example.org", "correct horse",
                                               [&](bool ok) { right = ok, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 2; }));
  EXPECT_TRUE(right);
  EXPECT_EQ("acct-7", login::getLoggedInId());
  EXPECT_EQ("session-abc", readEncodedSetting("app_login_string", "", true));
  EXPECT_EQ("tester@example.org", readEncodedSetting("app_login_email", "", true));
  EXPECT_EQ("<none>", readEncodedSetting("app_login_password", "<none>", true));
  std::ifstream in(home.path() + "/.config/zerbanix/UserDefault.plist");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_NE(std::string::npos, text.str().find(ge::textEncodeToString(std::string("acct-7"))));
  for (const std::string& secret :
       {std::string("correct horse"), ge::textEncodeToString(std::string("correct horse"))})
    EXPECT_EQ(std::string::npos, text.str().find(secret));
}

TEST_F(ShellWebService, NewerVersionIsNotedAndStatisticsAreSentOnce) {
  statApplication::getInstance()->addEvent(7, "");
  ASSERT_TRUE(httpCenter::getInstance()->checkVersion());
  ASSERT_TRUE(httpCenter::getInstance()->uploadStatistics());
  ASSERT_TRUE(pumpUntil([] { return statApplication::getInstance()->eventCount() == 0; }));
  ASSERT_TRUE(pumpUntil([] { return readEncodedSetting("update_now", "", true) == "1"; }));
  EXPECT_EQ("9.1.0", readEncodedSetting("app_latest_version", "", true));
  EXPECT_EQ("https://127.0.0.1/update", readEncodedSetting("update_nowPath1", "", true));
  EXPECT_FALSE(httpCenter::getInstance()->uploadStatistics()) << "nothing left to send";
  const std::string requests = log();
  EXPECT_NE(std::string::npos, requests.find("\"/ud/cv2.php\"")) << requests;
  EXPECT_NE(std::string::npos, requests.find("\"/st/gi.php\"")) << requests;
  EXPECT_NE(std::string::npos, requests.find("\\\"type\\\":7")) << requests;
}

TEST_F(ShellWebService, NothingIsSentWithoutAnHttpsAddress) {
  writeEncodedSetting("app_server_url", "http://127.0.0.1:" + std::to_string(peer_->port()), true);
  EXPECT_FALSE(httpCenter::getInstance()->checkVersion());
  EXPECT_FALSE(httpCenter::getInstance()->login("tester@example.org", "correct horse", nullptr));
}

}  // namespace
