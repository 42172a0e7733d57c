/*
 * Feeds ZipUtils with streams made by zlib, by the gzip program or by hand, and checks that intact
 * ones unpack to the original bytes while damaged, oversized or wrongly announced ones yield no
 * buffer. The helpers build the input and turn the returned buffer into a string, freeing it on
 * the way. The inflate limit and the key are set through static calls and so outlive a single
 * test; the fixture puts the limit back after each one.
 */
#include "engine/base/ZipUtils.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/platform/FileUtils.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using ge::ZipUtils;

std::string zlibCompress(const std::string& bytes) {
  // compressBound gives the worst-case size. compress then overwrites size with the real length,
  // and the resize below cuts off the unused tail.
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&out[0]), &size,
                           reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  out.resize(size);
  return out;
}

// Compressible but not trivial bytes.
std::string sample(size_t n, uint32_t seed = 5) {
  // A fixed seed repeats the same bytes on each run. Eight letters carry 3 bits per byte, so the
  // data shrinks but leaves a stream long enough to cut or damage in the middle.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = "abcdefgh"[rng() % 8];
  return s;
}

// Output of inflateMemory as a string; "<null>" when it failed.
std::string inflate(const std::string& in, ssize_t hint = 0) {
  // Starts as a non-null dummy, so the null test below passes only if the failing call cleared the
  // pointer itself.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
  // A hint of 0 selects the variant without a hint.
  const ssize_t n = hint ? ZipUtils::inflateMemoryWithHint(bytes, in.size(), &out, hint)
                         : ZipUtils::inflateMemory(bytes, in.size(), &out);
  if (!out) {
    EXPECT_EQ(0, n);
    return "<null>";
  }
  std::string result(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

std::string gzipWithProgram(const zxtest::TempDir& dir, const std::string& bytes) {
  const std::string path = dir.file("data.bin");
  EXPECT_TRUE(zxtest::writeFile(path, bytes));
  // gzip replaces data.bin with data.bin.gz. Since each call in a test uses the same path, -f is
  // needed to overwrite the earlier result, and that earlier file is lost. -n leaves name and time
  // out of the header.
  const zxtest::RunResult r = zxtest::run({"gzip", "-f", "-n", path});
  EXPECT_EQ(0, r.exitCode) << r.output;
  return path + ".gz";
}

class ZipUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, ge::FileUtils::getInstance()); }
  void TearDown() override {
    // Without this reset, a limit lowered by one test would make later ones fail on larger data.
    ZipUtils::TEST_setInflateLimit(512u * 1024 * 1024);
    ge::FileUtils::destroyInstance();
  }
  zxtest::TempHome home_;
  zxtest::TempDir dir_;
};

TEST_F(ZipUtilsTest, ZlibAndGzipStreamsGiveTheSameBytes) {
  if (!zxtest::haveProgram("gzip")) GTEST_SKIP() << "no gzip";
  const std::string data = sample(700000);  // grows the 256 KiB first buffer twice
  std::string gz;
  ASSERT_TRUE(zxtest::readFile(gzipWithProgram(dir_, data), &gz));
  // Two bytes are enough, as the gzip magic is two bytes long; the single byte tried in
  // DamagedStreamsFail is not.
  EXPECT_TRUE(ZipUtils::checkGZipBuffer(reinterpret_cast<const unsigned char*>(gz.data()), 2));
  EXPECT_EQ(data, inflate(gz));
  EXPECT_EQ(data, inflate(zlibCompress(data)));
  EXPECT_EQ(data, inflate(zlibCompress(data), 16));  // a tiny hint still works
}

TEST_F(ZipUtilsTest, DamagedStreamsFail) {
  const std::string z = zlibCompress(sample(100000));
  EXPECT_EQ("<null>", inflate(z.substr(0, z.size() / 2)));  // truncated
  std::string bad = z;
  // The zlib header at the front stays intact, so the damage has to be noticed while decoding or
  // at the closing checksum.
  bad[z.size() / 2] ^= 0x55;
  bad[z.size() / 2 + 1] ^= 0x55;
  EXPECT_EQ("<null>", inflate(bad));
  // 'n' is 0x6e, whose low four bits are 14 and not the 8 that marks deflate in a zlib header.
  EXPECT_EQ("<null>", inflate("not compressed at all"));
  EXPECT_EQ("<null>", inflate(""));
  EXPECT_FALSE(ZipUtils::checkGZipBuffer(reinterpret_cast<const unsigned char*>("\x1f"), 1));
}

