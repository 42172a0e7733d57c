/*
 * Runs an embedded web server on throwaway sites and checks what it makes of pages holding
 * server-side include directives. Most tests share one path: construct a Site, write pages under
 * its root, write the configuration, construct an Embedded server on it, then fetch with get and
 * compare the reply with exact text. Pages and configuration are written before the server that
 * uses them is constructed. Where a failure shows only as false or empty output in the page, the
 * error log is searched for the message that tells the cases apart.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <utime.h>

#include <string>
#include <vector>

#include "tests/public/kyui/httpd/peer.h"
#include "tests/support/TestPaths.h"

// Server-side includes: a corpus of pages with their expected output, an expression table,
// exec and the start-up refusal beside writable WebDAV.
namespace {

using namespace httpd_test;

const std::string kCorpus = zxtest::sourcePath(ZX_HTTPD_TEST_DATA "/ssi");

// Opens a new connection for each request. The extra text is pasted in just before the blank line
// that ends the headers, so it must consist of whole header lines, each closed by its own CRLF.
Response get(int port, const std::string& target, const std::string& extra = "") {
  Client c(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n");
  return c.next();
}

std::string read(const std::string& path) {
  std::string s;
  zxtest::readFile(path, &s);
  return s;
}

// The corpus copied into the site's root.
void copy_corpus(const Site& site) {
  // Only pages and the files they include are copied. The .expected files stay in the source
  // corpus and are read from there, so a new corpus page needs its name added here as well as in
  // the test's loop.
  for (const char* f : {"echo.shtml", "cond.shtml", "after.shtml", "include.shtml", "malformed.shtml", "inc.txt",
                        "sub/inc2.txt"}) {
    zxtest::writeFile(site.root + "/" + f, read(kCorpus + "/" + f));
  }
}

// Ends in a newline because several tests append further settings straight after it.
const char kConf[] = "server.modules = ( \"mod_ssi\" )\nssi.extension = ( \".shtml\" )\n";

}  // namespace

TEST(HttpdSsi, CorpusPagesGiveTheirExpectedOutput) {
  Site site;
  copy_corpus(site);
  site.write_conf(kConf);
  Embedded server(site);
  // after.shtml follows cond.shtml, which leaves an if open
  for (const char* name : {"echo", "cond", "after", "include", "malformed"}) {
    const std::string query = std::string(name) == "echo" ? "?q=1&r" : "";
    Response r = get(site.port, "/" + std::string(name) + ".shtml" + query, "X-Test: hdr\r\nAuthorization: Basic eA==\r\n");
    EXPECT_EQ(200, r.status) << name;
    EXPECT_EQ("text/html", r.header("content-type"));
    EXPECT_EQ(read(kCorpus + "/" + name + ".expected"), r.body) << name;
  }
  // Checked once after the loop, so a message may come from any of the five pages.
  EXPECT_NE(std::string::npos, site.error_log().find("ssi: unknown ssi-command: unknown"));
  EXPECT_NE(std::string::npos, site.error_log().find("only one of file and virtual is allowed here"));
  EXPECT_NE(std::string::npos, site.error_log().find("parser failed somehow near here"));
}

TEST(HttpdSsi, ExpressionTable) {
  const struct {
    // Pasted unescaped between double quotes in the directive, so an entry must not contain a
    // double quote itself.
    const char* expr;
    char expected;  // T, F, or an error (counts as false): E of the tokenizer, S of the grammar
  } cases[] = {
      {"'a' < 'b'", 'T'},          {"'b' <= 'a'", 'F'},       {"abc = abc", 'T'},
      {"abc != abd", 'T'},         {"b > a", 'T'},            {"a >= b", 'F'},
      {"'' ", 'F'},                {"word", 'T'},             {"!word", 'F'},
      {"!!word", 'T'},             {"a && ''", 'F'},          {"'' || b", 'T'},
      {"x = y && z", 'T'},         // x compared with the truth of y && z
      {"(x = y) && z", 'F'},       {"'a' 'b' = ab", 'T'},     {"$v = set", 'T'},
      {"${v}x = setx", 'T'},       {"$nothing = ''", 'T'},    {"$QUERY_STRING = ''", 'T'},
      {"a = b = c", 'S'},          {"a &", 'E'},              {"a | b", 'E'},
      {"'open", 'E'},              {"${open", 'E'},           {"(a", 'S'},
      {"a)", 'S'},                 {"=", 'S'},                {"", 'S'},
      {"a =", 'S'},
      {"\xc3\xa9t\xc3\xa9 = \xc3\xa9t\xc3\xa9", 'T'},  // bytes from 128 up are word bytes
      {"\xff", 'T'},               {"a\x01 = a", 'E'},
  };
  Site site;
  // Gives v the value that the rows "$v = set" and "${v}x = setx" depend on; it must come before
  // them in the page.
  std::string page = "<!--#set var=\"v\" value=\"set\" -->";
  std::string expected;
  for (const auto& k : cases) {
    // One output line per case, in table order, so that line i of the reply belongs to cases[i].
    // An expression in error takes the else branch and prints F, just like a false one; the log
    // counts further down separate the two.
    page += std::string("<!--#if expr=\"") + k.expr + "\" -->T<!--#else -->F<!--#endif -->\n";
    expected += k.expected == 'T' ? "T\n" : "F\n";
  }
  // nesting beyond the parser's depth is an error, a hundred levels less is not
  page += "<!--#if expr=\"" + std::string(150, '(') + "a" + std::string(150, ')') + "\" -->T<!--#else -->F<!--#endif -->\n";
  // An even number of negations leaves the true word a true, hence T; an odd number would turn the
  // expected line into F.
  page += "<!--#if expr=\"" + std::string(50, '!') + "a\" -->T<!--#else -->F<!--#endif -->\n";
  expected += "F\nT\n";
  zxtest::writeFile(site.root + "/expr.shtml", page);
  site.write_conf(kConf);
  Embedded server(site);
  // Fetched without a query string, which the row "$QUERY_STRING = ''" relies on.
  Response r = get(site.port, "/expr.shtml");
  ASSERT_EQ(200, r.status);
  std::vector<std::string> got_lines, want_lines;
  // Splits both texts with the same code. The braced list needs both pairs to have the same type,
  // so body and expected must agree in constness. Text after the last newline is dropped.
  for (const auto& pair : {std::make_pair(&r.body, &got_lines), std::make_pair(&expected, &want_lines)}) {
    size_t pos = 0, nl;
    while ((nl = pair.first->find('\n', pos)) != std::string::npos) {
      pair.second->push_back(pair.first->substr(pos, nl - pos));
      pos = nl + 1;
    }
  }
  // Has to stop the test on a mismatch, since the loop below indexes both vectors by the same i.
  ASSERT_EQ(want_lines.size(), got_lines.size()) << r.body;
  for (size_t i = 0; i < want_lines.size(); ++i) {
    // The two nesting lines come after the table's rows, so for them i is past the end of cases.
    EXPECT_EQ(want_lines[i], got_lines[i]) << (i < sizeof cases / sizeof cases[0] ? cases[i].expr : "nesting");
  }
  // Every error names its column; only the tokenizer's add "expr parser failed".
  const std::string log = site.error_log();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = log.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // Starts at 1 for the 150 parentheses, which have no row in the table. With 5 rows marked E and
  // 6 marked S, the log must hold 5 + 7 = 12 "pos: " entries.
  size_t token_errors = 0, syntax_errors = 1;  // the deep nesting
  for (const auto& k : cases) {
    token_errors += k.expected == 'E';
    syntax_errors += k.expected == 'S';
  }
  EXPECT_EQ(token_errors + syntax_errors, count("pos: "));
  EXPECT_EQ(token_errors, count("expr parser failed"));
  // One fewer, because the nesting error is reported without this phrase.
  EXPECT_EQ(syntax_errors - 1, count("parser failed somehow near here"));
}

TEST(HttpdSsi, SizesDatesLongDirectivesAndConditionalRequests) {
  Site site;
  // These sizes straddle the change of unit: 1048576 bytes are 1024 kB and still print as kB,
  // while 1049600 are 1025 kB and print as 1 MB.
  zxtest::writeFile(site.root + "/m1.bin", std::string(1048576, 'x'));
  zxtest::writeFile(site.root + "/m2.bin", std::string(1049600, 'x'));
  zxtest::writeFile(site.root + "/old.txt", "old");
  // Noon keeps the formatted day at 2010-01-01 in local zones from twelve hours behind UTC up to
  // just under twelve ahead.
  const utimbuf t = {1262347200, 1262347200};  // 2010-01-01 12:00 UTC
  utime((site.root + "/old.txt").c_str(), &t);
  // The opening up to the first a takes 15 bytes, so 8192 - 15 = 8177 of the letters fall inside
  // the window and 823 are left over to appear as text.
  const std::string long_directive = "<!--#echo var=\"" + std::string(9000, 'a') + "\" -->";
  zxtest::writeFile(site.root + "/sizes.shtml",
                    "<!--#config sizefmt=\"abbrev\" timefmt=\"%Y-%m-%d\" --><!--#fsize file=\"m1.bin\" -->|"
                    "<!--#fsize file=\"m2.bin\" -->|<!--#flastmod file=\"old.txt\" -->|" + long_directive + "|end");
  zxtest::writeFile(site.root + "/inc.shtml", "[<!--#include file=\"old.txt\" -->]");
  site.write_conf(std::string(kConf) + "ssi.content-type = \"text/plain\"\n"
                  "$HTTP[\"url\"] == \"/inc.shtml\" { ssi.conditional-requests = \"enable\" }\n");
  Embedded server(site);
  Response r = get(site.port, "/sizes.shtml");
  EXPECT_EQ("text/plain", r.header("content-type"));
  const std::string head = "1024 kB|1 MB|2010-01-01|<!-- [an error occurred: directive too long] ";
  EXPECT_EQ(head, r.body.substr(0, head.size()));
  // the rest of the directive after the 8192-byte window is text
  EXPECT_EQ(std::string(9000 - (8192 - 15), 'a') + "\" -->|end", r.body.substr(head.size()));
  // Conditional requests are enabled for /inc.shtml alone, so this page must carry no ETag.
  EXPECT_EQ("(none)", r.header("etag"));

  r = get(site.port, "/inc.shtml");
  EXPECT_EQ("[old]", r.body);
  // Ends the test if there is no ETag, because the value is sent back in the next request.
  ASSERT_NE("(none)", r.header("etag"));
  EXPECT_NE("(none)", r.header("last-modified"));
  Response again = get(site.port, "/inc.shtml", "If-None-Match: " + r.header("etag") + "\r\n");
  EXPECT_EQ(304, again.status);
  EXPECT_EQ("", again.body);
}

TEST(HttpdSsi, ExecOnlyWhenSwitchedOnAndDrainedWhileItRuns) {
  Site site;
  // A megabyte is far more than a pipe normally holds, so the command can finish only if its
  // output is read while it runs. The outer angle brackets mark where the output begins and ends.
  zxtest::writeFile(site.root + "/run.shtml",
                    "<<!--#exec cmd=\"head -c 1048576 /dev/zero | tr '\\0' x; echo; echo $0\" -->>");
  zxtest::writeFile(site.root + "/off/run.shtml", "<<!--#exec cmd=\"echo ran\" -->>");
  // what a command that did not end normally wrote is not shown
  zxtest::writeFile(site.root + "/killed.shtml", "<<!--#exec cmd=\"echo partial; kill -9 $$\" -->>");
  site.write_conf(std::string(kConf) + "ssi.exec = \"enable\"\n"
                  "$HTTP[\"url\"] == \"/off/run.shtml\" { ssi.exec = \"disable\" }\n");
  {
    Embedded server(site);
    Response r = get(site.port, "/run.shtml");
    ASSERT_EQ(200, r.status);
    // After the x's come the newline of the bare echo and then $0, which shows that the command
    // ran under sh.
    EXPECT_EQ("<" + std::string(1048576, 'x') + "\nsh\n>", r.body);
    EXPECT_EQ("<>", get(site.port, "/off/run.shtml").body);
    EXPECT_EQ("<>", get(site.port, "/killed.shtml").body);
    EXPECT_NE(std::string::npos, site.error_log().find("process exited abnormally"));
  }
  // The first server's scope has closed by now, so the configuration is replaced between two
  // servers and not under a running one.
  site.write_conf(std::string(kConf) + "debug.log-request-handling = \"enable\"\n");
  Embedded server(site);
  EXPECT_EQ("<>", get(site.port, "/run.shtml").body);  // off unless set, and passed over without a word
  // The earlier "process exited abnormally" does not contain "exec", so it cannot upset this
  // search even if it is still in the log.
  EXPECT_EQ(std::string::npos, site.error_log().find("exec")) << site.error_log();
}

TEST(HttpdSsi, ExecBesideWritableWebdavRefusesToStart) {
  // What counts is whether both settings hold in the same scope. A webdav block under a URL
  // condition inherits the global ssi.exec and is refused, unless it turns exec off itself;
  // read-only webdav is no conflict.
  const struct {
    const char* settings;
    bool starts;
  } cases[] = {
      {"ssi.exec = \"enable\"\nwebdav.activate = \"enable\"\n", false},
      {"ssi.exec = \"enable\"\nwebdav.activate = \"enable\"\nwebdav.is-readonly = \"enable\"\n", true},
      {"webdav.activate = \"enable\"\n", true},
      {"ssi.exec = \"enable\"\n$HTTP[\"url\"] == \"/dav\" { webdav.activate = \"enable\" }\n", false},
      {"ssi.exec = \"enable\"\n$HTTP[\"url\"] == \"/dav\" { webdav.activate = \"enable\" ssi.exec = \"disable\" }\n",
       true},
  };
  for (const auto& k : cases) {
    // A fresh site per case keeps one refusal's log message from satisfying the next case.
    Site site;
    site.write_conf(std::string("server.modules = ( \"mod_ssi\", \"mod_webdav\" )\n") + k.settings);
    if (k.starts) {
      Embedded server(site);
      EXPECT_EQ(200, get(site.port, "/").status) << k.settings;
    } else {
      // Called directly and not through Embedded, because here the start is expected to fail and
      // its result is what gets checked.
      httpd::httpd_start(site.conf_path.c_str());
      EXPECT_EQ(-1, httpd::httpd_last_result()) << k.settings;
      EXPECT_NE(std::string::npos, site.error_log().find("ssi.exec and a writable webdav.activate")) << k.settings;
    }
  }
}

TEST(HttpdSsi, PrintenvAndMissingPage) {
  Site site;
  zxtest::writeFile(site.root + "/env.shtml", "<!--#set var=\"a\" value=\"<&>\" --><!--#printenv -->");
  site.write_conf(kConf);
  Embedded server(site);
  Response r = get(site.port, "/env.shtml?x", "X-Custom: 1\r\n");
  // Position 0 means that the variable set by the page is printed ahead of the environment. Its
  // value also comes out with <, & and > as character references.
  EXPECT_EQ(0u, r.body.find("a=&#x3c;&#x26;&#x3e;\n")) << r.body;
  // The newline on both sides makes each entry match a whole line, so a longer name ending in
  // QUERY_STRING, for instance, would not count. This works because the line for a comes first and
  // none of these can open the body.
  for (const char* line : {"\nGATEWAY_INTERFACE=CGI/1.1\n", "\nHTTP_X_CUSTOM=1\n", "\nQUERY_STRING=x\n",
                           "\nREDIRECT_STATUS=200\n", "\nSCRIPT_NAME=/env.shtml\n", "\nSERVER_PROTOCOL=HTTP/1.1\n",
                           "\nREMOTE_ADDR=127.0.0.1\n", "\nSERVER_NAME=127.0.0.1\n"}) {
    EXPECT_NE(std::string::npos, r.body.find(line)) << line;
  }
  // the page environment sorted by name
  EXPECT_LT(r.body.find("\nDOCUMENT_ROOT="), r.body.find("\nGATEWAY_INTERFACE="));
  EXPECT_EQ(404, get(site.port, "/missing.shtml").status);
}
