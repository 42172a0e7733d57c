#include "engine/platform/TGAlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes header(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor = 0,
             uint8_t idLength = 0) {
  return {idLength, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8),
          uint8_t(height), uint8_t(height >> 8), depth, descriptor};
}

struct Loaded {
  ge::tImageTGA* tga;
  explicit Loaded(const Bytes& b) : tga(ge::tgaLoadBuffer(b.data(), b.size())) {}
  ~Loaded() {
    if (tga) free(tga->imageData);
    free(tga);
  }
  Bytes pixels(size_t n) const { return Bytes(tga->imageData, tga->imageData + n); }
};

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TgaLoad, Statuses) {
  static const struct {
    const char* what;
    Bytes bytes;
    int status;
  } cases[] = {
      {"2 x 2 24-bit with 11 bytes", concat(header(2, 2, 2, 24), Bytes(11, 1)),
       ge::TGA_ERROR_READING_FILE},
      {"2 x 2 24-bit with 12 bytes", concat(header(2, 2, 2, 24), Bytes(12, 1)), ge::TGA_OK},
      {"colour-mapped", concat(header(1, 1, 1, 8), Bytes(1, 0)), ge::TGA_ERROR_INDEXED_COLOR},
      {"type 9", concat(header(9, 1, 1, 8), Bytes(1, 0)), ge::TGA_ERROR_UNSUPPORTED_TYPE},
      {"17-byte header", Bytes(17, 0), ge::TGA_ERROR_MEMORY},
      // Sizes are unsigned: 40000 x 1 is not negative.
      {"wide grey", concat(header(3, 40000, 1, 8), Bytes(40000, 9)), ge::TGA_OK},
  };
  for (const auto& c : cases) {
    Loaded l(c.bytes);
    ASSERT_NE(nullptr, l.tga) << c.what;
    EXPECT_EQ(c.status, l.tga->status) << c.what;
  }
  EXPECT_EQ(nullptr, ge::tgaLoadBuffer(nullptr, 10));
}

TEST(TgaLoad, SwapsBlueAndRedAndHonoursTheIdField) {
  const Bytes file = concat(concat(header(2, 1, 1, 32, 0, 3), {'a', 'b', 'c'}), {10, 20, 30, 40});
  Loaded l(file);
  ASSERT_EQ(ge::TGA_OK, l.tga->status);
  EXPECT_EQ((Bytes{30, 20, 10, 40}), l.pixels(4));
}

// A colour map (here 2 entries of 24 bits) lies between the header and the pixels of a
// true-colour file too.
TEST(TgaLoad, PixelsFollowAColourMap) {
  Bytes file = header(2, 1, 1, 24);
  file[1] = 1;   // a colour map is present
  file[5] = 2;   // two entries
  file[7] = 24;  // of 24 bits
  Loaded l(concat(concat(file, {90, 91, 92, 93, 94, 95}), {10, 20, 30}));
  ASSERT_EQ(ge::TGA_OK, l.tga->status);
  EXPECT_EQ((Bytes{30, 20, 10}), l.pixels(3));
}

// A short header fills what its first reads reached: the type from 3 bytes on, the size
// and depth from 17 on, the row order only with all 18.
TEST(TgaLoad, ShortHeaderFillsWhatItReached) {
  const Bytes whole = header(2, 0x0102, 0x0304, 24, 0x20);
  static const struct {
    size_t size;
    int type, width, height, depth, flipped;
  } cases[] = {
      {2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE},
      {3, 2, 0xEE, 0xEE, 0xEE, 0xEE},
      {16, 2, 0xEE, 0xEE, 0xEE, 0xEE},
      {17, 2, 0x0102, 0x0304, 24, 0xEE},
  };
  for (const auto& k : cases) {
    ge::tImageTGA tga;
    tga.type = tga.pixelDepth = 0xEE;
    tga.width = tga.height = 0xEE;
    tga.flipped = 0xEE;
    EXPECT_FALSE(ge::tgaLoadHeader(whole.data(), k.size, &tga)) << k.size;
    EXPECT_EQ(k.type, tga.type) << k.size;
    EXPECT_EQ(k.width, tga.width) << k.size;
    EXPECT_EQ(k.height, tga.height) << k.size;
    EXPECT_EQ(k.depth, tga.pixelDepth) << k.size;
    EXPECT_EQ(k.flipped, tga.flipped) << k.size;
  }
  ge::tImageTGA tga{};
  EXPECT_TRUE(ge::tgaLoadHeader(whole.data(), whole.size(), &tga));
  EXPECT_EQ(1, tga.flipped);
}

TEST(TgaLoad, TopDownRowsAreFlipped) {
  const Bytes rows = {1, 2};  // 1 x 2 grey, top row first
  Loaded top(concat(header(3, 1, 2, 8, 0x20), rows));
  Loaded bottom(concat(header(3, 1, 2, 8, 0), {2, 1}));
  ASSERT_EQ(ge::TGA_OK, top.tga->status);
  EXPECT_EQ(0, top.tga->flipped);
  EXPECT_EQ((Bytes{2, 1}), top.pixels(2));
  EXPECT_EQ(bottom.pixels(2), top.pixels(2));
}

TEST(TgaLoad, RunLengthPacketsAndTruncation) {
  // 4 x 1, 24-bit: a run of 3 then one raw pixel.
  const Bytes packets = {0x82, 1, 2, 3, 0x00, 4, 5, 6};
  Loaded full(concat(header(10, 4, 1, 24), packets));
  ASSERT_EQ(ge::TGA_OK, full.tga->status);
  EXPECT_EQ((Bytes{3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4}), full.pixels(12));

  // Data ending inside the raw packet: the run is kept, the rest stays zero.
  Loaded cut(concat(header(10, 4, 1, 24), {0x82, 1, 2, 3, 0x00, 4}));
  ASSERT_EQ(ge::TGA_OK, cut.tga->status);
  EXPECT_EQ((Bytes{3, 2, 1, 3, 2, 1, 3, 2, 1, 0, 0, 0}), cut.pixels(12));

  // Pixels wider than 32 bits are carried whole.
  Loaded wide(concat(header(10, 2, 1, 40), {0x81, 1, 2, 3, 4, 5}));
  ASSERT_EQ(ge::TGA_OK, wide.tga->status);
  EXPECT_EQ((Bytes{3, 2, 1, 4, 5, 3, 2, 1, 4, 5}), wide.pixels(10));

  // A run longer than the picture is clipped to it.
  Loaded longRun(concat(header(10, 2, 1, 24), {0xFF, 7, 8, 9}));
  ASSERT_EQ(ge::TGA_OK, longRun.tga->status);
  EXPECT_EQ((Bytes{9, 8, 7, 9, 8, 7}), longRun.pixels(6));
}

}  // namespace
