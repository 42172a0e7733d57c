// Loading a 512 x 512 x 300 signed 16-bit CT series (shuffled file names), stored
// uncompressed ("coding:0"), RLE ("coding:1") or JPEG lossless ("coding:2"): the bytes read
// by `cat`, a plain single-threaded DCMTK decode loop, the header scan, decoding on the
// loading threads (and, for reference, the plain loop's calls shared out over as many
// threads or processes), the whole cold path and the reload from the raw cache. Every pass
// that opens the series allocates a fresh volume, as opening does.
// Peak memory of a path is reported as "peak/volume": the growth of the resident set's
// high-water mark over the volume's size.
// The goals of opening are printed as ratios against a reference timed in the same run,
// passes alternating: "reload/cat" (raw-cache reload over `cat` of the raw file, goal at
// most 1.5) and "plain/threads" (the plain loop that allocates its volume over decoding on
// the loading threads, goal at least 6).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "public/dcmtk/app/dcmCodecRegistry.h"
#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"
#include "public/imageSDK/viewer/rzImageData.h"
#include "public/imageSDK/viewer/rzMemoryBudget.h"
#include "rzPhantom.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using rzImageSDK::rzBinReader;
using rzImageSDK::rzDcmScan;

constexpr int kSize = 512;
constexpr int kSlices = 300;
constexpr double kVolumeBytes = 2.0 * kSize * kSize * kSlices;

using Coding = rzphantom::Series::Coding;

struct Setup {
  std::string root;
  std::string folder;
  std::vector<std::string> files;
  double fileBytes = 0;

