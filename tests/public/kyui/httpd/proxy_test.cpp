#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <set>

#include <string>
#include <vector>

#include "tests/public/kyui/httpd/gateway_peers.h"
#include "tests/support/TestPaths.h"

// The HTTP gateway against Python http.server upstreams on loopback addresses.
namespace {

using namespace httpd_test;
using gateway_test::ProcessGroup;

const std::string kScript = zxtest::sourcePath(ZX_HTTPD_TEST_DATA) + "/http_upstream.py";

bool reachable(const std::string& addr, int port) {
  const bool v6 = addr.find(':') != std::string::npos;
  for (int i = 0; i < 200; ++i) {
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss = {};
    socklen_t len;
    if (v6) {
      sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr);
      len = sizeof *a;
    } else {
      sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(static_cast<uint16_t>(port));
      inet_pton(AF_INET, addr.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

struct Upstream : ProcessGroup {
  std::string addr;
  int port;
  // arrivals: a file that gets the path of each request as it arrives
  Upstream(const std::string& a, int p, const std::string& name, const std::string& arrivals = "")
      : ProcessGroup(arrivals.empty()
                         ? std::vector<std::string>{"/usr/bin/python3", kScript, a, std::to_string(p), name}
                         : std::vector<std::string>{"/usr/bin/python3", kScript, a, std::to_string(p), name,
                                                    arrivals}),
        addr(a),
        port(p) {
    EXPECT_TRUE(reachable(a, p));
  }
  std::string entry(const std::string& label) const {
    return "\"" + label + "\" => ( \"host\" => \"" + addr + "\", \"port\" => " + std::to_string(port) + " )";
  }
};

std::string conf(const std::string& servers, const std::string& balance) {
  return "server.modules = ( \"mod_proxy\" )\nproxy.balance = \"" + balance + "\"\nproxy.server = ( \"/p/\" => ( " + servers + " ) )\n";
}

Response get(int port, const std::string& target, const std::string& extra = "") {
  Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  return c.next();
}

std::string line(const std::string& body, const std::string& name) {
  const std::string text = "\n" + body;
  const size_t at = text.find("\n" + name + "=");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + name.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// The header lines the upstream received, "Name: value" each.
std::vector<std::string> headers_seen(const std::string& body) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = body.find("header=", pos)) != std::string::npos) {
    pos += 7;
    out.push_back(body.substr(pos, body.find('\n', pos) - pos));
  }
  return out;
}

}  // namespace

TEST(HttpdProxy, RoundRobinOrderAndFailOver) {
  Site site;
  Upstream a("127.0.0.1", free_port(), "1"), b("127.0.0.1", free_port(), "2"), c("127.0.0.1", free_port(), "3");
  site.write_conf(conf(a.entry("a") + ", " + b.entry("b") + ", " + c.entry("c"), "round-robin"));
  Embedded server(site);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(line(get(site.port, "/p/x").body, "name"));
  EXPECT_EQ((std::vector<std::string>{"2", "3", "1", "2"}), order);
  // the third one gone: its turn goes on to the next, and it is passed over while disabled;
  // the request that found it gone (a POST) reaches the next one with its body
  c.stop();
  order.clear();
  for (int i = 0; i < 3; ++i) {
    Response r;
    if (i == 0) {
      Client post(site.port);
      post.send("POST /p/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");
      r = post.next();
      EXPECT_EQ("hello", line(r.body, "body"));
    } else {
      r = get(site.port, "/p/x");
    }
    EXPECT_EQ(200, r.status);
    order.push_back(line(r.body, "name"));
  }
  EXPECT_EQ((std::vector<std::string>{"1", "2", "1"}), order);
  // a refused connect on loopback is a delayed one: its error comes with write readiness,
  // and the socket's write on the next pass fails over
  const std::string log = site.error_log();
  const size_t refused = log.find("establishing connection failed: Connection refused port: " + std::to_string(c.port));
  ASSERT_NE(std::string::npos, refused) << log;
  EXPECT_NE(std::string::npos, log.find("write failed, remote connection close:", refused)) << log;
  EXPECT_NE(std::string::npos, site.error_log().find("proxy-server disabled:"));
  ASSERT_TRUE(gateway_test::log_shows(site, "proxy - re-enabled:", 8000));
  // used again more than 4 s after: the log's times are whole seconds
  auto second_of = [](const std::string& lines, const std::string& text) {
    const size_t at = lines.rfind('\n', lines.find(text));
    const size_t start = at == std::string::npos ? 0 : at + 1;
    int h = 0, m = 0, sec = 0;
    sscanf(lines.c_str() + start + 11, "%d:%d:%d", &h, &m, &sec);
    return h * 3600 + m * 60 + sec;
  };
  const std::string whole = site.error_log();
  const int apart =
      (second_of(whole, "proxy - re-enabled:") - second_of(whole, "proxy-server disabled:") + 86400) % 86400;
  EXPECT_GE(apart, 5) << whole;
}

TEST(HttpdProxy, HashChoiceIsStable) {
  Site site;
  const int port = free_port();
  const std::vector<std::string> addrs = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  Upstream a(addrs[0], port, "1"), b(addrs[1], port, "2"), c(addrs[2], port, "3");
  site.write_conf(conf(a.entry("a") + ", " + b.entry("b") + ", " + c.entry("c"), "hash"));
  Embedded server(site);
  auto crc = [](const std::string& s) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  };
  std::set<std::string> used;
  for (const char* path : {"/p/a", "/p/b", "/p/c", "/p/d", "/p/e", "/p/f"}) {
    size_t best = 0;
    uint32_t top = 0;
    for (size_t i = 0; i < addrs.size(); ++i) {
      const uint32_t v = crc(path) + crc(addrs[i]) + crc("x");
      if (i == 0 || v > top) {
        top = v;
        best = i;
      }
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(std::to_string(best + 1), line(get(site.port, path).body, "name")) << path;
    }
    used.insert(std::to_string(best + 1));
  }
  EXPECT_GT(used.size(), 1u);
}

