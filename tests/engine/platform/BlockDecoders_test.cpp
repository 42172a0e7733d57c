/*
 * Builds small compressed blocks byte by byte, decodes them and compares pixels with values worked
 * out by hand, for S3TC, ATITC, ETC1 and PVRTC, and also checks PKM headers and the pixel format
 * table. The helpers make blocks whose sixteen pixels share one index, so a case exercises one
 * palette entry at a time. Where an output buffer starts as 0x55, no expected colour uses that
 * value, so skipped pixels and writes past the intended area become visible. The tests keep no
 * state between them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/platform/Atitc.h"
#include "engine/platform/Etc1.h"
#include "engine/platform/PixelFormat.h"
#include "engine/platform/Pvrtc.h"
#include "engine/platform/S3tc.h"

namespace {

using ge::ATITCDecodeFlag;
using ge::S3TCDecodeFlag;

// Low byte first, as S3TC and ATITC store their colours: 0xF800 becomes 00 F8. ETC1 index bits and
// PKM header fields go high byte first and are built separately below.
void putLE16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x & 0xFF);
  v.push_back(x >> 8);
}
void putLE32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}

// A colour block with the same index for every pixel.
std::vector<uint8_t> colourBlock(uint16_t c0, uint16_t c1, uint32_t indices) {
  // Eight bytes in all: c0, c1, then two index bits per pixel. In the modes with alpha this block
  // follows eight alpha bytes.
  std::vector<uint8_t> b;
  putLE16(b, c0);
  putLE16(b, c1);
  putLE32(b, indices);
  return b;
}

// Repeats a two-bit index in all sixteen slots: 2 gives 0xAAAAAAAA and 3 gives 0xFFFFFFFF. The
// index must lie in 0 to 3, since a larger one would spill into the next pixel's bits.
uint32_t allIndices(int index) {
  uint32_t v = 0;
  for (int i = 0; i < 16; ++i) v |= uint32_t(index) << (2 * i);
  return v;
}

// Expects four bytes per pixel and rows without padding, so width must be the one given to the
// decoder. Nothing is range checked; x and y must lie inside the image.
std::vector<uint8_t> pixel(const std::vector<uint8_t>& out, uint32_t width, uint32_t x,
                           uint32_t y) {
  const uint8_t* p = out.data() + (y * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

using Px = std::vector<uint8_t>;

// The order of c0 and c1 selects the mode, so equal colours already give the three-colour one. In
// four-colour mode index 2 weighs c0 by 42/64 and index 3 by 21/64: 248 * 42 / 64 is 162 and 248 *
// 21 / 64 is 81, both rounded down.
TEST(S3tcDecode, Dxt1ColourModes) {
  static const struct {
    uint16_t c0, c1;
    int index;
    Px expected;
  } cases[] = {
      // c0 <= c1: three colours and transparent black.
      {0xFFFF, 0xFFFF, 2, {248, 255, 248, 255}},
      {0xFFFF, 0xFFFF, 3, {0, 0, 0, 0}},
      // c0 > c1: four colours, the middle ones at 21/64 steps.
      {0xFFFF, 0x0000, 0, {248, 255, 248, 255}},
      {0xFFFF, 0x0000, 1, {0, 0, 0, 255}},
      {0xFFFF, 0x0000, 2, {162, 167, 162, 255}},
      {0xFFFF, 0x0000, 3, {81, 83, 81, 255}},
      // Red in the top five bits, blue in the low five.
      {0xF800, 0x001F, 0, {248, 0, 0, 255}},
      {0xF800, 0x001F, 1, {0, 0, 248, 255}},
  };
  for (const auto& c : cases) {
    // The fill matters for the transparent black case: a decoder that left such pixels alone would
    // leave 0x55 here instead of four zeros.
    std::vector<uint8_t> out(4 * 4 * 4, 0x55);
    // The temporary block lives until the end of this full expression, so its data pointer stays
    // valid for the whole call.
    ge::decodeS3tc(colourBlock(c.c0, c.c1, allIndices(c.index)).data(), out.data(), 4, 4,
                   S3TCDecodeFlag::DXT1);
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(c.expected, pixel(out, 4, i % 4, i / 4))
          << std::hex << c.c0 << " " << c.c1 << " index " << c.index << " pixel " << i;
  }
}

// Alpha and colour are checked together because both halves of the 16-byte block must be read from
// the right place. DXT3 holds four bits per pixel, DXT5 two end values and three-bit indices.
TEST(S3tcDecode, Dxt3AndDxt5Alpha) {
  static const struct {
    S3TCDecodeFlag mode;
    uint64_t alphaBits;
    uint8_t expected;
  } cases[] = {
      {S3TCDecodeFlag::DXT3, 0xFFFFFFFFFFFFFFFFull, 255},
      {S3TCDecodeFlag::DXT3, 0x5555555555555555ull, 85},  // 5 * 17
      // a0 = 255, a1 = 0, every index 7: (255 + 6 * 0) / 7.
      {S3TCDecodeFlag::DXT5, 0xFFFFFFFFFFFF00FFull, 36},
      // a0 = 0, a1 = 255: five-step mode, index 7 is 255.
      {S3TCDecodeFlag::DXT5, 0xFFFFFFFFFFFFFF00ull, 255},
      // a0 = 0 < a1, index 6 is 0.
      {S3TCDecodeFlag::DXT5, 0xDB6DB6DB6DB6FF00ull, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> in;
    // Low byte first, so the two lowest bytes of a DXT5 constant are a0 and a1 and the other 48
    // bits are the indices. The pattern DB6DB6... is 110 repeated, index 6 for every pixel.
    for (int i = 0; i < 8; ++i) in.push_back((c.alphaBits >> (8 * i)) & 0xFF);
    // c0 <= c1 would be three-colour mode in DXT1; DXT3 and DXT5 always use four colours.
    const std::vector<uint8_t> colour = colourBlock(0x0000, 0xFFFF, allIndices(3));
    in.insert(in.end(), colour.begin(), colour.end());
    // Filled with zeros here, because 0x55 is 85, the very alpha the second case expects, and
    // would hide a missing write. In the case that expects alpha 0, the red check still shows that
    // the pixel was written.
    std::vector<uint8_t> out(64, 0);
    ge::decodeS3tc(in.data(), out.data(), 4, 4, c.mode);
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(c.expected, out[i * 4 + 3]) << std::hex << c.alphaBits << " pixel " << i;
      // Index 3 weighs c1 by 42/64, so red is 248 * 42 / 64 = 162. Had the colour order selected
      // three-colour mode, index 3 would be transparent black and red 0.
      EXPECT_EQ(162, out[i * 4]) << std::hex << c.alphaBits;
    }
  }
}

// The size rounds up to whole blocks while the output keeps its true size, so the decoder must
// drop the columns and rows of a block that fall outside the image.
TEST(S3tcDecode, PartialBlocksAreClippedToTheImage) {
  // 5 x 5 pixels: 2 x 2 blocks; the second block of each row is blue.
  std::vector<uint8_t> in;
  for (int b = 0; b < 4; ++b) {
    // Odd blocks are the second in their row. With c1 at 0 and every index 0 the result is plain
    // c0.
    const auto block = colourBlock(b % 2 ? 0x001F : 0xF800, 0, 0);
    in.insert(in.end(), block.begin(), block.end());
  }
  // Four blocks of eight bytes, 32 in all. A fatal check, since the decoder is not told the input
  // length and would read past a shorter vector.
  ASSERT_EQ(in.size(), ge::s3tcEncodedSize(5, 5, S3TCDecodeFlag::DXT1));
  // The 16 extra bytes are a guard zone, one full row of a block, which must still hold 0x55 after
  // decoding.
  std::vector<uint8_t> out(5 * 5 * 4 + 16, 0x55);
  ge::decodeS3tc(in.data(), out.data(), 5, 5, S3TCDecodeFlag::DXT1);
  // Pixels (3, 4) and (4, 4) lie on either side of the block boundary in the last row. The blue
  // one is the only pixel its block contributes to the image.
  EXPECT_EQ(Px({248, 0, 0, 255}), pixel(out, 5, 3, 4));
  EXPECT_EQ(Px({0, 0, 248, 255}), pixel(out, 5, 4, 4));
  EXPECT_EQ(Px({0, 0, 248, 255}), pixel(out, 5, 4, 0));
  for (size_t i = 5 * 5 * 4; i < out.size(); ++i) EXPECT_EQ(0x55, out[i]) << "past the end " << i;
}

// Bit 15 of c0 selects the mode here, not the order of the colours. In the second mode index 1
// subtracts a quarter of c1: byte 0 is 248 - 128 / 4 = 216. The difference must stop at 0 rather
// than wrap, as in the last case, where 0 - 62 would otherwise come out as a large byte.
TEST(AtcDecode, ColoursAndModes) {
  static const struct {
    ATITCDecodeFlag mode;
    uint16_t c0, c1;
    int index;
    Px expected;
  } cases[] = {
      // The lowest field lands in byte 0.
      {ATITCDecodeFlag::ATC_RGB, 0x001F, 0xF800, 0, {248, 4, 0, 255}},
      {ATITCDecodeFlag::ATC_RGB, 0x001F, 0xF800, 3, {0, 0, 248, 255}},
      {ATITCDecodeFlag::ATC_RGB, 0x001F, 0x0000, 1, {162, 2, 0, 255}},
      // Bit 15 of c0: black, c0 - c1 / 4, c0, c1.
      {ATITCDecodeFlag::ATC_RGB, 0x801F, 0x0010, 0, {0, 0, 0, 255}},
      {ATITCDecodeFlag::ATC_RGB, 0x801F, 0x0010, 1, {216, 4, 0, 255}},
      {ATITCDecodeFlag::ATC_RGB, 0x801F, 0x0010, 2, {248, 4, 0, 255}},
      // c1 / 4 above c0 stays at 0.
      {ATITCDecodeFlag::ATC_RGB, 0x8000, 0x001F, 1, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(64, 0x55);
    ge::decodeAtc(colourBlock(c.c0, c.c1, allIndices(c.index)).data(), out.data(), 4, 4, c.mode);
    // One pixel away from the corner is enough, as all indices in the block are equal.
    EXPECT_EQ(c.expected, pixel(out, 4, 1, 2)) << std::hex << c.c0 << " " << c.c1 << " index "
                                               << c.index;
  }
}

// The same 16 bytes are decoded twice, so only the reading of the alpha half differs.
// Interpolated, index 7 between 255 and 0 gives 255 / 7 = 36; explicit, each byte holds the alpha
// of two pixels.
TEST(AtcDecode, AlphaModes) {
  std::vector<uint8_t> in = {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // a0 255, a1 0, index 7
  const auto colour = colourBlock(0x001F, 0, allIndices(0));
  in.insert(in.end(), colour.begin(), colour.end());
  std::vector<uint8_t> out(64, 0);
  ge::decodeAtc(in.data(), out.data(), 4, 4, ATITCDecodeFlag::ATC_INTERPOLATED_ALPHA);
  EXPECT_EQ(Px({248, 4, 0, 36}), pixel(out, 4, 3, 3));
  ge::decodeAtc(in.data(), out.data(), 4, 4, ATITCDecodeFlag::ATC_EXPLICIT_ALPHA);
  EXPECT_EQ(255, out[3]);  // low nibble of 0xFF
  EXPECT_EQ(0, out[4 * 2 + 3]);  // pixel 2: low nibble of byte 1
}

// ETC1 block: individual or differential colours, flags byte, 32 index bits.
std::vector<uint8_t> etcBlock(uint8_t r, uint8_t g, uint8_t b, uint8_t flags, uint32_t indices) {
  // The index bits go in high byte first, unlike putLE32. The upper 16 bits hold the high index
  // bit of each pixel and the lower 16 the low bit, so 0x0000FFFF sets index 1 everywhere.
  return {r, g, b, flags, uint8_t(indices >> 24), uint8_t(indices >> 16), uint8_t(indices >> 8),
          uint8_t(indices)};
}

// In individual mode a colour byte holds two four-bit values, each times 17: 0x84 gives 136 and
// 68. In differential mode (flag 0x02) it holds five bits and a signed three-bit step: 0x81 is 16
// and +1. Flag 0x01 flips the split, and the two table numbers sit at bits 5 and 2 of the flags.
TEST(Etc1Decode, BlockModes) {
  static const struct {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t x, y;
    Px expected;
  } cases[] = {
      // Individual 0x8 / 0x8 per channel (136), table 0, index 0: +2.
      {"individual", etcBlock(0x88, 0x88, 0x88, 0x00, 0), 0, 0, {138, 138, 138}},
      // Individual with the second sub-block at 0x4 (68): right half without flip.
      {"individual split", etcBlock(0x84, 0x84, 0x84, 0x00, 0), 3, 0, {70, 70, 70}},
      // Flip: the second sub-block is the lower half.
      {"flipped", etcBlock(0x84, 0x84, 0x84, 0x01, 0), 3, 0, {138, 138, 138}},
      {"flipped lower", etcBlock(0x84, 0x84, 0x84, 0x01, 0), 0, 3, {70, 70, 70}},
      // Differential: 16 expands to 132, +1 gives 17 -> 140; table 7 index (1,1): -183.
      {"differential", etcBlock(0x81, 0x81, 0x81, 0x02 | (7 << 5) | (7 << 2), 0xFFFFFFFF), 0, 0,
       {0, 0, 0}},
      {"differential +b", etcBlock(0x81, 0x81, 0x81, 0x02, 0x0000FFFF), 3, 3, {148, 148, 148}},
      // Index with high bit set, low clear: -a (table 0: -2) in the second sub-block.
      {"differential -a", etcBlock(0x81, 0x81, 0x81, 0x02, 0xFFFF0000), 3, 3, {138, 138, 138}},
      // Clamping above 255: 0xF (255) + 183.
      {"clamped", etcBlock(0xFF, 0xFF, 0xFF, (7 << 5) | (7 << 2), 0x0000FFFF), 1, 1, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(4 * 4 * 3, 0x55);
    // Three bytes per pixel and a stride of 12 bytes, so rows are packed and the offset below
    // needs no padding term.
    ASSERT_EQ(0, ge::decodeEtc1Image(c.block.data(), out.data(), 4, 4, 3, 12)) << c.what;
    const uint8_t* p = out.data() + (c.y * 4 + c.x) * 3;
    EXPECT_EQ(c.expected, Px(p, p + 3)) << c.what;
  }
}

TEST(Etc1Decode, Rgb565AndBadPixelSize) {
  const auto block = etcBlock(0x88, 0x88, 0x88, 0x00, 0);  // (138, 138, 138)
  std::vector<uint8_t> out(32, 0x55);
  // Four bytes per pixel is refused with -1 before anything is written, which also leaves the
  // buffer fit for the second call.
  EXPECT_EQ(-1, ge::decodeEtc1Image(block.data(), out.data(), 4, 4, 4, 16));
  for (uint8_t b : out) EXPECT_EQ(0x55, b);
  ASSERT_EQ(0, ge::decodeEtc1Image(block.data(), out.data(), 4, 4, 2, 8));
  // The pixel is read low byte first. 138 becomes 17 in five bits and 34 in six, so the word is
  // 0x8C51.
  const uint16_t word = uint16_t(out[0] | (out[1] << 8));
  EXPECT_EQ(uint16_t(((138 >> 3) << 11) | ((138 >> 2) << 5) | (138 >> 3)), word);
}

TEST(Etc1Decode, FiveByFiveReadsFourBlocksAndWritesOnlyItsPixels) {
  std::vector<uint8_t> in;
  for (int i = 0; i < 4; ++i) {
    // Only the last block has full red, so the corner pixel proves that the fourth block was read
    // and placed at (1, 1).
    const auto b = etcBlock(i == 3 ? 0xFF : 0x88, 0x88, 0x88, 0, 0);
    in.insert(in.end(), b.begin(), b.end());
  }
  // Stride of 6 pixels: the sixth column and everything after row 5 stay untouched.
  std::vector<uint8_t> out(6 * 3 * 6, 0x55);
  ASSERT_EQ(0, ge::decodeEtc1Image(in.data(), out.data(), 5, 5, 3, 18));
  int written = 0;
  // Looks at the first byte of each pixel only. Decoded reds are 138 or 255, never 0x55, so this
  // counts exactly the written pixels.
  for (size_t i = 0; i < out.size(); i += 3) written += out[i] != 0x55;
  EXPECT_EQ(25, written);
  EXPECT_EQ(138, out[(4 * 6 + 0) * 3]);
  EXPECT_EQ(255, out[(4 * 6 + 4) * 3]);  // block (1, 1): red 0xF, +2 clamped
  EXPECT_EQ(0x55, out[(0 * 6 + 5) * 3]);
}

TEST(PkmHeader, Validity) {
  auto header = [](const char* magic, uint16_t type, uint16_t pw, uint16_t ph, uint16_t w,
                   uint16_t h) {
    std::vector<uint8_t> v(magic, magic + 6);
    // After six magic bytes come five 16-bit fields, high byte first, for 16 bytes in total. The
    // padded size precedes the real one.
    for (uint16_t x : {type, pw, ph, w, h}) {
      v.push_back(x >> 8);
      v.push_back(x & 0xFF);
    }
    return v;
  };
  static const struct {
    const char* what;
    std::vector<uint8_t> header;
    bool ok;
  } cases[] = {
      {"5 x 3 padded to 8 x 4", header("PKM 10", 0, 8, 4, 5, 3), true},
      {"exact", header("PKM 10", 0, 4, 4, 4, 4), true},
      {"padded 4 above", header("PKM 10", 0, 8, 4, 4, 4), false},
      {"padded below", header("PKM 10", 0, 4, 4, 5, 4), false},
      {"data type 1", header("PKM 10", 1, 4, 4, 4, 4), false},
      {"version 20", header("PKM 20", 0, 4, 4, 4, 4), false},
      {"magic", header("PKX 10", 0, 4, 4, 4, 4), false},
  };
  // The padded size must equal the real size rounded up to a multiple of 4: 5 needs 8, while 8 for
  // a width of 4 is refused just as 4 for 5 is.
  for (const auto& c : cases) EXPECT_EQ(c.ok, ge::pkmHeaderValid(c.header.data())) << c.what;
  // The getters return the real size 5 x 3, not the padded 8 x 4.
  EXPECT_EQ(5u, ge::pkmWidth(cases[0].header.data()));
  EXPECT_EQ(3u, ge::pkmHeight(cases[0].header.data()));
}

// One PVRTC word: modulation bits and colours A (bits 15-1) and B (bits 31-16).
std::vector<uint8_t> pvrtcWords(int count, uint32_t modulation, uint16_t colourA, uint16_t colourB,
                                bool modeBit) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) {
    putLE32(v, modulation);
    // Bit 0 of colour A is given up to the mode bit, so it must be masked first. An odd A would
    // otherwise switch the mode by itself.
    putLE32(v, (uint32_t(colourB) << 16) | (colourA & 0xFFFE) | (modeBit ? 1 : 0));
  }
  return v;
}

// All four words are equal, so blending colours between neighbouring blocks changes nothing and
// every pixel must match. That isolates the modulation and the widening of the colour fields.
TEST(PvrtcDecode, UniformBlocks) {
  const uint16_t opaqueRed = 0x8000 | (31 << 10);
  const uint16_t opaqueBlue = 0x8000 | 31;
  const uint16_t clearGreen = 0x0000 | (7 << 12) | (0xF << 4);  // alpha 7 of 7, green 15
  static const struct {
    const char* what;
    bool twoBit;
    uint32_t modulation;
    uint16_t a, b;
    bool modeBit;
    Px expected;
  } cases[] = {
      {"4-bit index 0 is colour A", false, 0x00000000, opaqueRed, opaqueBlue, false, {255, 0, 0, 255}},
      {"4-bit index 3 is colour B", false, 0xFFFFFFFF, opaqueRed, opaqueBlue, false, {0, 0, 255, 255}},
      // Index 1 weighs B by 3/8: (8 * 255 - 3 * 255) >> 3 and (3 * 255) >> 3.
      {"4-bit index 1", false, 0x55555555, opaqueRed, opaqueBlue, false, {159, 0, 95, 255}},
      {"4-bit punch-through", false, 0xAAAAAAAA, opaqueRed, opaqueBlue, true, {127, 0, 127, 0}},
      {"2-bit one bit per pixel", true, 0xFFFFFFFF, opaqueRed, opaqueBlue, false, {0, 0, 255, 255}},
      {"2-bit interpolated", true, 0xFFFFFFFF, opaqueRed, opaqueBlue, true, {0, 0, 255, 255}},
      // Translucent colour B: alpha 7 doubles to 14 (238), green widens 15 -> 31 (255).
      {"translucent", false, 0xFFFFFFFF, opaqueRed, clearGreen, false, {0, 255, 0, 238}},
  };
  for (const auto& c : cases) {
    // Blocks are 8 x 4 pixels in 2-bit mode and 4 x 4 in 4-bit mode, so both sizes give 2 x 2
    // blocks, the four words built below.
    const uint32_t w = c.twoBit ? 16 : 8, h = 8;
    const auto in = pvrtcWords(4, c.modulation, c.a, c.b, c.modeBit);
    ASSERT_EQ(in.size(), ge::pvrtcEncodedSize(w, h, c.twoBit)) << c.what;
    std::vector<uint8_t> out(w * h * 4, 0x55);
    ASSERT_TRUE(ge::decodePvrtc(in.data(), w, h, out.data(), c.twoBit)) << c.what;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(c.expected, pixel(out, w, x, y)) << c.what << " at " << x << "," << y;
  }
}

TEST(PvrtcDecode, ColoursBlendBetweenBlockCentres) {
  // 8 x 8 in 4-bit mode: blocks in twiddled order (0,0) (0,1) (1,0) (1,1) -> the word
  // for block (bx, by) is at index by | bx << 1. Left column red, right column blue.
  const uint16_t red = 0x8000 | (31 << 10), blue = 0x8000 | 31;
  std::vector<uint8_t> in;
  for (int word = 0; word < 4; ++word) {
    // Bit 1 of the word number is bx, so words 2 and 3 form the right column. A row-by-row reading
    // would swap words 1 and 2 and turn the picture.
    const bool right = word & 2;
    // Modulation 0 picks colour A alone, so the black B must not darken anything. Blue loses its
    // lowest bit to the mode bit, yet still has to widen to 255.
    const auto w = pvrtcWords(1, 0, right ? blue : red, 0x8000, false);
    in.insert(in.end(), w.begin(), w.end());
  }
  std::vector<uint8_t> out(8 * 8 * 4, 0);
  ASSERT_TRUE(ge::decodePvrtc(in.data(), 8, 8, out.data(), false));
  EXPECT_EQ(Px({255, 0, 0, 255}), pixel(out, 8, 2, 2));  // centre of block (0, 0)
  EXPECT_EQ(Px({0, 0, 255, 255}), pixel(out, 8, 6, 2));  // centre of block (1, 0)
  const Px mid = pixel(out, 8, 4, 2);                       // half way
  EXPECT_EQ(Px({127, 0, 127, 255}), mid);  // (2 * 31 * 4) >> 1 widened
}

// The input is larger than the image needs, so the width of 12 is the reason for the refusal. The
// output must stay untouched.
TEST(PvrtcDecode, RefusesSizesThatAreNotPowersOfTwo) {
  std::vector<uint8_t> in(1024, 0);
  std::vector<uint8_t> out(12 * 8 * 4, 0x55);
  EXPECT_FALSE(ge::decodePvrtc(in.data(), 12, 8, out.data(), false));
  EXPECT_EQ(0x55, out[0]);
}

TEST(PixelFormatTable, RowsAndFlags) {
  using PF = ge::PixelFormat;
  // Adding or removing a format row means changing this count as well.
  EXPECT_EQ(13u, ge::pixelFormatInfoMap().size());
  static const struct {
    PF format;
    int bpp;
    bool compressed, alpha;
  } rows[] = {
      {PF::BGRA8888, 32, false, true}, {PF::RGBA8888, 32, false, true},
      {PF::RGB888, 24, false, false},  {PF::A8, 8, false, false},
      {PF::AI88, 16, false, true},     {PF::S3TC_DXT1, 4, true, false},
      {PF::S3TC_DXT5, 8, true, false}, {PF::I16, 16, false, false},
  };
  for (const auto& r : rows) {
    const auto* info = ge::findPixelFormatInfo(r.format);
    // Fatal, because the checks below dereference info.
    ASSERT_NE(nullptr, info) << int(r.format);
    EXPECT_EQ(r.bpp, info->bpp) << int(r.format);
    EXPECT_EQ(r.compressed, info->compressed) << int(r.format);
    EXPECT_EQ(r.alpha, info->alpha) << int(r.format);
  }
  // These enum values exist but have no row, so code that looks up a format has to handle null.
  for (PF f : {PF::NONE, PF::AUTO, PF::PVRTC4, PF::ETC, PF::ATC_RGB})
    EXPECT_EQ(nullptr, ge::findPixelFormatInfo(f)) << int(f);
}

}  // namespace
