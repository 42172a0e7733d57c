/*
 * Brings an installed set of assets up to the version a remote manifest describes. A check
 * downloads a small version file, then the full manifest, and an update downloads the files that
 * differ, unpacks packages and installs the new manifest. Control runs through updateState_:
 * public calls start a step, and the downloader's callbacks move the state on and start the next
 * one. Three manifests carry the data: local (installed), remote (just fetched) and temp (per-file
 * progress, kept on disk after a failure for resuming). Listeners learn of each outcome through
 * dispatched events.
 */
#include "engine/extensions/AssetsManagerEx.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/base/Base64.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/base/StringUtils.h"
#include "engine/base/ZipFile.h"
#include "engine/extensions/EventListenerAssetsManagerEx.h"
#include "engine/extensions/Manifest.h"
#include "engine/platform/AtomicFile.h"
#include "engine/platform/FileUtils.h"

namespace ge {
namespace extension {
namespace {

// All three manifest files live in the storage folder. A download writes the temp file, and only a
// finished update renames it to project.manifest, which the next start reads as the installed one.
const char kVersionFilename[] = "version.manifest";
const char kManifestFilename[] = "project.manifest";
const char kTempManifestFilename[] = "project.manifest.temp";
// These ids share the customId field with asset keys. onSuccess and onError compare against them
// before looking up an asset, so an asset must not use one as its key.
const char kVersionId[] = "@version";
const char kManifestId[] = "@manifest";
const char kBatchId[] = "@batch_update";
const char kUpdateFileListId[] = "@updateFileList";
constexpr int kConnectionTimeout = 8;  // seconds

// An empty path stays empty instead of turning into "/", which would point at the file system
// root. "data" becomes "data/", and "data/" is returned unchanged.
std::string ensureTrailingSlash(const std::string& path) {
  if (!path.empty() && path.back() != '/' && path.back() != '\\') return path + "/";
  return path;
}

// The text before the last '/' or '\\'; the whole path when there is none.
std::string parentDirectory(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(0, separator);
}

// Compares dotted versions part by part, numbers as numbers ("1.10" > "1.9"), other
// parts as text; a missing part counts as "0". <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b) {
  // "1.10" against "1.9" ties on the first part, then compares "10" with "9" and returns 1. "1"
  // against "1.0" fills the missing part with "0" and returns 0.
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // An index can lie one past the end once its string has run out. find then returns npos, min
    // turns that into the size, and the i < a.size() test below keeps substr from being called out
    // of range.
    const size_t ei = std::min(a.find('.', i), a.size());
    const size_t ej = std::min(b.find('.', j), b.size());
    std::string pa = i < a.size() ? a.substr(i, ei - i) : "0";
    std::string pb = j < b.size() ? b.substr(j, ej - j) : "0";
    const bool numeric = !pa.empty() && !pb.empty() &&
                         pa.find_first_not_of("0123456789") == std::string::npos &&
                         pb.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) {
      // Without leading zeros the longer number is the larger one, and equal lengths compare
      // correctly as text, so no conversion can overflow. An all-zero part shrinks to an empty
      // string, which makes "0" and "000" equal.
      pa.erase(0, std::min(pa.find_first_not_of('0'), pa.size()));
      pb.erase(0, std::min(pb.find_first_not_of('0'), pb.size()));
      if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
    }
    if (const int c = pa.compare(pb)) return c < 0 ? -1 : 1;
    i = ei + 1;
    j = ej + 1;
  }
  return 0;
}

}  // namespace

// Returns null when allocation fails. Otherwise the manager is already autoreleased, so this call
// leaves the caller no reference of its own to release.
AssetsManagerEx* AssetsManagerEx::create(const std::string& manifestUrl,
                                         const std::string& storagePath, bool manifestsEncoded) {
  auto* manager = new (std::nothrow) AssetsManagerEx(manifestUrl, storagePath, manifestsEncoded);
  if (manager) manager->autorelease();
  return manager;
}

