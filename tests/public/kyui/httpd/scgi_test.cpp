/*
 * Runs the server inside the test process with SCGI routes to a Python back-end and checks both
 * ends: what the back-end received and what the client got. A test makes a site, starts the
 * back-end, writes the configuration and only then starts the server, which reads it at start-up.
 * The back-end echoes its variables as name=value lines, and the query string picks a special
 * answer. Files next to the recorded request or the gate let a test order the steps of the
 * back-end and the server instead of relying on delays.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/public/kyui/httpd/gateway_peers.h"
#include "tests/support/TestPaths.h"

// The SCGI gateway against a Python back-end on a Unix-domain socket and on TCP.
namespace {

using namespace httpd_test;
using gateway_test::ProcessGroup;

const std::string kScript = zxtest::sourcePath(ZX_HTTPD_TEST_DATA) + "/scgi_backend.py";

// Starts the back-end on a Unix-domain socket and returns once the socket is ready, so that a
// first request cannot come too early. With a record path the request's raw bytes are written
// there.
struct UnixBackend : ProcessGroup {
  UnixBackend(const std::string& path, const std::string& name, const std::string& record = "")
      : ProcessGroup({"/usr/bin/python3", kScript, "unix", path, name, record}) {
    EXPECT_TRUE(gateway_test::wait_for_unix(path));
  }
};

struct TcpBackend : ProcessGroup {
  // The TCP form waits for the port in the same way; the wait is itself a connection to the
  // back-end.
  TcpBackend(int port, const std::string& name) : ProcessGroup({"/usr/bin/python3", kScript, "tcp", std::to_string(port), name}) {
    EXPECT_TRUE(wait_for_port(port, true));
  }
};

// Builds one host of a route, with further options appended as text that has to begin with a
// comma. The local check is off, so a target needs no file under the document root to reach the
// back-end.
std::string host_entry(const std::string& label, const std::string& where, const std::string& more = "") {
  return "\"" + label + "\" => ( " + where + ", \"check-local\" => \"disable\"" + more + " )";
}

std::string conf(const std::string& routes) {
  return "server.modules = ( \"mod_scgi\" )\nscgi.server = ( " + routes + " )\n";
}

std::string sock_at(const std::string& path) { return "\"socket\" => \"" + path + "\""; }
std::string tcp_at(int port) { return "\"host\" => \"127.0.0.1\", \"port\" => " + std::to_string(port); }

Response get(int port, const std::string& target) {
  Client c(port);
  // Asks for the connection to be closed, so that each call stands alone and leaves no kept
  // connection behind.
  c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  return c.next();
}

// Finds a variable's value in the echoed lines. The newline put in front lets the first line match
// like the others, and a name matches only as a whole line start. For SCGI in "SCGI=1" the match
// is at 0, the value starts at 0 + 4 + 2 = 6 and is "1". A missing variable gives "(none)", a
// present but empty one "".
std::string var(const std::string& body, const std::string& name) {
  const std::string text = "\n" + body;
  const size_t at = text.find("\n" + name + "=");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + name.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST(HttpdScgi, NetstringAndBodyOfAPost) {
  // The site is declared first and so destroyed last: its directory outlives the server and the
  // back-end that use files in it.
  Site site;
  const std::string sock = site.dir.file("s.sock"), rec = site.dir.file("request.bin");
  UnixBackend backend(sock, "u", rec);
  site.write_conf(conf("\".scgi\" => ( " + host_entry("u", sock_at(sock)) + " )"));
  Embedded server(site);

  Client c(site.port);
  c.send("POST /a.scgi?q=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 12\r\nX-Extra: yes\r\n\r\nhello world!");
  Response r = c.next();
  ASSERT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("1", var(r.body, "_HALF_CLOSED"));  // the back-end saw the end of the body
  EXPECT_EQ("12", var(r.body, "body-bytes"));
  EXPECT_EQ("yes", var(r.body, "HTTP_X_EXTRA"));
  EXPECT_EQ("/a.scgi?q=1", var(r.body, "REQUEST_URI"));
  EXPECT_EQ("POST", var(r.body, "REQUEST_METHOD"));

  std::string raw;
  zxtest::readFile(rec, &raw);
  const size_t colon = raw.find(':');
  ASSERT_NE(std::string::npos, colon);
  // The header block is a netstring: its length in decimal, a colon, the block and a comma.
  const size_t n = std::stoul(raw.substr(0, colon));
  // The bytes are the digits with the colon (colon + 1), the block (n), the comma (1) and the body
  // (12), with nothing after them.
  ASSERT_EQ(colon + 1 + n + 1 + 12, raw.size());
  const std::string block = raw.substr(colon + 1, n);
  // SCGI wants CONTENT_LENGTH first. The NULs are added as single characters because a "\0"
  // directly before 12 in one literal would be read as the octal escape \012.
  const std::string first = std::string("CONTENT_LENGTH") + '\0' + "12" + '\0' + "SCGI" + '\0' + "1" + '\0' + "SERVER_SOFTWARE";
  EXPECT_EQ(first, block.substr(0, first.size()));
  // The last value ends in a NUL too, and that NUL is counted in the length.
  EXPECT_EQ('\0', block.back());
  EXPECT_EQ(",hello world!", raw.substr(colon + 1 + n));
}

TEST(HttpdScgi, GetOverTcpAndRoutes) {
  Site site;
  const int bport = free_port();
  TcpBackend backend(bport, "t");
  struct Case {
    const char* route;
    const char* target;
    const char* script;
    const char* pathinfo;
  };
  // A route with a leading slash is a prefix: it becomes the script name and the rest the path
  // info. A route with a dot matches the end of the path, so the whole path is the script name and
  // the path info is present but empty.
  const Case cases[] = {
      {"/app", "/app/x/y", "/app", "/x/y"},
      {".scgi", "/d/a.scgi", "/d/a.scgi", ""},
  };
  for (const Case& k : cases) {
    site.write_conf(conf("\"" + std::string(k.route) + "\" => ( " + host_entry("t", tcp_at(bport)) + " )"));
    // The routes are read at start-up, so each case has its own server; the back-end stays the
    // same for both.
    Embedded server(site);
    Response r = get(site.port, k.target);
    ASSERT_EQ(200, r.status) << k.target << site.error_log();
    EXPECT_EQ(k.script, var(r.body, "SCRIPT_NAME")) << k.target;
    EXPECT_EQ(k.pathinfo, var(r.body, "PATH_INFO")) << k.target;
    EXPECT_EQ("0", var(r.body, "CONTENT_LENGTH")) << k.target;
    EXPECT_EQ("1", var(r.body, "SCGI")) << k.target;
    EXPECT_EQ("GET", var(r.body, "REQUEST_METHOD")) << k.target;
  }
}

// Maps what the back-end sends to what the client sees. Output without a header is passed on whole
// as a 200 body, an answer refused for its lengths gives 502, and a connection closed before the
// header is complete gives 500. All rows use one server, so a bad answer must not keep the next
// request from being served.
TEST(HttpdScgi, AnswersOfTheBackend) {
  Site site;
  const std::string sock = site.dir.file("s.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(conf("\".scgi\" => ( " + host_entry("u", sock_at(sock)) + " )"));
  Embedded server(site);
  struct Case {
    const char* query;
    int status;
    const char* body;  // null: not looked at
  };
  const Case cases[] = {
      {"nohead", 200, "plain words without a header\nsecond line\n"},
      {"http404", 404, "missing"},
      {"location", 302, nullptr},
      {"lf", 201, "body-lf"},
      {"biglen", 502, nullptr},
      {"hugeheader", 502, nullptr},
      {"header40k", 502, nullptr},
      {"close", 500, nullptr},        // closed without a word
      {"partialhead", 500, nullptr},  // closed within its header
  };
  for (const Case& k : cases) {
    Response r = get(site.port, std::string("/a.scgi?") + k.query);
    EXPECT_EQ(k.status, r.status) << k.query;
    if (k.body) {
      EXPECT_EQ(k.body, r.body) << k.query;
    }
  }
  EXPECT_EQ("/elsewhere", get(site.port, "/a.scgi?location").header("location"));
  EXPECT_EQ("lf", get(site.port, "/a.scgi?lf").header("x-kind"));
  EXPECT_NE(std::string::npos, site.error_log().find("response headers too large for"));
}

TEST(HttpdScgi, SendfileAnswer) {
  Site site;
  const std::string sock = site.dir.file("s.sock");
  UnixBackend backend(sock, "u");
  // The server acts on the back-end's file header only where the host allows it.
  site.write_conf(conf("\".scgi\" => ( " + host_entry("u", sock_at(sock), ", \"x-sendfile\" => \"enable\"") + " )"));
  Embedded server(site);
  Response r = get(site.port, "/a.scgi?sendfile");
  EXPECT_EQ(200, r.status) << site.error_log();
  // The body is the site's page, so it came from the file the back-end named.
  EXPECT_EQ(site.page, r.body);
}

TEST(HttpdScgi, ChunkedRequestNeedsALength) {
  Site site;
  const std::string sock = site.dir.file("s.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(conf("\".scgi\" => ( " + host_entry("u", sock_at(sock)) + " )"));
  Embedded server(site);
  Client c(site.port);
  c.send("POST /a.scgi HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(411, c.next().status);
  // The refusal concerned that request alone, and the host still takes the next one.
  EXPECT_EQ(200, get(site.port, "/a.scgi").status);
}

// A request without a body that carries a Transfer-Encoding (here one an earlier module
// added; the request parser refuses a client's) is refused: the back-end could not be told
// the body's length.
TEST(HttpdScgi, TransferEncodingWithoutALengthIsRefused) {
  Site site;
  const std::string sock = site.dir.file("s.sock");
  UnixBackend backend(sock, "u");
  // mod_setenv is listed before mod_scgi, so the field is already added when the gateway handles
  // the request. The condition limits it to one path, which leaves /a.scgi as a control.
  site.write_conf("server.modules = ( \"mod_setenv\", \"mod_scgi\" )\n"
                  "$HTTP[\"url\"] == \"/te/a.scgi\" { setenv.add-request-header = ( \"Transfer-Encoding\" => \"chunked\" ) }\n"
                  "scgi.server = ( \".scgi\" => ( " + host_entry("u", sock_at(sock)) + " ) )\n");
  Embedded server(site);
  Client c(site.port);
  c.send("GET /te/a.scgi HTTP/1.1\r\nHost: x\r\n\r\n");
  Response r = c.next(false, 5);
  EXPECT_EQ(411, r.status) << site.error_log();
  EXPECT_TRUE(c.closed_within(5000));  // keep-alive off
  EXPECT_EQ(200, get(site.port, "/a.scgi").status);
}

TEST(HttpdScgi, RefusingBackendEndsIn503WhileOthersAreServed) {
  Site site;
  // Nothing listens on this port, so a connection to it is refused.
  const int dead = free_port();
  const std::string sock = site.dir.file("s.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(conf("\"/down\" => ( " + host_entry("d", tcp_at(dead), ", \"disable-time\" => 1") + " ), \".scgi\" => ( " +
                       host_entry("u", sock_at(sock)) + " )"));
  Embedded server(site);
  // the back-end holds this answer until the gate is there
  const std::string gate = site.dir.file("gate");
  Client other(site.port);
  other.send("GET /a.scgi?hold=" + gate + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // The held request has to be at the back-end before the other route fails, or the test would not
  // show that the two overlap.
  ASSERT_TRUE(gateway_test::wait_for_file(gate + ".arrived"));
  EXPECT_EQ(503, get(site.port, "/down/x").status);
  EXPECT_FALSE(other.fill(0)) << other.buf;  // not behind the held answer: that one is still held
  zxtest::writeFile(gate, "");
  EXPECT_EQ(200, other.next().status);
  const std::string log = site.error_log();
  // The first failure disables the host for the one second set by disable-time.
  EXPECT_NE(std::string::npos, log.find("fcgi-server disabled:"));
  // down until the disable time has passed, then tried again
  EXPECT_EQ(500, get(site.port, "/down/x").status);
  EXPECT_TRUE(gateway_test::log_shows(site, "fcgi-server re-enabled:", 4000));
  EXPECT_EQ(503, get(site.port, "/down/x").status);
  // The connection of the held answer is still open and takes another request.
  other.send("GET /a.scgi HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(200, other.next().status);
}

TEST(HttpdScgi, ConfigurationErrorsStopStartUp) {
  Site site;
  // With the slash in front the path has 102 characters, which the server already refuses.
  const std::string longsock(101, 's');
  struct Case {
    std::string host;
    const char* message;
  };
  const Case cases[] = {
      {"\"host\" => \"127.0.0.1\", \"port\" => 9, \"socket\" => \"/tmp/x\"", "either host+port or socket"},
      {"\"socket\" => \"/" + longsock + "\"", "path of the unixdomain socket is too large"},
      {"\"port\" => 9", "missing key (string): scgi.server"},
      {"\"host\" => \"127.0.0.1\"", "missing key (short): scgi.server"},
      {"\"socket\" => \"" + site.dir.file("local.sock") + "\", \"bin-path\" => \"/bin/true\", \"max-procs\" => 1",
       "[ERROR]: spawning fcgi failed."},
  };
  for (const Case& k : cases) {
    site.write_conf(conf("\".scgi\" => ( \"h\" => ( " + k.host + " ) )"));
    // Removes the previous case's log, so that its message cannot satisfy this case.
    remove(site.dir.file("error.log").c_str());
    std::string out;
    // Runs the server program itself, since the failure of start-up shows in its exit status.
    EXPECT_NE(0, run_program({zxtest::binaryPath(ZX_HTTPD_BIN), "-D", "-f", site.conf_path}, &out)) << k.host;
    EXPECT_NE(std::string::npos, site.error_log().find(k.message)) << k.host << "\n" << site.error_log();
  }
  // The log is now that of the last case, whose /bin/true ended at once with status 0 and never
  // listened.
  EXPECT_NE(std::string::npos, site.error_log().find("child exited (is this a SCGI binary ?): 0"));
}

TEST(HttpdScgi, LocalHostWhoseSocketListensIsUsed) {
  Site site;
  const std::string sock = site.dir.file("l.sock");
  // The server adds the process number to the configured socket path, so the back-end listens
  // where process 0 would.
  UnixBackend backend(sock + "-0", "local");  // the first process's socket
  site.write_conf(conf("\".scgi\" => ( " +
                       host_entry("l", sock_at(sock), ", \"bin-path\" => \"/bin/true\", \"max-procs\" => 1") + " )"));
  Embedded server(site);
  Response r = get(site.port, "/a.scgi");
  EXPECT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("local", var(r.body, "backend"));
}

// With "server.stream-request-body" the variables reach the back-end before the body is
// whole; the rest of the body follows them.
TEST(HttpdScgi, BodyGoesOnWhileItArrives) {
  Site site;
  const std::string sock = site.dir.file("s.sock"), rec = site.dir.file("request.bin");
  UnixBackend backend(sock, "u", rec);
  site.write_conf(conf("\".scgi\" => ( " + host_entry("u", sock_at(sock)) + " )") + "server.stream-request-body = 1\n");
  Embedded server(site);
  Client c(site.port);
  // Sends 1000 of the 100000 bytes announced and then holds back, so that the body cannot be whole
  // yet.
  c.send("POST /a.scgi HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 100000\r\n\r\n" +
         std::string(1000, 'b'));
  std::string vars;
  const auto until = Clock::now() + std::chrono::seconds(10);
  // Polls for the file of variables, and gives up after ten seconds so that a failure is reported.
  while (!zxtest::readFile(rec + ".vars", &vars) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The length 21 is 14 for the name, 1 for the NUL and 6 for the digits. The literal is split so
  // that the 1 does not become part of the escape.
  EXPECT_NE(std::string::npos, vars.find(std::string("CONTENT_LENGTH\0" "100000", 21))) << "no variables before the body";
  c.send(std::string(99000, 'b'));
  Response r = c.next();
  EXPECT_EQ(200, r.status) << site.error_log();
  EXPECT_EQ("100000", var(r.body, "body-bytes"));
}

// The back-end resets the first connection of a POST before reading any of it, while the
// server has sent nothing yet: the request goes again on a new connection, body and all
// (an in-memory body and one held in a temporary file).
TEST(HttpdScgi, RequestRetriedAfterAResetCarriesItsBody) {
  for (const size_t length : {size_t{12}, size_t{100000}}) {
    Site site;
    const int bport = free_port();
    const std::string rec = site.dir.file("request.bin");
    // The helper type takes no further arguments, so the process is started directly with the
    // option that makes it reset a connection.
    ProcessGroup backend({"/usr/bin/python3", kScript, "tcp", std::to_string(bport), "t", rec, "reset=2"});
    ASSERT_TRUE(wait_for_port(bport, true));  // the first connection
    site.write_conf(conf("\".scgi\" => ( " + host_entry("t", tcp_at(bport)) + " )"));
    Embedded server(site);
    std::string body;
    // A repeating alphabet shows bytes that are lost or out of place, which a body of one letter
    // would hide.
    for (size_t i = 0; i < length; ++i) body.push_back(static_cast<char>('a' + i % 26));
    // Writes are held before the client sends anything, so the first write of this request cannot
    // slip through.
    gateway_test::HeldWrites held;
    // Read before the request goes out, so that a later change of the count belongs to this
    // request.
    const unsigned long before = httpd::TEST_gw_held_writes();
    Client c(site.port);
    c.send("POST /a.scgi HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n" + body);
    // the request is built and its first write held: now the back-end resets
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (httpd::TEST_gw_held_writes() == before && Clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(zxtest::writeFile(rec + ".go", ""));
    // The server has to notice the reset while its write is still held; released earlier, it might
    // have sent part of the request and the case would be another one.
    ASSERT_TRUE(gateway_test::log_shows(site, "response not sent, request not sent, reconnection.", 10000))
        << length << "\n" << site.error_log();
    held.release();
    Response r = c.next(false, 5);
    ASSERT_EQ(200, r.status) << length << "\n" << site.error_log();
    EXPECT_EQ(std::to_string(length), var(r.body, "body-bytes")) << length;
    EXPECT_EQ(std::to_string(length), var(r.body, "CONTENT_LENGTH")) << length;
    std::string raw;
    ASSERT_TRUE(zxtest::readFile(rec, &raw));
    // The end of the record is the comma that closes the netstring and then the complete body.
    EXPECT_EQ("," + body, raw.substr(raw.size() - length - 1)) << length;
  }
}

// An answer refused for its length is the server's own 502 page, framed by a length of its
// own: the client's kept connection goes on with the next request.
TEST(HttpdScgi, RefusedAnswerIsAFramedPageOnAKeptConnection) {
  Site site;
  const std::string sock = site.dir.file("s.sock");
  UnixBackend backend(sock, "u");
  site.write_conf(conf("\".scgi\" => ( " + host_entry("u", sock_at(sock)) + " )"));
  Embedded server(site);
  Client c(site.port);
  c.send("GET /a.scgi?biglen HTTP/1.1\r\nHost: x\r\n\r\n");
  Response r = c.next(false, 3);
  EXPECT_EQ(502, r.status);
  EXPECT_EQ(std::to_string(r.body.size()), r.header("content-length"));
  // The second request uses the same connection. Any byte of the refused answer beyond the stated
  // length would be taken for the start of this response.
  c.send("GET /a.scgi?lf HTTP/1.1\r\nHost: x\r\n\r\n");
  r = c.next(false, 3);
  EXPECT_EQ(201, r.status);
  EXPECT_EQ("body-lf", r.body);
}
