/*
 * Tests writing and opening series archives through coderEncodeFile and coderDecodeFile, in two
 * forms: the salted base64 text that is written now, and the segmented, tagged archive that
 * kycoder::encodeV2 still makes for the tests. Round trips are checked against ref, a separate
 * reader and writer, so an error shared by both directions here can't hide. The other tests feed
 * in wrong passphrases, damaged bytes, unusable paths and over-long arguments, then look at what
 * is left on disk. Each test works in its own temporary folder; captured stderr and the
 * UserDefault instance are process-wide, so a test that takes them must also release them.
 */
#include "public/kyui/openssl/KyCoderFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/UserDefault.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/openssl/KyCoderInternal.h"
#include "tests/public/kyui/openssl/CipherTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using ciphertest::exists;
using ciphertest::ref;
using ciphertest::read;
using zxtest::writeFile;

// The same n and seed give the same bytes on every run, because the output of std::mt19937 is
// fixed by the standard; a failure can therefore be repeated. Each 32-bit draw is cut to its low
// byte, and n of 0 gives an empty string.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// The stride of a full segment in the file, body plus tag. Segment i, counted from 0, starts at
// kHead + i * kSeg; only the last segment may be shorter.
constexpr size_t kSeg = kycoder::kSegmentSize + kycoder::kTagSize;
constexpr size_t kHead = kycoder::kHeaderSize;

// The salted triple-DES text: the sizes of its block and line borders, read by an
// independent reader, a fresh salt each time.
TEST(CoderFile, WritesTheSaltedTextThatPythonReads) {
  zxtest::TempDir tmp;
  // Padding always adds 1 to 8 bytes, 16 bytes of magic and salt go in front, base64 turns each 3
  // bytes into 4 characters, and every line of up to 64 characters gets a newline. For n = 32: 40
  // + 16 = 56 bytes, 76 characters, two lines, 78 in the file. Sizes 24 and 31 both pad to 32,
  // giving 48 bytes and exactly one full line of 64, hence 65.
  static const struct {
    size_t n;
    size_t fileSize;
  } cases[] = {
      {0, 33}, {7, 33}, {8, 45}, {24, 65}, {31, 65}, {32, 78}, {20000, 27118}, {150000, 203158},
  };
  for (const auto& c : cases) {
    const std::string in = tmp.file("series.zip"), coder = tmp.file("series.coder"),
                      out = tmp.file("series.z"), py = tmp.file("py");
    const std::string data = randomBytes(c.n, static_cast<unsigned>(c.n));
    ASSERT_TRUE(writeFile(in, data));
    // The paths are reused by every case. Without these removals the 0600 checks below could read
    // the mode of a file left by the previous round instead of a newly created one.
    std::remove(coder.c_str());
    std::remove(out.c_str());
    ASSERT_TRUE(coderEncodeFile(in, coder, kCoderDefaultPassphrase)) << c.n;
    EXPECT_EQ(0600, ciphertest::mode(coder)) << c.n;
    const std::string text = read(coder);
    EXPECT_EQ(c.fileSize, text.size()) << c.n;
    // Ten characters carry 60 of the 64 bits of the magic. The eleventh already mixes in two bits
    // of the salt, so it changes between runs and can't be part of the match.
    EXPECT_EQ(0u, text.find("U2FsdGVkX1")) << c.n;  // "Salted__"
    // A full line takes 65 bytes with its newline, so each step lands on the start of a line. In
    // the 78-byte case the second line starts at 65 and its newline is at 77, where end + 1 equals
    // the size: only the last line may be short.
    for (size_t at = 0; at < text.size(); at += 65) {
      const size_t end = text.find('\n', at);
      ASSERT_NE(std::string::npos, end) << c.n;
      EXPECT_TRUE(end - at == 64 || end + 1 == text.size()) << c.n << " line at " << at;
    }
    zxtest::RunResult r = ref({"legacy-decode", kCoderDefaultPassphrase, coder, py});
    ASSERT_EQ(0, r.exitCode) << c.n << r.output;
    EXPECT_EQ(data, read(py)) << c.n;
    ASSERT_TRUE(coderDecodeFile(coder, out, kCoderDefaultPassphrase)) << c.n;
    EXPECT_EQ(data, read(out)) << c.n;
    EXPECT_EQ(0600, ciphertest::mode(out)) << c.n;
  }
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "same"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("a"), "p"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("b"), "p"));
  // Equal input and passphrase must still give different files, as the salt is drawn anew for each
  // encode; both are then opened to show that the salt is taken from the file.
  EXPECT_NE(read(tmp.file("a")), read(tmp.file("b")));
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(coderDecodeFile(tmp.file(name), tmp.file("out"), "p")) << name;
    EXPECT_EQ("same", read(tmp.file("out"))) << name;
  }
}

