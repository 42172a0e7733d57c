#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/public/kyui/httpd/gateway_peers.h"
#include "tests/support/TestPaths.h"

// The FastCGI gateway against a back-end of ours in a separate process, on a Unix-domain
// socket and on TCP.
namespace {

using namespace httpd_test;

// A child program in its own process group, stopped with the group.
struct Child {
  pid_t pid = -1;
  explicit Child(const std::vector<std::string>& args) {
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
  void stop() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { stop(); }
};

bool wait_for_unix(const std::string& path) {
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

struct UnixBackend : Child {
  UnixBackend(const std::string& path, const std::string& name, const std::string& records = "")
      : Child(records.empty() ? std::vector<std::string>{zxtest::binaryPath(FCGI_BACKEND_BIN), "unix", path, name}
                              : std::vector<std::string>{zxtest::binaryPath(FCGI_BACKEND_BIN), "unix", path, name, records}) {
    EXPECT_TRUE(wait_for_unix(path));
  }
};

struct TcpBackend : Child {
  TcpBackend(int port, const std::string& name)
      : Child({zxtest::binaryPath(FCGI_BACKEND_BIN), "tcp", std::to_string(port), name}) {
    EXPECT_TRUE(wait_for_port(port, true));
  }
};

std::string unix_route(const std::string& key, const std::string& sock, const std::string& more = "") {
  return "server.modules = ( \"mod_fastcgi\" )\n"
         "fastcgi.server = ( \"" + key + "\" => ( \"one\" => ( \"socket\" => \"" + sock +
         "\", \"check-local\" => \"disable\"" + more + " ) ) )\n";
}

Response get(int port, const std::string& target, const std::string& extra = "") {
  Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  return c.next();
}

// The records of one request: type and content length, in order.
std::vector<std::pair<int, size_t>> records(const std::string& raw) {
  std::vector<std::pair<int, size_t>> out;
  size_t off = 0;
  while (raw.size() - off >= 8) {
    const unsigned char* h = reinterpret_cast<const unsigned char*>(raw.data() + off);
    const size_t len = (static_cast<size_t>(h[4]) << 8) | h[5];
    out.push_back({h[1], len});
    off += 8 + len + h[6];
  }
  EXPECT_EQ(raw.size(), off);
  return out;
}

std::string param(const std::string& body, const std::string& name) {
  const size_t at = body.find("\n" + name + "=");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + name.size() + 2;
  return body.substr(start, body.find('\n', start) - start);
}

}  // namespace

TEST(HttpdFastcgi, RecordStreamOfGetAndLongBody) {
  Site site;
  const std::string sock = site.dir.file("b.sock"), rec = site.dir.file("records.bin");
  UnixBackend backend(sock, "u", rec);
  site.write_conf(unix_route(".fcgi", sock));
  Embedded server(site);

  Response r = get(site.port, "/a.fcgi");
  ASSERT_EQ(200, r.status);
  std::string raw;
  zxtest::readFile(rec, &raw);
  ASSERT_GE(raw.size(), 16u);
  EXPECT_EQ(std::string("\x01\x01\x00\x01\x00\x08\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 16), raw.substr(0, 16));
  const auto get_records = records(raw);
  ASSERT_EQ(4u, get_records.size());
  EXPECT_EQ(1, get_records[0].first);
  EXPECT_EQ(4, get_records[1].first);
  EXPECT_GT(get_records[1].second, 0u);
  EXPECT_EQ((std::pair<int, size_t>(4, 0)), get_records[2]);
  EXPECT_EQ((std::pair<int, size_t>(5, 0)), get_records[3]);
  EXPECT_EQ(std::string("\x01\x05\x00\x01\x00\x00\x00\x00", 8), raw.substr(raw.size() - 8));

  Client c(site.port);
  const std::string body(70000, 'b');
  c.send("POST /a.fcgi HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 70000\r\n\r\n" + body);
  r = c.next();
  ASSERT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("70000", param(r.body, "stdin-bytes"));
  EXPECT_EQ("70000", param(r.body, "CONTENT_LENGTH"));
  zxtest::readFile(rec, &raw);
  const auto post_records = records(raw);
  ASSERT_EQ(6u, post_records.size());
  EXPECT_EQ((std::pair<int, size_t>(5, 65535)), post_records[3]);
  EXPECT_EQ((std::pair<int, size_t>(5, 4465)), post_records[4]);
  EXPECT_EQ((std::pair<int, size_t>(5, 0)), post_records[5]);
}

TEST(HttpdFastcgi, AnswersOfTheBackend) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(unix_route(".fcgi", sock));
  Embedded server(site);
  struct Case {
    const char* query;
    int status;
    const char* body;  // null: not looked at
  };
  const Case cases[] = {
      {"status404", 404, "not here"}, {"location", 302, nullptr}, {"status42", 502, nullptr},
      {"split", 200, "whole"},        {"stderr", 200, "after"},   {"biglen", 502, nullptr},
      {"hugeheader", 502, nullptr},   {"header40k", 502, nullptr},
      {"status502", 502, "the application's own 502"},
  };
  for (const Case& k : cases) {
    Response r = get(site.port, std::string("/a.fcgi?") + k.query);
    EXPECT_EQ(k.status, r.status) << k.query;
    if (k.body) {
      EXPECT_EQ(k.body, r.body) << k.query;
    }
    EXPECT_EQ("(none)", r.header("status")) << k.query;
    if (std::string(k.query) == "location") {
      EXPECT_EQ("/x", r.header("location"));
    }
    if (std::string(k.query) == "split") {
      EXPECT_EQ("two", r.header("x-part"));
    }
  }
  const std::string log = site.error_log();
  // lines end at "\n" and "\r", each written as it came
  EXPECT_NE(std::string::npos, log.find("FastCGI-stderr: first line\n"));
  EXPECT_NE(std::string::npos, log.find("FastCGI-stderr: second line\n"));
  EXPECT_NE(std::string::npos, log.find("FastCGI-stderr: third \x1b[1mline\n")) << log;
  EXPECT_NE(std::string::npos, log.find("FastCGI: header.type not handled:  11"));
}

TEST(HttpdFastcgi, RoutesAndPathInfo) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  struct Case {
    const char* route;
    const char* more;
    const char* target;
    const char* script;
    const char* pathinfo;
  };
  const Case cases[] = {
      {"/fcgi", "", "/fcgi/x/y", "/fcgi", "/x/y"},
      {"/app", "", "/apple", "/apple", ""},  // a plain prefix
      {"/", ", \"fix-root-scriptname\" => \"enable\"", "/a/b", "", "/a/b"},
      {".fcgi", "", "/d/a.fcgi", "/d/a.fcgi", ""},
  };
  for (const Case& k : cases) {
    site.write_conf(unix_route(k.route, sock, k.more));
    Embedded server(site);
    Response r = get(site.port, k.target);
    ASSERT_EQ(200, r.status) << k.target;
    EXPECT_EQ(k.script, param(r.body, "SCRIPT_NAME")) << k.target;
    EXPECT_EQ(k.pathinfo, param(r.body, "PATH_INFO")) << k.target;
  }
  // a mapped suffix takes the route of its target; a map to a missing route is ignored
  site.write_conf(unix_route(".php", sock) + "fastcgi.map-extensions = ( \".php3\" => \".php\", \".x\" => \".none\" )\n");
  Embedded server(site);
  EXPECT_EQ(200, get(site.port, "/a.php3").status);
  EXPECT_EQ(404, get(site.port, "/a.x").status);
}

TEST(HttpdFastcgi, ParametersOfTheRequest) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(unix_route("/app", sock, ", \"strip-request-uri\" => \"/app\"") +
                  "server.modules += ( \"mod_setenv\" )\n"
                  "setenv.add-environment = ( \"EMPTY_ONE\" => \"\", \"FULL\" => \"f\" )\n");
  Embedded server(site);
  Response r = get(site.port, "/app/x?y=1", "Proxy: evil\r\nX-Thing: t\r\n");
  EXPECT_EQ("", param(r.body, "EMPTY_ONE"));  // an empty value is still sent
  EXPECT_EQ("f", param(r.body, "FULL"));
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("/x?y=1", param(r.body, "REQUEST_URI"));
  EXPECT_EQ("y=1", param(r.body, "QUERY_STRING"));
  EXPECT_EQ("GET", param(r.body, "REQUEST_METHOD"));
  EXPECT_EQ("t", param(r.body, "HTTP_X_THING"));
  EXPECT_EQ("(none)", param(r.body, "HTTP_PROXY"));
  EXPECT_EQ("127.0.0.1", param(r.body, "REMOTE_ADDR"));
  EXPECT_EQ(std::to_string(site.port), param(r.body, "SERVER_PORT"));
  EXPECT_EQ("200", param(r.body, "REDIRECT_STATUS"));

