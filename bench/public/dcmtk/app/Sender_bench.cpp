// Sending throughput: the same 1,000 generated CT images (512 x 512, 16-bit) go from a
// folder to DCMTK's storescp (receiving without storing) with our sender and with DCMTK's
// storescu, in the same run.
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
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmSender.h"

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

pid_t spawn(std::vector<std::string> args, char** env = environ) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int runToEnd(const std::vector<std::string>& args, char** env = environ) {
  const pid_t pid = spawn(args, env);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void generate() {
  if (!g_files.empty()) return;
  char tmpl[] = "/tmp/zxbench_sendXXXXXX";
  g_root = mkdtemp(tmpl);
  mkdir((g_root + "/in").c_str(), 0700);
  std::vector<Uint16> px(static_cast<size_t>(kSize) * kSize);
  uint32_t seed = 301;
  for (int i = 0; i < kImages; ++i) {
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    const std::string n = std::to_string(i + 1);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.10.511.6.1." + n).c_str());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.10.511.6");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.10.511.6.1");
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
  // Write the files out now, so that no benchmark pays for the write-back.
  sync();
}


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
  int port = freePort();
  std::vector<char*> env = noDelayEnvironment();
  pid_t pid = spawn({"storescp", "--ignore", std::to_string(port)}, env.data());
  Receiver() { waitPort(port); }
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

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kImages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_bytes));
}

void BM_SendWithOurSender(benchmark::State& state) {
  generate();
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
    if (!sender.startSendThread(1, (g_root + "/in").c_str())) state.SkipWithError("no transfer");
    std::unique_lock<std::mutex> lock(g_mutex);
    g_cv.wait(lock, [] { return g_outcome != ~0ull; });
    if (g_outcome != dcmSDK::kEventSendDone || g_progress != kImages) state.SkipWithError("transfer failed");
  }
  dcmSDK::setEventCallback(nullptr);
  report(state);
}

// state.range(0): 1 runs storescu with TCP_NODELAY=1, 0 with the environment as it is.
void BM_SendWithDcmtkStorescu(benchmark::State& state) {
  generate();
  Receiver scp;
  std::vector<char*> env = noDelayEnvironment();
  char** chosen = state.range(0) ? env.data() : environ;
  for (auto _ : state) {
    if (runToEnd({"storescu", "+sd", "+r", "-aec", "ANY-SCP", "127.0.0.1", std::to_string(scp.port),
                  g_root + "/in"}, chosen) != 0)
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
    if (!g_root.empty()) runToEnd({"rm", "-rf", g_root});
  }
} g_cleanup;

}  // namespace
