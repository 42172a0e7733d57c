#include <gtest/gtest.h>

#include <string>

#include "tests/public/kyui/httpd/peer.h"

// The virtual host modules against a loopback server.
namespace {

using namespace httpd_test;

std::string body_for(int port, const std::string& host, const std::string& path = "/") {
  Client c(port);
  c.send("GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  Response r = c.next();
  return std::to_string(r.status) + " " + r.body;
}

// Directories named after their path below v/, each with an index page naming itself.
void host_dirs(Site& site, const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) zxtest::writeFile(site.dir.file("v/" + d + "/index.html"), d);
}

}  // namespace

TEST(HttpdEvhost, PatternsFromHostParts) {
  struct Case {
    const char* pattern;  // below v/
    const char* host;
    const char* expected;  // status and body
  };
  const Case cases[] = {
      {"%_/", "Example.COM:81", "200 example.com"},  // the request parser folds the host
      {"%0/%3/", "shop.example.com:8080", "200 example.com/shop"},
      {"%0/%1/", "localhost", "200 localhost/localhost"},
      {"%1/%2/%3/", "a.b.c", "200 c/b/a"},
      {"%1/%2/%3/", "a..b.c", "400 "},  // refused by the request parser
      {"%1%%/", "x.org", "200 org%"},
      {"%0/%3/", "nosuch.example.com", "200 <html>hello</html>\n"},  // no directory: the configured root
      {"%_/", "..", "400 "},
  };
  for (const Case& k : cases) {
    Site site;
    host_dirs(site, {"example.com", "example.com/shop", "localhost/localhost", "c/b/a", "org%"});
    site.write_conf("server.modules = ( \"mod_evhost\" )\nevhost.path-pattern = \"" + site.dir.file("v/") +
                    k.pattern + "\"\n");
    Embedded server(site);
    std::string got = body_for(site.port, k.host);
    if (got.compare(0, 4, "400 ") == 0) got = "400 ";
    EXPECT_EQ(k.expected, got) << k.pattern << " " << k.host;
  }
}

TEST(HttpdSimpleVhost, HostDirectoriesDefaultHostAndCaches) {
  Site site;
  host_dirs(site, {"h/htdocs", "default/htdocs", "other/htdocs"});
  zxtest::writeFile(site.dir.file("w/h/htdocs/index.html"), "second-context");
  site.write_conf("server.modules = ( \"mod_simple_vhost\" )\nsimple-vhost.server-root = \"" + site.dir.file("v") +
                  "\"\nsimple-vhost.document-root = \"/htdocs\"\nsimple-vhost.default-host = \"default\"\n"
                  "$HTTP[\"url\"] == \"/index.html\" { simple-vhost.server-root = \"" + site.dir.file("w") +
                  "\" }\n");
  Embedded server(site);
  EXPECT_EQ("200 h/htdocs", body_for(site.port, "h"));
  EXPECT_EQ("200 h/htdocs", body_for(site.port, "h:8080"));  // port dropped for the directory
  EXPECT_EQ("200 default/htdocs", body_for(site.port, "missing"));
  EXPECT_EQ("200 h/htdocs", body_for(site.port, "h"));
  // another context keeps its own cache
  EXPECT_EQ("200 second-context", body_for(site.port, "h", "/index.html"));
  EXPECT_EQ("200 h/htdocs", body_for(site.port, "h"));
  // the cache is not checked against the disk again
  zxtest::writeFile(site.dir.file("v/other/htdocs/index.html"), "changed");
  EXPECT_EQ("200 changed", body_for(site.port, "other"));
}

TEST(HttpdSimpleVhost, RelativeDocumentRootGetsTrailingSlash) {
  Site site;
  host_dirs(site, {"h/htdocs"});
  site.write_conf("server.modules = ( \"mod_simple_vhost\" )\nsimple-vhost.server-root = \"" + site.dir.file("v") +
                  "/\"\nsimple-vhost.document-root = \"htdocs\"\n");
  Embedded server(site);
  EXPECT_EQ("200 h/htdocs", body_for(site.port, "h"));
  EXPECT_EQ("200 <html>hello</html>\n", body_for(site.port, "nohost"));  // no default host: the configured root
}
