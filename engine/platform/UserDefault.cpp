/*
 * Keeps settings as a property-list dictionary in memory, loaded when the instance is created and
 * written back by flush, by deletion and when an old entry is migrated. A getter first moves a
 * matching entry of the legacy XML file into the store, then converts whatever kind is stored to
 * the type asked for. A setter drops the legacy entry and changes memory only. Getters, setters,
 * flush and deletion hold mutex_ throughout, and the helpers they call rely on that; creating and
 * destroying the instance has a mutex of its own.
 */
#include "engine/platform/UserDefault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/base/Base64.h"
#include "engine/platform/AtomicFile.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/PlatformPaths.h"

namespace ge {
namespace {

UserDefault* s_instance = nullptr;
std::mutex s_instanceMutex;
// Set by getInstance when it creates an instance. Empty means there is no legacy file, and the
// functions below test for that.
std::string s_legacyPath;

constexpr const char* kStoreName = "UserDefault.plist";
constexpr const char* kLegacyName = "UserDefault.xml";

void systemLog(const char* message) { std::fprintf(stderr, "UserDefault: %s\n", message); }

// Leading number of a text, as the platform's string-to-number conversions read it.
long long leadingInteger(const std::string& text) {
  // Reads as far as the digits go: "12 apples" gives 12, and text without a leading number gives
  // 0.
  return std::strtoll(text.c_str(), nullptr, 10);
}
double leadingReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
// Skips blanks, one sign and leading zeros, then looks at a single character. So "true", "Yes",
// "-1" and "007" are true, while "0", "no" and "0.5" are false.
bool leadingBool(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
  if (*p == '+' || *p == '-') ++p;
  while (*p == '0') ++p;
  return *p == 'Y' || *p == 'y' || *p == 'T' || *p == 't' || (*p >= '1' && *p <= '9');
}

std::string realToText(double v, bool single) {
  char buffer[64];
  for (int digits = single ? 6 : 15; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
    const double back = std::strtod(buffer, nullptr);
    if (single ? static_cast<float>(back) == static_cast<float>(v) : back == v) break;
  }
  return buffer;
}

// Converting an out-of-range double to int is undefined, so the limits are tested first: 3e9 gives
// the largest int, NaN gives 0, and -1.9 is cut to -1.
int clampToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The legacy document of the caches folder.
struct Legacy {
  tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
  // Points into doc, so it is valid only as long as this object lives.
  tinyxml2::XMLElement* element = nullptr;  // the key's element, or null

  void save() {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating NUL, which must not go into the file.
    writeFileAtomically(s_legacyPath, printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
  }
  void removeElement() {
    if (!element) return;
    element->Parent()->DeleteChild(element);
    // DeleteChild has freed the element, so the pointer must not outlive it.
    element = nullptr;
    save();
  }
};

// Finds the key's element in the legacy file; false when there is none.
bool findLegacyNode(const char* key, Legacy* legacy) {
  if (!key || s_legacyPath.empty() || !FileUtils::getInstance() ||
      !FileUtils::getInstance()->fileExists(s_legacyPath))
    return false;
  const std::string text = FileUtils::getInstance()->getStringFromFile(s_legacyPath);
  if (text.empty()) {
    systemLog("can not read xml file");
    return false;
  }
  legacy->doc.Parse(text.data(), text.size());
  // The result of Parse is not looked at; text that does not parse shows up here as a missing
  // root.
  tinyxml2::XMLElement* root = legacy->doc.RootElement();
  if (!root) {
    systemLog("read root node error");
    return false;
  }
  tinyxml2::XMLElement* child = root->FirstChildElement();
  // Removing the last entry saves a file with a bare root. The next lookup arrives here and
  // deletes that file, after which lookups stop at the existence test.
  if (!child) {
    ::unlink(s_legacyPath.c_str());
    return false;
  }
  for (; child; child = child->NextSiblingElement()) {
    // Names are compared exactly, and the first match in document order wins.
    if (std::strcmp(child->Name(), key) == 0) {
      legacy->element = child;
      return true;
    }
  }
  return false;
}

}  // namespace

UserDefault* UserDefault::getInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  if (!s_instance) {
    // Computed with each new instance (once per process in the program), so that a new
    // instance follows a changed HOME.
    const std::string caches = PlatformPaths::cachesDirectory();
    s_legacyPath = caches.empty() ? std::string() : caches + "/" + kLegacyName;
    s_instance = new UserDefault();
  }
  return s_instance;
}

// Nothing is flushed here, so changes since the last write are lost. Pointers obtained earlier
// become invalid, and the next getInstance loads the file afresh.
void UserDefault::destroyInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  delete s_instance;
  s_instance = nullptr;
}

const std::string& UserDefault::getXMLFilePath() { return s_legacyPath; }

bool UserDefault::xmlFileExists() {
  FileUtils* files = FileUtils::getInstance();
  return files && !s_legacyPath.empty() && files->fileExists(s_legacyPath);
}

bool UserDefault::createXMLFile() { return false; }

