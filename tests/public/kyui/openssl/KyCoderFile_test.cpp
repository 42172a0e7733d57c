#include "public/kyui/openssl/KyCoderFile.h"

#include <gtest/gtest.h>

#include <algorithm>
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

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

constexpr size_t kSeg = kycoder::kSegmentSize + kycoder::kTagSize;
constexpr size_t kHead = kycoder::kHeaderSize;

// The text the enc routine writes, readable by an independent reader, and the reverse:
// sizes by the input's length (the blob is 24 + 8 * floor(n / 8) bytes, base64 in lines of
// 64 characters each with a line feed).
TEST(CoderFile, WritesTheSaltedTextThatPythonReads) {
  zxtest::TempDir tmp;
  static const struct { size_t n, fileSize; int lines; } cases[] = {
      {0, 33, 1}, {8, 45, 1}, {24, 65, 1}, {31, 65, 1}, {20000, 27118, 418},
  };
  for (const auto& c : cases) {
    const std::string in = tmp.file("in.zip"), coder = tmp.file("in.coder"),
                      out = tmp.file("in.z"), py = tmp.file("py");
    const std::string data = randomBytes(c.n, static_cast<unsigned>(c.n));
    ASSERT_TRUE(writeFile(in, data));
    ASSERT_TRUE(coderEncodeFile(in, coder, kCoderDefaultPassphrase)) << c.n;
    const std::string text = read(coder);
    EXPECT_EQ(c.fileSize, text.size()) << c.n;
    EXPECT_EQ(c.lines, std::count(text.begin(), text.end(), '\n')) << c.n;
    EXPECT_EQ(0u, text.find("U2FsdGVkX1")) << c.n;  // "Salted__"
    EXPECT_EQ(std::string::npos, text.find('\r')) << c.n;
    zxtest::RunResult r = ref({"legacy-decode", kCoderDefaultPassphrase, coder, py});
    ASSERT_EQ(0, r.exitCode) << c.n << r.output;
    EXPECT_EQ(data, read(py)) << c.n;
    ASSERT_TRUE(coderDecodeFile(coder, out, kCoderDefaultPassphrase)) << c.n;
    EXPECT_EQ(data, read(out)) << c.n;
    EXPECT_EQ(0600, ciphertest::mode(out)) << c.n;
  }
  // Python's text, read here.
  const std::string in = tmp.file("in"), coder = tmp.file("py.coder"), out = tmp.file("py.z");
  ASSERT_TRUE(writeFile(in, randomBytes(150000, 9)));
  ASSERT_EQ(0, ref({"legacy-encode", "pw", in, coder}).exitCode);
  ASSERT_TRUE(coderDecodeFile(coder, out, "pw"));
  EXPECT_EQ(read(in), read(out));
}

TEST(CoderFile, FreshSaltEachTime) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "same"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("a"), "p"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("b"), "p"));
  EXPECT_NE(read(tmp.file("a")), read(tmp.file("b")));
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(coderDecodeFile(tmp.file(name), tmp.file("out"), "p")) << name;
    EXPECT_EQ("same", read(tmp.file("out"))) << name;
  }
}

// What a failed decode reports and leaves: the output is the caller's to remove.
TEST(CoderFile, DecodeFailuresAndWhatTheyLeave) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("coder"), out = tmp.file("out");
  const std::string data = randomBytes(1000, 4);
  ASSERT_TRUE(writeFile(in, data));
  // A fixed salt: the wrong passphrase below fails every time.
  ASSERT_EQ(0, ref({"legacy-encode", "right", in, coder, "0102030405060708"}).exitCode);
  const std::string text = read(coder);
  static const struct {
    const char* name;
    std::string text;
    const char* pass;
    const char* message;
    size_t outputSize;
  } cases[] = {
      {"fewer than 16 bytes", "U2FsdGVkX18=\n", "right", "error reading input file", 0},
      {"no header", "QUFBQUFBQUFCQkJCQkJCQkNDQ0NDQ0ND\n", "right", "bad magic number", 0},
      // 45 bytes: 29 of ciphertext, not whole blocks; those before the cut decrypt
      {"cut", text.substr(0, 60) + "\n", "right", "bad decrypt", 24},
      {"wrong passphrase", text, "wrong", "bad decrypt", 1000},
  };
  for (const auto& c : cases) {
    const std::string bad = tmp.file("bad");
    ASSERT_TRUE(writeFile(bad, c.text));
    ASSERT_TRUE(writeFile(out, "older"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(coderDecodeFile(bad, out, c.pass)) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(c.message)) << c.name << ": " << err;
    EXPECT_EQ(c.outputSize, read(out).size()) << c.name;
  }
  ASSERT_TRUE(writeFile(tmp.file("bad"), text.substr(0, 60) + "\n"));
  EXPECT_FALSE(coderDecodeFile(tmp.file("bad"), out, "right"));
  EXPECT_EQ(data.substr(0, 24), read(out)) << "the plaintext before the cut";
  // A missing input creates no output file.
  EXPECT_FALSE(coderDecodeFile(tmp.file("none"), tmp.file("o"), "p"));
  EXPECT_FALSE(coderEncodeFile(tmp.file("none"), tmp.file("o"), "p"));
  EXPECT_FALSE(exists(tmp.file("o")));
  EXPECT_FALSE(coderEncodeFile(in, tmp.file("no/such/folder/o"), "p"));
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
  std::mt19937 rng(301);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1024; ++i) {
    const std::string pass = "wrong" + std::to_string(rng());
    if (coderDecodeFile(coder, tmp.file("w"), pass)) {
      ++passed;
      EXPECT_NE(read(in), read(tmp.file("w"))) << pass;
    }
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(passed, 0);   // the form has no tag
  EXPECT_LT(passed, 16);  // about 4 in 1,024 expected
  std::printf("false passes: %d of 1024\n", passed);
}