// The order of the steps matters: the storage path must be set before the three file paths are
// built from it, and initManifests reads through those paths. The object's address in the event
// name keeps the events of managers that exist at the same time apart. The callbacks hold a bare
// this, which is why the destructor has to clear them.
AssetsManagerEx::AssetsManagerEx(const std::string& manifestUrl, const std::string& storagePath,
                                 bool manifestsEncoded)
    : eventDispatcher_(getEventDispatcher()),
      fileUtils_(FileUtils::getInstance()),
      manifestUrl_(manifestUrl),
      manifestsEncoded_(manifestsEncoded) {
  eventName_ = EventListenerAssetsManagerEx::LISTENER_ID + StringUtils::format("%p", this);
  downloader_ = std::make_shared<network::Downloader>(fileUtils_);
  downloader_->setConnectionTimeout(kConnectionTimeout);
  downloader_->setDigestRequired(true);
  downloader_->onError = [this](const network::Downloader::Error& e) { onError(e); };
  downloader_->onProgress = [this](double total, double downloaded, const std::string& url,
                                   const std::string& id) {
    onProgress(total, downloaded, url, id);
  };
  downloader_->onSuccess = [this](const std::string& url, const std::string& path,
                                  const std::string& id) { onSuccess(url, path, id); };
  setStoragePath(storagePath);
  cacheVersionPath_ = storagePath_ + kVersionFilename;
  cacheManifestPath_ = storagePath_ + kManifestFilename;
  tempManifestPath_ = storagePath_ + kTempManifestFilename;
  initManifests();
}

AssetsManagerEx::~AssetsManagerEx() {
  // Results still in flight must reach nothing.
  downloader_->onError = nullptr;
  downloader_->onSuccess = nullptr;
  downloader_->onProgress = nullptr;
  if (localManifest_) localManifest_->release();
  // Two pointers can share one manifest with a single reference: startUpdate makes temp the same
  // object as remote, and updateSucceed then moves remote to local. Without the comparisons that
  // object would be released twice.
  if (tempManifest_ && tempManifest_ != localManifest_ && tempManifest_ != remoteManifest_)
    tempManifest_->release();
  if (remoteManifest_) remoteManifest_->release();
}

void AssetsManagerEx::setStoragePath(const std::string& path) {
  storagePath_ = ensureTrailingSlash(path);
  fileUtils_->createDirectory(storagePath_);
}

// ---- Manifests -----------------------------------------------------------------------

void AssetsManagerEx::readManifest(Manifest* manifest, const std::string& path, bool versionOnly) {
  // For a plain manifest the parser opens the path itself. An encoded one is loaded and decoded
  // here first, with a missing file treated as empty text, and versionOnly then makes no
  // difference.
  if (!manifestsEncoded_) {
    if (versionOnly)
      manifest->parseVersion(path);
    else
      manifest->parse(path);
    return;
  }
  std::string text;
  if (fileUtils_->fileExists(path)) text = fileUtils_->getStringFromFile(path);
  manifest->parseContent(textDecodeToString(text), path);
}

// Creates all three manifests or none. If one allocation fails, the others are released and
// inited_ turns false, which checkUpdate, update and updateAssets test before they touch a
// manifest. The local manifest must come first, because loading it can wipe the storage folder
// together with a leftover temp manifest, which is read next.
void AssetsManagerEx::initManifests() {
  inited_ = true;
  localManifest_ = new (std::nothrow) Manifest();
  if (localManifest_) loadLocalManifest();
  tempManifest_ = new (std::nothrow) Manifest();
  if (tempManifest_) {
    readManifest(tempManifest_, tempManifestPath_, false);
    if (!tempManifest_->isLoaded()) fileUtils_->removeFile(tempManifestPath_);
  }
  remoteManifest_ = new (std::nothrow) Manifest();
  if (!localManifest_ || !tempManifest_ || !remoteManifest_) {
    inited_ = false;
    for (Manifest** m : {&localManifest_, &tempManifest_, &remoteManifest_}) {
      if (*m) (*m)->release();
      *m = nullptr;
    }
  }
}