std::string UserDefault::getStoreFilePath() {
  const std::string config = PlatformPaths::configDirectory();
  // An empty path means there is no place for the store; load then does nothing and flushing
  // fails.
  return config.empty() ? std::string() : config + "/" + kStoreName;
}

// store_ starts as an empty dictionary, so lookups and changes work even when load finds nothing
// to read.
UserDefault::UserDefault() : storePath_(getStoreFilePath()), store_(PlistNode::makeDictionary()) {
  load();
}

UserDefault::~UserDefault() = default;

void UserDefault::load() {
  if (storePath_.empty()) return;
  FILE* fp = std::fopen(storePath_.c_str(), "rb");
  // A file that cannot be opened, as on a first run, leaves the store empty without a message.
  if (!fp) return;
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.append(chunk, n);
  // Must be asked before fclose, which ends the life of the stream.
  const bool readError = std::ferror(fp) != 0;
  std::fclose(fp);
  PlistNode root;
  if (!readError && parsePropertyList(bytes.data(), bytes.size(), &root) &&
      root.kind == PlistNode::Kind::Dictionary) {
    // Replaced only after the whole text has parsed and its top level has proved to be a
    // dictionary, so a partial read never becomes the store.
    store_ = std::move(root);
    return;
  }
  // Keep an unreadable store aside instead of overwriting it at the next flush.
  systemLog("the settings file cannot be read; it is kept as UserDefault.plist.unreadable");
  // On POSIX systems this replaces a file set aside earlier under the same name.
  std::rename(storePath_.c_str(), (storePath_ + ".unreadable").c_str());
}

// The caller holds mutex_.
bool UserDefault::flushLocked() {
  if (storePath_.empty()) {
    systemLog("no home folder: the settings cannot be written");
    return false;
  }
  // For a folder /a/b the loop below creates /a and then /a/b; starting at index 1 skips the root.
  // mkdir fails harmlessly on folders that exist, and a folder that could not be made shows up as
  // a failed write. The modes give access to the owner only.
  const std::string dir = storePath_.substr(0, storePath_.rfind('/'));
  // The parents of the folder may be missing on a fresh account.
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
  const std::string text = writePropertyList(store_);
  if (!writeFileAtomically(storePath_, text.data(), text.size(), 0600)) {
    systemLog("the settings file cannot be written");
    return false;
  }
  return true;
}

void UserDefault::setNodeLocked(const char* key, PlistNode node) {
  if (!key) return;
  store_.set(key, std::move(node));
}

// Moves one legacy entry into the store, overwriting a stored value of the same key. The legacy
// text carries no type, so the getter that asks first decides the kind: "7" becomes an integer
// through getIntegerForKey but a string through getStringForKey. Getters ignore the result and
// simply read the store afterwards.
bool UserDefault::migrateLegacyKey(const char* key, Kind kind) {
  Legacy legacy;
  if (!findLegacyNode(key, &legacy)) return false;
  const char* text = legacy.element->GetText();
  // An element without text has no value to move. It is removed, and the getter goes on to the
  // stored value or the default.
  if (!text) {
    legacy.removeElement();
    return false;
  }
  PlistNode node;
  switch (kind) {
    // Only the exact text "true" counts here; this is stricter than leadingBool, which reads
    // strings already in the store.
    case Kind::Bool: node = PlistNode::makeBoolean(std::strcmp(text, "true") == 0); break;
    case Kind::Integer: node = PlistNode::makeInteger(std::atoi(text)); break;
    case Kind::Float: node = PlistNode::makeReal(static_cast<float>(std::atof(text)), true); break;
    case Kind::Double: node = PlistNode::makeReal(std::atof(text)); break;
    case Kind::String: node = PlistNode::makeString(text); break;
    case Kind::Data: {
      unsigned char* bytes = nullptr;
      const int n = base64Decode(reinterpret_cast<const unsigned char*>(text),
                                 static_cast<unsigned>(std::strlen(text)), &bytes);
      if (!bytes || n <= 0) {
        // The decoder's buffer is released with free on this path as well as after a successful
        // copy.
        std::free(bytes);
        return false;  // the element stays; the store is consulted
      }
      node = PlistNode::makeData(bytes, static_cast<size_t>(n));
      std::free(bytes);
      break;
    }
  }
  // The value reaches the store's file before it leaves the legacy file.
  setNodeLocked(key, std::move(node));
  flushLocked();
  legacy.removeElement();
  return true;
}

bool UserDefault::getBoolForKey(const char* key, bool defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs before the lookup, so that a value just moved is found in the store.
  migrateLegacyKey(key, Kind::Bool);
  const PlistNode* n = key ? store_.find(key) : nullptr;
  if (!n) return defaultValue;
  // Scalars and strings are converted whatever type they were stored with; data, dates and
  // containers give the default.
  switch (n->kind) {
    case PlistNode::Kind::Boolean: return n->boolean;
    case PlistNode::Kind::Integer: return n->integer != 0;
    case PlistNode::Kind::Real: return n->real != 0;
    case PlistNode::Kind::String: return leadingBool(n->text);
    default: return defaultValue;
  }
}

