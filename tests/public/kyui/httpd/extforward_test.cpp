#include <gtest/gtest.h>

#include <string>

#include "public/kyui/httpd/buffer.h"
#include "public/kyui/httpd/plugin.h"
#include "tests/public/kyui/httpd/peer.h"

// Forwarded client addresses from trusted proxies, seen through remote-address conditions.
namespace {

using namespace httpd_test;

// The client address the server decided on, by the response header its condition adds.
const char kConditions[] =
    "server.modules = ( \"mod_extforward\", \"mod_setenv\" )\n"
    "$HTTP[\"remoteip\"] == \"10.0.0.1\" { setenv.add-response-header = ( \"X-Seen\" => \"10.0.0.1\" ) }\n"
    "$HTTP[\"remoteip\"] == \"127.0.0.1\" { setenv.add-response-header = ( \"X-Seen\" => \"peer\" ) }\n"
    "$HTTP[\"remoteip\"] == \"2001:db8::5\" { setenv.add-response-header = ( \"X-Seen\" => \"2001:db8::5\" ) }\n";

std::string seen(Client& c, const std::string& headers, const std::string& path = "/index.html") {
  c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
  return c.next().header("x-seen");
}

}  // namespace

TEST(HttpdExtforward, TrustedProxiesAndTokens) {
  struct Case {
    const char* forwarder;
    const char* header;
    const char* expected;
  };
  const Case cases[] = {
      {"\"127.0.0.1\" => \"trust\", \"192.168.1.5\" => \"trust\"",
       "X-Forwarded-For: 10.0.0.1, 192.168.1.5, 192.168.1.5", "10.0.0.1"},
      {"\"127.0.0.1\" => \"trust\"", "Forwarded-For: 10.0.0.1", "10.0.0.1"},
      {"\"127.0.0.1\" => \"trust\"", "X-Forwarded-For: for=\"[2001:db8::5]\"", "2001:db8::5"},
      {"\"192.168.1.1\" => \"trust\"", "X-Forwarded-For: 10.0.0.1", "peer"},               // untrusted peer
      {"\"all\" => \"no\", \"127.0.0.1\" => \"trust\"", "X-Forwarded-For: 10.0.0.1", "peer"},  // "all" decides
      {"\"127.0.0.1\" => \"trust\"", "X-Forwarded-For: 1.2.3.4:5678", "peer"},            // does not parse
      {"\"127.0.0.1\" => \"trust\"", "X-Forwarded-For: deadbeef", "peer"},
      {"\"127.0.0.1\" => \"trust\"", "X-Forwarded-For: xyz", "peer"},
      {"\"127.0.0.1\" => \"trust\"", "X-Forwarded-For: 127.0.0.1", "peer"},  // all trusted: unchanged
  };
  for (const Case& k : cases) {
    Site site(std::string(kConditions) + "extforward.forwarder = ( " + k.forwarder + " )\n");
    Embedded server(site);
    Client c(site.port);
    EXPECT_EQ(k.expected, seen(c, std::string(k.header) + "\r\n")) << k.forwarder << " " << k.header;
    // the next request on the connection starts from the peer's address again
    EXPECT_EQ("peer", seen(c, "")) << k.header;
  }
}

TEST(HttpdExtforward, ParseErrorsAndTrustAllAreLogged) {
  Site site(std::string(kConditions) + "extforward.forwarder = ( \"all\" => \"Trust\" )\n");
  {
    Embedded server(site);
    Client c(site.port);
    EXPECT_EQ("10.0.0.1", seen(c, "X-Forwarded-For: 10.0.0.1\r\n"));
    EXPECT_EQ("peer", seen(c, "X-Forwarded-For: 1.2.3.4:5678\r\n"));
  }
  const std::string log = site.error_log();
  EXPECT_NE(std::string::npos, log.find("trusts all peers")) << log;
  EXPECT_NE(std::string::npos, log.find("could not parse ip address 1.2.3.4:5678 because ")) << log;
}

TEST(HttpdExtforward, ForwardedSchemeAndChosenHeaders) {
  Site site(std::string(kConditions) + "extforward.forwarder = ( \"127.0.0.1\" => \"trust\" )\n"
                                       "extforward.headers = ( \"X-Real-IP\" )\n");
  Embedded server(site);
  Client c(site.port);
  EXPECT_EQ("peer", seen(c, "X-Forwarded-For: 10.0.0.1\r\n"));
  EXPECT_EQ("10.0.0.1", seen(c, "X-Real-IP: 10.0.0.1\r\n"));
  c.send("GET /sub HTTP/1.1\r\nHost: x\r\nX-Real-IP: 10.0.0.1\r\nX-Forwarded-Proto: HTTPS\r\n\r\n");
  Response r = c.next();
  EXPECT_EQ(301, r.status);
  EXPECT_EQ("https://x/sub/", r.header("location"));
}

// The saved address lives in this module's own slot: the compression module before it keeps
// a large file's job in its slot, which must not take the saved address's place.
TEST(HttpdExtforward, SavedAddressKeepsToItsOwnSlot) {
  std::string conf = kConditions;
  conf.replace(0, conf.find('\n'), "server.modules = ( \"mod_compress\", \"mod_extforward\", \"mod_setenv\" )");
  Site site(conf + "extforward.forwarder = ( \"127.0.0.1\" => \"trust\" )\ncompress.filetype = ( \"text/plain\" )\n");
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "line " + std::to_string(i) + " of a large text\n";
  ASSERT_GT(text.size(), 1u << 20);
  zxtest::writeFile(site.root + "/large.txt", text);
  Embedded server(site);
  Client c(site.port);
  c.send("GET /large.txt HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nX-Forwarded-For: 10.0.0.1\r\n\r\n");
  Response r = c.next();
  EXPECT_EQ("gzip", r.header("content-encoding"));
  EXPECT_EQ("10.0.0.1", r.header("x-seen"));
  EXPECT_EQ("peer", seen(c, ""));
}

// The restore routine is the module's request-done and connection-reset hook; a close is
// followed by a reset, so it has no close hook of its own.
TEST(HttpdExtforward, RestoredAtRequestDoneAndReset) {
  httpd::plugin p{};
  ASSERT_EQ(0, httpd::mod_extforward_plugin_init(&p));
  EXPECT_NE(nullptr, p.request_done);
  EXPECT_EQ(p.request_done, p.connection_reset);
  EXPECT_EQ(nullptr, p.connection_close);
  httpd::buf_delete(p.name);
}
