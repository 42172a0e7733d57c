/*
 * Turns manifest JSON into version, group, asset and search path fields, and answers questions
 * about them. The parse methods go through loadJson, which first drops the previous load, and then
 * fill the fields with loadManifest or, for a version file, loadVersion alone. The JSON document
 * is kept beside the fields: setAssetDownloadState changes both, and saveToFile writes only the
 * document, so a field changed without it is lost on saving. The root folder is the base for
 * storage paths and search paths.
 */
#include "engine/extensions/Manifest.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "engine/base/JsonParse.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace extension {
namespace {

// An empty path stays empty instead of becoming "/", which would point at the file system root;
// "res" becomes "res/" and "res/" stays.
std::string withTrailingSlash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string stringMember(const rapidjson::Value& object, const char* key,
                         const std::string& fallback) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsString()) return fallback;
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// An entry that is not an object still yields an asset, with its key as the path and an empty md5.
// Only a literal true marks a package; a 1 or "true" does not.
Manifest::Asset parseAsset(const std::string& key, const rapidjson::Value& value) {
  Manifest::Asset asset;
  asset.path = key;
  if (!value.IsObject()) return asset;
  asset.md5 = stringMember(value, "md5", std::string());
  asset.path = stringMember(value, "path", key);
  auto compressed = value.FindMember("compressed");
  asset.compressed = compressed != value.MemberEnd() && compressed->value.IsTrue();
  auto state = value.FindMember("downloadState");
  if (state != value.MemberEnd() && state->value.IsInt())
    asset.downloadState = static_cast<Manifest::DownloadState>(state->value.GetInt());
  return asset;
}

}  // namespace

struct Manifest::Document {
  rapidjson::Document json;
};

Manifest::Manifest(const std::string& manifestUrl)
    : fileUtils_(FileUtils::getInstance()), document_(new Document) {
  if (!manifestUrl.empty()) parse(manifestUrl);
}

// Defined here because the unique_ptr needs the complete Document type to delete it, and the
// header only declares that type.
Manifest::~Manifest() = default;

// ---- Loading -------------------------------------------------------------------------

void Manifest::parse(const std::string& manifestUrl) {
  // The root is set only after the text proved to be a JSON object, so a failed load keeps the
  // earlier root folder.
  loadJson(manifestUrl, true);
  if (!document_->json.IsObject()) return;
  setRoot(manifestUrl);
  loadManifest();
}

void Manifest::parseContent(const std::string& content, const std::string& manifestUrl) {
  loadJson(content, false);
  if (!document_->json.IsObject()) return;
  setRoot(manifestUrl);
  loadManifest();
}

void Manifest::parseVersion(const std::string& versionUrl) {
  loadJson(versionUrl, true);
  if (document_->json.IsObject()) loadVersion();
}

void Manifest::setRoot(const std::string& manifestUrl) {
  // Keeps the separator: "res/project.manifest" gives "res/". A name without a separator leaves
  // the root as it was.
  const size_t separator = manifestUrl.find_last_of("/\\");
  if (separator != std::string::npos) manifestRoot_ = manifestUrl.substr(0, separator + 1);
}

void Manifest::clear() {
  // loadManifest runs loadVersion first, so both flags are false only when no load has filled the
  // fields. The root folder and the package URL are not reset here and last until a later load
  // replaces them.
  if (!versionLoaded_ && !loaded_) return;
  groups_.clear();
  groupVersions_.clear();
  remoteManifestUrl_.clear();
  remoteVersionUrl_.clear();
  version_.clear();
  engineVersion_.clear();
  versionLoaded_ = false;
  if (loaded_) {
    assets_.clear();
    searchPaths_.clear();
    loaded_ = false;
  }
}

