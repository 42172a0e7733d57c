/*
 * Builds small archives on disk with the zip program or Python, then reads them back through
 * ZipFile and FileUtils to check which entries are listed, found, unpacked or refused. The helpers
 * turn raw buffers and the name cursor into strings and sets that can be compared directly. Tests
 * that need an outside program skip themselves when it is absent. The last test needs no archive:
 * it passes names straight to isSafeZipEntryName.
 */
#include "engine/base/ZipFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "engine/platform/FileUtils.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using ge::ZipFile;

// Gives "<null>" for a null buffer, so a missing entry differs from an empty one, which gives "".
// The size starts at -1, so the check for 0 proves that a failed read wrote the size itself.
std::string entry(ZipFile& zip, const std::string& name) {
  ssize_t size = -1;
  unsigned char* bytes = zip.getFileData(name, &size);
  if (!bytes) {
    EXPECT_EQ(0, size) << name;
    return "<null>";
  }
  std::string result(reinterpret_cast<char*>(bytes), static_cast<size_t>(size));
  // The buffer belongs to the caller and is released with free, not delete[].
  std::free(bytes);
  return result;
}

std::set<std::string> names(ZipFile& zip) {
  std::set<std::string> result;
  // An empty name ends the walk. Collecting into a set makes the comparison independent of archive
  // order and folds repeated names into one.
  for (std::string n = zip.getFirstFilename(); !n.empty(); n = zip.getNextFilename())
    result.insert(n);
  return result;
}

// Runs a Python script that writes an archive to argv[1].
void python(const std::string& script, const std::string& path) {
  const zxtest::RunResult r = zxtest::run({"/usr/bin/python3", "-c", script, path});
  // ASSERT_EQ returns from this helper only, so after a failed script the calling test still runs
  // on.
  ASSERT_EQ(0, r.exitCode) << r.output;
}

class ZipFileTest : public ::testing::Test {
 protected:
  // Runs before home_ and dir_ are destroyed, so the shared instance is dropped while both still
  // exist, and none is carried into the next test.
  void TearDown() override { ge::FileUtils::destroyInstance(); }
  zxtest::TempHome home_;
  zxtest::TempDir dir_;
};

TEST_F(ZipFileTest, ReadsArchivesOfTheZipProgramWithAPrefixFilter) {
  if (!zxtest::haveProgram("zip")) GTEST_SKIP() << "no zip";
  ASSERT_TRUE(zxtest::writeFile(dir_.file("src/textures/a.png"), "AAAA"));
  ASSERT_TRUE(zxtest::writeFile(dir_.file("src/textures/sub/b.png"), std::string(100000, 'b')));
  ASSERT_TRUE(zxtest::writeFile(dir_.file("src/other.txt"), "other"));
  const std::string archive = dir_.file("pack.zip");
  // Changing into src first makes the stored names relative to it, "textures/a.png" rather than
  // "src/textures/a.png". The single quotes keep a path with spaces in one piece.
  const zxtest::RunResult r =
      zxtest::run({"sh", "-c", "cd '" + dir_.file("src") + "' && zip -q -r '" + archive + "' ."});
  ASSERT_EQ(0, r.exitCode) << r.output;

  ZipFile all(archive);
  EXPECT_EQ("other", entry(all, "other.txt"));
  EXPECT_EQ(std::string(100000, 'b'), entry(all, "textures/sub/b.png"));
  EXPECT_EQ("<null>", entry(all, "Other.txt"));  // names are case-sensitive

  EXPECT_EQ(0, all.getRefusedEntryCount());
  // The filter is a prefix of the full name and is not stripped: entries are still asked for as
  // "textures/a.png". What it hides can be neither found nor read.
  ZipFile textures(archive, "textures/");
  EXPECT_TRUE(textures.fileExists("textures/a.png"));
  EXPECT_TRUE(textures.fileExists("textures/sub/b.png"));
  EXPECT_FALSE(textures.fileExists("other.txt"));
  EXPECT_EQ("<null>", entry(textures, "other.txt"));
  EXPECT_EQ("AAAA", entry(textures, "textures/a.png"));
  // An empty prefix matches every name, so the same object can be widened again without reopening
  // the archive.
  EXPECT_TRUE(textures.setFilter(""));
  EXPECT_TRUE(textures.fileExists("other.txt"));

  ssize_t size = 0;
  unsigned char* bytes = ge::FileUtils::getInstance()->getFileDataFromZip(
      archive, "textures/a.png", &size);
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ("AAAA", std::string(reinterpret_cast<char*>(bytes), size));
  std::free(bytes);
  // size still holds 4 from the read above, so the 0 checked next shows that a failed lookup
  // resets it.
  EXPECT_EQ(nullptr, ge::FileUtils::getInstance()->getFileDataFromZip(archive, "nope", &size));
  EXPECT_EQ(0, size);

  // Constructing on a missing path still gives a usable object; the failure shows in setFilter
  // returning false and in reads giving null.
  ZipFile missing(dir_.file("missing.zip"));
  EXPECT_FALSE(missing.setFilter(""));
  EXPECT_EQ("<null>", entry(missing, "other.txt"));
}

