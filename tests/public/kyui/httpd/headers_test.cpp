/*
 * Checks what optional server modules add to real HTTP answers, and which settings keep the server
 * from starting. A serving test builds a Site from configuration text, puts extra files under its
 * root, then starts an Embedded server and compares status, headers and body. Tests of bad
 * settings go through start_error instead, which expects the start to fail and hands back the
 * error log to search. Single requests use send_get; tests that need two requests on one
 * connection hold a Client themselves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <string>

#include "tests/public/kyui/httpd/peer.h"

// The expiry, fixed-header, tracking-cookie and FLV modules against a loopback server.
namespace {

using namespace httpd_test;

// Opens a new connection for each call. Extra headers must each end in CRLF, because the blank
// line that closes the request is appended straight after them.
Response send_get(int port, const std::string& path, const std::string& headers = "") {
  Client c(port);
  c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  return c.next();
}

// Reads the fields as UTC through timegm; mktime would shift the result by the local time zone.
// Text that doesn't parse, such as "(none)", gives -1, which is far enough from the present to
// fail the caller's comparison.
time_t parse_http_date(const std::string& s) {
  struct tm tm = {};
  if (!strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm)) return -1;
  return timegm(&tm);
}

std::string start_error(const std::string& extra) {
  Site site(extra);
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result()) << extra;
  return site.error_log();
}

}  // namespace

TEST(HttpdExpire, RulesGiveExpiresAndMaxAge) {
  Site site("server.modules = ( \"mod_expire\", \"mod_setenv\" )\n"
            "expire.url = ( \"/sub/\" => \"access plus 1 days\", \"/index\" => \"access 1 hours 30 minutes\", "
            "\"/old\" => \"modification plus 1 hours\", \"/far\" => \"now plus 100 years 100 years\" )\n"
            "setenv.add-response-header = ( \"Cache-Control\" => \"public\" )\n"
            "server.force-lowercase-filenames = \"enable\"\n");
  zxtest::writeFile(site.root + "/old.txt", "old");
  zxtest::writeFile(site.root + "/far.txt", "far");
  // The rule for /old adds one hour to the modification time, so this file expired an hour ago.
  // The answer must then carry max-age=0 and an Expires of about now, not a negative age or a past
  // date.
  const time_t two_hours_ago = time(nullptr) - 7200;
  struct utimbuf ut = {two_hours_ago, two_hours_ago};
  ASSERT_EQ(0, utime((site.root + "/old.txt").c_str(), &ut));
  Embedded server(site);
  struct Case {
    const char* path;
    const char* cache_control;
    long ahead;  // Expires minus now, -1 for none
  };
  // The max-age is joined to the "public" that mod_setenv adds. 1 hours 30 minutes is 3600 + 1800
  // = 5400. /SUB/a.txt is still found through the lowercased file name, but the "/sub/" rule
  // doesn't match its URL, so it gets no expiry.
  const Case cases[] = {
      {"/sub/a.txt", "public, max-age=86400", 86400},
      {"/index.html", "public, max-age=5400", 5400},
      {"/old.txt", "public, max-age=0", 0},
      {"/far.txt", "public, max-age=2147483647", 2147483647},  // saturated, not wrapped
      {"/SUB/a.txt", "public", -1},
  };
  for (const Case& k : cases) {
    Response r = send_get(site.port, k.path);
    const time_t now = time(nullptr);
    EXPECT_EQ(200, r.status) << k.path;
    EXPECT_EQ(k.cache_control, r.header("cache-control")) << k.path;
    // The saturated case is above the 100000000 bound, so only its Cache-Control is compared. The
    // others allow two seconds, as the clock is read after the answer has arrived.
    if (k.ahead < 0) {
      EXPECT_EQ("(none)", r.header("expires")) << k.path;
    } else if (k.ahead < 100000000) {
      EXPECT_NEAR(static_cast<double>(now + k.ahead), static_cast<double>(parse_http_date(r.header("expires"))), 2)
          << k.path;
    }
  }
}

// Units are plural only: "1 day" is an unknown type. In "1 days 2" the trailing 2 starts another
// number and unit pair, so it fails like the plain "plus 1".
TEST(HttpdExpire, InvalidRulesStopTheStart) {
  const struct {
    const char* rule;
    const char* message;
  } cases[] = {
      {"access plus 1 day", "unknown type:"},
      {"", "empty:"},
      {"later plus 1 days", "invalid <base>:"},
      {"access plus 1", "missing space after <num>:"},
      {"access plus x days", "missing <type> after <num>:"},
      {"access plus 1 days 2", "missing space after <num>:"},
  };
  for (const auto& k : cases) {
    const std::string log = start_error("server.modules = ( \"mod_expire\" )\nexpire.url = ( \"/\" => \"" +
                                        std::string(k.rule) + "\" )\n");
    // Two log entries are needed: the exact cause, and the one that names the setting it came
    // from.
    EXPECT_NE(std::string::npos, log.find(k.message)) << k.rule << "\n" << log;
    EXPECT_NE(std::string::npos, log.find("parsing expire.url failed:")) << k.rule;
  }
}

TEST(HttpdSetenv, AddedHeadersActAndApplyOncePerRequest) {
  Site site("server.modules = ( \"mod_setenv\" )\n"
            "setenv.add-request-header = ( \"If-Range\" => \"\\\"no-such-tag\\\"\" )\n"
            "setenv.add-response-header = ( \"X-Fixed\" => \"yes\" )\n");
  Embedded server(site);
  // The added If-Range acts as the client's own: the range gives way to the whole file.
  Response r = send_get(site.port, "/index.html", "Range: bytes=0-1\r\n");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(site.page, r.body);
  EXPECT_EQ("yes", r.header("x-fixed"));
  // keep-alive: every request gets its additions once
  Client c(site.port);
  // Both requests share one connection, so a mark left over from the first would leave the second
  // without its header.
  for (int i = 0; i < 2; ++i) {
    c.send("GET /sub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
    Response k = c.next();
    EXPECT_EQ("yes", k.header("x-fixed")) << i;
    EXPECT_EQ("sub-a", k.body) << i;
  }
}

TEST(HttpdUsertrack, CookieGivenOnlyWhenMissing) {
  Site site("server.modules = ( \"mod_usertrack\" )\nusertrack.cookie-max-age = 3600\n"
            "usertrack.cookie-domain = \"example.org\"\n");
  Embedded server(site);
  const std::string long_value(32, 'a');
  struct Case {
    const char* cookie;
    bool new_cookie;
  } cases[] = {
      {nullptr, true},
      {"TRACKID=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // "=" and 32 more: 33 bytes
      {"TRACKID = aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"TRACKID=short", true},
      {"TRACKID=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},  // 31 more: 32 bytes are not enough
      {"XTRACKID=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"OTHER=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
  };
  std::string first;
  for (const Case& k : cases) {
    Response r = send_get(site.port, "/index.html", k.cookie ? std::string("Cookie: ") + k.cookie + "\r\n" : "");
    const std::string set = r.header("set-cookie");
    EXPECT_EQ(k.new_cookie, set != "(none)") << (k.cookie ? k.cookie : "none") << " " << set;
    if (!k.new_cookie) continue;
    // 8 characters of "TRACKID=" and 32 hex digits put the attributes at offset 40. The assertion
    // stops the test first on a shorter value, for which substr(40) could throw.
    ASSERT_GT(set.size(), 41u);
    EXPECT_EQ("TRACKID=", set.substr(0, 8));
    EXPECT_EQ(std::string::npos, set.substr(8, 32).find_first_not_of("0123456789abcdef")) << set;
    EXPECT_EQ("; Path=/; Version=1; Domain=example.org; max-age=3600", set.substr(40));
    // Compares with the cookie issued just before, not with all earlier ones.
    EXPECT_NE(first, set.substr(8, 32));  // fresh randomness every time
    first = set.substr(8, 32);
  }
}

TEST(HttpdUsertrack, InvalidNameOrDomainStopsTheStart) {
  EXPECT_NE(std::string::npos, start_error("server.modules = ( \"mod_usertrack\" )\nusertrack.cookie-name = \"a1\"\n")
                                   .find("invalid character in usertrack.cookie-name:"));
  EXPECT_NE(std::string::npos,
            start_error("server.modules = ( \"mod_usertrack\" )\nusertrack.cookie-domain = \"a b\"\n")
                .find("invalid character in usertrack.cookie-domain:"));
}

TEST(HttpdFlvStreaming, StartOffsetsBehindAFreshHeader) {
  Site site("server.modules = ( \"mod_flv_streaming\" )\nflv-streaming.extensions = ( \".flv\" )\n");
  std::string video;
  // Neighbouring bytes differ by 7 modulo 256, so a body that starts one byte off can't compare
  // equal.
  for (int i = 0; i < 3000; ++i) video.push_back(static_cast<char>(i * 7));
  zxtest::writeFile(site.root + "/v.flv", video);
  Embedded server(site);
  // The explicit length keeps the NUL bytes; without it the string would end after the first five.
  const std::string header("FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x09", 13);
  struct Case {
    const char* query;
    std::string body;
  };
  // An offset equal to the file size is still accepted: 3000 gives the 13-byte header alone, and
  // 2999 the header and one byte. Zero, negative or partly numeric values give the plain file with
  // no header added.
  const Case cases[] = {
      {"", video},
      {"?start=0", video},
      {"?start=abc", video},
      {"?start=10x", video},
      {"?start=", video},
      {"?start=-5", video},
      {"?start=99999", video},  // beyond the file: served normally
      {"?start=1000", header + video.substr(1000)},
      {"?a=b&start=2999&c", header + video.substr(2999)},
      {"?start=3000", header},
  };
  for (const Case& k : cases) {
    Response r = send_get(site.port, std::string("/v.flv") + k.query);
    EXPECT_EQ(200, r.status) << k.query;
    // Compared as a bool so that a failure prints the body's size instead of 3000 binary bytes.
    EXPECT_TRUE(k.body == r.body) << k.query << " " << r.body.size();
    // The video itself begins with bytes 0, 7 and 14, so this picks out just the cases with the
    // added header.
    if (k.body.compare(0, 3, "FLV") == 0) EXPECT_EQ("video/x-flv", r.header("content-type")) << k.query;
  }
}

// A module's per-request slot is its own: modules before it that keep request state there
// (and free it at reset) never see its flag.
TEST(HttpdSetenv, FlagStaysInItsOwnSlot) {
  for (const char* before : {"mod_compress", "mod_cgi", "mod_fastcgi", "mod_scgi", "mod_proxy"}) {
    Site site(std::string("server.modules = ( \"") + before + "\", \"mod_setenv\" )\n" +
              "setenv.add-response-header = ( \"X-Fixed\" => \"yes\" )\n");
    Embedded server(site);
    Client c(site.port);
    // The second request runs after the first one's state was reset, so damage done at the reset
    // shows up as a wrong or absent answer here.
    for (int i = 0; i < 2; ++i) {
      c.send("GET /sub/a.txt HTTP/1.1\r\nHost: x\r\n\r\n");
      Response r = c.next();
      EXPECT_EQ("yes", r.header("x-fixed")) << before << " " << i;
      EXPECT_EQ("sub-a", r.body) << before << " " << i;
    }
  }
}