// The authenticated archives written by earlier builds, and by an independent writer of
// that form, still open.
TEST(CoderFile, ArchivesOfEarlierBuildsStillOpen) {
  zxtest::TempDir tmp;
  for (size_t n : {size_t(0), size_t(1), kycoder::kSegmentSize, 3 * kycoder::kSegmentSize + 77}) {
    const std::string in = tmp.file("in"), coder = tmp.file("in.coder"), out = tmp.file("in.z");
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    ASSERT_TRUE(writeFile(in, data));
    std::remove(out.c_str());
    ASSERT_TRUE(kycoder::encodeV2(in, coder, kCoderDefaultPassphrase, kycoder::kLog2N)) << n;
    const std::string sealed = read(coder);
    // Rounds up, with empty input still taking one segment so that there is a tag to check.
    // Exactly kSegmentSize bytes make one segment, not a full one and an empty one; 3 *
    // kSegmentSize + 77 bytes make four.
    const size_t segments = n == 0 ? 1 : (n + kycoder::kSegmentSize - 1) / kycoder::kSegmentSize;
    EXPECT_EQ(kHead + n + segments * kycoder::kTagSize, sealed.size()) << n;
    EXPECT_EQ(0u, sealed.find("ZXCODER2\x0f\x08\x01")) << n;
    ASSERT_TRUE(coderDecodeFile(coder, out, kCoderDefaultPassphrase)) << n;
    EXPECT_EQ(data, read(out)) << n;
    EXPECT_EQ(0600, ciphertest::mode(out)) << n;
  }
  const std::string in = tmp.file("in"), coder = tmp.file("py.coder"), out = tmp.file("py.z");
  ASSERT_TRUE(writeFile(in, randomBytes(150000, 9)));
  ASSERT_EQ(0, ref({"v2-encode", "pw", in, coder}).exitCode);
  ASSERT_TRUE(coderDecodeFile(coder, out, "pw"));
  EXPECT_EQ(read(in), read(out));
}

// A failed encode (an input that can't be read, an output that can't be written) leaves
// no archive; an existing output keeps its mode.
TEST(CoderFile, FailedEncodesLeaveNoArchive) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("c");
  ASSERT_TRUE(writeFile(in, "x"));
  EXPECT_FALSE(coderEncodeFile(tmp.file("none"), coder, "p"));
  EXPECT_FALSE(exists(coder));
  EXPECT_FALSE(coderEncodeFile(in, tmp.file("no/such/folder/o"), "p"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(coderEncodeFile(tmp.path(), coder, "p"));  // a folder reads with EISDIR
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("error reading input file")) << err;
  EXPECT_FALSE(exists(coder));
  // The mode is set by chmod before the encode, so 0640 afterwards shows that the existing file's
  // mode was kept, where a new file would have got 0600.
  ASSERT_TRUE(writeFile(coder, "older"));
  ASSERT_EQ(0, chmod(coder.c_str(), 0640));
  ASSERT_TRUE(coderEncodeFile(in, coder, "p"));
  EXPECT_EQ(0640, ciphertest::mode(coder));
  testing::internal::CaptureStderr();
  // On Linux /dev/full opens normally and fails writes with ENOSPC, which reaches the write error
  // path without filling a disk.
  EXPECT_FALSE(coderEncodeFile(in, "/dev/full", "p"));
  // The text is not needed, but the call must stay: it ends the capture, and gtest allows only one
  // stderr capture at a time.
  testing::internal::GetCapturedStderr();
  struct stat device;
  // Cleaning up after a failed encode must not unlink a path that is not a regular file. With
  // enough rights an unlink would succeed here and take the device away from the whole system.
  ASSERT_EQ(0, stat("/dev/full", &device));
  EXPECT_TRUE(S_ISCHR(device.st_mode)) << "the failed encode removed the device it wrote to";
}