TEST_F(ZipFileTest, RefusesNamesThatLeaveTheFolder) {
  if (!zxtest::haveProgram("python3")) GTEST_SKIP() << "no python3";
  const std::string archive = dir_.file("evil.zip");
  // The file name is replaced after ZipInfo is built, so each name is stored just as written. Two
  // levels of escaping apply: the four backslashes here reach Python as two and the archive as
  // one, giving a\..\..\win.txt.
  python(
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "for n in ['good.txt', 'dir/ok..name.txt', '../evil.txt', 'a/../../evil2.txt',\n"
      "          '/etc/abs.txt', 'a\\\\..\\\\..\\\\win.txt', 'C:/drive.txt']:\n"
      "    i = zipfile.ZipInfo('x'); i.filename = n; i.compress_type = zipfile.ZIP_DEFLATED\n"
      "    z.writestr(i, 'data of ' + n)\n"
      "z.close()\n",
      archive);
  ZipFile zip(archive);
  // Two dots inside a longer component, as in ok..name.txt, do not make a name unsafe.
  EXPECT_EQ((std::set<std::string>{"good.txt", "dir/ok..name.txt"}), names(zip));
  // Seven names were written and two are listed, which leaves five refused.
  EXPECT_EQ(5, zip.getRefusedEntryCount());
  EXPECT_TRUE(zip.setFilter("good"));  // counted whatever the filter
  EXPECT_EQ(5, zip.getRefusedEntryCount());
  EXPECT_EQ("data of good.txt", entry(zip, "good.txt"));
  for (const char* bad : {"../evil.txt", "a/../../evil2.txt", "/etc/abs.txt", "C:/drive.txt"}) {
    EXPECT_FALSE(zip.fileExists(bad)) << bad;
    EXPECT_EQ("<null>", entry(zip, bad)) << bad;
  }
}

TEST_F(ZipFileTest, ArchiveInMemory) {
  if (!zxtest::haveProgram("python3")) GTEST_SKIP() << "no python3";
  const std::string archive = dir_.file("mem.zip");
  // Python warns about the second again.txt but still writes it, so the archive really holds two
  // entries of that name.
  python(
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr('stored.txt', 'plain', zipfile.ZIP_STORED)\n"
      "z.writestr('packed.txt', 'p' * 50000, zipfile.ZIP_DEFLATED)\n"
      "import warnings; warnings.simplefilter('ignore')\n"
      "z.writestr('again.txt', 'first', zipfile.ZIP_STORED)\n"
      "z.writestr('again.txt', 'second', zipfile.ZIP_STORED)\n"
      "z.close()\n",
      archive);
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(archive, &bytes));
  ZipFile* zip = ZipFile::createWithBuffer(bytes.data(), bytes.size());
  ASSERT_NE(nullptr, zip);
  EXPECT_EQ("plain", entry(*zip, "stored.txt"));
  EXPECT_EQ(std::string(50000, 'p'), entry(*zip, "packed.txt"));
  EXPECT_EQ("second", entry(*zip, "again.txt"));  // a later entry of one name wins
  EXPECT_EQ((std::set<std::string>{"stored.txt", "packed.txt", "again.txt"}), names(*zip));
  // createWithBuffer hands ownership to the caller, so the object has to be deleted here.
  delete zip;
  // 9 counts the characters without the terminating zero. Bytes that are no archive, and a null
  // buffer, give null instead of an empty ZipFile.
  EXPECT_EQ(nullptr, ZipFile::createWithBuffer("not a zip", 9));
  EXPECT_EQ(nullptr, ZipFile::createWithBuffer(nullptr, 0));
}

TEST_F(ZipFileTest, DamagedEntriesAreNotReturned) {
  if (!zxtest::haveProgram("python3")) GTEST_SKIP() << "no python3";
  const std::string archive = dir_.file("damaged.zip");
  // One entry with a flipped data byte (checksum mismatch), one whose directory record
  // claims more bytes than its data holds.
  python(
      "import zipfile, sys, struct\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr('flip.txt', 'abcdefgh', zipfile.ZIP_STORED)\n"
      "z.writestr('long.txt', 'short', zipfile.ZIP_STORED)\n"
      "z.writestr('fine.txt', 'fine', zipfile.ZIP_STORED)\n"
      "z.close()\n"
      "b = bytearray(open(sys.argv[1], 'rb').read())\n"
      "i = b.index(b'abcdefgh'); b[i] ^= 1\n"
      "c = b.index(b'PK\\x01\\x02' , b.index(b'PK\\x01\\x02') + 4)\n"
      "struct.pack_into('<I', b, c + 24, 5000)\n"
      "open(sys.argv[1], 'wb').write(b)\n",
      archive);
  // The flip turns 'a' (0x61) into 0x60 and keeps the length, so only the checksum can reveal it.
  // For long.txt the script finds the second central directory record and overwrites its
  // uncompressed size at offset 24, so 5 stored bytes are announced as 5000.
  ZipFile zip(archive);
  // Damage is judged per entry: the intact one still reads although its two neighbours fail.
  EXPECT_EQ("fine", entry(zip, "fine.txt"));
  EXPECT_EQ("<null>", entry(zip, "flip.txt"));
  EXPECT_EQ("<null>", entry(zip, "long.txt"));
  ssize_t size = 0;
  EXPECT_EQ(nullptr, ge::FileUtils::getInstance()->getFileDataFromZip(archive, "flip.txt", &size));
  EXPECT_EQ(nullptr, ge::FileUtils::getInstance()->getFileDataFromZip(archive, "long.txt", &size));
}

TEST(ZipEntryName, Safety) {
  // A ".." counts only as a whole component, between slashes or backslashes, so "a..b" passes.
  // "a/../b" is refused even though it would resolve inside the folder, and so is the empty name.
  static const struct { const char* name; bool safe; } cases[] = {
      {"a.txt", true},     {"a/b/c.txt", true}, {"a..b", true},    {"dir/", true},
      {"..", false},       {"../a", false},     {"a/../b", false}, {"a/..", false},
      {"/a", false},       {"\\a", false},      {"C:a", false},    {"a\\..\\b", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.safe, ge::isSafeZipEntryName(c.name)) << c.name;
}

}  // namespace
