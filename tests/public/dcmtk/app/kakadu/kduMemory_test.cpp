/*
 * Runs the encoder and decoder entry points end to end and compares the results with the source
 * samples and, where opj_decompress is installed, with that independent decoder. Streams come from
 * DICOM files, from the encoder under test or from a generator of blank images. The decoder
 * returns the number of bytes delivered or -1, the encoder the stream length or 0, and most checks
 * rest on these counts. Colour goes into the encoder as three planes but leaves the decoder
 * interleaved, so the colour comparisons reorder indices. Later tests cover option tables,
 * capacities, memory limits, tiles and the frame decoder of the DICOM reader.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/Jp2kFrameDecoder.h"
#include "public/dcmtk/app/kakadu/kduCompress.h"
#include "public/dcmtk/app/kakadu/kduDecompress.h"
#include "tests/public/dcmtk/app/HostileFiles.h"
#include "tests/public/dcmtk/app/kakadu/J2kTestUtil.h"
#include "tests/support/MemoryCeiling.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

using j2ktest::encodeGray;
using j2ktest::fromWords;
using j2ktest::makeImage;
using j2ktest::toWords;

namespace {

// Copies the options into the fixed 256-byte slots the entry point expects; anything longer is cut
// by snprintf. The whole current size of the output vector is passed as capacity and the vector is
// not shrunk afterwards, so bytes beyond the returned count are leftovers.
int decodeArgs(const std::vector<std::string>& strings, const std::vector<uint8_t>& cs,
               std::vector<uint8_t>* out, int columns, int rows) {
  std::vector<char[256]> argv(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) std::snprintf(argv[i], 256, "%s", strings[i].c_str());
  return jp2kDecodeWithArgs(static_cast<int>(argv.size()), argv.data(), cs.data(),
                            static_cast<int>(cs.size()), out->data(), static_cast<int>(out->size()),
                            columns, rows);
}

// Encoding counterpart of decodeArgs with the same slot limit. The caller must size the output
// beforehand, because that size is the capacity, and must cut it to the returned length before
// using it as a code stream.
int encodeArgs(const std::vector<std::string>& strings, const std::vector<uint8_t>& samples,
               std::vector<uint8_t>* out, int columns, int rows, bool planes) {
  std::vector<char[256]> argv(strings.size());
  for (size_t i = 0; i < strings.size(); ++i) std::snprintf(argv[i], 256, "%s", strings[i].c_str());
  int n = jp2kEncodeWithArgs(samples.data(), static_cast<int>(samples.size()), out->data(),
                             static_cast<int>(out->size()), columns, rows, planes,
                             static_cast<int>(argv.size()), argv.data());
  return n;
}

// The steps differ by direction, 7 per column and 3 per row, so a transposed, shifted or mirrored
// result does not match. Values wrap at 256: column 37 of row 0 is 259 & 255 = 3.
std::vector<uint8_t> grey8Ramp(int columns, int rows) {
  std::vector<uint8_t> v(static_cast<size_t>(columns) * rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) v[static_cast<size_t>(y) * columns + x] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
  return v;
}

// Lossless stream of the ramp above, so a test that needs the expected pixels can build them again
// with grey8Ramp.
std::vector<uint8_t> reversible8(int columns, int rows) {
  return encodeGray(grey8Ramp(columns, rows), columns, rows, 8, false, true, 0);
}

}  // namespace

// ---- pydicom's JPEG 2000 files against OpenJPEG's own decoder -------------------------

class PydicomJ2k : public ::testing::TestWithParam<const char*> {};

TEST_P(PydicomJ2k, DecodesLikeOpjDecompress) {
  if (!zxtest::haveProgram("opj_decompress")) GTEST_SKIP() << "opj_decompress missing";
  std::string path = zxtest::pydicomFile(GetParam());
  if (!zxtest::fileExists(path)) GTEST_SKIP() << path;
  std::vector<uint8_t> cs;
  int columns = 0, rows = 0, spp = 0;
  ASSERT_TRUE(j2ktest::codestreamOfDicomFile(path, &cs, &columns, &rows, &spp)) << path;
  std::vector<int32_t> reference;
  bool referenceOk = j2ktest::opjDecompress(cs, &reference);
  int precision = 8;
  bool isSigned = false;
  ASSERT_TRUE(j2ktest::sizPrecision(cs, &precision, &isSigned));
  size_t n = static_cast<size_t>(columns) * rows;
  // Four bytes per pixel cover both outcomes: 3 for interleaved colour, or one grey word of up to
  // 32 bits.
  std::vector<uint8_t> ours(4 * n);
  testing::internal::CaptureStderr();
  int got = spp == 3 ? jp2kDecodeToMemoryRGB(cs.data(), static_cast<int>(cs.size()), ours.data(),
                                             static_cast<int>(ours.size()), columns, rows)
                     : jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), ours.data(),
                                          static_cast<int>(ours.size()), columns, rows);
  testing::internal::GetCapturedStderr();
  if (!referenceOk) {
    // A stream OpenJPEG's own tool refuses (a damaged main header) must fail here too.
    EXPECT_EQ(got, -1) << path;
    return;
  }
  ASSERT_GT(got, 0) << path;
  if (spp == 3) {
    ASSERT_EQ(static_cast<size_t>(got), 3 * n);
    ASSERT_EQ(reference.size(), 3 * n);
    // The reference holds whole planes and our output whole pixels. With n = 100, sample 1 of
    // pixel 2 is ours[7] but reference[102].
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(ours[3 * i + k], static_cast<uint8_t>(reference[k * n + i])) << path << " pixel " << i << " sample " << k;
  } else {
    // The buffer was sized for the widest case. It must be cut to the delivered bytes first, or
    // fromWords would turn the unused tail into extra samples.
    ours.resize(static_cast<size_t>(got));
    std::vector<int32_t> values = fromWords(ours, precision, isSigned);
    ASSERT_EQ(values.size(), n) << path;
    EXPECT_EQ(values, reference) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PydicomJ2k,
                         ::testing::Values("JPEG2000.dcm", "693_J2KI.dcm", "GDCMJ2K_TextGBR.dcm",
                                           "J2K_pixelrep_mismatch.dcm", "MR_small_jp2klossless.dcm",
                                           "JPEG2000-embedded-sequence-delimiter.dcm"));

// ---- lossless and lossy round trips ---------------------------------------------------

struct GreyCase {
  int precision;
  bool isSigned;
};

class GreyRoundTrip : public ::testing::TestWithParam<GreyCase> {};

TEST_P(GreyRoundTrip, ReversibleIsBitExactThroughBothDecoders) {
  const GreyCase c = GetParam();
  const int columns = 97, rows = 61;  // odd sizes on purpose
  std::vector<int32_t> image = makeImage(columns, rows, c.precision, c.isSigned, 301);
  std::vector<uint8_t> words = toWords(image, c.precision);
  std::vector<uint8_t> cs = encodeGray(words, columns, rows, c.precision, c.isSigned, true, 0);
  ASSERT_FALSE(cs.empty());
  // The capacity is four times what is needed, so the returned count must come from the image: 97
  // x 61 = 5917 bytes at 8 bits and 11834 at 12 or 16 bits.
  std::vector<uint8_t> decoded(4 * words.size());
  int n = jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), decoded.data(),
                             static_cast<int>(decoded.size()), columns, rows);
  ASSERT_EQ(n, static_cast<int>(words.size()));
  decoded.resize(static_cast<size_t>(n));
  EXPECT_EQ(decoded, words) << "P=" << c.precision << " signed=" << c.isSigned;
  if (zxtest::haveProgram("opj_decompress")) {
    // This compares with the original image, not with our own decode, so an error made alike by
    // encoder and decoder would still show.
    std::vector<int32_t> reference;
    ASSERT_TRUE(j2ktest::opjDecompress(cs, &reference));
    EXPECT_EQ(reference, image) << "P=" << c.precision << " signed=" << c.isSigned;
  }
}

TEST_P(GreyRoundTrip, IrreversibleStaysWithinTheStepError) {
  const GreyCase c = GetParam();
  const int columns = 128, rows = 96;
  std::vector<int32_t> image = makeImage(columns, rows, c.precision, c.isSigned, 7);
  std::vector<uint8_t> words = toWords(image, c.precision);
  for (float factor : {4.0f, 8.0f, 16.0f}) {
    std::vector<uint8_t> cs = encodeGray(words, columns, rows, c.precision, c.isSigned, false, factor);
    ASSERT_FALSE(cs.empty()) << factor;
    // Quantised streams must be smaller than the raw words at every factor, which also shows that
    // the factor takes effect at all.
    EXPECT_LT(cs.size(), words.size()) << factor;
    std::vector<uint8_t> decoded(words.size());
    ASSERT_EQ(jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), decoded.data(),
                                 static_cast<int>(decoded.size()), columns, rows),
              static_cast<int>(words.size()));
    std::vector<int32_t> back = fromWords(decoded, c.precision, c.isSigned);
    // The squared differences are summed as doubles, since at 16 bits a single square can already
    // exceed a 32-bit integer.
    double sum = 0;
    for (size_t i = 0; i < back.size(); ++i) {
      double d = back[i] - image[i];
      sum += d * d;
    }
    double rms = std::sqrt(sum / back.size());
    // A uniform quantiser of step s errs by s / sqrt(12) on average; allow twice that.
    double step = factor * (c.precision > 8 ? 1.0 : 1.0);
    // The extra 0.5 leaves room for rounding to whole samples. Factor 4 allows 2 x 4 / 3.464 +
    // 0.5, about 2.81, and factor 16 about 9.74.
    EXPECT_LE(rms, 2.0 * step / std::sqrt(12.0) + 0.5) << "P=" << c.precision << " factor " << factor;
    if (zxtest::haveProgram("opj_decompress")) {
      // Even with loss the two decoders must agree exactly, so this also pins down how our decoder
      // dequantises and rounds.
      std::vector<int32_t> reference;
      ASSERT_TRUE(j2ktest::opjDecompress(cs, &reference)) << factor;
      EXPECT_EQ(reference, back) << factor;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Precisions, GreyRoundTrip,
                         ::testing::Values(GreyCase{8, false}, GreyCase{8, true}, GreyCase{12, false},
                                           GreyCase{12, true}, GreyCase{16, false},
                                           GreyCase{16, true}),
                         [](const ::testing::TestParamInfo<GreyCase>& i) {
                           // Test names must be unique and free of punctuation, so a case reads
                           // like 12Signed.
                           return std::to_string(i.param.precision) +
                                  (i.param.isSigned ? "Signed" : "Unsigned");
                         });

TEST(RgbRoundTrip, ReversibleIsBitExactThroughBothDecoders) {
  const int columns = 73, rows = 41;
  size_t n = static_cast<size_t>(columns) * rows;
  std::vector<uint8_t> planes(3 * n);
  // A different seed per plane makes the three planes differ, so swapped components cannot pass
  // unnoticed.
  for (int k = 0; k < 3; ++k) {
    std::vector<int32_t> p = makeImage(columns, rows, 8, false, 11 + k);
    for (size_t i = 0; i < n; ++i) planes[k * n + i] = static_cast<uint8_t>(p[i]);
  }
  // The noisy planes may not compress and the headers need space too, so the buffer is twice the
  // raw size plus 4096 bytes.
  std::vector<uint8_t> cs(6 * n + 4096);
  int len = jp2kEncodeRGBToMemory(planes.data(), static_cast<int>(planes.size()), cs.data(),
                                  static_cast<int>(cs.size()), columns, rows, 0, true);
  ASSERT_GT(len, 0);
  cs.resize(static_cast<size_t>(len));
  std::vector<uint8_t> rgb(3 * n);
  ASSERT_EQ(jp2kDecodeToMemoryRGB(cs.data(), len, rgb.data(), static_cast<int>(rgb.size()), columns, rows),
            static_cast<int>(3 * n));
  // Planes went in and pixels come out: sample k of pixel i is read from place i of plane k.
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(rgb[3 * i + k], planes[k * n + i]) << i << "/" << k;
  if (zxtest::haveProgram("opj_decompress")) {
    std::vector<int32_t> reference;
    ASSERT_TRUE(j2ktest::opjDecompress(cs, &reference));
    // The reference output is planar like the encoder's input, so the two can be compared without
    // reordering.
    EXPECT_EQ(reference, std::vector<int32_t>(planes.begin(), planes.end()));
  }
  // The grey entry point delivers nothing for a three-component stream.
  EXPECT_EQ(jp2kDecodeToMemory(cs.data(), len, rgb.data(), static_cast<int>(rgb.size()), columns, rows), 0);
}

// The two entry points differ on a wrong component count: colour output from a grey stream is an
// error, -1, while grey output from a colour stream returns 0.
TEST(RgbRoundTrip, GreyStreamThroughTheColourEntryFails) {
  std::vector<uint8_t> cs = reversible8(16, 16);
  std::vector<uint8_t> out(3 * 256);
  EXPECT_EQ(jp2kDecodeToMemoryRGB(cs.data(), static_cast<int>(cs.size()), out.data(),
                                  static_cast<int>(out.size()), 16, 16),
            -1);
}

// ---- the decoder's option vectors ----------------------------------------------------

TEST(DecodeOptions, VectorTable) {
  std::vector<uint8_t> cs = reversible8(100, 100);
  // A result is the byte count or -1. The full image is 100 x 100 = 10000 bytes; half the height
  // and width, by region or by one reduction, leaves 50 x 50 = 2500. Rotations must be multiples
  // of 90 but may be negative, and a region needs both its corner and its extent.
  const struct {
    std::vector<std::string> args;
    int result;
  } cases[] = {
      {{".", "-i", "mem", "-o", "mem"}, 10000},
      {{".", "-i", "mem"}, -1},                          // no output
      {{".", "-i", "x.JP2", "-o", "mem"}, -1},           // JP2 family
      {{".", "-i", "a.b.jpx", "-o", "mem"}, -1},
      {{".", "-i", "x.j2c", "-o", "mem"}, 10000},
      {{".", "-o", "mem"}, -1},                          // no input
      {{".", "-i", "mem", "-o", "mem", "-foo"}, -1},     // unrecognised
      {{".", "-i", "mem", "-o"}, -1},                    // missing value
      {{".", "-i", "mem", "-o", "mem", "-rotate", "45"}, -1},
      {{".", "-i", "mem", "-o", "mem", "-rotate", "-270"}, 10000},
      {{".", "-i", "mem", "-o", "mem", "-reduce", "-1"}, -1},
      {{".", "-i", "mem", "-o", "mem", "-skip_components", "x"}, -1},
      {{".", "-i", "mem", "-o", "mem", "-cpu", "-2"}, -1},
      {{".", "-i", "mem", "-o", "mem", "-cpu", "3", "-mem", "-quiet", "-precise", "-raw_components"}, 10000},
      {{".", "-i", "mem", "-o", "mem", "-fussy", "-resilient", "-resilient_sop"}, 10000},
      {{".", "-i", "mem", "-o", "mem", "-rate", "0"}, -1},
      {{".", "-i", "mem", "-o", "mem", "-rate", "100"}, 10000},        // limit above the stream
      {{".", "-i", "mem", "-o", "mem", "-rate", "0.5"}, 10000},        // truncated: coarser, same size
      {{".", "-i", "mem", "-o", "mem", "-region", "{0.5,0.5}"}, -1},
      {{".", "-i", "mem", "-o", "mem", "-region", "{0.5,0.5},{0.5,0.5}"}, 2500},
      {{".", "-i", "mem", "-o", "mem", "-reduce", "1"}, 2500},
      {{".", "-i", "mem", "-o", "mem", "-skip_components", "1"}, -1},  // nothing left
      {{"."}, -1},                                                    // usage only
      {{".", "-u"}, -1},                                              // usage, no output
      {{".", "-u", "-i", "mem", "-o", "mem"}, 10000},                 // usage, then decoded
      {{".", "-i", "mem", "-o", "mem", "-usage"}, 10000},
  };
  for (const auto& c : cases) {
    // The capacity of 40000 is above any result here, so a returned count is the image's own size.
    // The fill value lets the failure check see that the buffer was left alone.
    std::vector<uint8_t> out(40000, 0xEE);
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int got = decodeArgs(c.args, cs, &out, 100, 100);
    std::string stdoutText = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.result) << text;
    if (got < 0) {
      EXPECT_EQ(out[0], 0xEE) << "nothing written on failure: " << text;
    }
    if (text.find("-foo") != std::string::npos) {
      EXPECT_NE(stdoutText.find("Unused argument: \"-foo\""), std::string::npos) << stdoutText;
    }
    // The search for -u also matches -usage, and a vector with just the program name prints the
    // usage text as well.
    if (text.find("-u") != std::string::npos || c.args.size() == 1) {
      EXPECT_NE(stdoutText.find("Usage:"), std::string::npos) << text;
    }
    if (text.find("-usage") != std::string::npos) {
      EXPECT_NE(stdoutText.find("-reduce: that many"), std::string::npos) << text;
    }
  }
}

TEST(DecodeOptions, RotationsRegionAndReduction) {
  const int W = 100, H = 100;
  std::vector<uint8_t> src = grey8Ramp(W, H);
  std::vector<uint8_t> cs = encodeGray(src, W, H, 8, false, true, 0);
  std::vector<uint8_t> out(W * H);
  // Row comes first, then column, in the same order as the loop indices below.
  auto at = [&](int y, int x) { return src[static_cast<size_t>(y) * W + x]; };

  // 90 degrees clockwise: output row y is source column y read from the bottom.
  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-rotate", "90"}, cs, &out, W, H), W * H);
  // The copy is needed because the next decode writes into the same buffer; a turn of -270 must
  // then give the same picture as 90.
  std::vector<uint8_t> r90 = out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(r90[y * W + x], at(H - 1 - x, y)) << y << "," << x;
  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-rotate", "-270"}, cs, &out, W, H), W * H);
  EXPECT_EQ(out, r90);
  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-rotate", "180"}, cs, &out, W, H), W * H);
  // A half turn reverses both axes: output (0,0) is source (99,99).
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(out[y * W + x], at(H - 1 - y, W - 1 - x));
  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-rotate", "270"}, cs, &out, W, H), W * H);
  // At 270 degrees the output starts at the top right corner of the source: (0,0) comes from row
  // 0, column 99.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(out[y * W + x], at(x, W - 1 - y));

  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-region", "{0.5,0.5},{0.5,0.5}"}, cs, &out, W, H), 2500);
  // The region is packed with its own width of 50 as row length, not the 100 of the full image.
  // Output (0,0) is source row 50, column 50.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(out[y * 50 + x], at(50 + y, 50 + x));
}

TEST(DecodeOptions, ReduceHalvesA512Image) {
  std::vector<uint8_t> cs = reversible8(512, 512);
  std::vector<uint8_t> out(512 * 512);
  EXPECT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-reduce", "1"}, cs, &out, 512, 512), 256 * 256);
  if (zxtest::haveProgram("opj_decompress")) {
    std::vector<int32_t> reference;
    // The tool's own option for dropping one resolution level gives the reference, so the low-pass
    // samples must agree and not just the size.
    ASSERT_TRUE(j2ktest::opjDecompress(cs, &reference, {"-r", "1"}));
    // The buffer was sized for the full image; its unused three quarters must go before the
    // comparison.
    out.resize(256 * 256);
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.end()), reference);
  }
}

TEST(DecodeOptions, ArgumentFileAndRecord) {
  zxtest::TempDir dir;
  std::vector<uint8_t> cs = reversible8(32, 32);
  // Arguments may be spread over lines, and # or % starts a comment that runs to the end of the
  // line. The reduction in the last line proves that the file is read to its end: 32 x 32 becomes
  // 16 x 16, or 256 bytes.
  ASSERT_TRUE(zxtest::writeFile(dir.file("args.txt"), "-i mem # the input\n-o mem % output\n-reduce 1\n"));
  std::vector<uint8_t> out(1024);
  EXPECT_EQ(decodeArgs({".", "-s", dir.file("args.txt"), "-record", dir.file("rec.txt")}, cs, &out, 32, 32), 256);
  std::string record;
  ASSERT_TRUE(zxtest::readFile(dir.file("rec.txt"), &record));
  EXPECT_FALSE(record.empty());
  testing::internal::CaptureStderr();
  // A record file that cannot be opened fails the whole decode, although the pixels themselves
  // could be produced.
  EXPECT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-record", dir.file("no/such/dir/r.txt")}, cs, &out, 32, 32), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open record file"), std::string::npos);
}

TEST(DecodeCapacity, ResultsNeverPassTheCapacity) {
  const int W = 40, H = 30;
  size_t n = static_cast<size_t>(W) * H;
  std::vector<uint8_t> grey = reversible8(W, H);
  std::vector<uint8_t> out(n);
  // A grey capacity smaller than the image yields exactly the capacity.
  EXPECT_EQ(jp2kDecodeToMemory(grey.data(), static_cast<int>(grey.size()), out.data(), 555, W, H), 555);
  std::vector<uint8_t> planes(3 * n, 77);
  std::vector<uint8_t> cs(8 * n);
  int len = jp2kEncodeRGBToMemory(planes.data(), static_cast<int>(planes.size()), cs.data(),
                                  static_cast<int>(cs.size()), W, H, 0, true);
  ASSERT_GT(len, 0);
  // Zero differs from the image value 77, so the last byte shows whether anything was written
  // behind the last whole pixel. Here 3599 bytes of room give 1199 pixels, or 3597 bytes.
  std::vector<uint8_t> rgb(3 * n, 0);
  // 3n - 1 bytes give n - 1 whole pixels.
  EXPECT_EQ(jp2kDecodeToMemoryRGB(cs.data(), len, rgb.data(), static_cast<int>(3 * n - 1), W, H),
            static_cast<int>(3 * n - 3));
  EXPECT_EQ(rgb[3 * n - 1], 0);
  // Damaged streams fail without writing.
  std::vector<uint8_t> junk(200, 0x42);
  std::fill(out.begin(), out.end(), 0xEE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(jp2kDecodeToMemory(junk.data(), 200, out.data(), static_cast<int>(n), W, H), -1);
  // Sixty bytes end early in the stream. Refusing it and delivering a full frame are both
  // accepted; what must not come back is a partial count.
  std::vector<uint8_t> cut(grey.begin(), grey.begin() + 60);
  int cutResult = jp2kDecodeToMemory(cut.data(), 60, out.data(), static_cast<int>(n), W, H);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(cutResult == -1 || cutResult == static_cast<int>(n));
  // A null stream of length 0 has to give the ordinary failure result instead of being read.
  EXPECT_EQ(jp2kDecodeToMemory(nullptr, 0, out.data(), static_cast<int>(n), W, H), -1);
}

// A code stream of under 100 bytes declaring 20000 x 20000 is refused before any of the
// decode's buffers is made, whatever size the caller names: in a child whose address
// space cannot grow by 256 MiB, the call returns -1.
TEST(DecodeBudget, HugeDeclaredImageFailsBeforeAllocating) {
  const std::string cs = zxtest::blankJpeg2000(20000, 20000, 16, 1);
  // The samples alone would take 20000 x 20000 x 2 = 800 million bytes. The second case names a
  // small image, so the refusal must rest on the size declared in the stream and not on the
  // caller's numbers.
  const struct {
    const char* what;
    int columns, rows;
  } cases[] = {{"the caller names the image", 20000, 20000}, {"the caller names 4 x 4", 4, 4}};
  for (const auto& c : cases) {
    const zxtest::CeilingResult r =
        zxtest::runUnderMemoryCeiling(256ull << 20, [&](std::string& report) {
          // This runs in a child process, so its variables do not reach the test. The exit code
          // carries the verdict and the report string carries the value for the message.
          std::vector<uint8_t> out(64, 0xEE);
          const int got = jp2kDecodeToMemory(reinterpret_cast<const uint8_t*>(cs.data()),
                                             static_cast<int>(cs.size()), out.data(),
                                             static_cast<int>(out.size()), c.columns, c.rows);
          report = std::to_string(got);
          return got == -1 && out[0] == 0xEE ? 0 : 1;
        });
    EXPECT_TRUE(r.exited && r.code == 0) << c.what << ": " << r.how << ", result " << r.report;
  }
  // The same stream at a small size decodes.
  const std::string small = zxtest::blankJpeg2000(20, 10, 16, 1);
  std::vector<uint8_t> out(400, 0);
  EXPECT_EQ(400, jp2kDecodeToMemory(reinterpret_cast<const uint8_t*>(small.data()),
                                    static_cast<int>(small.size()), out.data(), 400, 20, 10));
  // Samples of a blank unsigned 16-bit image lie at mid-range, 32768 = 0x8000, and the high byte
  // is written first.
  EXPECT_EQ(0x80, out[0]);
  EXPECT_EQ(0x00, out[1]);
  // A small image decodes whatever capacity the caller names: a buffer of INT_MAX bytes,
  // mapped but never touched beyond the result.
  void* big = mmap(nullptr, INT_MAX, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap signals failure with MAP_FAILED, not with a null pointer. The mapping reserves addresses
  // only; pages get memory when touched, so a decode that cleared the whole capacity would be
  // costly.
  ASSERT_NE(MAP_FAILED, big);
  auto* bytes = static_cast<uint8_t*>(big);
  EXPECT_EQ(400, jp2kDecodeToMemory(reinterpret_cast<const uint8_t*>(small.data()),
                                    static_cast<int>(small.size()), bytes, INT_MAX, 20, 10));
  EXPECT_EQ(0x80, bytes[0]);
  const std::string colour = zxtest::blankJpeg2000(20, 10, 8, 3);
  EXPECT_EQ(600, jp2kDecodeToMemoryRGB(reinterpret_cast<const uint8_t*>(colour.data()),
                                       static_cast<int>(colour.size()), bytes, INT_MAX, 20, 10));
  // Byte 599 is the last of 20 x 10 x 3 = 600, so the colour image was written to its end.
  EXPECT_EQ(0x80, bytes[599]);
  // The length must match the one mapped. The checks since the mapping are EXPECTs, which do not
  // leave the test early, so this line is reached even after a mismatch.
  munmap(big, INT_MAX);
}

// An exception inside the decode (an allocation that fails) fails the call and writes
// nothing; the next call decodes.
TEST(DecodeBudget, ExceptionFailsTheCall) {
  std::vector<uint8_t> cs = reversible8(20, 20);
  std::vector<uint8_t> out(400, 0xEE);
  // The hook stays installed across calls. The exception must be caught inside the entry point and
  // become -1 rather than travel up to the caller.
  TEST_setJp2kDecodeFault([] { throw std::bad_alloc(); });
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), out.data(), 400, 20, 20));
  const std::string err = testing::internal::GetCapturedStderr();
  // Cleared before the checks, so the second decode and later tests run without the fault.
  TEST_setJp2kDecodeFault(nullptr);
  EXPECT_EQ(0xEE, out[0]);
  EXPECT_NE(std::string::npos, err.find("decoding stopped")) << err;
  EXPECT_EQ(400, jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), out.data(), 400, 20, 20));
  // The full comparison shows that the failed call left no state behind that disturbs the next
  // one.
  EXPECT_EQ(grey8Ramp(20, 20), out);
}

// ---- tiles and sub-sampling through the line flows ------------------------------------

TEST(LineFlow, TwoTileColumnsAssembleWholeRows) {
  const int W = 512, H = 140;
  std::vector<uint8_t> src = grey8Ramp(W, H);
  std::vector<uint8_t> cs(4 * src.size());
  // Sizes and tiles are given rows first: tiles of 100 x 300 over 140 x 512 give tile rows of 100
  // and 40 and tile columns of 300 and 212. Every image row is therefore joined from two tile
  // columns.
  int len = encodeArgs({".", "-i", "in", "-o", "out", "Sdims={140,512}", "Sprecision={8}",
                        "Ssigned={no}", "Creversible=yes", "Stiles={100,300}", "-quiet"},
                       src, &cs, W, H, false);
  ASSERT_GT(len, 0);
  cs.resize(static_cast<size_t>(len));
  std::vector<uint8_t> out(src.size());
  ASSERT_EQ(jp2kDecodeToMemory(cs.data(), len, out.data(), static_cast<int>(out.size()), W, H),
            static_cast<int>(src.size()));
  EXPECT_EQ(out, src);
  // Tiles with a rotation and a region across the tile boundary.
  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-region", "{0.25,0.5},{0.5,0.25}", "-rotate", "90"},
                       cs, &out, W, H),
            70 * 128);
  // The region starts at row 0.25 x 140 = 35 and column 0.5 x 512 = 256 and spans 70 rows and 128
  // columns, so it crosses the tile edges at row 100 and column 300. Turned clockwise it becomes
  // 128 rows of 70, and output (0,0) is source row 104, column 256.
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 70; ++x)
      ASSERT_EQ(out[static_cast<size_t>(y) * 70 + x], src[static_cast<size_t>(35 + 69 - x) * W + 256 + y]) << y << "," << x;
  if (zxtest::haveProgram("opj_decompress")) {
    std::vector<int32_t> reference;
    ASSERT_TRUE(j2ktest::opjDecompress(cs, &reference));
    EXPECT_EQ(reference, std::vector<int32_t>(src.begin(), src.end()));
  }
}

TEST(LineFlow, SubSampledComponentsArriveInProportion) {
  const int W = 64, H = 48;
  // Component 0 full size, components 1 and 2 sub-sampled by two both ways.
  size_t n0 = static_cast<size_t>(W) * H, n1 = n0 / 4;
  // The area is 3072 + 2 x 768 = 4608 bytes. Its pattern steps by 13 per byte, so neighbouring
  // samples differ and a wrong start offset would be seen.
  std::vector<uint8_t> samples(n0 + 2 * n1);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>((i * 13) & 255);
  std::vector<uint8_t> cs(4 * samples.size());
  // The planar vector splits the area in three equal parts, so pass each plane alone.
  std::vector<std::string> args = {".", "-i", "a,b,c", "-o", "out", "Sdims={48,64},{24,32},{24,32}",
                                   "Ssampling={1,1},{2,2},{2,2}", "Sprecision={8}", "Ssigned={no}",
                                   "Creversible=yes", "-quiet", "Cycc=no"};
  // Each input reads the whole sample area from its start: give component order by area.
  int len = encodeArgs(args, samples, &cs, W, H, false);
  ASSERT_GT(len, 0);
  // The encoder returned the stream length; cutting the vector to it keeps unused buffer bytes out
  // of the decodes below.
  cs.resize(static_cast<size_t>(len));
  // Every reader took its rows from the start of the area. The last component alone:
  std::vector<uint8_t> out(3 * n0);
  ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-skip_components", "2"}, cs, &out, W, H),
            static_cast<int>(n1));
  EXPECT_EQ(0, std::memcmp(out.data(), samples.data(), n1));
  // Two components left and one output: nothing is delivered.
  EXPECT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-skip_components", "1"}, cs, &out, W, H), 0);
  // All three: the first byte of each sample, so the first component is whole.
  ASSERT_EQ(jp2kDecodeToMemoryRGB(cs.data(), len, out.data(), static_cast<int>(out.size()), W, H),
            static_cast<int>(3 * n0));
  for (size_t i = 0; i < n0; ++i) ASSERT_EQ(out[3 * i], samples[i]) << i;
  // Component 1 has 768 samples for 3072 pixels. They are placed in the first 768 pixels in their
  // own order, not spread over the positions they cover in the image, while the returned count is
  // still that of the full-size component.
  for (size_t i = 0; i < n1; ++i) ASSERT_EQ(out[3 * i + 1], samples[i]) << i;
}

// ---- the encoder --------------------------------------------------------------------

TEST(EncodeOptions, StepStrings) {
  // Arguments are columns, then rows, but the size string is rows first. The step is the factor
  // divided by 2^precision: 4 / 4096 = 0.000977 in six decimals, and for 8-bit colour 16 / 256 =
  // 0.0625.
  std::vector<std::string> grey = jp2kGrayEncodeArguments(512, 256, 4.0f, 12, false, false);
  ASSERT_EQ(grey.size(), 9u);
  EXPECT_EQ(grey[5], "Sdims={256,512}");
  EXPECT_EQ(grey[6], "Sprecision={12}");
  EXPECT_EQ(grey[7], "Ssigned={no}");
  EXPECT_EQ(grey[8], "Qstep=0.000977");
  // The last two flags are reversible, then signed, the reverse of encodeGray's order. When
  // reversible is set, the last string asks for that mode instead of a step, and the factor has no
  // effect.
  EXPECT_EQ(jp2kGrayEncodeArguments(8, 8, 4.0f, 16, true, true)[7], "Ssigned={yes}");
  EXPECT_EQ(jp2kGrayEncodeArguments(8, 8, 4.0f, 16, true, false)[8], "Creversible=yes");
  std::vector<std::string> rgb = jp2kRGBEncodeArguments(8, 8, 16.0f, false);
  EXPECT_EQ(rgb[2], "in1,in2,in3");
  EXPECT_EQ(rgb[8], "Qstep=0.062500");
}

// The frame is deliberately not square, so exchanged sizes are visible in the header. The width
// must land in Xsiz although the size option names rows first.
TEST(EncodeOptions, FrameGeometryIsRowsThenColumns) {
  std::vector<uint8_t> src = grey8Ramp(512, 256);
  std::vector<uint8_t> cs = encodeGray(src, 512, 256, 8, false, true, 0);
  ASSERT_FALSE(cs.empty());
  // SIZ: Xsiz at bytes 8..11, Ysiz at 12..15 after the SOC marker.
  auto be32 = [&](size_t at) { return (cs[at] << 24) | (cs[at + 1] << 16) | (cs[at + 2] << 8) | cs[at + 3]; };
  EXPECT_EQ(be32(8), 512);
  EXPECT_EQ(be32(12), 256);
}

TEST(EncodeOptions, FailuresReturnZero) {
  std::vector<uint8_t> src = grey8Ramp(32, 32);
  std::vector<uint8_t> out(8192);
  // Every row is a working option list with one thing missing or wrong. For example 33 rows of 32
  // need 1056 bytes, but the source has 1024, so the reader runs dry in the last row.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{".", "-o", "x", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}"}, "Must provide one or more input files!"},
      {{".", "-i", "x", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}"}, "Must provide an output file name!"},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Ssigned={no}"}, "Sprecision"},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Sprecision={33}", "Ssigned={no}"}, "in excess of 32 bits"},
      {{".", "-i", "x", "-o", "y", "Sdims={33,32}", "Sprecision={8}", "Ssigned={no}"}, "terminated prematurely"},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}", "Cfoo=3"}, "Unused argument: \"Cfoo=3\""},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}", "-rotate", "45"}, "multiple of 90"},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}", "-rate", "1,x"}, "Problem encountered at sub-string: \"x\""},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}", "-slope", "70000"}, "comma-separated  list"},
      {{".", "-i", "x", "-o", "y", "Sdims={32,32}", "Sprecision={8}", "Ssigned={no}", "-roi", "{0.1}"}, "`-roi' argument requires"},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int got = encodeArgs(c.args, src, &out, 32, 32, false);
    // Some messages are printed to stdout and others to stderr, so both are joined before the
    // search.
    std::string messages = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Long messages are wrapped by turning a blank into a newline; turning it back lets the
    // expected text match wherever the line was broken.
    std::replace(messages.begin(), messages.end(), '\n', ' ');
    EXPECT_EQ(got, 0) << text;
    EXPECT_NE(messages.find(c.message), std::string::npos) << text << "\n" << messages;
  }
}

TEST(EncodeOptions, CodeStreamLongerThanTheBufferFails) {
  // Noise does not compress: a buffer of the raw size cannot hold its lossless stream.
  std::vector<uint8_t> noise(64 * 64);
  uint32_t x = 12345;
  // The multiplication wraps at 32 bits by the rules of unsigned arithmetic. The top byte is taken
  // because the low bits of such a generator repeat after short periods.
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  std::vector<uint8_t> out(noise.size());
  testing::internal::CaptureStderr();
  // Here too the flags are reversible, then signed. A full buffer must end in 0 and a message, not
  // in a shortened stream.
  int n = jp2kEncodeGrayToMemory(noise.data(), static_cast<int>(noise.size()), out.data(),
                                 static_cast<int>(out.size()), 64, 64, 0, 8, true, false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 0);
  EXPECT_NE(err.find("does not fit"), std::string::npos) << err;
  // With room enough the same frame codes and decodes exactly.
  std::vector<uint8_t> cs = encodeGray(noise, 64, 64, 8, false, true, 0);
  // Confirms the premise of the test: the lossless stream of this noise really is longer than its
  // 4096 raw bytes.
  ASSERT_GT(cs.size(), noise.size());
  std::vector<uint8_t> back(noise.size());
  ASSERT_EQ(jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), back.data(),
                               static_cast<int>(back.size()), 64, 64),
            static_cast<int>(noise.size()));
  EXPECT_EQ(back, noise);
}

TEST(EncodeOptions, RotationIsUndoneByTheOppositeTurn) {
  // Unequal sides make a quarter turn exchange width and height in the stream, so the decoder has
  // to exchange them back as well.
  const int W = 48, H = 32;
  std::vector<uint8_t> src = grey8Ramp(W, H);
  for (int degrees : {90, 180, 270}) {
    std::vector<uint8_t> cs(4 * src.size());
    int len = encodeArgs({".", "-i", "in", "-o", "out", "Sdims={32,48}", "Sprecision={8}",
                          "Ssigned={no}", "Creversible=yes", "-quiet", "-rotate", std::to_string(degrees)},
                         src, &cs, W, H, false);
    ASSERT_GT(len, 0) << degrees;
    // The second turn completes the circle: a stream coded with 90 is decoded with 270, and the
    // pixels must return to their first places.
    cs.resize(static_cast<size_t>(len));
    std::vector<uint8_t> out(src.size());
    ASSERT_EQ(decodeArgs({".", "-i", "mem", "-o", "mem", "-rotate", std::to_string(360 - degrees)}, cs, &out, W, H),
              W * H) << degrees;
    EXPECT_EQ(out, src) << degrees;
  }
}

TEST(EncodeOptions, TwentyBitSamplesUseThreeBytes) {
  const int W = 20, H = 10;
  std::vector<int32_t> image = makeImage(W, H, 20, true, 5);
  // Twenty bits need (20 + 7) / 8 = 3 bytes per sample, so 200 samples take 600 bytes. The decode
  // buffer of 800 leaves room for a fourth byte that must not appear.
  std::vector<uint8_t> words = toWords(image, 20);
  ASSERT_EQ(words.size(), static_cast<size_t>(W * H * 3));
  std::vector<uint8_t> cs = encodeGray(words, W, H, 20, true, true, 0);
  ASSERT_FALSE(cs.empty());
  std::vector<uint8_t> out(4 * W * H);
  ASSERT_EQ(jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), out.data(),
                               static_cast<int>(out.size()), W, H),
            W * H * 3);
  out.resize(words.size());
  EXPECT_EQ(out, words);
}

// ---- one frame of the DICOM reader ---------------------------------------------------

TEST(FrameDecoder, PydicomFramesInMachineOrder) {
  if (!zxtest::haveProgram("opj_decompress")) GTEST_SKIP() << "opj_decompress missing";
  for (const char* name : {"JPEG2000.dcm", "693_J2KI.dcm", "MR_small_jp2klossless.dcm", "GDCMJ2K_TextGBR.dcm"}) {
    std::string path = zxtest::pydicomFile(name);
    // A missing file skips just this name, so the others are still checked.
    if (!zxtest::fileExists(path)) continue;
    std::vector<uint8_t> cs;
    int columns = 0, rows = 0, spp = 0;
    ASSERT_TRUE(j2ktest::codestreamOfDicomFile(path, &cs, &columns, &rows, &spp)) << name;
    std::vector<int32_t> reference;
    ASSERT_TRUE(j2ktest::opjDecompress(cs, &reference)) << name;
    size_t n = static_cast<size_t>(columns) * rows;
    // Junk before the code stream, as in fragments that carry a JP2 header.
    std::vector<uint8_t> fragment = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50};
    fragment.insert(fragment.end(), cs.begin(), cs.end());
    // The kind fixes the output layout: interleaved bytes for colour, or one 16-bit word per grey
    // sample whatever the stream's precision.
    int kind = spp == 3 ? kJp2kRgb8 : kJp2kGrey16;
    std::vector<uint8_t> out(3 * n + 16);
    int got = jp2kDecodeFrame(fragment.data(), fragment.size(), kind, columns, rows, out.data(), out.size());
    ASSERT_EQ(got, static_cast<int>(spp == 3 ? 3 * n : 2 * n)) << name;
    for (size_t i = 0; i < n; ++i) {
      if (spp == 3) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(out[3 * i + k], reference[k * n + i]) << name << " " << i;
      } else {
        // Words are in the machine's own byte order here, unlike the big-endian output of the
        // other entry points. memcpy reads them without any demand on alignment.
        int16_t v;
        std::memcpy(&v, out.data() + 2 * i, 2);
        // The reference is cut to 16 bits in the same way, so an unsigned 40000 compares as -25536
        // on both sides.
        ASSERT_EQ(v, static_cast<int16_t>(reference[i])) << name << " " << i;
      }
    }
  }
}

TEST(FrameDecoder, RefusesWhatIsNotExactlyOneFrame) {
  std::vector<uint8_t> grey8 = reversible8(32, 16);
  std::vector<uint8_t> out(4 * 32 * 16);
  // The stream holds 32 x 16 samples of 8 bits. Widening to 16 bits is allowed and doubles the
  // result to 1024 bytes; another component count, another geometry or an unknown kind is refused.
  const struct {
    int kind, columns, rows;
    int result;
  } cases[] = {
      {kJp2kGrey8, 32, 16, 512},
      {kJp2kGrey16, 32, 16, 1024},  // widened
      {kJp2kRgb8, 32, 16, -1},      // one component
      {kJp2kGrey8, 32, 17, -1},     // geometry other than expected
      {kJp2kGrey8, 16, 16, -1},
      {7, 32, 16, -1},
  };
  testing::internal::CaptureStderr();
  for (const auto& c : cases)
    EXPECT_EQ(jp2kDecodeFrame(grey8.data(), grey8.size(), c.kind, c.columns, c.rows, out.data(), out.size()),
              c.result)
        << c.kind << " " << c.columns << "x" << c.rows;
  std::vector<int32_t> image = makeImage(32, 16, 12, true, 9);
  std::vector<uint8_t> cs12 = encodeGray(toWords(image, 12), 32, 16, 12, true, true, 0);
  // Twelve-bit samples do not fit the 8-bit kind, so they are refused rather than cut. As 16-bit
  // words they keep their exact signed values.
  EXPECT_EQ(jp2kDecodeFrame(cs12.data(), cs12.size(), kJp2kGrey8, 32, 16, out.data(), out.size()), -1);
  ASSERT_EQ(jp2kDecodeFrame(cs12.data(), cs12.size(), kJp2kGrey16, 32, 16, out.data(), out.size()), 1024);
  for (size_t i = 0; i < image.size(); ++i) {
    int16_t v;
    std::memcpy(&v, out.data() + 2 * i, 2);
    ASSERT_EQ(v, image[i]) << i;
  }
  // Bytes may precede the code stream, but a buffer without its start marker has nothing to decode
  // and must fail.
  std::vector<uint8_t> noMarker(100, 0x11);
  EXPECT_EQ(jp2kDecodeFrame(noMarker.data(), noMarker.size(), kJp2kGrey8, 32, 16, out.data(), out.size()), -1);
  testing::internal::GetCapturedStderr();
}