TEST(CoderFile, WrongPassphrasesFailOnArchivesOfEarlierBuilds) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("c"), out = tmp.file("out");
  ASSERT_TRUE(writeFile(in, randomBytes(1000, 1)));
  ASSERT_TRUE(kycoder::encodeV2(in, coder, "vornak.qtz", 10));  // cheap keys for the many tries
  ASSERT_TRUE(coderDecodeFile(coder, out, "vornak.qtz"));
  // Proves that the right passphrase wrote an output, and clears it so that the exists checks
  // below can only see a file made by a failed decode.
  ASSERT_TRUE(std::remove(out.c_str()) == 0);
  std::mt19937 rng(301);
  for (int i = 0; i < 8; ++i) {
    // A number is appended each time, so every try is longer than the true passphrase and can't
    // equal it.
    const std::string pass = "vornak.qtz" + std::to_string(rng() % 1000);
    EXPECT_FALSE(coderDecodeFile(coder, out, pass)) << pass;
    EXPECT_FALSE(exists(out)) << pass;
  }
  EXPECT_FALSE(coderDecodeFile(coder, out, ""));
  EXPECT_FALSE(coderDecodeFile(coder, out, "Vornak.qtz"));
  EXPECT_FALSE(exists(out));
}

// The salted triple-DES text of an independent writer opens at sizes around its block and
// line borders.
TEST(CoderFile, TextOfAnIndependentWriterOpens) {
  zxtest::TempDir tmp;
  // Sizes 0, 8 and 24 are whole blocks and so gain a full block of padding; 31 gains a single
  // byte. The two large sizes spread the text over many lines.
  for (size_t n : {size_t(0), size_t(8), size_t(24), size_t(31), size_t(20000), size_t(150000)}) {
    const std::string in = tmp.file("series.zip"), coder = tmp.file("series.coder"),
                      out = tmp.file("series.z");
    ASSERT_TRUE(writeFile(in, randomBytes(n, static_cast<unsigned>(n))));
    ASSERT_EQ(0, ref({"legacy-encode", kCoderDefaultPassphrase, in, coder}).exitCode) << n;
    ASSERT_EQ(0u, read(coder).find("U2FsdGVkX1")) << n;  // "Salted__"
    std::remove(out.c_str());
    ASSERT_TRUE(coderDecodeFile(coder, out, kCoderDefaultPassphrase)) << n;
    EXPECT_EQ(read(in), read(out)) << n;
    EXPECT_EQ(0600, ciphertest::mode(out)) << n;
  }
}

// Files that are not archives, and damaged ones, are refused: no output appears at a new
// path, and an existing output stays as it was.
TEST(CoderFile, AFailedDecodeLeavesNoOutput) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("coder"), zip = tmp.file("a.zip");
  const std::string data = randomBytes(1000, 4);
  ASSERT_TRUE(writeFile(in, data));
  // A fixed salt: the wrong passphrase below fails every time.
  ASSERT_EQ(0, ref({"legacy-encode", "right", in, coder, "0102030405060708"}).exitCode);
  const std::string text = read(coder);
  ASSERT_TRUE(KyUI::zipFolder(zip, in, "", nullptr));
  static const std::string kDicom =
      read("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm");
  // If the sample can't be read, the DICOM case would silently become a second empty file case, so
  // the test stops here.
  ASSERT_FALSE(kDicom.empty());
  // The cut case keeps 60 characters, which decode to 45 bytes: 16 of magic and salt, then 29 of
  // ciphertext. That is three blocks and 5 bytes, so the final block is incomplete and decryption
  // fails whatever the passphrase.
  const struct {
    const char* name;
    std::string text;
    const char* pass;
    const char* message;
  } cases[] = {
      {"random bytes", randomBytes(5000, 8), "right", ""},
      {"text", "Patient list, exported 2024-01-02\nDOE^JOHN 1.2.3\n", "right", "error reading input file"},
      {"empty file", "", "right", "error reading input file"},
      {"DICOM file", kDicom, "right", ""},
      {"zip", read(zip), "right", ""},
      {"fewer than 16 bytes", "U2FsdGVkX18=\n", "right", "error reading input file"},
      {"no header", "QUFBQUFBQUFCQkJCQkJCQkNDQ0NDQ0ND\n", "right", "bad magic number"},
      {"cut", text.substr(0, 60) + "\n", "right", "bad decrypt"},
      {"wrong passphrase", text, "wrong", "bad decrypt"},
  };
  for (const auto& c : cases) {
    const std::string bad = tmp.file("bad"), fresh = tmp.file("fresh.z"), older = tmp.file("older.z");
    ASSERT_TRUE(writeFile(bad, c.text));
    ASSERT_TRUE(writeFile(older, "older"));
    testing::internal::CaptureStderr();
    // Both decodes run inside one capture, so err holds the messages of the two; the one expected
    // has to appear at least once.
    EXPECT_FALSE(coderDecodeFile(bad, fresh, c.pass)) << c.name;
    EXPECT_FALSE(coderDecodeFile(bad, older, c.pass)) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << c.name << ": " << err;
    EXPECT_FALSE(exists(fresh)) << c.name;
    EXPECT_EQ("older", read(older)) << c.name;
  }
  // A missing input creates no output file; nothing temporary is left.
  EXPECT_FALSE(coderDecodeFile(tmp.file("none"), tmp.file("o"), "p"));
  EXPECT_FALSE(exists(tmp.file("o")));
  std::vector<std::string> left;
  KyUI::listFiles(tmp.path(), left, false, false);
  for (const std::string& name : left) EXPECT_EQ(std::string::npos, name.find(".coder-")) << name;
}

