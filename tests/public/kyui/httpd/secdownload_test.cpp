#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/TestPaths.h"

// Secure downloads with links made by a Python helper, and the cache-script refusals.
namespace {

using namespace httpd_test;

// The protected parts of links (MAC "/" time stamp path), made by one run of the helper so
// that the time stamps are not aged by several program starts on a loaded machine.
struct LinkAsk {
  std::string secret, path;
  long long seconds;
};
std::vector<std::string> links(const std::string& algo, const std::vector<LinkAsk>& asks) {
  std::vector<std::string> argv = {"/usr/bin/python3", zxtest::sourcePath(ZX_HTTPD_TEST_DATA "/secdl_link.py"), algo};
  for (const LinkAsk& a : asks) argv.insert(argv.end(), {a.secret, a.path, std::to_string(a.seconds)});
  std::string out;
  run_program(argv, &out);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(out.substr(at, end - at));
  return lines;
}
std::string link(const std::string& algo, const std::string& secret, const std::string& path, long long seconds) {
  const std::vector<std::string> one = links(algo, {{secret, path, seconds}});
  return one.empty() ? std::string() : one[0];
}

int status_of(int port, const std::string& target, std::string* body = nullptr) {
  Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  Response r = c.next();
  if (body) *body = r.body;
  return r.status;
}

std::string secdl_conf(const Site& site, const std::string& algo) {
  return "server.modules = ( \"mod_secdownload\" )\n"
         "secdownload.secret = \"s3cr3t\"\n"
         "secdownload.document-root = \"" + site.dir.file("protected") + "\"\n"
         "secdownload.uri-prefix = \"/dl/\"\n"
         "secdownload.timeout = 60\n" +
         (algo.empty() ? "" : "secdownload.algorithm = \"" + algo + "\"\n");
}

}  // namespace

TEST(HttpdSecdownload, LinksInEveryForm) {
  for (const std::string algo : {"md5", "hmac-sha1", "hmac-sha256"}) {
    Site site;
    zxtest::writeFile(site.dir.file("protected/f/movie.txt"), "protected-bytes");
    site.write_conf(secdl_conf(site, algo));
    Embedded server(site);
    const long long now = time(nullptr);
    std::string body;
    EXPECT_EQ(200, status_of(site.port, "/dl/" + link(algo, "s3cr3t", "/f/movie.txt", now), &body)) << algo;
    EXPECT_EQ("protected-bytes", body);
    const struct {
      long long offset;  // from now
      const char* secret;
      const char* path;
      int status;
    } cases[] = {
        // 15 s of slack either side of the 60-s timeout: the links are made by a separate
        // program, which can take seconds to start on a loaded machine.
        {-45, "s3cr3t", "/f/movie.txt", 200},   // within the timeout
        {-75, "s3cr3t", "/f/movie.txt", 410},   // expired
        {75, "s3cr3t", "/f/movie.txt", 410},    // too far ahead
        {0, "other", "/f/movie.txt", 403},      // wrong secret
        {0, "s3cr3t", "/f/missing.txt", 404},   // a valid link to nothing
    };
    std::vector<LinkAsk> asks;
    for (const auto& k : cases) asks.push_back({k.secret, k.path, time(nullptr) + k.offset});
    const std::vector<std::string> made = links(algo, asks);
    ASSERT_EQ(asks.size(), made.size()) << algo;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(cases[i].status, status_of(site.port, "/dl/" + made[i]))
          << algo << " " << cases[i].offset << " " << cases[i].secret;
    }
    // the MAC covers the path: another file under the same MAC is refused
    std::string l = link(algo, "s3cr3t", "/f/movie.txt", now);
    EXPECT_EQ(403, status_of(site.port, "/dl/" + l.substr(0, l.size() - 9) + "other.txt")) << algo;
    // a MAC of the wrong length is not a protected link at all: the ordinary root answers
    EXPECT_EQ(404, status_of(site.port, "/dl/" + l.substr(1))) << algo;
  }
}

TEST(HttpdSecdownload, Md5EdgesAndMissingSettings) {
  Site site;
  zxtest::writeFile(site.dir.file("protected/a.txt"), "A");
  zxtest::writeFile(site.root + "/dl/x/00000000/a.txt", "ordinary");
  site.write_conf(secdl_conf(site, "md5") + "$HTTP[\"host\"] == \"n\" { secdownload.uri-prefix = \"/nalg/\" "
                                            "secdownload.algorithm = \"\" }\n");
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result());
  EXPECT_NE(std::string::npos, site.error_log().find("invalid secdownload.algorithm:"));

  site.write_conf(secdl_conf(site, ""));
  {
    Embedded server(site);
    EXPECT_EQ(500, status_of(site.port, "/dl/" + link("md5", "s3cr3t", "/a.txt", time(nullptr))));
    EXPECT_NE(std::string::npos, site.error_log().find("secdownload.algorithm has to be set"));
  }
  site.write_conf(secdl_conf(site, "md5"));
  Embedded server(site);
  const std::string l = link("md5", "s3cr3t", "/a.txt", time(nullptr));
  std::string upper = l;
  for (size_t i = 0; i < 32; ++i) upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(upper[i])));
  EXPECT_EQ(upper == l ? 200 : 403, status_of(site.port, "/dl/" + upper));
  std::string body;
  EXPECT_EQ(200, status_of(site.port, "/dl/x/00000000/a.txt", &body));  // no MAC shape: ordinary
  EXPECT_EQ("ordinary", body);
  EXPECT_EQ(404, status_of(site.port, "/dl/" + l.substr(0, 32) + "/0000zz00/a.txt"));
}

TEST(HttpdCml, ScriptsAndPowerMagnetAnswer500) {
  Site site;
  zxtest::writeFile(site.root + "/page.cml", "script");
  site.write_conf("server.modules = ( \"mod_cml\" )\ncml.extension = \".cml\"\n"
                  "$HTTP[\"url\"] == \"/sub/a.txt\" { cml.power-magnet = \"/x.lua\" }\n");
  {
    Embedded server(site);
    EXPECT_EQ(500, status_of(site.port, "/page.cml"));
    EXPECT_EQ(200, status_of(site.port, "/index.html"));
    EXPECT_EQ(500, status_of(site.port, "/sub/a.txt"));
  }
  site.write_conf("server.modules = ( \"mod_cml\" )\ncml.memcache-hosts = ( \"127.0.0.1:11211\" )\n");
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result());
  EXPECT_NE(std::string::npos, site.error_log().find("memcache support is not compiled in"));
}
