#include "public/kyui/openssl/KyCoderFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/UserDefault.h"
#include "public/kyui/KyFileFunctions.h"
#include "public/kyui/openssl/KyCipherRoutines.h"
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

TEST(CoderFile, RoundTripsAndPythonReadsIt) {
  zxtest::TempDir tmp;
  for (size_t n : {size_t(0), size_t(1), kycoder::kSegmentSize - 1, kycoder::kSegmentSize,
                   kycoder::kSegmentSize + 1, 3 * kycoder::kSegmentSize + 77}) {
    const std::string in = tmp.file("in"), coder = tmp.file("in.coder"), out = tmp.file("in.z"),
                      py = tmp.file("py");
    const std::string data = randomBytes(n, static_cast<unsigned>(n));
    ASSERT_TRUE(writeFile(in, data));
    ASSERT_TRUE(coderEncodeFile(in, coder, kCoderDefaultPassphrase)) << n;
    const std::string sealed = read(coder);
    const size_t segments = n == 0 ? 1 : (n + kycoder::kSegmentSize - 1) / kycoder::kSegmentSize;
    EXPECT_EQ(kHead + n + segments * kycoder::kTagSize, sealed.size()) << n;
    EXPECT_EQ(0u, sealed.find("ZXCODER2\x0f\x08\x01")) << n;
    ASSERT_TRUE(coderDecodeFile(coder, out, kCoderDefaultPassphrase)) << n;
    EXPECT_EQ(data, read(out)) << n;
    EXPECT_EQ(0600, ciphertest::mode(out)) << n;
    zxtest::RunResult r = ref({"v2-decode", kCoderDefaultPassphrase, coder, py});
    ASSERT_EQ(0, r.exitCode) << n << r.output;
    EXPECT_EQ(data, read(py)) << n;
  }
  // Python's writer, read here.
  const std::string in = tmp.file("in"), coder = tmp.file("py.coder"), out = tmp.file("py.z");
  ASSERT_TRUE(writeFile(in, randomBytes(150000, 9)));
  ASSERT_EQ(0, ref({"v2-encode", "pw", in, coder}).exitCode);
  ASSERT_TRUE(coderDecodeFile(coder, out, "pw"));
  EXPECT_EQ(read(in), read(out));
}

TEST(CoderFile, FreshSaltAndNonceEachTime) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "same"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("a"), "p"));
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("b"), "p"));
  EXPECT_NE(read(tmp.file("a")).substr(11, 24), read(tmp.file("b")).substr(11, 24));
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(coderDecodeFile(tmp.file(name), tmp.file("out"), "p")) << name;
    EXPECT_EQ("same", read(tmp.file("out"))) << name;
  }
}

// Every change to a sealed file fails, and leaves no output (an older output stays).
TEST(CoderFile, TamperedFilesFailWithoutOutput) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("c");
  ASSERT_TRUE(writeFile(in, randomBytes(3 * kycoder::kSegmentSize + 100, 5)));
  // The cheapest scrypt cost: each of the many decodes below derives its key again.
  ASSERT_TRUE(kycoder::encodeV2(in, coder, "pw", 10));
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
    EXPECT_FALSE(exists(out)) << c.name;
  }
  ASSERT_TRUE(writeFile(out, "older"));
  ASSERT_TRUE(writeFile(tmp.file("bad"), flip(kHead + 10)(good)));
  EXPECT_FALSE(coderDecodeFile(tmp.file("bad"), out, "pw"));
  EXPECT_EQ("older", read(out));
  std::vector<std::string> left;
  KyUI::listFiles(tmp.path(), left, false, false);
  for (const std::string& name : left) EXPECT_EQ(std::string::npos, name.find(".part")) << name;
}

TEST(CoderFile, WrongPassphrasesFail) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), coder = tmp.file("c"), out = tmp.file("out");
  ASSERT_TRUE(writeFile(in, randomBytes(1000, 1)));
  ASSERT_TRUE(kycoder::encodeV2(in, coder, "vornak.qtz", 10));  // cheap keys for the many tries
  ASSERT_TRUE(coderDecodeFile(coder, out, "vornak.qtz"));
  ASSERT_TRUE(std::remove(out.c_str()) == 0);
  std::mt19937 rng(301);
  for (int i = 0; i < 8; ++i) {
    const std::string pass = "vornak.qtz" + std::to_string(rng() % 1000);
    EXPECT_FALSE(coderDecodeFile(coder, out, pass)) << pass;
    EXPECT_FALSE(exists(out)) << pass;
  }
  EXPECT_FALSE(coderDecodeFile(coder, out, ""));
  EXPECT_FALSE(coderDecodeFile(coder, out, "Vornak.qtz"));
  EXPECT_FALSE(exists(out));
}