// Chooses between the manifest at manifestUrl_ and the one cached by the last update. The cached
// one wins when its version is equal or higher. With 1.10 at manifestUrl_ and 1.9 in the cache,
// the whole storage folder is emptied and the first is used. If the manifest at manifestUrl_ can't
// be loaded, the cached one is dropped too and an error is dispatched.
void AssetsManagerEx::loadLocalManifest() {
  Manifest* cached = nullptr;
  if (fileUtils_->fileExists(cacheManifestPath_)) {
    cached = new (std::nothrow) Manifest();
    if (cached) {
      readManifest(cached, cacheManifestPath_, false);
      if (!cached->isLoaded()) {
        fileUtils_->removeFile(cacheManifestPath_);
        cached->release();
        cached = nullptr;
      }
    }
  }
  readManifest(localManifest_, manifestUrl_, false);
  if (!localManifest_->isLoaded()) {
    if (cached) cached->release();
    dispatchUpdateEvent(EventCode::ERROR_NO_LOCAL_MANIFEST);
    return;
  }
  if (cached) {
    if (compareVersions(localManifest_->getVersion(), cached->getVersion()) > 0) {
      // A newer program ships newer assets than the last update installed.
      fileUtils_->removeDirectory(storagePath_);
      fileUtils_->createDirectory(storagePath_);
      cached->release();
    } else {
      // The cached object takes over the pointer along with its reference, so it must not be
      // released here.
      localManifest_->release();
      localManifest_ = cached;
    }
  }
  prepareLocalManifest();
}

void AssetsManagerEx::prepareLocalManifest() { localManifest_->prependSearchPaths(); }

// Looks the key up in the installed manifest, so files of an update still in progress are not
// reflected. Returns an empty string for an unknown key or when no manifest is loaded.
std::string AssetsManagerEx::getAssetStoragePath(const std::string& key) const {
  if (!localManifest_ || !localManifest_->isLoaded()) return std::string();
  auto it = localManifest_->getAssets().find(key);
  return it == localManifest_->getAssets().end() ? std::string() : storagePath_ + it->second.path;
}

// Deletes only the files. The manifests already in memory stay as they are, and so does the temp
// manifest on disk.
void AssetsManagerEx::clearCachedManifests() {
  fileUtils_->removeFile(cacheVersionPath_);
  fileUtils_->removeFile(cacheManifestPath_);
}

// ---- Checking ------------------------------------------------------------------------

void AssetsManagerEx::checkUpdate() {
  if (!inited_ || !localManifest_->isLoaded()) {
    dispatchUpdateEvent(EventCode::ERROR_NO_LOCAL_MANIFEST);
    return;
  }
  // A check that already has its answer repeats the event without using the network. States in the
  // middle of a download or an update fall to the default and do nothing.
  switch (updateState_) {
    case State::UNCHECKED:
    case State::PREDOWNLOAD_VERSION: downloadVersion(); break;
    case State::NEED_UPDATE:
    case State::FAIL_TO_UPDATE: dispatchUpdateEvent(EventCode::NEW_VERSION_FOUND); break;
    case State::UP_TO_DATE: dispatchUpdateEvent(EventCode::ALREADY_UP_TO_DATE); break;
    default: break;
  }
}