  // a parameter list that reaches 65,535 bytes is refused
  std::string big;
  for (int i = 0; i < 6; ++i) big += "X-Big-" + std::to_string(i) + ": " + std::string(10890, 'v') + "\r\n";
  EXPECT_EQ(400, get(site.port, "/app/x", big).status);
  EXPECT_EQ(200, get(site.port, "/app/x").status);
}

// Without a server name (an HTTP/1.0 request without Host) SERVER_NAME is the address the
// listening socket was bound to, while SERVER_ADDR is the one this client reached; the
// port is the listening socket's. A wildcard bind, in a network namespace of the test.
TEST(HttpdFastcgi, WithoutAServerNameItIsTheListeningAddress) {
  bool isolated = false;
  std::thread t([&] {
    isolated = enter_own_network();
    if (!isolated) return;
    Site site;
    const std::string sock = site.dir.file("b.sock");
    UnixBackend backend(sock, "u");
    site.write_conf(unix_route("/app", sock) + "server.bind = \"0.0.0.0\"\n");
    Embedded server(site);
    const struct {
      const char* request;
      const char* name;
    } cases[] = {{"GET /app/x HTTP/1.0\r\n\r\n", "0.0.0.0"},
                 {"GET /app/x HTTP/1.0\r\nHost: named.test:8080\r\n\r\n", "named.test"}};
    for (const auto& k : cases) {
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(site.port));
      inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
      Client c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), true);
      ASSERT_EQ(0, connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
      c.send(k.request);
      const Response r = c.next();
      ASSERT_EQ(200, r.status) << k.request;
      EXPECT_EQ(k.name, param(r.body, "SERVER_NAME")) << k.request;
      EXPECT_EQ("127.0.0.2", param(r.body, "SERVER_ADDR")) << k.request;
      EXPECT_EQ(std::to_string(site.port), param(r.body, "SERVER_PORT")) << k.request;
    }
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace of our own";
}

TEST(HttpdFastcgi, FileSendingAnswers) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  zxtest::writeFile(site.root + "/f", "0123456789abcdefghij");
  zxtest::writeFile(site.root + "/g", "ABCDEFGHIJKLMNOPQRST");
  site.write_conf(unix_route(".fcgi", sock, ", \"x-sendfile\" => \"enable\", \"x-sendfile-docroot\" => ( \"" + site.root + "\" )"));
  Embedded server(site);
  Response r = get(site.port, "/a.fcgi?sendfile=" + site.root + "/index.html");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(site.page, r.body);
  // The back-end's own status stays with the whole file: no entity tag, range or 304 of it.
  r = get(site.port, "/a.fcgi?sendfile404=" + site.root + "/index.html", "Range: bytes=0-0\r\nIf-None-Match: *\r\n");
  EXPECT_EQ(404, r.status);
  EXPECT_EQ(site.page, r.body);
  EXPECT_EQ("(none)", r.header("content-range"));
  EXPECT_EQ("(none)", r.header("etag"));
  r = get(site.port, "/a.fcgi?sendfile2=" + site.root + "/f+0-9," + site.root + "/g+5-");
  EXPECT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("25", r.header("content-length"));
  EXPECT_EQ("0123456789FGHIJKLMNOPQRST", r.body);
  EXPECT_EQ(403, get(site.port, "/a.fcgi?sendfile2=" + site.dir.file("marker.txt") + "+0-1").status);
  EXPECT_EQ(404, get(site.port, "/a.fcgi?sendfile2=" + site.root + "/missing+0-1").status);
  EXPECT_EQ(502, get(site.port, "/a.fcgi?sendfile2=" + site.root + "/f+x-1").status);
}

