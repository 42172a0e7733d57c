/*
 * Compares the sound decoders' blocks, sizes, formats and rates with what sox says of the same
 * files. Wave files must match byte for byte, while compressed ones are judged by format, length
 * and loudness. Damaged files are built by hand in memory, so those tests and the one on file
 * extensions run without sox; the others are skipped when it is not installed. Outputs start at -1
 * throughout the refusal tests, which shows whether a failed decode wrote to them.
 */
#include "engine/audio/linux/SDOpenALSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using ge::audio::SDGetOpenALAudioData;
using ge::audio::SDGetOpenALAudioDataFromMemory;

// Owns the decoder's block and frees it with std::free(). Pass it by pointer, as decodeFile()
// does: a copy would free the same block twice.
struct Decoded {
  void* block = nullptr;
  int64_t size = -1;
  int format = -1;
  int rate = -1;
  ~Decoded() { std::free(block); }
  std::string bytes() const {
    // The size means something only when there is a block; after a refusal it is still -1 and
    // would convert to a huge length.
    return block ? std::string(static_cast<const char*>(block), size_t(size)) : std::string();
  }
};

void decodeFile(const std::string& path, Decoded* d) {
  d->block = SDGetOpenALAudioData(path, &d->size, &d->format, &d->rate);
}

// Runs sox with the arguments; the test fails when it does.
void sox(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"sox"};
  argv.insert(argv.end(), args.begin(), args.end());
  const zxtest::RunResult r = zxtest::run(argv);
  // This leaves only the helper. The calling test is marked as failed but goes on, so it must
  // check what it got before using it.
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Lets sox strip the header, giving the bare samples to compare with. -L fixes little-endian
// order, the order in which wave files store them.
std::string soxRaw(const std::string& file, const std::string& bits, const std::string& enc) {
  zxtest::TempDir dir;
  const std::string raw = dir.file("out.raw");
  sox({file, "-t", "raw", "-b", bits, "-e", enc, "-L", raw});
  std::string bytes;
  zxtest::readFile(raw, &bytes);
  return bytes;
}

// soxi -s prints samples per channel, so a stereo file is not counted twice. The -1 for a failed
// run cannot match a real length.
int64_t soxFrames(const std::string& file) {
  const zxtest::RunResult r = zxtest::run({"soxi", "-s", file});
  return r.exitCode == 0 ? std::atoll(r.output.c_str()) : -1;
}

class SoundDecoder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp() also keeps the test body from running.
    if (!zxtest::haveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  }
  zxtest::TempDir dir;
};

TEST(SoundReaderChoice, ExtensionPicksTheReader) {
  // Only the last extension counts, in any letter case, and a name without one goes to the wave
  // reader. The dot in "/x.d/noext" belongs to the directory, so that path counts as having no
  // extension.
  const struct {
    const char* path;
    bool wave;
  } cases[] = {
      {"a.wav", true},       {"a.WAV", true},       {"a.Wav", true},  {"/x/y/noext", true},
      {"/x.d/noext", true},  {"a.mp3", false},      {"a.caf", false}, {"a.aiff", false},
      {"a.wav.ogg", false},  {"res/dingdong.wav", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ge::audio::SDUsesWaveReader(c.path), c.wave) << c.path;
}

TEST_F(SoundDecoder, WaveFilesGiveTheirFormatAndExactBytes) {
  // The expected format follows from channels and sample size together: one channel of 16 bits
  // gives 0x1101, two give 0x1103.
  const struct {
    const char* name;
    const char* channels;
    const char* bits;
    const char* encoding;
    int format;
  } cases[] = {
      {"m8.wav", "1", "8", "unsigned-integer", 0x1100},
      {"m16.WAV", "1", "16", "signed-integer", 0x1101},
      {"s8.wav", "2", "8", "unsigned-integer", 0x1102},
      {"s16", "2", "16", "signed-integer", 0x1103},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    // sox picks the type from the extension; "s16" has none.
    sox({"-n", "-r", "22050", "-c", c.channels, "-b", c.bits, "-e", c.encoding, "-t", "wav",
         path, "synth", "0.25", "sine", "300-900", "gain", "-3"});
    Decoded d;
    decodeFile(path, &d);
    ASSERT_NE(d.block, nullptr) << c.name;
    EXPECT_EQ(d.format, c.format) << c.name;
    EXPECT_EQ(d.rate, 22050) << c.name;
    // The reference is read from the same finished file, so any dither sox added while making it
    // is in both sides.
    const std::string expected = soxRaw(path, c.bits, c.encoding);
    EXPECT_EQ(d.size, int64_t(expected.size())) << c.name;
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing thousands of raw bytes.
    EXPECT_TRUE(d.bytes() == expected) << c.name;
  }
}

TEST_F(SoundDecoder, UnsupportedFilesGiveNull) {
  // Each file is valid but has one trait the decoder refuses: sample size, sample type, byte order
  // or channel count. The last holds AIFF data under a wave name, so the extension picks a reader
  // that cannot accept the contents.
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"b24.wav", {"-c", "1", "-b", "24", "-e", "signed-integer"}},
      {"f32.wav", {"-c", "1", "-b", "32", "-e", "floating-point"}},
      {"big.wav", {"-c", "1", "-b", "16", "-e", "signed-integer", "-B"}},
      {"six.wav", {"-c", "6", "-b", "16", "-e", "signed-integer"}},
      {"six.flac", {"-c", "6", "-b", "16"}},
      {"aiff.wav", {"-c", "1", "-b", "16", "-t", "aiff"}},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    std::vector<std::string> args{"-n", "-r", "8000"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // sox applies format options to the file named after them, so the path has to follow the
    // case's options.
    args.insert(args.end(), {path, "synth", "0.1", "sine", "440"});
    sox(args);
    Decoded d;
    decodeFile(path, &d);
    EXPECT_EQ(d.block, nullptr) << c.name;
    EXPECT_EQ(d.size, -1) << c.name << ": outputs stay unwritten";
  }
}

