#include <gtest/gtest.h>

#include <string>

#include "tests/public/kyui/httpd/peer.h"

// Plain files and index files from a loopback server: the options of the two modules and
// the headers a file is sent with.
namespace {

using namespace httpd_test;

Response get(int port, const std::string& path, const std::string& extra = "") {
  Client c(port);
  c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
  return c.next();
}

}  // namespace

TEST(HttpdStaticFile, OptionsAndTheHeadersOfAFile) {
  Site site;
  zxtest::writeFile(site.root + "/data.raw", "raw bytes");
  zxtest::writeFile(site.root + "/script.php", "<?php secret ?>");
  zxtest::writeFile(site.root + "/notag/a.txt", "no tag");
  site.write_conf("static-file.exclude-extensions = ( \".php\", \"\" )\n"
                  "$HTTP[\"url\"] == \"/notag/a.txt\" { static-file.etags = \"disable\" }\n"
                  "$HTTP[\"url\"] == \"/index.html/more\" { static-file.disable-pathinfo = \"enable\" }\n");
  Embedded server(site);

  Response r = get(site.port, "/sub/a.txt");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("text/plain", r.header("content-type"));
  EXPECT_NE("(none)", r.header("etag"));
  EXPECT_NE("(none)", r.header("last-modified"));
  EXPECT_EQ("bytes", r.header("accept-ranges"));

  // no type of its own: sent as octet-stream, and not cacheable
  r = get(site.port, "/data.raw");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("raw bytes", r.body);
  EXPECT_EQ("application/octet-stream", r.header("content-type"));
  EXPECT_EQ("(none)", r.header("etag"));
  EXPECT_EQ("(none)", r.header("last-modified"));

  r = get(site.port, "/notag/a.txt");
  EXPECT_EQ("no tag", r.body);
  EXPECT_EQ("(none)", r.header("etag"));
  EXPECT_NE("(none)", r.header("last-modified"));

  r = get(site.port, "/empty.txt");
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("0", r.header("content-length"));

  // an excluded ending is left to other modules: none here
  r = get(site.port, "/script.php");
  EXPECT_EQ(403, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("secret"));

  // path information after a file: served where it is allowed, not where it is not
  EXPECT_EQ("sub-a", get(site.port, "/sub/a.txt/more").body);
  r = get(site.port, "/index.html/more");
  EXPECT_EQ(403, r.status);
  EXPECT_EQ(std::string::npos, r.body.find("hello"));
}

// An index name is looked for in the requested directory, or under the document root when
// it begins with '/'; the request's path becomes the index file's (which the page's own
// DOCUMENT_URI shows), and an absolute one records the directory it stands for.
TEST(HttpdStaticFile, IndexNamesRelativeAndAbsolute) {
  Site site;
  const std::string page = "<!--#echo var=\"DOCUMENT_URI\" -->|<!--#echo var=\"PATH_TRANSLATED_DIRINDEX\" -->";
  zxtest::writeFile(site.root + "/shared/start.shtml", page);
  zxtest::writeFile(site.root + "/sub/own.shtml", page);
  zxtest::writeFile(site.root + "/sub2/x", "");
  site.write_conf("server.modules = ( \"mod_ssi\" )\nssi.extension = ( \".shtml\" )\n"
                  "$HTTP[\"url\"] == \"/sub/\" { index-file.names = ( \"none.shtml\", \"own.shtml\" ) }\n"
                  "$HTTP[\"url\"] == \"/sub2/\" { index-file.names = ( \"/shared/start.shtml\" ) }\n");
  Embedded server(site);
  Response r = get(site.port, "/");
  EXPECT_EQ(site.page, r.body);
  EXPECT_EQ("text/html", r.header("content-type"));
  EXPECT_EQ("/sub/own.shtml|(none)", get(site.port, "/sub/").body);
  EXPECT_EQ("/shared/start.shtml|" + site.root + "/sub2/", get(site.port, "/sub2/").body);
}
