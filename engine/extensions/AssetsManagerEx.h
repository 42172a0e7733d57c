#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/extensions/EventAssetsManagerEx.h"
#include "engine/network/Downloader.h"

namespace ge {

class EventDispatcher;
class FileUtils;

namespace extension {

class Manifest;

/// Updates a set of resource files in place: compares the installed manifest with the one
/// the server offers, downloads the added and changed assets, deletes the removed ones,
/// unpacks zip packages, installs the new manifest and puts its folders in front of the
/// engine's search paths. Every step is dispatched as an EventAssetsManagerEx under
/// getEventName(). An interrupted update resumes from the saved download states
/// ("project.manifest.temp" in the storage folder).
///
/// Every downloaded asset must match the MD5 its manifest gives before it takes its
/// name; an asset without one fails. Package entries that are absolute or leave the
/// storage folder fail their package, and a package that does not unpack fails the update.
///
/// The storage folder belongs to the manager: it is emptied when the shipped manifest is
/// newer than the installed update.
///
/// Threads: engine thread only; the downloader's reports arrive there through the
/// scheduler. Listeners may release the manager from inside ALREADY_UP_TO_DATE and
/// UPDATE_FINISHED only.
class AssetsManagerEx : public Ref {
 public:
  enum class State : int32_t {
    UNCHECKED = 0,
    PREDOWNLOAD_VERSION = 1,
    DOWNLOADING_VERSION = 2,
    VERSION_LOADED = 3,
    PREDOWNLOAD_MANIFEST = 4,
    DOWNLOADING_MANIFEST = 5,
    MANIFEST_LOADED = 6,
    NEED_UPDATE = 7,
    UPDATING = 8,
    UP_TO_DATE = 9,
    FAIL_TO_UPDATE = 10,
  };

  /// @param manifestUrl [in] the shipped manifest (relative names through the search paths).
  /// @param storagePath [in] folder of the downloaded assets and manifests; created.
  /// @param manifestsEncoded [in] manifests and version files are stored in the engine's
  ///   text encoding.
  /// @return an autoreleased manager; null only when allocation fails.
  static AssetsManagerEx* create(const std::string& manifestUrl, const std::string& storagePath,
                                 bool manifestsEncoded);
  ~AssetsManagerEx() override;

  /// Finds out whether a new version exists, without updating.
  void checkUpdate();
  /// Checks and, when needed, updates.
  void update();
  /// Downloads the given units as a batch.
  void updateAssets(const network::DownloadUnits& units);
  /// updateAssets with the units that failed.
  void downloadFailedAssets();

  State getState() const { return updateState_; }
  const std::string& getStoragePath() const { return storagePath_; }
  const Manifest* getLocalManifest() const { return localManifest_; }
  const Manifest* getRemoteManifest() const { return remoteManifest_; }
  /// Storage folder + the asset's path in the local manifest; empty when not listed.
  std::string getAssetStoragePath(const std::string& key) const;
  /// Removes the cached version file and the cached manifest.
  void clearCachedManifests();
  /// Name of every event of this manager.
  const std::string& getEventName() const { return eventName_; }

  /// The downloader's callbacks, bound at construction.
  virtual void onError(const network::Downloader::Error& error);
  virtual void onProgress(double total, double downloaded, const std::string& url,
                          const std::string& customId);
  virtual void onSuccess(const std::string& srcUrl, const std::string& storagePath,
                         const std::string& customId);

 protected:
  AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                  bool manifestsEncoded);

 private:
  using EventCode = EventAssetsManagerEx::EventCode;

  void setStoragePath(const std::string& path);
  void initManifests();
  void loadLocalManifest();
  void prepareLocalManifest();
  /// Reads a manifest file into manifest, decoding it first when manifests are encoded.
  void readManifest(Manifest* manifest, const std::string& path, bool versionOnly);
  void downloadVersion();
  void parseVersion();
  void downloadManifest();
  void parseManifest();
  /// Compares the remote version with the installed one and dispatches the answer; false
  /// (and nothing may touch this manager after it) when they are equal.
  bool remoteIsNewer();
  void startUpdate();
  void updateSucceed();
  void updateFailed();
  bool decompress(const std::string& zipPath);
  /// Unpacks and removes the downloaded packages; false when one did not unpack.
  bool decompressDownloadedPackages();
  /// Adds the download unit of a remote asset at path.
  void addUnit(const std::string& key, const std::string& path);
  /// Gives every unit the digest of the remote manifest and starts the batch.
  void startBatch();
  void dispatchUpdateEvent(EventCode code, const std::string& assetId = std::string(),
                           const std::string& message = std::string(), int curleCode = 0,
                           int curlmCode = 0);

  std::string eventName_;
  EventDispatcher* eventDispatcher_;
  FileUtils* fileUtils_;
  State updateState_ = State::UNCHECKED;
  std::shared_ptr<network::Downloader> downloader_;
  std::string storagePath_;
  std::string cacheVersionPath_;
  std::string cacheManifestPath_;
  std::string tempManifestPath_;
  std::string manifestUrl_;
  Manifest* localManifest_ = nullptr;  // one reference each; the temporary manifest may
  Manifest* tempManifest_ = nullptr;   // be the remote one during a fresh update
  Manifest* remoteManifest_ = nullptr;
  bool waitToUpdate_ = false;
  network::DownloadUnits downloadUnits_;
  network::DownloadUnits failedUnits_;
  std::vector<std::string> compressedFiles_;
  std::vector<std::string> compressedKeys_;
  float percent_ = 0;
  float percentByFile_ = 0;
  bool totalEnabled_ = false;
  int sizeCollected_ = 0;
  double totalSize_ = 0;
  std::unordered_map<std::string, double> downloadedSize_;
  int totalToDownload_ = 0;
  int totalWaitToDownload_ = 0;
  bool inited_ = false;
  bool manifestsEncoded_;
};

}  // namespace extension
}  // namespace ge
