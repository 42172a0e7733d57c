// Throughput of the storage server: storescu sends the same 1,000 generated CT images
// (512 x 512, 16-bit) to our server and to DCMTK's storescp, in the same run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dcmtk/config/osconfig.h"
#include "public/dcmtk/app/dcmServer.h"
#include "BenchSupport.h"

extern char** environ;

namespace {

constexpr int kImages = 1000;

const zxbench::CtFolder& folder() {
  return zxbench::ctFolder("store", "1.2.826.0.1.3680043.10.511.5", kImages);
}

int sendAll(int port, const char* title) {
  std::vector<std::string> args = {"storescu", "-aec", title, "127.0.0.1", std::to_string(port)};
  args.insert(args.end(), folder().files.begin(), folder().files.end());
  return zxbench::runToEnd(args);
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kImages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(folder().bytes));
}

void BM_StoreIntoOurServer(benchmark::State& state) {
  folder();
  const int port = zxbench::freePort();
  const std::string out = folder().root + "/ours";
  for (auto _ : state) {
    state.PauseTiming();
    zxbench::runToEnd({"rm", "-rf", out});
    mkdir(out.c_str(), 0700);
    dcmSDK::dcmServer server;
    server.setConfig("ZXBENCH", std::to_string(port).c_str(), "vantorel");
    server.setOutputFolder((out + "/").c_str());
    server.setBindAddress("127.0.0.1");
    server.start();
    zxbench::waitPort(port);
    state.ResumeTiming();
    if (sendAll(port, "ZXBENCH") != 0) state.SkipWithError("storescu failed");
    state.PauseTiming();
    server.stop();
    state.ResumeTiming();
  }
  report(state);
}

// state.range(0) == 1: storescp with Nagle's algorithm off (TCP_NODELAY=1), which
// Debian's DCMTK leaves on by default.
void BM_StoreIntoDcmtkStorescp(benchmark::State& state) {
  folder();
  const int port = zxbench::freePort();
  const std::string out = folder().root + "/storescp";
  zxbench::Environment env(state.range(0) == 1 ? "TCP_NODELAY=1" : "");
  for (auto _ : state) {
    state.PauseTiming();
    zxbench::runToEnd({"rm", "-rf", out});
    mkdir(out.c_str(), 0700);
    const pid_t scp = zxbench::spawn({"storescp", "-od", out, std::to_string(port)}, env.get());
    zxbench::waitPort(port);
    state.ResumeTiming();
    if (sendAll(port, "ANY-SCP") != 0) state.SkipWithError("storescu failed");
    state.PauseTiming();
    kill(scp, SIGTERM);
    waitpid(scp, nullptr, 0);
    state.ResumeTiming();
  }
  report(state);
}

BENCHMARK(BM_StoreIntoOurServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StoreIntoDcmtkStorescp)
    ->ArgName("nodelay")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Removes the generated files after the run.
struct Cleanup {
  ~Cleanup() {
    zxbench::removeCtFolder();
  }
} g_cleanup;

}  // namespace