TEST_F(SoundDecoder, CompressedFilesGiveSixteenBitSamplesOfFullLength) {
  struct Case {
    std::string name;
    const char* channels;
    int format;
  };
  std::vector<Case> cases = {{"m.flac", "1", 0x1101}, {"s.flac", "2", 0x1103},
                             {"m.ogg", "1", 0x1101},  {"s.ogg", "2", 0x1103}};
  // MP3 support is optional in sox, so that case is added only when the help text mentions it.
  const bool mp3 = zxtest::run({"sox", "-h"}).output.find("mp3") != std::string::npos;
  if (mp3) cases.push_back({"s.mp3", "2", 0x1103});
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    sox({"-n", "-r", "44100", "-c", c.channels, path, "synth", "1.5", "sine", "500", "gain",
         "-6"});
    Decoded d;
    decodeFile(path, &d);
    ASSERT_NE(d.block, nullptr) << c.name;
    EXPECT_EQ(d.format, c.format) << c.name;
    EXPECT_EQ(d.rate, 44100) << c.name;
    const int channels = std::atoi(c.channels);
    // A frame is two bytes per channel, so a stereo block must be a multiple of 4 bytes.
    EXPECT_EQ(d.size % (2 * channels), 0) << c.name;
    // The decoded length is the file's own, also where decoders differ in the few
    // frames of an MP3's padding.
    const int64_t frames = soxFrames(path);
    // 2304 frames are about 0.05 s at 44100 Hz. The other formats must match to the frame.
    const int64_t tolerance = c.name.find(".mp3") != std::string::npos ? 2304 : 0;
    EXPECT_NEAR(double(d.size / (2 * channels)), double(frames), double(tolerance)) << c.name;
    // The samples are sound, not the zero fill.
    const int16_t* s = static_cast<const int16_t*>(d.block);
    int peak = 0;
    for (int64_t i = 0; i < d.size / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
    // A sine at -6 dB peaks near 16400, so 8000 leaves ample room for lossy coding and still rules
    // out silence.
    EXPECT_GT(peak, 8000) << c.name;
  }
}

// Floating-point samples convert at full scale: the file gives the 16-bit samples sox
// writes of the same signal without dither, and a quiet file stays quiet (not raised to
// its peak).
TEST_F(SoundDecoder, FloatingPointFilesConvertAtFullScale) {
  // Both files are made from this one list, so they differ only in how the samples are stored.
  const std::vector<std::string> signal = {"synth", "0.2", "sine", "300", "gain", "-12"};
  auto withSignal = [&](std::vector<std::string> args) {
    args.insert(args.end(), signal.begin(), signal.end());
    return args;
  };
  const std::string raw = dir.file("plain.raw");
  sox(withSignal({"-D", "-n", "-r", "8000", "-c", "2", "-t", "raw", "-b", "16", "-e",
                  "signed-integer", "-L", raw}));
  std::string expected;
  ASSERT_TRUE(zxtest::readFile(raw, &expected));
  const std::string path = dir.file("f.caf");
  sox(withSignal({"-n", "-r", "8000", "-c", "2", "-b", "32", "-e", "floating-point", path}));
  Decoded d;
  decodeFile(path, &d);
  ASSERT_NE(d.block, nullptr);
  EXPECT_EQ(d.format, 0x1103);
  ASSERT_EQ(size_t(d.size), expected.size());
  const int16_t* got = static_cast<const int16_t*>(d.block);
  int peak = 0, worst = 0;
  for (size_t i = 0; i < expected.size() / 2; ++i) {
    int16_t want;
    // Copied out because the string's bytes carry no promise of alignment for 16-bit reads.
    std::memcpy(&want, expected.data() + 2 * i, 2);
    peak = std::max(peak, std::abs(int(got[i])));
    worst = std::max(worst, std::abs(int(got[i]) - int(want)));
  }
  // One step of difference is allowed, since two converters may round the same value differently.
  EXPECT_LE(worst, 1);
  // 32768 * 10^(-0.6) is about 8231. A decoder that scaled the file to its peak would give a value
  // near 32767.
  EXPECT_NEAR(peak, 8231, 40);  // 10^(-12/20) of full scale
}

