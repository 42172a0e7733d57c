/*
 * Exercises the settings and lookup functions of UILocalConfig against real files in temporary
 * directories. Settings tests write through it, destroy the store singleton and read back, both
 * through the same functions and as stored text. File tests write a plist, load it and query the
 * result. The loaded tables and the file utilities are shared by the whole process, so the file
 * fixture puts the search paths back and reloads once a test ends.
 */
#include "public/kyui/UILocalConfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/Base64.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"
#include "tests/support/TempDir.h"

namespace {

using KyUI::UILocalConfig;

// Texts go in unescaped, so a caller has to pass valid XML, such as "&amp;" for an ampersand. The
// fixed "nested" dictionary gives each table one entry that is not a string; the lang.xml test
// relies on it.
std::string plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& entry : entries)
    text += "  <key>" + entry.first + "</key><string>" + entry.second + "</string>\n";
  return text + "  <key>nested</key><dict><key>x</key><string>y</string></dict>\n</dict>\n</plist>\n";
}

// Settings in a fresh home; every read after the set goes through a new store instance,
// so what is read back was flushed to the file.
class LocalConfig : public ::testing::Test {
 protected:
  // A store left by an earlier test could still be bound to that test's home. The home member
  // exists before SetUp and outlives TearDown, so the store is created and destroyed while the
  // directory is there.
  void SetUp() override { ge::UserDefault::destroyInstance(); }
  void TearDown() override { ge::UserDefault::destroyInstance(); }
  static void reopen() { ge::UserDefault::destroyInstance(); }
  // Reads the text as stored, without decoding. The marker separates an absent key from a stored
  // empty string.
  static std::string raw(const std::string& key) {
    return ge::UserDefault::getInstance()->getStringForKey(key.c_str(), "<missing>");
  }
  zxtest::TempHome home;
};

TEST_F(LocalConfig, SettingsRoundTripThroughTheStore) {
  UILocalConfig::setStringForKey("serverName", "PACS \"main\"", false);
  UILocalConfig::setIntegerForKey("c_store_port", -104, false);
  // For floats the encoding flag comes before the value, unlike the other setters. Swapped
  // arguments would still compile, because bool and float convert to each other.
  UILocalConfig::setFloatForKey("zoom", false, 1.25f);
  UILocalConfig::setBoolForKey("grid", true, false);
  UILocalConfig::setBoolForKey("ruler", false, false);
  reopen();
  EXPECT_EQ("PACS \"main\"", raw("serverName"));
  EXPECT_EQ("-104", raw("c_store_port"));
  // Floats are kept as text with six decimals, so 1.25 survives exactly while finer fractions
  // would be rounded.
  EXPECT_EQ("1.250000", raw("zoom"));
  EXPECT_EQ("1", raw("grid"));
  EXPECT_EQ("0", raw("ruler"));
  // Each default here differs from the stored value, so a lookup that missed its key would fail
  // instead of passing by chance.
  EXPECT_EQ("PACS \"main\"", UILocalConfig::getStringForKey("serverName", "x", false));
  EXPECT_EQ(-104, UILocalConfig::getIntegerForKey("c_store_port", 7, false));
  EXPECT_FLOAT_EQ(1.25f, UILocalConfig::getFloatForKey("zoom", false, 9));
  EXPECT_TRUE(UILocalConfig::getBoolForKey("grid", false, false));
  EXPECT_FALSE(UILocalConfig::getBoolForKey("ruler", true, false));
  // Missing keys give the defaults; an empty string is a value, not a missing key.
  EXPECT_EQ("dflt", UILocalConfig::getStringForKey("none", "dflt", false));
  EXPECT_EQ(7, UILocalConfig::getIntegerForKey("none", 7, false));
  EXPECT_FLOAT_EQ(9, UILocalConfig::getFloatForKey("none", false, 9));
  EXPECT_TRUE(UILocalConfig::getBoolForKey("none", true, false));
  UILocalConfig::setStringForKey("blank", "", false);
  reopen();
  EXPECT_EQ("", UILocalConfig::getStringForKey("blank", "dflt", false));
}

TEST_F(LocalConfig, EncodedSettingsStoreKeyAndValueEncoded) {
  UILocalConfig::setStringForKey("app_login_id", "user@example.org", true);
  UILocalConfig::setBoolForKey("app_logined", true, true);
  UILocalConfig::setIntegerForKey("app_init_db", 3, true);
  UILocalConfig::setStringForKey("app_blank", "", true);
  reopen();
  // Neither the key nor the value appears in the clear.
  EXPECT_EQ("<missing>", raw("app_login_id"));
  // Key and value are encoded separately with the same function, so an entry can be found only by
  // encoding its name first.
  EXPECT_EQ(ge::textEncodeToString(std::string("user@example.org")),
            raw(ge::textEncodeToString(std::string("app_login_id"))));
  // A bool becomes its text form before encoding: true is "1", then the encoded form of "1".
  EXPECT_EQ(ge::textEncodeToString(std::string("1")),
            raw(ge::textEncodeToString(std::string("app_logined"))));
  EXPECT_EQ("user@example.org", UILocalConfig::getStringForKey("app_login_id", "0", true));
  EXPECT_TRUE(UILocalConfig::getBoolForKey("app_logined", false, true));
  EXPECT_EQ(3, UILocalConfig::getIntegerForKey("app_init_db", 0, true));
  // The empty value survives encoding too and does not fall back to the default.
  EXPECT_EQ("", UILocalConfig::getStringForKey("app_blank", "dflt", true));
  // The plain and the encoded key are different settings.
  EXPECT_EQ("0", UILocalConfig::getStringForKey("app_login_id", "0", false));
  // The default comes back as given; it is not put through decoding.
  EXPECT_EQ("0", UILocalConfig::getStringForKey("missing", "0", true));
}