void Manifest::loadJson(const std::string& source, bool fromFile) {
  clear();
  std::string text;
  if (!fromFile)
    text = source;
  else if (fileUtils_->fileExists(source))
    text = fileUtils_->getStringFromFile(source);
  // The document of an earlier load is never reused: a failed load leaves it empty.
  document_->json.SetNull();
  // Frees the old values' memory, which is why the document is set to null first: no value may
  // still point into the allocator.
  document_->json.GetAllocator().Clear();
  if (text.empty()) return;
  // Parsing into a separate document keeps a half-read result out of the member when the text is
  // bad. Swap then moves the values together with the allocator that owns their memory.
  rapidjson::Document parsed;
  if (!ge::parseJson(parsed, text)) return;
  document_->json.Swap(parsed);
}

void Manifest::loadVersion() {
  const rapidjson::Value& root = document_->json;
  remoteManifestUrl_ = stringMember(root, "remoteManifestUrl", remoteManifestUrl_);
  remoteVersionUrl_ = stringMember(root, "remoteVersionUrl", remoteVersionUrl_);
  version_ = stringMember(root, "version", version_);
  auto groups = root.FindMember("groupVersions");
  if (groups != root.MemberEnd() && groups->value.IsObject()) {
    for (auto& member : groups->value.GetObject()) {
      const std::string name(member.name.GetString(), member.name.GetStringLength());
      // The vector keeps the order of the file, which versionEquals compares and the unordered map
      // cannot give. A version that is not a string counts as "0".
      groups_.push_back(name);
      const std::string version =
          member.value.IsString()
              ? std::string(member.value.GetString(), member.value.GetStringLength())
              : "0";
      groupVersions_.emplace(name, version);  // the first of duplicate names wins
    }
  }
  engineVersion_ = stringMember(root, "engineVersion", engineVersion_);
  versionLoaded_ = true;
}

void Manifest::loadManifest() {
  loadVersion();
  const rapidjson::Value& root = document_->json;
  auto package = root.FindMember("packageUrl");
  if (package != root.MemberEnd() && package->value.IsString())
    packageUrl_ = withTrailingSlash(package->value.GetString());
  auto assets = root.FindMember("assets");
  if (assets != root.MemberEnd() && assets->value.IsObject()) {
    for (auto& member : assets->value.GetObject()) {
      const std::string key(member.name.GetString(), member.name.GetStringLength());
      // The first of duplicate keys wins, and the check avoids parsing the later ones.
      if (assets_.count(key) == 0) assets_.emplace(key, parseAsset(key, member.value));
    }
  }
  auto paths = root.FindMember("searchPaths");
  if (paths != root.MemberEnd() && paths->value.IsArray()) {
    for (auto& path : paths->value.GetArray())
      if (path.IsString()) searchPaths_.emplace_back(path.GetString(), path.GetStringLength());
  }
  loaded_ = true;
}

// ---- Comparison ----------------------------------------------------------------------

bool Manifest::versionEquals(const Manifest* other) const {
  // Versions are compared as text, so "1.0" and "1.0.0" differ, and no side counts as newer. With
  // equal sizes, the loop can index both group lists by i.
  if (version_ != other->version_ || groups_.size() != other->groups_.size()) return false;
  for (size_t i = 0; i < groups_.size(); ++i) {
    const std::string& name = groups_[i];
    if (name != other->groups_[i]) return false;
    auto mine = groupVersions_.find(name);
    auto theirs = other->groupVersions_.find(name);
    if (mine == groupVersions_.end() || theirs == other->groupVersions_.end() ||
        mine->second != theirs->second)
      return false;
  }
  return true;
}

// Only the md5 texts decide whether a shared asset changed; a different path or compressed flag
// alone gives no entry. For example, installed {a: 1, b: 2} against new {b: 3, c: 4} gives a
// DELETED, b MODIFIED with the new asset, and c ADDED.
std::unordered_map<std::string, Manifest::AssetDiff> Manifest::generateDiff(
    const Manifest* other) const {
  std::unordered_map<std::string, AssetDiff> diff;
  for (const auto& entry : assets_) {
    auto theirs = other->assets_.find(entry.first);
    if (theirs == other->assets_.end())
      diff.emplace(entry.first, AssetDiff{entry.second, DiffType::DELETED});
    else if (theirs->second.md5 != entry.second.md5)
      diff.emplace(entry.first, AssetDiff{theirs->second, DiffType::MODIFIED});
  }
  for (const auto& entry : other->assets_) {
    if (assets_.count(entry.first) == 0)
      diff.emplace(entry.first, AssetDiff{entry.second, DiffType::ADDED});
  }
  return diff;
}

