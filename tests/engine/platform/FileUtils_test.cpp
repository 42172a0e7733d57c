/*
 * Runs the file utilities against real temporary files: name lookup through search paths and
 * resolution folders, the lookup dictionary, reading, zip entries, writing and folders. The
 * fixture gives each test a fresh instance with a temporary resource root, root_, and a temporary
 * home, home_; resource() creates files under the root, while write targets go under the home.
 * Names once found stay cached, so a test that changes files or paths must call
 * purgeCachedEntries() before it can expect a new answer for them.
 */
#include "engine/platform/FileUtils.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/engine/platform/FileUtilsFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using zxtest::FileUtilsTest;

TEST_F(FileUtilsTest, SearchOrderTriesResolutionsWithinEachSearchPath) {
  files_->setSearchPaths({"a", "b/"});
  files_->setSearchResolutionsOrder({"hd"});
  // A missing trailing slash is added, and an empty entry closes both lists, so the root itself
  // and the plain folder are tried last.
  EXPECT_EQ((std::vector<std::string>{"a/", "b/", ""}), files_->getSearchPaths());
  EXPECT_EQ((std::vector<std::string>{"hd/", ""}), files_->getSearchResolutionsOrder());
  // Two resolution entries within three search paths give six candidates; the resolution folder
  // goes between the name's own folder and the file, as in a/ + x/ + hd/ + y.png.
  static const char* const kOrder[] = {"a/x/hd/", "a/x/", "b/x/hd/", "b/x/", "x/hd/", "x/"};
  for (const char* dir : kOrder) resource(std::string(dir) + "y.png");
  // Remove the winner each time: the next directory in the order must win.
  for (const char* dir : kOrder) {
    // Without the purge the lookup would return the path of the file just removed.
    files_->purgeCachedEntries();
    const std::string expected = root_.file(std::string(dir) + "y.png");
    EXPECT_EQ(expected, files_->fullPathForFilename("x/y.png")) << dir;
    fs::remove(expected);
  }
  files_->purgeCachedEntries();
  EXPECT_EQ("", files_->fullPathForFilename("x/y.png"));
}

TEST_F(FileUtilsTest, ProgramSearchPathsResolveUnderTheResourceRoot) {
  files_->setSearchPaths({"res/pad", "app", "imageSDK", "uitool", "http"});
  resource("app/uitool/uitool.plist");
  resource("uitool/uitool.plist");
  // res/pad/ has no such file yet, so app/ wins; the copy in uitool/ could match only through the
  // closing empty entry, which comes last.
  EXPECT_EQ(root_.file("app/uitool/uitool.plist"), files_->fullPathForFilename("uitool/uitool.plist"));
  resource("res/pad/uitool/uitool.plist");
  // Cached: the earlier answer stays until the cache is purged.
  EXPECT_EQ(root_.file("app/uitool/uitool.plist"), files_->fullPathForFilename("uitool/uitool.plist"));
  files_->purgeCachedEntries();
  EXPECT_EQ(root_.file("res/pad/uitool/uitool.plist"),
            files_->fullPathForFilename("uitool/uitool.plist"));
  EXPECT_TRUE(files_->fileExists("uitool/uitool.plist"));
  EXPECT_FALSE(files_->fileExists("uitool/missing.plist"));
}

TEST_F(FileUtilsTest, CacheAndAbsoluteNames) {
  // An absolute name comes back as it is, without a check that the file exists; fileExists() does
  // that check.
  EXPECT_EQ("/no/such/file", files_->fullPathForFilename("/no/such/file"));
  EXPECT_FALSE(files_->fileExists("/no/such/file"));
  EXPECT_EQ("", files_->fullPathForFilename(""));

  resource("late/only.png");
  resource("early.png");
  EXPECT_EQ(root_.file("early.png"), files_->fullPathForFilename("early.png"));
  EXPECT_EQ("", files_->fullPathForFilename("only.png"));  // not cached
  resource("late/early.png");
  // A failed lookup leaves nothing in the cache, so only.png is found as soon as its folder is a
  // search path, without a purge. early.png was found before and keeps its old answer, although
  // late/ now comes first.
  files_->addSearchPath("late", true);
  EXPECT_EQ(root_.file("late/only.png"), files_->fullPathForFilename("only.png"));
  EXPECT_EQ(root_.file("early.png"), files_->fullPathForFilename("early.png"));  // cached

  files_->setSearchPaths({});
  EXPECT_EQ((std::vector<std::string>{""}), files_->getSearchPaths());
}