// The authenticated archives of earlier builds keep opening.
TEST(CoderFile, EarlierAuthenticatedArchivesStillOpen) {
  zxtest::TempDir tmp;
  for (size_t n : {size_t(0), kycoder::kSegmentSize, 3 * kycoder::kSegmentSize + 77}) {
    const std::string in = tmp.file("in"), coder = tmp.file("in.coder"), out = tmp.file("in.z");
    ASSERT_TRUE(writeFile(in, randomBytes(n, static_cast<unsigned>(n))));
    ASSERT_EQ(0, ref({"v2-encode", "pw", in, coder, "10"}).exitCode);
    ASSERT_TRUE(coderDecodeFile(coder, out, "pw")) << n;
    EXPECT_EQ(read(in), read(out)) << n;
    EXPECT_EQ(0600, ciphertest::mode(out)) << n;
    EXPECT_FALSE(coderDecodeFile(coder, tmp.file("w"), "pW")) << n;
    EXPECT_FALSE(exists(tmp.file("w"))) << n;
  }
}

// Every change to an earlier authenticated archive fails and gives out no plaintext (a
// changed magic makes it text that fails as such); an older output stays.
TEST(CoderFile, TamperedArchivesFailWithoutOutput) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("c");
  ASSERT_TRUE(writeFile(in, randomBytes(3 * kycoder::kSegmentSize + 100, 5)));
  // The cheapest scrypt cost: each of the many decodes below derives its key again.
  ASSERT_EQ(0, ref({"v2-encode", "pw", in, coder, "10"}).exitCode);
  const std::string good = read(coder);
  ASSERT_EQ(kHead + 4 * kycoder::kTagSize + 3 * kycoder::kSegmentSize + 100, good.size());
  auto flip = [](size_t at) {
    return [at](std::string s) { s[at] ^= 0x01; return s; };
  };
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

// A row of the argument table holds 255 characters: longer arguments fail without a run.
TEST(CoderFile, LongArgumentsFailWithoutARun) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "x"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("c"), std::string(255, 'p')));
  EXPECT_TRUE(coderDecodeFile(tmp.file("c"), tmp.file("o"), std::string(255, 'p')));
  EXPECT_EQ("x", read(tmp.file("o")));
  const std::string longName = tmp.file(std::string(250, 'n'));
  EXPECT_FALSE(coderEncodeFile(in, tmp.file("c2"), std::string(256, 'p')));
  EXPECT_FALSE(coderEncodeFile(in, longName, "p"));
  EXPECT_FALSE(coderDecodeFile(tmp.file("c"), tmp.file("o2"), std::string(256, 'p')));
  EXPECT_FALSE(exists(tmp.file("c2")));
  EXPECT_FALSE(exists(longName));
  EXPECT_FALSE(exists(tmp.file("o2")));
}

TEST(CoderFile, PassphraseSetting) {
  zxtest::TempHome home;
  ge::UserDefault::destroyInstance();
  EXPECT_EQ("vornak.qtz", coderPassphrase());
  ge::UserDefault::getInstance()->setStringForKey(kCoderPassphraseKey, "per-site phrase");
  ge::UserDefault::getInstance()->flush();
  EXPECT_EQ("per-site phrase", coderPassphrase());
  EXPECT_EQ(0600, ciphertest::mode(ge::UserDefault::getStoreFilePath()));
  ge::UserDefault::destroyInstance();
}

}  // namespace
