// A 10 MiB capture sent by the transfer client in one network namespace to the transfer
// service in another, over a veth pair: connection, handshake, greeting, the put exchange
// until the file is stored, goodbye. The reference is socat copying the same file over TCP
// between the same namespaces into a file (a process each side). Counters: MiB/s of each
// and their ratio (ours / socat; the goal is 0.5 or more). Needs root for `ip netns`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/transfer/transfer.h"
#include "application/transfer/transferTls.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/FileUtils.h"
#include "public/kyui/KyNetworkFunctions.h"
#include "public/kyui/UILocalConfig.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kA = "10.214.7.1";
constexpr const char* kB = "10.214.7.2";
// The service's side gets this through setDeviceCode and the client's through newContext, so both
// ends work from one value.
constexpr const char* kCode = "5e1c9a7e5b2d4c6e8a0b1d3f5e7c9a1b2c4d6e8f0a1b3c5d7e9f0a2b4c6d8e0f";
constexpr int kSize = 10 * 1024 * 1024;

// The arguments come by value because execvp wants mutable strings. Returns -1 if the fork fails;
// otherwise the caller has to wait for the child.
pid_t spawn(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp failed. _exit skips the static destructors, so the child cannot run
    // ~Bed and delete the parent's namespaces and folder.
    _exit(127);
  }
  return pid;
}

// Gives the exit code, or -1 when the fork or wait failed or a signal ended the child, so only 0
// means success.
int runToEnd(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// setns moves just the calling thread, so a short-lived thread enters the namespace and the caller
// stays where it was. If entering fails, fn is not run and nothing is reported: callers preset a
// failure value. The join keeps variables captured by reference alive.
void inNamespace(const std::string& ns, const std::function<void()>& fn) {
  std::thread worker([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && setns(fd, CLONE_NEWNET) == 0) fn();
    if (fd >= 0) close(fd);
  });
  worker.join();
}