TEST_F(FileUtilsTest, LookupDictionary) {
  resource("real.png");
  resource("sheets/b2.png");
  resource("lookup.plist",
           "<plist><dict><key>metadata</key><dict><key>version</key><integer>1</integer></dict>"
           "<key>filenames</key><dict><key>alias.png</key><string>real.png</string>"
           "<key>b.png</key><string>b2.png</string></dict></dict></plist>");
  resource("lookup2.plist",
           "<plist><dict><key>metadata</key><dict><key>version</key><integer>2</integer></dict>"
           "<key>filenames</key><dict><key>other.png</key><string>real.png</string></dict>"
           "</dict></plist>");
  files_->loadFilenameLookupDictionaryFromFile("lookup.plist");
  EXPECT_EQ(root_.file("real.png"), files_->fullPathForFilename("alias.png"));
  // The dictionary turns b.png into b2.png and the folder of sheets/a.plist goes in front; the
  // result is not resolved against the root. A name the dictionary lacks keeps its spelling, and
  // a.plist has no folder to add.
  EXPECT_EQ("sheets/b2.png", files_->fullPathFromRelativeFile("b.png", "sheets/a.plist"));
  EXPECT_EQ("c.png", files_->fullPathFromRelativeFile("c.png", "a.plist"));
  files_->loadFilenameLookupDictionaryFromFile("lookup2.plist");  // version 2: ignored
  // real.png exists, so other.png would resolve if the second dictionary had been taken.
  EXPECT_EQ("", files_->fullPathForFilename("other.png"));
  EXPECT_EQ(root_.file("real.png"), files_->fullPathForFilename("alias.png"));
}

