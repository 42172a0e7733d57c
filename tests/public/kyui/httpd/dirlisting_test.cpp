/*
 * Builds a small site on disk, starts a server on it, requests directories over loopback and picks
 * the returned HTML apart with string searches and regular expressions. Files and configuration
 * are written before the server starts, since each test expects them to be in force from the first
 * request. The last test instead calls the start routine directly and expects it to give up.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/public/kyui/httpd/peer.h"

// Directory listings served by a loopback server.
namespace {

using namespace httpd_test;

// Opens a new connection for each call and sends "Host: x", so a condition on another host name
// does not apply to it.
Response get(int port, const std::string& path) {
  Client c(port);
  c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
  return c.next();
}

// truncate extends the empty file to the wanted size without writing its bytes. A failed ASSERT
// here leaves just this helper, not the calling test.
void sized_file(const std::string& path, off_t size) {
  zxtest::writeFile(path, "");
  ASSERT_EQ(0, truncate(path.c_str(), size));
}

// The names of the rows in page order.
std::vector<std::string> row_names(const std::string& page) {
  std::vector<std::string> names;
  // Captures the link text as it stands in the page, so escaped characters stay escaped in the
  // result.
  std::regex row("<td class=\"n\"><a href=\"[^\"]*\">([^<]*)</a>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

std::string size_of_row(const std::string& page, const std::string& name) {
  std::smatch m;
  // The leading '>' ties the match to the whole name, so asking for "a" cannot find a longer name
  // ending in it. The name goes in as a pattern: the '.' of "m0.9" matches any character, and a
  // name with other special characters would need escaping.
  std::regex row(">" + name + "</a></td><td class=\"m\">([^<]*)</td><td class=\"s\">([^<]*)</td>");
  // The marker equals no size, so a missing row fails the caller's comparison.
  if (!std::regex_search(page, m, row)) return "(none)";
  EXPECT_EQ(20u, m[1].length()) << m[1];
  return m[2];
}

}  // namespace

TEST(HttpdDirlisting, RowsSortedDirectoriesFirstWithSizesAndTypes) {
  Site site("dir-listing.activate = \"enable\"\n");
  const std::string d = site.root + "/list";
  zxtest::writeFile(d + "/b", "b");
  zxtest::writeFile(d + "/a", "aa");
  // The file inside makes c a directory, which must sort before the files a and b.
  zxtest::writeFile(d + "/c/inner", "");
  zxtest::writeFile(d + "/.hidden", "");
  zxtest::writeFile(d + "/x&<y>.TXT", "");
  sized_file(d + "/k1536", 1536);
  sized_file(d + "/m1", 1048576);
  sized_file(d + "/m0.9", 1024000);
  sized_file(d + "/zero", 0);
  Embedded server(site);
  Response r = get(site.port, "/list/");
  ASSERT_EQ(200, r.status);
  EXPECT_EQ("text/html", r.header("content-type"));
  const std::string& page = r.body;
  EXPECT_EQ(0u, page.find("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<!DOCTYPE html"));
  EXPECT_NE(std::string::npos, page.find("<title>Index of /list/</title>"));
  EXPECT_NE(std::string::npos, page.find("<style type=\"text/css\">"));
  // The parent link comes first, then directories, then files by name. The link text uses
  // character references for '&', '<' and '>', while the href checked below has them
  // percent-encoded.
  const std::vector<std::string> expected = {"Parent Directory", "c", "a", "b", "k1536", "m0.9", "m1",
                                             "x&#x26;&#x3c;y&#x3e;.TXT", "zero"};
  EXPECT_EQ(expected, row_names(page));
  EXPECT_NE(std::string::npos, page.find("<a href=\"c/\">c</a>/</td>"));
  EXPECT_NE(std::string::npos, page.find("<a href=\"x%26%3cy%3e.TXT\">"));
  EXPECT_NE(std::string::npos, page.find(".TXT</a></td><td class=\"m\">"));
  // Sizes are cut to one decimal, not rounded: 1024000 / 1048576 is 0.976 and shows as 0.9M. A
  // file of 2 bytes would come to 0.0K but shows as 0.1K, so that only an empty one reads 0.0K.
  EXPECT_EQ("0.0K", size_of_row(page, "zero"));
  EXPECT_EQ("0.1K", size_of_row(page, "a"));
  EXPECT_EQ("1.5K", size_of_row(page, "k1536"));
  EXPECT_EQ("1.0M", size_of_row(page, "m1"));
  EXPECT_EQ("0.9M", size_of_row(page, "m0.9"));
  // content types by ending, case folded; others are octet streams
  EXPECT_NE(std::string::npos, page.find("<td class=\"t\">text/plain</td>"));
  EXPECT_NE(std::string::npos, page.find("<td class=\"t\">application/octet-stream</td>"));
  EXPECT_EQ(std::string::npos, page.find(".hidden"));
  EXPECT_EQ(std::string::npos, page.find("href=\"./\""));
  EXPECT_NE(std::string::npos, page.find("<div class=\"foot\">"));
  // without the slash the core redirects first
  EXPECT_EQ(301, get(site.port, "/list").status);
}

TEST(HttpdDirlisting, OptionsChangeThePage) {
  for (const bool hide_header : {false, true}) {
    // Turning the automatic layout off removes the document head and the footer, so the header
    // file follows the XML line directly. Its markup passes through raw because encode-header is
    // off, while the readme is still escaped.
    Site site(std::string("dir-listing.activate = \"enable\"\ndir-listing.hide-dotfiles = \"disable\"\n"
                          "dir-listing.encoding = \"utf-8\"\ndir-listing.auto-layout = \"disable\"\n"
                          "dir-listing.show-readme = \"enable\"\ndir-listing.hide-readme-file = \"enable\"\n"
                          "dir-listing.show-header = \"enable\"\ndir-listing.encode-header = \"disable\"\n") +
              (hide_header ? "dir-listing.hide-header-file = \"enable\"\n" : ""));
    const std::string d = site.root + "/list";
    zxtest::writeFile(d + "/.dot", "");
    zxtest::writeFile(d + "/README.txt", "read <me>");
    zxtest::writeFile(d + "/HEADER.txt", "<b>head</b>");
    Embedded server(site);
    Response r = get(site.port, "/list/");
    ASSERT_EQ(200, r.status);
    EXPECT_EQ("text/html; charset=utf-8", r.header("content-type"));
    EXPECT_EQ(0u, r.body.find("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<b>head</b><h2>Index of /list/</h2>"))
        << r.body;
    // the header file is shown above the list either way, and listed unless hidden
    const std::vector<std::string> expected =
        hide_header ? std::vector<std::string>{"Parent Directory", ".dot"}
                    : std::vector<std::string>{"Parent Directory", ".dot", "HEADER.txt"};
    EXPECT_EQ(expected, row_names(r.body)) << hide_header;
    EXPECT_NE(std::string::npos, r.body.find("</div>\n<pre class=\"readme\">read &#x3c;me&#x3e;</pre>"));
    EXPECT_EQ(std::string::npos, r.body.find("<div class=\"foot\">"));
  }
}

TEST(HttpdDirlisting, OffOrUnreadable) {
  Site site;
  zxtest::writeFile(site.root + "/list/a", "");
  zxtest::writeFile(site.root + "/closed/a", "");
  // The listing is enabled for one host name only, so the same server and path must answer 403 or
  // 200 depending on the Host header.
  site.write_conf("$HTTP[\"host\"] == \"on\" { dir-listing.activate = \"enable\" }\n");
  Embedded server(site);
  EXPECT_EQ(403, get(site.port, "/list/").status);  // no index file, no listing
  Client c(site.port);
  c.send("GET /list/ HTTP/1.1\r\nHost: on\r\n\r\n");
  EXPECT_EQ(200, c.next().status);
  // Root can read a directory whatever its mode, so the check would fail for that user.
  if (geteuid() != 0) {
    chmod((site.root + "/closed").c_str(), 0);
    Client c2(site.port);
    c2.send("GET /closed/ HTTP/1.1\r\nHost: on\r\n\r\n");
    EXPECT_EQ(403, c2.next().status);
    // Gives access back so that the directory can be read and removed again. The check above is an
    // EXPECT, which lets the test reach this line after a failure.
    chmod((site.root + "/closed").c_str(), 0755);
  }
}

TEST(HttpdDirlisting, ExcludePatternsStopTheStart) {
  Site patterns("dir-listing.exclude = ( \"~$\" )\n");
  // Runs in the test itself, without a server object: the call has to return, leaving -1 as the
  // result and the reason in the error log.
  httpd::httpd_start(patterns.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result());
  EXPECT_NE(std::string::npos, patterns.error_log().find("pcre support is missing for:"));
}
