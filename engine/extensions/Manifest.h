#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/network/Downloader.h"

namespace ge {

class FileUtils;

namespace extension {

/// The parsed form of an update manifest: a JSON object giving the version of a set of
/// downloadable assets, where newer descriptions are fetched, where each asset lies on the
/// server and under the local folder, and which folders go in front of the search paths.
/// A version file is the same format cut down to the version keys.
///
/// Loading never reports: a missing file, empty text, bad JSON or a top level that is not
/// an object leaves the manifest unloaded (test isLoaded / isVersionLoaded). Keys of the
/// wrong JSON type count as absent. The parsed document is kept, so that download states
/// written into it are saved with every other member as it was read.
///
/// Threads: engine thread only.
class Manifest : public Ref {
 public:
  enum class DownloadState : int32_t { UNSTARTED = 0, DOWNLOADING = 1, DOWNLOADED = 2 };
  enum class DiffType : int32_t { ADDED = 0, DELETED = 1, MODIFIED = 2 };

  struct Asset {
    std::string md5;          ///< content digest text from the manifest
    std::string path;         ///< relative path under the package URL and the storage folder
    bool compressed = false;  ///< a zip package unpacked after download
    DownloadState downloadState = DownloadState::UNSTARTED;
  };

  struct AssetDiff {
    Asset asset;
    DiffType type = DiffType::ADDED;
  };

  /// Parses manifestUrl when it is not empty.
  explicit Manifest(const std::string& manifestUrl = std::string());
  ~Manifest() override;

  /// Loads a whole manifest from a file (relative paths through the search paths).
  void parse(const std::string& manifestUrl);
  /// Loads a whole manifest from text; manifestUrl only gives the root folder.
  void parseContent(const std::string& content, const std::string& manifestUrl);
  /// Loads only the version keys of a file; the root folder stays.
  void parseVersion(const std::string& versionUrl);

  bool isVersionLoaded() const { return versionLoaded_; }
  bool isLoaded() const { return loaded_; }

  /// Equal version texts and the same groups with equal versions, in the same order.
  bool versionEquals(const Manifest* other) const;
  /// Differences from this (installed) manifest to other (new): DELETED with this side's
  /// asset, MODIFIED (md5 texts differ) and ADDED with other's asset; keyed by asset key.
  std::unordered_map<std::string, AssetDiff> generateDiff(const Manifest* other) const;
  /// Adds a unit (customId = key, url = package URL + path, storage = root + path) for
  /// every asset not DOWNLOADED; DOWNLOADING ones resume. Existing keys are kept.
  void collectResumeUnits(network::DownloadUnits* units) const;

  /// Puts root + each search path, then the root, in front of the engine's search paths.
  void prependSearchPaths();
  /// The root, then root + each search path from the last to the first.
  std::vector<std::string> getSearchPaths() const;

  /// Sets the asset's state and writes it into the document; unknown keys change nothing.
  void setAssetDownloadState(const std::string& key, const DownloadState& state);
  /// Writes the document as indented JSON plus a line break; silently nothing when the
  /// file cannot be written. The old file stays when writing fails.
  void saveToFile(const std::string& path);

  const std::string& getPackageUrl() const { return packageUrl_; }
  const std::string& getManifestFileUrl() const { return remoteManifestUrl_; }
  const std::string& getVersionFileUrl() const { return remoteVersionUrl_; }
  const std::string& getVersion() const { return version_; }
  const std::string& getManifestRoot() const { return manifestRoot_; }
  const std::vector<std::string>& getGroups() const { return groups_; }
  const std::unordered_map<std::string, std::string>& getGroupVersions() const {
    return groupVersions_;
  }
  /// The group's version. @throws std::out_of_range when the group is not listed.
  const std::string& getGroupVersion(const std::string& group) const;
  const std::unordered_map<std::string, Asset>& getAssets() const { return assets_; }

 private:
  struct Document;

  void loadJson(const std::string& source, bool fromFile);
  void setRoot(const std::string& manifestUrl);
  void clear();
  void loadVersion();
  void loadManifest();

  bool versionLoaded_ = false;
  bool loaded_ = false;
  FileUtils* fileUtils_;
  std::string manifestRoot_;
  std::string packageUrl_;
  std::string remoteManifestUrl_;
  std::string remoteVersionUrl_;
  std::string version_;
  std::vector<std::string> groups_;
  std::unordered_map<std::string, std::string> groupVersions_;
  std::string engineVersion_;
  std::unordered_map<std::string, Asset> assets_;
  std::vector<std::string> searchPaths_;
  std::unique_ptr<Document> document_;
};

}  // namespace extension
}  // namespace ge