// A stream cut short fails as soon as zlib can make no more progress: the buffer does not
// grow on towards the cap (50,000 bytes fit the hint's 64 KiB).
TEST_F(ZipUtilsTest, TruncatedStreamFailsWithoutGrowingItsBuffer) {
  // With 64 MiB allowed, a final capacity of 64 KiB shows that growth stopped because of the cut
  // and not because of the cap.
  ZipUtils::TEST_setInflateLimit(64u << 20);
  const std::string z = zlibCompress(sample(100000));
  EXPECT_EQ("<null>", inflate(z.substr(0, z.size() / 2), 64 * 1024));
  EXPECT_EQ(64u * 1024, ZipUtils::TEST_lastInflateCapacity());
}

TEST_F(ZipUtilsTest, InflationStopsAtTheCap) {
  const std::string z = zlibCompress(std::string(5000, '\0'));
  // The cap is inclusive: 5000 bytes fail under 4999 and pass under exactly 5000.
  ZipUtils::TEST_setInflateLimit(4999);
  EXPECT_EQ("<null>", inflate(z));
  ZipUtils::TEST_setInflateLimit(5000);
  EXPECT_EQ(std::string(5000, '\0'), inflate(z));
}

TEST_F(ZipUtilsTest, GZipFiles) {
  if (!zxtest::haveProgram("gzip")) GTEST_SKIP() << "no gzip";
  // Covers an empty file, a tiny one, 512 KiB exactly, one byte more, and 3 MiB. Even the empty
  // file must give a non-null buffer, with length 0.
  for (size_t n : {size_t(0), size_t(10), size_t(524288), size_t(524289), size_t(3u << 20)}) {
    const std::string data = sample(n, static_cast<uint32_t>(n));
    const std::string path = gzipWithProgram(dir_, data);
    unsigned char* out = nullptr;
    const int length = ZipUtils::inflateGZipFile(path.c_str(), &out);
    ASSERT_NE(nullptr, out) << n;
    EXPECT_EQ(data, std::string(reinterpret_cast<char*>(out), length)) << n;
    std::free(out);
    EXPECT_TRUE(ZipUtils::checkGZipFile(path.c_str()));
  }
  unsigned char* out = nullptr;
  EXPECT_EQ(-1, ZipUtils::inflateGZipFile(dir_.file("missing.gz").c_str(), &out));
  EXPECT_EQ(nullptr, out);

  // A damaged file and one above the cap fail without a buffer.
  const std::string path = gzipWithProgram(dir_, sample(200000));
  std::string gz;
  ASSERT_TRUE(zxtest::readFile(path, &gz));
  // The last 100 bytes hold the 8-byte gzip trailer with checksum and length, and the end of the
  // deflated data before it.
  ASSERT_TRUE(zxtest::writeFile(path, gz.substr(0, gz.size() - 100)));
  EXPECT_EQ(-1, ZipUtils::inflateGZipFile(path.c_str(), &out));
  EXPECT_EQ(nullptr, out);
  const std::string big = gzipWithProgram(dir_, sample(600000));
  ZipUtils::TEST_setInflateLimit(599999);
  EXPECT_EQ(-1, ZipUtils::inflateGZipFile(big.c_str(), &out));
  EXPECT_EQ(nullptr, out);
}

std::string gez(char kind, uint16_t type, uint16_t version, uint32_t length,
                const std::string& stream) {
  // The header takes 16 bytes: "GEZ" and the kind, type at 4, version at 6, four zero bytes at 8
  // and the length at 12, with the stream after it. Numbers are big-endian, so a length of 3000
  // becomes 00 00 0B B8.
  std::string h = std::string("GEZ") + kind;
  h += static_cast<char>(type >> 8);
  h += static_cast<char>(type);
  h += static_cast<char>(version >> 8);
  h += static_cast<char>(version);
  h += std::string(4, '\0');
  for (int shift = 24; shift >= 0; shift -= 8) h += static_cast<char>(length >> shift);
  return h + stream;
}

int inflateGEZ(const std::string& buffer, std::string* out) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
  const int n = ZipUtils::inflateGEZBuffer(reinterpret_cast<const unsigned char*>(buffer.data()),
                                           buffer.size(), &bytes);
  // Only a negative result is a failure; 0 is a successful empty payload whose buffer is freed
  // like the others. On failure *out keeps its old value.
  if (n < 0) {
    EXPECT_EQ(nullptr, bytes);
  } else {
    out->assign(reinterpret_cast<char*>(bytes), n);
    std::free(bytes);
  }
  return n;
}

