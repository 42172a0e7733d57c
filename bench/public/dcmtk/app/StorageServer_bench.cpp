// Receiving 1,000 CT images (512 x 512, 16-bit, written by the phantom generator) from
// DCMTK's storescu over loopback: into our server, into Orthanc (its own folder and
// configuration, defaults otherwise: it syncs every stored file, as we do) and into
// DCMTK's storescp (which syncs nothing: the upper bound), in interleaved rounds. Every
// child gets Nagle's algorithm explicitly: off (TCP_NODELAY=1) for the throughput figures,
// and on (no TCP_NODELAY) for the storescp reference that says so.
//
//   build/bench/bench/zxbench_dcmsdk_store            (ZXBENCH_ROUNDS=N for N rounds)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "public/dcmtk/app/dcmFileWriter.h"
#include "public/dcmtk/app/dcmServer.h"
#include "rzPhantom.h"

namespace {

constexpr int kImages = 1000;

// The series that every round sends, written once before the timing starts. root is declared
// first, so the folder exists when the constructor body writes into it, and the files go away with
// this object.
struct Input {
  zxbench::TempFolder root{"receive"};
  std::vector<std::string> files;
  double megabytes = 0;
  bool ok = false;
  Input() {
    rzphantom::Series s;
    s.folder = root.path + "/in";
    s.columns = 512;
    s.rows = 512;
    s.slices = kImages;
    ok = !root.path.empty() && rzphantom::write(s, &files);
    for (const std::string& f : files) {
      // Opening at the end makes tellg return the file's size without reading it.
      std::ifstream in(f, std::ios::binary | std::ios::ate);
      megabytes += static_cast<double>(in.tellg()) / 1e6;
    }
    sync();  // no round pays for writing the input back
  }
};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// storescu sends every file in one association; its time is the round's figure.
double sendAll(const Input& in, int port, const char* title, bool nagle) {
  std::vector<std::string> args = {"storescu", "-aec", title, "127.0.0.1", std::to_string(port)};
  args.insert(args.end(), in.files.begin(), in.files.end());
  zxbench::Environment env = zxbench::Environment::nagle(nagle);
  // The clock starts before the child does, so storescu's start-up and association set-up count in
  // the figure, alike for every receiver. A non-zero exit status gives -1, which the round treats
  // as a failure.
  const auto start = std::chrono::steady_clock::now();
  if (zxbench::runToEnd(args, env.get()) != 0) return -1;
  return seconds(start);
}

// The guard matters because kill gives special meaning to such values: 0 signals our own process
// group and -1 every process we may signal. Waiting afterwards means the receiver is gone before
// its output folder is removed and the next one starts.
void stopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Our server runs inside this process, while the other receivers are children. When it fails to
// start, *syncs keeps the caller's value.
double intoOurs(const Input& in, const std::string& out, unsigned long long* syncs) {
  const int port = zxbench::freePort();
  dcmSDK::dcmServer server;
  server.setConfig("ZXBENCH", std::to_string(port).c_str(), "vantorel");
  server.setOutputFolder((out + "/").c_str());
  server.setBindAddress("127.0.0.1");
  if (!server.start()) return -1;
  zxbench::waitPort(port);
  // The count runs on over the rounds, so only the difference belongs to this transfer. It is
  // taken after waitPort and before stop, and so covers the sending alone.
  const unsigned long long before = dcmSDK::writerSyncCount();
  const double t = sendAll(in, port, "ZXBENCH", false);
  *syncs = dcmSDK::writerSyncCount() - before;
  server.stop();
  return t;
}

// Configuration, storage and index all lie under the round's own folder, so each round starts with
// an empty database. Both ports are picked afresh to avoid a clash with an instance that already
// runs on its usual ones.
double intoOrthanc(const Input& in, const std::string& out) {
  const int dicomPort = zxbench::freePort();
  const int httpPort = zxbench::freePort();
  const std::string config = out + "/orthanc.json";
  {
    // The enclosing block closes the stream, so the configuration is completely written before
    // Orthanc is started to read it.
    std::ofstream f(config);
    f << "{\"Name\":\"ZXBENCH\",\"StorageDirectory\":\"" << out << "/storage\","
      << "\"IndexDirectory\":\"" << out << "/index\",\"DicomAet\":\"ORTHANC\","
      << "\"DicomPort\":" << dicomPort << ",\"HttpPort\":" << httpPort
      << ",\"RemoteAccessAllowed\":false,\"AuthenticationEnabled\":false,\"Plugins\":[]}";
  }
  zxbench::Environment env = zxbench::Environment::nagle(false);
  const pid_t pid = zxbench::spawn({"/usr/sbin/Orthanc", config}, env.get());
  if (pid < 0) return -1;
  zxbench::waitPort(dicomPort);
  const double t = sendAll(in, dicomPort, "ORTHANC", false);
  stopChild(pid);
  return t;
}

// The flag goes to both ends, the storescp child and the storescu that sends to it, so Nagle's
// algorithm is on or off for the whole connection.
double intoStorescp(const Input& in, const std::string& out, bool nagle) {
  const int port = zxbench::freePort();
  zxbench::Environment env = zxbench::Environment::nagle(nagle);
  const pid_t pid = zxbench::spawn({"storescp", "-od", out, std::to_string(port)}, env.get());
  if (pid < 0) return -1;
  zxbench::waitPort(port);
  const double t = sendAll(in, port, "ANY-SCP", nagle);
  stopChild(pid);
  return t;
}

// Runs all receivers once per round and collects seconds and ratios, then prints the spreads and
// sets the counters. One failed transfer ends the benchmark without a summary, so the figures come
// from complete rounds only.
void BM_ReceiveRounds(benchmark::State& state) {
  const Input in;
  if (!in.ok) {
    state.SkipWithError("cannot write the phantom series");
    return;
  }
  const char* env = std::getenv("ZXBENCH_ROUNDS");
  // Five rounds are the minimum: ZXBENCH_ROUNDS=8 gives 8, while 3, or text that atoi turns into
  // 0, gives 5.
  const int rounds = std::max(5, env != nullptr ? std::atoi(env) : 5);
  std::vector<double> vsOrthanc, vsStorescp, vsNagle, ours, orthanc, storescp, nagle, syncs;
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      double t[4] = {-1, -1, -1, -1};
      unsigned long long synced = 0;
      // The order turns every round, so that no receiver always follows the same one.
      for (int k = 0; k < 4; ++k) {
        // Round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0; over four rounds each receiver
        // takes each place once.
        const int which = (k + round) % 4;
        // A fresh folder per receiver, removed at the end of this pass, when the receiver has
        // stopped and its time is already taken.
        zxbench::TempFolder out("receive_out");
        if (which == 0) t[0] = intoOurs(in, out.path, &synced);
        if (which == 1) t[1] = intoOrthanc(in, out.path);
        if (which == 2) t[2] = intoStorescp(in, out.path, false);
        if (which == 3) t[3] = intoStorescp(in, out.path, true);
      }
      // Checked before anything is stored, so the divisions below never see a zero or the -1 of a
      // failure.
      if (t[0] <= 0 || t[1] <= 0 || t[2] <= 0 || t[3] <= 0) {
        state.SkipWithError("a transfer failed");
        return;
      }
      std::printf("round %d: ours %.2f s, Orthanc %.2f s, storescp %.2f s, storescp with "
                  "Nagle %.2f s; %.2f syncs per object\n",
                  round + 1, t[0], t[1], t[2], t[3], static_cast<double>(synced) / kImages);
      std::fflush(stdout);
      ours.push_back(t[0]);
      orthanc.push_back(t[1]);
      storescp.push_back(t[2]);
      nagle.push_back(t[3]);
      // If Orthanc takes 12 s and ours 10 s the ratio is 1.2; above 1 means that ours is faster.
      vsOrthanc.push_back(t[1] / t[0]);  // throughput ratio: theirs takes longer
      vsStorescp.push_back(t[2] / t[0]);
      vsNagle.push_back(t[3] / t[0]);
      syncs.push_back(static_cast<double>(synced) / kImages);
    }
  }
  std::printf("%d CT images, %.0f MB, storescu over loopback, %d interleaved rounds\n", kImages,
              in.megabytes, rounds);
  zxbench::printSpread("ours, seconds", ours);
  zxbench::printSpread("reference Orthanc (syncs each file), seconds", orthanc);
  zxbench::printSpread("reference storescp (no sync, upper bound), seconds", storescp);
  zxbench::printSpread("reference storescp with Nagle on, seconds", nagle);
  zxbench::printSpread("ratio, our throughput / Orthanc's (goal: median >= 1.0, "
                       "worst round >= 0.9)", vsOrthanc);
  zxbench::printSpread("ratio, our throughput / storescp's", vsStorescp);
  zxbench::printSpread("ratio, our throughput / storescp's with Nagle on", vsNagle);
  zxbench::printSpread("syncs per object (ours)", syncs);
  // printSpread sorted only its copy, so the vector is sorted here before the median and the
  // lowest ratio are picked by position.
  std::sort(vsOrthanc.begin(), vsOrthanc.end());
  state.counters["vsOrthanc"] = vsOrthanc[vsOrthanc.size() / 2];
  // A lowest ratio of 0.9 with a median of 1.2 gives 0.75; the closer to 1, the steadier the
  // rounds.
  state.counters["worstVsMedian"] = vsOrthanc.front() / vsOrthanc[vsOrthanc.size() / 2];
}

// Real time is used because much of the work happens in child processes, whose CPU time is not
// this thread's. One iteration is enough, as the repeating is done by the rounds inside.
BENCHMARK(BM_ReceiveRounds)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