TEST(HttpdProxy, RequestAndAnswerHeaders) {
  Site site;
  Upstream a("127.0.0.1", free_port(), "1");
  site.write_conf(conf(a.entry("a"), "fair"));
  Embedded server(site);
  Client c(site.port);
  c.send("POST /p/form?k=v HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 10.0.0.1\r\nConnection: keep-alive, x-hop\r\n"
         "Proxy-Connection: keep-alive\r\nContent-Length: 5\r\n\r\nabcde");
  Response r = c.next();
  ASSERT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("POST /p/form?k=v HTTP/1.0", line(r.body, "line"));
  EXPECT_EQ("abcde", line(r.body, "body"));
  const std::vector<std::string> seen = headers_seen(r.body);
  auto has = [&](const std::string& h) { return std::find(seen.begin(), seen.end(), h) != seen.end(); };
  EXPECT_TRUE(has("X-Forwarded-For: 10.0.0.1, 127.0.0.1"));
  EXPECT_TRUE(has("X-Host: x"));
  EXPECT_TRUE(has("X-Forwarded-Proto: http"));
  EXPECT_FALSE(has("Proxy-Connection: keep-alive"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ("Connection: close", seen.back());
  int connections = 0;
  for (const std::string& h : seen) connections += h.compare(0, 11, "Connection:") == 0;
  EXPECT_EQ(1, connections);
  // the upstream's own Connection line stays behind; the client's connection is kept
  EXPECT_EQ("1", r.header("x-upstream"));
  EXPECT_NE("upstream-token", r.header("connection"));
  c.send("GET /p/again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(200, c.next().status);
}

TEST(HttpdProxy, UpstreamOnIpv6AndNamesNotLookedUp) {
  Site site;
  Upstream a("::1", free_port(), "six");
  // a name is no address: that server fails and the request goes to the next one
  site.write_conf(conf("\"n\" => ( \"host\" => \"localhost\", \"port\" => " + std::to_string(a.port) + " ), " +
                       a.entry("a"), "fair"));
  Embedded server(site);
  Response r = get(site.port, "/p/x");
  EXPECT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("six", line(r.body, "name"));
  EXPECT_NE(std::string::npos, site.error_log().find("proxy-server disabled: localhost"));
}

// A body that did not go to a failed server goes to the next one whole, and the client's
// connection stays as it was. A server that resets while the body is being written ends
// the request with 500 at once (the reset is read), and nothing goes on without the body.
TEST(HttpdProxy, ABodyGoesWholeToTheNextServerOrTheRequestEnds) {
  {
    Site site;
    Upstream live("127.0.0.1", free_port(), "1");
    const int gone = free_port();
    site.write_conf(conf("\"g\" => ( \"host\" => \"127.0.0.1\", \"port\" => " + std::to_string(gone) + " ), " +
                         live.entry("a"), "fair"));
    Embedded server(site);
    Client c(site.port);
    c.send("POST /p/form HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    Response r = c.next();
    EXPECT_EQ(200, r.status) << site.error_log();
    EXPECT_EQ("hello", line(r.body, "body"));
    EXPECT_FALSE(r.closed);
    c.send("GET /p/again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    r = c.next();
    EXPECT_EQ(200, r.status) << site.error_log();
    EXPECT_EQ("GET /p/again HTTP/1.0", line(r.body, "line"));
  }
  {
    // more body than the sockets between hold: the reset comes while it is being written
    Site site;
    Upstream first("127.0.0.1", free_port(), "r"), next("127.0.0.1", free_port(), "2");
    site.write_conf(conf(first.entry("r") + ", " + next.entry("n"), "fair"));
    Embedded server(site);
    Client c(site.port);
    const std::string body(16 << 20, 'b');
    c.send("POST /p/reset-r HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body);
    const Response r = c.next();
    EXPECT_EQ(500, r.status) << site.error_log();
    EXPECT_NE(std::string::npos, site.error_log().find("unexpected end-of-file")) << site.error_log();
  }
}

// A server whose address text cannot be used is passed over: a name (no look-up) fails
// its connect, a Unix-domain path of 104 bytes or more has only its own line.
TEST(HttpdProxy, ServersWhoseAddressCannotBeUsedArePassedOver) {
  Upstream a("127.0.0.1", free_port(), "1");
  const struct {
    std::string host;
    const char* logged;
    bool connect_failed;
  } cases[] = {{"localhost", "proxy-server disabled: localhost", true},
               {"/" + std::string(110, 's'), "ERROR: Unix Domain socket filename too long:", false}};
  for (const auto& k : cases) {
    Site site;
    site.write_conf(conf("\"n\" => ( \"host\" => \"" + k.host + "\", \"port\" => " + std::to_string(a.port) +
                         " ), " + a.entry("a"), "fair"));
    Embedded server(site);
    const Response r = get(site.port, "/p/x");
    EXPECT_EQ(200, r.status) << site.error_log();
    EXPECT_EQ("1", line(r.body, "name")) << k.host;
    const std::string log = site.error_log();
    EXPECT_NE(std::string::npos, log.find(k.logged)) << log;
    EXPECT_NE(std::string::npos, log.find("proxy-server disabled:")) << log;
    EXPECT_EQ(k.connect_failed, log.find("connect failed:") != std::string::npos) << log;
  }
}

TEST(HttpdProxy, MalformedStatusLineAndSlowUpstream) {
  Site site;
  const std::string arrivals = site.dir.file("arrivals");
  Upstream a("127.0.0.1", free_port(), "1", arrivals);
  site.write_conf(conf(a.entry("a"), "fair"));
  Embedded server(site);
  struct Case {
    const char* path;
    int status;
    const char* body;  // null: not looked at
  };
  const Case cases[] = {
      {"/p/bad", 502, "bad"},  // no status number: 502, the answer goes on
      {"/p/own502", 502, "upstream's 502"},
      {"/p/huge", 502, nullptr},             // 40,000 bytes and no end of the header yet
      {"/p/header40k", 200, "body"},         // its end in the first read, however far
      {"/p/biglen", 502, nullptr},
      {"/p/blanklen", 200, "body"},  // a blank after the length
      {"/p/partial", 500, nullptr},  // closed within its header
  };
  for (const Case& k : cases) {
    Response r = get(site.port, k.path);
    EXPECT_EQ(k.status, r.status) << k.path;
    if (k.body) {
      EXPECT_EQ(k.body, r.body) << k.path;
    }
  }
  EXPECT_NE(std::string::npos, site.error_log().find("response headers too large for"));
  Client slow(site.port);
  slow.send("GET /p/slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // the upstream holds the slow one from its arrival
  const auto until = Clock::now() + std::chrono::seconds(10);
  std::string seen;
  const auto arrived = [&] { return zxtest::readFile(arrivals, &seen) && seen.find("/slow\n") != std::string::npos; };
  while (Clock::now() < until && !arrived()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(std::string::npos, seen.find("/slow\n")) << seen;
  EXPECT_EQ(200, get(site.port, "/p/quick").status);
  EXPECT_FALSE(slow.fill(0)) << slow.buf;  // the quick one came while the slow one is held
  zxtest::writeFile(arrivals + ".go", "");
  EXPECT_EQ(200, slow.next().status);
}

// An answer is whole once its Content-Length has come, though the upstream keeps its end
// open; without a length it ends with the close. A megabyte arrives intact either way.
TEST(HttpdProxy, AnswerEndsAtItsLengthOrAtTheClose) {
  Site site;
  const std::string arrivals = site.dir.file("arrivals");
  Upstream a("127.0.0.1", free_port(), "1", arrivals);  // closes after linger when let go
  site.write_conf(conf(a.entry("a"), "fair"));
  Embedded server(site);
  Client keep(site.port);
  keep.send("GET /p/linger HTTP/1.1\r\nHost: x\r\n\r\n");
  Response r = keep.next();
  zxtest::writeFile(arrivals + ".go", "");  // only now may the upstream close
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("lingered", r.body);
  EXPECT_FALSE(r.closed);
  keep.send("GET /p/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ("1", line(keep.next().body, "name"));
  std::string expected(1 << 20, '\0');
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 31 + 7) & 0xff);
  for (const char* path : {"/p/big", "/p/bigclose"}) {
    Response b = get(site.port, path);
    EXPECT_EQ(200, b.status) << path;
    EXPECT_EQ(expected.size(), b.body.size()) << path;
    EXPECT_TRUE(b.body == expected) << path;
  }
}

// With "server.stream-request-body" the request reaches the upstream before its body is
// whole; the rest of the body follows.
TEST(HttpdProxy, BodyGoesOnWhileItArrives) {
  Site site;
  const std::string arrivals = site.dir.file("arrivals");
  Upstream a("127.0.0.1", free_port(), "1", arrivals);
  site.write_conf(conf(a.entry("a"), "fair") + "server.stream-request-body = 1\n");
  Embedded server(site);
  Client c(site.port);
  c.send("POST /p/up HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100000\r\n\r\n" +
         std::string(1000, 'b'));
  std::string seen;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!(zxtest::readFile(arrivals, &seen) && seen.find("/p/up\n") != std::string::npos) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(std::string::npos, seen.find("/p/up\n")) << "the request came only with the whole body";
  c.send(std::string(99000, 'b'));
  Response r = c.next();
  EXPECT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ(std::string(100000, 'b'), line(r.body, "body"));
}

TEST(HttpdProxy, ConfigurationErrorsStopStartUp) {
  Site site;
  struct Case {
    std::string conf;
    const char* message;
  };
  const Case cases[] = {
      {conf("\"a\" => ( \"host\" => \"127.0.0.1\" )", "random"), "proxy.balance has to be one of: fair, round-robin, hash, but not:"},
      {conf("\"a\" => ( \"port\" => 80 )", "fair"), "missing key (string): proxy.server"},
      {"server.modules = ( \"mod_proxy\" )\nproxy.server = ( \"/p/\" => \"x\" )\n", "unexpected type for key: "},
  };
  for (const Case& k : cases) {
    site.write_conf(k.conf);
    remove(site.dir.file("error.log").c_str());
    std::string out;
    EXPECT_NE(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-f", site.conf_path}, &out)) << k.conf;
    EXPECT_NE(std::string::npos, site.error_log().find(k.message)) << k.conf << "\n" << site.error_log();
  }
}

// Each upstream connection ends in TIME_WAIT on the proxy's side (it half-closes first).
// In a network namespace whose local range holds 32 ports, far more requests than that
// in a second all reach the one upstream: its ports are taken again at once.
TEST(HttpdProxy, ConnectionsBeyondTheLocalPortRangeInASecondAllReachTheUpstream) {
  bool isolated = false;
  std::thread t([&] {
    isolated = enter_own_network("40000 40031");
    if (!isolated) return;
    Site site;
    Upstream a("127.0.0.1", free_port(), "1");
    site.write_conf(conf(a.entry("a"), "fair"));
    Embedded server(site);
    int answered = 0;
    for (int i = 0; i < 200; ++i) answered += get(site.port, "/p/x").status == 200;
    EXPECT_EQ(200, answered) << site.error_log();
    EXPECT_EQ(std::string::npos, site.error_log().find("proxy-server disabled:")) << site.error_log();
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace of our own";
}

// Every odd port of the range holds an open connection to the upstream, so whichever the
// proxy binds, its connect finds that pair taken: the request still goes, on a port of
// the system's choosing.
TEST(HttpdProxy, APortWhoseConnectionToTheUpstreamIsOpenGivesWayToTheSystemsChoice) {
  bool isolated = false;
  std::thread t([&] {
    isolated = enter_own_network("40000 40031");
    if (!isolated) return;
    Site site;
    Upstream a("127.0.0.1", free_port(), "1");
    site.write_conf(conf(a.entry("a"), "fair"));
    Embedded server(site);
    std::vector<int> held;
    for (int port = 40001; port <= 40031; port += 2) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in from = {}, to = {};
      from.sin_family = to.sin_family = AF_INET;
      from.sin_port = htons(static_cast<uint16_t>(port));
      to.sin_port = htons(static_cast<uint16_t>(a.port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
          connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        held.push_back(fd);
      } else {
        close(fd);  // the listening ports of the site and the upstream
      }
    }
    EXPECT_GE(held.size(), 12u);
    for (int i = 0; i < 3; ++i) {
      const Response r = get(site.port, "/p/x");
      EXPECT_EQ(200, r.status) << site.error_log();
      EXPECT_EQ("1", line(r.body, "name"));
    }
    EXPECT_EQ(std::string::npos, site.error_log().find("connect failed:")) << site.error_log();
    for (int fd : held) close(fd);
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace of our own";
}

// With a small buffer kept for the client ("server.stream-response-body" = 2), a client that
// does not read for a while and an upstream that closes after its answer. In a network
// namespace whose send buffers are small and receive buffers large, the client's queue
// fills while the rest of the answer and the upstream's close wait at the proxy: the server
// goes on serving others, and the client later gets the whole answer.
TEST(HttpdProxy, AnUpstreamThatClosesWhileAClientIsSlowLeavesTheServerServing) {
  bool isolated = false;
  std::thread t([&] {
    isolated = enter_own_network();
    if (!isolated) return;
    auto set = [](const char* path, const char* value) {
      const int fd = open(path, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && write(fd, value, strlen(value)) == static_cast<ssize_t>(strlen(value));
      if (fd >= 0) close(fd);
      return ok;
    };
    ASSERT_TRUE(set("/proc/sys/net/ipv4/tcp_wmem", "4096 4096 4096"));
    ASSERT_TRUE(set("/proc/sys/net/ipv4/tcp_rmem", "4096 4194304 4194304"));
    Site site;
    Upstream a("127.0.0.1", free_port(), "1");
    site.write_conf(conf(a.entry("a"), "fair") + "server.stream-response-body = 2\n");
    Embedded server(site);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(site.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
    Client slow(fd, true);
    slow.send("GET /p/bigclose HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the upstream has sent all and closed
    const Response other = get(site.port, "/p/x");
    EXPECT_EQ(200, other.status) << site.error_log();
    const Response r = slow.next();
    EXPECT_EQ(200, r.status);
    std::string expected(1 << 20, '\0');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>((i * 31 + 7) & 0xff);
    EXPECT_EQ(expected.size(), r.body.size());
    EXPECT_TRUE(r.body == expected) << "the answer came changed across the pause";
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace of our own";
}
