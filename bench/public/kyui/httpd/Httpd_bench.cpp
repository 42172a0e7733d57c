// Static files from the embedded server and from nginx (one worker, a minimal
// configuration written here) under the same wrk load on loopback, in the same run, in
// alternating rounds. Each pair reports the median ratio ours/nginx: ours should reach at
// least 0.8 of nginx's requests per second for the 4 KB and 200 KB files and of its
// throughput for the 100 MB file.
// The FastCGI pair sends "/x.fcgi?hello" through each server to one back-end of ours on a
// Unix-domain socket: ours should reach at least 0.8 of nginx's fastcgi_pass.
// The proxy pair sends "/up/4k.bin" through each server to a second zx_httpd on loopback:
// ours should reach at least 0.8 of nginx's proxy_pass.

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/public/kyui/httpd/Loopback.h"
#include "public/kyui/httpd/httpd.h"

extern char** environ;

namespace {

using zxbench::free_port;
using zxbench::port_open;

void write_file(const std::string& path, size_t size) {
  std::ofstream f(path, std::ios::binary);
  std::string block(65536, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  while (size) {
    size_t n = size < block.size() ? size : block.size();
    f.write(block.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// Both servers on one document root.
struct Servers {
  std::string dir;
  int ours = free_port();
  int nginx = free_port();
  std::thread thread;
  pid_t nginx_pid = -1;
  pid_t backend_pid = -1;
  int upstream = free_port();
  pid_t upstream_pid = -1;
  bool ok = false;

  Servers() {
    char tmpl[] = "/tmp/zxbench-httpd-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string root = dir + "/www";
    mkdir(root.c_str(), 0755);
    write_file(root + "/4k.bin", 4096);
    write_file(root + "/200k.bin", 200 * 1024);
    write_file(root + "/100m.bin", 100u * 1024 * 1024);
    const std::string sock = dir + "/fcgi.sock";
    const char* bargv[] = {FCGI_BACKEND_BIN, "unix", sock.c_str(), "bench", nullptr};
    if (posix_spawn(&backend_pid, FCGI_BACKEND_BIN, nullptr, nullptr, const_cast<char**>(bargv), environ) != 0) {
      backend_pid = -1;
    }
    // the upstream of both proxies: a second zx_httpd in its own process
    const std::string uroot = dir + "/upstream";
    mkdir(uroot.c_str(), 0755);
    mkdir((uroot + "/up").c_str(), 0755);
    write_file(uroot + "/up/4k.bin", 4096);
    std::ofstream(dir + "/upstream.conf") << "server.document-root = \"" << uroot << "\"\nserver.port = " << upstream
                                          << "\nserver.errorlog = \"" << dir << "/upstream-error.log\"\n"
                                          << "server.max-connections-per-ip = 0\n";  // the proxies' load
    const std::string uconf = dir + "/upstream.conf";
    const char* uargv[] = {ZX_HTTPD_BIN, "-D", "-f", uconf.c_str(), nullptr};
    if (posix_spawn(&upstream_pid, ZX_HTTPD_BIN, nullptr, nullptr, const_cast<char**>(uargv), environ) != 0) {
      upstream_pid = -1;
    }
    std::ofstream(dir + "/httpd.conf") << "server.document-root = \"" << root << "\"\nserver.port = " << ours
                                      << "\nserver.errorlog = \"" << dir << "/httpd-error.log\"\n"
                                      << "server.max-keep-alive-requests = 100\n"
                                      << "server.max-connections-per-ip = 0\n"  // wrk's load is one address
                                      << "server.modules = ( \"mod_fastcgi\", \"mod_proxy\" )\n"
                                      << "proxy.server = ( \"/up/\" => ( \"u\" => ( \"host\" => \"127.0.0.1\", \"port\" => "
                                      << upstream << " ) ) )\nfastcgi.server = ( \".fcgi\" => ( \"b\" => "
                                      << "( \"socket\" => \"" << sock << "\", \"check-local\" => \"disable\" ) ) )\n";
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/nginx-error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100;\n  client_body_temp_path " << dir
        << ";\n  proxy_temp_path " << dir << ";\n  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir
        << ";\n  scgi_temp_path " << dir << ";\n  server {\n    listen 127.0.0.1:" << nginx << ";\n    root " << root
        << ";\n    location ~ \\.fcgi$ {\n      fastcgi_param QUERY_STRING $query_string;\n      fastcgi_pass unix:" << sock
        << ";\n    }\n    location /up/ {\n      proxy_pass http://127.0.0.1:" << upstream << ";\n    }\n  }\n}\n";
    std::string conf = dir + "/httpd.conf";
    thread = std::thread([conf] { httpd::httpd_start(conf.c_str()); });
    std::string nconf = dir + "/nginx.conf";
    const char* argv[] = {"nginx", "-c", nconf.c_str(), "-p", dir.c_str(), nullptr};
    if (posix_spawnp(&nginx_pid, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) nginx_pid = -1;
    for (int i = 0; i < 200 && !(port_open(ours) && port_open(nginx) && port_open(upstream)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // nginx's worker runs as another user: it needs to reach the back-end's socket
    chmod(dir.c_str(), 0755);
    chmod(sock.c_str(), 0777);
    ok = nginx_pid > 0 && backend_pid > 0 && upstream_pid > 0 && port_open(ours) && port_open(nginx) &&
         port_open(upstream);
  }
  ~Servers() {
    httpd::httpd_stop(false);
    thread.join();
    if (nginx_pid > 0) {
      kill(nginx_pid, SIGQUIT);
      waitpid(nginx_pid, nullptr, 0);
    }
    for (pid_t pid : {backend_pid, upstream_pid}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

// Runs wrk and reads its requests and bytes per second.
bool run_wrk(int port, const char* file, int conns, int seconds, double* rps, double* bps, double* bad) {
  std::string cmd = "wrk -t2 -c" + std::to_string(conns) + " -d" + std::to_string(seconds) + "s http://127.0.0.1:" +
                    std::to_string(port) + "/" + file + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512];
  *rps = *bps = *bad = 0;
  while (fgets(line, sizeof line, p)) {
    double v;
    char unit[16] = "";
    if (sscanf(line, "Requests/sec: %lf", &v) == 1) *rps = v;
    if (sscanf(line, " Non-2xx or 3xx responses: %lf", &v) == 1) *bad = v;
    if (sscanf(line, "Transfer/sec: %lf%15s", &v, unit) >= 1) {
      double scale = unit[0] == 'G' ? 1e9 : unit[0] == 'M' ? 1048576.0 : unit[0] == 'K' ? 1024.0 : 1.0;
      *bps = v * scale;
    }
  }
  return pclose(p) == 0 && *rps > 0;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One pair: short wrk rounds on ours and on nginx, taking turns (who goes first alternates),
// so that a change in the machine's load falls on both; the ratio is the median of the
// rounds' ratios. by_bytes compares throughput instead of requests per second.
void serve_pair(benchmark::State& state, const char* file, int conns, bool by_bytes) {
  Servers& s = servers();
  if (!s.ok) {
    state.SkipWithError("servers did not start (nginx and wrk are needed)");
    return;
  }
  constexpr int kRounds = 5;
  std::vector<double> ours_rate, nginx_rate, ratio;
  double ours_bad = 0, nginx_bad = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double rate[2] = {0, 0};
      for (int turn = 0; turn < 2; ++turn) {
        const bool ours = (turn == 0) == (round % 2 == 0);
        double rps = 0, bps = 0, bad = 0;
        if (!run_wrk(ours ? s.ours : s.nginx, file, conns, 2, &rps, &bps, &bad)) {
          state.SkipWithError("wrk failed");
          return;
        }
        rate[ours ? 0 : 1] = by_bytes ? bps / 1048576.0 : rps;
        (ours ? ours_bad : nginx_bad) += bad;
      }
      ours_rate.push_back(rate[0]);
      nginx_rate.push_back(rate[1]);
      if (rate[1] > 0) ratio.push_back(rate[0] / rate[1]);
    }
  }
  const char* unit = by_bytes ? "MiB_per_s" : "requests_per_s";
  state.counters[std::string("ours_") + unit] = median_of(ours_rate);
  state.counters[std::string("nginx_") + unit] = median_of(nginx_rate);
  state.counters["ratio"] = median_of(ratio);
  state.counters["ratio_min"] = ratio.empty() ? 0 : *std::min_element(ratio.begin(), ratio.end());
  state.counters["ratio_max"] = ratio.empty() ? 0 : *std::max_element(ratio.begin(), ratio.end());
  // error answers count in wrk's rate: read the pair with them
  state.counters["ours_non_2xx"] = ours_bad;
  state.counters["nginx_non_2xx"] = nginx_bad;
}

void BM_Pair4K(benchmark::State& st) { serve_pair(st, "4k.bin", 32, false); }
void BM_Pair200K(benchmark::State& st) { serve_pair(st, "200k.bin", 32, false); }
void BM_PairFastcgi(benchmark::State& st) { serve_pair(st, "x.fcgi?hello", 32, false); }
void BM_PairProxy(benchmark::State& st) { serve_pair(st, "up/4k.bin", 32, false); }
void BM_Pair100M(benchmark::State& st) { serve_pair(st, "100m.bin", 4, true); }

BENCHMARK(BM_Pair4K)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Pair200K)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PairFastcgi)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PairProxy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Pair100M)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
