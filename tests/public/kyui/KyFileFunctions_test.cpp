/*
 * Exercises the file helpers and the zip routines on real files in temporary folders: parent
 * paths, reading and writing, listings, folder copies, creation times, packing and unpacking.
 * Archives come from zipFolder itself, from the zip program and from two Python scripts, and the
 * results are checked on disk or with outside tools. The archive fixture skips its tests where
 * those tools are missing and sets the shared size limit again after each test. Unpacking reports
 * through a flag whether a size bound was the cause of a failure, and the tests check that flag in
 * both directions.
 */
#include "public/kyui/KyFileFunctions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KyTestSupport.h"
#include "ZipTestSupport.h"
#include "public/kyui/KyNotificationData.h"
#include "public/kyui/KyTimeFunctions.h"
#include "public/kyui/KyZipRoutines.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

// Takes the list by value, so the caller's own stays as it was. Folder listings come in no fixed
// order and have to be sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target does
// not.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Hostile archives written with Python's zipfile: name -> bytes, optionally with the
// declared size of every entry patched to `declared`.
const char* kHostileWriter = R"(
import sys, zipfile, struct
out, declared = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for pair in sys.argv[3:]:
        name, data = pair.split('=', 1)
        z.writestr(zipfile.ZipInfo(name), data.encode() * 50)
if declared >= 0:
    b = bytearray(open(out, 'rb').read())
    for sig, off in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
        i = b.find(sig)
        while i >= 0:
            struct.pack_into('<I', b, i + off, declared)
            i = b.find(sig, i + 4)
    open(out, 'wb').write(b)
)";

}  // namespace

