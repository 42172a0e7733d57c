// Pixel data that declares far more than it holds, in every compressed syntax: one budget
// holds every decode, counted over all of its buffers before any is made, and frames too
// short for a code stream are refused before the output is made. The hostile files fail
// in a child whose address space cannot grow by more than 256 MiB, so a decode that
// tried to allocate for the declared image would end the child instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "public/dcmtk/app/dcmPixelDecode.h"
#include "public/dcmtk/app/dcmReader.h"
#include "tests/public/dcmtk/app/DicomFixtures.h"
#include "tests/public/dcmtk/app/ForgedFiles.h"
#include "tests/public/dcmtk/app/HostileFiles.h"
#include "tests/support/MemoryCeiling.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace {

using dcmSDK::dcmReader;
using dcmSDK::dcmRefusal;
namespace px = dcmSDK::pixels;

constexpr uint64_t kCeiling = 256ull << 20;

bool writeBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// `path` with the last fragment of its pixel data, now `length` bytes, grown to `grown`
// bytes: its bytes as they were, then zeros left as a hole, so that the file takes no room
// for them. What follows the pixel data stays.
std::string growLastFragment(const std::string& path, uint32_t length, uint32_t grown) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string bytes;
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  std::fclose(f);
  const std::string delimiter("\xfe\xff\xdd\xe0\0\0\0\0", 8);
  std::string item("\xfe\xff\x00\xe0", 4);
  for (int k = 0; k < 4; ++k) item += static_cast<char>(length >> (8 * k) & 0xff);
  const size_t end = bytes.rfind(delimiter);
  if (end == std::string::npos || end < length + 8) return std::string();
  const size_t at = end - length - 8;
  if (bytes.compare(at, 8, item) != 0) return std::string();
  for (int k = 0; k < 4; ++k) bytes[at + 4 + k] = static_cast<char>(grown >> (8 * k) & 0xff);
  const std::string tail = bytes.substr(end);
  bytes.resize(end);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return std::string();
  const bool ok =
      ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(at + 8 + grown)) ==
          static_cast<ssize_t>(tail.size());
  return ::close(fd) == 0 && ok ? path : std::string();
}

// The reader refuses the file's pixels for `want`, on every road to them, in the child:
// the samples first, as a viewer asks for them; the JPEG 2000 frames of `kind`.
int refusedOnEveryRoad(const std::string& path, dcmRefusal want, int kind,
                       std::string& report) {
  dcmReader reader;
  if (!reader.loadFile(path.c_str())) {
    report = std::string("not opened: ") + reader.lastError();
    return 2;
  }
  int given = -1, count = 0;
  if (reader.getPixels(given, count) != nullptr || count != 0) {
    report = "pixels were given";
    return 3;
  }
  if (reader.refusal() != want) {
    report = std::string("refused otherwise: ") + reader.lastError();
    return 4;
  }
  report = reader.lastError();
  int width = 0, height = 0;
  if (reader.getPreviewRGB(width, height, true) != nullptr) return 5;
  int pixels = 0;
  if (reader.getJ2KPixels(pixels, kind) != nullptr || pixels != 0) return 6;
  dcmSDK::dcmPixelLayout layout;
  if (reader.getPixelLayout(layout) || reader.refusal() != want) return 7;
  return 0;
}

// A child that reaches for more than the ceiling does not return 0: the test of the
// hostile files below would notice a decode that allocates.
TEST(DcmDecodeBudget, CeilingStopsALargeAllocation) {
  const zxtest::CeilingResult r = zxtest::runUnderMemoryCeiling(kCeiling, [](std::string&) {
    std::vector<unsigned char> big(2 * kCeiling);
    std::memset(big.data(), 1, big.size());
    return big[kCeiling] == 1 ? 0 : 9;
  });
  EXPECT_FALSE(r.exited && r.code == 0) << r.how;
}

