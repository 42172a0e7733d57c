// Throughput of the storage server: storescu sends the same 1,000 generated CT images
// (512 x 512, 16-bit) to our server and to DCMTK's storescp, in the same run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "public/dcmtk/app/dcmServer.h"

extern char** environ;

namespace {

constexpr int kImages = 1000;
constexpr int kSize = 512;

std::string g_root;
std::vector<std::string> g_files;
size_t g_bytes = 0;

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool portOpen(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

void waitPort(int port) {
  for (int i = 0; i < 2000 && !portOpen(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

pid_t spawn(std::vector<std::string> args, const char* extraEnv = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::string extra = extraEnv ? extraEnv : "";
  if (!extra.empty()) env.push_back(&extra[0]);
  env.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int runToEnd(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void generate() {
  if (!g_files.empty()) return;
  char tmpl[] = "/tmp/zxbench_storeXXXXXX";
  g_root = mkdtemp(tmpl);
  mkdir((g_root + "/in").c_str(), 0700);
  std::vector<Uint16> px(static_cast<size_t>(kSize) * kSize);
  uint32_t seed = 301;
  for (int i = 0; i < kImages; ++i) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    const std::string n = std::to_string(i + 1);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.10.511.5.1." + n).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.511.5");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.511.5.1");
    ds->putAndInsertString(DCM_PatientName, "Bench^Phantom");
    ds->putAndInsertString(DCM_PatientID, "B1");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertUint16(DCM_Rows, kSize);
    ds->putAndInsertUint16(DCM_Columns, kSize);
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 12);
    ds->putAndInsertUint16(DCM_HighBit, 11);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    for (size_t k = 0; k < px.size(); ++k) {
      seed = seed * 1103515245u + 12345u;
      px[k] = static_cast<Uint16>((seed >> 16) & 0x0FFF);
    }
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), static_cast<unsigned long>(px.size()));
    const std::string path = g_root + "/in/ct" + n + ".dcm";
    ff.saveFile(path.c_str(), EXS_LittleEndianExplicit);
    struct stat st;
    stat(path.c_str(), &st);
    g_bytes += static_cast<size_t>(st.st_size);
    g_files.push_back(path);
  }
}

int sendAll(int port, const char* title) {
  std::vector<std::string> args = {"storescu", "-aec", title, "127.0.0.1", std::to_string(port)};
  args.insert(args.end(), g_files.begin(), g_files.end());
  return runToEnd(args);
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kImages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_bytes));
}

void BM_StoreIntoOurServer(benchmark::State& state) {
  generate();
  const int port = freePort();
  const std::string out = g_root + "/ours";
  for (auto _ : state) {
    state.PauseTiming();
    runToEnd({"rm", "-rf", out});
    mkdir(out.c_str(), 0700);
    dcmSDK::dcmServer server;
    server.setConfig("ZXBENCH", std::to_string(port).c_str(), "vantorel");
    server.setOutputFolder((out + "/").c_str());
    server.setBindAddress("127.0.0.1");
    server.start();
    waitPort(port);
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
  generate();
  const int port = freePort();
  const std::string out = g_root + "/storescp";
  const char* env = state.range(0) == 1 ? "TCP_NODELAY=1" : nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    runToEnd({"rm", "-rf", out});
    mkdir(out.c_str(), 0700);
    const pid_t scp = spawn({"storescp", "-od", out, std::to_string(port)}, env);
    waitPort(port);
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
    if (!g_root.empty()) runToEnd({"rm", "-rf", g_root});
  }
} g_cleanup;

}  // namespace
