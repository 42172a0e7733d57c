/*
 * Stores typed settings as text in the engine's user defaults and serves two string tables kept in
 * memory for the whole process. The typed getters and setters only convert. They pass through
 * readSetting and writeSetting, which handle the optional encoding and the mark for a missing key.
 * The two tables share one static holder: a lookup loads its table on first use, and the load
 * functions clear and refill it at any later time.
 */
#include "public/kyui/UILocalConfig.h"

#include <cstdio>
#include <cstdlib>

#include "engine/base/Base64.h"
#include "engine/base/Data.h"
#include "engine/base/Value.h"
#include "engine/platform/Application.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/UserDefault.h"

namespace KyUI {
namespace {

// Never produced by the text encoding nor by a setter of a number or a boolean.
const std::string kMissing("\x01", 1);

// The flags record that a load was tried, not that it worked, so a missing file is not searched
// for again on each lookup.
struct LocalFiles {
  bool languageLoaded = false;
  bool configLoaded = false;
  ge::ValueMap language;
  ge::ValueMap config;
};

LocalFiles& localFiles() {
  static LocalFiles files;
  return files;
}

// The stored text, or kMissing.
std::string readSetting(const std::string& key, bool encoded) {
  ge::UserDefault* defaults = ge::UserDefault::getInstance();
  if (!encoded) return defaults->getStringForKey(key.c_str(), kMissing);
  // The mark is compared before decoding, since it was never encoded. The key is encoded as well,
  // so a value has to be read with the same flag it was written with.
  const std::string stored =
      defaults->getStringForKey(ge::textEncodeToString(key).c_str(), kMissing);
  return stored == kMissing ? kMissing : ge::textDecodeToString(stored);
}

void writeSetting(const std::string& key, const std::string& value, bool encoded) {
  ge::UserDefault* defaults = ge::UserDefault::getInstance();
  if (encoded)
    defaults->setStringForKey(ge::textEncodeToString(key).c_str(), ge::textEncodeToString(value));
  else
    defaults->setStringForKey(key.c_str(), value);
  defaults->flush();
}

// Keeps only the string members; the files are tables of texts.
ge::ValueMap stringsOf(const ge::ValueMap& map) {
  ge::ValueMap strings;
  for (const auto& entry : map)
    if (entry.second.getType() == ge::Value::Type::STRING) strings.emplace(entry);
  // Nested tables are dropped here, so lookUp can call asString on whatever it finds.
  return strings;
}

// A table of per-language tables ("en", "zh", ...) gives the one of the user's language,
// else the English one; a flat table is taken as it is.
ge::ValueMap languageOf(const ge::ValueMap& map) {
  ge::Application* app = ge::Application::getInstance();
  const std::string code = app ? app->getCurrentLanguageCode() : "en";
  // An entry named after a language but holding plain text fails the type test and is passed over.
  for (const std::string& language : {code, std::string("en")}) {
    auto it = map.find(language);
    if (it != map.end() && it->second.getType() == ge::Value::Type::MAP)
      return stringsOf(it->second.asValueMap());
  }
  // A nested table with neither language also ends here and gives an empty map, as its members are
  // not strings.
  return stringsOf(map);
}

std::string lookUp(const ge::ValueMap& map, const std::string& key, const std::string& fallback) {
  auto it = map.find(key);
  return it == map.end() ? fallback : it->second.asString();
}

}  // namespace

std::string UILocalConfig::getStringForKey(const std::string& key, const std::string& defaultValue,
                                           bool encoded) {
  const std::string value = readSetting(key, encoded);
  return value == kMissing ? defaultValue : value;
}

void UILocalConfig::setStringForKey(const std::string& key, const std::string& value,
                                    bool encoded) {
  writeSetting(key, value, encoded);
}

int UILocalConfig::getIntegerForKey(const std::string& key, int defaultValue, bool encoded) {
  const std::string value = readSetting(key, encoded);
  // Stored text that is not a number gives 0, not the default: "abc" reads as 0 and "12px" as 12.
  return value == kMissing ? defaultValue : std::atoi(value.c_str());
}

void UILocalConfig::setIntegerForKey(const std::string& key, int value, bool encoded) {
  writeSetting(key, std::to_string(value), encoded);
}

float UILocalConfig::getFloatForKey(const std::string& key, bool encoded, float defaultValue) {
  const std::string value = readSetting(key, encoded);
  return value == kMissing ? defaultValue : static_cast<float>(std::atof(value.c_str()));
}

void UILocalConfig::setFloatForKey(const std::string& key, bool encoded, float value) {
  char text[64];
  // Six decimals are kept, so 0.1234567 is stored as "0.123457". The largest float needs 39 digits
  // before the point, which fits the buffer.
  std::snprintf(text, sizeof text, "%f", value);
  writeSetting(key, text, encoded);
}

bool UILocalConfig::getBoolForKey(const std::string& key, bool defaultValue, bool encoded) {
  const std::string value = readSetting(key, encoded);
  return value == kMissing ? defaultValue : value == "1";
}

void UILocalConfig::setBoolForKey(const std::string& key, bool value, bool encoded) {
  writeSetting(key, value ? "1" : "0", encoded);
}

bool UILocalConfig::loadLanguageTable() {
  LocalFiles& files = localFiles();
  // Set before reading, so after a failed load only an explicit call tries again.
  files.languageLoaded = true;
  files.language.clear();
  ge::FileUtils* fileUtils = ge::FileUtils::getInstance();
  ge::ValueMap map;
  // The encoded file wins by being present: if it decodes to nothing, the table stays empty and
  // "lang.xml" is not tried.
  if (fileUtils->fileExists("language.dat")) {
    const std::string xml = ge::textDecodeToString(fileUtils->getStringFromFile("language.dat"));
    if (!xml.empty())
      map = fileUtils->getValueMapFromData(xml.data(), static_cast<int>(xml.size()));
  } else if (fileUtils->fileExists("lang.xml")) {
    map = fileUtils->getValueMapFromFile("lang.xml");
  }
  files.language = languageOf(map);
  return !files.language.empty();
}

std::string UILocalConfig::getLanguageText(const std::string& key) {
  if (!localFiles().languageLoaded) loadLanguageTable();
  return lookUp(localFiles().language, key, std::string());
}

bool UILocalConfig::loadConfig() {
  LocalFiles& files = localFiles();
  files.configLoaded = true;
  files.config.clear();
  ge::FileUtils* fileUtils = ge::FileUtils::getInstance();
  if (fileUtils->fileExists("config.ini"))
    files.config = stringsOf(fileUtils->getValueMapFromFile("config.ini"));
  return !files.config.empty();
}

std::string UILocalConfig::getConfigString(const std::string& key,
                                           const std::string& defaultValue) {
  if (!localFiles().configLoaded) loadConfig();
  return lookUp(localFiles().config, key, defaultValue);
}

int UILocalConfig::getConfigInt(const std::string& key, int defaultValue) {
  // Passing the mark as the default tells an absent key from a stored "0" or an empty text, both
  // of which give 0.
  const std::string value = getConfigString(key, kMissing);
  return value == kMissing ? defaultValue : std::atoi(value.c_str());
}

}  // namespace KyUI
