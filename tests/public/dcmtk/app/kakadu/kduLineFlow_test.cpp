/*
 * Drives the pieces around the codec directly: the row writer and reader that turn engine values
 * into big-endian words and back, the parsing of rate, slope, weight and region options, message
 * wrapping and the in-memory target and source. Engine values are centred on zero, so unsigned
 * samples are shifted by half their range on the way in and out. Writers and readers take a
 * component index through a counter and receive rows in pieces, one per tile column. Two tests, on
 * the record file and on overlapping threads, run complete encodes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kArgs.h"
#include "public/dcmtk/app/kakadu/J2kMessage.h"
#include "public/dcmtk/app/kakadu/J2kParams.h"
#include "public/dcmtk/app/kakadu/image_in.h"
#include "public/dcmtk/app/kakadu/image_out.h"
#include "public/dcmtk/app/kakadu/kduCompress.h"
#include "public/dcmtk/app/kakadu/kduDecompress.h"
#include "public/dcmtk/app/kakadu/kduRateControl.h"
#include "public/dcmtk/app/kakadu/kdu_simple_mem.h"
#include "tests/public/dcmtk/app/kakadu/J2kTestUtil.h"
#include "tests/support/TempDir.h"

namespace {

// Height comes before width here, as in the rows-first size options, while the codec's entry
// points take columns first.
j2k::J2kImageDims oneComponent(long height, long width, int depth, bool isSigned) {
  j2k::J2kImageDims d;
  d.components.push_back({height, width, depth, isSigned});
  return d;
}

}  // namespace

// ---- the output writer's conversion --------------------------------------------------

TEST(RawMemoryOut, ClipsShiftsAndWritesBigEndianWords) {
  // An unsigned value gets 2^(depth-1) added and is then clipped: at 8 bits 200 + 128 = 328
  // becomes 255, and -3 becomes 125. A signed value is clipped without a shift, so 5000 at 12 bits
  // ends at 2047, or 07 FF. Depth 25 needs four bytes, and zero is stored there as 2^24.
  const struct {
    int depth;
    bool isSigned;
    int32_t value;  // level-shifted, as the engine delivers it
    std::vector<uint8_t> bytes;
  } cases[] = {
      {8, false, 200, {255}},   {8, false, -200, {0}},     {8, false, -3, {125}},
      {8, true, -3, {0xFD}},    {12, false, 0x123 - 2048, {0x01, 0x23}},
      {12, true, -5, {0xFF, 0xFB}}, {12, true, 5000, {0x07, 0xFF}},
      {16, false, 32767, {0xFF, 0xFF}}, {20, true, -2, {0xFF, 0xFF, 0xFE}},
      {25, false, 0, {0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(8, 0xEE);
    int next = 0;
    // The counter holds the index of the component this writer takes, so it must start at 0 for
    // the single component described here.
    raw_memory_out out(buffer.data(), buffer.size(), oneComponent(1, 1, c.depth, c.isSigned), &next);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out.put(0, &c.value, 1, 0));
    ASSERT_EQ(out.bytesWritten(), c.bytes.size()) << c.depth;
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(c.bytes.size())), c.bytes)
        << "depth " << c.depth << " signed " << c.isSigned << " value " << c.value;
  }
}

TEST(RawMemoryOut, RowsAssembleFromTileColumnsAndDropWhenFull) {
  // Two tile columns of 3 and 2 samples; rows appear only when complete, top to bottom.
  std::vector<uint8_t> buffer(12, 0);
  int next = 0;
  // The image is 3 rows of 5 bytes, 15 in total, but the buffer has 12, so two whole rows fit and
  // the third does not.
  raw_memory_out out(buffer.data(), 12, oneComponent(3, 5, 8, true), &next);
  int32_t a[3] = {1, 2, 3}, b[2] = {4, 5}, c[3] = {6, 7, 8}, d[2] = {9, 10};
  ASSERT_TRUE(out.put(0, a, 3, 0));
  // The last argument is the tile column. Tile column 0 may run ahead of tile column 1, so the
  // writer has to hold both unfinished rows and keep them apart until their right parts arrive.
  ASSERT_TRUE(out.put(0, c, 3, 0));  // next row's left part before this row's right part
  EXPECT_EQ(out.bytesWritten(), 0u);
  ASSERT_TRUE(out.put(0, b, 2, 1));
  EXPECT_EQ(out.bytesWritten(), 5u);
  ASSERT_TRUE(out.put(0, d, 2, 1));
  EXPECT_EQ(out.bytesWritten(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The third row does not fit in the 2 bytes left: dropped, still counted.
  ASSERT_TRUE(out.put(0, a, 3, 0));
  ASSERT_TRUE(out.put(0, b, 2, 1));
  EXPECT_EQ(out.bytesWritten(), 10u);
  // A fourth row is one too many.
  testing::internal::CaptureStderr();
  // The left part of the surplus row is still accepted; the error comes when the right part
  // completes it.
  ASSERT_TRUE(out.put(0, a, 3, 0));
  EXPECT_FALSE(out.put(0, b, 2, 1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "Attempting to write too many lines to image file for component 0."),
            std::string::npos);
}

TEST(RawMemoryOut, RefusesWhenNoComponentIsLeftAndWarnsOnMissingRows) {
  std::vector<uint8_t> buffer(4);
  // Index 1 is already past the only component described, so the constructor itself must report
  // the error and leave ok() false.
  int next = 1;
  testing::internal::CaptureStderr();
  raw_memory_out none(buffer.data(), 4, oneComponent(1, 1, 8, false), &next);
  EXPECT_FALSE(none.ok());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("more image components"), std::string::npos);
  testing::internal::CaptureStdout();
  {
    // The warning about missing rows is printed by the destructor, hence the inner scope: the
    // object has to be gone before the captured output is read. It goes to stdout, whereas the
    // errors above go to stderr.
    int first = 0;
    raw_memory_out partial(buffer.data(), 4, oneComponent(2, 1, 8, false), &first);
  }
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Not all rows of image component 0 were produced!"),
            std::string::npos);
}

// ---- the raw input's conversion ------------------------------------------------------

TEST(RawMemoryIn, MasksSignExtendsAndShifts) {
  // Bits above the depth are dropped first: F8 00 at 12 bits is masked to 0x800 = 2048, and the
  // unsigned shift of 2048 gives 0. For signed samples the top bit of the depth is the sign, so 08
  // 00 at 12 bits is -2048.
  const struct {
    int depth;
    bool isSigned;
    std::vector<uint8_t> bytes;
    int32_t value;
  } cases[] = {
      {8, false, {0}, -128},          {8, false, {255}, 127},       {12, false, {0xF8, 0x00}, 0},
      {12, false, {0x0F, 0xFF}, 2047}, {16, true, {0xFF, 0xFE}, -2},  {12, true, {0x08, 0x00}, -2048},
      {20, true, {0x08, 0x00, 0x00}, -524288}, {32, true, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
  };
  for (const auto& c : cases) {
    j2k::J2kParams size(j2k::J2kParams::Group::Size);
    size.set("Sdims={1,1}");
    size.set("Sprecision={" + std::to_string(c.depth) + "}");
    size.set(c.isSigned ? "Ssigned={yes}" : "Ssigned={no}");
    int next = 0;
    raw_memory_in in(c.bytes.data(), c.bytes.size(), size, &next);
    ASSERT_TRUE(in.ok());
    int32_t v = 12345;
    ASSERT_TRUE(in.get(0, &v, 1, 0));
    EXPECT_EQ(v, c.value) << "depth " << c.depth << " signed " << c.isSigned;
    // Asking for a row beyond the image is refused but is no input error, so ok() must stay true
    // afterwards.
    EXPECT_FALSE(in.get(0, &v, 1, 0));  // no rows left
    EXPECT_TRUE(in.ok());
  }
}

TEST(RawMemoryIn, EachRowIsReadOnceAndSharedBetweenTileColumns) {
  j2k::J2kParams size(j2k::J2kParams::Group::Size);
  size.set("Sdims={2,5}");
  size.set("Sprecision={8}");
  size.set("Ssigned={yes}");
  std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int next = 0;
  raw_memory_in in(samples.data(), samples.size(), size, &next);
  int32_t left[3], right[2];
  ASSERT_TRUE(in.get(0, left, 3, 0));
  // Changing the source between the two reads proves that the right part comes from the saved row:
  // it must still be 4, not 99. The next request for tile column 0 is what moves on to the
  // following row.
  samples[3] = 99;  // the row was copied at tile column 0
  ASSERT_TRUE(in.get(0, right, 2, 1));
  EXPECT_EQ(std::vector<int32_t>(left, left + 3), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<int32_t>(right, right + 2), (std::vector<int32_t>{4, 5}));
  ASSERT_TRUE(in.get(0, left, 3, 0));
  EXPECT_EQ(left[0], 6);
  // Short sample areas end the encode.
  std::vector<uint8_t> shortArea(7);
  int again = 0;
  raw_memory_in cut(shortArea.data(), shortArea.size(), size, &again);
  ASSERT_TRUE(cut.get(0, left, 3, 0));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cut.get(0, left, 3, 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Image file for component 0 terminated prematurely!"),
            std::string::npos);
  EXPECT_FALSE(cut.ok());
}

// ---- rate control, weights and region of interest ---------------------------------------

TEST(RateControl, LayerByteTargets) {
  // Targets are cumulative bytes for 512 x 512 samples: 1 bit per sample is 262144 / 8 = 32768.
  // They are sorted upwards, and a dash becomes a 0 in the last place, meaning no target. With
  // more layers than rates the given ones fill the ends, so 0.5 and 1 over four layers give 16384,
  // 0, 0, 32768.
  const struct {
    std::vector<std::string> args;
    const char* clayers;
    bool ok;
    std::vector<long> targets;
  } cases[] = {
      {{"-rate", "1,0.5"}, nullptr, true, {16384, 32768}},
      {{"-rate", "-,0.5"}, nullptr, true, {16384, 0}},
      {{"-rate", "2"}, "Clayers=3", true, {0, 0, 65536}},
      {{"-rate", "1,2,3"}, "Clayers=2", false, {}},
      {{"-rate", "0.5,1"}, "Clayers=4", true, {16384, 0, 0, 32768}},
      {{}, nullptr, true, {0}},
      {{"-slope", "40000,50000"}, nullptr, true, {0, 0}},
      {{"-rate", "1,-2"}, nullptr, false, {}},
      {{"-rate", "1,-"}, nullptr, false, {}},  // only the first may be a dash
      {{"-rate"}, nullptr, false, {}},
  };
  for (const auto& c : cases) {
    j2k::J2kArgs args(c.args);
    j2k::J2kParams coding(j2k::J2kParams::Group::Coding);
    if (c.clayers) coding.set(c.clayers);
    std::vector<long> targets;
    testing::internal::CaptureStderr();
    bool ok = j2k::layerByteTargets(args, coding, 512.0 * 512.0, &targets);
    testing::internal::GetCapturedStderr();
    std::string text;
    for (const auto& a : c.args) text += a + " ";
    EXPECT_EQ(ok, c.ok) << text;
    if (!ok) continue;
    EXPECT_EQ(targets, c.targets) << text;
    // The layer count must also be written back to the coding parameters, because it can follow
    // from the number of rates or slopes alone.
    int layers = 0;
    EXPECT_TRUE(coding.getInt("Clayers", -1, 0, &layers));
    EXPECT_EQ(layers, static_cast<int>(c.targets.size())) << text;
  }
}

TEST(RateControl, SlopeThresholds) {
  // Slopes are sorted downwards, the opposite of the byte targets. A single slope serves every
  // layer, no slope gives zeros, and 65536 is already out of range.
  const struct {
    std::vector<std::string> args;
    int layers;
    bool ok;
    std::vector<int> slopes;
  } cases[] = {
      {{"-slope", "40000,50000"}, 2, true, {50000, 40000}},
      {{"-slope", "40000"}, 3, true, {40000, 40000, 40000}},
      {{}, 2, true, {0, 0}},
      {{"-slope", "65536"}, 1, false, {}},
      {{"-slope", "1,x"}, 2, false, {}},
  };
  for (const auto& c : cases) {
    j2k::J2kArgs args(c.args);
    std::vector<int> slopes;
    testing::internal::CaptureStderr();
    bool ok = j2k::layerSlopeThresholds(args, c.layers, &slopes);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(slopes, c.slopes);
    }
  }
}

TEST(RateControl, VisualWeightsForColourOnly) {
  auto weigh = [](int components, const char* extra) {
    j2k::J2kParams size(j2k::J2kParams::Group::Size), coding(j2k::J2kParams::Group::Coding);
    size.set("Sprecision={8}");
    if (extra) coding.set(extra);
    j2k::setDefaultVisualWeights(size, coding, components, true);
    return coding;
  };
  j2k::J2kParams rgb = weigh(3, nullptr);
  bool ycc = false;
  EXPECT_TRUE(rgb.getBool("Cycc", -1, &ycc));
  EXPECT_TRUE(ycc);
  ASSERT_TRUE(rgb.has("Cband_weights", 0));
  EXPECT_EQ(rgb.records("Cband_weights", 0)->size(), 7u);
  EXPECT_EQ(rgb.records("Cband_weights", 1)->size(), 16u);
  EXPECT_EQ(rgb.records("Cband_weights", 2)->front().front(), "0.0773");
  j2k::J2kParams grey = weigh(1, nullptr);
  EXPECT_FALSE(grey.has("Cycc"));
  EXPECT_FALSE(grey.has("Cband_weights", 0));
  // An explicit refusal of the colour transform also suppresses the default weights, even with
  // three components.
  j2k::J2kParams noYcc = weigh(3, "Cycc=no");
  EXPECT_FALSE(noYcc.has("Cband_weights", 0));
}

TEST(RateControl, RegionOfInterestRectangle) {
  j2k::Dims canvas;
  canvas.height = 400;
  canvas.width = 400;
  std::unique_ptr<kdu_roi_image> roi;
  // Fractions are scaled by the canvas: 0.25 x 400 = 100 for the corner and 0.5 x 400 = 200 for
  // the extent.
  ASSERT_TRUE(j2k::parseRoi("{0.25,0.25},{0.5,0.5}", canvas, &roi));
  ASSERT_TRUE(roi->isRectangle());
  EXPECT_EQ(roi->region().y0, 100);
  EXPECT_EQ(roi->region().x0, 100);
  EXPECT_EQ(roi->region().height, 200);  // rows 100 to 299
  EXPECT_EQ(roi->region().width, 200);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(j2k::parseRoi("mask.pgm,1.0", canvas, &roi));
  EXPECT_FALSE(j2k::parseRoi("/no/such/mask.pgm,0.5", canvas, &roi));
  testing::internal::GetCapturedStderr();
  zxtest::TempDir dir;
  // A one-pixel binary PGM is enough to take the mask branch, where the number after the comma is
  // the threshold.
  ASSERT_TRUE(zxtest::writeFile(dir.file("m.pgm"), "P5 1 1 255\n\x80"));
  ASSERT_TRUE(j2k::parseRoi(dir.file("m.pgm") + ",0.5", canvas, &roi));
  EXPECT_FALSE(roi->isRectangle());
  EXPECT_EQ(roi->threshold(), 0.5);
}

TEST(RateControl, RecordShowsTheFinalParameters) {
  zxtest::TempDir dir;
  const int W = 16, H = 16;
  std::vector<uint8_t> planes(3 * W * H, 100);
  std::vector<uint8_t> out(8192);
  std::vector<std::string> strings = jp2kRGBEncodeArguments(W, H, 0, true);
  strings.push_back("-record");
  strings.push_back(dir.file("rec.txt"));
  strings.push_back("-quiet");
  std::vector<j2k::ArgSlot> argv(strings.size());
  // Each slot holds 256 characters with the terminator, so snprintf would cut a longer argument,
  // such as a very long temporary path.
  for (size_t i = 0; i < strings.size(); ++i) std::snprintf(argv[i], 256, "%s", strings[i].c_str());
  ASSERT_GT(jp2kEncodeWithArgs(planes.data(), static_cast<int>(planes.size()), out.data(),
                               static_cast<int>(out.size()), W, H, true, static_cast<int>(argv.size()),
                               argv.data()),
            0);
  std::string record;
  ASSERT_TRUE(zxtest::readFile(dir.file("rec.txt"), &record));
  EXPECT_NE(record.find("Cycc={yes}"), std::string::npos) << record;
  EXPECT_NE(record.find("Cband_weights:C0={0.0901},{0.2758}"), std::string::npos) << record;
  EXPECT_NE(record.find("Scomponents={3}"), std::string::npos) << record;
}

// ---- messages and memory targets ------------------------------------------------------

TEST(Messages, WrapAtSeventyNineCharactersKeepingBlanks) {
  // The long run cannot share a line with the start of the text, so the break replaces the blank
  // before it, and the double blank inside the first line must survive.
  std::string text = "a  b " + std::string(100, 'x');
  std::string wrapped = j2k::wrapMessage(text);
  EXPECT_EQ(wrapped.substr(0, 5), "a  b\n");
  for (size_t start = 0, end; (end = wrapped.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u);
}

TEST(MemoryTarget, RefusesWhatDoesNotFit) {
  uint8_t buffer[4];
  kdu_simple_mem_target t(buffer, 4);
  uint8_t bytes[3] = {1, 2, 3};
  EXPECT_TRUE(t.write(bytes, 3));
  // Two more bytes would make 5 in a buffer of 4. The write is refused as a whole: the count stays
  // at 3 and the overflow is remembered.
  EXPECT_FALSE(t.write(bytes, 2));
  EXPECT_TRUE(t.overflowed());
  EXPECT_EQ(t.bytesWritten(), 3u);
  kdu_simple_mem_source s(bytes, 3);
  uint8_t to[8];
  EXPECT_EQ(s.read(to, 8), 3u);
  EXPECT_EQ(s.read(to, 8), 0u);
}

// ---- calls overlap on several threads ------------------------------------------------

TEST(Concurrency, OverlappingEncodesAndDecodes) {
  const int W = 64, H = 64;
  std::vector<std::thread> threads;
  // Each thread changes only its own element, so the counters need no lock, and they are read
  // after all threads are joined.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // Mismatches are counted rather than asserted inside the thread; three exact round trips give
    // 3.
    threads.emplace_back([t, &ok] {
      std::vector<int32_t> image = j2ktest::makeImage(W, H, 12, t % 2 == 1, 100 + t);
      std::vector<uint8_t> words = j2ktest::toWords(image, 12);
      for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> cs = j2ktest::encodeGray(words, W, H, 12, t % 2 == 1, true, 0);
        std::vector<uint8_t> back(words.size());
        if (!cs.empty() &&
            jp2kDecodeToMemory(cs.data(), static_cast<int>(cs.size()), back.data(),
                               static_cast<int>(back.size()), W, H) == static_cast<int>(words.size()) &&
            back == words)
          ok[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, (std::vector<int>{3, 3, 3, 3}));
}