TEST(KyFiles, ParentPath) {
  // Both kinds of separator count, and trailing ones are dropped before the last part is cut off:
  // a/b/// becomes a/b and then a. A name without a separator comes back whole, while /c.dcm gives
  // an empty parent.
  static const struct { const char* path; const char* parent; } cases[] = {
      {"/a/b/c.dcm", "/a/b"}, {"/a/b/", "/a"}, {"c.dcm", "c.dcm"}, {"/c.dcm", ""},
      {"/", ""},              {"a\\b\\c", "a\\b"}, {"", ""},    {"a/b///", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parent, KyUI::getParentPath(c.path)) << '"' << c.path << '"';
}

TEST(KyFiles, WriteReadAndCopy) {
  zxtest::TempDir tmp;
  // None of the folders x, y and z exists yet, so the write has to create the whole chain.
  const std::string deep = tmp.file("x/y/z/data.bin");
  // The explicit length keeps the zero byte and what follows; built from the literal alone, the
  // string would end after ab.
  const std::string bytes("ab\0cd", 5);
  ASSERT_TRUE(KyUI::writeBufferToFile(deep.c_str(), bytes.data(), 5));
  ASSERT_TRUE(KyUI::writeBufferToFile(tmp.file("empty").c_str(), "", 0));
  EXPECT_TRUE(exists(tmp.file("empty")));
  EXPECT_FALSE(KyUI::writeBufferToFile(tmp.file("empty/under/a").c_str(), "a", 1));  // a file on the way

  int size = -1;
  // The buffer belongs to the caller and is freed with delete[], which the array form of
  // unique_ptr takes care of.
  std::unique_ptr<char[]> data(KyUI::getFileData(deep.c_str(), &size, true));
  ASSERT_TRUE(data);
  EXPECT_EQ(5, size);
  EXPECT_EQ(bytes, std::string(data.get(), 5));
  data.reset(KyUI::getFileData(deep.c_str(), &size, false));  // text: up to the zero byte
  ASSERT_TRUE(data);
  EXPECT_EQ(2, size);
  EXPECT_STREQ("ab", data.get());
  // An empty file gives a null buffer with size 0, so null does not mean that the file is missing.
  data.reset(KyUI::getFileData(tmp.file("empty").c_str(), &size, true));
  EXPECT_FALSE(data);
  EXPECT_EQ(0, size);

  EXPECT_TRUE(KyUI::copyFile(tmp.file("missing"), tmp.file("missing"), true));  // equal: no read
  EXPECT_FALSE(KyUI::copyFile(tmp.file("missing"), tmp.file("other"), true));
  // The target's folder does not exist yet and must be made by the copy.
  ASSERT_TRUE(KyUI::copyFile(deep, tmp.file("copy/c.bin"), true));
  std::string copied;
  ASSERT_TRUE(zxtest::readFile(tmp.file("copy/c.bin"), &copied));
  EXPECT_EQ(bytes, copied);
}

TEST(KyFiles, ListingsAndFolderCopy) {
  zxtest::TempDir tmp;
  const std::string root = tmp.file("tree");
  ASSERT_TRUE(zxtest::writeFile(root + "/top.txt", "t"));
  // This name must be left out of listings and copies: none of the expected lists below contains
  // it.
  ASSERT_TRUE(zxtest::writeFile(root + "/.DS_Store", "x"));
  ASSERT_TRUE(zxtest::writeFile(root + "/a/b.txt", "bb"));
  ASSERT_TRUE(zxtest::writeFile(root + "/a/deep/c.txt", "ccc"));
  ASSERT_EQ(0, mkdir((root + "/empty").c_str(), 0755));
  // A link loop: tree/a/deep/loop -> tree.
  ASSERT_EQ(0, symlink(root.c_str(), (root + "/a/deep/loop").c_str()));

  std::vector<std::string> flat;
  // With both flags false, only bare names from the top folder come back; with both true, full
  // paths from all levels. The trailing slash of the root must not show in the result.
  KyUI::listFiles(root + "/", flat, false, false);
  EXPECT_EQ((std::vector<std::string>{"top.txt"}), flat);
  std::vector<std::string> all;
  // A walk that followed the link would go from loop back into tree again and again. Each file
  // must be listed once.
  KyUI::listFiles(root, all, true, true);
  EXPECT_EQ((std::vector<std::string>{root + "/a/b.txt", root + "/a/deep/c.txt", root + "/top.txt"}),
            sorted(all));
  // Starting with one entry lets the final size of 1 show two things: unusable paths add nothing,
  // and earlier entries are not cleared.
  std::vector<std::string> kept = {"first"};
  KyUI::listFiles(root + "/top.txt", kept, true, true);  // not a folder
  KyUI::listFiles("", kept, true, true);
  // "/" loses its one trailing "/" and so names no folder, though the root may hold files.
  KyUI::listFiles("/", kept, false, true);
  KyUI::listFolders("/", kept, true);
  EXPECT_EQ(1u, kept.size());

  std::vector<std::string> folders;
  KyUI::listFolders(root + "/", folders, false);
  EXPECT_EQ((std::vector<std::string>{"a", "empty"}), sorted(folders));
  // The listing calls append, so a list that is used again must be emptied by hand.
  folders.clear();
  // The flag turns bare names into full paths. The link lies one level further down, inside deep,
  // and does not appear.
  KyUI::listFolders(root + "/a", folders, true);
  EXPECT_EQ((std::vector<std::string>{root + "/a/deep"}), folders);

  // The copy is made of files and the folders they need, so the folder without files is missing
  // from it, and the link is not followed.
  ASSERT_TRUE(KyUI::copyFolder(root, tmp.file("copy"), true));
  EXPECT_EQ((std::vector<std::string>{"a/b.txt", "a/deep/c.txt", "top.txt"}),
            kytest::filesBelow(tmp.file("copy")));
  EXPECT_FALSE(exists(tmp.file("copy/empty")));
  EXPECT_TRUE(KyUI::copyFolder(root, root, true));
}

TEST(KyFiles, CreationTime) {
  zxtest::TempDir tmp;
  EXPECT_EQ("", KyUI::getFileCreationTime(""));
  EXPECT_EQ("", KyUI::getFileCreationTime(tmp.file("none")));
  const std::string before = KyUI::getCurrentDateTimeString();
  ASSERT_TRUE(zxtest::writeFile(tmp.file("f"), "x"));
  const std::string born = KyUI::getFileCreationTime(tmp.file("f"));
  const std::string after = KyUI::getCurrentDateTimeString();
  ASSERT_EQ(19u, born.size());
  // Keeping 17 characters and adding 00 rounds the first reading down to its full minute: one that
  // ends in 41 seconds is compared as 00. File time stamps can lag a little behind the clock, and
  // this leaves them room.
  EXPECT_TRUE(KyUI::isDateTextNotEarlier(born, before.substr(0, 17) + "00")) << born << " " << before;
  EXPECT_TRUE(KyUI::isDateTextNotEarlier(after, born)) << born << " " << after;
}

// Fixture for the archive tests. It needs the unzip, zip and python3 programs, and offers a
// temporary folder and a writer for crafted archives.
class KyArchives : public kytest::MainLoopTest {
 protected:
  // The base setup comes before the check because GoogleTest calls TearDown after a skipped SetUp
  // too, and that runs the base teardown in any case.
  void SetUp() override {
    MainLoopTest::SetUp();
    if (!zxtest::haveProgram("unzip") || !zxtest::haveProgram("python3") ||
        !zxtest::haveProgram("zip"))
      GTEST_SKIP() << "needs zip, unzip and python3";
  }
  void TearDown() override {
    // The limit outlives the fixture object. Without this line, the next test would inherit a
    // small limit such as 999 bytes; 16 << 30 is 16 GiB.
    KyUI::setUnzipSizeLimit(16ULL << 30);
    MainLoopTest::TearDown();
  }
  // Writes a hostile archive; declared < 0 keeps the real sizes.
  std::string hostile(const std::string& name, long declared, const std::vector<std::string>& entries) {
    // Each entry is given as name=text, and the script stores the text 50 times over, so ten
    // characters become 500 bytes. With declared at 0 or more, the unpacked size is overwritten in
    // the local and the central headers alike, while the packed data stays as it was.
    const std::string zip = tmp_.file(name);
    std::vector<std::string> args = {zip, std::to_string(declared)};
    args.insert(args.end(), entries.begin(), entries.end());
    std::string out;
    // An ASSERT would return without a value, which does not compile in a function that returns a
    // string, so a failure is only recorded here.
    EXPECT_TRUE(kytest::runPython(kHostileWriter, args, &out)) << out;
    return zip;
  }
  // Lives for one test, so an archive made early can be unpacked again later, as climb.zip and
  // big.zip are.
  zxtest::TempDir tmp_;
};

// The cloud worker's call: a folder of 4 files reports 0, 25, 50 and 75 to the scope and
// stores level-9 deflated entries named after the folder.
TEST_F(KyArchives, ZipFolderProgressEntriesAndRoundTrip) {
  const std::string series = tmp_.file("data/1.2.3");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(zxtest::writeFile(series + "/img" + std::to_string(i), std::string(3000, 'x')));
  ASSERT_TRUE(zxtest::writeFile(series + "/b/c", "nested"));
  kytest::Probe layout;
  std::vector<int> progress;
  ASSERT_TRUE(centre()->addObserver(
      &layout, &layout,
      [&](ge::Ref*, int, KyUI::KyNotificationData* d) { progress.push_back(d->getIntValue()); },
      KyUI::kZipProgressMessage, nullptr));
  const std::string zip = tmp_.file("up/Z.zip");
  // The trailing slash must not change the entry names: they still begin with 1.2.3, the folder's
  // own name.
  ASSERT_TRUE(KyUI::zipFolder(zip, series + "/", "", &layout));
  ASSERT_TRUE(pumpUntil([&] { return progress.size() == 4; }));
  // With 4 files, the one at index i reports i * 100 / 4, so the last message says 75 and not 100.
  EXPECT_EQ((std::vector<int>{0, 25, 50, 75}), progress);
  // The observer writes to progress by reference and so has to go before that local does.
  centre()->removeObserver(&layout);

  std::string listing;
  EXPECT_TRUE(kytest::unzipTestPasses(zip, "", &listing)) << listing;
  EXPECT_EQ((std::vector<std::string>{"1.2.3/b/c", "1.2.3/img0", "1.2.3/img1", "1.2.3/img2"}),
            sorted(kytest::entryNames(zip)));
  ASSERT_TRUE(KyUI::unzipFile(zip, tmp_.file("down"), "", nullptr));
  EXPECT_EQ((std::vector<std::string>{"1.2.3/b/c", "1.2.3/img0", "1.2.3/img1", "1.2.3/img2"}),
            kytest::filesBelow(tmp_.file("down")));

  // One file, an encrypted archive, an empty folder, a zip path without separator.
  ASSERT_TRUE(KyUI::zipFolder(tmp_.file("one.zip"), series + "/img0", "pw", nullptr));
  // A single file is stored under its bare name, without the folder it came from.
  EXPECT_EQ((std::vector<std::string>{"img0"}), kytest::entryNames(tmp_.file("one.zip")));
  EXPECT_TRUE(kytest::unzipTestPasses(tmp_.file("one.zip"), "pw"));
  EXPECT_FALSE(kytest::unzipTestPasses(tmp_.file("one.zip"), "other"));
  EXPECT_FALSE(KyUI::unzipFile(tmp_.file("one.zip"), tmp_.file("pw-wrong"), "other", nullptr));
  ASSERT_TRUE(KyUI::unzipFile(tmp_.file("one.zip"), tmp_.file("pw-right"), "pw", nullptr));
  EXPECT_EQ((std::vector<std::string>{"img0"}), kytest::filesBelow(tmp_.file("pw-right")));
  ASSERT_EQ(0, mkdir(tmp_.file("hollow").c_str(), 0755));
  // The remaining calls are refusals: a folder without files, an empty source, an archive path
  // without a folder part and an empty destination.
  EXPECT_FALSE(KyUI::zipFolder(tmp_.file("hollow.zip"), tmp_.file("hollow"), "", nullptr));
  EXPECT_FALSE(KyUI::zipFolder(tmp_.file("x.zip"), "", "", nullptr));
  EXPECT_FALSE(KyUI::unzipFile("one.zip", tmp_.file("d"), "", nullptr));
  EXPECT_FALSE(KyUI::unzipFile(tmp_.file("one.zip"), "", "", nullptr));
}

// Archives made by Info-ZIP's zip (deflated, stored, encrypted) unpack here.
TEST_F(KyArchives, DebianZipArchivesUnpack) {
  ASSERT_TRUE(zxtest::writeFile(tmp_.file("src/series/a.dcm"), std::string(20000, 'a')));
  ASSERT_TRUE(zxtest::writeFile(tmp_.file("src/series/sub/b.dcm"), "bbb"));
  // An entry without bytes must still create its file, so the expected lists contain this name.
  ASSERT_TRUE(zxtest::writeFile(tmp_.file("src/series/empty.dcm"), ""));
  static const struct { const char* name; std::vector<std::string> options; const char* password; } cases[] = {
      {"deflated.zip", {"-9"}, ""}, {"stored.zip", {"-0"}, ""}, {"crypt.zip", {"-P", "pw"}, "pw"},
  };
  for (const auto& c : cases) {
    // zip names entries after the paths it is given, relative to the working folder. The shell
    // therefore changes into src first, which makes the entries begin with series/.
    std::vector<std::string> argv = {"sh", "-c", ""};
    std::string cmd = "cd " + tmp_.file("src") + " && zip -q -r";
    for (const std::string& o : c.options) cmd += " " + o;
    argv[2] = cmd + " " + tmp_.file(c.name) + " series";
    ASSERT_EQ(0, zxtest::run(argv).exitCode) << c.name;
    const std::string dest = tmp_.file(std::string("out-") + c.name);
    ASSERT_TRUE(KyUI::unzipFile(tmp_.file(c.name), dest, c.password, nullptr)) << c.name;
    EXPECT_EQ((std::vector<std::string>{"series/a.dcm", "series/empty.dcm", "series/sub/b.dcm"}),
              kytest::filesBelow(dest))
        << c.name;
    std::string bytes;
    ASSERT_TRUE(zxtest::readFile(dest + "/series/a.dcm", &bytes));
    EXPECT_EQ(std::string(20000, 'a'), bytes) << c.name;
  }
}

// Hostile archives write nothing outside the destination, and nothing at all when the
// names are unsafe.
TEST_F(KyArchives, HostileArchivesWriteNothingOutside) {
  const std::string dest = tmp_.file("dest");
  const std::string outside = tmp_.file("outside");
  ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
  // Each archive puts a harmless entry before the bad one. Since dest must stay empty, all names
  // have to be checked before the first entry is written.
  static const struct { const char* label; std::vector<std::string> entries; } cases[] = {
      {"climb", {"ok.txt=fine", "../outside/x=evil"}},
      {"absolute", {"ok.txt=fine", "/TMP/outside/abs=evil"}},
      {"backslash", {"ok.txt=fine", "a\\..\\x=evil"}},
      {"inner climb", {"a/b/../../../outside/y=evil"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> entries = c.entries;
    for (std::string& e : entries) {
      // The marker /TMP is replaced by the test's own folder, which is known only at run time. The
      // absolute entry then points into outside, where a stray file would be found.
      const size_t at = e.find("/TMP");
      if (at != std::string::npos) e.replace(at, 4, tmp_.path());
    }
    const std::string zip = hostile(std::string(c.label) + ".zip", -1, entries);
    EXPECT_FALSE(KyUI::unzipFile(zip, dest, "", nullptr)) << c.label;
    // Only files are counted here, but the mkdir after the loop also needs dest not to exist, so a
    // refused archive must not even create the folder.
    EXPECT_TRUE(kytest::filesBelow(dest).empty()) << c.label;
    EXPECT_TRUE(kytest::filesBelow(outside).empty()) << c.label;
  }

  // A link at the output path, and a link on the way to it.
  ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
  ASSERT_TRUE(zxtest::writeFile(outside + "/target", "keep"));
  // The first link is the output file itself, the second a folder on the way. Following them would
  // overwrite target or create z in outside; both calls must fail and leave target alone there,
  // with its old text.
  ASSERT_EQ(0, symlink((outside + "/target").c_str(), (dest + "/out.txt").c_str()));
  EXPECT_FALSE(KyUI::unzipFile(hostile("link.zip", -1, {"out.txt=evil"}), dest, "", nullptr));
  ASSERT_EQ(0, symlink(outside.c_str(), (dest + "/sub").c_str()));
  EXPECT_FALSE(KyUI::unzipFile(hostile("linkdir.zip", -1, {"sub/z=evil"}), dest, "", nullptr));
  std::string kept;
  ASSERT_TRUE(zxtest::readFile(outside + "/target", &kept));
  EXPECT_EQ("keep", kept);
  EXPECT_EQ((std::vector<std::string>{"target"}), kytest::filesBelow(outside));

  // Neither is a bound.
  bool atLimit = true;
  // The flag starts as true, so finding it false shows that a failure for another reason resets
  // it.
  EXPECT_FALSE(KyUI::unzipFile(tmp_.file("climb.zip"), dest, "", nullptr, &atLimit));
  EXPECT_FALSE(atLimit);

  // An entry longer than it declares gets no more bytes than it declares (it fails as
  // damaged); the file it began stays, as after any failed entry.
  EXPECT_FALSE(KyUI::unzipFile(hostile("long.zip", 10, {"long.txt=0123456789"}), tmp_.file("d2"), "", nullptr));
  struct stat st;
  ASSERT_EQ(0, stat(tmp_.file("d2/long.txt").c_str(), &st));
  // The entry holds 10 characters times 50, 500 bytes, but declares 10. A longer file would mean
  // that the declared size had not been enforced while writing.
  EXPECT_LE(st.st_size, 10);

  // The declared sizes are capped in total.
  KyUI::setUnzipSizeLimit(999);
  atLimit = false;
  // Each entry declares 500 bytes, together 1000, one more than the limit of 999. Neither passes
  // it alone, so the sum is what counts, and because d3 is not created the check has to come
  // before any writing.
  EXPECT_FALSE(KyUI::unzipFile(hostile("big.zip", -1, {"a=0123456789", "b=0123456789"}), tmp_.file("d3"), "",
                               nullptr, &atLimit));
  EXPECT_TRUE(atLimit);
  EXPECT_FALSE(exists(tmp_.file("d3")));
  KyUI::setUnzipSizeLimit(1000000);
  // The flag is still true from the call before, so this also checks that success clears it.
  EXPECT_TRUE(KyUI::unzipFile(tmp_.file("big.zip"), tmp_.file("d3"), "", nullptr, &atLimit));
  EXPECT_FALSE(atLimit);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), kytest::filesBelow(tmp_.file("d3")));
}

namespace {

// Archives that expand far beyond their size. "overlap OUT COUNT": one deflated entry of
// 1 MiB of zeros, named by COUNT central entries of the same name length that all point
// at it (a 1 MB archive for 18,000 of them). "zeros OUT NAME=MIB...": honest entries of
// zeros, or of random bytes for the name "random" (its size in KiB).
const char* kBombWriter = R"(
import sys, zipfile, zlib, struct, os
kind, out = sys.argv[1], sys.argv[2]
if kind == 'overlap':
    count = int(sys.argv[3])
    data = bytes(1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = c.compress(data) + c.flush()
    crc = zlib.crc32(data)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(packed), len(data), 6, 0) + b'f00000' + packed
    central = b''.join(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(packed), len(data),
                                   6, 0, 0, 0, 0, 0, 0) + b'f%05d' % i for i in range(count))
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(local), 0)
    open(out, 'wb').write(local + central + end)