// Two namespaces on a veth pair, a home with the pairing, and the service running in B.
struct Bed {
  Bed() {
    // The process id keeps parallel runs apart. Interface names may have 15 characters at most;
    // zxbxa with a seven-digit id takes 12.
    const std::string id = std::to_string(getpid());
    nsA = "zxbxA" + id;
    nsB = "zxbxB" + id;
    const std::string va = "zxbxa" + id, vb = "zxbxb" + id;
    ok = runToEnd({"ip", "netns", "add", nsA}) == 0 && runToEnd({"ip", "netns", "add", nsB}) == 0 &&
         runToEnd({"ip", "link", "add", va, "type", "veth", "peer", "name", vb}) == 0 &&
         runToEnd({"ip", "link", "set", va, "netns", nsA}) == 0 &&
         runToEnd({"ip", "link", "set", vb, "netns", nsB}) == 0;
    for (const auto& [ns, dev, address] : {std::tuple{nsA, va, kA}, std::tuple{nsB, vb, kB}})
      ok = ok && runToEnd({"ip", "-n", ns, "addr", "add", std::string(address) + "/29", "dev", dev}) == 0 &&
           runToEnd({"ip", "-n", ns, "link", "set", dev, "up"}) == 0 &&
           runToEnd({"ip", "-n", ns, "link", "set", "lo", "up"}) == 0;
    char pattern[] = "/tmp/zxbench-transfer-XXXXXX";
    root = mkdtemp(pattern);
    // The home is redirected before the settings are written and the service starts, so neither
    // uses the real user's folders.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str(), 1);
    fs::create_directories(root + "/Documents");
    KyUI::TEST_setIPv6Probe([] { return false; });
    KyUI::UILocalConfig::setStringForKey("app_logined", "1", true);
    KyUI::UILocalConfig::setStringForKey("app_login_id", "bench@example.org", true);
    transferTls::setDeviceCode(kCode);
    ge::PoolManager::getInstance();
    input = root + "/capture.bin";
    std::string bytes(kSize, '\0');
    // A repeatable, varied pattern instead of zeros: byte 0 is 0x00 and byte 1 is 0xEF. The client
    // sends it from memory, socat from the file.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    std::ofstream(input, std::ios::binary).write(bytes.data(), kSize);
    data.assign(bytes.begin(), bytes.end());
    if (!ok) return;
    // The service's threads start from a thread of B's namespace and so live there.
    inNamespace(nsB, [] { transfer::getInstance(); });
    // Waits about 5 s at most. Running out is no error here; the benchmark asks listening() again.
    for (int i = 0; i < 100 && !listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The service stops before its namespace is deleted. The deletions also run after a partly
  // failed setup, where their exit codes do not matter.
  ~Bed() {
    transfer::destroyInstance();
    runToEnd({"ip", "netns", "del", nsA});
    runToEnd({"ip", "netns", "del", nsB});
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  bool listening() {
    bool up = false;
    inNamespace(nsB, [&] {
      // The network view belongs to the thread: /proc/self would show the main thread's namespace.
      // Ports are in hexadecimal, so 1145 is port 4421, and state 0A is a listening socket.
      std::ifstream tcp("/proc/thread-self/net/tcp");
      std::string line;
      while (std::getline(tcp, line))
        if (line.find(":1145 ") != std::string::npos && line.find(" 0A ") != std::string::npos)
          up = true;
    });
    return up;
  }
  bool ok = false;
  std::string nsA, nsB, root, input;
  std::vector<unsigned char> data;
};

Bed& bed() {
  static Bed b;
  return b;
}

// The clock starts after the TLS context is made and stops when putFile succeeds, before the
// goodbye. Any failed step leaves -1.
double sendOurs(Bed& b) {
  double elapsed = -1;
  inNamespace(b.nsA, [&] {
    transferCommand client;
    ssl_ctx_st* context = transferTls::newContext(false, kCode);
    transferConnection connection;
    const auto start = Clock::now();
    if (client.connect(kB, connection, context) == 0 && client.sendHello(connection) == 0 &&
        client.putFile(connection, b.data.data(), kSize, "bin") == 0)
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    client.sendBye(connection);
    transferTls::freeContext(context);
  });
  std::error_code ec;
  // Removed outside the clock, so files from one round do not add up over the iterations.
  fs::remove_all(b.root + "/Documents/dr/tmp/trans", ec);
  return elapsed;
}

double sendSocat(Bed& b) {
  const std::string out = b.root + "/socat.out";
  // Started without waiting until it listens; the sender's 200 retries, 0.01 s apart, bridge about
  // 2 s of start-up.
  const pid_t listener = spawn({"ip", "netns", "exec", b.nsB, "socat", "-u",
                                "TCP4-LISTEN:5001,reuseaddr", "CREATE:" + out});
  const auto start = Clock::now();
  const int sent = runToEnd({"ip", "netns", "exec", b.nsA, "socat", "-u", "FILE:" + b.input,
                             std::string("TCP4:") + kB + ":5001,retry=200,interval=0.01"});
  int status = 0;
  // The listener ends after it has taken the whole stream, so the time covers the receiving side
  // too, besides the start of the sender's processes.
  waitpid(listener, &status, 0);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::error_code ec;
  // For a missing file file_size returns the largest uintmax_t, which fails this comparison as a
  // short file does.
  const bool whole = fs::file_size(out, ec) == static_cast<uintmax_t>(kSize);
  fs::remove(out, ec);
  return sent == 0 && whole ? elapsed : -1;
}

void BM_Capture10MiBAcrossVeth(benchmark::State& state) {
  Bed& b = bed();
  if (!b.ok || !b.listening()) {
    state.SkipWithError("needs root for ip netns and the service listening in it");
    return;
  }
  if (runToEnd({"socat", "-V"}) != 0) {
    state.SkipWithError("socat is not installed");
    return;
  }
  double ours = 0, reference = 0;
  for (auto _ : state) {
    // Both transfers run in every iteration, so a change in the machine's load touches both sums.
    const double o = sendOurs(b);
    const double r = sendSocat(b);
    if (o < 0 || r < 0) {
      state.SkipWithError("a transfer failed");
      return;
    }
    ours += o;
    reference += r;
    // Only our own transfer becomes the iteration's time; UseManualTime below depends on this
    // call.
    state.SetIterationTime(o);
  }
  // Five iterations move 50 MiB. With sums of 0.5 s for ours and 0.4 s for socat that gives 100
  // and 125 MiB/s, and the ratio of times, 0.4 / 0.5 = 0.8, equals the ratio of speeds, ours over
  // socat.
  const double mib = static_cast<double>(state.iterations()) * kSize / (1024.0 * 1024.0);
  state.counters["MiB_per_s"] = mib / ours;
  state.counters["socat_MiB_per_s"] = mib / reference;
  state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_Capture10MiBAcrossVeth)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
