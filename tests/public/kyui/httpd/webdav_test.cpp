#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/public/kyui/httpd/gateway_peers.h"

// WebDAV against a loopback server: Debian's litmus suites, a table of methods and a
// hostile table that must change nothing outside the document root.
namespace {

using namespace httpd_test;

Response dav(int port, const std::string& method, const std::string& path, const std::string& headers = "",
             const std::string& body = "") {
  Client c(port);
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: dav.test\r\nConnection: close\r\n" + headers;
  if (!body.empty() || method == "PUT") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  c.send(req + "\r\n" + body);
  return c.next(method == "HEAD");
}

std::string read(const std::string& path) {
  std::string s;
  if (!zxtest::readFile(path, &s)) return "(missing)";
  return s;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every name below dir with its content ("/" for directories), to compare trees.
std::string tree(const std::string& dir) {
  std::vector<std::string> lines;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      lstat((dir + "/" + n).c_str(), &st);
      if (S_ISDIR(st.st_mode)) lines.push_back(n + "/{" + tree(dir + "/" + n) + "}");
      else if (S_ISLNK(st.st_mode)) lines.push_back(n + "@");
      else if (S_ISFIFO(st.st_mode)) lines.push_back(n + "|");
      else lines.push_back(n + "=" + read(dir + "/" + n));
    }
    closedir(d);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + ";";
  return out;
}

// The Allow lines of an OPTIONS answer, as sent, one per line.
std::string allow_lines(int port, const std::string& target = "/") {
  Client c(port);
  c.send("OPTIONS " + target + " HTTP/1.1\r\nHost: dav.test\r\nConnection: close\r\n\r\n");
  while (c.buf.find("\r\n\r\n") == std::string::npos && c.fill()) {
  }
  std::string out;
  const std::string head = c.buf.substr(0, c.buf.find("\r\n\r\n") + 2);
  for (size_t at = 0, end; (end = head.find("\r\n", at)) != std::string::npos; at = end + 2) {
    if (head.compare(at, 7, "Allow: ") == 0) out += head.substr(at, end - at) + "\n";
  }
  return out;
}

const char kConf[] = "server.modules = ( \"mod_webdav\" )\nwebdav.activate = \"enable\"\n";

}  // namespace

TEST(HttpdWebdav, LitmusFailsOnlyWhereLocksAndPropertiesAreRefused) {
  ASSERT_EQ(0, access("/usr/bin/litmus", X_OK)) << "Debian's litmus is a test peer of this suite";
  Site site;
  site.write_conf(kConf);
  Embedded server(site);
  std::string out;
  const std::string cmd = "cd '" + site.dir.path() + "' && litmus -k http://127.0.0.1:" + std::to_string(site.port) +
                          "/ 2>&1";
  run_program({"sh", "-c", cmd}, &out);
  // What the module is built to refuse: request bodies are not read (no XML parser), no
  // property store (PROPPATCH 501, so properties set by it are missing), no locks (LOCK
  // 501, lock tokens in If are not checked).
  const std::set<std::string> allowed = {"propfind_invalid", "propfind_invalid2", "propset", "propmanyns",
                                         "propget", "lock_excl", "lock_shared", "lock_collection", "unmapped_lock",
                                         "fail_cond_put_unlocked"};
  size_t passed = 0;
  std::set<std::string> suites;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.compare(0, 12, "-> running `") == 0) suites.insert(line.substr(12, line.find('\'') - 12));
    const size_t fail = line.find(" FAIL ");
    if (line.find(" pass") != std::string::npos) ++passed;
    if (fail == std::string::npos) continue;
    // " 6. lock_excl............. FAIL (...)": the name after the number
    const size_t dot = line.find(". ");
    std::string name = line.substr(dot + 2);
    name = name.substr(0, name.find_first_of(". "));
    EXPECT_TRUE(allowed.count(name)) << "[" << name << "] " << line;
  }
  EXPECT_EQ(5u, suites.size()) << out;
  EXPECT_GT(passed, 50u) << out;
}

