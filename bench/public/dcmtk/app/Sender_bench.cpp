// Sending throughput: the same 1,000 generated CT images (512 x 512, 16-bit) go from a
// folder to DCMTK's storescp (receiving without storing) with our sender and with DCMTK's
// storescu, in interleaved rounds. storescu runs twice per round: with Nagle's algorithm
// off (TCP_NODELAY=1) and on (no TCP_NODELAY), each set for that child alone; our sender
// turns it off on its own sockets, whatever the environment says.
//
//   build/bench/bench/zxbench_dcmsdk_send            (ZXBENCH_ROUNDS=N for N rounds)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dcmtk/config/osconfig.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmSender.h"
#include "BenchSupport.h"

namespace {

constexpr int kImages = 1000;

// storescp receiving without storing, so that every sender meets the same receiver.
struct Receiver {
  int port = zxbench::freePort();
  zxbench::Environment env{"TCP_NODELAY=1"};
  pid_t pid = zxbench::spawn({"storescp", "--ignore", std::to_string(port)}, env.get());
  Receiver() { zxbench::waitPort(port); }
  ~Receiver() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

std::mutex g_mutex;
std::condition_variable g_cv;
uint64_t g_outcome = ~0ull;  // guarded by g_mutex
int g_progress = 0;          // guarded by g_mutex

// Progress only counts; the waiting thread is woken by the outcome alone.
void onEvent(uint64_t code, const char*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (code == dcmSDK::kEventSendProgress) {
    ++g_progress;
    return;
  }
  g_outcome = code;
  g_cv.notify_all();
}

const zxbench::CtFolder& folder() {
  return zxbench::ctFolder("send", "1.2.826.0.1.3680043.10.511.6", kImages);
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double withOurSender(dcmSDK::dcmSender& sender) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_outcome = ~0ull;
    g_progress = 0;
  }
  const auto start = std::chrono::steady_clock::now();
  if (!sender.startSendThread(1, (folder().root + "/in").c_str())) return -1;
  std::unique_lock<std::mutex> lock(g_mutex);
  g_cv.wait(lock, [] { return g_outcome != ~0ull; });
  const double t = seconds(start);
  return g_outcome == dcmSDK::kEventSendDone && g_progress == kImages ? t : -1;
}

double withStorescu(int port, bool nagle) {
  zxbench::Environment env = zxbench::Environment::nagle(nagle);
  const auto start = std::chrono::steady_clock::now();
  if (zxbench::runToEnd({"storescu", "+sd", "+r", "-aec", "ANY-SCP", "127.0.0.1",
                         std::to_string(port), folder().root + "/in"},
                        env.get()) != 0)
    return -1;
  return seconds(start);
}

void BM_SendRounds(benchmark::State& state) {
  folder();
  Receiver scp;
  dcmSDK::setEventCallback(&onEvent);
  dcmSDK::dcmSender sender;
  sender.setTarget("127.0.0.1", std::to_string(scp.port).c_str());
  const char* env = std::getenv("ZXBENCH_ROUNDS");
  const int rounds = std::max(5, env != nullptr ? std::atoi(env) : 5);
  std::vector<double> ours, noDelay, nagle, vsNoDelay, vsNagle;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      double t[3] = {-1, -1, -1};
      for (int k = 0; k < 3; ++k) {
        const int which = (k + round) % 3;
        if (which == 0) t[0] = withOurSender(sender);
        if (which == 1) t[1] = withStorescu(scp.port, false);
        if (which == 2) t[2] = withStorescu(scp.port, true);
      }
      if (t[0] <= 0 || t[1] <= 0 || t[2] <= 0) {
        state.SkipWithError("a transfer failed");
        break;
      }
      std::printf("round %d: ours %.2f s, storescu %.2f s, storescu with Nagle %.2f s\n",
                  round + 1, t[0], t[1], t[2]);
      std::fflush(stdout);
      ours.push_back(t[0]);
      noDelay.push_back(t[1]);
      nagle.push_back(t[2]);
      vsNoDelay.push_back(t[1] / t[0]);
      vsNagle.push_back(t[2] / t[0]);
    }
  }
  dcmSDK::setEventCallback(nullptr);
  if (ours.empty()) return;
  std::printf("%d CT images, %.0f MB, to storescp --ignore over loopback\n", kImages,
              static_cast<double>(folder().bytes) / 1e6);
  zxbench::printSpread("ours, seconds", ours);
  zxbench::printSpread("reference storescu (TCP_NODELAY=1), seconds", noDelay);
  zxbench::printSpread("reference storescu with Nagle on, seconds", nagle);
  zxbench::printSpread("ratio, our throughput / storescu's", vsNoDelay);
  zxbench::printSpread("ratio, our throughput / storescu's with Nagle on", vsNagle);
  std::sort(vsNoDelay.begin(), vsNoDelay.end());
  state.counters["vsStorescu"] = vsNoDelay[vsNoDelay.size() / 2];
}

BENCHMARK(BM_SendRounds)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Removes the generated files after the run.
struct Cleanup {
  ~Cleanup() { zxbench::removeCtFolder(); }
} g_cleanup;

}  // namespace