TEST_F(FileUtilsTest, FileExtension) {
  static const struct { const char* path; const char* ext; } cases[] = {
      {"Dir.old/IMAGE.PNG", ".png"},
      {"README", ""},
      {"old.d/README", ".d/readme"},  // from the last dot, in a folder name too
      {"a/b.tar.GZ", ".gz"},
      {".hidden", ".hidden"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ext, files_->getFileExtension(c.path)) << c.path;
}

TEST_F(FileUtilsTest, ReadingWholeFiles) {
  // The explicit length keeps the NUL and the bytes after it: 3 + 1 + 3 = 7. Read as a string the
  // text ends at the NUL, read as data it has all seven bytes.
  resource("text.txt", std::string("abc\0def", 7));
  resource("empty.bin", "");
  EXPECT_EQ("abc", files_->getStringFromFile("text.txt"));
  EXPECT_EQ(7, files_->getDataFromFile("text.txt").getSize());
  EXPECT_TRUE(files_->getDataFromFile("empty.bin").isNull());
  EXPECT_EQ("", files_->getStringFromFile("missing.txt"));
  ssize_t size = -1;
  unsigned char* bytes = files_->getFileData("text.txt", "rb", &size);
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ(7, size);
  // The caller owns the buffer and releases it with free(), not delete[].
  std::free(bytes);
  EXPECT_EQ(nullptr, files_->getFileData("missing.txt", "rb", &size));
  EXPECT_EQ(0, size);
  EXPECT_EQ(7, files_->getFileSize("text.txt"));
  // A relative name that resolves to nothing gives 0, an absolute one with no file behind it gives
  // -1; a caller that tests for just one misses the other.
  EXPECT_EQ(0, files_->getFileSize("missing.txt"));
  EXPECT_EQ(-1, files_->getFileSize("/no/such/file"));
  // A folder is no file to read (its stream's end is the largest offset).
  for (const char* folder : {"/", "/tmp", "."}) {
    EXPECT_TRUE(files_->getDataFromFile(folder).isNull()) << folder;
    EXPECT_EQ("", files_->getStringFromFile(folder)) << folder;
    EXPECT_EQ(nullptr, files_->getFileData(folder, "rb", &size)) << folder;
  }
}

// One entry of a zip archive by its exact name; a damaged entry, a missing one and a
// missing archive give nothing, with the size 0.
TEST_F(FileUtilsTest, ZipEntries) {
  const std::string zip = home_.path() + "/a.zip";
  const std::string damaged = home_.path() + "/damaged.zip";
  // Stored entries, so that a byte of the second one's data can be changed in place.
  const zxtest::RunResult made = zxtest::run(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
       "  z.writestr('a.txt', 'alpha')\n"
       "  z.writestr('Dir/B.bin', bytes(range(200)))\n"
       "data = bytearray(open(sys.argv[1], 'rb').read())\n"
       "data[data.index(bytes(range(200)))] ^= 0xff\n"
       "open(sys.argv[2], 'wb').write(data)\n",
       zip, damaged});
  ASSERT_EQ(0, made.exitCode) << made.output;

  ssize_t size = -1;
  unsigned char* bytes = files_->getFileDataFromZip(zip, "Dir/B.bin", &size);
  ASSERT_NE(nullptr, bytes);
  ASSERT_EQ(200, size);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(i, bytes[i]) << i;
  std::free(bytes);
  static const struct { const char* archive; const char* entry; } refused[] = {
      {"a.zip", "A.TXT"},         // names match case for case
      {"a.zip", "b.bin"},         // no such entry
      {"damaged.zip", "Dir/B.bin"},  // its data no longer matches its checksum
      {"missing.zip", "a.txt"},
      {"", "a.txt"},
  };
  for (const auto& c : refused) {
    size = -1;
    // The row with an empty archive name passes it on empty; joined to the home path it would name
    // a folder instead.
    const std::string archive = *c.archive ? home_.path() + "/" + c.archive : std::string();
    EXPECT_EQ(nullptr, files_->getFileDataFromZip(archive, c.entry, &size)) << c.archive << " " << c.entry;
    EXPECT_EQ(0, size) << c.archive << " " << c.entry;
  }
  bytes = files_->getFileDataFromZip(damaged, "a.txt", &size);
  ASSERT_NE(nullptr, bytes) << "the other entries of a damaged archive stay readable";
  EXPECT_EQ("alpha", std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size)));
  std::free(bytes);
}

TEST_F(FileUtilsTest, WritingIsAtomicAndChecked) {
  const std::string path = home_.path() + "/out.bin";
  ASSERT_TRUE(files_->writeStringToFile("first version", path));
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(path, &bytes));
  EXPECT_EQ("first version", bytes);
  EXPECT_FALSE(files_->writeStringToFile("x", home_.path() + "/missing/dir/out.bin"));

  // A file-size limit makes the write fail half-way, as a full disk would.
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit small = old;
  // Only the soft limit is lowered: an unprivileged process may raise that again up to the hard
  // limit, but could not undo a lowered hard limit.
  small.rlim_cur = 1000;
  // Going over the limit raises SIGXFSZ, which ends the process by default; with the signal
  // ignored, the write fails with an error instead.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const bool ok = files_->writeStringToFile(std::string(5000, 'z'), path);
  // Limit and handler go back before the result is checked, since a failed ASSERT would return and
  // leave them set for the tests after this one.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(zxtest::readFile(path, &bytes));
  EXPECT_EQ("first version", bytes);  // the old file is untouched
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(home_.path())) entries += e.is_regular_file();
  EXPECT_EQ(1u, entries);  // no temporary file left behind
}

