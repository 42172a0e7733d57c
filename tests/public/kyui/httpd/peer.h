#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "public/kyui/httpd/httpd.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

extern char** environ;

// Loopback peers of the server tests: ports, a reading client, a site with its
// configuration, the embedded server on a thread and child programs.
namespace httpd_test {

using Clock = std::chrono::steady_clock;

// A loopback port held bound, never listening, for as long as this lives: a free port that
// another test process picks meanwhile is never this one (free_port closes its socket, so
// two processes could be handed the same port and the second server would find it taken),
// and the server, which sets SO_REUSEADDR as this does, still binds it.
struct ReservedPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  ReservedPort() {
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~ReservedPort() {
    if (fd >= 0) close(fd);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
};

// A port free now, released at once (for peers that bind it themselves).
inline int free_port() { return ReservedPort().port; }

// Moves the calling thread (and the threads and processes it starts) into a network
// namespace of its own with its loopback up; port_range, when given, becomes that
// namespace's local port range ("low high"). False when that cannot be done here.
inline bool enter_own_network(const char* port_range = nullptr) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  ifreq lo = {};
  strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool up = ioctl(s, SIOCGIFFLAGS, &lo) == 0;
  lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
  up = up && ioctl(s, SIOCSIFFLAGS, &lo) == 0;
  close(s);
  if (!up || !port_range) return up;
  const int fd = open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
  const bool set = fd >= 0 && write(fd, port_range, strlen(port_range)) == static_cast<ssize_t>(strlen(port_range));
  if (fd >= 0) close(fd);
  return set;
}

// A connection from this host to the port; source names another loopback address
// (127.0.0.2 and up) for the client's end.
inline int connect_to(int port, const char* source = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source) {
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool wait_for_port(int port, bool open) {
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(port);
    if (fd >= 0) close(fd);
    if ((fd >= 0) == open) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

inline void send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t w = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// Reads with a deadline; false on timeout, true with eof set when the peer closed.
inline bool read_some(int fd, std::string* buf, bool* eof, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char tmp[65536];
  ssize_t r = recv(fd, tmp, sizeof tmp, 0);
  if (r <= 0) {
    *eof = true;
    return true;
  }
  buf->append(tmp, static_cast<size_t>(r));
  return true;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool closed = false;  // the server closed the connection after this response
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "(none)" : it->second;
  }
};

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A client that reads responses off one connection.
struct Client {
  int fd = -1;
  std::string buf;
  bool eof = false;
  explicit Client(int port) : fd(connect_to(port)) {}
  Client(int port, const char* source) : fd(connect_to(port, source)) {}
  explicit Client(int fd_, bool) : fd(fd_) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  void send(const std::string& s) { send_all(fd, s); }
  bool fill(int timeout_ms = 5000) { return read_some(fd, &buf, &eof, timeout_ms) && !eof; }

  // One response; head_only for HEAD requests.
  Response next(bool head_only = false, int seconds = 10) {
    Response r;
    size_t end;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (eof || Clock::now() > until) return r;
      fill();
    }
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    r.status = atoi(head.c_str() + 9);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) r.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
      pos = next;
    }
    if (head_only || r.status == 304 || r.status == 204) {
    } else if (r.headers.count("content-length")) {
      size_t n = static_cast<size_t>(atoll(r.headers["content-length"].c_str()));
      while (buf.size() < n && !eof && Clock::now() < until) fill();
      r.body = buf.substr(0, n);
      buf.erase(0, std::min(n, buf.size()));
    } else if (lower(r.header("transfer-encoding")) == "chunked") {
      while (true) {
        size_t le;
        while ((le = buf.find("\r\n")) == std::string::npos && !eof && Clock::now() < until) fill();
        if (le == std::string::npos) break;
        size_t n = strtoul(buf.c_str(), nullptr, 16);
        while (buf.size() < le + 2 + n + 2 && !eof && Clock::now() < until) fill();
        r.body += buf.substr(le + 2, n);
        buf.erase(0, le + 2 + n + 2);
        if (n == 0) break;
      }
    } else {
      while (!eof && Clock::now() < until) fill();
      r.body = buf;
      buf.clear();
    }
    if (lower(r.header("connection")) == "close") {
      while (!eof && Clock::now() < until) fill(2000);
      r.closed = eof;
    }
    return r;
  }
  // Waits for the server to close; true when it did within the time.
  bool closed_within(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!eof && Clock::now() < until) read_some(fd, &buf, &eof, 100);
    return eof;
  }
};

constexpr char kMarker[] = "MARKER-OUTSIDE-THE-ROOT-7f3a";

// A document root with a few files, a marker file beside it and a configuration.
struct Site {
  zxtest::TempDir dir;
  ReservedPort reserved;
  int port = reserved.port;
  std::string root = dir.file("www");
  std::string conf_path = dir.file("httpd.conf");
  std::string page = "<html>hello</html>\n";
  std::string big;
  explicit Site(const std::string& extra = "") {
    for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>('a' + i % 23));
    zxtest::writeFile(root + "/index.html", page);
    zxtest::writeFile(root + "/big.bin", big);
    zxtest::writeFile(root + "/empty.txt", "");
    zxtest::writeFile(root + "/sub/a.txt", "sub-a");
    zxtest::writeFile(root + "/errors/404.html", "<p>custom not found</p>");
    zxtest::writeFile(dir.file("marker.txt"), kMarker);
    zxtest::writeFile(root + "/../wwwmarker.txt", kMarker);
    write_conf(extra);
  }
  void write_conf(const std::string& extra) {
    zxtest::writeFile(conf_path, "server.document-root = \"" + root + "\"\n" + "server.port = " +
                                     std::to_string(port) + "\n" +
                                     "index-file.names = ( \"missing.html\", \"index.html\" )\n"
                                     "mimetype.assign = ( \".html\" => \"text/html\", \".txt\" => \"text/plain\" )\n"
                                     "server.errorlog = \"" + dir.file("error.log") + "\"\n" + extra);
  }
  std::string error_log() const {
    std::string s;
    zxtest::readFile(dir.file("error.log"), &s);
    return s;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The server embedded on a thread of the test.
struct Embedded {
  Site& site;
  std::thread thread;
  explicit Embedded(Site& s) : site(s) {
    thread = std::thread([this] { httpd::httpd_start(site.conf_path.c_str()); });
    EXPECT_TRUE(wait_for_port(site.port, true));
  }
  ~Embedded() {
    httpd::httpd_stop(false);
    thread.join();
  }
};

// Runs a program and collects its standard output and exit status.
inline int run_program(const std::vector<std::string>& args, std::string* out, int stdin_fd = -1) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(pipefd[1]);
  if (rc != 0) {
    close(pipefd[0]);
    return -1;
  }
  std::string o;
  char buf[4096];
  ssize_t r;
  while ((r = read(pipefd[0], buf, sizeof buf)) > 0) o.append(buf, static_cast<size_t>(r));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = o;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline pid_t spawn_server(const std::string& conf) {
  std::string bin = zxtest::binaryPath(ZX_HTTPD_BIN);
  char* argv[] = {const_cast<char*>(bin.c_str()), const_cast<char*>("-D"), const_cast<char*>("-f"),
                  const_cast<char*>(conf.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

inline bool exited_within(pid_t pid, int ms, int* status) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace httpd_test
