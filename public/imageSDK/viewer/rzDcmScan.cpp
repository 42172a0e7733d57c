#include "public/imageSDK/viewer/rzDcmScan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/base/Log.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/CityHash64.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderLanguage.h"
#include "public/imageSDK/viewer/rzCacheFile.h"
#include "public/imageSDK/viewer/rzDcmSliceIO.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzSlice.h"
#include "public/kyui/KyNotificationCenter.h"

namespace fs = std::filesystem;

namespace rzImageSDK {
namespace {

constexpr auto kMaxCacheAge = std::chrono::hours(24 * 7);
std::atomic<uint64_t> scans{0};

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
  int part = 0;  // stacks split off a series by repeated positions count from 1
  std::vector<Scanned> slices;
};

// Positions closer than this (millimetres) are one position.
constexpr double kSamePlace = 0.005;

bool finiteGeometry(const rzSlice& s) {
  for (float v : s.matrix.m)
    if (!std::isfinite(v)) return false;
  return true;
}

bool samePlace(const rzSlice& a, const rzSlice& b) {
  for (int i = 0; i < 8; ++i)  // row and column directions
    if (std::fabs(a.matrix.m[i] - b.matrix.m[i]) > 1e-3f) return false;
  double d2 = 0.0;
  for (int i = 12; i < 15; ++i) {
    const double d = static_cast<double>(a.matrix.m[i]) - b.matrix.m[i];
    d2 += d * d;
  }
  return d2 <= kSamePlace * kSamePlace;
}

// True when two files hold the same bytes.
bool sameBytes(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const auto size = fs::file_size(a, ea);
  if (ea || size != fs::file_size(b, eb) || eb) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> fa(std::fopen(a.c_str(), "rb"), std::fclose);
  std::unique_ptr<FILE, int (*)(FILE*)> fb(std::fopen(b.c_str(), "rb"), std::fclose);
  if (!fa || !fb) return false;
  std::vector<char> x(64 * 1024), y(64 * 1024);
  for (;;) {
    const size_t n = std::fread(x.data(), 1, x.size(), fa.get());
    if (std::fread(y.data(), 1, y.size(), fb.get()) != n || std::memcmp(x.data(), y.data(), n))
      return false;
    if (n < x.size()) return true;
  }
}

// The decoded pixels of a slice's file; empty when it cannot be decoded.
std::vector<uint8_t> decodedPixels(dcmSDK::dcmReader& reader, const rzSlice& slice) {
  rzSlice copy;
  copy.copyHeader(slice);
  std::vector<uint8_t> pixels;
  std::string error;
  const bool ok = decodeSlicePixels(reader, copy, error, [&](rzSlice& s) {
    pixels.resize(s.pixelBytes());
    s.pixels = pixels.data();
    return true;
  });
  copy.pixels = nullptr;
  if (!ok) pixels.clear();
  return pixels;
}

// Two files of one instance UID that show the same image: the same bytes, or the same
// decoded pixels (one instance stored in two encodings).
bool samePixels(dcmSDK::dcmReader& reader, const rzSlice& a, const rzSlice& b) {
  if (sameBytes(a.name, b.name)) return true;
  if (a.columns != b.columns || a.rows != b.rows || a.frames != b.frames ||
      a.pixelType != b.pixelType)
    return false;
  const std::vector<uint8_t> first = decodedPixels(reader, a);
  return !first.empty() && first == decodedPixels(reader, b);
}

// Two files of one instance UID that place the image alike: position, orientation, pixel
// spacing and thickness as read.
bool sameGeometry(const rzSlice& a, const rzSlice& b) {
  return std::equal(a.matrix.m, a.matrix.m + 16, b.matrix.m) && a.hasPosition == b.hasPosition &&
         a.hasOrientation == b.hasOrientation && a.spacingX == b.spacingX &&
         a.spacingY == b.spacingY && a.thickness == b.thickness;
}

bool byInstance(const Scanned& a, const Scanned& b) {
  if (a.slice->instanceNumber != b.slice->instanceNumber)
    return a.slice->instanceNumber < b.slice->instanceNumber;
  return a.slice->name < b.slice->name;
}

// Sorts a series along its normal (by instance number when a slice has no position) and
// moves slices that repeat a position into further stacks: at each position the first by
// instance number stays, the second goes to stack 1, the third to stack 2, and so on.
std::vector<Group> arrangeSeries(Group& g) {
  const float* normal = g.slices[0].slice->matrix.m + 8;
  bool allPositioned = true;
  for (Scanned& s : g.slices) {
    const float* o = s.slice->matrix.m + 12;
    s.along = static_cast<double>(o[0]) * normal[0] + static_cast<double>(o[1]) * normal[1] +
              static_cast<double>(o[2]) * normal[2];
    allPositioned = allPositioned && s.slice->hasPosition;
  }
  std::vector<Group> repeats;
  if (!allPositioned) {
    std::stable_sort(g.slices.begin(), g.slices.end(), byInstance);
    return repeats;
  }
  std::stable_sort(g.slices.begin(), g.slices.end(), [](const Scanned& a, const Scanned& b) {
    return a.along != b.along ? a.along < b.along : byInstance(a, b);
  });
  std::vector<std::vector<Scanned>> stacks(1);
  for (size_t i = 0, j = 0; i < g.slices.size(); i = j) {
    // [i, j): the slices at one offset along the normal.
    for (j = i + 1; j < g.slices.size() && g.slices[j].along - g.slices[i].along <= kSamePlace;)
      ++j;
    std::stable_sort(g.slices.begin() + i, g.slices.begin() + j, byInstance);
    std::vector<size_t> ranks(j - i, 0);
    for (size_t k = i; k < j; ++k)
      for (size_t e = i; e < k; ++e)
        ranks[k - i] += samePlace(*g.slices[e].slice, *g.slices[k].slice);
    for (size_t k = i; k < j; ++k) {
      const size_t rank = ranks[k - i];
      if (rank >= stacks.size()) stacks.resize(rank + 1);
      stacks[rank].push_back(std::move(g.slices[k]));
    }
  }
  g.slices.swap(stacks[0]);
  for (size_t r = 1; r < stacks.size(); ++r) {
    ge::log("series %s: %zu slices repeat a position; they form stack %zu of the series",
            g.seriesUid.c_str(), stacks[r].size(), r);
    Group extra;
    extra.seriesUid = g.seriesUid;
    extra.part = static_cast<int>(r);
    extra.slices = std::move(stacks[r]);
    repeats.push_back(std::move(extra));
  }
  return repeats;
}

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
  return dir + KyUI::hashText(normalisedFolder(folder)) + ".prebin";
}