TEST(DcmDecodeBudget, HostileDeclarationsFailBeforeAnythingLargeIsAllocated) {
  zxtest::TempDir tmp;
  const std::string jpegLS = zxtest::pydicomFile("MR_small_jpeg_ls_lossless.dcm");
  const std::string extended = zxtest::pydicomFile("JPEG-lossy.dcm");
  const std::string grey = tmp.file("j2k-grey.dcm");
  ASSERT_TRUE(writeBytes(grey, zxtest::jpeg2000File(zxtest::blankJpeg2000(20000, 20000, 16, 1),
                                                    20000, 20000, 16, 1)));
  const std::string rgb = tmp.file("j2k-rgb.dcm");
  ASSERT_TRUE(writeBytes(rgb, zxtest::jpeg2000File(zxtest::blankJpeg2000(20000, 20000, 8, 3),
                                                   20000, 20000, 8, 3)));
  // Colour whose file says 8 bits over 16-bit code streams, which decode as whole words.
  const std::string deep = tmp.file("j2k-deep.dcm");
  ASSERT_TRUE(writeBytes(deep, zxtest::jpeg2000File(zxtest::blankJpeg2000(7200, 7200, 16, 3),
                                                    7200, 7200, 8, 3)));
  // 8,500 frames of 320 x 320, the last of them 256 MiB of fragment (a hole in the file),
  // which the library's decoder copies whole before it decodes it.
  const std::string longFrame = growLastFragment(
      zxtest::forgeFramesOfFragments(jpegLS, tmp.file("ls-long.dcm"), 320, 8500, true, 64), 64,
      256u << 20);
  const struct {
    const char* name;
    std::string path;
    dcmRefusal refusal;
    int kind = 1;  // of the JPEG 2000 frames asked for: 1 grey, 2 colour
  } cases[] = {
      // A few hundred bytes whose header and code stream agree on 20000 x 20000.
      {"JPEG 2000 of 20000 x 20000, 16-bit grey", grey, dcmRefusal::TooLarge},
      {"JPEG 2000 of 20000 x 20000, RGB", rgb, dcmRefusal::TooLarge, 2},
      {"JPEG 2000 of 7200 x 7200, RGB of 8 bits in 16-bit code streams", deep,
       dcmRefusal::TooLarge, 2},
      // 10,000 frames of 320 x 320 whose fragments after the first are 2 bytes: the
      // library would make its 2 GB output before it reads frame 2.
      {"JPEG-LS of 10,000 frames, 2-byte fragments",
       zxtest::forgeFramesOfFragments(jpegLS, tmp.file("ls-frames.dcm"), 320, 10000, true, 2),
       dcmRefusal::PixelDataShort},
      {"JPEG-LS of 32767 x 32767",
       zxtest::forgeCompressedFile(jpegLS, tmp.file("ls-wide.dcm"), 32767, 0, true),
       dcmRefusal::TooLarge},
      // Frames that each could be a code stream, 2 GB decoded with its masked copy above it.
      {"JPEG extended of 10,000 frames of 320 x 320",
       zxtest::forgeFramesOfFragments(extended, tmp.file("ext-frames.dcm"), 320, 10000, true, 64),
       dcmRefusal::TooLarge},
      {"JPEG-LS of 8,500 frames of 320 x 320, one of them 256 MiB", longFrame,
       dcmRefusal::TooLarge},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.path.empty()) << c.name;
    const zxtest::CeilingResult r = zxtest::runUnderMemoryCeiling(
        kCeiling,
        [&c](std::string& report) { return refusedOnEveryRoad(c.path, c.refusal, c.kind, report); });
    EXPECT_TRUE(r.exited && r.code == 0) << c.name << ": " << r.how << ": " << r.report;
  }
}

// The code streams above are real images: the same stream at a small size decodes to
// the middle of its range in every sample.
TEST(DcmDecodeBudget, BlankCodestreamDecodesToItsMidLevel) {
  zxtest::TempDir tmp;
  const struct {
    int precision, components;
    size_t bytesPerValue;
    unsigned mid;
  } cases[] = {{16, 1, 2, 32768}, {12, 1, 2, 2048}, {8, 1, 1, 128}, {8, 3, 1, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.precision) + " bits, " + std::to_string(c.components));
    const std::string path = tmp.file("blank.dcm");
    ASSERT_TRUE(writeBytes(
        path, zxtest::jpeg2000File(zxtest::blankJpeg2000(48, 32, c.precision, c.components), 32,
                                   48, static_cast<uint16_t>(c.bytesPerValue * 8), c.components)));
    dcmReader reader;
    ASSERT_TRUE(reader.loadFile(path.c_str())) << reader.lastError();
    int kind = -1, count = 0;
    const auto* p = static_cast<const uint8_t*>(reader.getPixels(kind, count));
    ASSERT_NE(nullptr, p) << reader.lastError();
    ASSERT_EQ(48 * 32, count);
    const size_t values = static_cast<size_t>(count) * (c.components == 3 ? 3 : 1);
    for (size_t i = 0; i < values; ++i) {
      unsigned v = p[i * c.bytesPerValue];
      if (c.bytesPerValue == 2) {
        uint16_t w;
        std::memcpy(&w, p + 2 * i, 2);
        v = w;
      }
      ASSERT_EQ(c.mid, v) << "value " << i;
    }
  }
}