else:
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for spec in sys.argv[3:]:
            name, size = spec.split('=')
            with z.open(name, 'w', force_zip64=True) as f:
                if name == 'random':
                    f.write(os.urandom(int(size) << 10))
                else:
                    for _ in range(int(size)):
                        f.write(bytes(1 << 20))
)";

}  // namespace

// A 1 MB archive whose 18,000 entries share one 1 MiB entry's bytes would write 18 GB:
// it is refused before a byte is written. Honest entries together write at most 100
// times their compressed size and 16 MiB; the entry that passes that stops there.
TEST_F(KyArchives, ArchivesThatExpandWithoutEndAreRefused) {
  const std::string overlap = tmp_.file("overlap.zip");
  std::string out;
  ASSERT_TRUE(kytest::runPython(kBombWriter, {"overlap", overlap, "18000"}, &out)) << out;
  struct stat st;
  ASSERT_EQ(0, stat(overlap.c_str(), &st));
  // The bounds confirm that the archive is as small as intended: 18,000 central records of 46 + 6
  // bytes make 936,000, and the one packed entry adds about a kilobyte.
  EXPECT_LT(st.st_size, 1100000);
  EXPECT_GT(st.st_size, 900000);
  bool atLimit = false;
  EXPECT_FALSE(KyUI::unzipFile(overlap, tmp_.file("d1"), "", nullptr, &atLimit));
  EXPECT_TRUE(atLimit);
  EXPECT_TRUE(kytest::filesBelow(tmp_.file("d1")).empty());
  const std::string dest = tmp_.file("d2");
  ASSERT_EQ(0, mkdir(dest.c_str(), 0755));
  // Calls the unpacker directly with command-line arguments, so that the refusal is seen in
  // unzipMain itself. Its code differs from the -1007 below, which stands for a bound passed while
  // entries are being written.
  kytest::Args direct{".", "-x", "-o", overlap, "-d", dest + "/"};
  EXPECT_EQ(-1006, unzipMain(direct.count(), direct.argv(), nullptr, nullptr));
  EXPECT_TRUE(kytest::filesBelow(dest).empty());
  // Any one of its entries alone is a sound 1 MiB file.
  kytest::Args one{".", "-x", "-o", overlap, "f01234", "-d", dest + "/"};
  // One entry is unpacked here at about a thousand times its packed size. That is far beyond the
  // factor of 100, but 1 MiB stays under the 16 MiB granted on top.
  EXPECT_EQ(0, unzipMain(one.count(), one.argv(), nullptr, nullptr));
  ASSERT_EQ(0, stat((dest + "/f01234").c_str(), &st));
  EXPECT_EQ(1 << 20, st.st_size);

  // Zeros pack about a thousandfold, so 10 MiB of them take some 10 KB and add only about 1 MB to
  // the 16 MiB: one such entry passes, and two, 20 MiB together, do not. Random bytes hardly
  // shrink, so 1 MiB of them allows about 100 MiB more, enough for 40 MiB of zeros.
  const struct {
    const char* label;
    std::vector<std::string> entries;
    bool ok;
  } cases[] = {
      {"200 MiB of zeros", {"a=200"}, false},
      {"10 MiB of zeros", {"a=10"}, true},
      {"zeros beside random bytes", {"random=1024", "a=40"}, true},
      {"zeros after zeros", {"a=10", "b=10"}, false},
  };
  for (const auto& c : cases) {
    const std::string zip = tmp_.file(std::string(c.label) + ".zip");
    std::vector<std::string> args{"zeros", zip};
    args.insert(args.end(), c.entries.begin(), c.entries.end());
    ASSERT_TRUE(kytest::runPython(kBombWriter, args, &out)) << out;
    const std::string to = tmp_.file(std::string("out ") + c.label);
    EXPECT_EQ(c.ok, KyUI::unzipFile(zip, to, "", nullptr, &atLimit)) << c.label;
    EXPECT_EQ(!c.ok, atLimit) << c.label;
    const std::vector<std::string> left = kytest::filesBelow(to);
    // The file cut short at the bound is left on disk, so refused archives leave one file per
    // entry as well.
    EXPECT_EQ(c.entries.size(), left.size()) << c.label;
    if (c.ok) continue;
    kytest::Args again{".", "-x", "-o", zip, "-d", to + "/"};
    EXPECT_EQ(-1007, unzipMain(again.count(), again.argv(), nullptr, nullptr)) << c.label;
    // those before the entry that passed the bound stay whole; it stops short
    for (size_t i = 0; i < left.size(); ++i) {
      // The entry that passed the bound is the last in the list. With two entries, a must keep its
      // full 10 MiB, and b is the one that was cut; 200 MiB is what the largest case would reach
      // if nothing stopped it.
      ASSERT_EQ(0, stat((to + "/" + left[i]).c_str(), &st));
      if (i + 1 < left.size()) EXPECT_EQ(10 << 20, st.st_size) << c.label << " " << left[i];
      else EXPECT_LT(st.st_size, 200 << 20) << c.label << " " << left[i];
    }
  }
}
