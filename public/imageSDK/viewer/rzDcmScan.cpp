#include "public/imageSDK/viewer/rzDcmScan.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "public/dcmtk/app/CityHash64.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/imageSDK/viewer/rzCacheFile.h"
#include "public/imageSDK/viewer/rzDcmSliceIO.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"

namespace fs = std::filesystem;

namespace rzImageSDK {
namespace {

constexpr auto kMaxCacheAge = std::chrono::hours(24 * 7);

std::string normalisedFolder(const std::string& folder) {
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

struct Scanned {
  std::unique_ptr<rzSlice> slice;
  std::string sopUid;
  double along = 0.0;  // position along the series' normal
};

struct Group {
  std::string seriesUid;
  bool multiFrame = false;
  std::vector<Scanned> slices;
};

}  // namespace

rzDcmScan::rzDcmScan() = default;
rzDcmScan::~rzDcmScan() = default;

std::string rzDcmScan::getCacheFolder() {
  ge::FileUtils* files = ge::FileUtils::getInstance();
  const std::string writable = files ? files->getWritablePath() : std::string();
  if (writable.empty()) return std::string();
  return writable + "dr/tmp/dcmbuf/";
}

std::string rzDcmScan::cachePathFor(const std::string& folder) {
  const std::string dir = getCacheFolder();
  if (dir.empty()) return std::string();
  return dir + dcmSDK::cityHash64Text(normalisedFolder(folder)) + ".prebin";
}

std::string rzDcmScan::rawPathFor(const std::string& folder) {
  const std::string dir = getCacheFolder();
  if (dir.empty()) return std::string();
  return dir + dcmSDK::cityHash64Text(normalisedFolder(folder)) + ".raw";
}

std::string rzDcmScan::getBufferPath(const std::string& folder) {
  const std::string path = cachePathFor(folder);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::string();
  return path;
}

bool rzDcmScan::checkBufferHeader(const std::string& cachePath) {
  return !cachePath.empty() && cache::checkHeader(cachePath);
}

void rzDcmScan::TEST_setMidWriteHook(void (*hook)()) { cache::TEST_setMidWriteHook(hook); }

bool rzDcmScan::createBuffer(const std::string& folderIn) {
  sliceCount_ = 0;
  seriesCount_ = 0;
  failedFiles_.clear();
  error_.clear();
  const std::string folder = normalisedFolder(folderIn);
  const std::string cachePath = cachePathFor(folder);
  if (cachePath.empty()) {
    error_ = "no writable folder";
    return false;
  }

  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) files.push_back(it->path().string());
  }
  if (files.empty()) {
    error_ = "no files in " + folder;
    return false;
  }
  std::sort(files.begin(), files.end());

  KyUI::KyNotificationCenter* centre = KyUI::KyNotificationCenter::getInstance();
  std::map<std::string, Group> series;  // by Series Instance UID
  std::vector<Group> multiFrames;
  dcmSDK::dcmReader reader;
  int lastPercent = -1;
  for (size_t i = 0; i < files.size(); ++i) {
    auto slice = std::make_unique<rzSlice>();
    rzDcmFileHeader header;
    std::string why;
    if (readSliceHeader(reader, files[i], *slice, header, why)) {
      Scanned s;
      s.sopUid = header.sopInstanceUid;
      s.slice = std::move(slice);
      if (s.slice->frames > 1) {
        Group g;
        g.seriesUid = header.seriesUid;
        g.multiFrame = true;
        g.slices.push_back(std::move(s));
        multiFrames.push_back(std::move(g));
      } else {
        Group& g = series[header.seriesUid];
        g.seriesUid = header.seriesUid;
        g.slices.push_back(std::move(s));
      }
    } else if (header.isImage) {
      ge::log("cannot use %s: %s", files[i].c_str(), why.c_str());
      failedFiles_.push_back(files[i]);
      centre->postNotification(nullptr, kMsgSliceFailed, nullptr, nullptr, false);
    }
    const int percent = static_cast<int>((i + 1) * 100 / files.size());
    if (percent != lastPercent) {
      lastPercent = percent;
      centre->postIntNotification(nullptr, kMsgScanProgress, percent, nullptr, true);
    }
  }