// Without a tag a wrong passphrase passes when the garbage last block happens to end in
// valid padding: about 1 time in 256.
TEST(CoderFile, WrongPassphrasesFailButForChancePadding) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("series.zip"), coder = tmp.file("series.coder");
  ASSERT_TRUE(writeFile(in, randomBytes(200, 3)));
  ASSERT_EQ(0, ref({"legacy-encode", kCoderDefaultPassphrase, in, coder, "0807060504030201"})
                   .exitCode);
  ASSERT_TRUE(coderDecodeFile(coder, tmp.file("w"), kCoderDefaultPassphrase));
  int passed = 0;
  // The fixed seed and the fixed salt above make the number of false passes the same on every run.
  // With random ones, about 4 expected passes would still leave a chance near 2 in 100 of none,
  // and the check for more than 0 would fail now and then.
  std::mt19937 rng(301);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1024; ++i) {
    const std::string pass = "wrong" + std::to_string(rng());
    if (coderDecodeFile(coder, tmp.file("w"), pass)) {
      ++passed;
      // A chance pass does write an output, but valid padding says nothing about the rest: the
      // bytes must still differ from the input.
      EXPECT_NE(read(in), read(tmp.file("w"))) << pass;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(passed, 0);   // the form has no tag
  EXPECT_LT(passed, 16);  // about 4 in 1,024 expected
  std::printf("false passes: %d of 1024\n", passed);
}

// Every change to an authenticated archive fails and gives out no plaintext (a changed
// magic makes it text that fails as such); an older output stays.
TEST(CoderFile, TamperedArchivesFailWithoutOutput) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("c");
  ASSERT_TRUE(writeFile(in, randomBytes(3 * kycoder::kSegmentSize + 100, 5)));
  // The cheapest scrypt cost: each of the many decodes below derives its key again.
  ASSERT_TRUE(kycoder::encodeV2(in, coder, "pw", 10));
  const std::string good = read(coder);
  // Three full segments and one of 100 bytes, each with its tag. The offsets in the cases below
  // rely on this layout, for example kHead + 3 * kSeg + 50 falls in the middle of the short last
  // body.
  ASSERT_EQ(kHead + 4 * kycoder::kTagSize + 3 * kycoder::kSegmentSize + 100, good.size());
  // The offset is captured by value because the returned function outlives this call. It takes its
  // string by value too, so good stays unchanged from case to case.
  auto flip = [](size_t at) {
    return [at](std::string s) { s[at] ^= 0x01; return s; };
  };
  // The cases that drop whole segments or swap them leave every remaining body and tag intact.
  // They can fail only if the decoder also ties a segment to its position and knows which one is
  // the last.
  static const struct { const char* name; std::function<std::string(std::string)> change; } cases[] = {
      {"magic", flip(3)},
      {"cost", flip(9)},
      {"salt", flip(12)},
      {"nonce prefix", flip(30)},
      {"first segment body", flip(kHead + 10)},
      {"first segment tag", flip(kHead + kSeg - 1)},
      {"middle segment", flip(kHead + kSeg + 500)},
      {"last segment", flip(kHead + 3 * kSeg + 50)},
      {"last tag", [](std::string s) { s.back() ^= 0x80; return s; }},
      {"cut at a segment border", [](std::string s) { return s.substr(0, kHead + 2 * kSeg); }},
      {"last segment dropped", [](std::string s) { return s.substr(0, kHead + 3 * kSeg); }},
      {"cut inside a tag", [](std::string s) { return s.substr(0, s.size() - 3); }},
      {"header only", [](std::string s) { return s.substr(0, kHead); }},
      {"half a header", [](std::string s) { return s.substr(0, 20); }},
      {"segments swapped",
       [](std::string s) {
         // Puts the header first, then the second segment, the first, and the rest from the third
         // on; the length stays the same.
         return s.substr(0, kHead) + s.substr(kHead + kSeg, kSeg) + s.substr(kHead, kSeg) +
                s.substr(kHead + 2 * kSeg);
       }},
      {"bytes appended", [](std::string s) { return s + "x"; }},
      {"a tag appended", [](std::string s) { return s + s.substr(s.size() - 16); }},
      {"empty", [](std::string) { return std::string(); }},
  };
  const std::string out = tmp.file("out");
  for (const auto& c : cases) {
    const std::string bad = tmp.file("bad");
    ASSERT_TRUE(writeFile(bad, c.change(good)));
    EXPECT_FALSE(coderDecodeFile(bad, out, "pw")) << c.name;
    EXPECT_EQ("", read(out)) << c.name;
    // Clears the path so that each case starts without an output and can't be judged by the one
    // before.
    std::remove(out.c_str());
  }
  ASSERT_TRUE(writeFile(out, "older"));
  ASSERT_TRUE(writeFile(tmp.file("bad"), flip(kHead + 10)(good)));
  EXPECT_FALSE(coderDecodeFile(tmp.file("bad"), out, "pw"));
  EXPECT_EQ("older", read(out));
  std::vector<std::string> left;
  KyUI::listFiles(tmp.path(), left, false, false);
  for (const std::string& name : left) EXPECT_EQ(std::string::npos, name.find(".part")) << name;
}

