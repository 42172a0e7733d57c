/*
 * Packs three colour components into one int and extracts them again by shifting and masking.
 */
#include "desktop/qPane/qPane/numerics/rgbPack.h"

#include <cstdint>

// Unsigned arithmetic: out-of-range components wrap instead of overflowing.
int rgb_pack(int r, int g, int b) {
  // A component above 255 spills upwards: r = 1, g = 256, b = 0 gives 0x00020000, which reads back
  // as red 2, green 0.
  const uint32_t packed = ((static_cast<uint32_t>(r) * 256u + static_cast<uint32_t>(g)) * 256u) |
                          static_cast<uint32_t>(b);
  return static_cast<int>(packed);
}

int rgb_red(int colour) { return static_cast<int>((static_cast<uint32_t>(colour) >> 16) & 0xFFu); }
int rgb_green(int colour) { return static_cast<int>((static_cast<uint32_t>(colour) >> 8) & 0xFFu); }
int rgb_blue(int colour) { return static_cast<int>(static_cast<uint32_t>(colour) & 0xFFu); }