  std::vector<Group> groups;
  for (auto& entry : series) groups.push_back(std::move(entry.second));
  for (Group& g : multiFrames) groups.push_back(std::move(g));
  if (groups.empty()) {
    error_ = "no usable image in " + folder;
    return false;
  }

  for (Group& g : groups) {
    // The same instance twice (a copy beside the original) is kept once.
    std::set<std::string> seen;
    std::vector<Scanned> unique;
    for (Scanned& s : g.slices)
      if (s.sopUid.empty() || seen.insert(s.sopUid).second) unique.push_back(std::move(s));
    g.slices.swap(unique);

    const float* normal = g.slices[0].slice->matrix.m + 8;
    bool allPositioned = true;
    for (Scanned& s : g.slices) {
      const float* o = s.slice->matrix.m + 12;
      s.along = static_cast<double>(o[0]) * normal[0] + static_cast<double>(o[1]) * normal[1] +
                static_cast<double>(o[2]) * normal[2];
      allPositioned = allPositioned && s.slice->hasPosition;
    }
    std::stable_sort(g.slices.begin(), g.slices.end(),
                     [allPositioned](const Scanned& a, const Scanned& b) {
                       if (allPositioned && a.along != b.along) return a.along < b.along;
                       if (a.slice->instanceNumber != b.slice->instanceNumber)
                         return a.slice->instanceNumber < b.slice->instanceNumber;
                       return a.slice->name < b.slice->name;
                     });
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.slices.size() != b.slices.size()) return a.slices.size() > b.slices.size();
    if (a.seriesUid != b.seriesUid) return a.seriesUid < b.seriesUid;
    return a.slices[0].slice->name < b.slices[0].slice->name;
  });

  cache::Contents contents;
  contents.folderHash = dcmSDK::cityHash64(folder.data(), folder.size());
  contents.failedCount = static_cast<uint32_t>(failedFiles_.size());
  uint64_t offset = 0;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    cache::Stack stack;
    stack.seriesUid = g.seriesUid;
    stack.multiFrame = g.multiFrame;
    const std::string key = folder + "\n" + g.seriesUid + "\n" + std::to_string(gi);
    stack.userData = dcmSDK::cityHash64(key.data(), key.size());
    for (const Scanned& s : g.slices) {
      cache::Entry e;
      cache::toRecord(*s.slice, e.record);
      e.record.rawOffset = offset;
      offset += e.record.pixelBytes;
      e.name = s.slice->name;
      stack.slices.push_back(std::move(e));
      ++sliceCount_;
    }
    contents.stacks.push_back(std::move(stack));
  }
  seriesCount_ = static_cast<int>(groups.size());

  ge::FileUtils::getInstance()->createDirectory(getCacheFolder());
  // The pixels of an older scan no longer match.
  removeRaw(folder);
  if (!cache::write(cachePath, contents, error_)) {
    ge::log("cannot write the cache of %s: %s", folder.c_str(), error_.c_str());
    return false;
  }
  return true;
}

void rzDcmScan::removeBuffer(const std::string& folder) {
  std::error_code ec;
  const std::string path = cachePathFor(folder);
  if (!path.empty()) fs::remove(path, ec);
  removeRaw(folder);
}

void rzDcmScan::removeRaw(const std::string& folder) {
  std::error_code ec;
  const std::string path = rawPathFor(folder);
  if (!path.empty()) fs::remove(path, ec);
}

void rzDcmScan::clearOldBuffers() {
  const std::string dir = getCacheFolder();
  if (dir.empty()) return;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const std::string name = it->path().filename().string();
    if (name.find(".prebin") == std::string::npos && name.find(".raw") == std::string::npos)
      continue;
    const auto written = fs::last_write_time(it->path(), e);
    if (!e && now - written > kMaxCacheAge) old.push_back(it->path());
  }
  for (const fs::path& p : old) fs::remove(p, ec);
}

}  // namespace rzImageSDK