void AssetsManagerEx::update() {
  if (!inited_ || !localManifest_->isLoaded()) {
    dispatchUpdateEvent(EventCode::ERROR_NO_LOCAL_MANIFEST);
    return;
  }
  // This flag makes parseVersion and parseManifest carry on to the next step instead of stopping
  // once a new version is announced. When a version or manifest download is already running,
  // setting it is enough, because the pending callback picks it up.
  waitToUpdate_ = true;
  switch (updateState_) {
    case State::UNCHECKED:
      updateState_ = State::PREDOWNLOAD_VERSION;
      downloadVersion();
      break;
    case State::PREDOWNLOAD_VERSION: downloadVersion(); break;
    case State::VERSION_LOADED: parseVersion(); break;
    case State::PREDOWNLOAD_MANIFEST: downloadManifest(); break;
    case State::MANIFEST_LOADED: parseManifest(); break;
    case State::NEED_UPDATE:
    case State::FAIL_TO_UPDATE:
      // After a check that read only the version file, remoteManifest_ knows its version but not
      // its assets, so the full manifest has to be fetched first.
      if (remoteManifest_ && remoteManifest_->isLoaded()) {
        startUpdate();
      } else {
        updateState_ = State::PREDOWNLOAD_MANIFEST;
        downloadManifest();
      }
      break;
    case State::UPDATING:
    case State::UP_TO_DATE: waitToUpdate_ = false; break;
    default: break;
  }
}

void AssetsManagerEx::downloadVersion() {
  if (updateState_ != State::UNCHECKED && updateState_ != State::PREDOWNLOAD_VERSION) return;
  const std::string& url = localManifest_->getVersionFileUrl();
  if (!url.empty()) {
    // The state changes before the request, so that a callback arriving during the call would not
    // have its own state overwritten.
    updateState_ = State::DOWNLOADING_VERSION;
    downloader_->downloadAsync(url, cacheVersionPath_, kVersionId);
  } else {
    updateState_ = State::PREDOWNLOAD_MANIFEST;
    downloadManifest();
  }
}

// A version file that can't be read is not reported as an error; the full manifest is fetched
// instead and decides. If the version differs but no update was asked for, the state rests at
// NEED_UPDATE until update() is called.
void AssetsManagerEx::parseVersion() {
  if (updateState_ != State::VERSION_LOADED) return;
  readManifest(remoteManifest_, cacheVersionPath_, true);
  if (!remoteManifest_->isVersionLoaded()) {
    updateState_ = State::PREDOWNLOAD_MANIFEST;
    downloadManifest();
  } else if (remoteIsNewer() && waitToUpdate_) {
    updateState_ = State::PREDOWNLOAD_MANIFEST;
    downloadManifest();
  }
}

// Tests for equality only, so a differing version counts as new without its order being compared.
// The state is set before the event, so a listener that calls back into the manager sees the
// result.
bool AssetsManagerEx::remoteIsNewer() {
  if (localManifest_->versionEquals(remoteManifest_)) {
    updateState_ = State::UP_TO_DATE;
    dispatchUpdateEvent(EventCode::ALREADY_UP_TO_DATE);  // a listener may release this manager
    return false;
  }
  updateState_ = State::NEED_UPDATE;
  dispatchUpdateEvent(EventCode::NEW_VERSION_FOUND);
  return true;
}

void AssetsManagerEx::downloadManifest() {
  if (updateState_ != State::PREDOWNLOAD_MANIFEST) return;
  const std::string& url = localManifest_->getManifestFileUrl();
  if (!url.empty()) {
    updateState_ = State::DOWNLOADING_MANIFEST;
    downloader_->downloadAsync(url, tempManifestPath_, kManifestId);
  } else {
    dispatchUpdateEvent(EventCode::ERROR_DOWNLOAD_MANIFEST);
    updateState_ = State::UNCHECKED;
  }
}

void AssetsManagerEx::parseManifest() {
  if (updateState_ != State::MANIFEST_LOADED) return;
  readManifest(remoteManifest_, tempManifestPath_, false);
  if (!remoteManifest_->isLoaded()) {
    dispatchUpdateEvent(EventCode::ERROR_PARSE_MANIFEST);
    // The operands must keep this order: after a false result the manager may be gone, so
    // waitToUpdate_ is read only after a true one.
    updateState_ = State::UNCHECKED;
  } else if (remoteIsNewer() && waitToUpdate_) {
    startUpdate();
  }
}

