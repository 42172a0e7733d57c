/*
 * Checks packing of three ints into one 0xRRGGBB value and reading the channels back, including
 * ints above 255, which spill into the next channel instead of being clamped.
 */
#include "desktop/qPane/qPane/numerics/rgbPack.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(RgbPack, PacksAndUnpacks) {
  const struct {
    int r, g, b, packed;
  } cases[] = {
      {255, 128, 0, 0xFF8000}, {0, 0, 0, 0},       {1, 2, 3, 0x010203},
      {0, 256, 0, 0x010000},   {0, 0, 0x1FF, 0x1FF}, {0, 1, 0x100, 0x100 | 0x100},
      {INT_MAX, 0, 0, int(0xFFFF0000u)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rgb_pack(c.r, c.g, c.b), c.packed) << c.r << " " << c.g << " " << c.b;
  EXPECT_EQ(rgb_red(0xFF8000), 255);
  EXPECT_EQ(rgb_green(0xFF8000), 128);
  EXPECT_EQ(rgb_blue(0xFF8000), 0);
  EXPECT_EQ(rgb_red(0x12345678), 0x34);
  EXPECT_EQ(rgb_green(0x12345678), 0x56);
  EXPECT_EQ(rgb_blue(0x12345678), 0x78);
  // All bits of -1 are set, so red must be masked to eight bits.
  EXPECT_EQ(rgb_red(-1), 0xFF);
}

}  // namespace