// The limit checked before decoding is the one the values are held to after it: a layout
// the reader lets a decoder decode is never refused as too large once decoded.
TEST(DcmDecodeBudget, TheLimitBeforeDecodingHoldsAfterIt) {
  struct Case {
    const char* name;
    px::Source source;
    px::Colour colour;
    int samples, bitsAllocated, bitsStored;
    bool isSigned;
  };
  const Case cases[] = {
      {"uncompressed 8-bit grey", px::Source::Native, px::Colour::Grey, 1, 8, 8, false},
      {"uncompressed 12-bit grey", px::Source::Native, px::Colour::Grey, 1, 16, 12, false},
      {"uncompressed signed 8-bit grey", px::Source::Native, px::Colour::Grey, 1, 8, 8, true},
      {"uncompressed 16-bit RGB", px::Source::Native, px::Colour::Rgb, 3, 16, 16, false},
      {"JPEG 8-bit grey", px::Source::Library, px::Colour::Grey, 1, 8, 8, false},
      {"JPEG extended 12-bit grey", px::Source::Library, px::Colour::Grey, 1, 16, 12, false},
      {"JPEG-LS 16-bit grey", px::Source::Library, px::Colour::Grey, 1, 16, 16, false},
      {"JPEG YBR_FULL_422", px::Source::Library, px::Colour::YbrFull422, 3, 8, 8, false},
      {"RLE 8-bit RGB", px::Source::Library, px::Colour::Rgb, 3, 8, 8, false},
  };
  const uint64_t compressed = 6000;  // a few kilobytes of code streams
  for (const Case& c : cases) {
    px::Layout layout;
    layout.rows = 320;
    layout.columns = 320;
    layout.samples = c.samples;
    layout.bitsAllocated = c.bitsAllocated;
    layout.bitsStored = c.bitsStored;
    layout.highBit = c.bitsStored - 1;
    layout.isSigned = c.isSigned;
    layout.colour = c.colour;
    int accepted = 0;
    for (int frames = 1000; frames <= 60000; frames += 250) {
      layout.frames = frames;
      const uint64_t stored =
          c.source == px::Source::Native ? px::storedBytes(layout) : compressed;
      const px::ValuesCost before = px::decodeCost(c.source, layout, stored, 64);
      if (before.bytes > px::kDecodeBudget || before.count > static_cast<uint64_t>(INT_MAX))
        continue;
      ++accepted;
      // What the values are made from: the stored samples, or the library's output,
      // whose colour is RGB.
      px::Layout decoded = layout;
      if (c.source == px::Source::Library && c.colour != px::Colour::Grey)
        decoded.colour = px::Colour::Rgb;
      px::Output out;
      std::string why;
      EXPECT_FALSE(px::decodeNative(nullptr, static_cast<size_t>(px::storedBytes(decoded)),
                                    decoded, nullptr, out, why));
      EXPECT_EQ("the pixel data is shorter than the image", why)
          << c.name << ", " << frames << " frames";
    }
    EXPECT_GT(accepted, 0) << c.name;
  }
}

// Real compressed files decode to what DCMTK's own tools make of them.
TEST(DcmDecodeBudget, RealFilesDecodeAsTheLibraryToolsDo) {
  const struct {
    const char* file;
    const char* tool;
  } cases[] = {
      {"JPGExtended.dcm", "dcmdjpeg"},     {"JPEG-lossy.dcm", "dcmdjpeg"},
      {"SC_rgb_jpeg_dcmtk.dcm", "dcmdjpeg"}, {"MR_small_jpeg_ls_lossless.dcm", "dcmdjpls"},
      {"MR_small_RLE.dcm", "dcmdrle"},
  };
  zxtest::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!zxtest::haveProgram(c.tool)) GTEST_SKIP() << c.tool << " missing";
    const std::string source = zxtest::pydicomFile(c.file);
    const std::string plain = tmp.file(std::string(c.file) + ".plain.dcm");
    const zxtest::RunResult r = zxtest::run({c.tool, source, plain});
    ASSERT_EQ(0, r.exitCode) << r.output;
    dcmReader compressed, reference;
    ASSERT_TRUE(compressed.loadFile(source.c_str())) << compressed.lastError();
    ASSERT_TRUE(reference.loadFile(plain.c_str())) << reference.lastError();
    int kindA = -1, countA = 0, kindB = -1, countB = 0;
    const auto* a = static_cast<const uint8_t*>(compressed.getPixels(kindA, countA));
    const auto* b = static_cast<const uint8_t*>(reference.getPixels(kindB, countB));
    ASSERT_NE(nullptr, a) << compressed.lastError();
    ASSERT_NE(nullptr, b) << reference.lastError();
    ASSERT_EQ(kindB, kindA);
    ASSERT_EQ(countB, countA);
    const size_t bytes = static_cast<size_t>(countA) * (kindA == 1 ? 2 : kindA == 2 ? 3 : kindA == 3 ? 4 : 1);
    EXPECT_EQ(0, std::memcmp(a, b, bytes));
  }
}