// ---- Updating ------------------------------------------------------------------------

void AssetsManagerEx::addUnit(const std::string& key, const std::string& path) {
  network::DownloadUnit unit;
  unit.customId = key;
  // A path of "ui/a.png" is appended to the package URL for the source and to the storage folder
  // for the target, so both sides share one layout. emplace keeps the first unit if a key repeats.
  unit.srcUrl = remoteManifest_->getPackageUrl() + path;
  unit.storagePath = storagePath_ + path;
  downloadUnits_.emplace(key, unit);
}

// Runs only from NEED_UPDATE and clears the counters of any earlier run. It then either resumes
// from the temp manifest or starts afresh from the difference between the local and remote
// manifests.
void AssetsManagerEx::startUpdate() {
  if (updateState_ != State::NEED_UPDATE) return;
  waitToUpdate_ = false;
  updateState_ = State::UPDATING;
  failedUnits_.clear();
  downloadUnits_.clear();
  compressedFiles_.clear();
  compressedKeys_.clear();
  totalToDownload_ = totalWaitToDownload_ = 0;
  percent_ = percentByFile_ = 0;
  sizeCollected_ = 0;
  totalSize_ = 0;
  downloadedSize_.clear();
  totalEnabled_ = false;

  // tempManifest_ was read when the manager was created, before the new manifest was downloaded
  // over the same file, so it still holds the saved download states. They are of use only if they
  // belong to the version now offered.
  if (tempManifest_->isLoaded() && tempManifest_->versionEquals(remoteManifest_)) {
    network::DownloadUnits resumed;
    tempManifest_->collectResumeUnits(&resumed);
    // The units' paths lie under the temporary manifest's folder, the storage folder; the
    // same path rules apply as for a fresh start.
    const auto& assets = tempManifest_->getAssets();
    for (auto& entry : resumed) {
      if (isSafeZipEntryName(assets.find(entry.first)->second.path)) downloadUnits_.insert(entry);
    }
    // The counters are set before the batch starts because onSuccess counts totalWaitToDownload_
    // down for each finished file.
    totalToDownload_ = totalWaitToDownload_ = static_cast<int>(downloadUnits_.size());
    startBatch();
    dispatchUpdateEvent(
        EventCode::UPDATE_PROGRESSION, std::string(),
        StringUtils::format(
            "Resuming from previous unfinished update, %d files remains to be finished.",
            totalToDownload_));
    return;
  }

  if (tempManifest_ != localManifest_ && tempManifest_ != remoteManifest_) tempManifest_->release();
  // From here temp and remote are one object, so download states recorded through tempManifest_
  // land in the new manifest, which updateFailed can save.
  tempManifest_ = remoteManifest_;
  const auto diff = localManifest_->generateDiff(remoteManifest_);
  // The versions differ but no asset does, so only the manifest itself has to be installed.
  if (diff.empty()) {
    updateSucceed();
    return;
  }
  for (const auto& entry : diff) {
    const Manifest::Asset& asset = entry.second.asset;
    // An entry whose path the check refuses is skipped entirely: nothing is deleted or downloaded
    // for it, and it is not part of the totals.
    if (!isSafeZipEntryName(asset.path)) continue;
    const std::string path = storagePath_ + asset.path;
    if (entry.second.type == Manifest::DiffType::DELETED) {
      fileUtils_->removeFile(path);
    } else {
      fileUtils_->createDirectory(parentDirectory(path));
      addUnit(entry.first, asset.path);
    }
  }
  for (const auto& entry : remoteManifest_->getAssets()) {
    // Assets that did not change are already in place. Marking them as downloaded leaves only the
    // entries of the difference outstanding in a saved manifest.
    if (diff.count(entry.first) == 0)
      tempManifest_->setAssetDownloadState(entry.first, Manifest::DownloadState::DOWNLOADED);
  }
  totalToDownload_ = totalWaitToDownload_ = static_cast<int>(downloadUnits_.size());
  startBatch();
  dispatchUpdateEvent(
      EventCode::UPDATE_PROGRESSION, kUpdateFileListId,
      StringUtils::format("Start to update %d files from remote package.", totalToDownload_));
}