// The routine's argument rows hold 255 characters: longer arguments fail without a run.
// The authenticated archive of earlier builds takes any passphrase length.
TEST(CoderFile, LongArguments) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "x"));
  ASSERT_EQ(0, ref({"legacy-encode", std::string(255, 'p'), in, tmp.file("l")}).exitCode);
  EXPECT_TRUE(coderDecodeFile(tmp.file("l"), tmp.file("o"), std::string(255, 'p')));
  EXPECT_EQ("x", read(tmp.file("o")));
  // The text is made with this same 256-character passphrase, so it is the correct one and the
  // decode below can fail only because of its length.
  ASSERT_EQ(0, ref({"legacy-encode", std::string(256, 'p'), in, tmp.file("l2")}).exitCode);
  EXPECT_FALSE(coderDecodeFile(tmp.file("l2"), tmp.file("o2"), std::string(256, 'p')));
  EXPECT_FALSE(exists(tmp.file("o2")));
  // A name of 250 characters fits the usual limit of 255 for one path component, so the file can
  // be created, while the folder in front takes the whole path past 255. Its content is the text
  // that opened above with the same passphrase, which leaves the path length as the only
  // difference.
  const std::string longName = tmp.file(std::string(250, 'n'));
  ASSERT_TRUE(writeFile(longName, read(tmp.file("l"))));
  EXPECT_FALSE(coderDecodeFile(longName, tmp.file("o2"), std::string(255, 'p')));
  EXPECT_FALSE(exists(tmp.file("o2")));
  EXPECT_TRUE(coderEncodeFile(in, tmp.file("e"), std::string(255, 'p')));
  EXPECT_FALSE(coderEncodeFile(in, tmp.file("e2"), std::string(256, 'p')));
  EXPECT_FALSE(exists(tmp.file("e2")));
  ASSERT_TRUE(kycoder::encodeV2(in, tmp.file("v2"), std::string(300, 'p'), 10));
  EXPECT_TRUE(coderDecodeFile(tmp.file("v2"), tmp.file("o3"), std::string(300, 'p')));
  EXPECT_EQ("x", read(tmp.file("o3")));
}

TEST(CoderFile, PassphraseSetting) {
  zxtest::TempHome home;
  // The instance outlives a single test. Dropping it after the temporary home is set up makes the
  // next use build a new one, instead of answering with values loaded earlier.
  ge::UserDefault::destroyInstance();
  EXPECT_EQ("vornak.qtz", coderPassphrase());
  ge::UserDefault::getInstance()->setStringForKey(kCoderPassphraseKey, "per-site phrase");
  // Writes the setting out before the mode of the store file is checked below.
  ge::UserDefault::getInstance()->flush();
  EXPECT_EQ("per-site phrase", coderPassphrase());
  EXPECT_EQ(0600, ciphertest::mode(ge::UserDefault::getStoreFilePath()));
  // Runs while home still exists, so the per-site phrase doesn't stay in memory for tests that
  // follow.
  ge::UserDefault::destroyInstance();
}

}  // namespace
