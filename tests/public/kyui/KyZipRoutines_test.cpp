#include "public/kyui/KyZipRoutines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZipTestSupport.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/KyZipInternal.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using kytest::Args;

class ZipRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zxtest::haveProgram("unzip") || !zxtest::haveProgram("python3"))
      GTEST_SKIP() << "needs unzip and python3";
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(zxtest::writeFile(tmp_.file("src/s/f" + std::to_string(i)), std::string(1000 + i, 'a' + i)));
  }
  std::string src(int i) const { return tmp_.file("src/s/f" + std::to_string(i)); }

  zxtest::TempDir tmp_;
};

std::vector<int> g_progress;
void record(int percent, ge::Ref*) { g_progress.push_back(percent); }

int g_cancelAt = -1;
void cancelAtPercent(int percent, ge::Ref*) {
  if (percent == g_cancelAt) zipCancel();
}

std::string compressTypes(const std::string& zip) {
  std::string out;
  kytest::runPython("import sys, zipfile\nprint(','.join(str(i.compress_type) for i in zipfile.ZipFile(sys.argv[1]).infolist()))\n",
                    {zip}, &out);
  return out;
}

}  // namespace

TEST_F(ZipRoutines, OptionsNamesAndProgress) {
  const std::string base = tmp_.file("src");
  // No "." anywhere: ".zip" is appended. A "-9" among the files is skipped but counted.
  const std::string noDot = tmp_.path() + "/out/archive";
  ASSERT_TRUE(zxtest::writeFile(tmp_.path() + "/out/keep", ""));
  g_progress.clear();
  Args a{".", "-o", "-9", noDot, base, src(0), src(1), "-9", src(2), src(3)};
  EXPECT_EQ(0, zipMain(a.count(), a.argv(), record, nullptr));
  EXPECT_EQ((std::vector<int>{0, 20, 40, 60, 80}), g_progress);
  const std::string zip = noDot + ".zip";
  ASSERT_TRUE(kytest::unzipTestPasses(zip));
  EXPECT_EQ((std::vector<std::string>{"s/f0", "s/f1", "s/f2", "s/f3"}), kytest::entryNames(zip));
  EXPECT_EQ("8,8,8,8\n", compressTypes(zip));

  // -0 stores; -a adds to the existing archive, -o replaces it.
  Args store{".", "-0", "-a", zip, base, src(0)};
  EXPECT_EQ(0, zipMain(store.count(), store.argv(), nullptr, nullptr));
  EXPECT_EQ("8,8,8,8,0\n", compressTypes(zip));
  ASSERT_TRUE(kytest::unzipTestPasses(zip));
  Args replace{".", "-o", zip, base, src(1)};
  EXPECT_EQ(0, zipMain(replace.count(), replace.argv(), nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"s/f1"}), kytest::entryNames(zip));

  // A dot in a folder name keeps the archive's name as given.
  ASSERT_TRUE(zxtest::writeFile(tmp_.file("v1.2/keep"), ""));
  Args dotted{".", tmp_.file("v1.2/archive"), base, src(0)};
  EXPECT_EQ(0, zipMain(dotted.count(), dotted.argv(), nullptr, nullptr));
  EXPECT_TRUE(kytest::unzipTestPasses(tmp_.file("v1.2/archive")));

  // A file not longer than the base folder; an archive that cannot be created.
  Args shortName{".", tmp_.file("short.zip"), base, "/x"};
  EXPECT_EQ(0, zipMain(shortName.count(), shortName.argv(), nullptr, nullptr));  // "/x" is an option
  Args tooShort{".", tmp_.file("short.zip"), base, "/xyz"};
  EXPECT_EQ(-105, zipMain(tooShort.count(), tooShort.argv(), nullptr, nullptr));
  Args noFolder{".", tmp_.file("missing/dir/a.zip"), base, src(0)};
  EXPECT_EQ(-102, zipMain(noFolder.count(), noFolder.argv(), nullptr, nullptr));
  Args missingFile{".", tmp_.file("m.zip"), base, base + "/s/none"};
  EXPECT_EQ(-1, zipMain(missingFile.count(), missingFile.argv(), nullptr, nullptr));
  Args only{"."};
  EXPECT_EQ(0, zipMain(only.count(), only.argv(), nullptr, nullptr));
}

// A cancel during a zip of 10 files stops before the next file; the archive is closed
// and valid with the entries made so far.
TEST_F(ZipRoutines, CancelDuringTenFiles) {
  std::vector<std::string> texts = {".", "-o", "-9", tmp_.file("c.zip"), tmp_.file("src")};
  for (int i = 0; i < 10; ++i) {
    const std::string f = tmp_.file("src/ten/" + std::to_string(i));
    ASSERT_TRUE(zxtest::writeFile(f, std::string(5000, static_cast<char>('0' + i))));
    texts.push_back(f);
  }
  std::vector<const char*> argv;
  for (const std::string& t : texts) argv.push_back(t.c_str());
  g_cancelAt = 40;  // reported before the fifth file
  EXPECT_EQ(-1000, zipMain(static_cast<int>(argv.size()), argv.data(), cancelAtPercent, nullptr));
  std::string listing;
  EXPECT_TRUE(kytest::unzipTestPasses(tmp_.file("c.zip"), "", &listing)) << listing;
  EXPECT_EQ(5u, kytest::entryNames(tmp_.file("c.zip")).size());
  // The next zip starts with the request cleared.
  EXPECT_EQ(0, zipMain(static_cast<int>(argv.size()), argv.data(), nullptr, nullptr));
  EXPECT_EQ(10u, kytest::entryNames(tmp_.file("c.zip")).size());
}