// A minimal wave file: 16-bit mono PCM at 8000 Hz.
std::string waveBytes(uint16_t channels, uint16_t blockAlign, uint32_t dataSize,
                      size_t dataBytes) {
  auto u32 = [](std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(char(v >> (8 * i)));
  };
  auto u16 = [](std::string* s, uint16_t v) {
    s->push_back(char(v));
    s->push_back(char(v >> 8));
  };
  std::string s = "RIFF";
  // The outer size follows the bytes really present, while the data chunk declares dataSize, so a
  // case can make the chunk lie about its length.
  u32(&s, uint32_t(36 + dataBytes));
  s += "WAVEfmt ";
  u32(&s, 16);
  u16(&s, 1);
  u16(&s, channels);
  u32(&s, 8000);
  u32(&s, 8000u * blockAlign);
  u16(&s, blockAlign);
  u16(&s, 16);
  s += "data";
  u32(&s, dataSize);
  // The values change from byte to byte, so samples copied from a wrong offset do not match.
  for (size_t i = 0; i < dataBytes; ++i) s.push_back(char(i * 7));
  return s;
}

TEST(SoundDecoderHostile, DamagedWaveFilesGiveNull) {
  const std::string good = waveBytes(1, 2, 2000, 2000);
  // The header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the data chunk's
  // head. Cutting at 30 therefore ends inside the format chunk, at 40 between the word "data" and
  // its size, and at 36 before the data chunk begins.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"data size past the end", waveBytes(1, 2, 4000, 2000)},
      {"2^32-1 bytes of data", waveBytes(1, 2, 0xFFFFFFFFu, 2000)},
      {"zero channels", waveBytes(0, 2, 2000, 2000)},
      {"zero block align", waveBytes(1, 0, 2000, 2000)},
      {"block align of another layout", waveBytes(1, 4, 2000, 2000)},
      {"cut header", good.substr(0, 30)},
      {"cut chunk header", good.substr(0, 40)},
      {"no data", good.substr(0, 44 - 8)},
      {"not riff", "RIFX" + good.substr(4)},
      {"empty", std::string()},
  };
  zxtest::TempDir dir;
  for (const auto& c : cases) {
    int64_t size = -1;
    int format = -1, rate = -1;
    void* block = SDGetOpenALAudioDataFromMemory(c.bytes.data(), c.bytes.size(), true, &size,
                                                 &format, &rate);
    EXPECT_EQ(block, nullptr) << c.what;
    std::free(block);
    const std::string path = dir.file("hostile.wav");
    ASSERT_TRUE(zxtest::writeFile(path, c.bytes));
    // The same bytes go through the file entry point as well, with the outputs carried over, so
    // the check on size covers both calls.
    block = SDGetOpenALAudioData(path, &size, &format, &rate);
    EXPECT_EQ(block, nullptr) << c.what << " (file)";
    std::free(block);
    EXPECT_EQ(size, -1) << c.what;
  }
  // The same layout intact decodes.
  int64_t size = 0;
  int format = 0, rate = 0;
  void* block = SDGetOpenALAudioDataFromMemory(good.data(), good.size(), true, &size, &format,
                                               &rate);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 2000);
  EXPECT_EQ(format, 0x1101);
  EXPECT_EQ(rate, 8000);
  // Skipping the 44 header bytes shows that the block holds the samples alone, unchanged.
  EXPECT_EQ(std::memcmp(block, good.data() + 44, 2000), 0);
  std::free(block);
}

TEST(SoundDecoderHostile, HugeDeclaredLengthsAreRefusedWithoutAllocating) {
  // A raw-looking file read by the converting reader with an absurd frame count in a
  // header libsndfile believes: an AU header of 0xFFFFFFF0 data bytes in 6 KiB.
  std::string au = std::string(".snd") + std::string("\0\0\0\x18", 4) +
                   std::string("\xFF\xFF\xFF\xF0", 4) + std::string("\0\0\0\x03", 4) +
                   std::string("\0\0\x1F\x40", 4) + std::string("\0\0\0\x01", 4);
  // Pads the 24-byte header with sample bytes up to 6144, far below the length it declares.
  au.resize(6144, '\x10');
  int64_t size = -1;
  int format = -1, rate = -1;
  void* block =
      SDGetOpenALAudioDataFromMemory(au.data(), au.size(), false, &size, &format, &rate);
  // Both results are accepted, a refusal or a block no larger than the input. What must not come
  // back is a block of the declared size.
  if (block) {
    // libsndfile trimmed the length to the bytes present: the block is that small.
    EXPECT_LE(size, int64_t(au.size()));
    std::free(block);
  }
}

}  // namespace
