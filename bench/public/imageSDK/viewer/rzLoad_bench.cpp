// Loading a 512 x 512 x 300 signed 16-bit CT series (uncompressed, shuffled file names; the
// plain loop and the loading threads also with an RLE-compressed copy, "rle:1"):
// the bytes read by `cat`, a plain single-threaded DCMTK decode loop, the header scan,
// decoding on the loading threads, the whole cold path and the reload from the raw cache.
// Peak memory of a path is reported as "peak/volume": the growth of the resident set's
// high-water mark over the volume's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "public/dcmtk/app/dcmCodecRegistry.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "rzPhantom.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using rzImageSDK::rzBinReader;
using rzImageSDK::rzDcmScan;

constexpr int kSize = 512;
constexpr int kSlices = 300;
constexpr double kVolumeBytes = 2.0 * kSize * kSize * kSlices;

struct Setup {
  std::string root;
  std::string folder;
  std::vector<std::string> files;
  double fileBytes = 0;

  explicit Setup(bool rle) {
    char pattern[] = "/tmp/zxbench-rz-XXXXXX";
    root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    folder = root + "/series";
    rzphantom::Series s;
    s.rle = rle;
    s.folder = folder;
    s.columns = s.rows = kSize;
    s.slices = kSlices;
    s.pixelSpacing = 0.7f;
    s.sliceGap = 1.0f;
    if (!rzphantom::write(s, &files)) std::abort();
    for (const std::string& f : files) fileBytes += static_cast<double>(fs::file_size(f));
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Setup& setup() {
  static Setup instance(false);
  return instance;
}

// The same series stored RLE-compressed: decoding costs processor time, not just copies.
Setup& setupRle() {
  static Setup instance(true);
  return instance;
}

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return 0;
}

// Resets the peak resident set to the current one; returns the current one in bytes.
double resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusKiB("VmRSS:") * 1024.0;
}
double peakBytes() { return statusKiB("VmHWM:") * 1024.0; }

void waitLoaded(rzBinReader* reader) {
  while (!reader->allSlicesLoaded()) std::this_thread::yield();
}

rzBinReader* openReader(const std::string& folder) {
  rzBinReader* reader = rzBinReader::create();
  reader->setFileName(folder, rzDcmScan::getBufferPath(folder));
  if (!reader->hasValidHeader()) std::abort();
  reader->update();
  return reader;
}

void ensureCache(Setup& s) {
  if (rzDcmScan::getBufferPath(s.folder).empty()) {
    rzDcmScan scan;
    if (!scan.createBuffer(s.folder)) std::abort();
  }
}

void BM_CatFiles(benchmark::State& state) {
  Setup& s = setup();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("cat"));
  for (std::string& f : s.files) argv.push_back(f.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  state.counters["MB"] = s.fileBytes / 1e6;
}

void BM_DcmtkPlainLoop(benchmark::State& state) {
  Setup& s = state.range(0) ? setupRle() : setup();
  dcmSDK::registerCodecs();
  std::vector<Uint16> volume(static_cast<size_t>(kSize) * kSize * kSlices);
  for (auto _ : state) {
    size_t k = 0;
    for (const std::string& f : s.files) {
      DcmFileFormat file;
      const Uint16* pixels = nullptr;
      unsigned long count = 0;
      if (file.loadFile(f.c_str()).bad() ||
          file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() ||
          file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad())
        std::abort();
      std::memcpy(volume.data() + k * kSize * kSize, pixels, count * 2);
      ++k;
    }
    benchmark::DoNotOptimize(volume.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
}

void BM_HeaderScan(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    rzDcmScan::removeBuffer(s.folder);
    rzDcmScan scan;
    if (!scan.createBuffer(s.folder)) std::abort();
  }
  state.counters["files"] = static_cast<double>(s.files.size());
}

void BM_DecodeOnLoadingThreads(benchmark::State& state) {
  Setup& s = state.range(0) ? setupRle() : setup();
  ensureCache(s);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rzDcmScan::removeRaw(s.folder);
    const double base = resetPeak();
    state.ResumeTiming();
    rzBinReader* reader = openReader(s.folder);
    waitLoaded(reader);
    state.PauseTiming();
    peak = std::max(peak, peakBytes() - base);
    reader->TEST_waitUntilIdle(600000);
    reader->release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  state.counters["MB"] = s.fileBytes / 1e6;
  state.counters["threads"] = std::max(4u, std::thread::hardware_concurrency());
  state.counters["peak/volume"] = peak / kVolumeBytes;
}

void BM_ColdScanDecodeAndRawWrite(benchmark::State& state) {
  Setup& s = setup();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rzDcmScan::removeBuffer(s.folder);
    const double base = resetPeak();
    state.ResumeTiming();
    rzDcmScan scan;
    if (!scan.createBuffer(s.folder)) std::abort();
    rzBinReader* reader = openReader(s.folder);
    reader->TEST_waitUntilIdle(600000);
    state.PauseTiming();
    peak = std::max(peak, peakBytes() - base);
    reader->release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  state.counters["peak/volume"] = peak / kVolumeBytes;
}

void BM_RawCacheReload(benchmark::State& state) {
  Setup& s = setup();
  ensureCache(s);
  if (!fs::exists(rzDcmScan::rawPathFor(s.folder))) {
    rzBinReader* reader = openReader(s.folder);
    reader->TEST_waitUntilIdle(600000);
    reader->release();
  }
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double base = resetPeak();
    state.ResumeTiming();
    rzBinReader* reader = openReader(s.folder);
    if (!reader->allSlicesLoaded()) std::abort();  // read back during the update
    state.PauseTiming();
    peak = std::max(peak, peakBytes() - base);
    reader->release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVolumeBytes));
  state.counters["peak/volume"] = peak / kVolumeBytes;
}

void BM_CatRawFile(benchmark::State& state) {
  Setup& s = setup();
  ensureCache(s);
  std::string raw = rzDcmScan::rawPathFor(s.folder);
  if (!fs::exists(raw)) {
    rzBinReader* reader = openReader(s.folder);
    reader->TEST_waitUntilIdle(600000);
    reader->release();
  }
  char* argv[] = {const_cast<char*>("cat"), raw.data(), nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVolumeBytes));
}

BENCHMARK(BM_CatFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DcmtkPlainLoop)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_HeaderScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecodeOnLoadingThreads)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("rle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ColdScanDecodeAndRawWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CatRawFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawCacheReload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