// Stored objects in the legacy text keep opening; a wrong passphrase there passes only
// when the garbage last block happens to end in valid padding.
TEST(CoderFile, LegacyTextStillOpens) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("series.zip"), coder = tmp.file("series.coder"),
                    out = tmp.file("series.z");
  ASSERT_TRUE(writeFile(in, randomBytes(20000, 3)));
  ASSERT_EQ(0, ref({"legacy-encode", kCoderDefaultPassphrase, in, coder, "0102030405060708"})
                   .exitCode);
  ASSERT_TRUE(coderDecodeFile(coder, out, kCoderDefaultPassphrase));
  EXPECT_EQ(read(in), read(out));

  int passed = 0;
  std::mt19937 rng(301);
  for (int i = 0; i < 1024; ++i) {
    const std::string pass = "wrong" + std::to_string(rng());
    const bool ok = coderDecodeFile(coder, tmp.file("w"), pass);
    EXPECT_EQ(ok, exists(tmp.file("w"))) << pass;
    if (ok) {
      ++passed;
      EXPECT_NE(read(in), read(tmp.file("w"))) << pass;
      std::remove(tmp.file("w").c_str());
    }
  }
  EXPECT_LT(passed, 16);  // about 4 in 1,024 expected
  std::printf("legacy false passes: %d of 1024\n", passed);
}

// Only a file that begins as the legacy text does is read in that unauthenticated form;
// one in neither form is refused, also when the legacy reader would have found a text
// further on.
TEST(CoderFile, FilesInNeitherFormAreRefused) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in"), legacy = tmp.file("legacy"), v2 = tmp.file("v2"), out = tmp.file("out");
  ASSERT_TRUE(writeFile(in, randomBytes(5000, 8)));
  ASSERT_EQ(0, ref({"legacy-encode", "pw", in, legacy}).exitCode);
  ASSERT_TRUE(coderEncodeFile(in, v2, "pw"));
  const std::string text = read(legacy), sealed = read(v2);
  ASSERT_EQ(0u, text.find("U2FsdGVkX1"));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a line before the legacy text", "note\n" + text},
      {"a blank line before it", "\n" + text},
      {"a space before it", " " + text},
      {"base64 of something else", "aGVsbG8gd29ybGQgYW5kIG1vcmUgdGV4dA==\n"},
      {"the legacy start alone", "U2FsdGVk"},
      {"the current magic cut", sealed.substr(0, 7)},
      {"the current form with a lower-case magic", "zx" + sealed.substr(2)},
      {"random bytes", randomBytes(4000, 12)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    const std::string bad = tmp.file("bad");
    ASSERT_TRUE(writeFile(bad, c.bytes));
    EXPECT_FALSE(coderDecodeFile(bad, out, "pw")) << c.name;
    EXPECT_FALSE(exists(out)) << c.name;
  }
  EXPECT_TRUE(coderDecodeFile(legacy, out, "pw"));
  EXPECT_EQ(read(in), read(out));
  EXPECT_TRUE(coderDecodeFile(v2, out, "pw"));
  EXPECT_EQ(read(in), read(out));
}

TEST(CoderFile, MissingFilesAndLongArguments) {
  zxtest::TempDir tmp;
  const std::string in = tmp.file("in");
  ASSERT_TRUE(writeFile(in, "x"));
  EXPECT_FALSE(coderEncodeFile(tmp.file("none"), tmp.file("o"), "p"));
  EXPECT_FALSE(exists(tmp.file("o")));
  EXPECT_FALSE(coderEncodeFile(in, tmp.file("no/such/folder/o"), "p"));
  EXPECT_FALSE(coderDecodeFile(tmp.file("none"), tmp.file("o"), "p"));
  EXPECT_FALSE(exists(tmp.file("o")));
  // The legacy reader's argument rows hold 255 bytes.
  ASSERT_EQ(0, ref({"legacy-encode", "p", in, tmp.file("l")}).exitCode);
  EXPECT_FALSE(coderDecodeFile(tmp.file("l"), tmp.file("o"), std::string(256, 'p')));
  EXPECT_FALSE(exists(tmp.file("o")));
  // The archive itself takes any passphrase length.
  ASSERT_TRUE(coderEncodeFile(in, tmp.file("v2"), std::string(300, 'p')));
  EXPECT_TRUE(coderDecodeFile(tmp.file("v2"), tmp.file("o"), std::string(300, 'p')));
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