// Digests are filled in here rather than in addUnit, so that resumed units and those passed to
// updateAssets get them as well. A key the remote manifest doesn't know gets an empty digest.
void AssetsManagerEx::startBatch() {
  // Every file must match the digest the new manifest gives for it.
  for (auto& entry : downloadUnits_) {
    auto asset = remoteManifest_->getAssets().find(entry.first);
    entry.second.md5 =
        asset == remoteManifest_->getAssets().end() ? std::string() : asset->second.md5;
  }
  downloader_->batchDownloadAsync(downloadUnits_, kBatchId);
}

// Downloads the given units again under the totals of the earlier run: with 10 files of which 2
// failed, progress goes on from 80 to 90 and 100 percent. The units are copied because
// downloadFailedAssets passes failedUnits_ itself, from which onSuccess erases each file that
// arrives. With no units and nothing outstanding, only the finishing steps run, for instance after
// a failed rename.
void AssetsManagerEx::updateAssets(const network::DownloadUnits& units) {
  if (!inited_) {
    dispatchUpdateEvent(EventCode::ERROR_NO_LOCAL_MANIFEST);
    return;
  }
  if (updateState_ == State::UPDATING || !localManifest_->isLoaded() || !remoteManifest_ ||
      !remoteManifest_->isLoaded())
    return;
  if (!units.empty()) {
    updateState_ = State::UPDATING;
    downloadUnits_ = units;
    startBatch();
  } else if (totalWaitToDownload_ == 0) {
    updateSucceed();
  }
}

void AssetsManagerEx::downloadFailedAssets() { updateAssets(failedUnits_); }

// Finishes in a fixed order: unpack, rename, then switch manifests in memory. The rename is the
// commit point, so a failure before it leaves project.manifest describing the old version.
void AssetsManagerEx::updateSucceed() {
  if (!decompressDownloadedPackages()) {
    updateFailed();
    return;
  }
  if (!fileUtils_->renameFile(storagePath_, kTempManifestFilename, kManifestFilename)) {
    // The installed manifest stays; the next start checks again.
    updateFailed();
    return;
  }
  localManifest_->release();
  // The remote manifest's reference moves to localManifest_. Clearing remoteManifest_ prevents a
  // second release, and updateAssets returns early when it finds it null.
  localManifest_ = remoteManifest_;
  remoteManifest_ = nullptr;
  prepareLocalManifest();
  updateState_ = State::UP_TO_DATE;
  dispatchUpdateEvent(EventCode::UPDATE_FINISHED);
}

void AssetsManagerEx::updateFailed() {
  // Packages unpack first, so that one that fails is fetched again by a resumed update.
  decompressDownloadedPackages();
  // initManifests reads this file at the next start, which is how an interrupted update is picked
  // up again. When updateSucceed got here after unpacking, the package lists are already empty and
  // the call above does nothing.
  tempManifest_->saveToFile(tempManifestPath_);
  updateState_ = State::FAIL_TO_UPDATE;
  dispatchUpdateEvent(EventCode::UPDATE_FAILED);
}