TEST(HttpdWebdav, MethodTable) {
  Site site;
  zxtest::writeFile(site.root + "/dir/f.txt", "file");
  zxtest::writeFile(site.root + "/dir/sub/g.txt", "deep");
  zxtest::writeFile(site.root + "/range.bin", std::string(30, '.'));
  zxtest::writeFile(site.root + "/exists.txt", "old");
  mkdir((site.root + "/made").c_str(), 0755);
  mkdir((site.root + "/merge").c_str(), 0755);
  mkdir((site.root + "/holder").c_str(), 0755);
  mkdir((site.root + "/holder/exists.txt").c_str(), 0755);
  site.write_conf(kConf);
  Embedded server(site);
  const struct {
    const char* method;
    const char* path;
    const char* headers;
    const char* body;
    int status;
  } cases[] = {
      {"PUT", "/new.txt", "", "fresh", 201},
      {"PUT", "/exists.txt", "", "replaced", 200},
      {"PUT", "/nodir/x.txt", "", "x", 403},
      {"PUT", "/range.bin", "Content-Range: bytes 10-19/100\r\n", "0123456789", 200},
      {"PUT", "/range.bin", "Content-Range: items 10-19/100\r\n", "0123456789", 501},
      {"PUT", "/range.bin", "Content-Range: bytes x-19/100\r\n", "0123456789", 501},
      {"PUT", "/absent.bin", "Content-Range: bytes 0-1/2\r\n", "ab", 404},
      {"MKCOL", "/withbody", "", "body", 415},
      {"MKCOL", "/made", "", "", 405},
      {"MKCOL", "/no/parent", "", "", 409},
      {"MKCOL", "/col", "", "", 201},
      {"PROPFIND", "/dir", "Depth: 0\r\n", "", 301},
      {"PROPFIND", "/missing", "", "", 404},
      {"DELETE", "/dir", "", "", 301},
      {"DELETE", "/missing", "", "", 404},
      {"DELETE", "/exists.txt/below", "", "", 403},  // a file on the way is no missing name
      {"PROPFIND", "/exists.txt/below", "", "", 404},
      {"LOCK", "/exists.txt", "Depth: 1\r\n", "", 400},
      {"LOCK", "/exists.txt", "", "", 501},
      {"LOCK", "/exists.txt", "Depth: 0\r\n", "", 501},
      {"UNLOCK", "/exists.txt", "", "", 501},
      {"PROPPATCH", "/exists.txt", "", "", 501},
      {"PROPPATCH", "/dir", "", "", 301},
      {"COPY", "/exists.txt", "Destination: http://other.test/c.txt\r\n", "", 502},
      {"COPY", "/exists.txt", "", "", 400},
      {"COPY", "/exists.txt", "Destination: /c.txt\r\n", "", 400},
      {"COPY", "/exists.txt", "Destination: http://dav.test\r\n", "", 400},
      {"COPY", "/exists.txt", "Destination: http://dav.test/exists.txt\r\n", "", 403},
      {"COPY", "/dir/", "Destination: http://dav.test/dir/sub/copy/\r\n", "", 403},
      {"COPY", "/exists.txt", "Destination: http://dav.test/new.txt\r\nOverwrite: F\r\n", "", 412},
      {"COPY", "/exists.txt", "Destination: http://dav.test/new.txt\r\nOverwrite: X\r\n", "", 400},
      {"COPY", "/exists.txt", "Destination: http://user@dav.test/copied.txt?q\r\n", "", 201},
      {"COPY", "/exists.txt", "Destination: http://DAV.Test/upper.txt\r\n", "", 201},  // host names have no case
      {"COPY", "/exists.txt", "Destination: http://dav.test/new.txt\r\nOverwrite: T\r\n", "", 204},
      {"COPY", "/dir/", "Destination: http://dav.test/dircopy/\r\n", "", 201},
      {"COPY", "/exists.txt", "Destination: http://dav.test/nodir/x.txt\r\n", "", 409},
      {"COPY", "/exists.txt/below", "Destination: http://dav.test/below.txt\r\n", "", 403},
      {"MOVE", "/exists.txt/below", "Destination: http://dav.test/below.txt\r\n", "", 403},
      {"COPY", "/dir/", "Destination: http://dav.test/nodir/sub/\r\n", "", 403},
      // an existing collection takes the tree in; Overwrite F refuses only names that exist
      {"COPY", "/dir/", "Destination: http://dav.test/merge/\r\nOverwrite: F\r\n", "", 204},
      {"COPY", "/dir/", "Destination: http://dav.test/merge/\r\nOverwrite: F\r\n", "", 412},
      // a file into a collection where its name is a collection
      {"COPY", "/exists.txt", "Destination: http://dav.test/holder/\r\n", "", 409},
      {"MOVE", "/dircopy/", "Destination: http://dav.test/dirmoved/\r\n", "", 201},
      {"MOVE", "/copied.txt", "Destination: http://dav.test/renamed.txt\r\n", "", 201},
      {"MOVE", "/renamed.txt", "Destination: http://dav.test/new.txt\r\n", "", 204},
      {"MOVE", "/new.txt", "Destination: http://dav.test/col/\r\n", "", 204},
  };
  for (const auto& k : cases) {
    Response r = dav(site.port, k.method, k.path, k.headers, k.body);
    EXPECT_EQ(k.status, r.status) << k.method << " " << k.path << " " << k.headers;
  }
  EXPECT_EQ("replaced", read(site.root + "/col/new.txt"));
  EXPECT_FALSE(exists(site.root + "/new.txt"));
  EXPECT_EQ("replaced", read(site.root + "/exists.txt"));
  EXPECT_EQ(".........." "0123456789" "..........", read(site.root + "/range.bin"));
  // the copied tree arrived whole at the moved place, and its first place is gone
  EXPECT_EQ(tree(site.root + "/dir"), tree(site.root + "/dirmoved"));
  EXPECT_EQ(tree(site.root + "/dir"), tree(site.root + "/merge"));
  EXPECT_FALSE(exists(site.root + "/dircopy"));
  EXPECT_FALSE(exists(site.root + "/renamed.txt"));

  Response r = dav(site.port, "OPTIONS", "/");
  EXPECT_EQ("1,2", r.header("dav"));
  EXPECT_EQ("DAV", r.header("ms-author-via"));
  EXPECT_EQ("Allow: PROPFIND, DELETE, MKCOL, PUT, MOVE, COPY, PROPPATCH, LOCK, UNLOCK\n"
            "Allow: OPTIONS, GET, HEAD, POST\n",
            allow_lines(site.port));
  // the server-wide form keeps the module's line too
  EXPECT_EQ("Allow: PROPFIND, DELETE, MKCOL, PUT, MOVE, COPY, PROPPATCH, LOCK, UNLOCK\n"
            "Allow: OPTIONS, GET, HEAD, POST\n",
            allow_lines(site.port, "*"));

  // PROPFIND: depth infinity (or any Depth but one character) lists the resource only,
  // depth 1 its entries too
  for (const char* depth : {"infinity", "10"}) {
    r = dav(site.port, "PROPFIND", "/dir/", std::string("Depth: ") + depth + "\r\n");
    EXPECT_EQ(207, r.status) << depth;
    EXPECT_EQ("text/xml; charset=\"utf-8\"", r.header("content-type")) << depth;
    size_t entries = 0;
    for (size_t at = 0; (at = r.body.find("<D:response>", at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(1u, entries) << depth;
    EXPECT_NE(std::string::npos, r.body.find("<D:href>http://dav.test/dir/</D:href>")) << depth;
    EXPECT_EQ(std::string::npos, r.body.find("f.txt")) << depth;
  }
  r = dav(site.port, "PROPFIND", "/dir/", "Depth: 1\r\n");
  EXPECT_NE(std::string::npos, r.body.find("<D:href>http://dav.test/dir/f.txt</D:href>"));
  EXPECT_NE(std::string::npos, r.body.find("<D:href>http://dav.test/dir/sub/</D:href>"));
  EXPECT_NE(std::string::npos, r.body.find("<D:resourcetype><D:collection/></D:resourcetype>"));
  EXPECT_NE(std::string::npos, r.body.find("<D:getcontentlength>4</D:getcontentlength>"));
  EXPECT_NE(std::string::npos, r.body.find("<D:getcontenttype>text/plain</D:getcontenttype>"));
  EXPECT_NE(std::string::npos, r.body.find("<D:getcontenttype>httpd/unix-directory</D:getcontenttype>"));
  EXPECT_EQ(std::string::npos, r.body.find("g.txt"));

  EXPECT_EQ(204, dav(site.port, "DELETE", "/dirmoved/").status);
  EXPECT_FALSE(exists(site.root + "/dirmoved"));
}

// A folder copied or moved onto one that holds a file or a link where a subfolder goes: the
// subfolder's contents cannot follow, so the answer is 409, a move removes and writes
// nothing, and what stood in the way (and what a link points to) is left as it was. So too
// for a subfolder with nothing to copy (empty, or holding only a link and an empty folder),
// which would otherwise vanish in a move without a word.
TEST(HttpdWebdav, AFileOrLinkWhereASubfolderGoesIsAConflictAndAMoveLosesNothing) {
  Site site;
  site.write_conf(kConf);
  Embedded server(site);
  const std::string target = site.dir.file("elsewhere");
  zxtest::writeFile(target + "/kept.txt", "outside");
  enum Sub { kFull, kEmpty, kLinksOnly };
  int n = 0;
  for (const char* method : {"COPY", "MOVE"}) {
    for (const bool link : {false, true}) {
      for (const Sub sub : {kFull, kEmpty, kLinksOnly}) {
        const std::string tag = std::string(method) + (link ? " onto a link" : " onto a file") + " sub " +
                                std::to_string(sub);
        const std::string name = std::to_string(++n), src = site.root + "/src" + name, dst = site.root + "/dst" + name;
        zxtest::writeFile(src + "/a.txt", "a");
        if (sub == kFull) {
          zxtest::writeFile(src + "/sub/deep.txt", "deep");
          zxtest::writeFile(src + "/sub/more/deeper.txt", "deeper");
        } else {
          ASSERT_EQ(0, mkdir((src + "/sub").c_str(), 0755));
          if (sub == kLinksOnly) {
            ASSERT_EQ(0, mkdir((src + "/sub/nothing").c_str(), 0755));
            ASSERT_EQ(0, symlink(target.c_str(), (src + "/sub/link").c_str()));
          }
        }
        mkdir(dst.c_str(), 0755);
        if (link) ASSERT_EQ(0, symlink(target.c_str(), (dst + "/sub").c_str()));
        else zxtest::writeFile(dst + "/sub", "in the way");
        const std::string before = tree(src), outside = tree(target), dst_before = tree(dst);
        const Response r =
            dav(site.port, method, "/src" + name + "/", "Destination: http://dav.test/dst" + name + "/\r\n");
        EXPECT_EQ(409, r.status) << tag;
        EXPECT_EQ(before, tree(src)) << tag;
        EXPECT_EQ(outside, tree(target)) << tag;
        if (std::string(method) == "MOVE") {
          EXPECT_EQ(dst_before, tree(dst)) << tag;  // refused before writing
        }
        struct stat st;
        ASSERT_EQ(0, lstat((dst + "/sub").c_str(), &st)) << tag;
        if (link) EXPECT_TRUE(S_ISLNK(st.st_mode)) << tag;
        else EXPECT_EQ("in the way", read(dst + "/sub")) << tag;
      }
    }
  }
}

// A move of a folder holding what a copy skips (a link to a file or to a folder, a named
// pipe) at any depth is refused with 409 before anything is written: the removal of the
// source would lose it. A copy of the same folder skips it and succeeds.
TEST(HttpdWebdav, AMoveOfWhatTheCopySkipsIsRefusedWhole) {
  Site site;
  site.write_conf(kConf);
  Embedded server(site);
  const std::string outside = site.dir.file("outside");
  zxtest::writeFile(outside + "/kept.txt", "outside");
  const struct {
    const char* where;  // below the moved folder
    int kind;           // 0 link to a file, 1 link to a folder, 2 named pipe
  } cases[] = {{"x", 0}, {"deep/er/x", 1}, {"deep/x", 2}};
  int n = 0;
  for (const auto& k : cases) {
    const std::string name = std::to_string(++n), src = site.root + "/m" + name;
    const std::string tag = std::string(k.where) + " kind " + std::to_string(k.kind);
    zxtest::writeFile(src + "/a.txt", "a");
    zxtest::writeFile(src + "/deep/er/b.txt", "b");
    const std::string at = src + "/" + k.where;
    if (k.kind == 2) ASSERT_EQ(0, mkfifo(at.c_str(), 0644)) << tag;
    else ASSERT_EQ(0, symlink(k.kind == 0 ? (outside + "/kept.txt").c_str() : outside.c_str(), at.c_str())) << tag;
    const std::string before = tree(src);
    EXPECT_EQ(409, dav(site.port, "MOVE", "/m" + name + "/", "Destination: http://dav.test/moved" + name + "/\r\n").status)
        << tag;
    EXPECT_EQ(before, tree(src)) << tag;
    EXPECT_FALSE(exists(site.root + "/moved" + name)) << tag;
    // into an existing folder: nothing of it is written either
    ASSERT_EQ(0, mkdir((site.root + "/into" + name).c_str(), 0755));
    EXPECT_EQ(409, dav(site.port, "MOVE", "/m" + name + "/", "Destination: http://dav.test/into" + name + "/\r\n").status)
        << tag;
    EXPECT_EQ("", tree(site.root + "/into" + name)) << tag;
    EXPECT_EQ(before, tree(src)) << tag;
    EXPECT_EQ(201, dav(site.port, "COPY", "/m" + name + "/", "Destination: http://dav.test/copied" + name + "/\r\n").status)
        << tag;
    EXPECT_EQ("a.txt=a;deep/{er/{b.txt=b;};};", tree(site.root + "/copied" + name)) << tag;
  }
  EXPECT_EQ("kept.txt=outside;", tree(outside));
}

// A copy or move onto a folder that holds the source, where the copy would write back into
// the source (the destination, or a folder of it the copy writes into, is the source or lies
// inside it), or a copy of a file onto itself (through its own folder, or another name of
// it), would write into what it reads, and a move would then remove what it had copied; a
// move between two names of one file would answer moved and move nothing: each answers 403
// and changes nothing. Where the copy writes only beside the source (a folder holding just
// files, moved or copied onto a folder above it), it merges and loses nothing.
TEST(HttpdWebdav, OntoWhatHoldsTheSourceIsForbiddenWhereTheCopyWritesIntoIt) {
  const struct {
    const char* method;
    const char* from;
    const char* to;
    const char* overwrite;
    int status;
    const char* a_after;    // the tree of /a after a 204, else unchanged
    const char* f_at_root;  // what /f holds afterwards
  } cases[] = {
      {"MOVE", "/a/b/", "/a/", "", 403, nullptr, "(missing)"},
      {"COPY", "/a/b/", "/a/", "", 403, nullptr, "(missing)"},
      {"COPY", "/a/b/", "/a/", "Overwrite: F\r\n", 403, nullptr, "(missing)"},
      {"COPY", "/a/b/", "/a", "", 403, nullptr, "(missing)"},
      {"MOVE", "/x/y/", "/", "", 403, nullptr, "(missing)"},  // reached only two folders down
      {"COPY", "/a/f.txt", "/a/", "", 403, nullptr, "(missing)"},
      {"COPY", "/a/f.txt", "/a/hard.txt", "", 403, nullptr, "(missing)"},
      {"MOVE", "/a/f.txt", "/a/hard.txt", "", 403, nullptr, "(missing)"},
      {"MOVE", "/a/b/b/", "/a/", "", 204, "b/{f=middle;};f.txt=file;f=deepest;hard.txt=file;", "(missing)"},
      {"MOVE", "/a/b/b/", "/", "", 204, "b/{f=middle;};f.txt=file;hard.txt=file;", "deepest"},
      {"COPY", "/a/b/b/", "/a/", "", 204, "b/{b/{f=deepest;};f=middle;};f.txt=file;f=deepest;hard.txt=file;",
       "(missing)"},
  };
  for (const auto& k : cases) {
    const std::string tag = std::string(k.method) + " " + k.from + " -> " + k.to + " " + k.overwrite;
    Site site;
    site.write_conf(kConf);
    zxtest::writeFile(site.root + "/a/b/b/f", "deepest");
    zxtest::writeFile(site.root + "/a/b/f", "middle");
    zxtest::writeFile(site.root + "/a/f.txt", "file");
    ASSERT_EQ(0, link((site.root + "/a/f.txt").c_str(), (site.root + "/a/hard.txt").c_str())) << tag;
    zxtest::writeFile(site.root + "/x/y/x/y/g", "inner");
    Embedded server(site);
    const std::string a_before = tree(site.root + "/a"), x_before = tree(site.root + "/x");
    const Response r =
        dav(site.port, k.method, k.from, std::string("Destination: http://dav.test") + k.to + "\r\n" + k.overwrite);
    EXPECT_EQ(k.status, r.status) << tag;
    if (k.a_after) {
      EXPECT_EQ(k.a_after, tree(site.root + "/a")) << tag;
    } else {
      EXPECT_EQ(a_before, tree(site.root + "/a")) << tag;
    }
    EXPECT_EQ(k.f_at_root, read(site.root + "/f")) << tag;
    EXPECT_EQ(x_before, tree(site.root + "/x")) << tag;
  }
  // a sibling or a folder below another one is no ancestor: the move goes ahead
  Site site;
  site.write_conf(kConf);
  zxtest::writeFile(site.root + "/a/b/b/f", "deepest");
  zxtest::writeFile(site.root + "/a/b/f", "middle");
  Embedded server(site);
  EXPECT_EQ(201, dav(site.port, "MOVE", "/a/b/b/", "Destination: http://dav.test/a/c/\r\n").status);
  EXPECT_EQ("f=deepest;", tree(site.root + "/a/c"));
  EXPECT_EQ("f=middle;", tree(site.root + "/a/b"));
}

// A file moved onto its own path (its folder as the destination, or another spelling of its
// name) is renamed onto itself: 204 and nothing changed; Overwrite F still refuses it. A copy
// onto its own path would empty it and is refused.
TEST(HttpdWebdav, AFileOntoItsOwnPathIsMovedAsItIsAndNeverCopied) {
  const char kLower[] = "server.force-lowercase-filenames = \"enable\"\n";
  const struct {
    const char* method;
    const char* conf;
    const char* from;
    const char* to;
    const char* overwrite;
    int status;
  } cases[] = {
      {"MOVE", "", "/a/f.txt", "/a/", "", 204},           {"MOVE", "", "/a/f.txt", "/a/b/..", "", 204},
      {"MOVE", "", "/a/f.txt", "/a/", "Overwrite: F\r\n", 412}, {"MOVE", kLower, "/a/F.TXT", "/a/f.txt", "", 204},
      {"COPY", kLower, "/a/F.TXT", "/a/f.txt", "", 403},
  };
  for (const auto& k : cases) {
    const std::string tag = std::string(k.method) + " " + k.from + " -> " + k.to + " " + k.conf + k.overwrite;
    Site site;
    zxtest::writeFile(site.root + "/a/f.txt", "file");
    zxtest::writeFile(site.root + "/a/b/g.txt", "other");
    site.write_conf(std::string(kConf) + k.conf);
    Embedded server(site);
    const std::string before = tree(site.root);
    EXPECT_EQ(k.status,
              dav(site.port, k.method, k.from, std::string("Destination: http://dav.test") + k.to + "\r\n" + k.overwrite)
                  .status)
        << tag;
    EXPECT_EQ(before, tree(site.root)) << tag;
  }
}

// A file the copy of a tree would overwrite in the existing destination that is another name
// (a hard link) of any file of the tree, at its own place or another: writing it would empty
// or change a source file, and a move would then remove the source. With overwriting it is
// refused before anything is written; without, the copy meets an existing file and answers
// 412, nothing overwritten. A link of a file outside the tree is overwritten as any file is.
TEST(HttpdWebdav, AHardLinkOfASourceFileInTheDestinationTreeIsForbiddenAndLosesNothing) {
  Site site;
  site.write_conf(kConf);
  Embedded server(site);
  const std::string outside = site.dir.file("outside.txt");
  const struct {
    const char* method;
    const char* overwrite;
    const char* from;  // below the source, or "" for a file outside the tree
    const char* at;    // below the destination
    int status;
  } cases[] = {
      {"MOVE", "", "sub/f.txt", "sub/f.txt", 403},
      {"COPY", "", "sub/f.txt", "sub/f.txt", 403},
      {"MOVE", "Overwrite: T\r\n", "sub/z.txt", "a.txt", 403},
      {"COPY", "", "sub/z.txt", "a.txt", 403},
      {"MOVE", "", "a.txt", "sub/f.txt", 403},
      {"MOVE", "Overwrite: F\r\n", "sub/f.txt", "sub/f.txt", 412},
      {"COPY", "Overwrite: F\r\n", "a.txt", "sub/f.txt", 412},
      {"MOVE", "", "", "sub/f.txt", 204},
  };
  int n = 0;
  for (const auto& k : cases) {
    const std::string tag = std::string(k.method) + " " + k.overwrite + k.from + " at " + k.at;
    const std::string name = std::to_string(++n), src = site.root + "/src" + name, dst = site.root + "/dst" + name;
    zxtest::writeFile(src + "/a.txt", "first");
    zxtest::writeFile(src + "/sub/f.txt", "shared");
    zxtest::writeFile(src + "/sub/z.txt", "last");
    zxtest::writeFile(outside, "outside");
    ASSERT_EQ(0, mkdir(dst.c_str(), 0755)) << tag;
    ASSERT_EQ(0, mkdir((dst + "/sub").c_str(), 0755)) << tag;
    if (std::string(k.at) != "a.txt") zxtest::writeFile(dst + "/a.txt", "old");
    const std::string from = *k.from ? src + "/" + k.from : outside;
    ASSERT_EQ(0, link(from.c_str(), (dst + "/" + k.at).c_str())) << tag;
    const std::string src_before = tree(src), dst_before = tree(dst);
    EXPECT_EQ(k.status, dav(site.port, k.method, "/src" + name + "/",
                            "Destination: http://dav.test/dst" + name + "/\r\n" + k.overwrite)
                            .status)
        << tag;
    if (k.status == 204) {
      EXPECT_EQ(src_before, tree(dst)) << tag;
      EXPECT_FALSE(exists(src)) << tag;
      continue;
    }
    EXPECT_EQ(src_before, tree(src)) << tag;
    if (k.status == 403) {
      EXPECT_EQ(dst_before, tree(dst)) << tag;
    }
  }
}

// Names forced to lower case give the source another spelling. A missing source is 404 and a
// file source with a destination below it a conflict, as for any other spelling; a folder
// onto or inside itself is refused, as the copy would write into the tree it reads (also onto
// a file of it that overwriting would replace by a folder); without overwriting, a file in
// the destination's place is the conflict it is for any folder.
TEST(HttpdWebdav, AnotherSpellingOfTheSourceIsJudgedByWhatTheSourceIs) {
  const struct {
    const char* method;
    const char* from;
    const char* to;
    const char* overwrite;
    int status;
  } cases[] = {
      {"MOVE", "/a/MISSING.TXT", "/a/missing.txt", "", 404},
      {"COPY", "/a/MISSING/", "/a/missing/", "", 404},
      {"COPY", "/a/F.TXT", "/a/f.txt/x", "", 409},
      {"MOVE", "/a/F.TXT", "/a/f.txt/x/y", "", 409},
      {"MOVE", "/A/", "/a/", "", 403},
      {"COPY", "/A/", "/a/b/c/", "", 403},
      {"MOVE", "/A/B/", "/a/b/c/", "", 403},
      {"COPY", "/A/", "/a/f.txt", "", 403},
      {"COPY", "/A/", "/a/f.txt", "Overwrite: F\r\n", 409},
      {"MOVE", "/A/", "/a/f.txt", "Overwrite: F\r\n", 409},
  };
  for (const auto& k : cases) {
    const std::string tag = std::string(k.method) + " " + k.from + " -> " + k.to + " " + k.overwrite;
    Site site;
    zxtest::writeFile(site.root + "/a/f.txt", "file");
    zxtest::writeFile(site.root + "/a/b/g.txt", "other");
    site.write_conf(std::string(kConf) + "server.force-lowercase-filenames = \"enable\"\n");
    Embedded server(site);
    const std::string before = tree(site.root);
    EXPECT_EQ(k.status, dav(site.port, k.method, k.from,
                            std::string("Destination: http://dav.test") + k.to + "\r\n" + k.overwrite)
                            .status)
        << tag;
    EXPECT_EQ(before, tree(site.root)) << tag;
  }
}

// Anything but a file or folder (here a named pipe) is renamed by a move, into a folder or
// over a file as a file is; a copy would have to read it, which would hold the server, and
// is refused with nothing written.
TEST(HttpdWebdav, APipeIsMovedByRenameAndNeverCopied) {
  const struct {
    const char* method;
    const char* to;
    const char* overwrite;
    int status;
    const char* after;  // the tree of /d afterwards
  } cases[] = {
      {"MOVE", "/d/q", "", 201, "old.txt=old;q|;"},
      {"MOVE", "/d/", "", 204, "old.txt=old;p|;"},
      {"MOVE", "/d/old.txt", "", 204, "old.txt|;"},
      {"MOVE", "/d/old.txt", "Overwrite: F\r\n", 412, "old.txt=old;"},
      {"COPY", "/d/q", "", 403, "old.txt=old;"},
      {"COPY", "/d/old.txt", "", 403, "old.txt=old;"},
  };
  for (const auto& k : cases) {
    const std::string tag = std::string(k.method) + " -> " + k.to + " " + k.overwrite;
    Site site;
    site.write_conf(kConf);
    ASSERT_EQ(0, mkfifo((site.root + "/p").c_str(), 0644)) << tag;
    zxtest::writeFile(site.root + "/d/old.txt", "old");
    Embedded server(site);
    EXPECT_EQ(k.status,
              dav(site.port, k.method, "/p", std::string("Destination: http://dav.test") + k.to + "\r\n" + k.overwrite)
                  .status)
        << tag;
    EXPECT_EQ(k.after, tree(site.root + "/d")) << tag;
    struct stat st;
    const bool moved = std::string(k.method) == "MOVE" && k.status < 300;
    EXPECT_EQ(!moved, lstat((site.root + "/p").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << tag;
  }
}

// A named pipe where a file is written: opening it to write would wait for a reader, and
// writing into one whose reader does not drain it would wait once it is full; either holds
// the server thread, so every client would wait. Each request is answered at once, with a
// reader on the pipe or without (refused, or a range not implemented where a pipe that has
// a reader cannot seek), nothing reaches the pipe, and the next request is answered.
TEST(HttpdWebdav, APipeWhereAFileIsWrittenIsAnsweredAtOnce) {
  // More than a pipe holds: written into a pipe whose reader does not drain it, the server
  // thread would wait once the pipe is full.
  const std::string big(1 << 20, 'b');
  const struct {
    const char* pipe;  // below the root
    const char* method;
    const char* target;
    const char* headers;
    bool body;
    int withReader;  // the answer when the pipe has a reader (403 without one)
  } cases[] = {
      {"p", "PUT", "/p", "", true, 403},
      // a pipe with a reader opens, and the seek to the range fails, as for any pipe
      {"p", "PUT", "/p", "Content-Range: bytes 0-1048575/1048576\r\n", true, 501},
      {"p", "COPY", "/s/a.txt", "Destination: http://dav.test/p\r\n", false, 403},
      {"d/a.txt", "COPY", "/s/", "Destination: http://dav.test/d/\r\n", false, 403},
      {"d/a.txt", "MOVE", "/s/", "Destination: http://dav.test/d/\r\n", false, 403},
  };
  for (const auto& k : cases) {
    for (const bool reader : {false, true}) {
      const std::string tag = std::string(k.method) + " " + k.target + " " + k.headers + (reader ? " read" : "");
      Site site;
      site.write_conf(kConf);
      zxtest::writeFile(site.root + "/s/a.txt", big);
      zxtest::writeFile(site.root + "/d/keep.txt", "keep");
      const std::string fifo = site.root + "/" + k.pipe;
      ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644)) << tag;
      // the folders involved, and the pipe still a pipe
      const auto state = [&] {
        struct stat st;
        const bool is_pipe = lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        return tree(site.root + "/s") + " " + tree(site.root + "/d") + (is_pipe ? " pipe" : " no pipe");
      };
      const std::string before = state();
      // With reader set the pipe is open for reading throughout, so the server's open would
      // not wait; otherwise it is opened only after the answer, which also frees a server
      // held in the open so that the test ends.
      int rfd = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      std::string written;
      {
        Embedded server(site);
        EXPECT_EQ(reader ? k.withReader : 403, dav(site.port, k.method, k.target, k.headers, k.body ? big : "").status) << tag;
        if (rfd < 0) rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_EQ(207, dav(site.port, "PROPFIND", "/", "Depth: 0\r\n").status) << tag;
        char buf[256];
        ssize_t r;
        while ((r = read(rfd, buf, sizeof buf)) > 0) written.append(buf, static_cast<size_t>(r));
      }
      close(rfd);
      EXPECT_EQ("", written) << tag;
      EXPECT_EQ(before, state()) << tag;
    }
  }
}

// Bodies beyond what the server keeps in memory arrive through its temporary files.
TEST(HttpdWebdav, LargePutsWriteEveryByte) {
  Site site;
  site.write_conf(kConf);
  Embedded server(site);
  std::string body;
  for (int i = 0; i < 300000; ++i) body.push_back(static_cast<char>('a' + (i * 7) % 26));
  EXPECT_EQ(201, dav(site.port, "PUT", "/large.bin", "", body).status);
  EXPECT_EQ(body, read(site.root + "/large.bin"));
  const std::string patch(200000, '#');
  EXPECT_EQ(200, dav(site.port, "PUT", "/large.bin", "Content-Range: bytes 50000-249999/300000\r\n", patch).status);
  EXPECT_EQ(body.substr(0, 50000) + patch + body.substr(250000), read(site.root + "/large.bin"));
}

TEST(HttpdWebdav, ReadOnlyAndRefusedStart) {
  Site site;
  site.write_conf(std::string(kConf) + "webdav.is-readonly = \"enable\"\n");
  {
    Embedded server(site);
    EXPECT_EQ("Allow: PROPFIND\nAllow: OPTIONS, GET, HEAD, POST\n", allow_lines(site.port));
    for (const char* m : {"PUT", "DELETE", "MKCOL", "PROPPATCH", "COPY", "MOVE"}) {
      EXPECT_EQ(403, dav(site.port, m, "/index.html", "Destination: http://dav.test/x\r\n").status) << m;
    }
    EXPECT_EQ(207, dav(site.port, "PROPFIND", "/index.html").status);
    EXPECT_EQ(site.page, read(site.root + "/index.html"));
  }
  site.write_conf(std::string(kConf) + "webdav.sqlite-db-name = \"/tmp/props.db\"\n");
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result());
  EXPECT_NE(std::string::npos, site.error_log().find("Sorry, no sqlite3 and libxml2 support"));
}

TEST(HttpdWebdav, HostileRequestsChangeNothingOutsideTheRoot) {
  Site site;
  const std::string outside = site.dir.file("outside");
  zxtest::writeFile(outside + "/secret.txt", kMarker);
  zxtest::writeFile(outside + "/sub/deep.txt", kMarker);
  zxtest::writeFile(site.root + "/a/b.txt", "inside");
  zxtest::writeFile(site.root + "/outside/sub/other.txt", "inside");
  ASSERT_EQ(0, symlink(outside.c_str(), (site.root + "/out").c_str()));
  ASSERT_EQ(0, symlink((outside + "/secret.txt").c_str(), (site.root + "/a/file-link").c_str()));
  const std::string before = tree(outside);
  site.write_conf(kConf);
  Embedded server(site);
  const struct {
    const char* method;
    const char* path;
    const char* headers;
    int status;
  } cases[] = {
      {"PUT", "/out/secret.txt", "", 403},
      {"PUT", "/out/new.txt", "", 403},
      {"PUT", "/a/file-link", "", 403},
      {"DELETE", "/out/", "", 403},
      {"DELETE", "/out/secret.txt", "", 403},
      {"MKCOL", "/out/newdir", "", 403},
      {"PROPFIND", "/out/", "Depth: 1\r\n", 403},
      {"COPY", "/a/b.txt", "Destination: http://dav.test/out/b.txt\r\n", 403},
      {"MOVE", "/a/b.txt", "Destination: http://dav.test/out/sub/b.txt\r\n", 403},
      {"MOVE", "/out/secret.txt", "Destination: http://dav.test/stolen.txt\r\n", 403},
      {"COPY", "/a/b.txt", "Destination: http://dav.test/out/../../outside/secret.txt\r\n", 201},
      {"COPY", "/a/b.txt", "Destination: http://dav.test/%2e%2e/%2e%2e/outside/sub/deep.txt\r\n", 201},
      {"COPY", "/a/", "Destination: http://dav.test/a/./x/../c/\r\n", 403},
      {"MOVE", "/a/", "Destination: http://dav.test//a/sub/\r\n", 403},
      {"COPY", "/a/b.txt", "Destination: http://127.0.0.1/x.txt\r\n", 502},
  };
  for (const auto& k : cases) {
    Response r = dav(site.port, k.method, k.path, k.headers, k.method == std::string("PUT") ? "overwritten" : "");
    EXPECT_EQ(k.status, r.status) << k.method << " " << k.path << " " << k.headers;
  }
  EXPECT_EQ(before, tree(outside));
  // a copy into "../" lands inside the root
  EXPECT_EQ("inside", read(site.root + "/outside/secret.txt"));
  EXPECT_EQ("inside", read(site.root + "/outside/sub/deep.txt"));
  // the tree walks remove a link, never what it points to
  zxtest::writeFile(site.root + "/tree/keep.txt", "k");
  ASSERT_EQ(0, symlink(outside.c_str(), (site.root + "/tree/link").c_str()));
  EXPECT_EQ(201, dav(site.port, "COPY", "/tree/", "Destination: http://dav.test/tree2/\r\n").status);
  EXPECT_EQ("keep.txt=k;", tree(site.root + "/tree2"));
  EXPECT_EQ(204, dav(site.port, "DELETE", "/tree/").status);
  EXPECT_FALSE(exists(site.root + "/tree"));
  EXPECT_EQ(before, tree(outside));
}

// The live properties of a file, in their order, from its status; the entity tag is the one
// GET sends, and with entity tags switched off the element is empty.
TEST(HttpdWebdav, LivePropertiesOfAFile) {
  Site site;
  for (const bool tags : {true, false}) {
    site.write_conf(std::string(kConf) + (tags ? "" : "etag.use-inode = \"disable\"\netag.use-mtime = \"disable\"\n"
                                                      "etag.use-size = \"disable\"\n"));
    Embedded server(site);
    struct stat st;
    ASSERT_EQ(0, stat((site.root + "/index.html").c_str(), &st));
    char created[64], modified[64];
    struct tm tm;
    strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&st.st_ctime, &tm));
    strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&st.st_mtime, &tm));
    const std::string etag = dav(site.port, "GET", "/index.html").header("etag");
    EXPECT_EQ(tags, etag != "(none)") << etag;
    const std::string props = std::string("<D:prop>\n<D:creationdate ns0:dt=\"dateTime.tz\">") + created +
                              "</D:creationdate><D:getcontentlanguage>en</D:getcontentlanguage>"
                              "<D:getcontentlength>" + std::to_string(site.page.size()) +
                              "</D:getcontentlength><D:getcontenttype>text/html</D:getcontenttype>" +
                              "<D:getetag>" + (tags ? etag : "") + "</D:getetag>" +
                              "<D:getlastmodified ns0:dt=\"dateTime.rfc1123\">" + modified +
                              "</D:getlastmodified><D:resourcetype/></D:prop>\n";
    const Response r = dav(site.port, "PROPFIND", "/index.html", "Depth: 0\r\n");
    EXPECT_EQ(207, r.status);
    EXPECT_NE(std::string::npos, r.body.find(props)) << r.body;
  }
}

