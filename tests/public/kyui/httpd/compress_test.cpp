/*
 * Runs a server with output compression on a loopback port and checks which answers are
 * compressed, that their bodies decode to the original text, and how the cache of compressed
 * copies behaves. Most tests write files and a configuration into a Site, start an Embedded server
 * on it and fetch with get(), which also picks the virtual host. The configuration must be written
 * before the server starts. Cache tests look at the cache directory itself through files_below()
 * and size_below(), while decoding is left to outside programs so the server's output is judged
 * independently.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/public/kyui/httpd/peer.h"

// Output compression against a loopback server; bodies are checked with Python's gzip
// and zlib modules and with gzip -t.
namespace {

using namespace httpd_test;

// "/HOST/path" asks host HOST for /path.
Response get(int port, std::string path, const std::string& extra, const std::string& method = "GET") {
  // A known prefix is turned into the Host header and cut off, keeping its last slash:
  // "/lim/f11263.txt" becomes host lim and path "/f11263.txt". Other paths go to host x.
  std::string host = "x";
  for (const char* h : {"/lim/", "/def/", "/c/"}) {
    if (path.compare(0, strlen(h), h) == 0) {
      host = std::string(h + 1, strlen(h) - 2);
      path = path.substr(strlen(h) - 1);
    }
  }
  Client c(port);
  // The extra text is followed directly by the blank line that ends the request, so it must be
  // empty or made of whole header lines, each with its line end.
  c.send(method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra + "\r\n");
  return c.next(method == "HEAD");
}

std::string text_of_size(size_t n, unsigned seed = 1) {
  std::string s;
  // The sequence depends just on the seed, so a test can rebuild the expected text instead of
  // keeping it. The wording repeats and compresses well; the final resize may cut the last line
  // short.
  unsigned x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += "line " + std::to_string(x % 1000) + " of some text\n";
  }
  s.resize(n);
  return s;
}

// Python's reading of a body: "gzip" or "deflate" decoding, then the plain text.
std::string python_decode(const zxtest::TempDir& dir, const std::string& body, const std::string& how) {
  const std::string f = dir.file("body.bin");
  // The file stays in the directory after the call and the next call overwrites it. A later check
  // with gzip -t relies on finding the body here.
  zxtest::writeFile(f, body);
  // The window argument of -15 tells zlib to expect bare deflate data without a zlib header or
  // checksum, which is the form the server sends.
  const std::string code =
      how == "gzip" ? "import gzip,sys; sys.stdout.buffer.write(gzip.decompress(open(sys.argv[1],'rb').read()))"
                    : "import zlib,sys; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read(), -15))";
  std::string out;
  if (run_program({"/usr/bin/python3", "-c", code, f}, &out) != 0) return "(python failed)";
  return out;
}

uint32_t le32(const std::string& s, size_t at) {
  // Starts from the highest byte and shifts down to the lowest: 78 56 34 12 gives 0x12345678. Four
  // bytes must exist from the given position on.
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

std::vector<std::string> files_below(const std::string& dir) {
  // Names are relative to the starting directory, and subdirectories appear only through the files
  // in them. A directory that cannot be opened gives an empty list. Entries that vanish between
  // the listing and lstat are skipped, since a running server may be renaming or removing them.
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      if (lstat((dir + "/" + n).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        for (const std::string& f : files_below(dir + "/" + n)) out.push_back(n + "/" + f);
      } else {
        out.push_back(n);
      }
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

off_t size_below(const std::string& dir) {
  off_t total = 0;
  for (const std::string& f : files_below(dir)) {
    struct stat st;
    if (stat((dir + "/" + f).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

// Ends with a line break so that tests can append further lines. The .utf type carries a charset
// on top of a listed type, and .bin has a type that is not listed.
const char kConf[] =
    "server.modules = ( \"mod_compress\" )\n"
    "compress.filetype = ( \"text/plain\", \"text/html\" )\n"
    "mimetype.assign += ( \".utf\" => \"text/plain; charset=utf-8\", \".bin\" => \"application/octet-stream\" )\n";

}  // namespace

TEST(HttpdCompress, WhichRequestsAreCompressed) {
  Site site;
  // Sizes on both sides of two limits: 128 bytes is the smallest that gets compressed, and 11264
  // is exactly 11 KiB. With max-filesize 10, 11263 still passes because its whole KiB count is 10.
  for (size_t n : {127, 128, 11263, 11264}) zxtest::writeFile(site.root + "/f" + std::to_string(n) + ".txt", text_of_size(n));
  zxtest::writeFile(site.root + "/f.bin", text_of_size(1000));
  site.write_conf(std::string(kConf) +
                  "$HTTP[\"host\"] == \"lim\" { compress.max-filesize = 10 }\n"
                  "$HTTP[\"host\"] == \"def\" { compress.allowed-encodings = ( \"deflate\" ) }\n");
  Embedded server(site);
  // Vary appears whenever the file could have been compressed, even if this client gets it plain,
  // because a shared cache must know that the answer depends on the header. With both encodings on
  // offer, gzip wins whatever order the client lists them in, unless the host allows deflate
  // alone.
  const struct {
    const char* method;
    const char* path;
    const char* accept;  // empty: no Accept-Encoding
    const char* encoding;
    const char* vary;
  } cases[] = {
      {"GET", "/f127.txt", "gzip", "(none)", "(none)"},
      {"GET", "/f128.txt", "gzip", "gzip", "Accept-Encoding"},
      {"GET", "/f128.txt", "", "(none)", "Accept-Encoding"},
      {"GET", "/f128.txt", "gzip;q=0", "gzip", "Accept-Encoding"},
      {"GET", "/f128.txt", "deflate, gzip", "gzip", "Accept-Encoding"},
      {"GET", "/f128.txt", "deflate", "deflate", "Accept-Encoding"},
      {"GET", "/f128.txt", "x-gzip", "x-gzip", "Accept-Encoding"},
      {"GET", "/f128.txt", "br, identity", "(none)", "Accept-Encoding"},
      {"GET", "/f128.txt", "gzipped", "(none)", "Accept-Encoding"},
      {"HEAD", "/f128.txt", "gzip", "(none)", "(none)"},
      {"GET", "/f.bin", "gzip", "(none)", "(none)"},
      {"GET", "/lim/f11263.txt", "gzip", "gzip", "Accept-Encoding"},
      {"GET", "/lim/f11264.txt", "gzip", "(none)", "(none)"},
      {"GET", "/def/f128.txt", "gzip, deflate", "deflate", "Accept-Encoding"},
      {"GET", "/def/f128.txt", "gzip", "(none)", "Accept-Encoding"},
  };
  for (const auto& k : cases) {
    const std::string ae = *k.accept ? std::string("Accept-Encoding: ") + k.accept + "\r\n" : "";
    Response r = get(site.port, k.path, ae, k.method);
    EXPECT_EQ(200, r.status) << k.path << " " << k.accept;
    EXPECT_EQ(k.encoding, r.header("content-encoding")) << k.method << " " << k.path << " " << k.accept;
    EXPECT_EQ(k.vary, r.header("vary")) << k.path << " " << k.accept;
  }
}

TEST(HttpdCompress, BodiesDecodeAndCarryTheFileTime) {
  Site site;
  zxtest::TempDir work;
  const std::string small = text_of_size(5000), large = text_of_size(3 * 1024 * 1024 + 17, 7);
  zxtest::writeFile(site.root + "/small.utf", small);
  zxtest::writeFile(site.root + "/large.utf", large);
  // A fixed modification time, so the time stored in the gzip header can be compared with a known
  // number.
  const utimbuf times = {1500000000, 1500000000};
  utime((site.root + "/small.utf").c_str(), &times);
  utime((site.root + "/large.utf").c_str(), &times);
  // Only host c has a cache directory, so each file is compressed once straight into the answer
  // and once by way of a cached copy, and both must pass the same checks.
  site.write_conf(std::string(kConf) + "$HTTP[\"host\"] == \"c\" { compress.cache-dir = \"" +
                  site.dir.file("cache") + "\" }\n");
  Embedded server(site);
  for (const std::string prefix : {"/", "/c/"}) {
    for (const std::string* plain : {&small, &large}) {
      const std::string path = prefix + (plain == &small ? "small.utf" : "large.utf");
      Response gz = get(site.port, path, "Accept-Encoding: gzip\r\n");
      ASSERT_EQ("gzip", gz.header("content-encoding")) << path;
      EXPECT_EQ("text/plain; charset=utf-8", gz.header("content-type"));
      // A gzip body has a 10-byte header and an 8-byte trailer, so anything useful is longer than
      // 18 bytes. The fixed positions read below depend on this.
      ASSERT_GT(gz.body.size(), 18u);
      // The length is given because the text contains a zero byte, at which a plain C string would
      // end.
      EXPECT_EQ(std::string("\x1f\x8b\x08\x00", 4), gz.body.substr(0, 4));
      EXPECT_EQ(1500000000u, le32(gz.body, 4)) << path;
      EXPECT_EQ(std::string("\x00\x03", 2), gz.body.substr(8, 2));
      // The last four bytes hold the size of the uncompressed text, low byte first.
      EXPECT_EQ(static_cast<uint32_t>(plain->size()), le32(gz.body, gz.body.size() - 4));
      EXPECT_TRUE(python_decode(work, gz.body, "gzip") == *plain) << path;
      // Reads the file that python_decode has just written, so it must stay ahead of the deflate
      // check, which replaces that file.
      EXPECT_EQ(0, run_program({"gzip", "-t", work.file("body.bin")}, nullptr)) << path;
      Response df = get(site.port, path, "Accept-Encoding: deflate\r\n");
      ASSERT_EQ("deflate", df.header("content-encoding"));
      EXPECT_TRUE(python_decode(work, df.body, "deflate") == *plain) << path;
      EXPECT_LT(df.body.size(), plain->size() / 2);
    }
  }
  // Two files in two encodings under host c make four copies; the requests to the other host must
  // add none.
  EXPECT_EQ(4u, files_below(site.dir.file("cache")).size());
}

TEST(HttpdCompress, VariantTagsAnswer304) {
  Site site;
  zxtest::writeFile(site.root + "/a.txt", text_of_size(4000));
  site.write_conf(kConf);
  Embedded server(site);
  // Asked without Accept-Encoding to learn the plain variant's tag, which has to differ from the
  // gzip one or a client could keep the wrong bytes.
  Response plain = get(site.port, "/a.txt", "");
  Response gz = get(site.port, "/a.txt", "Accept-Encoding: gzip\r\n");
  ASSERT_NE("(none)", gz.header("etag"));
  EXPECT_NE(plain.header("etag"), gz.header("etag"));
  Response r = get(site.port, "/a.txt", "Accept-Encoding: gzip\r\nIf-None-Match: " + gz.header("etag") + "\r\n");
  // the compressed variant's tag (a 304 carries no Content-Encoding on the wire)
  EXPECT_EQ(304, r.status);
  EXPECT_EQ(gz.header("etag"), r.header("etag"));
  EXPECT_EQ("(none)", r.header("content-encoding"));
  // the plain file's tag with a compressing client: 304 of the plain variant
  r = get(site.port, "/a.txt", "Accept-Encoding: gzip\r\nIf-None-Match: " + plain.header("etag") + "\r\n");
  EXPECT_EQ(304, r.status);
  EXPECT_EQ(plain.header("etag"), r.header("etag"));
  // the deflate variant is another one
  r = get(site.port, "/a.txt", "Accept-Encoding: deflate\r\nIf-None-Match: " + gz.header("etag") + "\r\n");
  // The tag sent belongs to the gzip variant, so it must not confirm the deflate one, and a full
  // answer is due.
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("deflate", r.header("content-encoding"));
}

TEST(HttpdCompress, CacheHitsReplacesOutdatedCopiesAndStaysUnderItsCap) {
  Site site;
  // Neither level of this path exists yet, so the server has to create both.
  const std::string cache = site.dir.file("cache/deep");
  zxtest::writeFile(site.root + "/sub/a.txt", text_of_size(6000));
  site.write_conf(std::string(kConf) + "compress.cache-dir = \"" + cache + "/\"\ncompress.cache-max-size = 12\n");
  Embedded server(site);
  Response first = get(site.port, "/sub/a.txt", "Accept-Encoding: gzip\r\n");
  ASSERT_EQ("gzip", first.header("content-encoding"));
  std::vector<std::string> copies = files_below(cache);
  ASSERT_EQ(1u, copies.size());
  EXPECT_EQ(0u, copies[0].find("sub/a.txt-gzip-"));
  struct stat before, after;
  ASSERT_EQ(0, stat((cache + "/" + copies[0]).c_str(), &before));
  // a hit serves the copy as it is, without compressing again
  zxtest::writeFile(cache + "/" + copies[0], "HIT");
  Response second = get(site.port, "/sub/a.txt", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ("HIT", second.body);
  ASSERT_EQ(0, stat((cache + "/" + copies[0]).c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);

  // a new version: a new copy, the outdated one removed
  const std::string old_tag = get(site.port, "/sub/a.txt", "").header("etag");
  zxtest::writeFile(site.root + "/sub/a.txt", text_of_size(6100, 3));
  // past the stat cache's second: an uncompressed answer carries the new version's tag
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (get(site.port, "/sub/a.txt", "").header("etag") == old_tag && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Response third = get(site.port, "/sub/a.txt", "Accept-Encoding: x-gzip\r\n");  // shares the gzip copy
  EXPECT_EQ("x-gzip", third.header("content-encoding"));
  EXPECT_TRUE(python_decode(site.dir, third.body, "gzip") == text_of_size(6100, 3));
  std::vector<std::string> now = files_below(cache);
  // One file means that the outdated copy is gone and that x-gzip did not store a second copy
  // beside the gzip one.
  ASSERT_EQ(1u, now.size());
  EXPECT_NE(copies[0], now[0]);

  // copies of incompressible files: the oldest go, the cache stays under 12 KiB
  std::string noise;
  unsigned x = 9;
  for (int i = 0; i < 4000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  for (int i = 0; i < 6; ++i) {
    zxtest::writeFile(site.root + "/n" + std::to_string(i) + ".txt", std::to_string(i) + noise);
    Response r = get(site.port, "/n" + std::to_string(i) + ".txt", "Accept-Encoding: deflate\r\n");
    EXPECT_EQ("deflate", r.header("content-encoding"));
    EXPECT_LE(size_below(cache), 12 * 1024) << i;
  }
  const std::vector<std::string> last = files_below(cache);
  // The copy just made must survive the clean-up, while the first of the series must be gone.
  EXPECT_NE(last.end(), std::find_if(last.begin(), last.end(), [](const std::string& f) { return f.find("n5.txt") == 0; }));
  EXPECT_EQ(last.end(), std::find_if(last.begin(), last.end(), [](const std::string& f) { return f.find("n0.txt") == 0; }));
}

TEST(HttpdCompress, UnusableCacheDirectoryStopsTheStart) {
  Site site;
  // A regular file stands where a directory would be needed, so the path below it can neither
  // exist nor be created.
  zxtest::writeFile(site.dir.file("plainfile"), "x");
  site.write_conf(std::string(kConf) + "compress.cache-dir = \"" + site.dir.file("plainfile/sub") + "\"\n");
  // Called directly instead of through Embedded because the start is expected to fail and return.
  // The result and the log are then read.
  httpd::httpd_start(site.conf_path.c_str());
  EXPECT_EQ(-1, httpd::httpd_last_result());
  EXPECT_NE(std::string::npos, site.error_log().find("can't stat compress.cache-dir"));
}

TEST(HttpdCompress, OtherRequestsAreServedWhileALargeFileIsCompressed) {
  Site site;
  const std::string big = text_of_size(24 * 1024 * 1024, 5);
  zxtest::writeFile(site.root + "/big.txt", big);
  site.write_conf(kConf);
  Embedded server(site);
  Client slow(site.port);
  slow.send("GET /big.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept-Encoding: deflate\r\n\r\n");
  // Gives the server time to take up the large request, so that the small one really arrives
  // second.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // a small answer comes while the first one is still being made
  Response quick = get(site.port, "/index.html", "");
  EXPECT_EQ(200, quick.status);
  EXPECT_EQ(site.page, quick.body);
  pollfd waiting = {slow.fd, POLLIN, 0};
  // A poll with no waiting time asks whether bytes are there right now. It has to follow the small
  // answer, since nothing readable at that moment is what shows the order.
  EXPECT_EQ(0, poll(&waiting, 1, 0)) << "the large answer came first";
  Response r = slow.next(false, 120);  // 24 MiB to compress, on a loaded machine
  EXPECT_EQ("deflate", r.header("content-encoding"));
  EXPECT_EQ(big.size(), python_decode(site.dir, r.body, "deflate").size());
}

namespace {

// Keeps the names of a folder as they are: immutable for root, read-only for others.
bool freeze_folder(const std::string& dir, bool on) {
  // Taking away write permission stops others from adding, renaming or removing names, but root is
  // not bound by it and needs the immutable flag.
  if (geteuid() != 0) return chmod(dir.c_str(), on ? 0555 : 0755) == 0;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  // The present flags are read first and one bit is changed, so the folder's other attributes
  // survive. If reading fails, nothing is written back and the result is false, as on file systems
  // without such flags.
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

}  // namespace

// A cache copy that cannot take its place (its folder frozen while a large file is being
// compressed) is an incomplete one; when it cannot be removed either, that is logged.
TEST(HttpdCompress, AnIncompleteCopyThatCannotBeRemovedIsLogged) {
  Site site;
  const std::string cache = site.dir.file("cache");
  // Large enough that compression is still running when the unfinished copy is spotted and its
  // folder frozen.
  zxtest::writeFile(site.root + "/big.txt", text_of_size(48 * 1024 * 1024, 7));
  site.write_conf(std::string(kConf) + "compress.cache-dir = \"" + cache + "/\"\n");
  Embedded server(site);
  Client c(site.port);
  c.send("GET /big.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept-Encoding: gzip\r\n\r\n");
  // True while an unfinished copy, recognised by ".part-" in its name, is present in the cache.
  auto part = [&] {
    for (const std::string& f : files_below(cache))
      if (f.find(".part-") != std::string::npos) return true;
    return false;
  };
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!part() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(part());
  // Copies may lie in subfolders, and freezing a parent would not protect names further down. For
  // "a/b.part-1" the result is the cache path plus "/a"; a copy directly in the cache leaves it
  // unchanged.
  std::string holder = cache;  // the folder of the copy being made
  for (const std::string& f : files_below(cache))
    if (f.find(".part-") != std::string::npos && f.rfind('/') != std::string::npos) holder += "/" + f.substr(0, f.rfind('/'));
  if (!freeze_folder(holder, true)) GTEST_SKIP() << "no way to freeze a folder here";
  // The frozen folder still lets the server write into the file it has open, but not rename or
  // unlink it. Both steps therefore fail, while the client gets its answer all the same.
  const Response r = c.next(false, 120);
  // Undone before any check, so that the test directory can be cleaned up even if the checks fail.
  freeze_folder(holder, false);
  EXPECT_EQ(200, r.status);
  const std::string log = site.error_log();
  EXPECT_NE(std::string::npos, log.find("writing cachefile")) << log;
  EXPECT_NE(std::string::npos, log.find("unlinking incomplete cachefile")) << log;
}