  explicit Setup(Coding coding) {
    char pattern[] = "/tmp/zxbench-rz-XXXXXX";
    root = mkdtemp(pattern);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    folder = root + "/series";
    rzphantom::Series s;
    s.coding = coding;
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

// One series per coding, written on first use. Compressed codings cost processor time to
// decode, not just copies.
Setup& setup(int64_t coding = 0) {
  static Setup uncompressed(Coding::Uncompressed);
  if (coding == 1) {
    static Setup rle(Coding::Rle);
    return rle;
  }
  if (coding == 2) {
    static Setup jpeg(Coding::JpegLossless);
    return jpeg;
  }
  return uncompressed;
}

unsigned loadingThreads() { return std::max(4u, std::thread::hardware_concurrency()); }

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

// Polls without taking a core from the loading threads.
void waitLoaded(rzBinReader* reader) {
  while (!reader->allSlicesLoaded()) std::this_thread::sleep_for(std::chrono::microseconds(50));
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

// The plain loop's body: one file decoded by DCMTK, its samples copied to `to`.
bool decodeWithDcmtk(const std::string& path, Uint16* to) {
  DcmFileFormat file;
  const Uint16* pixels = nullptr;
  unsigned long count = 0;
  if (file.loadFile(path.c_str()).bad() ||
      file.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad() ||
      file.getDataset()->findAndGetUint16Array(DCM_PixelData, pixels, &count).bad())
    return false;
  std::memcpy(to, pixels, count * 2);
  return true;
}

constexpr size_t kSamples = static_cast<size_t>(kSize) * kSize * kSlices;

// `cat` of the files to /dev/null, waited for.
void runCat(const std::vector<std::string>& files) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("cat"));
  for (const std::string& f : files) argv.push_back(const_cast<char*>(f.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
}

// The plain single-threaded loop: every file decoded by DCMTK into `volume`, in order.
void plainLoop(const Setup& s, Uint16* volume) {
  size_t k = 0;
  for (const std::string& f : s.files) {
    if (!decodeWithDcmtk(f, volume + k * kSize * kSize)) std::abort();
    ++k;
  }
  benchmark::DoNotOptimize(volume);
}

// The plain loop as opening would run it: into a volume it allocates.
void plainLoopFresh(const Setup& s) {
  std::unique_ptr<Uint16[]> volume(new Uint16[kSamples]);
  plainLoop(s, volume.get());
}

// The raw pixel file of the uncompressed series, written by one loading pass when missing.
const std::string& rawFile() {
  Setup& s = setup();
  ensureCache(s);
  static const std::string raw = rzDcmScan::rawPathFor(s.folder);
  if (!fs::exists(raw)) {
    rzBinReader* reader = openReader(s.folder);
    reader->TEST_waitUntilIdle(600000);
    reader->release();
  }
  return raw;
}

// Opens the series from its raw cache (read back during the update).
rzBinReader* reloadFromRaw(const Setup& s) {
  rzBinReader* reader = openReader(s.folder);
  if (!reader->allSlicesLoaded()) std::abort();
  return reader;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_CatFiles(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) runCat(s.files);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  state.counters["MB"] = s.fileBytes / 1e6;
}

void BM_DcmtkPlainLoop(benchmark::State& state) {
  Setup& s = setup(state.range(0));
  dcmSDK::registerCodecs();
  // fresh:0 writes into one volume touched before timing; fresh:1 allocates the volume in
  // each pass, as opening a series does (its pages are then zeroed on first touch).
  const bool fresh = state.range(1) != 0;
  std::unique_ptr<Uint16[]> touched;
  if (!fresh) touched.reset(new Uint16[kSamples]());
  for (auto _ : state) {
    if (fresh)
      plainLoopFresh(s);
    else
      plainLoop(s, touched.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
}

// The plain loop's DCMTK calls shared out over as many threads as the loader runs.
void BM_DcmtkLoopOnThreads(benchmark::State& state) {
  Setup& s = setup(state.range(0));
  dcmSDK::registerCodecs();
  for (auto _ : state) {
    std::unique_ptr<Uint16[]> volume(new Uint16[kSamples]);
    std::atomic<size_t> next{0};
    std::mutex gate;
    auto decodeFiles = [&] {
      { std::lock_guard<std::mutex> wait(gate); }
      for (size_t k = next++; k < s.files.size(); k = next++) {
        if (!decodeWithDcmtk(s.files[k], volume.get() + k * kSize * kSize)) std::abort();
      }
    };
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(gate);
      for (unsigned t = 1; t < loadingThreads(); ++t) threads.emplace_back(decodeFiles);
    }
    decodeFiles();
    for (std::thread& t : threads) t.join();
    benchmark::DoNotOptimize(volume.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
}

// The machine's own ceiling: the plain loop split over as many separate processes (each
// decoding its share into its own memory), so that nothing in one process is shared.
void BM_DcmtkLoopInProcesses(benchmark::State& state) {
  Setup& s = setup(state.range(0));
  dcmSDK::registerCodecs();
  const unsigned processes = loadingThreads();
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (unsigned p = 0; p < processes; ++p) {
      const pid_t pid = fork();
      if (pid < 0) std::abort();
      if (pid > 0) {
        children.push_back(pid);
        continue;
      }
      const size_t first = s.files.size() * p / processes;
      const size_t last = s.files.size() * (p + 1) / processes;
      std::unique_ptr<Uint16[]> volume(new Uint16[(last - first) * kSize * kSize]);
      for (size_t k = first; k < last; ++k) {
        if (!decodeWithDcmtk(s.files[k], volume.get() + (k - first) * kSize * kSize)) _exit(1);
      }
      _exit(0);
    }
    for (pid_t pid : children) {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  state.counters["processes"] = processes;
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
  Setup& s = setup(state.range(0));
  ensureCache(s);
  double peak = 0;
  double opening = 0;  // milliseconds until the update returned and the threads ran
  for (auto _ : state) {
    state.PauseTiming();
    rzDcmScan::removeRaw(s.folder);
    const double base = resetPeak();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    rzBinReader* reader = openReader(s.folder);
    opening +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    waitLoaded(reader);
    state.PauseTiming();
    peak = std::max(peak, peakBytes() - base);
    reader->TEST_waitUntilIdle(600000);
    reader->release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.fileBytes));
  state.counters["MB"] = s.fileBytes / 1e6;
  state.counters["threads"] = loadingThreads();
  state.counters["peak/volume"] = peak / kVolumeBytes;
  state.counters["open ms"] = opening / static_cast<double>(state.iterations());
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
  rawFile();
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double base = resetPeak();
    state.ResumeTiming();
    rzBinReader* reader = reloadFromRaw(s);
    state.PauseTiming();
    peak = std::max(peak, peakBytes() - base);
    reader->release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVolumeBytes));
  state.counters["peak/volume"] = peak / kVolumeBytes;
}

void BM_CatRawFile(benchmark::State& state) {
  const std::vector<std::string> raw{rawFile()};
  for (auto _ : state) runCat(raw);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVolumeBytes));
}

// Goal: opening from the raw cache within 1.5 x `cat` of the raw file. The pass's time is
// the reload's; the reader's release is not part of opening.
void BM_GoalRawReloadAgainstCat(benchmark::State& state) {
  Setup& s = setup();
  const std::vector<std::string> raw{rawFile()};
  std::vector<double> reload, cat;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    runCat(raw);
    cat.push_back(millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    rzBinReader* reader = reloadFromRaw(s);
    reload.push_back(millisecondsSince(start));
    state.SetIterationTime(reload.back() / 1e3);
    reader->release();
  }
  state.counters["cat ms"] = median(cat);
  state.counters["reload ms"] = median(reload);
  state.counters["reload/cat"] = median(reload) / median(cat);
}

// Goal: decoding on the loading threads at least 6 x faster than the plain loop that
// allocates its volume. The pass's time is the loading threads' (until every slice is in).
void BM_GoalLoadingThreadsAgainstPlainLoop(benchmark::State& state) {
  Setup& s = setup(state.range(0));
  ensureCache(s);
  dcmSDK::registerCodecs();
  std::vector<double> threads, plain;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    plainLoopFresh(s);
    plain.push_back(millisecondsSince(start));
    rzDcmScan::removeRaw(s.folder);
    start = std::chrono::steady_clock::now();
    rzBinReader* reader = openReader(s.folder);
    waitLoaded(reader);
    threads.push_back(millisecondsSince(start));
    state.SetIterationTime(threads.back() / 1e3);
    reader->TEST_waitUntilIdle(600000);
    reader->release();
  }
  state.counters["plain ms"] = median(plain);
  state.counters["threads ms"] = median(threads);
  state.counters["plain/threads"] = median(plain) / median(threads);
}

// Opening with the volume on huge pages and on plain pages alternately ("path": 0
// raw-cache reload, 1 decoding on the loading threads), each pass right after the last
// ("idle:0") or after the process has been idle for a few seconds, as a user opens a
// series ("idle:3"). On a virtual machine that hands free memory back to its host, free
// huge pages are the first to go, and touching them again costs the host's faults too:
// "huge/plain" above 1 means plain pages open faster there.
void BM_HugeAgainstPlainPages(benchmark::State& state) {
  Setup& s = setup();
  const bool fromRaw = state.range(0) == 0;
  const auto idle = std::chrono::seconds(state.range(1));
  if (fromRaw) rawFile();
  ensureCache(s);
  std::vector<double> times[2];  // plain pages, huge pages
  for (auto _ : state) {
    for (int huge = 0; huge < 2; ++huge) {
      rzImageSDK::memoryBudget::TEST_refuseHugePages(huge == 0);
      if (!fromRaw) rzDcmScan::removeRaw(s.folder);
      std::this_thread::sleep_for(idle);
      const auto start = std::chrono::steady_clock::now();
      rzBinReader* reader = openReader(s.folder);
      waitLoaded(reader);
      times[huge].push_back(millisecondsSince(start));
      reader->TEST_waitUntilIdle(600000);
      reader->release();
    }
    state.SetIterationTime(times[1].back() / 1e3);
  }
  rzImageSDK::memoryBudget::TEST_refuseHugePages(false);
  state.counters["huge ms"] = median(times[1]);
  state.counters["plain ms"] = median(times[0]);
  state.counters["huge/plain"] = median(times[1]) / median(times[0]);
}

BENCHMARK(BM_CatFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_DcmtkPlainLoop)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"coding", "fresh"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_DcmtkLoopOnThreads)
    ->DenseRange(0, 2)
    ->ArgName("coding")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_DcmtkLoopInProcesses)
    ->DenseRange(0, 2)
    ->ArgName("coding")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_HeaderScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecodeOnLoadingThreads)
    ->DenseRange(0, 2)
    ->ArgName("coding")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_ColdScanDecodeAndRawWrite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_CatRawFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_RawCacheReload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GoalRawReloadAgainstCat)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseManualTime();
BENCHMARK(BM_GoalLoadingThreadsAgainstPlainLoop)
    ->DenseRange(0, 2)
    ->ArgName("coding")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

BENCHMARK(BM_HugeAgainstPlainPages)
    ->ArgsProduct({{0, 1}, {0, 3}})
    ->ArgNames({"path", "idle"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();

}  // namespace
