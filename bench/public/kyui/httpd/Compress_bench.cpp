// Output compression: a 20 MB text file sent gzip-compressed by the embedded server (made
// in memory for each response) against `gzip -6` on the same file, in the same run.
// Compare input_MiB_per_s: ours should reach at least 0.8 of gzip's.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "bench/public/kyui/httpd/Loopback.h"
#include "public/kyui/httpd/httpd.h"

namespace {

// Size in bytes that write_text aims for, the bound below which a reply counts as compressed, and
// the numerator of both rates: 20,000,000 / 1048576 is about 19.07 MiB per iteration.
constexpr size_t kFileSize = 20u * 1000 * 1000;

using zxbench::dial;

// Log-like text: words and numbers that compress about as well as real logs.
void write_text(const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  const char* words[] = {"study", "series", "image", "patient", "viewer", "slice", "window", "level", "error",
                         "loaded", "from", "cache", "network", "request", "done"};
  // The fixed seed gives the same text on every run, which keeps results comparable.
  unsigned x = 12345;
  size_t written = 0;
  std::string line;
  while (written < kFileSize) {
    line.clear();
    for (int w = 0; w < 8; ++w) {
      x = x * 1103515245u + 12345u;
      // Word and number come from the higher bits of x because the low bits of such a generator
      // repeat quickly. The first step gives x = 3554416254, so word 11 and number 84438: "cache
      // 84438 ".
      line += words[(x >> 16) % 15];
      line += ' ';
      line += std::to_string((x >> 8) % 100000);
      line += ' ';
    }
    line += '\n';
    f << line;
    written += line.size();
  }
}

// Owns the folder, the text file and the server thread that both benchmarks share.
struct Setup {
  std::string dir;
  std::string file;
  int port = zxbench::free_port();
  std::thread thread;
  bool ok = false;
  Setup() {
    char tmpl[] = "/tmp/zxbench-compress-XXXXXX";
    dir = mkdtemp(tmpl);
    mkdir((dir + "/www").c_str(), 0755);
    file = dir + "/www/big.txt";
    write_text(file);
    std::ofstream(dir + "/httpd.conf") << "server.document-root = \"" << dir << "/www\"\nserver.port = " << port
                                      << "\nserver.errorlog = \"" << dir << "/error.log\"\n"
                                      << "server.modules = ( \"mod_compress\" )\n"
                                      << "mimetype.assign = ( \".txt\" => \"text/plain\" )\n"
                                      << "compress.filetype = ( \"text/plain\" )\n";
    const std::string conf = dir + "/httpd.conf";
    // conf is captured by value because the thread goes on using it after this constructor has
    // returned.
    thread = std::thread([conf] { httpd::httpd_start(conf.c_str()); });
    // Polls until the port accepts a connection, sleeping at most 200 x 25 ms = 5 s in total; ok
    // stays false if it never does.
    for (int i = 0; i < 200; ++i) {
      const int fd = dial(port);
      if (fd >= 0) {
        close(fd);
        ok = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~Setup() {
    // The stop has to come before the join, which waits for httpd_start to return; the folder goes
    // last, once the server is done with it.
    httpd::httpd_stop(false);
    thread.join();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

Setup& setup() {
  // Built on the first call, which both benchmarks make before their timed loop, so writing the
  // file and starting the server are not measured.
  static Setup s;
  return s;
}

// One compressed response read to its end. @return its bytes.
size_t fetch_gzip(int port) {
  const int fd = dial(port);
  if (fd < 0) return 0;
  // "Connection: close" makes the server end the stream, which is what ends the recv loop below.
  const std::string req = "GET /big.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n";
  if (send(fd, req.data(), req.size(), 0) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return 0;
  }
  // Counts the response headers as well as the body.
  size_t total = 0;
  char buf[65536];
  ssize_t r;
  while ((r = recv(fd, buf, sizeof buf, 0)) > 0) total += static_cast<size_t>(r);
  close(fd);
  return total;
}

void BM_OursGzip(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("server did not start");
    return;
  }
  size_t out = 0;
  for (auto _ : state) out = fetch_gzip(s.port);
  // Zero means the fetch failed; kFileSize or more means the text came back uncompressed.
  if (out == 0 || out >= kFileSize) state.SkipWithError("no compressed answer");
  state.counters["input_MiB_per_s"] =
      benchmark::Counter(static_cast<double>(kFileSize) / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio"] = static_cast<double>(out) / kFileSize;
}

void BM_Gzip6(benchmark::State& state) {
  Setup& s = setup();
  const std::string cmd = "gzip -6 -c '" + s.file + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("gzip failed");
  }
  state.counters["input_MiB_per_s"] =
      benchmark::Counter(static_cast<double>(kFileSize) / 1048576.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Real time is used because the compression runs in the server's thread, or in a child process for
// gzip, outside the benchmark thread's CPU time.
BENCHMARK(BM_OursGzip)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gzip6)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