void Manifest::collectResumeUnits(network::DownloadUnits* units) const {
  for (const auto& entry : assets_) {
    const Asset& asset = entry.second;
    if (asset.downloadState == DownloadState::DOWNLOADED) continue;
    network::DownloadUnit unit;
    unit.customId = entry.first;
    unit.srcUrl = packageUrl_ + asset.path;
    unit.storagePath = manifestRoot_ + asset.path;
    // Only an asset whose download had begun asks to resume; an UNSTARTED one is fetched from the
    // beginning.
    unit.resumeDownload = asset.downloadState == DownloadState::DOWNLOADING;
    units->emplace(entry.first, unit);
  }
}

const std::string& Manifest::getGroupVersion(const std::string& group) const {
  return groupVersions_.at(group);
}

// ---- Search paths --------------------------------------------------------------------

std::vector<std::string> Manifest::getSearchPaths() const {
  // The order is the reverse of what prependSearchPaths installs: root "r/" with paths [a, b]
  // gives r/, r/b/, r/a/.
  std::vector<std::string> paths{manifestRoot_};
  for (auto it = searchPaths_.rbegin(); it != searchPaths_.rend(); ++it)
    paths.push_back(manifestRoot_ + withTrailingSlash(*it));
  return paths;
}

void Manifest::prependSearchPaths() {
  std::vector<std::string> paths = fileUtils_->getSearchPaths();
  paths.insert(paths.begin(), manifestRoot_);
  // Each insert goes to the very front, so walking backwards leaves the first listed path with the
  // highest priority: root "r/" with [a, b] ends as r/a/, r/b/, r/, then the earlier paths.
  for (auto it = searchPaths_.rbegin(); it != searchPaths_.rend(); ++it)
    paths.insert(paths.begin(), manifestRoot_ + withTrailingSlash(*it));
  fileUtils_->setSearchPaths(paths);
}

// ---- Download states -----------------------------------------------------------------

void Manifest::setAssetDownloadState(const std::string& key, const DownloadState& state) {
  auto asset = assets_.find(key);
  if (asset == assets_.end()) return;
  // The field is set before the document is looked at, so collectResumeUnits sees the new state
  // even when the document has no matching object to write to.
  asset->second.downloadState = state;
  rapidjson::Document& json = document_->json;
  if (!json.IsObject()) return;
  auto assets = json.FindMember("assets");
  if (assets == json.MemberEnd() || !assets->value.IsObject()) return;
  for (auto& member : assets->value.GetObject()) {
    // Compares by length, as JSON names may contain null characters. The loop does not stop at the
    // first match, so duplicate keys get the same state.
    if (key.compare(0, std::string::npos, member.name.GetString(), member.name.GetStringLength()) !=
            0 ||
        !member.value.IsObject())
      continue;
    auto current = member.value.FindMember("downloadState");
    if (current != member.value.MemberEnd() && current->value.IsInt())
      current->value.SetInt(static_cast<int>(state));
    else
      member.value.AddMember("downloadState", static_cast<int>(state), json.GetAllocator());
  }
}

void Manifest::saveToFile(const std::string& path) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  // Writes the document, not the fields, so keys this class does not read survive. After a failed
  // load the document is null and the text is "null".
  document_->json.Accept(writer);
  std::string text(buffer.GetString(), buffer.GetSize());
  text += '\n';
  fileUtils_->writeStringToFile(text, path);
}

}  // namespace extension
}  // namespace ge