std::string rzDcmScan::rawPathFor(const std::string& folder) {
  const std::string dir = getCacheFolder();
  if (dir.empty()) return std::string();
  return dir + KyUI::hashText(normalisedFolder(folder)) + ".raw";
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

uint64_t rzDcmScan::scansStarted() { return scans.load(); }

bool rzDcmScan::createBuffer(const std::string& folderIn) {
  // Counted before the folder is listed: a file added after this may be missing from the
  // cache this scan writes.
  scans.fetch_add(1);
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
  // The headers are read on up to eight threads (this one among them), each with a reader
  // of its own, into one result per file; what follows goes through the results in file
  // order as a single reader would have.
  struct Read {
    std::unique_ptr<rzSlice> slice;
    rzDcmFileHeader header;
    std::string why;
    bool ok = false;
  };
  std::vector<Read> reads(files.size());
  std::atomic<size_t> next{0}, done{0};
  auto readSome = [&](bool postsProgress) {
    dcmSDK::dcmReader reader;
    reader.convertNames = dcmSDK::readerNameConversion();
    int lastPercent = -1;
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      Read& r = reads[i];
      r.slice = std::make_unique<rzSlice>();
      r.ok = readSliceHeader(reader, files[i], *r.slice, r.header, r.why);
      const size_t count = done.fetch_add(1) + 1;
      const int percent = static_cast<int>(count * 100 / files.size());
      if (postsProgress && percent != lastPercent && percent < 100) {
        lastPercent = percent;
        centre->postIntNotification(nullptr, kMsgScanProgress, percent, nullptr, true);
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min<size_t>({cores, 8, (files.size() + 15) / 16}) - 1;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers; ++t) threads.emplace_back(readSome, false);
  readSome(true);
  for (std::thread& t : threads) t.join();
  centre->postIntNotification(nullptr, kMsgScanProgress, 100, nullptr, true);

  std::map<std::string, Group> series;  // by Series Instance UID
  std::vector<Group> multiFrames;
  for (size_t i = 0; i < files.size(); ++i) {
    Read& r = reads[i];
    if (r.ok) {
      Scanned s;
      s.sopUid = r.header.sopInstanceUid;
      s.slice = std::move(r.slice);
      if (s.slice->frames > 1) {
        Group g;
        g.seriesUid = r.header.seriesUid;
        g.multiFrame = true;
        g.slices.push_back(std::move(s));
        multiFrames.push_back(std::move(g));
      } else {
        Group& g = series[r.header.seriesUid];
        g.seriesUid = r.header.seriesUid;
        g.slices.push_back(std::move(s));
      }
    } else if (r.header.isImage) {
      ge::log("cannot use %s: %s", files[i].c_str(), r.why.c_str());
      failedFiles_.push_back(files[i]);
      centre->postNotification(nullptr, kMsgSliceFailed, nullptr, nullptr, false);
    }
  }
  reads.clear();

  // A slice whose position or orientation is not a finite number cannot be placed.
  auto unplaceable = [&](const Scanned& s) {
    if (finiteGeometry(*s.slice)) return false;
    ge::log("cannot use %s: its position or orientation is not finite", s.slice->name.c_str());
    failedFiles_.push_back(s.slice->name);
    centre->postNotification(nullptr, kMsgSliceFailed, nullptr, nullptr, false);
    return true;
  };
  std::vector<Group> groups;
  for (auto& entry : series) groups.push_back(std::move(entry.second));
  for (Group& g : multiFrames) groups.push_back(std::move(g));
  for (Group& g : groups)
    g.slices.erase(std::remove_if(g.slices.begin(), g.slices.end(), unplaceable), g.slices.end());
  groups.erase(
      std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.slices.empty(); }),
      groups.end());
  if (groups.empty()) {
    error_ = "no usable image in " + folder;
    return false;
  }

  const size_t seriesGroups = groups.size();
  dcmSDK::dcmReader pixelReader;
  for (size_t gi = 0; gi < seriesGroups; ++gi) {
    // The same instance twice (a copy beside the original) is kept once. A later file that
    // gives another's instance UID to other pixels or another place is refused like an
    // unusable file.
    std::map<std::string, size_t> seen;  // instance UID: index in unique
    std::vector<Scanned> unique;
    for (Scanned& s : groups[gi].slices) {
      if (s.sopUid.empty()) {
        unique.push_back(std::move(s));
        continue;
      }
      const auto found = seen.find(s.sopUid);
      if (found == seen.end()) {
        seen.emplace(s.sopUid, unique.size());
        unique.push_back(std::move(s));
        continue;
      }
      const rzSlice& first = *unique[found->second].slice;
      const bool placed = sameGeometry(first, *s.slice);
      if (placed && samePixels(pixelReader, first, *s.slice)) continue;
      ge::log("cannot use %s: %s holds its instance UID %s with %s", s.slice->name.c_str(),
              first.name.c_str(), s.sopUid.c_str(),
              placed ? "other pixels" : "another position, orientation or spacing");
      failedFiles_.push_back(s.slice->name);
      centre->postNotification(nullptr, kMsgSliceFailed, nullptr, nullptr, false);
    }
    groups[gi].slices.swap(unique);
    for (Group& extra : arrangeSeries(groups[gi])) groups.push_back(std::move(extra));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.slices.size() != b.slices.size()) return a.slices.size() > b.slices.size();
    if (a.seriesUid != b.seriesUid) return a.seriesUid < b.seriesUid;
    if (a.part != b.part) return a.part < b.part;
    return a.slices[0].slice->name < b.slices[0].slice->name;
  });

  // Slices of one series that rescale differently (PET, some CT) keep their values after
  // the rescale, so the series forms one volume in one scale.
  for (Group& g : groups) {
    if (g.slices.size() < 2 || g.slices[0].slice->pixelType == kPixelRGB) continue;
    const rzSlice& first = *g.slices[0].slice;
    bool differ = false;
    for (const Scanned& s : g.slices)
      differ = differ || s.slice->rescaleSlope != first.rescaleSlope ||
               s.slice->rescaleIntercept != first.rescaleIntercept;
    if (!differ) continue;
    ge::log("series %s: its slices rescale differently; they keep rescaled values",
            g.seriesUid.c_str());
    for (Scanned& s : g.slices) holdRescaledValues(*s.slice);
  }

  // The slices of a series whose files store no window take the window of the values of
  // its middle slice.
  dcmSDK::dcmReader valueReader;
  valueReader.convertNames = dcmSDK::readerNameConversion();
  for (Group& g : groups) {
    const bool madeUp = std::any_of(g.slices.begin(), g.slices.end(),
                                    [](const Scanned& s) { return s.slice->windowMadeUp; });
    float width = 0, centre = 0;
    if (!madeUp ||
        !valueWindow(valueReader, *g.slices[(g.slices.size() - 1) / 2].slice, width, centre))
      continue;
    for (Scanned& s : g.slices) {
      if (!s.slice->windowMadeUp) continue;
      s.slice->windowWidth = width;
      s.slice->windowCenter = centre;
      s.slice->windowMadeUp = false;
    }
  }

  cache::Contents contents;
  contents.folderHash = KyUI::cityHash64(folder.data(), folder.size());
  contents.failedCount = static_cast<uint32_t>(failedFiles_.size());
  uint64_t offset = 0;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    cache::Stack stack;
    stack.seriesUid = g.seriesUid;
    stack.multiFrame = g.multiFrame;
    const std::string key = folder + "\n" + g.seriesUid + "\n" + std::to_string(gi);
    stack.userData = KyUI::cityHash64(key.data(), key.size());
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