// The language table and config.ini come from the search paths of the file utilities.
class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = ge::FileUtils::getInstance()->getSearchPaths();
    // Replacing the whole list keeps files from the usual directories out, so a test sees only
    // what it wrote.
    ge::FileUtils::getInstance()->setSearchPaths({dir.path() + "/"});
    // Lookups cached under the previous paths would otherwise answer for the new ones.
    ge::FileUtils::getInstance()->purgeCachedEntries();
  }
  void TearDown() override {
    ge::FileUtils::getInstance()->setSearchPaths(saved_);
    ge::FileUtils::getInstance()->purgeCachedEntries();
    // Reloading has to follow the path change and the purge; otherwise texts from the temporary
    // directory would stay in the tables for later tests.
    UILocalConfig::loadLanguageTable();
    UILocalConfig::loadConfig();
  }
  zxtest::TempDir dir;
  std::vector<std::string> saved_;
};

TEST_F(LocalFiles, LanguageTableFromLangXml) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("lang.xml"),
                                plist({{"capture_ok", "Capture saved"}, {"dcm_send_title", "Send"}})));
  EXPECT_TRUE(UILocalConfig::loadLanguageTable());
  EXPECT_EQ("Capture saved", UILocalConfig::getLanguageText("capture_ok"));
  EXPECT_EQ("Send", UILocalConfig::getLanguageText("dcm_send_title"));
  EXPECT_EQ("", UILocalConfig::getLanguageText("missing_key"));
  EXPECT_EQ("", UILocalConfig::getLanguageText("nested")) << "only texts count";
}

// A table per language: without an application the English one is taken.
TEST_F(LocalFiles, PerLanguageTableGivesTheEnglishTexts) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("lang.xml"),
                                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                "<key>de</key><dict><key>appName</key><string>Zb</string></dict>"
                                "<key>en</key><dict><key>appName</key><string>Zerbanix</string>"
                                "</dict></dict></plist>"));
  EXPECT_TRUE(UILocalConfig::loadLanguageTable());
  EXPECT_EQ("Zerbanix", UILocalConfig::getLanguageText("appName"));
  // The language names select a table and are not texts themselves.
  EXPECT_EQ("", UILocalConfig::getLanguageText("en"));
}

// Both files define "title" with different texts, which shows which one wins. The whole plist in
// language.dat is encoded, not its single values.
TEST_F(LocalFiles, EncodedLanguageFileComesFirst) {
  ASSERT_TRUE(zxtest::writeFile(dir.file("lang.xml"), plist({{"title", "from xml"}})));
  ASSERT_TRUE(zxtest::writeFile(
      dir.file("language.dat"),
      ge::textEncodeToString(plist({{"title", "Fl\xC3\xBCgel &amp; Co"}, {"only_dat", "1"}}))));
  EXPECT_TRUE(UILocalConfig::loadLanguageTable());
  // The entity is resolved and the UTF-8 bytes pass unchanged. In the literal the escape \xBC ends
  // at the g, which is not a hex digit.
  EXPECT_EQ("Fl\xC3\xBCgel & Co", UILocalConfig::getLanguageText("title"));
  EXPECT_EQ("1", UILocalConfig::getLanguageText("only_dat"));
}

TEST_F(LocalFiles, DamagedOrMissingLanguageFilesGiveAnEmptyTable) {
  // The directory is still empty here, so neither language file can be found.
  EXPECT_FALSE(UILocalConfig::loadLanguageTable());
  EXPECT_EQ("", UILocalConfig::getLanguageText("title"));
  ASSERT_TRUE(zxtest::writeFile(dir.file("language.dat"), "not encoded <plist>"));
  // The load above already looked for language.dat; the purge makes the next one search again.
  ge::FileUtils::getInstance()->purgeCachedEntries();
  EXPECT_FALSE(UILocalConfig::loadLanguageTable());
  EXPECT_EQ("", UILocalConfig::getLanguageText("title"));
}

TEST_F(LocalFiles, ConfigIniGivesPortsAndServices) {
  // Despite its extension the file is a plist, and its ports are strings that getConfigInt turns
  // into numbers.
  ASSERT_TRUE(zxtest::writeFile(dir.file("config.ini"),
                                plist({{"c_store_port", "11112"},
                                       {"quick_link_port", "8899"},
                                       {"http_port", "8080"},
                                       {"cloud_service", "oss"}})));
  EXPECT_TRUE(UILocalConfig::loadConfig());
  EXPECT_EQ(11112, UILocalConfig::getConfigInt("c_store_port", 0));
  EXPECT_EQ(8899, UILocalConfig::getConfigInt("quick_link_port", 0));
  EXPECT_EQ(8080, UILocalConfig::getConfigInt("http_port", 0));
  EXPECT_EQ("oss", UILocalConfig::getConfigString("cloud_service", ""));
  EXPECT_EQ(104, UILocalConfig::getConfigInt("missing_port", 104));
  EXPECT_EQ("none", UILocalConfig::getConfigString("missing", "none"));
}

}  // namespace