// Handles every queued package even after one fails, and returns true for an empty queue.
// compressedFiles_ and compressedKeys_ run in parallel, so index i must mean the same package in
// both.
bool AssetsManagerEx::decompressDownloadedPackages() {
  bool ok = true;
  for (size_t i = 0; i < compressedFiles_.size(); ++i) {
    const std::string& zip = compressedFiles_[i];
    if (!decompress(zip)) {
      ok = false;
      dispatchUpdateEvent(EventCode::ERROR_DECOMPRESS, std::string(),
                          "Unable to decompress file " + zip);
      // Fetched again by a resumed update or by downloadFailedAssets: it waits again.
      const std::string& key = compressedKeys_[i];
      tempManifest_->setAssetDownloadState(key, Manifest::DownloadState::UNSTARTED);
      auto unit = downloadUnits_.find(key);
      // A package is counted as waiting again only if it was not in failedUnits_ yet, so it can't
      // be counted twice. If one of 4 downloaded packages fails to unpack, the waiting count goes
      // from 0 to 1 and the progress by files falls back to 75 percent.
      if (unit != downloadUnits_.end() && failedUnits_.emplace(key, unit->second).second) {
        ++totalWaitToDownload_;
        if (totalToDownload_ > 0)
          percentByFile_ = static_cast<float>(totalToDownload_ - totalWaitToDownload_) * 100 /
                           static_cast<float>(totalToDownload_);
      }
    }
    // The archive goes whether or not it unpacked; a failed one has to be downloaded anew.
    fileUtils_->removeFile(zip);
  }
  compressedFiles_.clear();
  compressedKeys_.clear();
  return ok;
}

// Unpacks into the folder that holds the archive: "data/ui/pack.zip" gives "data/ui/", with the
// separator kept so that entry names can be appended directly. The first entry that fails ends the
// work, and files written before it stay.
bool AssetsManagerEx::decompress(const std::string& zipPath) {
  const size_t separator = zipPath.find_last_of("/\\");
  if (separator == std::string::npos) return false;
  const std::string destination = zipPath.substr(0, separator + 1);
  ZipFile zip(zipPath);
  // An entry that is absolute or leaves the folder fails the whole package.
  if (!zip.setFilter(std::string()) || zip.getRefusedEntryCount() != 0) return false;
  std::vector<std::string> names;
  for (std::string name = zip.getFirstFilename(); !name.empty(); name = zip.getNextFilename())
    names.push_back(name);
  for (const std::string& name : names) {
    const std::string fullPath = destination + name;
    // back() is valid here because the loop above stops at an empty name. A trailing separator
    // marks a folder entry, which has no data to read.
    if (name.back() == '/' || name.back() == '\\') {
      if (!fileUtils_->createDirectory(fullPath)) return false;
      continue;
    }
    // A file's folders must exist already or come from earlier folder entries.
    ssize_t size = 0;
    unsigned char* bytes = zip.getFileData(name, &size);
    if (!bytes) return false;
    const bool written = writeFileAtomically(fullPath, bytes, static_cast<size_t>(size));
    // The buffer belongs to this function and must be freed before either outcome of the write is
    // handled.
    std::free(bytes);
    if (!written) return false;
  }
  return true;
}

// ---- Downloader reports --------------------------------------------------------------

void AssetsManagerEx::onError(const network::Downloader::Error& error) {
  if (error.customId == kVersionId) {
    // No version file: go straight to the manifest.
    updateState_ = State::PREDOWNLOAD_MANIFEST;
    downloadManifest();
  } else if (error.customId == kManifestId) {
    // The state stays DOWNLOADING_MANIFEST: a new check needs a new manager.
    dispatchUpdateEvent(EventCode::ERROR_DOWNLOAD_MANIFEST, error.customId, error.message,
                        error.curleCode, error.curlmCode);
  } else {
    auto unit = downloadUnits_.find(error.customId);
    // A failed file is only noted here and still counts as waiting. The report for the whole batch
    // decides whether the update fails.
    if (unit != downloadUnits_.end()) failedUnits_.emplace(unit->first, unit->second);
    dispatchUpdateEvent(EventCode::ERROR_UPDATING, error.customId, error.message, error.curleCode,
                        error.curlmCode);
  }
}