namespace {

// Locks a file against removal: immutable for root, a read-only directory for others.
// @return false when neither can be done here.
bool lock_against_removal(const std::string& file, bool on) {
  if (geteuid() != 0) return chmod(file.substr(0, file.rfind('/')).c_str(), on ? 0555 : 0755) == 0;
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

}  // namespace

// A tree that cannot be removed whole answers 207 with one entry per failed resource; what
// could be removed is gone.
TEST(HttpdWebdav, DeleteReportsEveryFailure) {
  Site site;
  zxtest::writeFile(site.root + "/tree/a.txt", "a");
  zxtest::writeFile(site.root + "/tree/keep/locked.txt", "l");
  zxtest::writeFile(site.root + "/tree/z.txt", "z");
  const std::string locked = site.root + "/tree/keep/locked.txt";
  if (!lock_against_removal(locked, true)) GTEST_SKIP() << "no way to lock a file here";
  site.write_conf(kConf);
  Response r;
  {
    Embedded server(site);
    r = dav(site.port, "DELETE", "/tree/");
  }
  lock_against_removal(locked, false);
  EXPECT_EQ(207, r.status);
  EXPECT_EQ("text/xml; charset=\"utf-8\"", r.header("content-type"));
  const char* const entry = "<D:response xmlns:ns0=\"urn:uuid:c2f41010-65b3-11d1-a29f-00aa00c14882/\">\n<D:href>\n";
  EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n") + entry +
                "/tree/keep/locked.txt</D:href>\n<D:status>\nHTTP/1.1 403 Forbidden</D:status>\n</D:response>\n" +
                entry + "/tree/keep</D:href>\n<D:status>\nHTTP/1.1 501 Not Implemented</D:status>\n</D:response>\n"
                "</D:multistatus>\n",
            r.body);
  EXPECT_EQ("keep/{locked.txt=l;};", tree(site.root + "/tree"));
}

