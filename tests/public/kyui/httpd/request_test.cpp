/*
 * Feeds raw request headers to the parser without any socket and checks what it leaves on the
 * connection: status, keep-alive, the remembered fields and the error log's lines. Most tests go
 * through one fixture that writes a configuration, loads it, applies it to a new connection and
 * parses once in its constructor, so a test only reads results. The body rule test does these
 * steps by hand, because it needs a real log file and has to close it before reading. A status of
 * 0 stands for a request the parser accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "public/kyui/httpd/array.h"
#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/configfile.h"
#include "public/kyui/httpd/connections.h"
#include "public/kyui/httpd/log.h"
#include "public/kyui/httpd/request.h"
#include "public/kyui/httpd/server.h"
#include "tests/support/TempDir.h"

using namespace httpd;

namespace {

// One request parsed by a server of its own. The constructor does all the work, in the order the
// parser depends on: configuration loaded, connection made, global settings applied, then the
// parse. The connection and its buffers belong to this object, so pointers taken from them end
// with it.
struct Parsed {
  server* srv = server_init();
  connection* con = nullptr;
  int result = -1;
  Parsed(const std::string& raw, const std::string& conf = "") {
    srv->errorlog_mode = ERRORLOG_FILE;
    srv->errorlog_fd = -1;
    // The directory is needed only while the configuration is read, so it may go when the
    // constructor returns.
    zxtest::TempDir dir;
    std::string path = dir.file("httpd.conf");
    EXPECT_TRUE(zxtest::writeFile(path, "server.document-root = \"/srv\"\n" + conf));
    EXPECT_EQ(0, conf_load_main(srv, path.c_str()));
    con = connection_init(srv);
    // Brings the settings from the configuration to the connection. Without it the parse options a
    // test passes in conf would not reach the parser.
    conf_apply_global(srv, con);
    // Marks the first request of a connection, for which a leading line end is an error and is not
    // skipped.
    con->request_count = 1;
    // Passing the size keeps NUL bytes within the text, which a copy up to the terminator would
    // cut off.
    buf_assign(con->request, raw.data(), raw.size());
    result = request_parse(srv, con);
  }
  ~Parsed() {
    // The connection was made from the server, so it is released while the server still exists.
    connection_free(con);
    server_free(srv);
  }
  // Looks a field up among the stored request headers. A field the parser did not store gives
  // "(none)", which a test can tell from an empty value.
  std::string header(const char* name) const {
    const data_string* ds = static_cast<const data_string*>(arr_get(con->request_headers, name));
    return ds ? std::string(ds->value->ptr, buf_length(ds->value)) : "(none)";
  }
  // Keeps a buffer that was never set apart from one set to an empty string.
  std::string text(const buffer* b) const { return buf_is_unset(b) ? "(unset)" : std::string(b->ptr, buf_length(b)); }
};

// A raw header with the three results expected of it. In the table a refused request has
// keep_alive 0 and result 0 along with its error status.
struct Case {
  const char* raw;
  int status;
  int keep_alive;
  int result;  // 1 a body follows
};

}  // namespace

TEST(HttpdRequest, StatusKeepAliveAndBody) {
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, 1, 0},
      {"GET / HTTP/1.1\r\n\r\n", 400, 0, 0},  // Host missing
      {"GET / HTTP/1.0\r\n\r\n", 0, 0, 0},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 0, 1, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: TE, close\r\n\r\n", 0, 0, 0},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400, 0, 0},  // overlong request line
      {"GET /\r\n\r\n", 400, 0, 0},                      // incomplete
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", 505, 0, 0},
      {"GET / HTTP/1.0000000001\r\nHost: a\r\n\r\n", 0, 1, 0},  // decimal: 1.1
      {"GET / HTTP/00000000001.0\r\nHost: a\r\n\r\n", 0, 0, 0},
      {"GET / HTTP/1.99999999999999999999\r\nHost: a\r\n\r\n", 505, 0, 0},
      {"GET / HTTP/11\r\nHost: a\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.\r\nHost: a\r\n\r\n", 400, 0, 0},
      {"GET / FTP/1.1\r\nHost: a\r\n\r\n", 400, 0, 0},
      {"BREW / HTTP/1.1\r\nHost: a\r\n\r\n", 501, 0, 0},
      {"GET / HTTP/1.1\r\nHost   : a\r\n\r\n", 0, 1, 0},  // blanks before the colon
      {"GET / HTTP/1.1\r\nHo st: a\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n  2\r\n\r\n", 0, 1, 0},  // folded
      {"GET / HTTP/1.1\r\n folded\r\nHost: a\r\n\r\n", 400, 0, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 12ab\r\n\r\n", 400, 0, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400, 0, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400, 0, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 0, 1, 1},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 0, 1, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\n\r\n", 411, 0, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411, 0, 0},
      {"PUT / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 411, 0, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775808\r\n\r\n", 413, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n", 400, 0, 0},
      {"HEAD / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n", 0, 1, 0},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nExpect: 100-Continue\r\n\r\n", 417, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Type: x\r\nContent-Type: y\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nRange: bytes=1-\r\nRange: bytes=2-\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nIf-Modified-Since: X\r\nIf-Modified-Since: x\r\n\r\n", 0, 1, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nIf-Modified-Since: X\r\nIf-Modified-Since: Y\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a.example.\r\n\r\n", 0, 1, 0},
      {"GET / HTTP/1.1\r\nHost: a..example\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: 1.2.3\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: :80\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: -a.example\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 0, 1, 0},
      {"GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400, 0, 0},
      {"GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400, 0, 0},
      {"GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nX(: 1\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\rz\r\n\r\n", 400, 0, 0},
      {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", 400, 0, 0},
      {"GET  HTTP/1.1\r\nHost: a\r\n\r\n", 400, 0, 0},  // no target
  };
  for (const Case& c : cases) {
    // A new server and connection for each row, so no status or header carries over to the next.
    Parsed p(c.raw);
    EXPECT_EQ(c.status, p.con->http_status) << c.raw;
    EXPECT_EQ(c.keep_alive, p.con->keep_alive) << c.raw;
    EXPECT_EQ(c.result, p.result) << c.raw;
  }
}

// The lines the body rules write: the missing length of a POST always, a length past a
// signed size (named as sent) only when faults are logged.
TEST(HttpdRequest, BodyRuleLines) {
  struct LineCase {
    const char* raw;
    const char* conf;
    int status;
    const char* line;  // in the log, or null: no line
  };
  const char kOnError[] = "debug.log-request-header-on-error = \"enable\"\n";
  const LineCase cases[] = {
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", "", 411,
       "POST-request, but content-length missing -> 411"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", "", 413, nullptr},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 99999999999999999999\r\n\r\n", kOnError, 413,
       "request-size too long: 99999999999999999999 -> 413"},
  };
  for (const LineCase& c : cases) {
    zxtest::TempDir dir;
    const std::string log = dir.file("error.log");
    server* srv = server_init();
    const std::string conf = dir.file("httpd.conf");
    // The line's own settings come after the common ones, and an empty conf leaves logging on
    // error at its default.
    ASSERT_TRUE(zxtest::writeFile(conf, "server.document-root = \"/srv\"\nserver.errorlog = \"" + log + "\"\n" + c.conf));
    ASSERT_EQ(0, conf_load_main(srv, conf.c_str()));
    // The log's path comes from the configuration, so the log is opened after loading and before
    // the parse that writes to it.
    ASSERT_EQ(0, errorlog_open(srv));
    connection* con = connection_init(srv);
    conf_apply_global(srv, con);
    con->request_count = 1;
    buf_assign_cstr(con->request, c.raw);
    request_parse(srv, con);
    EXPECT_EQ(c.status, con->http_status) << c.raw;
    connection_free(con);
    // The log is closed before its file is read back below.
    errorlog_close(srv);
    server_free(srv);
    std::string text;
    zxtest::readFile(log, &text);
    if (c.line) {
      EXPECT_NE(std::string::npos, text.find(c.line)) << c.raw << "\n" << text;
    } else {
      // Only the line about the size must be absent; the log may hold other text.
      EXPECT_EQ(std::string::npos, text.find("request-size too long")) << c.raw << "\n" << text;
    }
  }
}

TEST(HttpdRequest, NulBytesAreRefused) {
// Takes the length from the array, less its terminator. A string built from the pointer alone
// would end at the first NUL and the test would parse a cut header.
#define WITH_NUL(text) std::string(text, sizeof(text) - 1)
  const std::string raw[] = {WITH_NUL("GET /a\0b HTTP/1.1\r\nHost: a\r\n\r\n"),
                             WITH_NUL("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n"),
                             WITH_NUL("GET / HTTP/1.1\r\nHost: a\r\nX\0: ab\r\n\r\n")};
#undef WITH_NUL
  for (const std::string& r : raw) {
    // The NUL stands in the target, in a field's value and in a field's name in turn.
    Parsed p(r);
    EXPECT_EQ(400, p.con->http_status);
  }
}

TEST(HttpdRequest, AbsoluteTargetHostWinsOverHostHeader) {
  // The host and the path are split out of the target: the request URI keeps only /x/y?q, and the
  // stored Host field is replaced too, so both places agree.
  Parsed p("GET http://Example.ORG/x/y?q HTTP/1.1\r\nHost: other\r\n\r\n");
  EXPECT_EQ(0, p.con->http_status);
  EXPECT_EQ("Example.ORG", p.text(p.con->http_host));
  EXPECT_EQ("/x/y?q", p.text(p.con->request_uri));
  EXPECT_EQ("Example.ORG", p.header("Host"));
}

TEST(HttpdRequest, FieldsRemembered) {
  Parsed p("GET /p HTTP/1.1\r\nHost: a\r\nRange: bytes=0-4\r\nIf-None-Match: \"1\"\r\nIf-None-Match: \"2\"\r\n"
           "Accept: a\r\nAccept: b\r\nContent-Type: text/x\r\nX: 1\r\n  2 \r\nEmpty:\r\n\r\n");
  ASSERT_EQ(0, p.con->http_status);
  // The pointer is past the unit: of "bytes=0-4" only "0-4" is left.
  EXPECT_STREQ("0-4", p.con->http_range);
  // Of two If-None-Match fields the first is remembered, while the two Accept fields are joined
  // with a comma.
  EXPECT_STREQ("\"1\"", p.con->http_if_none_match);
  EXPECT_STREQ("text/x", p.con->http_content_type);
  EXPECT_EQ("a, b", p.header("Accept"));
  EXPECT_EQ("12", p.header("X"));  // a folded line's text is appended as it is
  // A field with an empty value is not stored.
  EXPECT_EQ("(none)", p.header("Empty"));
  EXPECT_EQ("GET /p HTTP/1.1", p.text(p.con->request_line));
  EXPECT_EQ(HTTP_VERSION_1_1, p.con->http_version);
  EXPECT_EQ(0, p.con->request_method);
}

TEST(HttpdRequest, HostForms) {
  struct { const char* host; const char* conf; const char* want; int status; } cases[] = {
      {"Example.org.", "", "Example.org", 0},
      {"Example.org.:81", "", "Example.org:81", 0},
      {"[::1]:0120", "", "[::1]:80", 0},  // the port in C notation: 0120 is octal
      {"0x7f.1", "server.http-parseopt-host-strict = \"disable\"\nserver.http-parseopt-host-normalize = \"enable\"\n",
       "127.0.0.1", 0},
      {"a b", "", "", 400},
  };
  for (auto& c : cases) {
    Parsed p(std::string("GET / HTTP/1.1\r\nHost: ") + c.host + "\r\n\r\n", c.conf);
    EXPECT_EQ(c.status, p.con->http_status) << c.host;
    // A refused host is checked by its status alone.
    if (c.status == 0) EXPECT_EQ(c.want, p.text(p.con->http_host)) << c.host;
  }
}

TEST(HttpdRequest, LeftoverLineEndOfAPreviousBodyIsSkipped) {
  Parsed p("\r\nGET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(400, p.con->http_status);  // first request: not skipped
  buf_assign_cstr(p.con->request, "\r\nGET / HTTP/1.0\r\n\r\n");
  // The same bytes are now a later request on the connection. The status and headers of the
  // refused parse are cleared first, so that the result comes from the second parse alone.
  p.con->request_count = 2;
  p.con->http_status = 0;
  arr_reset(p.con->request_headers);
  request_parse(p.srv, p.con);
  EXPECT_EQ(0, p.con->http_status);
}
