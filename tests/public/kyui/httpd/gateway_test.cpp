#include "public/kyui/httpd/gateway.h"

#include <gtest/gtest.h>

#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "public/kyui/httpd/chunk.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/server.h"
#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/TempDir.h"

// The gateway core on its own: balancing over hosts, process states over the clock, and
// the revival of local processes against real sockets and real children.
using namespace httpd;

namespace {

std::vector<int> g_start_status;  // what the start check saw of ended children

void no_address_error(server*, gw_flavour::address_error, const buffer*, const buffer*) {}
void note_start_failed(server*, const gw_host*, const gw_proc*, int status) { g_start_status.push_back(status); }

// The two process regimes of the core: names and strict waits (FastCGI), or a load-sorted
// list with host, port and socket in messages (SCGI).
gw_flavour flavour(bool strict) {
  gw_flavour f = {"public/kyui/httpd/gateway_test", "test", {1, 2, 3, 4, 5}, 0,
                  strict, !strict, strict, strict, !strict, strict, strict, "already used:",
                  no_address_error, note_start_failed};
  return f;
}

// A server record whose error log goes to a file of the test.
struct Srv {
  zxtest::TempDir dir;
  server* srv = server_init();
  Srv() {
    buf_assign_cstr(srv->server_options.errorlog_file, dir.file("error.log").c_str());
    srv->dont_daemonize = 1;
    srv->loop_time = 1000;
    EXPECT_EQ(0, errorlog_open(srv));
  }
  ~Srv() {
    errorlog_close(srv);
    server_free(srv);
  }
  std::string log() const {
    std::ifstream in(dir.file("error.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// Hosts with one process each: load and whether that process runs.
struct Hosts {
  std::vector<std::unique_ptr<gw_host>> owned;
  std::vector<gw_host*> list;
  Hosts(std::initializer_list<std::pair<long, bool>> shape, std::initializer_list<const char*> names = {}) {
    auto name = names.begin();
    for (const auto& s : shape) {
      owned.emplace_back(new gw_host());
      gw_host* h = owned.back().get();
      h->load = s.first;
      gw_proc* pr = new gw_proc();
      h->procs.push_back(pr);
      if (s.second) gw_set_state(h, pr, GW_RUNNING);
      if (name != names.end()) buf_assign_cstr(h->host, *name++);
      list.push_back(h);
    }
  }
};

uint32_t crc(const std::string& s) {
  return s.empty() ? 0 : static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A Unix-domain socket that listens, made by the test (somebody else's back-end).
struct Listener {
  int fd = -1;
  explicit Listener(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd, 8));
  }
  ~Listener() { close(fd); }
};

// A local host with bin-path and one process on a socket of the test's folder.
gw_host* local_host(const std::string& sock, const char* bin_path) {
  gw_host* h = new gw_host();
  buf_assign_cstr(h->bin_path, bin_path);
  buf_assign_cstr(h->socket, sock.c_str());
  h->family = GW_UNIX;
  h->max_procs = h->min_procs = 1;
  gw_proc* pr = new gw_proc();
  buf_assign_cstr(pr->socket, (sock + "-0").c_str());
  pr->is_local = true;
  h->procs.push_back(pr);
  return h;
}

}  // namespace

TEST(HttpdGatewayCore, LeastLoadedAndNextOrLeast) {
  struct Case {
    Hosts hosts;
    int last_used;
    int least, next;
  };
  const Case cases[] = {
      {Hosts({{0, true}, {0, true}}), -1, 0, 0},
      {Hosts({{0, true}, {0, true}}), 0, 0, 1},               // the next one while it is idle
      {Hosts({{1, true}, {0, true}}), 1, 1, 1},               // next is busy: the least loaded
      {Hosts({{2, true}, {1, true}, {1, true}}), 0, 1, 1},    // the first on a tie
      {Hosts({{0, false}, {3, true}}), 1, 1, 0},              // idle next is taken though it is down
      {Hosts({{0, false}, {3, true}}), 0, 1, 1},
      {Hosts({{5, true}, {2, false}}), 0, 0, 0},              // a down host is never the least loaded
      {Hosts({{0, false}}), -1, -1, 0},
      {Hosts({{1, false}}), -1, -1, -1},
      {Hosts({}), -1, -1, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& k = cases[i];
    EXPECT_EQ(k.least, gw_least_loaded(k.hosts.list)) << "case " << i;
    gw_route route;
    route.hosts = k.hosts.list;
    route.last_used = k.last_used;
    EXPECT_EQ(k.next, gw_next_or_least(&route)) << "case " << i;
  }
}

TEST(HttpdGatewayCore, RoundRobinPassesOverDownHostsAndWraps) {
  struct Case {
    Hosts hosts;
    int last;
    std::vector<int> order;  // choices of successive requests
  };
  const Case cases[] = {
      {Hosts({{0, true}, {0, true}, {0, true}}), 0, {1, 2, 0, 1}},  // the first request goes to the second
      {Hosts({{0, true}, {0, true}, {0, false}}), 1, {0, 1, 0}},
      {Hosts({{0, false}, {0, true}, {0, false}}), -1, {1, 1}},
      {Hosts({{0, false}, {0, false}}), 0, {-1, -1}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& k = cases[i];
    int last = k.last;
    std::vector<int> got;
    for (size_t n = 0; n < k.order.size(); ++n) got.push_back(gw_round_robin(k.hosts.list, &last));
    EXPECT_EQ(k.order, got) << "case " << i;
    EXPECT_EQ(k.order.back(), last) << "case " << i;
  }
}

TEST(HttpdGatewayCore, HashChoiceFollowsTheSumOfThreeChecksums) {
  Hosts hosts({{0, true}, {0, true}, {0, true}}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
  buffer* authority = buf_new_cstr("example");
  buffer* path = buf_new();
  for (const char* p : {"/a", "/b", "/c", "/index.html", ""}) {
    buf_assign_cstr(path, p);
    int expected = -1;
    uint32_t best = 0;
    for (int i = 0; i < 3; ++i) {
      const uint32_t v = crc(p) + crc(hosts.list[static_cast<size_t>(i)]->host->ptr) + crc("example");
      if (expected < 0 || v > best) {
        best = v;
        expected = i;
      }
    }
    std::vector<uint32_t> values;
    EXPECT_EQ(expected, gw_hash_choice(hosts.list, path, authority, &values)) << p;
    EXPECT_EQ(best, values[static_cast<size_t>(expected)]) << p;
    // the winner down: the best of the others, and the down one scores 0
    gw_set_state(hosts.list[static_cast<size_t>(expected)], hosts.list[static_cast<size_t>(expected)]->procs[0], GW_DISABLED);
    const int second = gw_hash_choice(hosts.list, path, authority, &values);
    EXPECT_NE(expected, second) << p;
    EXPECT_EQ(0u, values[static_cast<size_t>(expected)]) << p;
    gw_set_state(hosts.list[static_cast<size_t>(expected)], hosts.list[static_cast<size_t>(expected)]->procs[0], GW_RUNNING);
  }
  buf_delete(path);
  buf_delete(authority);
}

TEST(HttpdGatewayCore, RoutesByPrefixOrSuffix) {
  gw_routes routes;
  for (const char* key : {"", "/app", ".php", "/"}) {
    gw_host* h = new gw_host();
    buffer* k = buf_new_cstr(key);
    gw_add_to_route(&routes, k, h, -1);
    buf_delete(k);
  }
  struct Case {
    const char* prefix_path;
    const char* suffix_path;
    const char* key;  // null: no route
  };
  const Case cases[] = {
      {"/apple", "/apple", "/app"},  // a plain prefix
      {"/x/a.php", "/x/a.php", ".php"},
      {"/x/a.php", "/srv/www/a.txt", "/"},    // the suffix is looked for in the other path
      {"/x/a.txt", "/srv/www/a.php", ".php"},
      {"/ap", "/ap", "/"},
      {"", "a.php", ".php"},
      {"", "", nullptr},
  };
  for (const Case& k : cases) {
    buffer* pp = buf_new_cstr(k.prefix_path);
    buffer* sp = buf_new_cstr(k.suffix_path);
    const gw_route* r = gw_match_route(routes, pp, sp);
    if (!k.key) {
      EXPECT_EQ(nullptr, r) << k.prefix_path;
    } else {
      ASSERT_NE(nullptr, r) << k.prefix_path;
      EXPECT_STREQ(k.key, r->key->ptr) << k.prefix_path;
    }
    buf_delete(pp);
    buf_delete(sp);
  }
  std::vector<gw_routes*> all = {new gw_routes(routes)};
  gw_free_routes(&all);
}

// A process taken out of use comes back only once now is past its period (">", not ">=").
TEST(HttpdGatewayCore, DisabledProcessesComeBackAfterTheirPeriod) {
  enum Event { DISABLE, OVERLOAD, SCGI_DISABLE };
  struct Case {
    Event event;
    unsigned short disable_time;
    gw_state after_event;
    bool comes_back;
    bool local;
  };
  const Case cases[] = {
      {DISABLE, 2, GW_DIED, true, false},       // remote: died, tried again after the period
      {DISABLE, 0, GW_RUNNING, false, false},   // remote with no disable time stays in use
      {DISABLE, 0, GW_DIED_WAIT, false, true},  // a local one waits for its child's end
      {OVERLOAD, 2, GW_OVERLOADED, true, false},
      {OVERLOAD, 0, GW_RUNNING, false, false},
      {SCGI_DISABLE, 3, GW_DISABLED, true, false},
  };
  for (const Case& k : cases) {
    Srv s;
    const gw_flavour fl = flavour(k.event != SCGI_DISABLE);
    gw_host h;
    buf_assign_cstr(h.host, "127.0.0.1");
    h.port = 9;
    h.disable_time = k.disable_time;
    gw_proc* pr = new gw_proc();
    pr->is_local = k.local;
    h.procs.push_back(pr);
    gw_set_state(&h, pr, GW_RUNNING);
    ASSERT_EQ(1u, h.active);
    const time_t t0 = s.srv->loop_time;
    if (k.event == DISABLE) {
      gw_disable(s.srv, fl, &h, pr, 0);
    } else if (k.event == OVERLOAD) {
      gw_overload(s.srv, &h, pr);
    } else {
      pr->disabled_until = t0 + k.disable_time;
      gw_set_state(&h, pr, GW_DISABLED);
    }
    EXPECT_EQ(k.after_event, pr->state) << k.event;
    EXPECT_EQ(k.after_event == GW_RUNNING ? 1u : 0u, h.active) << k.event;
    if (!k.comes_back) continue;
    s.srv->loop_time = t0 + k.disable_time;  // the period's last second
    gw_check_host(s.srv, fl, &h, 0);
    EXPECT_EQ(k.after_event, pr->state) << k.event;
    EXPECT_EQ(std::string::npos, s.log().find("re-enabled")) << k.event;
    s.srv->loop_time = t0 + k.disable_time + 1;
    gw_check_host(s.srv, fl, &h, 0);
    EXPECT_EQ(GW_RUNNING, pr->state) << k.event;
    EXPECT_EQ(1u, h.active) << k.event;
    EXPECT_NE(std::string::npos, s.log().find("fcgi-server re-enabled:")) << k.event;
  }
}

// A dead local process is started again only once no request is left on it; a socket that
// somebody else listens on is then adopted: nothing is forked, and no pid is kept.
TEST(HttpdGatewayCore, DeadLocalProcessWaitsForItsLoadThenAdoptsTheSocket) {
  Srv s;
  const gw_flavour fl = flavour(true);
  const std::string sock = s.dir.file("b.sock");
  std::unique_ptr<gw_host> h(local_host(sock, "/bin/true"));
  gw_proc* pr = h->procs[0];
  pr->load = 1;
  Listener other(sock + "-0");
  gw_check_host(s.srv, fl, h.get(), 1);
  EXPECT_EQ(GW_DIED, pr->state);
  EXPECT_EQ(std::string::npos, s.log().find("spawning")) << s.log();
  pr->load = 0;
  gw_check_host(s.srv, fl, h.get(), 1);
  EXPECT_EQ(GW_RUNNING, pr->state);
  EXPECT_EQ(1u, h->active);
  EXPECT_FALSE(pr->is_local);
  EXPECT_EQ(0, pr->pid);
  const std::string log = s.log();
  EXPECT_NE(std::string::npos, log.find("--- test spawning")) << log;
  EXPECT_NE(std::string::npos, log.find("already used: unix:" + sock + "-0")) << log;
  // an adopted process is not signalled and its socket file stays at server stop
  std::vector<gw_routes*> all = {new gw_routes()};
  buffer* key = buf_new_cstr(".x");
  gw_add_to_route(all[0], key, h.release(), -1);
  buf_delete(key);
  gw_free_routes(&all);
  EXPECT_EQ(0, access((sock + "-0").c_str(), F_OK));
}

// A revival forks the child and looks at it after the start wait: our children end at
// once, so the start fails, is logged and tried again at the next pass.
TEST(HttpdGatewayCore, RevivalKeepsTheStartCheck) {
  struct Case {
    bool strict;
    const char* bin_path;
    const char* chdir_note;  // null: none expected
  };
  const Case cases[] = {
      {true, "/bin/true --flag", nullptr},
      {true, "/nonexistent-gateway-dir/prog arg", "chdir failed: No such file or directory /nonexistent-gateway-dir"},
      {false, "/nonexistent-gateway-dir/prog", nullptr},  // this regime does not change directory
  };
  for (const Case& k : cases) {
    Srv s;
    const gw_flavour fl = flavour(k.strict);
    const std::string sock = s.dir.file("b.sock");
    std::unique_ptr<gw_host> h(local_host(sock, k.bin_path));
    gw_proc* pr = h->procs[0];
    g_start_status.clear();
    // a child still alive after the wait (a loaded machine) runs as far as the check can
    // tell; it is collected and the revival tried again
    for (int attempt = 0; attempt < 5 && g_start_status.empty(); ++attempt) {
      gw_check_host(s.srv, fl, h.get(), 0);
      if (pr->state == GW_RUNNING && pr->pid > 0) {
        waitpid(pr->pid, nullptr, 0);
        pr->pid = 0;
        gw_set_state(h.get(), pr, GW_DIED);
      }
    }
    ASSERT_EQ(1u, g_start_status.size()) << k.bin_path;
    EXPECT_TRUE(WIFEXITED(g_start_status[0]) && WEXITSTATUS(g_start_status[0]) == 0) << k.bin_path;
    EXPECT_EQ(GW_DIED, pr->state) << k.bin_path;
    EXPECT_EQ(0, pr->pid) << k.bin_path;
    EXPECT_EQ(0u, h->active) << k.bin_path;
    const std::string log = s.log();
    EXPECT_NE(std::string::npos, log.find("ERROR: spawning fcgi failed.")) << log;
    EXPECT_EQ(std::string::npos, log.find("[ERROR]")) << log;
    if (k.chdir_note) {
      EXPECT_NE(std::string::npos, log.find(k.chdir_note)) << log;
    } else {
      EXPECT_EQ(std::string::npos, log.find("chdir failed")) << log;
    }
    // the next pass tries again; once somebody listens, that socket is taken
    Listener other(sock + "-0");
    ++s.srv->loop_time;
    gw_check_host(s.srv, fl, h.get(), 0);
    EXPECT_EQ(GW_RUNNING, pr->state) << k.bin_path;
    EXPECT_EQ(1u, g_start_status.size()) << k.bin_path;
  }
}

// A fork that fails closes the listening socket and leaves the process running without a
// pid, with nothing of its own in the log; the first request then fails to connect.
TEST(HttpdGatewayCore, AFailedForkLeavesTheProcessRunningWithoutAPid) {
  struct Forks {
    Forks() { TEST_gw_fail_forks(true); }
    ~Forks() { TEST_gw_fail_forks(false); }
  } failing;
  for (bool strict : {true, false}) {
    Srv s;
    const gw_flavour fl = flavour(strict);
    const std::string sock = s.dir.file("b.sock");
    std::unique_ptr<gw_host> h(local_host(sock, "/bin/true"));
    gw_proc* pr = h->procs[0];
    gw_check_host(s.srv, fl, h.get(), 1);
    EXPECT_EQ(GW_RUNNING, pr->state) << strict;
    EXPECT_EQ(0, pr->pid) << strict;
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, (sock + "-0").c_str(), sizeof a.sun_path - 1);
    EXPECT_NE(0, connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a)) << strict;  // nobody listens
    close(probe);
    const std::string log = s.log();
    EXPECT_NE(std::string::npos, log.find("--- test spawning")) << log;
    EXPECT_EQ(std::string::npos, log.find("fork")) << log;
    // the debug line names the port and the socket in the regime that does not use names
    if (!strict) {
      EXPECT_NE(std::string::npos, log.find("port: 0 \\n\\tsocket " + sock + "-0 \\n\\tcurrent: 1 / 1")) << log;
    }
  }
}

// A process that died while requests were on it stays died-waiting until its child has
// ended, and a child still alive comes back to use only in the strict regime.
TEST(HttpdGatewayCore, DyingChildIsWaitedFor) {
  for (bool strict : {true, false}) {
    Srv s;
    const gw_flavour fl = flavour(strict);
    std::unique_ptr<gw_host> h(local_host(s.dir.file("b.sock"), "/bin/true"));
    gw_proc* pr = h->procs[0];
    int go[2];
    ASSERT_EQ(0, pipe(go));
    const pid_t child = fork();
    if (child == 0) {
      char c;
      ssize_t n = read(go[0], &c, 1);
      _exit(n == 1 ? 0 : 1);
    }
    close(go[0]);
    pr->pid = child;
    pr->load = 1;  // keeps the dead process from being started again here
    gw_set_state(h.get(), pr, GW_RUNNING);
    h->disable_time = 1;
    gw_disable(s.srv, fl, h.get(), pr, 0);
    EXPECT_EQ(GW_DIED_WAIT, pr->state);
    s.srv->loop_time += 1;  // the period's last second
    gw_check_host(s.srv, fl, h.get(), 0);
    EXPECT_EQ(GW_DIED_WAIT, pr->state) << strict;
    s.srv->loop_time += 1;
    gw_check_host(s.srv, fl, h.get(), 0);
    EXPECT_EQ(strict ? GW_RUNNING : GW_DIED_WAIT, pr->state) << strict;
    EXPECT_EQ(child, pr->pid);
    gw_set_state(h.get(), pr, GW_DIED_WAIT);
    pr->disabled_until = s.srv->loop_time + 100;  // alive, it would wait out this period
    ASSERT_EQ(1, write(go[1], "x", 1));
    close(go[1]);
    for (int i = 0; i < 500 && pr->state == GW_DIED_WAIT; ++i) {
      usleep(10000);
      gw_check_host(s.srv, fl, h.get(), 0);
    }
    EXPECT_EQ(GW_DIED, pr->state) << strict;
    EXPECT_EQ(0, pr->pid) << strict;
  }
}

// A Unix-domain address takes a path of up to 103 bytes, wherever the program runs.
TEST(HttpdGatewayCore, UnixAddressOfAtMost103Bytes) {
  Srv s;
  const gw_flavour f = flavour(true);
  for (size_t n : {103u, 104u}) {
    gw_host h;
    gw_proc pr;
    buf_assign_cstr(pr.socket, ("/" + std::string(n - 1, 's')).c_str());
    sockaddr_storage ss;
    socklen_t len = 0;
    EXPECT_EQ(n < 104, gw_address(s.srv, f, &h, &pr, &ss, &len, false, nullptr)) << n;
    if (n < 104) {
      EXPECT_EQ("unix:/" + std::string(n - 1, 's'), std::string(pr.name->ptr, buf_length(pr.name)));
    }
  }
  EXPECT_NE(std::string::npos, s.log().find("ERROR: Unix Domain socket filename too long:"));
}

// Content-Length values of answers, read as an unsigned decimal.
TEST(HttpdGatewayCore, ContentLengthOfAnAnswer) {
  struct Case {
    const char* value;
    bool ok;
    off_t length;
    bool clean;
  };
  const Case cases[] = {
      {"12", true, 12, true},
      {"12 ", true, 12, true},  // blanks after the number
      {" 7", true, 7, true},
      {"12abc", true, 12, false},
      {"abc", true, 0, false},
      {"", true, 0, false},
      {"+5", true, 5, false},
      {"-5", true, 0, false},  // a negative result is 0
      {"0", true, 0, true},
      {"9223372036854775807", true, INT64_MAX, true},
      {"9223372036854775808", false, 0, false},  // past 63 bits
      {"99999999999999999999", false, 0, false},
  };
  for (const Case& k : cases) {
    off_t n = -1;
    bool clean = false;
    ASSERT_EQ(k.ok, gw_content_length(k.value, &n, &clean)) << k.value;
    if (!k.ok) continue;
    EXPECT_EQ(k.length, n) << k.value;
    EXPECT_EQ(k.clean, clean) << k.value;
  }
}

// The local port a back-end socket takes: an odd one of the range, never the destination's
// own (a socket bound to it would connect to itself), none when no such port is free.
TEST(HttpdGatewayCore, SourcePortsAreOddPortsOfTheRangeButNeverTheDestinationsOwn) {
  bool isolated = false;
  std::thread t([&] {
    isolated = httpd_test::enter_own_network("40001 40004");  // odd: 40001 and 40003
    if (!isolated) return;
    auto socket_to = [](int port, sockaddr_in* to) {
      *to = {};
      to->sin_family = AF_INET;
      to->sin_port = htons(static_cast<uint16_t>(port));
      to->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    };
    auto local_port = [](int fd) {
      sockaddr_in a = {};
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      return ntohs(a.sin_port);
    };
    sockaddr_in to;
    std::set<int> seen;
    for (int i = 0; i < 4; ++i) {
      const int fd = socket_to(5000, &to);
      EXPECT_TRUE(gw_bind_source_port(fd, reinterpret_cast<sockaddr*>(&to)));
      seen.insert(local_port(fd));
      close(fd);
    }
    EXPECT_EQ((std::set<int>{40001, 40003}), seen);
    // 40003 listening, the destination 40001: nothing is bound, the system chooses
    const int listener = socket_to(40003, &to);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&to), sizeof to));
    ASSERT_EQ(0, listen(listener, 1));
    for (int i = 0; i < 3; ++i) {
      const int fd = socket_to(40001, &to);
      EXPECT_FALSE(gw_bind_source_port(fd, reinterpret_cast<sockaddr*>(&to)));
      EXPECT_EQ(0, local_port(fd));
      close(fd);
    }
    close(listener);
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace of our own";
}

// An attempt that sent none of its body hands it back in front of what came meanwhile, the
// connection's counters as if it had never been taken; once some of it went, nothing moves.
TEST(HttpdGatewayCore, ABodyIsHandedBackOnlyWhileNoneOfItWent) {
  auto text = [](const chunk_queue* q) {
    std::string out;
    for (const chunk* c = q->first; c; c = c->next) {
      out.append(c->mem->ptr + c->offset, buf_length(c->mem) - static_cast<size_t>(c->offset));
    }
    return out;
  };
  const off_t head = 20;  // "POST /x HTTP/1.0\r\n\r\n"
  for (off_t sent : {off_t{0}, off_t{7}, head, head + 1}) {
    Srv s;
    connection* con = connection_init(s.srv);
    con->content_length = 16;
    cq_append_mem(con->request_content_queue, "hello world", 11);
    {
      gw_request r(s.srv, con);
      gw_request_begin(&r, "POST /x HTTP/1.0\r\n\r\n");
      gw_request_move_body(&r);
      cq_append_mem(con->request_content_queue, "later", 5);  // came while the attempt was on
      cq_consume(r.wb, sent);
      r.sent = sent;
      const bool back = sent <= head;
      EXPECT_EQ(back, gw_request_hand_back(&r)) << sent;
      chunk_queue* q = con->request_content_queue;
      EXPECT_EQ(back ? "hello worldlater" : "later", text(q)) << sent;
      EXPECT_EQ(16, q->bytes_in) << sent;
      EXPECT_EQ(back ? 0 : 11, q->bytes_out) << sent;
      if (back) {
        EXPECT_EQ(0, r.head);
        EXPECT_EQ(0, cq_length(r.wb));
      }
    }
    connection_free(con);
  }
}