// For the version file and the manifest, percent_ is simply that one download's share. For assets
// it is the share of bytes over the files that have reported, stored per file in downloadedSize_
// because each report gives a running amount, not an increase.
void AssetsManagerEx::onProgress(double total, double downloaded, const std::string&,
                                 const std::string& customId) {
  if (customId == kVersionId || customId == kManifestId) {
    percent_ = total > 0 ? static_cast<float>(downloaded * 100 / total) : 0.f;
    dispatchUpdateEvent(EventCode::UPDATE_PROGRESSION, customId);
    return;
  }
  bool found = false;
  double sum = 0;
  for (auto& entry : downloadedSize_) {
    if (entry.first == customId) {
      entry.second = downloaded;
      found = true;
    }
    sum += entry.second;
  }
  sum *= 100;
  if (!found) {
    tempManifest_->setAssetDownloadState(customId, Manifest::DownloadState::DOWNLOADING);
    downloadedSize_.emplace(customId, downloaded);
    totalSize_ += total;
    // The total size is known only when each file has reported once; until then no percentage by
    // bytes is sent. With files of 100 and 300 bytes at 50 and 150, the result is 200 * 100 / 400
    // = 50.
    if (++sizeCollected_ == totalToDownload_) totalEnabled_ = true;
  }
  if (totalEnabled_ && updateState_ == State::UPDATING && totalSize_ > 0) {
    const float p = static_cast<float>(sum / totalSize_);
    // Only a change of the whole number sends an event: going from 41.2 to 41.9 stays quiet,
    // reaching 42.0 does not.
    if (static_cast<int>(p) != static_cast<int>(percent_)) {
      percent_ = p;
      dispatchUpdateEvent(EventCode::UPDATE_PROGRESSION, customId);
    }
  }
}

void AssetsManagerEx::onSuccess(const std::string&, const std::string& storagePath,
                                const std::string& customId) {
  if (customId == kVersionId) {
    updateState_ = State::VERSION_LOADED;
    parseVersion();
  } else if (customId == kManifestId) {
    updateState_ = State::MANIFEST_LOADED;
    parseManifest();
  } else if (customId == kBatchId) {
    // The batch is complete only if no file is marked as failed and none is still waiting;
    // otherwise the progress is saved for another try.
    if (failedUnits_.empty() && totalWaitToDownload_ < 1)
      updateSucceed();
    else
      updateFailed();
  } else {
    if (remoteManifest_) {
      auto asset = remoteManifest_->getAssets().find(customId);
      if (asset != remoteManifest_->getAssets().end()) {
        tempManifest_->setAssetDownloadState(customId, Manifest::DownloadState::DOWNLOADED);
        // Packages are only queued here. They are unpacked together after the batch has ended, in
        // updateSucceed or updateFailed.
        if (asset->second.compressed) {
          compressedFiles_.push_back(storagePath);
          compressedKeys_.push_back(customId);
        }
      }
    }
    if (downloadUnits_.count(customId) != 0) {
      // Counts only files of the current batch. With 10 files in total and 3 left after this one,
      // percentByFile_ becomes 7 * 100 / 10 = 70.
      --totalWaitToDownload_;
      if (totalToDownload_ > 0)
        percentByFile_ = static_cast<float>(totalToDownload_ - totalWaitToDownload_) * 100 /
                         static_cast<float>(totalToDownload_);
      dispatchUpdateEvent(EventCode::UPDATE_PROGRESSION);
    }
    dispatchUpdateEvent(EventCode::ASSET_UPDATED, customId);
    failedUnits_.erase(customId);
  }
}

void AssetsManagerEx::dispatchUpdateEvent(EventCode code, const std::string& assetId,
                                          const std::string& message, int curleCode,
                                          int curlmCode) {
  if (!eventDispatcher_) return;
  // The event takes percent_ and percentByFile_ as they are now, so callers update them before
  // dispatching. It lives on the stack, so a listener must not keep a pointer to it after
  // returning.
  EventAssetsManagerEx event(eventName_, this, code, percent_, percentByFile_, assetId, message,
                             curleCode, curlmCode);
  eventDispatcher_->dispatchEvent(&event);
}

}  // namespace extension
}  // namespace ge
