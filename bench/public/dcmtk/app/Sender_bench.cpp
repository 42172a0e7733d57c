// Sending throughput: the same 1,000 generated CT images (512 x 512, 16-bit) go from a
// folder to DCMTK's storescp (receiving without storing) with our sender and with DCMTK's
// storescu, in the same run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dcmtk/config/osconfig.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmSender.h"
#include "BenchSupport.h"

extern char** environ;

namespace {

constexpr int kImages = 1000;

// The environment with TCP_NODELAY=1, which DCMTK's tools need to send without
// Nagle's delay on this build.
std::vector<char*> noDelayEnvironment() {
  static std::string noDelay = "TCP_NODELAY=1";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (strncmp(*e, "TCP_NODELAY=", 12) != 0) env.push_back(*e);
  env.push_back(&noDelay[0]);
  env.push_back(nullptr);
  return env;
}

// storescp receiving without storing, so that every sender meets the same receiver.
struct Receiver {
  int port = zxbench::freePort();
  std::vector<char*> env = noDelayEnvironment();
  pid_t pid = zxbench::spawn({"storescp", "--ignore", std::to_string(port)}, env.data());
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

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kImages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(folder().bytes));
}

void BM_SendWithOurSender(benchmark::State& state) {
  folder();
  Receiver scp;
  dcmSDK::setEventCallback(&onEvent);
  dcmSDK::dcmSender sender;
  sender.setTarget("127.0.0.1", std::to_string(scp.port).c_str());
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_outcome = ~0ull;
      g_progress = 0;
    }
    if (!sender.startSendThread(1, (folder().root + "/in").c_str())) state.SkipWithError("no transfer");
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, [] { return g_outcome != ~0ull; });
    if (g_outcome != dcmSDK::kEventSendDone || g_progress != kImages) state.SkipWithError("transfer failed");
  }
  dcmSDK::setEventCallback(nullptr);
  report(state);
}

// state.range(0): 1 runs storescu with TCP_NODELAY=1, 0 with the environment as it is.
void BM_SendWithDcmtkStorescu(benchmark::State& state) {
  folder();
  Receiver scp;
  std::vector<char*> env = noDelayEnvironment();
  char** chosen = state.range(0) ? env.data() : environ;
  for (auto _ : state) {
    if (zxbench::runToEnd({"storescu", "+sd", "+r", "-aec", "ANY-SCP", "127.0.0.1", std::to_string(scp.port),
                  folder().root + "/in"}, chosen) != 0)
      state.SkipWithError("storescu failed");
  }
  report(state);
}

BENCHMARK(BM_SendWithOurSender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SendWithDcmtkStorescu)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SendWithDcmtkStorescu)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Removes the generated files after the run.
struct Cleanup {
  ~Cleanup() {
    zxbench::removeCtFolder();
  }
} g_cleanup;

}  // namespace
