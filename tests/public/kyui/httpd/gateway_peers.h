#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "public/kyui/httpd/gateway.h"
#include "tests/public/kyui/httpd/peer.h"

// Back-end programs of the gateway tests, each in its own process group and stopped with it.
namespace gateway_test {

struct ProcessGroup {
  pid_t pid = -1;
  explicit ProcessGroup(const std::vector<std::string>& args) {
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid, argv[0], nullptr, &at, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&at);
  }
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  void stop() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~ProcessGroup() { stop(); }
};

inline bool wait_for_unix(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Polls until the file exists, for at most ten seconds.
inline bool wait_for_file(const std::string& path) {
  const auto until = httpd_test::Clock::now() + std::chrono::seconds(10);
  while (access(path.c_str(), F_OK) != 0) {
    if (httpd_test::Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Polls until the error log holds the text or the time is up.
inline bool log_shows(const httpd_test::Site& site, const std::string& text, int ms) {
  const auto until = httpd_test::Clock::now() + std::chrono::milliseconds(ms);
  do {
    if (site.error_log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (httpd_test::Clock::now() < until);
  return false;
}

// While this lives, the server's writes to back-ends send nothing, as to a socket whose
// buffer is full.
struct HeldWrites {
  HeldWrites() { httpd::TEST_gw_hold_writes(true); }
  ~HeldWrites() { release(); }
  void release() { httpd::TEST_gw_hold_writes(false); }
  HeldWrites(const HeldWrites&) = delete;
  HeldWrites& operator=(const HeldWrites&) = delete;
};

}  // namespace gateway_test