TEST_F(ZipRoutines, PasswordArchivesOpenWithTheirPasswordOnly) {
  Args a{".", "-o", "-9", "-p", "s3cret", tmp_.file("p.zip"), tmp_.file("src"), src(0), src(1)};
  ASSERT_EQ(0, zipMain(a.count(), a.argv(), nullptr, nullptr));
  EXPECT_TRUE(kytest::unzipTestPasses(tmp_.file("p.zip"), "s3cret"));
  EXPECT_FALSE(kytest::unzipTestPasses(tmp_.file("p.zip"), "wrong"));

  ASSERT_EQ(0, system(("mkdir -p " + tmp_.file("out/s")).c_str()));
  Args wrong{".", "-x", "-o", "-p", "wrong", tmp_.file("p.zip"), "-d", tmp_.file("out/")};
  EXPECT_GT(0, unzipMain(wrong.count(), wrong.argv(), nullptr, nullptr));
  // The entry that failed leaves the file it began.
  EXPECT_EQ((std::vector<std::string>{"s/f0"}), kytest::filesBelow(tmp_.file("out")));
  Args right{".", "-x", "-o", "-p", "s3cret", tmp_.file("p.zip"), "-d", tmp_.file("out/")};
  EXPECT_EQ(0, unzipMain(right.count(), right.argv(), nullptr, nullptr));
  std::string bytes;
  ASSERT_TRUE(zxtest::readFile(tmp_.file("out/s/f1"), &bytes));
  EXPECT_EQ(std::string(1001, 'b'), bytes);
}

// With a password every entry starts with the password's 12-byte header, a folder entry's
// too (its CRC is that of no data); Info-ZIP and Python take the archive with it.
TEST_F(ZipRoutines, WithAPasswordFolderEntriesAreEncryptedToo) {
  for (const char* level : {"-9", "-0"}) {
    const std::string zip = tmp_.file(std::string("f") + level + ".zip");
    Args a{".", "-o", level, "-p", "pw", zip, tmp_.file("src"), tmp_.file("src/s/"), src(0)};
    ASSERT_EQ(0, zipMain(a.count(), a.argv(), nullptr, nullptr)) << level;
    std::string listing;
    EXPECT_TRUE(kytest::unzipTestPasses(zip, "pw", &listing)) << level << listing;
    std::string out;
    // Python decrypts every entry and checks its CRC.
    ASSERT_TRUE(kytest::runPython(
        "import sys, zipfile, zlib\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    data = z.read(i, pwd=b'pw')\n"
        "    print(i.filename, i.flag_bits & 1, len(data), i.CRC == zlib.crc32(data), i.compress_size >= 12)\n",
        {zip}, &out));
    EXPECT_EQ("s/ 1 0 True True\ns/f0 1 1000 True True\n", out) << level;
  }
}

// The entry is looked up before the destination is needed: a missing entry is 2 and an
// archive of folder entries alone writes nothing and succeeds, whatever the destination;
// the first file to write into a missing folder fails. Names are compared with their case.
TEST_F(ZipRoutines, UnzipLooksEntriesUpBeforeItNeedsTheDestination) {
  Args files{".", "-o", tmp_.file("t.zip"), tmp_.file("src"), src(0)};
  ASSERT_EQ(0, zipMain(files.count(), files.argv(), nullptr, nullptr));
  Args folders{".", "-o", tmp_.file("d.zip"), tmp_.file("src"), tmp_.file("src/s/")};
  ASSERT_EQ(0, zipMain(folders.count(), folders.argv(), nullptr, nullptr));
  ASSERT_EQ((std::vector<std::string>{"s/"}), kytest::entryNames(tmp_.file("d.zip")));
  const std::string nowhere = tmp_.file("missing/dir/");
  struct {
    Args args;
    int code;
  } cases[] = {
      {{".", tmp_.file("t.zip"), "s/f9", "-d", nowhere}, 2},
      {{".", tmp_.file("t.zip"), "S/F0", "-d", tmp_.file("")}, 2},
      {{".", "-x", "-o", tmp_.file("d.zip"), "-d", nowhere}, 0},
      {{".", "-x", "-o", tmp_.file("t.zip"), "-d", nowhere}, -1002},
      {{".", tmp_.file("t.zip"), "s/f0", "-d", nowhere}, -1002},
  };
  int row = 0;
  for (auto& c : cases) EXPECT_EQ(c.code, unzipMain(c.args.count(), c.args.argv(), nullptr, nullptr)) << "row " << row++;
  EXPECT_FALSE(std::filesystem::exists(tmp_.file("missing")));
}

