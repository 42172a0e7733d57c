/*
 * Starts a server for each configuration, sends it requests over loopback and checks status, body
 * and sometimes one header. Site writes the document root and configuration, Embedded runs the
 * server until the end of its scope, and check_cases sends a table of requests through ask. Files
 * a request needs are written before it is sent, and a test that calls write_conf does so before
 * the server starts. Configurations that must be refused go through failed_start, which hands back
 * the error log.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/public/kyui/httpd/peer.h"

// The access, connection-limit and URL mapping modules against a loopback server.
namespace {

using namespace httpd_test;

// A null body or header skips that check, and value is used only when header is set.
struct Case {
  const char* request;  // path, or a whole request when it holds a space
  int status;
  const char* body;     // expected body, or null
  const char* header;   // a header to check, or null
  const char* value;
};

// Each call uses a new connection, so cases do not affect each other through keep-alive. A space
// marks a complete request; a bare path such as /b.inc is wrapped in a GET with Host x. If no
// answer comes, the status stays 0 and matches no expected value.
Response ask(int port, const std::string& what) {
  Client c(port);
  c.send(what.find(' ') != std::string::npos ? what : "GET " + what + " HTTP/1.1\r\nHost: x\r\n\r\n");
  return c.next();
}

void check_cases(const Site& site, const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    Response r = ask(site.port, k.request);
    EXPECT_EQ(k.status, r.status) << k.request;
    if (k.body) EXPECT_EQ(k.body, r.body) << k.request;
    if (k.header) EXPECT_EQ(k.value, r.header(k.header)) << k.request;
  }
}

// Runs a configuration that must not start. @return the error log.
std::string failed_start(Site& site) {
  // This runs on the calling thread, so it returns only because the start is refused; a
  // configuration that works would keep serving and block the test.
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result());
  return site.error_log();
}

size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: aa occurs twice in
  // aaa.
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(HttpdAccess, DenyAndAllowListsByEnding) {
  Site site("server.modules = ( \"mod_access\" )\n"
            "url.access-deny = ( \"~\", \".inc\" )\n"
            "$HTTP[\"host\"] == \"other\" { url.access-deny = ( \".txt\" ) }\n");
  zxtest::writeFile(site.root + "/a.inc/index.html", "dir-a-inc");
  zxtest::writeFile(site.root + "/b.inc", "b");
  Embedded server(site);
  // Endings are compared with the URL path, case included. /a.inc/ ends in a slash and is served
  // although the directory name ends in .inc, and /B.INC passes the list and then gets 404 because
  // only b.inc exists. /index.html~ names no file either, so its 403 shows that the list is
  // applied before the file is looked up.
  check_cases(site, {
                        {"/index.html~", 403, nullptr, nullptr, nullptr},
                        {"/b.inc", 403, nullptr, nullptr, nullptr},
                        {"/B.INC", 404, nullptr, nullptr, nullptr},
                        {"/a.inc/", 200, "dir-a-inc", nullptr, nullptr},
                        {"/sub/a.txt", 200, "sub-a", nullptr, nullptr},
                        // the block's list replaces the global one
                        {"GET /sub/a.txt HTTP/1.1\r\nHost: other\r\n\r\n", 403, nullptr, nullptr, nullptr},
                        {"GET /b.inc HTTP/1.1\r\nHost: other\r\n\r\n", 200, "b", nullptr, nullptr},
                    });
}

TEST(HttpdAccess, AllowListAloneDecides) {
  Site site("server.modules = ( \"mod_access\" )\n"
            "url.access-allow = ( \".html\" )\nurl.access-deny = ( \".html\" )\n"
            "server.force-lowercase-filenames = \"enable\"\n");
  Embedded server(site);
  // .html is on both lists and is still served, so the deny list has no effect once an allow list
  // is set. The path / is refused because it is tested as sent, before index.html is chosen for
  // it. The upper-case path passes because names are forced to lower case.
  check_cases(site, {
                        {"/index.html", 200, site.page.c_str(), nullptr, nullptr},
                        {"/INDEX.HTML", 200, site.page.c_str(), nullptr, nullptr},
                        {"/sub/a.txt", 403, nullptr, nullptr, nullptr},
                        {"/", 403, nullptr, nullptr, nullptr},
                    });
}

TEST(HttpdAccess, SkeletonRefusesEndingsAndExactPaths) {
  Site site("server.modules = ( \"mod_skeleton\" )\nskeleton.array = ( \".bak\", \"/exact\" )\n");
  zxtest::writeFile(site.root + "/a.bak/index.html", "dir-a-bak");
  Embedded server(site);
  // The three refused paths have no file behind them, so 403 instead of 404 proves the module
  // answered. /.bak shows that a path may consist of just the slash and the ending.
  check_cases(site, {
                        {"/.bak", 403, nullptr, nullptr, nullptr},
                        {"/x.bak", 403, nullptr, nullptr, nullptr},
                        {"/exact", 403, nullptr, nullptr, nullptr},
                        {"/a.bak/", 200, "dir-a-bak", nullptr, nullptr},
                        {"/x.BAK", 404, nullptr, nullptr, nullptr},
                    });
}

TEST(HttpdEvasive, SecondRequestInProgressIsTurnedAway) {
  for (const bool redirect : {false, true}) {
    Site site(std::string("server.modules = ( \"mod_evasive\" )\nevasive.max-conns-per-ip = 1\n") +
              (redirect ? "evasive.location = \"http://elsewhere.example/busy\"\n" : ""));
    Embedded server(site);
    // Only reading its header: does not count.
    Client header_only(site.port);
    header_only.send("GET /index.html HTTP/1.1\r\n");
    Response r = ask(site.port, "/index.html");
    EXPECT_EQ(200, r.status);
    // Reading its body: counts.
    Client body(site.port);
    // Ten bytes are announced but only three sent, which holds the request open until the other
    // seven follow below.
    body.send("POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    // turned away from the moment the server reads that body
    const auto until = Clock::now() + std::chrono::seconds(10);
    // The server may not have read the POST yet, so early probes can still get 200. The last
    // answer stays in r for the checks after the loop.
    while ((r = ask(site.port, "/index.html")).status == 200 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(redirect ? 302 : 403, r.status);
    if (redirect) EXPECT_EQ("http://elsewhere.example/busy", r.header("location"));
    EXPECT_NE(std::string::npos, site.error_log().find("turned away. Too many connections.")) << site.error_log();
    // Once the body is complete the first answer comes and the limit is free again.
    body.send("defghij");
    EXPECT_EQ(200, body.next().status);
    EXPECT_EQ(200, ask(site.port, "/index.html").status);
  }
}

TEST(HttpdAlias, PrefixesMapInConfiguredOrderAndStayInTheirDirectory) {
  Site site;
  const std::string ab = site.dir.file("ab-dir"), a = site.dir.file("a-dir"), manual = site.dir.file("manual");
  zxtest::writeFile(ab + "/x", "by-ab");
  zxtest::writeFile(a + "/x", "by-a");
  zxtest::writeFile(a + "/b/x", "by-a-b");
  zxtest::writeFile(manual + "/m.txt", "manual-page");
  zxtest::writeFile(site.dir.file("manual_private/secret.txt"), kMarker);
  zxtest::writeFile(site.dir.file("slash/s.txt"), "by-slash");
  // /ab has to stand before /a, since the first matching prefix wins and /a also matches /ab/x.
  site.write_conf("server.modules = ( \"mod_alias\" )\nalias.url = ( \"/ab\" => \"" + ab + "\", \"/a\" => \"" + a +
                  "\", \"/docs\" => \"" + manual + "\", \"/s/\" => \"" + site.dir.file("slash") + "/\", \"/one\" => \"" +
                  manual + "/m.txt\" )\n");
  Embedded server(site);
  // Dot segments are resolved before the aliases apply: /ab/../a/b/x becomes /a/b/x and is found
  // in a-dir. For /docs_private/secret.txt, replacing /docs gives manual_private/secret.txt, a
  // file that does exist, so only the module's refusal keeps it from being served. /s gives 404
  // because the configured prefix is /s/ with its slash.
  check_cases(site, {
                        {"/ab/x", 200, "by-ab", nullptr, nullptr},
                        {"/a/x", 200, "by-a", nullptr, nullptr},
                        {"/ab/../a/b/x", 200, "by-a-b", nullptr, nullptr},
                        {"/docs/m.txt", 200, "manual-page", nullptr, nullptr},
                        {"/one", 200, "manual-page", nullptr, nullptr},
                        {"/s/s.txt", 200, "by-slash", nullptr, nullptr},
                        {"/s", 404, nullptr, nullptr, nullptr},
                        // a sibling sharing the directory's name as a prefix
                        {"/docs_private/secret.txt", 403, nullptr, nullptr, nullptr},
                        {"/docs/../../marker.txt", 404, nullptr, nullptr, nullptr},
                    });
}

TEST(HttpdAlias, ShadowedPrefixStopsTheStart) {
  Site site("server.modules = ( \"mod_alias\" )\nalias.url = ( \"/a\" => \"/tmp/1\", \"/ab\" => \"/tmp/2\" )\n");
  const std::string log = failed_start(site);
  EXPECT_NE(std::string::npos, log.find("url.alias: `/ab' will never match as `/a' matched first")) << log;
}

TEST(HttpdUserdir, BasePathUsersAndTheirLists) {
  Site site;
  const std::string homes = site.dir.file("homes");
  zxtest::writeFile(homes + "/bob/public_html/index.html", "bob-home");
  zxtest::writeFile(homes + "/bob/public_html/x.txt", "bob-x");
  zxtest::writeFile(homes + "/alice/public_html/index.html", "alice-home");
  zxtest::writeFile(homes + "/carol/public_html/index.html", "carol-home");
  zxtest::writeFile(homes + "/bo+b/public_html/index.html", "plus-home");
  // This is the file that user name .. would reach from homes, so a wrong mapping would serve the
  // marker instead of 404.
  zxtest::writeFile(site.dir.file("public_html/index.html"), kMarker);
  site.write_conf("server.modules = ( \"mod_userdir\" )\nuserdir.path = \"public_html\"\nuserdir.basepath = \"" +
                  homes + "\"\nuserdir.include-user = ( \"bob\", \"alice\", \"bo+b\", \"..\" )\n"
                  "userdir.exclude-user = ( \"alice\" )\n");
  Embedded server(site);
  // alice is on both lists, and exclusion wins; carol has a home but is not included. The names
  // bo+b and .. are included and have files, yet get 404, so being listed is not enough: the name
  // itself must be acceptable.
  check_cases(site, {
                        {"GET /~bob HTTP/1.1\r\nHost: h\r\n\r\n", 301, nullptr, "location", "http://h/~bob/"},
                        {"/~bob/", 200, "bob-home", nullptr, nullptr},
                        {"/~bob/x.txt", 200, "bob-x", nullptr, nullptr},
                        {"/~alice/", 404, nullptr, nullptr, nullptr},
                        {"/~carol/", 404, nullptr, nullptr, nullptr},
                        {"/~bo+b/", 404, nullptr, nullptr, nullptr},
                        {"/~../", 404, nullptr, nullptr, nullptr},
                        {"/~/", 404, nullptr, nullptr, nullptr},
                    });
}

TEST(HttpdUserdir, LetterHomes) {
  Site site;
  const std::string homes = site.dir.file("homes");
  // With letterhomes on, the user's first letter becomes an extra directory level: bob is looked
  // up under b/bob.
  zxtest::writeFile(homes + "/b/bob/www/index.html", "lettered");
  site.write_conf("server.modules = ( \"mod_userdir\" )\nuserdir.path = \"www\"\nuserdir.basepath = \"" + homes +
                  "\"\nuserdir.letterhomes = \"enable\"\n");
  Embedded server(site);
  check_cases(site, {{"/~bob/", 200, "lettered", nullptr, nullptr}});
}

TEST(HttpdRewrite, RulesWarnOnceAndRewriteNothing) {
  Site site("server.modules = ( \"mod_rewrite\" )\nurl.rewrite-once = ( \"^/x$\" => \"/index.html\" )\n"
            "$HTTP[\"host\"] == \"other\" { url.rewrite = ( \"^/y$\" => \"/index.html\" ) }\n");
  pid_t pid = spawn_server(site.conf_path);
  ASSERT_TRUE(wait_for_port(site.port, true));
  check_cases(site, {{"/x", 404, nullptr, nullptr, nullptr}, {"/index.html", 200, nullptr, nullptr, nullptr}});
  // The log is read after the process has ended, so the count below covers the whole run.
  kill(pid, SIGTERM);
  int status = 0;
  EXPECT_TRUE(exited_within(pid, 5000, &status));
  const std::string log = site.error_log();
  // Two rule lists are configured, one global and one in a host block, but the warning appears
  // once.
  EXPECT_EQ(1u, count_of(log, "pcre support is missing, please install libpcre and the headers")) << log;
  EXPECT_EQ(std::string::npos, log.find("unrecognised")) << log;
}

TEST(HttpdRedirect, AnyRuleStopsTheStartAndAnEmptyListStarts) {
  Site site("server.modules = ( \"mod_redirect\" )\nurl.redirect = ( \"^/old$\" => \"/new\" )\n");
  const std::string log = failed_start(site);
  EXPECT_NE(std::string::npos, log.find("pcre-compile failed for ^/old$")) << log;

  // The second Site reserves its own port and writes its own files, so the refused start above
  // does not affect it.
  Site empty("server.modules = ( \"mod_redirect\" )\nurl.redirect = ( )\n");
  Embedded server(empty);
  check_cases(empty, {{"/index.html", 200, nullptr, nullptr, nullptr}});
}