TEST_F(ZipUtilsTest, GEZHeaders) {
  const std::string data = sample(3000);
  const std::string z = zlibCompress(data);
  // delta is added to the true length of 3000, so the header announces 3001 or 2999 in the last
  // two cases. The length has to match exactly, not merely be large enough.
  static const struct { char kind; uint16_t type, version; int32_t delta; bool ok; } cases[] = {
      {'!', 0, 0, 0, true},  {'!', 0, 2, 0, true},   {'!', 0, 3, 0, false},
      {'!', 1, 0, 0, false}, {'p', 0, 1, 0, false},  {'x', 0, 0, 0, false},
      {'!', 0, 0, 1, false},   // announces more than the stream holds
      {'!', 0, 0, -1, false},  // announces less
  };
  for (const auto& c : cases) {
    std::string out;
    const int n = inflateGEZ(gez(c.kind, c.type, c.version, data.size() + c.delta, z), &out);
    EXPECT_EQ(c.ok ? static_cast<int>(data.size()) : -1, n)
        << c.kind << " type " << c.type << " version " << c.version << " delta " << c.delta;
    if (c.ok) EXPECT_EQ(data, out);
  }
  // An empty payload unpacks to 0 bytes; a non-empty stream announced as empty fails.
  std::string none = "unchanged";
  EXPECT_EQ(0, inflateGEZ(gez('!', 0, 0, 0, zlibCompress("")), &none));
  EXPECT_EQ("", none);
  EXPECT_EQ(-1, inflateGEZ(gez('!', 0, 0, 0, z), &none));

  const std::string header = gez('!', 0, 0, 1, "");
  const auto* h = reinterpret_cast<const unsigned char*>(header.data());
  // The check needs the complete 16-byte header but no stream behind it.
  EXPECT_FALSE(ZipUtils::checkGEZBuffer(h, 15));
  EXPECT_TRUE(ZipUtils::checkGEZBuffer(h, 16));
  ZipUtils::TEST_setInflateLimit(2999);
  std::string out;
  EXPECT_EQ(-1, inflateGEZ(gez('!', 0, 0, data.size(), z), &out));

  // The 3000-byte file below would fail under the 2999 still in force.
  ZipUtils::TEST_setInflateLimit(512u * 1024 * 1024);
  const std::string file = dir_.file("image.gez");
  ASSERT_TRUE(zxtest::writeFile(file, gez('!', 0, 0, data.size(), z)));
  EXPECT_TRUE(ZipUtils::checkGEZFile(file.c_str()));
  unsigned char* bytes = nullptr;
  ASSERT_EQ(static_cast<int>(data.size()), ZipUtils::inflateGEZFile(file.c_str(), &bytes));
  std::free(bytes);
}

// XXTEA written out independently of the engine's copy.
void referenceXxtea(uint32_t* v, uint32_t n, const uint32_t* k) {
  const uint32_t delta = 0x9e3779b9;
  // n must not be 0, because of the division. For the 1024 words used here, 52 / n is 0, which
  // leaves 6 rounds.
  uint32_t rounds = 6 + 52 / n, sum = 0, z = v[n - 1];
  while (rounds--) {
    sum += delta;
    const uint32_t e = (sum >> 2) & 3;
    for (uint32_t p = 0; p < n; ++p) {
      // For the last word this wraps to v[0], which has already been changed in this round; z
      // likewise carries the new value of the previous word. Words must therefore be processed in
      // order.
      const uint32_t y = v[(p + 1) % n];
      v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
      z = v[p];
    }
  }
}

TEST_F(ZipUtilsTest, MaskedGEZ) {
  const uint32_t key[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  // inflateGEZBuffer takes no key argument, so the key has to be stored before unpacking.
  ZipUtils::setPvrEncryptionKey(key[0], key[1], key[2], key[3]);
  uint32_t stream[1024] = {};
  // Encrypting 1024 zero words yields the key stream that is XORed over the file below.
  referenceXxtea(stream, 1024, key);

  const std::string data = sample(20000, 9);
  std::string plain = gez('p', 0, 0, data.size(), zlibCompress(data));
  // Mask the words from offset 12: the first 512, then every 64th.
  const size_t words = (plain.size() - 12) / 4;
  std::string masked = plain;
  size_t b = 0;
  // i runs 0 to 511, then 512, 576, 640 and so on. b counts masked words, not positions, so word
  // 576 takes stream[513].
  for (size_t i = 0; i < words; i = i < 512 ? i + 1 : i + 64) {
    uint32_t w;
    std::memcpy(&w, &masked[12 + 4 * i], 4);
    w ^= stream[b++ % 1024];
    std::memcpy(&masked[12 + 4 * i], &w, 4);
  }
  // Ensures that the sparse part is exercised too: with more than 600 words, at least 512 and 576
  // are masked.
  ASSERT_GT(words, 600u);
  const std::string before = masked;
  std::string out;
  ASSERT_EQ(static_cast<int>(data.size()), inflateGEZ(masked, &out));
  EXPECT_EQ(data, out);
  EXPECT_EQ(before, masked);  // the caller's buffer is not changed
}

}  // namespace