TEST(HttpdFastcgi, AuthorizerApprovesAndRefuses) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  site.write_conf("server.modules = ( \"mod_fastcgi\" )\n"
                  "fastcgi.server = ( \".html\" => ( \"auth\" => ( \"socket\" => \"" + sock +
                  "\", \"mode\" => \"authorizer\", \"docroot\" => \"" + site.root + "\" ) ) )\n");
  Embedded server(site);
  Response ok = get(site.port, "/index.html?auth-ok");
  EXPECT_EQ(200, ok.status);
  EXPECT_EQ(site.page, ok.body);
  EXPECT_EQ("(none)", ok.header("x-auth"));
  Response no = get(site.port, "/index.html?auth-no");
  EXPECT_EQ(403, no.status);
  EXPECT_EQ("refused", no.body);
}

TEST(HttpdFastcgi, DeadAndRefusingBackends) {
  Site site;
  const int bport = free_port();
  site.write_conf("server.modules = ( \"mod_fastcgi\" )\n"
                  "fastcgi.server = ( \".fcgi\" => ( \"t\" => ( \"host\" => \"127.0.0.1\", \"port\" => " +
                  std::to_string(bport) + ", \"check-local\" => \"disable\" ) ) )\n");
  Embedded server(site);
  // nobody listens: five retries, then 503; the host is then down until re-enabled
  EXPECT_EQ(503, get(site.port, "/a.fcgi").status);
  EXPECT_NE(std::string::npos, site.error_log().find("we'll disable it for"));
  EXPECT_EQ(500, get(site.port, "/a.fcgi").status);
  EXPECT_NE(std::string::npos, site.error_log().find("are down."));
  TcpBackend backend(bport, "t");
  int status = 0;
  for (int i = 0; i < 400 && status != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = get(site.port, "/a.fcgi?hello").status;
  }
  EXPECT_EQ(200, status);
  EXPECT_NE(std::string::npos, site.error_log().find("fcgi-server re-enabled:"));
  // killed in the middle of an answer: the server serves on
  Client c(site.port);
  c.send("GET /a.fcgi?die HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(c.closed_within(5000));
  EXPECT_NE(std::string::npos, site.error_log().find("response already sent out, but backend returned error"));
  backend.stop();
  TcpBackend again(bport, "t");
  for (int i = 0; i < 400 && (status = get(site.port, "/a.fcgi?hello").status) != 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(200, status);
}

TEST(HttpdFastcgi, LeastLoadBalancing) {
  Site site;
  const std::string sa = site.dir.file("a.sock"), sb = site.dir.file("b.sock");
  UnixBackend a(sa, "A"), b(sb, "B");
  site.write_conf("server.modules = ( \"mod_fastcgi\", \"mod_status\" )\n"
                  "status.statistics-url = \"/stats\"\n"
                  "fastcgi.server = ( \".fcgi\" => ( \"a\" => ( \"socket\" => \"" + sa +
                  "\", \"check-local\" => \"disable\" ), \"b\" => ( \"socket\" => \"" + sb +
                  "\", \"check-local\" => \"disable\" ) ) )\n");
  Embedded server(site);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(param("\n" + get(site.port, "/a.fcgi").body, "backend"));
  EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B"}), order);
  // A busy: the next request after B's goes to the least-loaded host, B again
  Client slow(site.port);
  slow.send("GET /a.fcgi?sleep HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (get(site.port, "/stats").body.find("fastcgi.backend.a.0.load: 1\n") == std::string::npos &&
         Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ("B", param("\n" + get(site.port, "/a.fcgi").body, "backend"));
  EXPECT_EQ("B", param("\n" + get(site.port, "/a.fcgi").body, "backend"));
  EXPECT_EQ("A", param("\n" + slow.next().body, "backend"));
}

TEST(HttpdFastcgi, ConfigurationErrorsStopStartUp) {
  Site site;
  std::string longsock(101, 's');
  struct Case {
    std::string host;
    const char* message;
  };
  const Case cases[] = {
      {"\"host\" => \"127.0.0.1\", \"port\" => 9, \"socket\" => \"/tmp/x\"", "either host/port or socket have to be set in:"},
      {"\"socket\" => \"/" + longsock + "\"", "unixsocket is too long in:"},
      {"\"host\" => \"127.0.0.1\"", "port has to be set in:"},
      {"\"port\" => 9", "host or binpath have to be set in:"},
      {"\"host\" => \"127.0.0.1\", \"port\" => 9, \"mode\" => \"authorizer\"", "ERROR: docroot is required for authorizer mode."},
      {"\"host\" => \"127.0.0.1\", \"port\" => 9, \"x-sendfile-docroot\" => ( \"rel\" )",
       "x-sendfile-docroot paths must begin with '/'; invalid: \"rel\""},
      // a local back-end whose program never listens ends at once
      {"\"socket\" => \"" + site.dir.file("local.sock") + "\", \"bin-path\" => \"/bin/true\", \"max-procs\" => 1",
       "[ERROR]: spawning fcgi failed."},
  };
  for (const Case& k : cases) {
    site.write_conf("server.modules = ( \"mod_fastcgi\" )\nfastcgi.server = ( \".fcgi\" => ( \"h\" => ( " + k.host + " ) ) )\n");
    std::string out;
    remove(site.dir.file("error.log").c_str());
    const int code = run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-f", site.conf_path}, &out);
    EXPECT_NE(0, code) << k.host;
    EXPECT_NE(std::string::npos, site.error_log().find(k.message)) << k.host << "\n" << site.error_log();
  }
  const std::string log = site.error_log();
  EXPECT_NE(std::string::npos, log.find("child exited with status 0"));
}

TEST(HttpdFastcgi, CountersOnTheStatisticsPage) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(unix_route(".fcgi", sock) + "server.modules += ( \"mod_status\" )\n"
                                              "status.statistics-url = \"/stats\"\n");
  Embedded server(site);
  ASSERT_EQ(200, get(site.port, "/a.fcgi").status);
  ASSERT_EQ(200, get(site.port, "/b.fcgi").status);
  Response r = get(site.port, "/stats");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("text/plain", r.header("content-type"));
  EXPECT_EQ("fastcgi.active-requests: 0\n"
            "fastcgi.backend.one.0.connected: 2\n"
            "fastcgi.backend.one.0.died: 0\n"
            "fastcgi.backend.one.0.disabled: 0\n"
            "fastcgi.backend.one.0.load: 0\n"
            "fastcgi.backend.one.0.overloaded: 0\n"
            "fastcgi.backend.one.load: 0\n"
            "fastcgi.requests: 2\n",
            r.body);
}

// A local back-end whose socket already listens is adopted; when that program goes, the
// revivals fork a child, find it ended after the start wait and try again each second,
// until a program listens there again and is adopted. At stop it is left alone.
TEST(HttpdFastcgi, LocalBackendAdoptedRevivedAndLeftAlone) {
  Site site;
  const std::string sock = site.dir.file("l.sock"), first = sock + "-0";
  std::unique_ptr<UnixBackend> backend(new UnixBackend(first, "first"));
  site.write_conf("server.modules = ( \"mod_fastcgi\" )\nfastcgi.debug = 1\n"
                  "fastcgi.server = ( \".fcgi\" => ( \"l\" => ( \"socket\" => \"" + sock +
                  "\", \"bin-path\" => \"/bin/true\", \"max-procs\" => 1, \"check-local\" => \"disable\" ) ) )\n");
  {
    Embedded server(site);
    Response r = get(site.port, "/a.fcgi");
    ASSERT_EQ(200, r.status) << site.error_log();
    EXPECT_EQ("first", param("\n" + r.body, "backend"));
    EXPECT_NE(std::string::npos, site.error_log().find("(debug) socket is already used; won't spawn: unix:" + first));
    backend->stop();
    EXPECT_EQ(503, get(site.port, "/a.fcgi").status);
    const std::string log = site.error_log();
    EXPECT_NE(std::string::npos, log.find("--- fastcgi spawning \\n\\tsocket unix:" + first)) << log;
    EXPECT_NE(std::string::npos, log.find("the fastcgi-backend /bin/true failed to start:")) << log;
    EXPECT_NE(std::string::npos, log.find("child exited with status 0 /bin/true")) << log;
    EXPECT_NE(std::string::npos, log.find("ERROR: spawning fcgi failed.")) << log;
    EXPECT_EQ(std::string::npos, log.find("[ERROR]: spawning fcgi failed.")) << log;
    backend.reset(new UnixBackend(first, "second"));
    std::string name;
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (name != "second" && Clock::now() < until) {
      r = get(site.port, "/a.fcgi");
      name = r.status == 200 ? param("\n" + r.body, "backend") : "";
      if (name != "second") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ("second", name) << site.error_log();
  }
  // not signalled, socket file kept: the program still answers there
  EXPECT_TRUE(wait_for_unix(first));
  EXPECT_EQ(0, kill(backend->pid, 0));
}

// A back-end whose listen queue is full answers the connect with "try again": the process
// is left alone for its disable time, counted as overloaded, and used again afterwards.
TEST(HttpdFastcgi, OverloadedBackendRestsThenServes) {
  Site site;
  const std::string sock = site.dir.file("o.sock");
  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  ASSERT_EQ(0, bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(ls, 0));
  int queued = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(0, connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a));  // fills the queue
  site.write_conf(unix_route(".fcgi", sock) + "server.modules += ( \"mod_status\" )\nstatus.statistics-url = \"/stats\"\n");
  Embedded server(site);
  EXPECT_EQ(503, get(site.port, "/a.fcgi").status);
  EXPECT_NE(std::string::npos, site.error_log().find("backend is overloaded; we'll disable it for 1 seconds and send the "
                                                     "request to another backend instead:")) << site.error_log();
  EXPECT_EQ(500, get(site.port, "/a.fcgi").status);  // the only process rests: the route is down
  EXPECT_NE(std::string::npos, get(site.port, "/stats").body.find("fastcgi.backend.one.0.overloaded: 1\n"));
  close(queued);
  close(ls);
  UnixBackend backend(sock, "u");
  int status = 0;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while ((status = get(site.port, "/a.fcgi").status) != 200 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(200, status);
  EXPECT_NE(std::string::npos, site.error_log().find("fcgi-server re-enabled:"));
}

// A local start whose program directory does not exist: the child's failed chdir is
// logged with its error and the directory, then the start check reports its end.
TEST(HttpdFastcgi, FailedChdirOfALocalStartIsLogged) {
  Site site;
  site.write_conf("server.modules = ( \"mod_fastcgi\" )\nfastcgi.server = ( \".fcgi\" => ( \"l\" => ( \"socket\" => \"" +
                  site.dir.file("c.sock") + "\", \"bin-path\" => \"/nonexistent-gateway-dir/app -x\", \"max-procs\" => 1 ) ) )\n");
  std::string out;
  // bounded: a child slower than the start wait would leave the server running
  EXPECT_NE(0, run_program({"timeout", "30", zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-f", site.conf_path}, &out));
  const std::string log = site.error_log();
  const size_t chdir_at = log.find("chdir failed: No such file or directory /nonexistent-gateway-dir");
  const size_t failed_at = log.find("the fastcgi-backend /nonexistent-gateway-dir/app -x failed to start:");
  ASSERT_NE(std::string::npos, chdir_at) << log;
  ASSERT_NE(std::string::npos, failed_at) << log;
  EXPECT_LT(chdir_at, failed_at);
  EXPECT_NE(std::string::npos, log.find("[ERROR]: spawning fcgi failed.")) << log;
}

// With "server.stream-request-body" the body goes on to the back-end while it arrives: the
// parameters reach the back-end before the body is whole, and a back-end that reads nothing
// stalls the upload (the server holds about 64 KiB of it, not all of it).
TEST(HttpdFastcgi, BodyStreamsToTheBackendWithinItsBuffer) {
  Site site;
  const std::string sock = site.dir.file("b.sock"), rec = site.dir.file("records.bin");
  UnixBackend backend(sock, "u", rec);
  site.write_conf(unix_route(".fcgi", sock) + "server.stream-request-body = 2\n");
  Embedded server(site);
  const size_t total = 16 << 20;
  Client c(site.port);
  c.send("POST /a.fcgi?hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(total) +
         "\r\n\r\n");
  const int flags = fcntl(c.fd, F_GETFL);
  fcntl(c.fd, F_SETFL, flags | O_NONBLOCK);
  const std::string piece(65536, 'b');
  size_t sent = 0;
  while (sent < total) {
    const ssize_t w = send(c.fd, piece.data(), std::min(piece.size(), total - sent), MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      continue;
    }
    ASSERT_EQ(EAGAIN, errno);
    pollfd pf = {c.fd, POLLOUT, 0};
    if (poll(&pf, 1, 500) == 0) break;  // nothing more taken for half a second: stalled
  }
  EXPECT_LT(sent, total);
  struct stat st;
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (stat((rec + ".params").c_str(), &st) != 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(0, stat((rec + ".params").c_str(), &st)) << "the parameters came only with the whole body";
  zxtest::writeFile(rec + ".go", "");
  fcntl(c.fd, F_SETFL, flags);
  while (sent < total) {
    const size_t n = std::min(piece.size(), total - sent);
    c.send(piece.substr(0, n));
    sent += n;
  }
  Response r = c.next(false, 30);
  EXPECT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ(std::to_string(total), param(r.body, "stdin-bytes"));
}

// A local host named again in a block shares the first one; when the block's host is then
// refused, the failed start-up frees the shared host all the same (the leak checker of the
// sanitizer build sees it otherwise).
TEST(HttpdFastcgi, RefusedSharingHostIsFreedWithTheFailedStart) {
  Site site;
  const std::string sock = site.dir.file("l.sock");
  UnixBackend backend(sock + "-0", "local");  // the shared process's socket listens: it is adopted
  const std::string host = "\"socket\" => \"" + sock + "\", \"bin-path\" => \"/bin/true\", \"max-procs\" => 1";
  site.write_conf("server.modules = ( \"mod_fastcgi\" )\n"
                  "fastcgi.server = ( \".a\" => ( \"one\" => ( " + host + " ) ) )\n"
                  "$HTTP[\"host\"] == \"x\" { fastcgi.server = ( \".b\" => ( \"two\" => ( " + host +
                  ", \"mode\" => \"authorizer\" ) ) ) }\n");
  httpd::httpd_start(site.conf_path.c_str());  // returns: the start-up failed
  EXPECT_NE(std::string::npos, site.error_log().find("ERROR: docroot is required for authorizer mode."))
      << site.error_log();
}

// The back-end resets the first connection of a POST before reading any of it, while the
// server has sent nothing yet: the request goes again on a new connection with its whole
// body as STDIN records and one empty STDIN record at the end.
TEST(HttpdFastcgi, RequestRetriedAfterAResetCarriesItsBody) {
  struct Case {
    size_t length;
    std::vector<std::pair<int, size_t>> stdin_records;
  };
  const Case cases[] = {
      {12, {{5, 12}, {5, 0}}},
      {100000, {{5, 65535}, {5, 34465}, {5, 0}}},  // held in a temporary file
  };
  for (const Case& k : cases) {
    Site site;
    const std::string sock = site.dir.file("b.sock"), rec = site.dir.file("records.bin");
    Child backend({zxtest::binaryPath(FCGI_BACKEND_BIN), "unix", sock, "u", rec, "reset=2"});
    ASSERT_TRUE(wait_for_unix(sock));  // the first connection
    site.write_conf(unix_route(".fcgi", sock));
    Embedded server(site);
    const std::string body(k.length, 'p');
    gateway_test::HeldWrites held;
    Client c(site.port);
    c.send("POST /a.fcgi HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(k.length) +
           "\r\n\r\n" + body);
    ASSERT_TRUE(gateway_test::log_shows(site, "response not received, request not sent", 10000))
        << k.length << "\n" << site.error_log();
    held.release();
    Response r = c.next(false, 5);
    ASSERT_EQ(200, r.status) << k.length << "\n" << site.error_log();
    EXPECT_EQ(std::to_string(k.length), param(r.body, "stdin-bytes")) << k.length;
    std::string raw;
    ASSERT_TRUE(zxtest::readFile(rec, &raw));
    auto recs = records(raw);
    ASSERT_EQ(3 + k.stdin_records.size(), recs.size()) << k.length;
    const std::vector<std::pair<int, size_t>> body_records(recs.begin() + 3, recs.end());
    EXPECT_EQ(k.stdin_records, body_records) << k.length;
  }
}

// An answer refused for its length or its status is the server's own 502 page, framed by
// a length of its own: the client's kept connection goes on with the next request.
TEST(HttpdFastcgi, RefusedAnswerIsAFramedPageOnAKeptConnection) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(unix_route(".fcgi", sock));
  Embedded server(site);
  Client c(site.port);
  for (const char* query : {"biglen", "status42len"}) {
    c.send(std::string("GET /a.fcgi?") + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = c.next(false, 3);
    EXPECT_EQ(502, r.status) << query;
    EXPECT_EQ(std::to_string(r.body.size()), r.header("content-length")) << query;
    EXPECT_NE(std::string::npos, r.body.find("502 - Bad Gateway")) << query;
    c.send("GET /a.fcgi?hello HTTP/1.1\r\nHost: x\r\n\r\n");
    r = c.next(false, 3);
    EXPECT_EQ(200, r.status) << query;
    EXPECT_EQ("hello", r.body) << query;
  }
}

// With debugging, a read that ends on a record's end says that no next header is there yet.
TEST(HttpdFastcgi, DebugNotesAHeaderNotYetThere) {
  Site site;
  const std::string sock = site.dir.file("b.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(unix_route(".fcgi", sock) + "fastcgi.debug = 1\n");
  Embedded server(site);
  Client c(site.port);
  c.send("GET /a.fcgi?die HTTP/1.1\r\nHost: x\r\n\r\n");  // one record, then the end of the stream
  EXPECT_TRUE(c.closed_within(5000));
  EXPECT_NE(std::string::npos, site.error_log().find("FastCGI: header too small: 0 bytes < 8 bytes, waiting for more data"))
      << site.error_log();
}
