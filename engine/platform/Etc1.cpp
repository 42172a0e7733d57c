/*
 * Unpacks ETC1 texture data into RGB888 or RGB565 and reads the PKM header that can precede it.
 * decodeEtc1Image walks the blocks row by row, lets decodeBlock fill a 4x4 RGB scratch block and
 * copies out the pixels inside the image. The decoder does not look at the header, so a caller
 * with PKM data takes the size from the header and passes the bytes after it.
 */
#include "engine/platform/Etc1.h"

#include <algorithm>

namespace ge {
namespace {

// The row is a subblock's 3-bit table number, the column a pixel's 2-bit index: its high bit picks
// the sign, its low bit the larger step.
const int kModifierTable[8][4] = {
    {2, 8, -2, -8},     {5, 17, -5, -17},   {9, 29, -9, -29},     {13, 42, -13, -42},
    {18, 60, -18, -60}, {24, 80, -24, -80}, {33, 106, -33, -106}, {47, 183, -47, -183},
};

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
// Copies the top bits into the low ones so that both ends of the range are reached: 31 gives 248 |
// 7 = 255.
inline int expand5(int v) { return (v << 3) | (v >> 2); }
inline int expand4(int v) { return v * 17; }
// 3-bit two's-complement delta.
inline int delta3(int v) { return v >= 4 ? v - 8 : v; }

uint16_t readBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Decodes one block into a 4x4 RGB scratch block, pixel (x, y) at (y * 4 + x) * 3.
void decodeBlock(const uint8_t* in, uint8_t* block) {
  const uint32_t high = (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) |
                        (uint32_t(in[2]) << 8) | in[3];
  const uint32_t low = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) |
                       (uint32_t(in[6]) << 8) | in[7];
  int base[2][3];
  if (high & 2) {  // differential
    for (int c = 0; c < 3; ++c) {
      const int shift = 27 - c * 8;
      const int v = (high >> shift) & 0x1F;
      const int d = delta3((high >> (shift - 3)) & 7);
      base[0][c] = expand5(v);
      // The mask keeps the sum in 5 bits, so the expanded colour stays within 0..255.
      base[1][c] = expand5((v + d) & 0x1F);
    }
  } else {  // individual
    for (int c = 0; c < 3; ++c) {
      const int shift = 28 - c * 8;
      base[0][c] = expand4((high >> shift) & 0xF);
      base[1][c] = expand4((high >> (shift - 4)) & 0xF);
    }
  }
  const int table[2] = {static_cast<int>((high >> 5) & 7), static_cast<int>((high >> 2) & 7)};
  const bool flip = high & 1;
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 4; ++y) {
      const int sub = flip ? (y >= 2) : (x >= 2);
      // Pixel indices run down the columns: pixel (1, 2) has index 6 and takes bits 22 and 6 of
      // low.
      const int j = x * 4 + y;
      const int h = (low >> (j + 16)) & 1;
      const int l = (low >> j) & 1;
      const int mod = kModifierTable[table[sub]][2 * h + l];
      uint8_t* q = block + (y * 4 + x) * 3;
      for (int c = 0; c < 3; ++c) q[c] = clamp255(base[sub][c] + mod);
    }
  }
}

}  // namespace

int decodeEtc1Image(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height,
                    uint32_t pixelSize, uint32_t stride) {
  if (pixelSize != 2 && pixelSize != 3) return -1;
  uint8_t block[48];
  const uint32_t encodedWidth = (width + 3) & ~3u;
  const uint32_t encodedHeight = (height + 3) & ~3u;
  for (uint32_t by = 0; by < encodedHeight; by += 4) {
    // Edge blocks are decoded whole but copied in part: with height 5 the second block row starts
    // at 4 and gives one pixel row.
    const uint32_t yEnd = std::min(4u, height - by);
    for (uint32_t bx = 0; bx < encodedWidth; bx += 4, in += 8) {
      decodeBlock(in, block);
      const uint32_t xEnd = std::min(4u, width - bx);
      for (uint32_t y = 0; y < yEnd; ++y) {
        uint8_t* q = out + (by + y) * size_t(stride) + bx * size_t(pixelSize);
        const uint8_t* p = block + y * 12;
        for (uint32_t x = 0; x < xEnd; ++x, p += 3) {
          if (pixelSize == 3) {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q += 3;
          } else {
            const uint8_t r = p[0], g = p[1], b = p[2];
            q[1] = static_cast<uint8_t>((r & 0xF8) | (g >> 5));
            // The cast drops the upper green bits, which already went into q[1], and keeps the
            // lower three of the six.
            q[0] = static_cast<uint8_t>(((g >> 2) << 5) | (b >> 3));
            q += 2;
          }
        }
      }
    }
  }
  return 0;
}

bool pkmHeaderValid(const uint8_t* header) {
  if (header[0] != 'P' || header[1] != 'K' || header[2] != 'M' || header[3] != ' ' ||
      header[4] != '1' || header[5] != '0')
    return false;
  if (readBE16(header + 6) != 0) return false;
  const uint32_t paddedWidth = readBE16(header + 8), paddedHeight = readBE16(header + 10);
  const uint32_t width = readBE16(header + 12), height = readBE16(header + 14);
  // The >= tests come first because the differences are unsigned and would wrap. A width of 5
  // accepts padded widths 5 to 8.
  return paddedWidth >= width && paddedWidth - width < 4 && paddedHeight >= height &&
         paddedHeight - height < 4;
}

uint32_t pkmWidth(const uint8_t* header) { return readBE16(header + 12); }
uint32_t pkmHeight(const uint8_t* header) { return readBE16(header + 14); }

}  // namespace ge