// Writes `entries` over the basic offset table of the compressed file `path`, which must
// already hold as many.
bool rewriteOffsetTable(const std::string& path, const std::vector<Uint32>& entries) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return false;
  DcmDataset* ds = file.getDataset();
  const E_TransferSyntax xfer = ds->getOriginalXfer();
  DcmElement* element = nullptr;
  DcmPixelSequence* sequence = nullptr;
  DcmPixelItem* table = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, element).bad() ||
      static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
      sequence->getItem(table, 0).bad() || table->getLength() != 4 * entries.size())
    return false;
  std::vector<Uint8> bytes;
  for (Uint32 e : entries)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<Uint8>(e >> (8 * k)));
  return table->putUint8Array(bytes.data(), static_cast<unsigned long>(bytes.size())).good() &&
         file.saveFile(path.c_str(), xfer).good();
}

// An offset table of the right length whose entries do not place the fragments: the
// library's decoders find the frames by their code-stream starts, and so does the
// reader, which decodes such a file as DCMTK's tools do.
TEST(DcmDecodeBudget, FramesAnOffsetTableMisplacesDecodeAsTheLibraryToolsDo) {
  zxtest::TempDir tmp;
  // Three frames of 48 x 48 12-bit noise: four fragments of at most 1 KB each.
  const int frames = 3, side = 48;
  std::vector<uint16_t> values(static_cast<size_t>(frames) * side * side);
  uint32_t seed = 301;
  for (uint16_t& v : values) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint16_t>((seed >> 16) & 0x0fff);
  }
  DcmDataset dataset;
  zxtest::setGrey16(dataset, side, side, 12, false, values);
  dataset.putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
  const std::string plain = tmp.file("plain.dcm");
  ASSERT_TRUE(zxtest::writeDicom(plain, dataset));
  const struct {
    const char* name;
    std::vector<std::string> encode;
    const char* decode;
  } codecs[] = {{"JPEG-LS", {"dcmcjpls", "+fs", "1"}, "dcmdjpls"},
                {"JPEG lossless", {"dcmcjpeg", "+e1", "+fs", "1"}, "dcmdjpeg"}};
  const struct {
    const char* name;
    std::vector<Uint32> entries;
  } tables[] = {{"entries past the data", {0, 0xffffff00u, 0xffffff10u}},
                {"a first entry after the first fragment", {16, 3000, 6000}}};
  for (const auto& codec : codecs) {
    if (!zxtest::haveProgram(codec.encode[0]) || !zxtest::haveProgram(codec.decode))
      GTEST_SKIP() << codec.encode[0] << " or " << codec.decode << " missing";
    for (const auto& table : tables) {
      SCOPED_TRACE(std::string(codec.name) + ", " + table.name);
      const std::string compressed = tmp.file("compressed.dcm");
      std::vector<std::string> argv = codec.encode;
      argv.push_back(plain);
      argv.push_back(compressed);
      zxtest::RunResult r = zxtest::run(argv);
      ASSERT_EQ(0, r.exitCode) << r.output;
      ASSERT_TRUE(rewriteOffsetTable(compressed, table.entries));
      const std::string decoded = tmp.file("decoded.dcm");
      r = zxtest::run({codec.decode, compressed, decoded});
      ASSERT_EQ(0, r.exitCode) << r.output;

      dcmReader reader, reference;
      ASSERT_TRUE(reader.loadFile(compressed.c_str())) << reader.lastError();
      ASSERT_TRUE(reference.loadFile(decoded.c_str())) << reference.lastError();
      dcmSDK::dcmPixelLayout layout;
      EXPECT_TRUE(reader.getPixelLayout(layout)) << reader.lastError();
      int kind = -1, count = 0, refKind = -1, refCount = 0;
      const auto* got = static_cast<const uint16_t*>(reader.getPixels(kind, count));
      const auto* want = static_cast<const uint16_t*>(reference.getPixels(refKind, refCount));
      ASSERT_NE(nullptr, got) << reader.lastError();
      ASSERT_NE(nullptr, want) << reference.lastError();
      ASSERT_EQ(1, kind);
      ASSERT_EQ(static_cast<int>(values.size()), count);
      ASSERT_EQ(refCount, count);
      EXPECT_EQ(0, std::memcmp(want, got, values.size() * 2));
      EXPECT_EQ(0, std::memcmp(values.data(), got, values.size() * 2));
    }
  }
}

}  // namespace
