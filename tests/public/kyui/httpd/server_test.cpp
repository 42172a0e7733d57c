#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/cgi.h"
#include "public/kyui/httpd/httpd.h"
#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

extern char** environ;

namespace {

using namespace httpd_test;

struct RawCase {
  const char* request;
  int status;
  bool closed;            // the server closes after the response
  const char* header;     // a header to check, or null
  const char* value;
};

const RawCase kRawCases[] = {
    {"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, "content-type", "text/html"},
    {"GET /index.html HTTP/1.0\r\n\r\n", 200, true, "content-length", "19"},
    {"GET /index.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, false, "connection", "keep-alive"},
    {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, "accept-ranges", "bytes"},
    {"GET /sub HTTP/1.1\r\nHost: Example.ORG\r\n\r\n", 301, false, "location", "http://example.org/sub/"},
    {"GET /sub?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", 301, false, "location", "http://h/sub/?a=1"},
    {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404, false, "content-type", "text/html"},
    {"GET /sub/a.txt/more/parts HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, "content-length", "5"},
    {"GET /sub/none/x HTTP/1.1\r\nHost: x\r\n\r\n", 404, false, nullptr, nullptr},
    {"HEAD /big.bin HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, "content-length", "200000"},
    {"GET /empty.txt HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, "content-length", "0"},
    {"PUT /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 403, false, nullptr, nullptr},  // no module takes it
    {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 200, false, "allow", "OPTIONS, GET, HEAD, POST"},
    {"GET / HTTP/1.1\r\n\r\n", 400, true, nullptr, nullptr},
    {"GET / HTTP/1.2\r\nHost: x\r\n\r\n", 505, true, nullptr, nullptr},
    {"BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 501, true, nullptr, nullptr},
    {"POST /index.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 411, true, nullptr, nullptr},
    {"POST /index.html HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", 417, true,
     nullptr, nullptr},
    {"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 200, false, nullptr, nullptr},
    {"GET /index.html HTTP/1.1\r\nHost: x\r\nRange: bytes=0-4\r\n\r\n", 206, false, "content-range",
     "bytes 0-4/19"},
};

void check_raw_case(Client& c, const RawCase& rc) {
  bool head = strncmp(rc.request, "HEAD", 4) == 0;
  c.send(rc.request);
  Response r = c.next(head);
  EXPECT_EQ(rc.status, r.status) << rc.request;
  EXPECT_EQ(rc.closed, r.closed) << rc.request;
  if (rc.header) EXPECT_EQ(rc.value, r.header(rc.header)) << rc.request;
  if (!rc.closed) EXPECT_FALSE(c.closed_within(50)) << rc.request;
}

}  // namespace

TEST(HttpdServerPeer, RawRequestTableOverTcp) {
  Site site;
  Embedded server(site);
  for (const RawCase& rc : kRawCases) {
    Client c(site.port);
    check_raw_case(c, rc);
  }
}

// A path whose look-up fails for another reason than a missing or forbidden name (here a
// loop of symbolic links) is 500, and the log line says why.
TEST(HttpdServerPeer, ALookUpThatFailsOtherwiseIs500WithItsReason) {
  Site site;
  ASSERT_EQ(0, symlink((site.root + "/loop-b").c_str(), (site.root + "/loop-a").c_str()));
  ASSERT_EQ(0, symlink((site.root + "/loop-a").c_str(), (site.root + "/loop-b").c_str()));
  Embedded server(site);
  Client c(site.port);
  c.send("GET /loop-a HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(500, c.next().status);
  const std::string line = std::string("file not found ... or so:  ") + strerror(ELOOP) + " /loop-a -> " + site.root +
                           "/loop-a \n";
  EXPECT_NE(std::string::npos, site.error_log().find(line)) << site.error_log();
}

TEST(HttpdServerPeer, RawRequestTableOverSocketpairInOneShotMode) {
  Site site;
  ASSERT_EQ(0, listen(site.reserved.fd, 1));  // another server has the port: one connection needs none
  for (const RawCase& rc : kRawCases) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    int in = dup(sv[1]);  // without close-on-exec: the child's standard input
    close(sv[1]);
    std::thread child([&] {
      run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-1", "-f", site.conf_path}, nullptr, in);
      close(in);
    });
    {
      Client c(sv[0], true);
      bool head = strncmp(rc.request, "HEAD", 4) == 0;
      c.send(rc.request);
      Response r = c.next(head);
      EXPECT_EQ(rc.status, r.status) << rc.request;
      if (rc.header && rc.status != 301) EXPECT_EQ(rc.value, r.header(rc.header)) << rc.request;
      shutdown(c.fd, SHUT_WR);
      EXPECT_TRUE(c.closed_within(10000)) << rc.request;
    }
    child.join();
  }
}

// A connection handed over on standard input belongs to the listening socket of its local
// address: the block of a further socket applies to it, not the first socket's options.
TEST(HttpdServerPeer, OneShotConnectionTakesTheSocketOfItsLocalAddress) {
  Site site;
  zxtest::writeFile(site.root + "/which.txt", "first");
  zxtest::writeFile(site.dir.file("other/which.txt"), "further");
  // A connection whose local end is 127.0.0.1:further, made before the server binds it.
  ReservedPort further;
  ASSERT_EQ(0, listen(further.fd, 1));
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(further.port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to));
  int in = accept(further.fd, nullptr, nullptr);  // without close-on-exec: the child's input
  ASSERT_GE(in, 0);
  close(further.fd);
  further.fd = -1;
  site.write_conf("$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(further.port) + "\" {\n" +
                  "  server.document-root = \"" + site.dir.file("other") + "\"\n}\n");
  std::thread child([&] {
    run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-1", "-f", site.conf_path}, nullptr, in);
    close(in);
  });
  {
    Client c(client, true);
    c.send("GET /which.txt HTTP/1.0\r\n\r\n");
    Response r = c.next();
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("further", r.body);
    EXPECT_TRUE(c.closed_within(10000));
  }
  child.join();
  EXPECT_EQ(std::string::npos, site.error_log().find("no sockets configured"));
}

TEST(HttpdServerPeer, HostileRequestsNeverLeaveTheRoot) {
  Site site("server.max-request-size = 1\n");
  Embedded server(site);
  struct { std::string request; int status; } cases[] = {
      {"GET /../marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /../wwwmarker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /%2e%2e/marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /%2E%2E%2Fmarker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /..%2fmarker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /sub/..%2f..%2fmarker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /%252e%252e/marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /..\\marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /sub\\..\\..\\marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /..%5cmarker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {std::string("GET /../marker.txt\0.html HTTP/1.1\r\nHost: x\r\n\r\n", 46), 400},
      {"GET /..%00/marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET http://x/../marker.txt HTTP/1.1\r\nHost: y\r\n\r\n", 404},
      {"GET http://x/%2e%2e/%2e%2e/marker.txt HTTP/1.1\r\n\r\n", 404},
      {"GET ../marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET //../marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /./.././marker.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"GET /index.html HTTP/1.1\r\nHost: x\r\n" + std::string(65537, 'a'), 414},
      {"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n", 413},
      {"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 9223372036854775808\r\n\r\n", 413},
      {"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
      {"POST /index.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"GET /index.html HTTP/1.2\r\nHost: x\r\n\r\n", 505},
  };
  for (auto& c : cases) {
    Client cl(site.port);
    cl.send(c.request);
    Response r = cl.next();
    EXPECT_EQ(c.status, r.status) << c.request.substr(0, 80);
    EXPECT_EQ(std::string::npos, r.body.find(kMarker)) << c.request.substr(0, 80);
    if (c.status != 404) EXPECT_TRUE(r.closed) << c.request.substr(0, 80);
  }
}

TEST(HttpdServerPeer, OversizeBodyAnsweredBeforeItIsSent) {
  Site site("server.max-request-size = 1\n");
  Embedded server(site);
  Client c(site.port);
  c.send("POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");  // no body follows
  Response r = c.next();
  EXPECT_EQ(413, r.status);
  EXPECT_TRUE(r.closed);
}

TEST(HttpdServerPeer, SeventeenRequestsOnOneConnectionAndPipelining) {
  Site site;
  Embedded server(site);
  Client c(site.port);
  for (int i = 1; i <= 17; ++i) {
    c.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = c.next();
    EXPECT_EQ(200, r.status) << i;
    EXPECT_EQ(site.page, r.body) << i;
    EXPECT_EQ(i == 17, r.closed) << i;
    EXPECT_EQ(i == 17 ? "close" : "(none)", r.header("connection")) << i;
  }
  Client p(site.port);
  p.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\nGET /sub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  Response a = p.next(), b = p.next(), d = p.next();
  EXPECT_EQ(site.page, a.body);
  EXPECT_EQ("sub-a", b.body);
  EXPECT_EQ(404, d.status);
  EXPECT_TRUE(d.closed);
}

TEST(HttpdServerPeer, CurlRangesConditionsAndErrorDocuments) {
  Site site("server.errorfile-prefix = \"" + std::string() + "\"\n");
  site.write_conf("server.errorfile-prefix = \"" + site.root + "/errors/\"\n");
  Embedded server(site);
  auto curl = [&](const std::vector<std::string>& args) {
    std::vector<std::string> full = {"curl", "-s", "-g", "--max-time", "10"};
    full.insert(full.end(), args.begin(), args.end());
    std::string out;
    run_program(full, &out);
    return out;
  };
  const std::string fmt = "%{http_code} %{size_download}";
  const std::string page = site.url("/index.html");
  EXPECT_EQ("206 1", curl({"-o", "/dev/null", "-w", fmt, "-r", "0-0", page}));
  EXPECT_EQ("206 5", curl({"-o", "/dev/null", "-w", fmt, "-r", "-5", page}));
  EXPECT_EQ("o</html>\n", curl({"-r", "-9", page}));
  EXPECT_EQ("206 19", curl({"-o", "/dev/null", "-w", fmt, "-r", "-50", page}));  // the whole file
  EXPECT_EQ("416", curl({"-o", "/dev/null", "-w", "%{http_code}", "-r", "30-", page}));
  std::string multi = curl({"-i", "-r", "0-1,5-6", page});
  EXPECT_NE(std::string::npos, multi.find("multipart/byteranges; boundary=fkj49sn38dcn3"));
  EXPECT_NE(std::string::npos, multi.find("Content-Range: bytes 0-1/19\r\nContent-Type: text/html\r\n\r\n<h"));
  EXPECT_NE(std::string::npos, multi.find("Content-Range: bytes 5-6/19"));
  EXPECT_NE(std::string::npos, multi.find("\r\n--fkj49sn38dcn3--\r\n"));
  EXPECT_EQ(site.big.substr(100000, 1000), curl({"-r", "100000-100999", site.url("/big.bin")}));

  std::string head = curl({"-I", page});
  auto field = [&](const std::string& name) {
    size_t at = head.find(name + ": ");
    if (at == std::string::npos) return std::string();
    size_t end = head.find("\r\n", at);
    return head.substr(at + name.size() + 2, end - at - name.size() - 2);
  };
  const std::string etag = field("ETag"), lm = field("Last-Modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(lm.empty());
  EXPECT_EQ("19", field("Content-Length"));
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-None-Match: " + etag, page}));
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-None-Match: \"x\", " + etag, page}));
  {
    // a 304 carries no length of a body
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag + "\r\n\r\n");
    const Response r = c.next();
    EXPECT_EQ(304, r.status);
    EXPECT_EQ("(none)", r.header("content-length"));
    EXPECT_EQ(etag, r.header("etag"));
  }
  EXPECT_EQ("412", curl({"-o", "/dev/null", "-w", "%{http_code}", "-d", "x", "-H", "If-None-Match: " + etag, page}));
  EXPECT_EQ("200 19", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-None-Match: \"other\"", page}));
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: " + lm, page}));
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: " + lm + "; length=19", page}));
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT", page}));
  EXPECT_EQ("200 19", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT", page}));
  // other spellings of the date form: a day without its zero, names in full, any case
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: Fri, 1 Jan 2100 00:00:00 GMT", page}));
  EXPECT_EQ("304 0", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: FRI, 1 january 2100 0:0:0 GMT", page}));
  EXPECT_EQ("200 19", curl({"-o", "/dev/null", "-w", fmt, "-H", "If-Modified-Since: Friday, 01 January 2100 00:00:00 GMT", page}));  // 30 or more
  EXPECT_EQ("200 19", curl({"-o", "/dev/null", "-w", fmt, "-r", "0-0", "-H", "If-Range: Thu, 01 Jan 1970 00:00:01 GMT", page}));
  EXPECT_EQ("206 1", curl({"-o", "/dev/null", "-w", fmt, "-r", "0-0", "-H", "If-Range: " + etag, page}));
  EXPECT_EQ("206 1", curl({"-o", "/dev/null", "-w", fmt, "-r", "0-0", "-H", "If-Range: " + lm, page}));
  EXPECT_EQ("200 0", curl({"-o", "/dev/null", "-w", fmt, "-I", page}));

  EXPECT_EQ("301 " + site.url("/sub/"), curl({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", site.url("/sub")}));
  // Without Host (HTTP/1.0 by hand) the location names the listening address and port.
  Client c(site.port);
  c.send("GET /sub HTTP/1.0\r\n\r\n");
  Response r = c.next();
  EXPECT_EQ(301, r.status);
  std::string loc = r.header("location");
  EXPECT_NE(std::string::npos, loc.find(":" + std::to_string(site.port) + "/sub/")) << loc;

  EXPECT_EQ("<p>custom not found</p> 404", curl({"-w", " %{http_code}", site.url("/missing")}));
  std::string untaken = curl({"-X", "DELETE", site.url("/index.html")});
  EXPECT_NE(std::string::npos, untaken.find("<title>403 - Forbidden</title>")) << untaken;
}

TEST(HttpdServerPeer, DripFeedersAreCutWhileOthersAreServed) {
  Site site("server.max-read-idle = 2\n");
  Embedded server(site);
  std::vector<std::unique_ptr<Client>> drips;
  for (int i = 0; i < 200; ++i) {
    // from ten addresses: one address alone may not hold more than 32 connections
    const std::string from = "127.0.0." + std::to_string(2 + i % 10);
    drips.emplace_back(new Client(site.port, from.c_str()));
    ASSERT_GE(drips.back()->fd, 0);
    drips.back()->send("GET /index.html HTTP/1.1\r\n");
  }
  auto start = Clock::now();
  int served = 0;
  // The drips the server has closed by now.
  auto cut_now = [&] {
    int n = 0;
    for (auto& d : drips) {
      while (!d->eof && read_some(d->fd, &d->buf, &d->eof, 0)) {
      }
      n += d->eof ? 1 : 0;
    }
    return n;
  };
  // One header byte every half second from each: never a whole header. Ends once all
  // of them are cut and others were served meanwhile, or after six seconds.
  while (Clock::now() - start < std::chrono::seconds(6) && (served < 4 || cut_now() < 200)) {
    for (auto& d : drips) send_all(d->fd, "X");
    std::string out;
    std::vector<std::string> args = {"curl", "-s", "--max-time", "3", "-o", "/dev/null", "-w", "%{http_code}",
                                     site.url("/index.html")};
    run_program(args, &out);
    if (out == "200") ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GE(served, 4);
  int cut = 0;
  for (auto& d : drips) cut += d->closed_within(1000) ? 1 : 0;
  EXPECT_EQ(200, cut);
}

TEST(HttpdServerPeer, IdleKeepAliveClosesAfterFiveSeconds) {
  Site site;
  Embedded server(site);
  Client c(site.port);
  c.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(200, c.next().status);
  EXPECT_FALSE(c.closed_within(3500));
  EXPECT_TRUE(c.closed_within(5000));
}

TEST(HttpdServerPeer, SlowBodyIsCut) {
  Site site("server.max-read-idle = 1\n");
  Embedded server(site);
  Client c(site.port);
  c.send("POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  bool closed = false;
  for (int i = 0; i < 12 && !closed; ++i) {
    send_all(c.fd, "y");  // one byte every half second keeps the read idle time short
    closed = c.closed_within(500);
  }
  EXPECT_TRUE(closed);
}

TEST(HttpdServerPeer, StandaloneSignalsAndOptions) {
  Site site;
  pid_t pid = spawn_server(site.conf_path);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_port(site.port, true));
  Client busy(site.port);  // an open connection keeps the graceful stop waiting
  busy.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(200, busy.next().status);
  kill(pid, SIGINT);
  EXPECT_TRUE(wait_for_port(site.port, false));  // listening socket closed at once
  int status = 0;
  EXPECT_FALSE(exited_within(pid, 300, &status));
  kill(pid, SIGINT);
  ASSERT_TRUE(exited_within(pid, 5000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::string::npos, site.error_log().find("[note] graceful shutdown started"));

  // A graceful stop with no connection ends by itself.
  pid = spawn_server(site.conf_path);
  ASSERT_TRUE(wait_for_port(site.port, true));
  kill(pid, SIGINT);
  ASSERT_TRUE(exited_within(pid, 5000, &status));

  std::string out;
  EXPECT_EQ(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-t", "-f", site.conf_path}, &out));
  EXPECT_EQ("Syntax OK\n", out);
  EXPECT_EQ(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-p", "-f", site.conf_path}, &out));
  EXPECT_NE(std::string::npos, out.find("server.document-root"));
  EXPECT_EQ(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-v"}, &out));
  EXPECT_EQ("httpd/1.0.0 - an embedded web server\nBuild-Date: Aug  4 2019 16:15:25\n", out);
  EXPECT_EQ(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-V"}, &out));
  EXPECT_NE(std::string::npos, out.find("\nEvent Handlers:\n\n\t+ select (generic)\n"));
  EXPECT_EQ(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-h"}, &out));
  EXPECT_EQ(0u, out.find("httpd/1.0.0 (Aug  4 2019 16:15:25) - an embedded web server\nusage:\n"));
  EXPECT_NE(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-Z"}, &out));
  EXPECT_NE(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D"}, &out));  // no configuration
}

// What the start-up refuses or reports before it serves, checked without opening a socket
// ("-t" alone, or "-tt" up to the modules' defaults): each case's output holds its line and
// the run's result is as given.
TEST(HttpdServerPeer, StartUpChecksTheirLinesAndResults) {
  const struct {
    std::vector<std::string> options;
    const char* conf;     // after the site's own lines; null: no document root at all
    bool ok;
    const char* line;     // expected in the output
    const char* absent;   // never in the output, or null
  } cases[] = {
      {{"-i", "abc", "-t"}, "", false, "Invalid idle timeout value: abc", "Syntax OK"},
      {{"-i", "-5", "-t"}, "", false, "Invalid idle timeout value: -5", "Syntax OK"},
      {{"-i", "", "-t"}, "", false, "Invalid idle timeout value:", "Syntax OK"},
      {{"-i", "0", "-t"}, "", true, "Syntax OK", "Invalid"},
      {{"-i", "0x10", "-t"}, "", true, "Syntax OK", "Invalid"},  // read in C notation
      {{"-t", "-f", "@CONF@"}, "", false, "Can only read one config file.", "Syntax OK"},
      {{"-tt"}, nullptr, false, "a default document-root has to be set", nullptr},
      {{"-tt"}, "server.max-connections = 3000\nserver.max-fds = 4096\n", true,
       "can't have more connections than fds/2:  3000 4096", nullptr},
      {{"-tt"}, "foo.bar = 1\nvar.mine = 2\n", true, "WARNING: unknown config-key: foo.bar (ignored)", "var.mine"},
      {{"-tt"}, "server.event-handler = \"epoll\"\n", false,
       "the selected event-handler in unknown or not supported:", nullptr},
  };
  for (const auto& c : cases) {
    Site site;
    if (c.conf) {
      site.write_conf(c.conf);
    } else {
      zxtest::writeFile(site.conf_path, "server.port = " + std::to_string(site.port) + "\n");
    }
    std::string command = zxtest::binaryPath(ZX_HTTPD_BIN);
    for (std::string o : c.options) {
      if (o == "@CONF@") o = site.conf_path;
      command += " '" + o + "'";
    }
    command += " -f '" + site.conf_path + "' 2>&1";
    std::string out;
    const int rc = run_program({"sh", "-c", command}, &out);
    EXPECT_EQ(c.ok, rc == 0) << command << "\n" << out;
    EXPECT_NE(std::string::npos, out.find(c.line)) << command << "\n" << out;
    if (c.absent) {
      EXPECT_EQ(std::string::npos, out.find(c.absent)) << command << "\n" << out;
    }
    EXPECT_EQ(1u, [&] {
      size_t n = 0;
      for (size_t at = 0; (at = out.find(c.line, at)) != std::string::npos; at += 1) ++n;
      return n;
    }()) << command << "\n" << out;
  }
}

TEST(HttpdServerPeer, PortInUseGivesMinus9999) {
  Site site;
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;  // beside the site's reservation; listening is what takes the port
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(site.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(holder, 1));
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-9999, httpd::httpd_last_result());
  close(holder);
  sigset_t mask;  // the calling thread's signal mask is given back
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(HttpdServerPeer, EmbeddedRunsTwiceAndLeavesTheProcessAlone) {
  setlocale(LC_ALL, "C.UTF-8");
  std::string locale_before = setlocale(LC_ALL, nullptr);
  struct sigaction before[5];
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD};
  for (int i = 0; i < 5; ++i) sigaction(sigs[i], nullptr, &before[i]);
  struct stat in_before, out_before;
  fstat(0, &in_before);
  fstat(1, &out_before);
  srand(1234);
  int expect[3];
  for (int& v : expect) v = rand();
  srand(1234);
  for (int run = 0; run < 2; ++run) {
    Site site;
    {
      Embedded server(site);
      Client c(site.port);
      c.send("GET /index.html HTTP/1.0\r\n\r\n");
      EXPECT_EQ(site.page, c.next().body) << run;
    }
    EXPECT_EQ(0, httpd::httpd_last_result());
    EXPECT_TRUE(wait_for_port(site.port, false));
  }
  for (int v : expect) EXPECT_EQ(v, rand());
  EXPECT_EQ(locale_before, setlocale(LC_ALL, nullptr));
  for (int i = 0; i < 5; ++i) {
    struct sigaction now;
    sigaction(sigs[i], nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(before[i].sa_handler), reinterpret_cast<void*>(now.sa_handler)) << sigs[i];
  }
  struct stat in_after, out_after;
  fstat(0, &in_after);
  fstat(1, &out_after);
  EXPECT_EQ(in_before.st_ino, in_after.st_ino);
  EXPECT_EQ(out_before.st_ino, out_after.st_ino);
  setlocale(LC_ALL, "C");
}

namespace {

// What the fault hook throws: a broken invariant's fault, or an exception the server's code
// could let out (memory exhausted, a library's error, anything at all).
enum FaultKind { kInvariant, kNoMemory, kLibraryError, kAnything };
std::atomic<int> g_fault_kind{kInvariant};
std::atomic<httpd::httpd_cgi_request*> g_held{nullptr};  // a request left unanswered

void fault_in_hook(httpd::httpd_cgi_request* r) {
  if (strstr(r->script_filename, "/hold.cgi")) {
    g_held = r;
    return;
  }
  httpd::httpd_cgi_answer(r, nullptr, 0);  // the application's side is done; the server's fails
  switch (g_fault_kind.load()) {
    case kInvariant:
      httpd::server_fatal("public/kyui/httpd/mod_cgi", 1, "assertion failed: a test's fault");
    case kNoMemory:
      throw std::bad_alloc();
    case kLibraryError:
      throw std::runtime_error("a library gave up");
    default:
      throw 7;
  }
}

// The eventfds open in this process.
int open_eventfds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
      if (len > 0 && std::string(target, static_cast<size_t>(len)) == "anon_inode:[eventfd]") ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace

// A fault met on the embedded server's thread, whatever its kind, ends that server's run:
// the program around it goes on, the port and the open connections are let go, the log says
// so (with the exception's text where it has one), and the next start serves on the same port.
TEST(HttpdServerPeer, AnInternalFaultEndsTheEmbeddedServerNotTheProgram) {
  Site site("server.modules = ( \"mod_cgi\" )\ncgi.assign = ( \".cgi\" => \"\" )\n");
  zxtest::writeFile(site.root + "/fault.cgi", "");
  httpd::httpd_set_cgi_hook(fault_in_hook);
  const struct {
    FaultKind kind;
    const char* line;
  } cases[] = {{kInvariant, "an internal fault stopped the server \n"},
               {kNoMemory, "an internal fault stopped the server: std::bad_alloc \n"},
               {kLibraryError, "an internal fault stopped the server: a library gave up \n"},
               {kAnything, "an internal fault stopped the server \n"}};
  for (const auto& k : cases) {
    g_fault_kind = k.kind;
    remove(site.dir.file("error.log").c_str());
    std::thread thread([&] { httpd::httpd_start(site.conf_path.c_str()); });
    ASSERT_TRUE(wait_for_port(site.port, true));
    Client idle(site.port);
    Client c(site.port);
    c.send("GET /fault.cgi HTTP/1.1\r\nHost: x\r\n\r\n");
    thread.join();
    EXPECT_EQ(-1, httpd::httpd_last_result()) << k.kind;
    EXPECT_TRUE(c.closed_within(2000)) << k.kind;
    EXPECT_TRUE(idle.closed_within(2000)) << k.kind;
    EXPECT_NE(std::string::npos, site.error_log().find(k.line)) << k.kind << "\n" << site.error_log();
    EXPECT_TRUE(wait_for_port(site.port, false)) << k.kind;
  }
  httpd::httpd_set_cgi_hook(nullptr);
  {
    Embedded again(site);
    Client d(site.port);
    d.send("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(site.page, d.next().body);
  }
  EXPECT_EQ(0, httpd::httpd_last_result());
}

// A CGI request still waiting for its answer when a fault ends the run: its record's
// eventfd stays with the record, so the answer that comes later wakes that eventfd and no
// descriptor the program opened since, and closes it as the last side to let go.
TEST(HttpdServerPeer, AnAnswerAfterAFaultWritesIntoNoOtherDescriptor) {
  Site site("server.modules = ( \"mod_cgi\" )\ncgi.assign = ( \".cgi\" => \"\" )\n");
  zxtest::writeFile(site.root + "/fault.cgi", "");
  zxtest::writeFile(site.root + "/hold.cgi", "");
  g_fault_kind = kInvariant;
  g_held = nullptr;
  httpd::httpd_set_cgi_hook(fault_in_hook);
  const int eventfds_before = open_eventfds();
  std::thread thread([&] { httpd::httpd_start(site.conf_path.c_str()); });
  ASSERT_TRUE(wait_for_port(site.port, true));
  Client waiting(site.port);
  waiting.send("GET /hold.cgi HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!g_held && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(nullptr, g_held.load());
  Client c(site.port);
  c.send("GET /fault.cgi HTTP/1.1\r\nHost: x\r\n\r\n");
  thread.join();
  httpd::httpd_set_cgi_hook(nullptr);
  ASSERT_EQ(-1, httpd::httpd_last_result());
  EXPECT_TRUE(waiting.closed_within(2000));
  // the program opens descriptors of its own, which take the lowest free numbers
  std::vector<int> pairs;
  for (int i = 0; i < 32; ++i) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
    pairs.push_back(sv[0]);
    pairs.push_back(sv[1]);
  }
  EXPECT_EQ(eventfds_before + 1, open_eventfds());  // the record's, still open
  char* body = static_cast<char*>(malloc(4));
  memcpy(body, "late", 4);
  httpd::httpd_cgi_answer(g_held.exchange(nullptr), body, 4);
  for (int fd : pairs) {
    char byte;
    EXPECT_EQ(-1, recv(fd, &byte, 1, MSG_DONTWAIT)) << "descriptor " << fd << " got the answer's wake-up";
  }
  for (int fd : pairs) close(fd);
  EXPECT_EQ(eventfds_before, open_eventfds());  // closed by the answer, the last side
}

// Clients that stop reading a long file and reset the connection: the server's next write
// finds the peer gone, which must end that connection and not the program the server is
// embedded in (SIGPIPE keeps its default action in this test).
TEST(HttpdServerPeer, EmbeddedServerOutlivesClientsThatLeaveMidFile) {
  ASSERT_EQ(SIG_DFL, signal(SIGPIPE, SIG_DFL));
  Site site;
  zxtest::writeFile(site.root + "/long.bin", std::string(32u << 20, 'x'));
  Embedded server(site);
  for (int round = 0; round < 20; ++round) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(site.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    const char req[] = "GET /long.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof req - 1), write(fd, req, sizeof req - 1));
    shutdown(fd, SHUT_WR);  // the server's end is left half-open, as a client's at its exit
    char buf[65536];
    size_t got = 0;
    while (got < (1u << 20) + static_cast<size_t>(round) * 65536) {
      ssize_t r = read(fd, buf, sizeof buf);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    close(fd);  // unread bytes: the peer resets
  }
  Client c(site.port);
  c.send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(site.page, c.next().body);
}

// A file cut short while it is being sent ends its response at the new end: the
// connection closes and the log says why; the server goes on serving.
TEST(HttpdServerPeer, AFileShrunkMidResponseEndsTheConnection) {
  Site site;
  const std::string path = site.root + "/long.bin";
  zxtest::writeFile(path, std::string(32u << 20, 'x'));
  Embedded server(site);
  Client c(site.port);
  c.send("GET /long.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  while (c.buf.size() < (1u << 20) && c.fill()) {
  }
  ASSERT_GE(c.buf.size(), 1u << 20);
  ASSERT_EQ(0, truncate(path.c_str(), 2 << 20));
  EXPECT_TRUE(c.closed_within(10000));
  EXPECT_LT(c.buf.size(), 32u << 20);
  EXPECT_GE(c.buf.size(), 2u << 20);
  EXPECT_NE(std::string::npos, site.error_log().find("file was shrinked")) << site.error_log();
  Client d(site.port);
  d.send("GET /index.html HTTP/1.0\r\n\r\n");
  EXPECT_EQ(site.page, d.next().body);
}

TEST(HttpdServerPeer, GracefulEmbeddedStopWaitsForConnections) {
  Site site;
  std::thread t([&] { httpd::httpd_start(site.conf_path.c_str()); });
  ASSERT_TRUE(wait_for_port(site.port, true));
  {
    Client c(site.port);
    c.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(200, c.next().status);
    httpd::httpd_stop(true);
    EXPECT_TRUE(wait_for_port(site.port, false));
    c.send("GET /sub/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");  // still served
    EXPECT_EQ("sub-a", c.next().body);
  }
  t.join();
}

TEST(HttpdServerPeer, ErrorHandlersOnAFurtherSocket) {
  Site site;
  const int second = free_port(), third = free_port();
  site.write_conf("server.error-handler-404 = \"/index.html\"\n"
                  "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(second) + "\" {\n"
                  "  server.error-handler = \"/index.html\"\n}\n"
                  "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(third) + "\" {\n"
                  "  server.error-handler-404 = \"/gone.html\"\n}\n");
  Embedded server(site);
  struct { int port; int status; bool page; } cases[] = {
      {site.port, 200, true},  // the 404 handler answers with its own status
      {second, 404, true},     // the full handler keeps the error status
      {third, 404, false},     // a missing handler: the error page
  };
  for (auto& c : cases) {
    ASSERT_TRUE(wait_for_port(c.port, true));
    Client cl(c.port);
    cl.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
    Response r = cl.next();
    EXPECT_EQ(c.status, r.status) << c.port;
    EXPECT_EQ(c.page, r.body == site.page) << c.port;
  }
}

// Without "server.bind" the default socket is named by a colon and its port (it still
// listens on loopback only): a block for that name is its own, not a second socket.
TEST(HttpdServerPeer, TheDefaultSocketIsNamedByColonAndPort) {
  Site site;
  site.write_conf("$SERVER[\"socket\"] == \":" + std::to_string(site.port) + "\" {\n"
                  "  server.error-handler-404 = \"/index.html\"\n}\n");
  Embedded server(site);
  Client c(site.port);
  c.send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  Response r = c.next();
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(site.page, r.body);
}

// "server.use-ipv6" without an address is warned about (and stays on loopback).
TEST(HttpdServerPeer, Ipv6WithoutAnAddressIsWarnedAbout) {
  Site site("server.use-ipv6 = \"enable\"\n");
  std::string out;
  const std::string command = zxtest::binaryPath(ZX_HTTPD_BIN) + " -tt -f " + site.conf_path + " 2>&1";
  EXPECT_EQ(0, run_program({"sh", "-c", command}, &out));
  EXPECT_NE(std::string::npos, out.find("warning: please use server.use-ipv6 only for hostnames, not without "
                                        "server.bind / empty address")) << out;
}

// The error handler's answer to a request that needs a login keeps the challenge, so that
// the browser can still ask for the password.
TEST(HttpdServerPeer, TheErrorHandlersAnswerToA401KeepsTheChallenge) {
  Site site;
  zxtest::writeFile(site.dir.file("htpasswd"), "erin:door\n");
  site.write_conf("server.modules = ( \"mod_auth\" )\nauth.backend = \"plain\"\n"
                  "auth.backend.plain.userfile = \"" + site.dir.file("htpasswd") + "\"\n"
                  "auth.require = ( \"/sub/\" => ( \"method\" => \"basic\", \"realm\" => \"Private\", "
                  "\"require\" => \"valid-user\" ) )\nserver.error-handler = \"/index.html\"\n");
  Embedded server(site);
  Client c(site.port);
  c.send("GET /sub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  Response r = c.next();
  EXPECT_EQ(401, r.status);
  EXPECT_EQ(site.page, r.body);
  EXPECT_EQ("Basic realm=\"Private\", charset=\"UTF-8\"", r.header("www-authenticate"));
}

// With a wildcard bind, the redirect of a request without Host names the address that
// this client reached, whatever an earlier client reached. In a network namespace of the
// test's own, where the name look-ups of the addresses reach no one.
TEST(HttpdServerPeer, RedirectsWithoutHostNameTheAddressEachClientReached) {
  bool isolated = false;
  std::thread t([&] {
    isolated = enter_own_network();
    if (!isolated) return;
    Site site("server.bind = \"0.0.0.0\"\n");
    Embedded server(site);
    for (const char* reached : {"127.0.0.2", "127.0.0.1", "127.0.0.3"}) {
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(site.port));
      inet_pton(AF_INET, reached, &a.sin_addr);
      char name[NI_MAXHOST];
      const sockaddr* sa = reinterpret_cast<sockaddr*>(&a);
      if (getnameinfo(sa, sizeof a, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0) {
        snprintf(name, sizeof name, "%s", reached);
      }
      Client c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), true);
      ASSERT_EQ(0, connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << reached;
      c.send("GET /sub?a=1 HTTP/1.0\r\n\r\n");
      Response r = c.next();
      EXPECT_EQ(301, r.status) << reached;
      const std::string want = "http://" + std::string(name) + ":" + std::to_string(site.port) + "/sub/?a=1";
      EXPECT_EQ(want, r.header("location")) << reached;
    }
  });
  t.join();
  if (!isolated) GTEST_SKIP() << "no network namespace of our own";
}