namespace {

// The standalone server on the site, held to the modes of files and folders: run as root,
// it loses the capabilities that pass over permissions (as another user it could not load
// its libraries from a build tree under a private folder).
struct ModeBoundServer {
  gateway_test::ProcessGroup group;
  explicit ModeBoundServer(const Site& site) : group(args(site)) {}
  static std::vector<std::string> args(const Site& site) {
    zxtest::writeFile(site.dir.file("error.log"), "");
    for (const std::string& p : {site.dir.path(), site.root}) chmod(p.c_str(), 0755);
    chmod(site.conf_path.c_str(), 0644);
    chmod(site.dir.file("error.log").c_str(), 0666);
    std::vector<std::string> a;
    if (geteuid() == 0) a = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    for (const std::string& s : {zxtest::binaryPath(ZX_HTTPD_BIN), std::string("-D"), std::string("-f"), site.conf_path})
      a.push_back(s);
    return a;
  }
};

}  // namespace

// A folder the server may not write (access denied, not "not permitted"): DELETE of a file in
// it answers 501 and MKCOL in it 405.
TEST(HttpdWebdav, AccessDeniedIsAnyOtherFailure) {
  Site site;
  zxtest::writeFile(site.root + "/ro/f.txt", "kept");
  site.write_conf(kConf);
  chmod((site.root + "/ro").c_str(), 0555);
  ModeBoundServer server(site);
  ASSERT_GT(server.group.pid, 0);
  ASSERT_TRUE(wait_for_port(site.port, true)) << site.error_log();
  EXPECT_EQ(501, dav(site.port, "DELETE", "/ro/f.txt").status);
  EXPECT_EQ(405, dav(site.port, "MKCOL", "/ro/new").status);
  server.group.stop();
  chmod((site.root + "/ro").c_str(), 0755);
  EXPECT_EQ("kept", read(site.root + "/ro/f.txt"));
  EXPECT_FALSE(exists(site.root + "/ro/new"));
}

