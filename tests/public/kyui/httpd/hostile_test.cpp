// Clients that try to hold the server or make it write without end: slow and silent
// connections from many addresses, huge logged headers, thousands of ranges, and a
// document root that lies below a symbolic link. All on loopback addresses.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "public/kyui/httpd/auth.h"
#include "public/kyui/httpd/md5.h"
#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/TempDir.h"

using namespace httpd_test;

namespace {

std::string md5_hex(const std::string& text) {
  httpd::md5_context ctx;
  httpd::md5_init(&ctx);
  httpd::md5_update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
  unsigned char d[16];
  httpd::md5_final(d, &ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The clients the server has closed by now (nothing else is read from them).
size_t closed_now(std::vector<std::unique_ptr<Client>>& clients) {
  size_t n = 0;
  for (auto& c : clients) {
    while (!c->eof && read_some(c->fd, &c->buf, &c->eof, 0)) {
    }
    n += c->eof ? 1 : 0;
  }
  return n;
}

// Waits until at least `want` of the clients are closed or the deadline passes.
size_t wait_closed(std::vector<std::unique_ptr<Client>>& clients, size_t want, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  size_t n = closed_now(clients);
  while (n < want && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = closed_now(clients);
  }
  return n;
}

std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

// The lowered open-file limit of the test process, put back afterwards.
struct FileLimit {
  rlimit saved{};
  explicit FileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    if (low.rlim_max > soft) low.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~FileLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

}  // namespace

// With the usual 1024 descriptors a third (341) is the connection limit: 400 clients that
// never finish a header would refuse everyone for a minute. The server raises its file
// limit, cuts unfinished headers after 10 seconds and gives one address 32 connections.
TEST(HttpdHostilePeer, SlowClientsFromManyAddressesLeaveRoomForOthers) {
  FileLimit limit(1024);
  rlimit before{};
  getrlimit(RLIMIT_NOFILE, &before);
  Site site;
  Embedded server(site);
  rlimit now{};
  getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(std::min<rlim_t>(now.rlim_max, 65536), now.rlim_cur) << before.rlim_cur;

  const auto start = Clock::now();
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 400; ++i) {  // 20 addresses, 20 each: half silent, half dripping
    slow.emplace_back(new Client(site.port, loopback(2 + i % 20).c_str()));
    ASSERT_GE(slow.back()->fd, 0) << i;
    if (i % 2) slow.back()->send("GET /index.html HTTP/1.1\r\n");
  }
  // One more address opens 40: its eight oldest are closed at once to make room.
  std::vector<std::unique_ptr<Client>> greedy;
  for (int i = 0; i < 40; ++i) {
    greedy.emplace_back(new Client(site.port, loopback(30).c_str()));
    ASSERT_GE(greedy.back()->fd, 0) << i;
  }
  EXPECT_EQ(8u, wait_closed(greedy, 8, 3000));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(greedy[i]->eof) << i;
  EXPECT_EQ(0u, closed_now(slow));

  // A normal client is answered at once, again and again, while the others hang on.
  for (int round = 0; round < 3; ++round) {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = c.next(false, 5);
    EXPECT_EQ(200, r.status) << round;
    EXPECT_EQ(site.page, r.body) << round;
    for (int i = 1; i < 400; i += 2) send_all(slow[i]->fd, "X");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // No header came whole: every one of them is cut after 10 seconds, one byte every half
  // second or not.
  const auto cut_by = start + std::chrono::seconds(13);
  while (Clock::now() < cut_by && closed_now(slow) < slow.size()) {
    for (auto& c : slow)
      if (!c->eof) send_all(c->fd, "X");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(slow.size(), closed_now(slow));
  EXPECT_EQ(greedy.size(), wait_closed(greedy, greedy.size(), 1000));
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(std::string::npos, site.error_log().find("127.0.0.30 has too many connections"));
}

// "server.max-connections-per-ip" sets the limit; 0 takes it away.
TEST(HttpdHostilePeer, TheLimitPerAddressIsASetting) {
  const struct {
    const char* value;
    size_t refused;  // of 40
  } cases[] = {{"2", 38}, {"0", 0}};
  for (const auto& c : cases) {
    Site site(std::string("server.max-connections-per-ip = ") + c.value + "\n");
    Embedded server(site);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 40; ++i) clients.emplace_back(new Client(site.port, loopback(5).c_str()));
    EXPECT_EQ(c.refused, wait_closed(clients, c.refused, 3000)) << c.value;
    Client other(site.port, loopback(6).c_str());
    other.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(200, other.next(false, 5).status) << c.value;
    // The server accepted the forty before this later connection it has answered: a
    // refusal of any more of them would have come by now.
    EXPECT_EQ(c.refused, closed_now(clients)) << c.value;
    EXPECT_EQ(std::string::npos, site.error_log().find("unknown config-key")) << c.value;
  }
}

// With the default bind every client is 127.0.0.1: 500 slow connections that reopen as
// soon as they are cut hold all 32 places of that address, and the user's own browser,
// logged in, is still answered at once: a new connection takes the place of the oldest one
// without a whole header.
TEST(HttpdHostilePeer, LoggedInRequestsAreAnsweredWhileSlowConnectionsOfTheSameAddressReopen) {
  Site site;
  zxtest::writeFile(site.dir.file("htdigest"), "erin:Private:" + md5_hex("erin:Private:door") + "\n");
  site.write_conf("server.modules = ( \"mod_auth\" )\nauth.backend = \"htdigest\"\n"
                  "auth.backend.htdigest.userfile = \"" + site.dir.file("htdigest") + "\"\n"
                  "auth.require = ( \"/\" => ( \"method\" => \"digest\", \"realm\" => \"Private\", "
                  "\"require\" => \"valid-user\" ) )\n");
  Embedded server(site);
  std::atomic<bool> stop{false}, loaded{false};
  std::atomic<int> reopened{0};
  std::thread slow([&] {
    std::vector<int> fds(500, -1);
    auto open_one = [&](int& fd) {
      fd = connect_to(site.port);
      if (fd >= 0) send_all(fd, "GET /index.html HTTP/1.1\r\nHost: x\r\n");
    };
    for (int& fd : fds) open_one(fd);
    loaded = true;
    while (!stop) {
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      poll(p.data(), p.size(), 20);
      for (size_t i = 0; i < fds.size(); ++i) {
        char b[256];
        if (fds[i] >= 0 && !p[i].revents) continue;
        if (fds[i] >= 0 && recv(fds[i], b, sizeof b, MSG_DONTWAIT) > 0) continue;
        if (fds[i] >= 0) close(fds[i]);
        open_one(fds[i]);
        ++reopened;
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });
  while (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const std::string nonce = httpd::auth_nonce_at(time(nullptr));
  const std::string ha1 = md5_hex("erin:Private:door"), ha2 = md5_hex("GET:/index.html");
  std::unique_ptr<Client> browser;
  int answered = 0;
  for (int i = 1; i <= 11; ++i) {
    if (!browser || browser->eof || i % 3 == 0) browser.reset(new Client(site.port));  // some reused, some new
    char nc[16];
    snprintf(nc, sizeof nc, "%08x", i);
    const std::string response = md5_hex(ha1 + ":" + nonce + ":" + nc + ":c0ffee:auth:" + ha2);
    browser->send("GET /index.html HTTP/1.1\r\nHost: x\r\nAuthorization: Digest username=\"erin\", "
                  "realm=\"Private\", nonce=\"" + nonce + "\", uri=\"/index.html\", qop=auth, nc=" + nc +
                  ", cnonce=\"c0ffee\", response=\"" + response + "\"\r\n\r\n");
    const Response r = browser->next(false, 2);
    EXPECT_EQ(200, r.status) << i;
    answered += r.body == site.page ? 1 : 0;
  }
  EXPECT_EQ(11, answered);
  stop = true;
  slow.join();
  EXPECT_GT(reopened, 0);  // the slow ones were cut and came back meanwhile
}

// One address, two clients that reconnect without end: one asks for a protected page and
// keeps 32 connections its 401s came on (each sending bytes of a next request that never
// ends), opening a new one for each the server gives up; the other sends a garbage request
// line and closes at once. Every garbage connection that comes while the first holds its
// 32 is past the address's limit and closes an older one of the address, mostly one with
// bytes waiting in the same pass of the event loop, while the new one ends before it is
// ever watched. The server keeps serving, with either back-end.
TEST(HttpdHostilePeer, TwoClientsPastTheAddressLimitLeaveTheServerServing) {
  for (const char* handler : {"poll", "select"}) {
    Site site;
    zxtest::writeFile(site.dir.file("htdigest"), "erin:Private:" + md5_hex("erin:Private:door") + "\n");
    site.write_conf(std::string("server.event-handler = \"") + handler +
                    "\"\nserver.max-keep-alive-idle = 60\nserver.modules = ( \"mod_auth\" )\n"
                    "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + site.dir.file("htdigest") +
                    "\"\nauth.require = ( \"/private/\" => ( \"method\" => \"digest\", \"realm\" => \"Private\", "
                    "\"require\" => \"valid-user\" ) )\n");
    Embedded server(site);
    std::atomic<bool> stop{false};
    std::atomic<int> held{0}, refused{0}, past_limit{0};
    std::thread asker([&] {
      std::vector<std::unique_ptr<Client>> kept;
      while (!stop) {
        for (size_t i = 0; i < kept.size();) {
          if (kept[i]->closed_within(0)) kept.erase(kept.begin() + static_cast<long>(i));
          else ++i;
        }
        held = static_cast<int>(kept.size());
        if (kept.size() < 32) {
          kept.emplace_back(new Client(site.port));
          kept.back()->send("GET /private/ HTTP/1.1\r\nHost: x\r\n\r\n");
          if (kept.back()->next(false, 2).status == 401) ++refused;
        } else {
          // a byte of a next request that never ends: each is readable in the server's
          // passes when it is given up
          for (auto& k : kept) send_all(k->fd, "x");
        }
      }
    });
    std::thread garbage([&] {
      while (!stop) {
        const bool at_limit = held == 32;
        const int fd = connect_to(site.port);
        if (fd < 0) continue;
        send_all(fd, "\x16\x03\x01\x02 garbage\r\n\r\n");
        close(fd);
        if (at_limit) ++past_limit;
      }
    });
    // (a deadline only for a server that stopped serving)
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until && past_limit < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    asker.join();
    garbage.join();
    EXPECT_GE(past_limit, 5000) << handler << ", " << refused << " refused";
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    const Response r = c.next(false, 5);
    EXPECT_EQ(200, r.status) << handler;
    EXPECT_EQ(site.page, r.body) << handler;
    EXPECT_NE(std::string::npos, site.error_log().find("127.0.0.1 has too many connections")) << handler;
  }
}

// 1,500 requests with a 60 KB Digest header whose uri is logged: each line is cut at
// 2 KB and the file is started afresh at 2 MiB, keeping one older file.
TEST(HttpdHostilePeer, HostileAuthorizationHeadersLeaveABoundedErrorLog) {
  Site site;
  zxtest::writeFile(site.dir.file("htdigest"), "erin:Private:" + md5_hex("erin:Private:door") + "\n");
  site.write_conf("server.modules = ( \"mod_auth\" )\nauth.backend = \"htdigest\"\n"
                  "auth.backend.htdigest.userfile = \"" + site.dir.file("htdigest") + "\"\n"
                  "auth.require = ( \"/\" => ( \"method\" => \"digest\", \"realm\" => \"Private\", "
                  "\"require\" => \"valid-user\" ) )\n");
  Embedded server(site);
  const std::string nonce = httpd::auth_nonce_at(time(nullptr));
  const std::string header = "Authorization: Digest username=\"erin\", realm=\"Private\", nonce=\"" + nonce +
                             "\", uri=\"/" + std::string(60000, 'u') + "\", response=\"" +
                             std::string(32, '0') + "\"\r\n";
  std::unique_ptr<Client> c;
  int refused = 0;
  for (int i = 0; i < 1500; ++i) {
    if (!c || c->eof) c.reset(new Client(site.port));
    c->send("GET /index.html HTTP/1.1\r\nHost: x\r\n" + header + "\r\n");
    Response r = c->next();
    refused += r.status == 400 ? 1 : 0;  // a uri that is not the request's
    if (r.closed || r.status == 0) c.reset();
  }
  EXPECT_EQ(1500, refused);

  const std::string log = site.error_log();
  std::string older;
  ASSERT_TRUE(zxtest::readFile(site.dir.file("error.log.1"), &older));
  EXPECT_LE(log.size(), 2u << 20);
  EXPECT_LE(older.size(), 2u << 20);
  EXPECT_GT(older.size(), 2u << 19);
  for (const std::string* text : {&log, static_cast<const std::string*>(&older)}) {
    std::istringstream lines(*text);
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
      ++n;
      ASSERT_LE(line.size(), 2048u) << line.substr(0, 200);
    }
    EXPECT_GT(n, 0u);
  }
  // The newest refusal is still there, cut.
  const size_t last = log.rfind("uri mismatch");
  ASSERT_NE(std::string::npos, last);
  EXPECT_EQ("...\n", log.substr(log.find('\n', last) - 3, 4));
  struct stat st;
  EXPECT_NE(0, stat(site.dir.file("error.log.2").c_str(), &st));
}

// Ranges that overlap or touch are merged; more than 32 are refused with 416, so 9,000
// copies of the whole file in a 27 KB header cost nothing.
TEST(HttpdHostilePeer, ManyAndOverlappingRangesAreBounded) {
  Site site;
  Embedded server(site);
  std::string whole_9000 = "0-";
  for (int i = 1; i < 9000; ++i) whole_9000 += ",0-";
  std::string distinct_33 = "0-0";
  for (int i = 1; i < 33; ++i) distinct_33 += "," + std::to_string(2 * i) + "-" + std::to_string(2 * i);
  std::string whole_32 = "0-";
  for (int i = 1; i < 32; ++i) whole_32 += ",0-";
  const std::string& big = site.big;
  const struct {
    const char* name;
    std::string ranges;
    int status;
    std::string content_range;  // "(none)" for multipart and 416
    std::vector<std::pair<int, int>> parts;  // multipart parts, in order
  } cases[] = {
      {"9000 whole-file ranges", whole_9000, 416, "(none)", {}},
      {"33 apart", distinct_33, 416, "(none)", {}},
      {"32 whole-file ranges", whole_32, 206, "bytes 0-199999/200000", {}},
      {"overlapping", "0-99,50-149,140-199", 206, "bytes 0-199/200000", {}},
      {"touching, asked backwards", "10-19,0-9", 206, "bytes 0-19/200000", {}},
      {"two overlap, one apart", "300-309,0-9,5-19", 206, "(none)", {{0, 19}, {300, 309}}},
      {"apart keep their order", "50-59,0-9", 206, "(none)", {{50, 59}, {0, 9}}},
      {"suffix inside an open range", "100-,-50", 206, "bytes 100-199999/200000", {}},
  };
  for (const auto& c : cases) {
    Client cl(site.port);
    cl.send("GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=" + c.ranges + "\r\n\r\n");
    Response r = cl.next();
    EXPECT_EQ(c.status, r.status) << c.name;
    EXPECT_EQ(c.content_range, r.header("content-range")) << c.name;
    if (c.status == 416) {
      EXPECT_LT(r.body.size(), 1000u) << c.name;
    } else if (c.parts.empty()) {
      const std::string& cr = c.content_range;
      const long from = atol(cr.c_str() + 6), to = atol(cr.c_str() + cr.find('-') + 1);
      EXPECT_EQ(big.substr(from, to - from + 1), r.body) << c.name;
    } else {
      std::string want;
      for (const auto& [from, to] : c.parts) {
        want += "\r\n--fkj49sn38dcn3\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) +
                "/200000\r\nContent-Type: application/octet-stream\r\n\r\n" + big.substr(from, to - from + 1);
      }
      want += "\r\n--fkj49sn38dcn3--\r\n";
      EXPECT_EQ(want, r.body) << c.name;
    }
  }
}

// Home folders are often symbolic links: links above the document root are the
// configuration's and are followed; below it they are still refused.
TEST(HttpdHostilePeer, ADocumentRootBelowASymbolicLinkIsServed) {
  Site site;
  zxtest::TempDir other;
  const std::string linked = other.file("home");
  ASSERT_EQ(0, symlink(site.dir.path().c_str(), linked.c_str()));
  zxtest::writeFile(other.file("outside/secret.txt"), kMarker);
  ASSERT_EQ(0, symlink(other.file("outside").c_str(), (site.root + "/out").c_str()));
  ASSERT_EQ(0, symlink((site.root + "/sub/a.txt").c_str(), (site.root + "/a-link.txt").c_str()));
  site.root = linked + "/www";
  site.write_conf("server.follow-symlink = \"disable\"\n");
  Embedded server(site);
  const struct {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/index.html", 200, site.page},
      {"/", 200, site.page},
      {"/sub/a.txt", 200, "sub-a"},
      {"/out/secret.txt", 403, ""},
      {"/a-link.txt", 403, ""},
      {"/../marker.txt", 404, ""},
  };
  Client c(site.port);
  for (const auto& k : cases) {
    c.send(std::string("GET ") + k.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = c.next();
    EXPECT_EQ(k.status, r.status) << k.path;
    if (k.status == 200) EXPECT_EQ(k.body, r.body) << k.path;
    EXPECT_EQ(std::string::npos, r.body.find(kMarker)) << k.path;
  }
}