TEST_F(ZipRoutines, UnzipNeedsFoldersAndHonoursJunkPathsAndEntryNames) {
  Args a{".", "-o", tmp_.file("t.zip"), tmp_.file("src"), src(0), src(2)};
  ASSERT_EQ(0, zipMain(a.count(), a.argv(), nullptr, nullptr));
  ASSERT_EQ(0, system(("mkdir -p " + tmp_.file("dest")).c_str()));
  // Folders are never made by the routine itself.
  Args plain{".", "-x", tmp_.file("t.zip"), "-d", tmp_.file("dest/")};
  EXPECT_EQ(-1002, unzipMain(plain.count(), plain.argv(), nullptr, nullptr));
  // -e writes last names only; one named entry; a missing entry; a missing archive.
  Args junk{".", "-e", tmp_.file("t.zip"), "-d", tmp_.file("dest/")};
  EXPECT_EQ(0, unzipMain(junk.count(), junk.argv(), nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"f0", "f2"}), kytest::filesBelow(tmp_.file("dest")));
  ASSERT_EQ(0, system(("mkdir -p " + tmp_.file("one/s")).c_str()));
  Args named{".", tmp_.file("t.zip"), "s/f2", "-d", tmp_.file("one/")};
  EXPECT_EQ(0, unzipMain(named.count(), named.argv(), nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"s/f2"}), kytest::filesBelow(tmp_.file("one")));
  Args missing{".", tmp_.file("t.zip"), "s/f9", "-d", tmp_.file("one/")};
  EXPECT_EQ(2, unzipMain(missing.count(), missing.argv(), nullptr, nullptr));
  Args noArchive{".", tmp_.file("none"), "-d", tmp_.file("one/")};
  EXPECT_EQ(1, unzipMain(noArchive.count(), noArchive.argv(), nullptr, nullptr));
  Args noDestination{".", tmp_.file("t.zip"), "-d"};
  EXPECT_EQ(-1002, unzipMain(noDestination.count(), noDestination.argv(), nullptr, nullptr));
  // The destination is text the entry names follow: without a trailing "/" it begins them.
  Args prefixed{".", "-e", tmp_.file("t.zip"), "-d", tmp_.file("dest/x_")};
  EXPECT_EQ(0, unzipMain(prefixed.count(), prefixed.argv(), nullptr, nullptr));
  ASSERT_EQ(0, system(("mkdir -p " + tmp_.file("ones")).c_str()));
  Args joined{".", tmp_.file("t.zip"), "s/f0", "-d", tmp_.file("one")};
  EXPECT_EQ(0, unzipMain(joined.count(), joined.argv(), nullptr, nullptr));
  EXPECT_EQ((std::vector<std::string>{"f0", "f2", "x_f0", "x_f2"}),
            kytest::filesBelow(tmp_.file("dest")));
  EXPECT_EQ((std::vector<std::string>{"f0"}), kytest::filesBelow(tmp_.file("ones")));
  // ARCHIVE.zip is tried when ARCHIVE cannot be opened.
  Args withoutSuffix{".", tmp_.file("t"), "s/f0", "-d", tmp_.file("one/")};
  EXPECT_EQ(0, unzipMain(withoutSuffix.count(), withoutSuffix.argv(), nullptr, nullptr));
}

// A data buffer that cannot be allocated fails the routine with its code, before anything
// is written.
TEST_F(ZipRoutines, ABufferThatCannotBeAllocatedFailsWithItsCode) {
  Args a{".", "-o", tmp_.file("b.zip"), tmp_.file("src"), src(0)};
  ASSERT_EQ(0, zipMain(a.count(), a.argv(), nullptr, nullptr));
  ASSERT_EQ(0, system(("mkdir -p " + tmp_.file("out/s")).c_str()));
  KyUI::zipInternal::TEST_failAllocations(true);
  Args zip{".", "-o", tmp_.file("c.zip"), tmp_.file("src"), src(0)};
  Args secret{".", "-o", "-p", "pw", tmp_.file("d.zip"), tmp_.file("src"), src(0)};
  Args unzip{".", "-x", "-o", tmp_.file("b.zip"), "-d", tmp_.file("out/")};
  const int zipped = zipMain(zip.count(), zip.argv(), nullptr, nullptr);
  const int sealed = zipMain(secret.count(), secret.argv(), nullptr, nullptr);
  const int unzipped = unzipMain(unzip.count(), unzip.argv(), nullptr, nullptr);
  KyUI::zipInternal::TEST_failAllocations(false);
  EXPECT_EQ(-104, zipped);
  EXPECT_EQ(-104, sealed);
  EXPECT_EQ(-1001, unzipped);
  EXPECT_NE(0, access(tmp_.file("c.zip").c_str(), F_OK));
  EXPECT_NE(0, access(tmp_.file("d.zip").c_str(), F_OK));
  EXPECT_TRUE(kytest::filesBelow(tmp_.file("out")).empty());
}