// A folder that the server cannot read, at the top or below: COPY and MOVE answer 403, as
// for a file that cannot be opened, and a move writes and removes nothing.
TEST(HttpdWebdav, AFolderThatCannotBeReadIsForbiddenAndAMoveLeavesAllInPlace) {
  Site site;
  zxtest::writeFile(site.root + "/src/a.txt", "a");
  zxtest::writeFile(site.root + "/src/closed/inner.txt", "inner");
  zxtest::writeFile(site.root + "/shut/inner.txt", "inner");
  zxtest::writeFile(site.root + "/listed/a.txt", "a");
  zxtest::writeFile(site.root + "/listed/blind/inner.txt", "inner");
  zxtest::writeFile(site.root + "/flat/inner.txt", "inner");
  site.write_conf(kConf);
  ModeBoundServer server(site);
  chmod((site.root + "/src/closed").c_str(), 0300);  // passable and writable, not readable
  chmod((site.root + "/shut").c_str(), 0300);
  // readable, not passable: the names can be listed, their status cannot be read
  chmod((site.root + "/listed/blind").c_str(), 0600);
  chmod((site.root + "/flat").c_str(), 0600);
  ASSERT_GT(server.group.pid, 0);
  ASSERT_TRUE(wait_for_port(site.port, true)) << site.error_log();
  const std::string src_before = tree(site.root + "/src"), shut_before = tree(site.root + "/shut");
  const struct {
    const char* method;
    const char* from;
    const char* to;
  } cases[] = {{"MOVE", "/src/", "/moved/"},     {"MOVE", "/shut/", "/moved/"},    {"COPY", "/shut/", "/copied/"},
               {"COPY", "/src/", "/copied/"},    {"MOVE", "/listed/", "/moved/"}, {"MOVE", "/flat/", "/moved/"},
               {"COPY", "/listed/", "/copied2/"}, {"COPY", "/flat/", "/copied3/"}};
  for (const auto& k : cases) {
    const Response r = dav(site.port, k.method, k.from, std::string("Destination: http://dav.test") + k.to + "\r\n");
    EXPECT_EQ(403, r.status) << k.method << " " << k.from;
    if (std::string(k.method) == "MOVE" || std::string(k.from) == "/shut/") {
      EXPECT_FALSE(exists(site.root + k.to)) << k.method << " " << k.from;  // nothing written
    }
  }
  server.group.stop();
  EXPECT_EQ(src_before, tree(site.root + "/src"));
  EXPECT_EQ(shut_before, tree(site.root + "/shut"));
  chmod((site.root + "/listed/blind").c_str(), 0755);
  chmod((site.root + "/flat").c_str(), 0755);
  EXPECT_EQ("a.txt=a;blind/{inner.txt=inner;};", tree(site.root + "/listed"));
  EXPECT_EQ("inner.txt=inner;", tree(site.root + "/flat"));
  chmod((site.root + "/src/closed").c_str(), 0755);
  chmod((site.root + "/shut").c_str(), 0755);
}
