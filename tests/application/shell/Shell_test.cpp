/*
 * Checks the shell's settings, login state, statistics, folder handling, DICOM options and web
 * client by what they return and what they leave on disk. The Shell fixture gives each test a
 * temporary home and drops the singletons around it, so a value read after a destroyInstance call
 * has outlived its object. ShellWebService adds a Python peer over HTTPS, started once for the
 * suite. Its requests answer later through callbacks, so a test sends them and pumps the main loop
 * until a counter or stored state changes. Plain functions are checked by tables, and process-wide
 * effects in death test children.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "application/dicomDB.h"
#include "application/shell/AppConfig.h"
#include "application/shell/advertisement.h"
#include "application/shell/chooseFolder.h"
#include "application/shell/folderPlaces.h"
#include "application/shell/choosePath.h"
#include "application/shell/dcmConfig.h"
#include "application/shell/httpCenter.h"
#include "application/shell/login.h"
#include "application/shell/screenLinks.h"
#include "application/shell/statApplication.h"
#include "application/startup/AppDelegate.h"
#include "application/startup/appScreens.h"
#include "application/startup/startupUI.h"
#include "engine/base/Base64.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "public/kyui/UILocalConfig.h"
#include "public/kyui/KyHttpClient.h"
#include "public/kyui/KyPlatformFunctions.h"
#include "public/kyui/sniffer.h"
#include "tests/public/kyui/HttpsPeer.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

// Each test in a fresh home: fresh settings, data folder and singletons.
class Shell : public ::testing::Test {
 protected:
  // The home member is built before SetUp runs and destroyed after TearDown, so both resets happen
  // while the temporary home still exists.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // AppConfig keeps its first-run marks in the settings, so the settings store is dropped last.
  // The next getInstance call then builds new objects for the home in use.
  static void reset() {
    statApplication::destroyInstance();
    AppConfig::destroyInstance();
    ge::UserDefault::destroyInstance();
  }
  std::string settingsPath() const { return home.path() + "/.config/zerbanix/UserDefault.plist"; }
  // Returns the raw file without decoding, so a test can search it for clear text. A file that
  // cannot be opened gives an empty string.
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
  // The last argument has to be the same for writing and reading: this value was stored with true,
  // so a read with false does not find it and returns the default.
  EXPECT_EQ("none", readEncodedSetting("app_login_email", "none", false));
  EXPECT_EQ("1", readEncodedSetting("config_layout_msg", "0", false));
  EXPECT_EQ("dflt", readEncodedSetting("app_missing", "dflt", true));
  // An empty value counts as stored. Reading it gives the empty string and not the default.
  writeEncodedSetting("app_blank", "", true);
  EXPECT_EQ("", readEncodedSetting("app_blank", "dflt", true));

  const std::string text = settingsFile();
  EXPECT_EQ(std::string::npos, text.find("tester@example.org"));
  EXPECT_EQ(std::string::npos, text.find("app_login_email"));
  // Finding the encoded key proves that the file was written and read, so the two searches above
  // did not come up empty merely because there was no text.
  EXPECT_NE(std::string::npos, text.find(ge::textEncodeToString(std::string("app_login_email"))));
  struct stat st;
  ASSERT_EQ(0, ::stat(settingsPath().c_str(), &st));
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Shell, PairingCodeIsMadeWhenEmptyTakenWhenValidAndKeptInTheOwnerOnlyFile) {
  std::string code;
  // An empty argument asks for a new code, which is both stored and handed back through the
  // pointer, so the two can be compared.
  ASSERT_TRUE(dcmConfig::savePairingCode("", &code));
  EXPECT_EQ(64u, code.size());
  EXPECT_EQ(code, KyUI::UILocalConfig::getStringForKey("transfer_device_key", "", false));
  std::string other;
  // Without its separator this leaves four digits, far short of 64. The refusal must also leave
  // the code stored before in place.
  EXPECT_FALSE(dcmConfig::savePairingCode("12-34", &other));
  EXPECT_EQ(code, KyUI::UILocalConfig::getStringForKey("transfer_device_key", "", false));
  // Eight groups of eight hex digits, parted by hyphens and one space. Saving drops the separators
  // and lowers the letters, which leaves the 64 digits expected below.
  const std::string typed = "3F1C9A7E-5B2D4C6E-8A0B1D3F-5E7C9A1B 2C4D6E8F-0A1B3C5D-7E9F0A2B-4C6D8E0F";
  ASSERT_TRUE(dcmConfig::savePairingCode(typed, &other));
  EXPECT_EQ("3f1c9a7e5b2d4c6e8a0b1d3f5e7c9a1b2c4d6e8f0a1b3c5d7e9f0a2b4c6d8e0f", other);
  struct stat st;
  ASSERT_EQ(0, ::stat(settingsPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Shell, ReceiverLimitsTakeAnIpv4AddressOrNone) {
  using KyUI::UILocalConfig;
  // Nothing is saved yet, so this is the caller's default. After the save the same call must give
  // 1, which can then only come from the store.
  EXPECT_EQ("0", UILocalConfig::getStringForKey(dicomDB::kKnownNodesOnlyKey, "0", false));
  ASSERT_TRUE(dcmConfig::saveReceiverLimits("192.168.4.20", true));
  EXPECT_EQ("192.168.4.20", UILocalConfig::getStringForKey(dicomDB::kBindAddressKey, "", false));
  EXPECT_EQ("1", UILocalConfig::getStringForKey(dicomDB::kKnownNodesOnlyKey, "0", false));
  // A name, three parts, a part above 255, an IPv6 address and a leading space are all refused.
  // Every call passes false for the flag, so a flag still at 1 shows that a refused address keeps
  // the other value from being saved too.
  for (const char* bad : {"host.example", "192.168.4", "300.1.1.1", "::1", " 10.0.0.1"}) {
    EXPECT_FALSE(dcmConfig::saveReceiverLimits(bad, false)) << bad;
    EXPECT_EQ("1", UILocalConfig::getStringForKey(dicomDB::kKnownNodesOnlyKey, "0", false)) << bad;
  }
  // An empty address is valid and lifts the limit. The defaults x and 1 in the reads differ from
  // the expected values, so the empty string and the 0 must really have been stored.
  ASSERT_TRUE(dcmConfig::saveReceiverLimits("", false));
  EXPECT_EQ("", UILocalConfig::getStringForKey(dicomDB::kBindAddressKey, "x", false));
  EXPECT_EQ("0", UILocalConfig::getStringForKey(dicomDB::kKnownNodesOnlyKey, "1", false));
}

TEST_F(Shell, FirstRunMarksTheDatabaseForSetUpOnlyOnce) {
  // Creating the instance is what writes the first-run settings, so its result is not needed here.
  AppConfig::getInstance();
  EXPECT_EQ("1", readEncodedSetting("app_init_db", "", true));
  EXPECT_EQ(AppConfig::kVersion, readEncodedSetting("app_current_version", "", true));
  const std::string id = readEncodedSetting("app_identifier", "", true);
  // The identity is an upper-case GUID in braces, grouped 8-4-4-4-12, then a hyphen and at least
  // one more character.
  EXPECT_TRUE(std::regex_match(
      id, std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}-.+)")))
      << id;
  // The patient list resets the mark; a later start leaves it and the identity alone.
  writeEncodedSetting("app_init_db", "0", true);
  // Only AppConfig is destroyed, which stands for a second start with the settings already
  // present. Were the first-run values written again, the mark would return to 1 and the identity
  // could change.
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
  // The AppConfig instance stays the same through the loop, so the address has to be taken from
  // the settings at each call and not kept from the first one. A refused address gives an empty
  // string, which callers can test for.
  for (const auto& c : cases) {
    writeEncodedSetting("app_server_url", c.stored, true);
    EXPECT_EQ(c.given, AppConfig::getInstance()->getServerBaseUrl()) << c.stored;
  }
}

TEST_F(Shell, LoginStateNeedsTheFlagAndAnId) {
  std::string flag, id;
  // With nothing stored both outputs are the text 0, not empty. getLoggedInId turns that state
  // into an empty id, so callers need only check for emptiness.
  login::readLoginState(flag, id);
  EXPECT_EQ("0", flag);
  EXPECT_EQ("0", id);
  EXPECT_EQ("", login::getLoggedInId());
  writeEncodedSetting("app_login_id", "acct-1", true);
  EXPECT_EQ("", login::getLoggedInId()) << "not logged in";
  writeEncodedSetting("app_logined", "1", true);
  EXPECT_EQ("acct-1", login::getLoggedInId());
  EXPECT_EQ("acct-1", AppConfig::getInstance()->getLoginId());
  // The flag is still 1 here, so this is the other half of the rule: a flag without an id does not
  // count as a login either.
  writeEncodedSetting("app_login_id", "", true);
  EXPECT_EQ("", login::getLoggedInId());
  // storeSession sets the flag and the id together, so no separate write of app_logined is needed.
  login::storeSession("acct-2", "a@b.c", "tok");
  EXPECT_EQ("acct-2", login::getLoggedInId());
  login::logout();
  EXPECT_EQ("", login::getLoggedInId());
  // The default x is not returned, so after logout the session string reads as an empty value and
  // not as a missing key.
  EXPECT_EQ("", readEncodedSetting("app_login_string", "x", true));
}

TEST_F(Shell, StatisticsEventsAreStoredWithTypeTimeAndValueAndRemovedWhenSent) {
  statApplication* stats = statApplication::getInstance();
  EXPECT_TRUE(stats->addEvent(3, ""));
  // The quotes and the SQL text must be kept as plain data. Pasted into a statement, they could
  // end the string early and run the rest as a command.
  EXPECT_TRUE(stats->addEvent(19, "12 \"patients\"'; drop table events;--"));
  EXPECT_EQ(2, stats->eventCount());
  // eventsAsJson also reports how far it read. Passing that mark to removeEventsUpTo deletes just
  // what was in the upload: two events are read, a third is added, and one is left after the
  // removal.
  long long last = 0;
  const std::string json = stats->eventsAsJson(&last);
  EXPECT_GT(last, 0);
  EXPECT_NE(std::string::npos, json.find("\"type\":19")) << json;
  EXPECT_NE(std::string::npos, json.find("drop table events")) << json;
  stats->addEvent(4, "");
  stats->removeEventsUpTo(last);
  EXPECT_EQ(1, stats->eventCount()) << "the event after the upload stays";
  statApplication::destroyInstance();  // closed and opened again, as by the next start
  EXPECT_EQ(1, statApplication::getInstance()->eventCount());
  // The database lives in the data folder.
  struct stat st;
  EXPECT_EQ(0, ::stat((home.path() + "/Documents/dr/statDB").c_str(), &st));
}

// A link the start-up did not hand over stops the program with the interface's name.
TEST(ScreenLinksDeathTest, AnUnconnectedInterfaceAbortsNamingIt) {
  // Built without any connection, so each accessor below has to end the process. The death tests
  // run it in a child and match the message on its error output.
  const screenLinks none;
  EXPECT_DEATH(none.dicomNodes(), "application interface not connected: dicomNodeDirectory");
  EXPECT_DEATH(none.cloud(), "application interface not connected: cloudAccount");
  EXPECT_DEATH(none.home(), "application interface not connected: homeScreen");
}

// The program's composition hands every screen the DICOM screens' directory, the cloud
// panels' account and its own home screen.
TEST(ScreenLinks, TheProgramConnectsEveryInterfaceToItsOwner) {
  // The dynamic casts check which class stands behind each interface. The home screen is compared
  // by address instead, so it must be this very object and not another of the same type.
  appScreens screens;
  const screenLinks& links = screens.links();
  EXPECT_NE(nullptr, dynamic_cast<dicomScreens*>(&links.dicomNodes()));
  EXPECT_NE(nullptr, dynamic_cast<cloudLinks*>(&links.cloud()));
  EXPECT_EQ(static_cast<homeScreen*>(&screens), &links.home());
  EXPECT_NE(nullptr, dynamic_cast<appCloudHost*>(&screens.cloudServiceHost()));
  EXPECT_NE(nullptr, dynamic_cast<appDataServiceHost*>(&screens.dataHost()));
}

// The test devices of the program's start: each runs in a child of its own, since the
// flags they set stay set for the process.
TEST(ShellTestDeviceDeathTest, ThePhoneAnswersAsAPhoneWithItsLayout) {
  struct Case {
    const char* device;
    bool desktop, tablet, mobile, mobileLayout;
  };
  // No device given behaves like the desktop. A tablet counts as mobile but keeps the ordinary
  // layout, and only the phone switches to the mobile one.
  const Case cases[] = {
      {nullptr, true, false, false, false},
      {"desktop", true, false, false, false},
      {"tablet", false, true, true, false},
      {"phone", false, false, true, true},
  };
  for (const Case& c : cases) {
    // A failed expectation inside the child would not reach the parent, so the comparison travels
    // in the exit code. _Exit leaves at once, without running exit handlers or static destructors.
    EXPECT_EXIT(
        {
          AppDelegate::applyTestDevice(c.device);
          const bool same = KyUI::isDesktopPlatform() == c.desktop &&
                            KyUI::isTabletDevice() == c.tablet &&
                            KyUI::isMobileDevice() == c.mobile &&
                            KyUI::isMobileLayout() == c.mobileLayout;
          std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.device ? c.device : "(none)");
  }
}

TEST(ShellForms, VersionsCompareByNumberAndFormsArePercentEncoded) {
  // Parts are compared as numbers, so 1.10.0 is above 1.9.9 because 10 is greater than 9, where a
  // text comparison would say the opposite. Absent or non-numeric parts count as 0, which makes an
  // empty version equal to 0 and 1.x equal to 1.0.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.0.0", "1.0.0", 0}, {"1.10.0", "1.9.9", 1}, {"1.0", "1.0.1", -1},
               {"2", "1.99", 1},      {"", "0", 0},           {"1.x", "1.0", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.order, httpCenter::compareVersions(c.a, c.b)) << c.a << " vs " << c.b;
  // An unescaped & or = in the password would split it into further fields, and a bare + may be
  // read as a space. A space itself becomes %20.
  EXPECT_EQ("email=a%2Bb%40c.d&password=p%26q%3Dr%20s",
            httpCenter::encodeForm({{"email", "a+b@c.d"}, {"password", "p&q=r s"}}));
}

// Joins the entries in the browser's own order with single spaces and marks folders with a slash,
// so one string comparison checks order, kind and completeness together.
std::string names(const folderBrowser& browser) {
  std::string out;
  for (const auto& e : browser.entries()) out += (out.empty() ? "" : " ") + e.name + (e.folder ? "/" : "");
  return out;
}

TEST(ShellFolders, BrowserListsFoldersFirstSkipsHiddenAndWalksTheTree) {
  zxtest::TempDir dir;
  // The nested paths create their folders along the way. Hidden names occur both as a folder and
  // as a file, since both have to be left out.
  for (const char* f : {"b/inner/x.dcm", "a/y.dcm", ".hidden/z", "z.dcm", "x.txt", ".dot"})
    ASSERT_TRUE(zxtest::writeFile(dir.file(f), "1"));
  // The second argument says whether files are listed as well. The trailing slash given here must
  // not show up in folder().
  folderBrowser folders(dir.path() + "/", false);
  EXPECT_EQ(dir.path(), folders.folder());
  EXPECT_EQ("a/ b/", names(folders));
  folderBrowser files(dir.path(), true);
  EXPECT_EQ("a/ b/ x.txt z.dcm", names(files));
  // A refused enter returns false and leaves the browser where it was, as the folder check after
  // these three calls confirms.
  EXPECT_FALSE(files.enter("x.txt")) << "a file is not opened";
  EXPECT_FALSE(files.enter("missing"));
  EXPECT_FALSE(files.enter(".hidden")) << "only listed entries";
  EXPECT_EQ(dir.path(), files.folder());
  ASSERT_TRUE(files.enter("b"));
  EXPECT_EQ(dir.path() + "/b", files.folder());
  EXPECT_EQ("inner/", names(files));
  EXPECT_EQ(dir.path() + "/b/inner", files.pathOf("inner"));
  // An empty name stands for the shown folder itself and adds no slash.
  EXPECT_EQ(dir.path() + "/b", files.pathOf(""));
  ASSERT_TRUE(files.up());
  EXPECT_EQ(dir.path(), files.folder());
  // Climbs until up() reports false, which has to happen at the root. If it kept returning true
  // there, this loop would not end.
  while (files.up()) {
  }
  EXPECT_EQ("/", files.folder());
  // At the root the folder already ends in a slash, so joining must not produce //tmp.
  EXPECT_EQ("/tmp", files.pathOf("tmp"));
}

TEST(ShellFolders, MissingStartFolderFallsBackToHome) {
  // The temporary home has to exist before the browser is built, because the fallback is looked up
  // during construction.
  zxtest::TempHome home;
  folderBrowser browser(home.path() + "/no/such/folder", false);
  EXPECT_EQ(home.path(), browser.folder());
}

TEST(ShellFolders, TypedPathsExpandHomeAndRelativeParts) {
  // Relative paths start from /data/x and surrounding blanks are dropped. In /a//b/./c/.. the
  // double slash collapses, the dot vanishes and the last part removes c, leaving /a/b. Going
  // above the root stays at the root, and blank input stays empty and does not become the base
  // folder.
  const struct {
    const char* typed;
    const char* path;
  } cases[] = {
      {"~", "/home/u"},           {"~/scans", "/home/u/scans"}, {"  ~/a/ ", "/home/u/a"},
      {"sub", "/data/x/sub"},     {"../y", "/data/y"},          {"/a//b/./c/..", "/a/b"},
      {"/../..", "/"},            {"~user/x", "/data/x/~user/x"},  // only "~" alone is home
      {"", ""},                   {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, folderPlaces::expand(c.typed, "/data/x", "/home/u")) << c.typed;
}

TEST(ShellFolders, TabCompletesTheLastComponent) {
  zxtest::TempDir dir;
  for (const char* f : {"studies/a", "study one/a", "stuff.txt", ".hidden/a", "scan/a"})
    ASSERT_TRUE(zxtest::writeFile(dir.file(f), "1"));
  const std::string d = dir.path();
  // With several matches the text grows to their longest shared beginning, and with none it comes
  // back unchanged. A blank at the end belongs to the name here, so "study " finds "study one" and
  // no longer matches "studies".
  const struct {
    std::string typed;
    bool files;
    std::string completed;
  } cases[] = {
      {d + "/stu", false, d + "/stud"},       // studies, study one: their shared beginning
      {d + "/stu", true, d + "/stu"},         // and stuff.txt
      {d + "/sc", false, d + "/scan/"},       // the one folder: with its slash
      {d + "/study ", false, d + "/study one/"},
      {d + "/stuff", true, d + "/stuff.txt"},  // a file: no slash
      {d + "/stuff", false, d + "/stuff"},     // files not chosen: no match
      {d + "/.h", false, d + "/.hidden/"},     // hidden only when asked for
      {d + "/x", false, d + "/x"},
      {"sc", false, "scan/"},                  // relative to the folder shown
      {d + "/nowhere/a", false, d + "/nowhere/a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.completed, folderPlaces::complete(c.typed, d, "/home/u", c.files)) << c.typed;
  zxtest::TempHome home;
  ASSERT_TRUE(zxtest::writeFile(home.path() + "/Scans/a", "1"));
  // The tilde is expanded for the lookup but kept in the result, so the text a user typed does not
  // change in front of the completed part.
  EXPECT_EQ("~/Scans/", folderPlaces::complete("~/Sc", "/", home.path(), false));
}

TEST(ShellFolders, MountedVolumesAreThoseUnderMediaAndMnt) {
  // The layout of a Linux mount table, where \040 is the octal escape for a blank in a path. /mnt
  // itself counts but /run/media itself does not. /mntx shows that a prefix must end at a slash,
  // and /home/ann/media/x that it must start at the root. The repeated backup line is reported
  // once, and the line without fields is skipped.
  const std::string mounts =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /media tmpfs rw 0 0\n"
      "/dev/sdb1 /media/ann/USB\\040STICK vfat rw 0 0\n"
      "/dev/sr0 /run/media/ann/CD_ROM iso9660 ro 0 0\n"
      "/dev/sdc1 /mnt ext4 rw 0 0\n"
      "/dev/sdd1 /mnt/backup ext4 rw 0 0\n"
      "/dev/sdd1 /mnt/backup ext4 rw 0 0\n"
      "/dev/sde1 /mntx ext4 rw 0 0\n"
      "/dev/sdf1 /home/ann/media/x ext4 rw 0 0\n"
      "/dev/sdg1 /run/media ext4 rw 0 0\n"
      "broken\n";
  const std::vector<std::string> expected = {"/media/ann/USB STICK", "/run/media/ann/CD_ROM", "/mnt",
                                             "/mnt/backup"};
  EXPECT_EQ(expected, folderPlaces::mountedVolumes(mounts));
}

TEST(ShellFolders, RecentImportsKeepTheFiveNewestFolders) {
  zxtest::TempHome home;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(zxtest::writeFile(home.path() + "/f" + std::to_string(i) + "/a.dcm", "1"));
  // Remembering f0 to f6 leaves f6, f5, f4, f3 and f2. Naming a file in f4 then moves that folder
  // to the front without a second entry, which gives the order expected below.
  for (int i = 0; i < 7; ++i) folderPlaces::rememberImport(home.path() + "/f" + std::to_string(i));
  folderPlaces::rememberImport(home.path() + "/f4/a.dcm");  // a file: its folder, moved to the front
  folderPlaces::rememberImport("relative/path");           // ignored
  const std::vector<std::string> expected = {home.path() + "/f4", home.path() + "/f6", home.path() + "/f5",
                                             home.path() + "/f3", home.path() + "/f2"};
  EXPECT_EQ(expected, folderPlaces::recentImports());
  // In the places, after home; a recent folder that is gone is left out.
  ASSERT_EQ(0, zxtest::run({"rm", "-r", home.path() + "/f3"}).exitCode);
  // places() mixes several kinds of entry, so the recent ones are picked out by kind and their
  // order is kept.
  std::vector<std::string> recent;
  for (const folderPlaces::Place& place : folderPlaces::places())
    if (place.kind == folderPlaces::Place::Kind::Recent) recent.push_back(place.path);
  EXPECT_EQ((std::vector<std::string>{home.path() + "/f4", home.path() + "/f6", home.path() + "/f5",
                                      home.path() + "/f2"}),
            recent);
  EXPECT_EQ(home.path(), folderPlaces::places().front().path);
}

TEST(ShellFolders, DicomFilesAreFoundByABoundedLook) {
  zxtest::TempDir dir;
  std::string dicom;
  // The sample comes from the installed pydicom package. Without it the assertion ends the test
  // here.
  ASSERT_TRUE(zxtest::readFile("/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm", &dicom));
  ASSERT_TRUE(zxtest::writeFile(dir.file("flat/IM1"), dicom));
  ASSERT_TRUE(zxtest::writeFile(dir.file("nested/study/series/2.dcm"), dicom));  // two levels: not looked at
  ASSERT_TRUE(zxtest::writeFile(dir.file("one/series/2.dcm"), dicom));
  // The content is not DICOM, so this folder can be recognised only by the name of the index file,
  // which also matches in lower case.
  ASSERT_TRUE(zxtest::writeFile(dir.file("cd/dicomdir"), "index"));
  // A DICOM file has a 128-byte preamble followed by the four letters DICM, 132 bytes in all.
  // Cutting at 131 removes the last letter, so the mark is incomplete.
  ASSERT_TRUE(zxtest::writeFile(dir.file("short/IM1"), dicom.substr(0, 131)));
  std::string noMeta;
  ASSERT_TRUE(zxtest::readFile("/usr/lib/python3/dist-packages/pydicom/data/test_files/no_meta.dcm", &noMeta));
  ASSERT_TRUE(zxtest::writeFile(dir.file("nometa/IM1"), noMeta));  // no preamble: not told apart cheaply
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(zxtest::writeFile(dir.file("crowd/a" + std::to_string(i)), "text"));
  const struct {
    const char* folder;
    bool dicom;
  } cases[] = {{"flat", true},   {"one", true},    {"cd", true},   {"nested", false},
               {"short", false}, {"nometa", false}, {"crowd", false}, {"missing", false}};
  // The folder named missing was not created, and the answer for it is a plain false.
  for (const auto& c : cases) EXPECT_EQ(c.dicom, folderPlaces::holdsDicom(dir.file(c.folder))) << c.folder;
}

TEST(ShellDicom, RemoteViewAddressIsLoopbackUnlessTheLanIsOpen) {
  // The port is checked first: an invalid one gives an empty address even when the LAN is open.
  // With the LAN open, the first address of the comma-separated list is used.
  const struct {
    const char* port;
    bool lan;
    const char* addresses;
    const char* address;
  } cases[] = {
      {"1082", false, "192.168.1.20", "http://127.0.0.1:1082/"},
      {"8080", true, "192.168.1.20,10.0.0.7", "http://192.168.1.20:8080/"},
      {"1082", true, "", "http://127.0.0.1:1082/"},  // no network: this computer only
      {"", false, "", ""},
      {"70000", false, "", ""},
      {"10 82", true, "10.0.0.7", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.address, dcmConfig::remoteViewAddress(c.port, c.lan, c.addresses))
        << c.port << " lan " << c.lan << " " << c.addresses;
}

TEST(ShellDicom, PortsAreWholeNumbersInRange) {
  // The whole text must be a number from 1 to 65535, with no sign or blank. 0 is the result for a
  // refused text, which works because port 0 is itself refused. 0000104 fails although its value
  // would be in range.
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
  // Making certificates and starting a process is done once for all tests of the suite. The
  // certificates come first because the peer is launched with their files, and the && skips the
  // start if they could not be made. The outcome is kept in ready_ for SetUp to check.
  static void SetUpTestSuite() {
    dir_ = new zxtest::TempDir();
    certificates_ = new kytest::TestCertificates();
    peer_ = new Peer();
    ready_ = certificates_->make(dir_->path(), "service") && peer_->start(dir_->path());
  }
  // The peer goes first, since it was launched with the certificate files and a log path inside
  // the folder.
  static void TearDownTestSuite() {
    delete peer_;
    delete certificates_;
    delete dir_;
  }
  void SetUp() override {
    MainLoopTest::SetUp();  // first: TearDown runs even when the check below fails
    ASSERT_TRUE(ready_) << "the web service stand-in did not start";
    // Each test has its own home and therefore empty settings, so the address and the test
    // authority have to be written again every time.
    writeEncodedSetting("app_server_url", "https://127.0.0.1:" + std::to_string(peer_->port()),
                        true);
    writeEncodedSetting("app_server_ca", certificates_->caFile, true);
  }
  // The objects that use the settings are dropped before the settings store, so the next test
  // builds new ones against its own home.
  void TearDown() override {
    httpCenter::destroyInstance();
    KyUI::KyHttpClient::destroyInstance();
    statApplication::destroyInstance();
    AppConfig::destroyInstance();
    MainLoopTest::TearDown();
    ge::UserDefault::destroyInstance();
  }
  // One log serves the whole suite, so it can also hold requests from earlier tests. A search in
  // it is only telling for text that a test sends itself.
  static std::string log() {
    std::ifstream in(dir_->path() + "/service.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The script takes its arguments by position: port, certificate, key and log path. The port is
  // chosen before the launch, so the tests can build the address from it.
  struct Peer : zxtest::HttpPeer {
    bool start(const std::string& dir) {
      port_ = zxtest::freeLoopbackPort();
      logPath_ = dir + "/service.log";
      return launch({"/usr/bin/python3",
                     zxtest::sourceDir() + "/tests/application/shell/webservice_peer.py",
                     std::to_string(port_), certificates_->certFile, certificates_->keyFile,
                     logPath_});
    }
  };
  zxtest::TempHome home;
  // Static because the suite set-up runs without a fixture object and gtest creates a new fixture
  // for each test.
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
  // Both start as the opposite of what is expected, so a callback that did not deliver its result
  // would fail the checks below.
  bool wrong = true, right = false;
  // The return value says only that the request was sent. The callback stores the answer before it
  // raises the counter, so once the pump sees the new count the result is ready.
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
  // Getting the default back shows that no password key was stored at all, not even with an empty
  // value.
  EXPECT_EQ("<none>", readEncodedSetting("app_login_password", "<none>", true));
  std::ifstream in(home.path() + "/.config/zerbanix/UserDefault.plist");
  std::stringstream text;
  text << in.rdbuf();
  // The encoded id must be in the file first. Otherwise the file could be missing this session,
  // and not finding the password in it would prove nothing.
  ASSERT_NE(std::string::npos, text.str().find(ge::textEncodeToString(std::string("acct-7"))));
  for (const std::string& secret :
       {std::string("correct horse"), ge::textEncodeToString(std::string("correct horse"))})
    EXPECT_EQ(std::string::npos, text.str().find(secret));
}

TEST_F(ShellWebService, NewerVersionIsNotedAndStatisticsAreSentOnce) {
  statApplication::getInstance()->addEvent(7, "");
  ASSERT_TRUE(httpCenter::getInstance()->checkVersion());
  ASSERT_TRUE(httpCenter::getInstance()->uploadStatistics());
  // The version check and the upload run side by side and may answer in either order, so each
  // result is waited for by its own stored effect.
  ASSERT_TRUE(pumpUntil([] { return statApplication::getInstance()->eventCount() == 0; }));
  ASSERT_TRUE(pumpUntil([] { return readEncodedSetting("update_now", "", true) == "1"; }));
  EXPECT_EQ("9.1.0", readEncodedSetting("app_latest_version", "", true));
  EXPECT_EQ("https://127.0.0.1/update", readEncodedSetting("update_nowPath1", "", true));
  // With no events stored the call returns false and sends no empty upload.
  EXPECT_FALSE(httpCenter::getInstance()->uploadStatistics()) << "nothing left to send";
  const std::string requests = log();
  EXPECT_NE(std::string::npos, requests.find("\"/ud/cv2.php\"")) << requests;
  EXPECT_NE(std::string::npos, requests.find("\"/st/gi.php\"")) << requests;
  // The events are JSON inside a JSON log line, so their quotes appear there with a backslash
  // before them.
  EXPECT_NE(std::string::npos, requests.find("\\\"type\\\":7")) << requests;
}

TEST_F(ShellWebService, NothingIsSentWithoutAnHttpsAddress) {
  // Replaces the HTTPS address from SetUp with a plain one for the same peer. The calls refuse at
  // once, so there is nothing to pump for.
  writeEncodedSetting("app_server_url", "http://127.0.0.1:" + std::to_string(peer_->port()), true);
  EXPECT_FALSE(httpCenter::getInstance()->checkVersion());
  EXPECT_FALSE(httpCenter::getInstance()->login("tester@example.org", "correct horse", nullptr));
}

TEST_F(ShellWebService, RegistrationNeedsTheMailedCodeAndSignsTheNewAccountIn) {
  int answers = 0;
  bool sent = false, wrong = true, taken = true, made = false;
  // The three requests go out without waiting for each other, and the shared counter tells when
  // all have answered. The second has a wrong code and the third the right code for an address
  // already in use, so both must fail and nobody is signed in.
  ASSERT_TRUE(httpCenter::getInstance()->requestCode("new@example.org", false,
                                                     [&](bool ok) { sent = ok, ++answers; }));
  ASSERT_TRUE(httpCenter::getInstance()->registerAccount("new@example.org", "s3cret-pw", "000000",
                                                         [&](bool ok) { wrong = ok, ++answers; }));
  ASSERT_TRUE(httpCenter::getInstance()->registerAccount(
      "taken@example.org", "s3cret-pw", "246810", [&](bool ok) { taken = ok, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 3; }));
  EXPECT_TRUE(sent);
  EXPECT_FALSE(wrong);
  EXPECT_FALSE(taken);
  EXPECT_EQ("", login::getLoggedInId());
  // The same address with the mailed code now succeeds, so the earlier refusal did not block it.
  // Success stores the session as a login would.
  ASSERT_TRUE(httpCenter::getInstance()->registerAccount("new@example.org", "s3cret-pw", "246810",
                                                         [&](bool ok) { made = ok, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 4; }));
  EXPECT_TRUE(made);
  EXPECT_EQ("acct-9", login::getLoggedInId());
  EXPECT_EQ("session-new", readEncodedSetting("app_login_string", "", true));
  EXPECT_EQ("<none>", readEncodedSetting("app_login_password", "<none>", true));
  const std::string requests = log();
  EXPECT_NE(std::string::npos, requests.find("\"/lg/sd.php\"")) << requests;
  EXPECT_NE(std::string::npos, requests.find("\"code\": \"246810\"")) << requests;
}

TEST_F(ShellWebService, NewPasswordTakesTheCodeAndLeavesTheSessionAlone) {
  // A session is stored first so that the checks at the end can show that neither the refused nor
  // the accepted reset replaced it.
  login::storeSession("acct-7", "tester@example.org", "session-abc");
  int answers = 0;
  bool sent = false, wrong = true, right = false;
  // The flag asks for a code for an existing account. This request goes to a different page from
  // the one for registration, as the log check at the end shows.
  ASSERT_TRUE(httpCenter::getInstance()->requestCode("tester@example.org", true,
                                                     [&](bool ok) { sent = ok, ++answers; }));
  ASSERT_TRUE(httpCenter::getInstance()->resetPassword("tester@example.org", "999999", "new-pass",
                                                       [&](bool ok) { wrong = ok, ++answers; }));
  ASSERT_TRUE(httpCenter::getInstance()->resetPassword("tester@example.org", "135790", "new-pass",
                                                       [&](bool ok) { right = ok, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 3; }));
  EXPECT_TRUE(sent);
  EXPECT_FALSE(wrong);
  EXPECT_TRUE(right);
  EXPECT_EQ("acct-7", login::getLoggedInId());
  EXPECT_EQ("<none>", readEncodedSetting("app_login_password", "<none>", true));
  EXPECT_NE(std::string::npos, log().find("\"/lg/sdvr.php\"")) << log();
}

TEST_F(ShellWebService, RefusedSessionIsForgottenAndAHeldOneKept) {
  // Without a session there is nothing to ask, so the call returns false and sends no request.
  EXPECT_FALSE(httpCenter::getInstance()->checkSession()) << "nobody is logged in";
  login::storeSession("acct-7", "tester@example.org", "session-abc");
  int answers = 0;
  bool held = false;
  ASSERT_TRUE(httpCenter::getInstance()->checkSession([&](bool h) { held = h, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 1; }));
  EXPECT_TRUE(held);
  EXPECT_EQ("acct-7", login::getLoggedInId());

  // Same account, but with a token the peer does not accept. The refusal must clear both the id
  // and the session string, so the stale token is not used again.
  login::storeSession("acct-7", "tester@example.org", "stale-token");
  ASSERT_TRUE(httpCenter::getInstance()->checkSession([&](bool h) { held = h, ++answers; }));
  ASSERT_TRUE(pumpUntil([&] { return answers == 2; }));
  EXPECT_FALSE(held);
  EXPECT_EQ("", login::getLoggedInId());
  EXPECT_EQ("", readEncodedSetting("app_login_string", "x", true));
}

TEST_F(ShellWebService, StatisticsGoOutOnTheirScheduleOneUploadAtATime) {
  statApplication::getInstance()->addEvent(5, "");
  // Scheduling starts the first upload straight away, so the direct call that follows finds one
  // under way and returns false. Two at once could send the same events twice.
  httpCenter::getInstance()->scheduleStatisticsUploads(0.05f);
  EXPECT_FALSE(httpCenter::getInstance()->uploadStatistics()) << "one is on its way";
  ASSERT_TRUE(pumpUntil([] { return statApplication::getInstance()->eventCount() == 0; }));
  statApplication::getInstance()->addEvent(6, "");
  ASSERT_TRUE(pumpUntil([] { return statApplication::getInstance()->eventCount() == 0; }))
      << "a later event goes with the next upload";
  EXPECT_NE(std::string::npos, log().find("\\\"type\\\":6")) << log();
  // An interval of 0 ends the schedule. The 200 frames then give a schedule that was still running
  // the chance to send the new event, which has to stay stored.
  httpCenter::getInstance()->scheduleStatisticsUploads(0);
  statApplication::getInstance()->addEvent(7, "");
  for (int i = 0; i < 200; ++i) frame();
  EXPECT_EQ(1, statApplication::getInstance()->eventCount()) << "stopped";
}

TEST_F(ShellWebService, AdvertisementKeepsOnlyAnHttpsPage) {
  ASSERT_TRUE(advertisement::getInstance()->update());
  ASSERT_TRUE(pumpUntil([] { return !advertisement::getInstance()->pageUrl().empty(); }));
  EXPECT_EQ("https://127.0.0.1/ad/3", advertisement::getInstance()->pageUrl());
  EXPECT_EQ("CT workshop", advertisement::getInstance()->pageTitle());
  EXPECT_EQ("ad-3", readEncodedSetting("app_ad_id", "", true));

  // With this identifier the update ends without a page. The address and title kept from the first
  // answer must be cleared, so the wait is for an empty address this time.
  writeEncodedSetting("app_identifier", "plain-1", true);
  ASSERT_TRUE(advertisement::getInstance()->update());
  ASSERT_TRUE(pumpUntil([] { return advertisement::getInstance()->pageUrl().empty(); }));
  EXPECT_EQ("", advertisement::getInstance()->pageTitle());
  EXPECT_EQ("https://127.0.0.1:" + std::to_string(peer_->port()) +
                "/advice.php?version=" + AppConfig::kVersion + "&identifier=plain-1",
            advertisement::adviceUrl());
  writeEncodedSetting("app_server_url", "http://127.0.0.1", true);
  EXPECT_EQ("", advertisement::adviceUrl());
  EXPECT_FALSE(advertisement::getInstance()->update());
  // The fixture's TearDown does not drop this singleton, so the test does it here to keep its page
  // from reaching later tests.
  advertisement::destroyInstance();
}

TEST(ShellAccount, AddressesAndPasswordsAreCheckedBeforeSending) {
  // An address needs exactly one @ with text before it, and a dot in the domain with text on both
  // sides. Blanks are refused anywhere, including a line break at the very end.
  const struct {
    const char* email;
    bool valid;
  } cases[] = {{"a@b.cd", true},         {"first.last@mail.example.org", true},
               {"", false},              {"@b.cd", false},
               {"a@", false},            {"a@b", false},
               {"a@.cd", false},         {"a@b.", false},
               {"a@b@c.de", false},      {"a b@c.de", false},
               {"a@b.cd\n", false}};
  for (const auto& c : cases) EXPECT_EQ(c.valid, login::validEmail(c.email)) << c.email;
  // The shortest password accepted has six characters.
  EXPECT_FALSE(login::validPassword("12345"));
  EXPECT_TRUE(login::validPassword("123456"));
}

TEST_F(Shell, DataFolderMustBeAnAbsoluteWritableFolderAndIsMadeWhenMissing) {
  zxtest::TempDir dir;
  // A refused folder must not touch the setting, so the read below still returns its default.
  EXPECT_FALSE(choosePath::storeFolder("relative/store"));
  EXPECT_EQ("<unset>", readEncodedSetting(choosePath::kSetting, "<unset>", true));
  // Both missing levels are created, and the last one is open to its owner alone. The setting is
  // stored without the closing slash, and currentFolder adds it back so that file names can be
  // appended directly.
  ASSERT_TRUE(choosePath::storeFolder(dir.path() + "/new/store/"));
  EXPECT_EQ(dir.path() + "/new/store", readEncodedSetting(choosePath::kSetting, "", true));
  struct stat st;
  ASSERT_EQ(0, ::stat((dir.path() + "/new/store").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(dir.path() + "/new/store/", choosePath::currentFolder());
  ASSERT_TRUE(zxtest::writeFile(dir.file("plain.txt"), "1"));
  EXPECT_FALSE(choosePath::storeFolder(dir.path() + "/plain.txt")) << "a file";
  EXPECT_FALSE(choosePath::storeFolder(dir.path() + "/plain.txt/sub")) << "cannot be made";
  // Mode 0500 takes away the owner's right to write. It is given back right after the check,
  // because the temporary folder could not be emptied without it.
  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(choosePath::storeFolder(dir.path())) << "not writable";
    ::chmod(dir.path().c_str(), 0700);
  }
  EXPECT_EQ(dir.path() + "/new/store", readEncodedSetting(choosePath::kSetting, "", true));
  // An empty path withdraws the choice, and the folder falls back to the default below the home.
  ASSERT_TRUE(choosePath::storeFolder(""));
  EXPECT_EQ(home.path() + "/Documents/dr/dicom/", choosePath::currentFolder());
}

TEST_F(Shell, DiscoveryUsesTheConfiguredPortWhenItIsOne) {
  zxtest::TempDir dir;
  // The search paths belong to a singleton that outlives this test, so they are saved here and put
  // back after the loop.
  const std::vector<std::string> saved = ge::FileUtils::getInstance()->getSearchPaths();
  ge::FileUtils::getInstance()->setSearchPaths({dir.path() + "/"});
  // 70000 does not fit in 16 bits and would wrap to 4464 if it were simply converted, so anything
  // outside the range gives the default 12389, as do text and a missing key.
  const struct {
    const char* value;
    unsigned short port;
  } cases[] = {{"8899", 8899}, {"12389", 12389}, {"0", 12389}, {"70000", 12389}, {"x", 12389},
               {nullptr, 12389}};
  for (const auto& c : cases) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    // This other port is present in every case, so a lookup that picked the wrong key would return
    // 1082 and fail.
    text += "<key>http_port</key><string>1082</string>";
    if (c.value) text += std::string("<key>quick_link_port</key><string>") + c.value + "</string>";
    text += "</dict></plist>\n";
    ASSERT_TRUE(zxtest::writeFile(dir.file("config.ini"), text));
    // The file changes in each round, so it has to be loaded again before the port is read.
    ASSERT_TRUE(KyUI::UILocalConfig::loadConfig());
    EXPECT_EQ(c.port, startupUI::discoveryPort()) << (c.value ? c.value : "(none)");
  }
  ge::FileUtils::getInstance()->setSearchPaths(saved);
  KyUI::sniffer* discovery = KyUI::sniffer::getInstance();
  discovery->setPort(8899);
  EXPECT_EQ(8899, discovery->port());
  // Port 0 is not taken over but brings back the built-in port.
  discovery->setPort(0);
  EXPECT_EQ(KyUI::sniffer::kPort, discovery->port());
  KyUI::sniffer::destroyInstance();
}

}  // namespace
