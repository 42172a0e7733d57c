// The two cheap denials of service of the import road, made by
// tests/support/pixels/make_hostile.py: a 130 KB file declaring a 65535 x 65535 16-bit
// image, and a 3.3 MB file with 200,000 items in one sequence. Each is scanned as a series
// folder and opened by the series reader in a child process of its own; the reference is
// dcmdump reading the same file, alternating with ours. Reported per file: the medians of
// wall time and peak resident memory of both, their ratio, the worst round, and the load
// average. Goals: under 5 s and under 300 MB for ours.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "public/imageSDK/viewer/rzBinReader.h"
#include "public/imageSDK/viewer/rzDcmScan.h"

namespace {

namespace fs = std::filesystem;

struct Round {
  double seconds = 0;
  double peakMB = 0;
  int status = -1;
};

// Runs `work` (a function of the child) or the program `argv` in a child; wall time and
// the child's peak resident set.
template <typename Work>
Round inChild(Work work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(work());
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Round r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakMB = usage.ru_maxrss / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

int scanAndOpen(const std::string& home, const std::string& folder) {
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
  rzImageSDK::rzDcmScan scan;
  if (!scan.createBuffer(folder)) return 2;  // refused: nothing to open
  rzImageSDK::rzBinReader* reader = rzImageSDK::rzBinReader::create();
  reader->setFileName(folder, rzImageSDK::rzDcmScan::getBufferPath(folder));
  reader->update();
  reader->TEST_waitUntilIdle(60000);
  const int failed = reader->getFailedCount();
  reader->release();
  return failed == 0 ? 0 : 3;
}

struct Files {
  std::string root;
  Files() {
    char name[] = "/tmp/zxbench_hostile_XXXXXX";
    root = mkdtemp(name);
    fs::create_directories(root + "/home/Documents");
    const std::string script =
        std::string(ZX_SOURCE_DIR) + "/tests/support/pixels/make_hostile.py";
    const std::string command = "/usr/bin/python3 " + script + " " + root + "/files";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot make the files\n");
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_HostileFile(benchmark::State& state, const char* name) {
  Files& f = files();
  const std::string file = f.root + "/files/" + name;
  const std::string folder = f.root + "/series_" + name;
  fs::create_directories(folder);
  fs::copy_file(file, folder + "/" + name, fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    std::vector<double> ours, oursMB, reference, referenceMB;
    int status = 0;
    for (int round = 0; round < 5; ++round) {
      const Round r = inChild([&] {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("dcmdump", "dcmdump", file.c_str(), static_cast<char*>(nullptr));
        return 127;
      });
      const Round o = inChild([&] { return scanAndOpen(f.root + "/home", folder); });
      reference.push_back(r.seconds);
      referenceMB.push_back(r.peakMB);
      ours.push_back(o.seconds);
      oursMB.push_back(o.peakMB);
      status = o.status;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "%s: ours %.3f s (worst %.3f) %.1f MB peak (worst %.1f); dcmdump %.3f s %.1f MB; "
        "time ratio %.2f; scan result %d; load %.2f\n",
        name, median(ours), *std::max_element(ours.begin(), ours.end()), median(oursMB),
        *std::max_element(oursMB.begin(), oursMB.end()), median(reference),
        median(referenceMB), median(ours) / median(reference), status, load[0]);
    state.SetIterationTime(median(ours));
    state.counters["ours_s"] = median(ours);
    state.counters["ours_MB"] = median(oursMB);
    state.counters["dcmdump_s"] = median(reference);
    state.counters["dcmdump_MB"] = median(referenceMB);
  }
}

BENCHMARK_CAPTURE(BM_HostileFile, huge_declared, "huge_declared.dcm")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostileFile, many_items, "many_items.dcm")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