TEST_F(FileUtilsTest, Directories) {
  const std::string base = home_.path() + "/d";
  EXPECT_TRUE(files_->createDirectory(base + "/x/y/z"));
  EXPECT_TRUE(files_->directoryExists(base + "/x/y/z"));
  EXPECT_TRUE(files_->createDirectory(base + "/x/y/z"));  // exists already
  ASSERT_TRUE(zxtest::writeFile(base + "/x/y/file", "1"));
  fs::create_symlink("/usr", base + "/x/link");
  EXPECT_FALSE(files_->removeDirectory(base));  // no trailing "/"
  EXPECT_TRUE(files_->directoryExists(base));
  // With the slash the whole tree goes, the file in it included.
  EXPECT_TRUE(files_->removeDirectory(base + "/"));
  EXPECT_FALSE(fs::exists(base));
  EXPECT_TRUE(fs::exists("/usr/bin"));  // the link was removed, not followed

  ASSERT_TRUE(zxtest::writeFile(base + "/old.txt", "1"));
  EXPECT_TRUE(files_->renameFile(base + "/", "old.txt", "new.txt"));
  EXPECT_TRUE(fs::exists(base + "/new.txt"));
  EXPECT_TRUE(files_->removeFile(base + "/new.txt"));
  EXPECT_FALSE(files_->removeFile(base + "/new.txt"));
}

// A relative folder is looked for as search path + name + resolution directory, relative to
// the working folder (not under the resource root); the first one found is cached and only
// that one is asked again until the cache is purged.
TEST_F(FileUtilsTest, RelativeFoldersFollowTheSearchOrderFromTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is restored at the end; the checks here
  // are EXPECTs, which do not return early and skip that.
  const fs::path before = fs::current_path();
  fs::current_path(home_.path());
  fs::create_directories("b/dir/hd");
  fs::create_directories("dir");
  resource("a/dir/hd/in-root.png");  // under the resource root only
  files_->setSearchPaths({"a", "b"});
  files_->setSearchResolutionsOrder({"hd"});
  // With a/dir/hd/ and a/dir/ absent from the working folder, b/dir/hd/ is the third candidate and
  // the first that exists.
  EXPECT_TRUE(files_->directoryExists("dir/"));
  EXPECT_EQ("b/dir/hd/", files_->getFullPathCache()["dir/"]) << "a/dir/hd/ lies under the root";
  fs::remove("b/dir/hd");
  EXPECT_FALSE(files_->directoryExists("dir/")) << "the cached folder is gone";
  files_->purgeCachedEntries();
  EXPECT_TRUE(files_->directoryExists("dir/"));
  EXPECT_EQ("b/dir/", files_->getFullPathCache()["dir/"]) << "each resolution within b/ first";
  fs::remove("b/dir");
  files_->purgeCachedEntries();
  EXPECT_TRUE(files_->directoryExists("dir/"));
  EXPECT_EQ("dir/", files_->getFullPathCache()["dir/"]);
  EXPECT_FALSE(files_->directoryExists("nowhere/"));
  EXPECT_EQ(0u, files_->getFullPathCache().count("nowhere/"));
  fs::current_path(before);
}

TEST_F(FileUtilsTest, WritablePathIsTheDocumentsFolder) {
  EXPECT_EQ(home_.path() + "/Documents/", files_->getWritablePath());
  EXPECT_EQ(files_->getWritablePath(), files_->getDocumentPath());
  files_->setWritablePath("/data/here");
  // Stored as given: unlike a search path, it gets no closing slash.
  EXPECT_EQ("/data/here", files_->getWritablePath());
}

// Worker threads resolve names while the main thread changes the search paths.
TEST_F(FileUtilsTest, ResolvingFromSeveralThreads) {
  for (int i = 0; i < 20; ++i) resource("p/f" + std::to_string(i) + ".png");
  files_->setSearchPaths({"p"});
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([this, t] {
      for (int round = 0; round < 200; ++round) {
        // Each thread starts one name further on, so in the same round they ask for different
        // names: round 18 gives f18, f19, f0 and f1.
        const std::string name = "f" + std::to_string((round + t) % 20) + ".png";
        const std::string path = files_->fullPathForFilename(name);
        // An empty answer is accepted as well; what must not appear is a path other than the
        // file's place under p/.
        EXPECT_TRUE(path.empty() || path == root_.file("p/" + name)) << path;
      }
    });
  }
  for (int round = 0; round < 100; ++round) {
    // Neither q/ nor hd/ exists, so these changes disturb the lists and the cache without making
    // another path correct.
    files_->purgeCachedEntries();
    files_->addSearchPath("q");
    files_->setSearchResolutionsOrder({"hd"});
  }
  // The workers use files_ and root_, so they must finish before the fixture goes.
  for (std::thread& w : workers) w.join();
}

}  // namespace