int UserDefault::getIntegerForKey(const char* key, int defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  migrateLegacyKey(key, Kind::Integer);
  const PlistNode* n = key ? store_.find(key) : nullptr;
  if (!n) return defaultValue;
  switch (n->kind) {
    case PlistNode::Kind::Boolean: return n->boolean ? 1 : 0;
    // The cast narrows a 64-bit integer, whereas a real on the next line is clamped to the int
    // range.
    case PlistNode::Kind::Integer: return static_cast<int>(n->integer);
    case PlistNode::Kind::Real: return clampToInt(n->real);
    case PlistNode::Kind::String: return static_cast<int>(leadingInteger(n->text));
    default: return defaultValue;
  }
}

namespace {
// n must not be null; both callers test it first.
double getRealOf(const PlistNode* n, double defaultValue) {
  switch (n->kind) {
    case PlistNode::Kind::Boolean: return n->boolean ? 1.0 : 0.0;
    case PlistNode::Kind::Integer: return static_cast<double>(n->integer);
    case PlistNode::Kind::Real: return n->real;
    case PlistNode::Kind::String: return leadingReal(n->text);
    default: return defaultValue;
  }
}
}  // namespace

float UserDefault::getFloatForKey(const char* key, float defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  migrateLegacyKey(key, Kind::Float);
  const PlistNode* n = key ? store_.find(key) : nullptr;
  // The default passes through double on its way, which holds every float exactly.
  return n ? static_cast<float>(getRealOf(n, defaultValue)) : defaultValue;
}

double UserDefault::getDoubleForKey(const char* key, double defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  migrateLegacyKey(key, Kind::Double);
  const PlistNode* n = key ? store_.find(key) : nullptr;
  return n ? getRealOf(n, defaultValue) : defaultValue;
}

std::string UserDefault::getStringForKey(const char* key, const std::string& defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  migrateLegacyKey(key, Kind::String);
  const PlistNode* n = key ? store_.find(key) : nullptr;
  if (!n) return defaultValue;
  switch (n->kind) {
    case PlistNode::Kind::String: return n->text;
    case PlistNode::Kind::Integer: return std::to_string(n->integer);
    // The single flag matters here: a float of 0.1 reads back as "0.1" rather than with the extra
    // digits of its double value.
    case PlistNode::Kind::Real: return realToText(n->real, n->single);
    // Booleans read as "1" and "0", not as "true" and "false".
    case PlistNode::Kind::Boolean: return n->boolean ? "1" : "0";
    default: return defaultValue;
  }
}

Data UserDefault::getDataForKey(const char* key, const Data& defaultValue) {
  std::lock_guard<std::mutex> lock(mutex_);
  migrateLegacyKey(key, Kind::Data);
  const PlistNode* n = key ? store_.find(key) : nullptr;
  // Unlike the other getters this one converts nothing: a string under the key gives the default.
  if (!n || n->kind != PlistNode::Kind::Data) return defaultValue;
  Data data;
  data.copy(reinterpret_cast<const unsigned char*>(n->text.data()),
            static_cast<ssize_t>(n->text.size()));
  return data;
}

namespace {
// Setters drop a legacy entry of the key without reading it.
void dropLegacyKey(const char* key) {
  Legacy legacy;
  // If the old entry stayed, the next getter would migrate it over the value being set.
  if (findLegacyNode(key, &legacy)) legacy.removeElement();
}
}  // namespace

void UserDefault::setBoolForKey(const char* key, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLegacyKey(key);
  // Changes memory only, as in the other setters; the value reaches the file with the next write
  // of the store.
  setNodeLocked(key, PlistNode::makeBoolean(value));
}

void UserDefault::setIntegerForKey(const char* key, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLegacyKey(key);
  setNodeLocked(key, PlistNode::makeInteger(value));
}

void UserDefault::setFloatForKey(const char* key, float value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLegacyKey(key);
  // Marked as single precision, so that getStringForKey later looks for digits that restore the
  // float, not the double.
  setNodeLocked(key, PlistNode::makeReal(value, true));
}

void UserDefault::setDoubleForKey(const char* key, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLegacyKey(key);
  setNodeLocked(key, PlistNode::makeReal(value));
}

void UserDefault::setStringForKey(const char* key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLegacyKey(key);
  // Passing c_str() cuts the text at its first NUL.
  setNodeLocked(key, PlistNode::makeString(value.c_str()));  // XML holds no NUL
}

void UserDefault::setDataForKey(const char* key, const Data& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropLegacyKey(key);
  setNodeLocked(key, PlistNode::makeData(value.getBytes(), static_cast<size_t>(value.getSize())));
}

void UserDefault::flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  flushLocked();
}

void UserDefault::deleteValueForKey(const char* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (key) store_.erase(key);
  // Unlike the setters, deletion writes the store at once, even when there was no entry to remove.
  flushLocked();
}

}  // namespace ge
