#pragma once
// Helpers shared by the S3TC and ATC block decoders.
#include <cstddef>
#include <cstdint>

namespace ge {
namespace blockdecode {

inline uint16_t readLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t readLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t readLE64(const uint8_t* p) {
  return uint64_t(readLE32(p)) | (uint64_t(readLE32(p + 4)) << 32);
}

/// Explicit alpha: 4 bits per pixel, pixel 0 lowest; value * 17.
inline void explicitAlpha(uint64_t bits, uint8_t alpha[16]) {
  for (int i = 0; i < 16; ++i) alpha[i] = static_cast<uint8_t>(((bits >> (4 * i)) & 0xF) * 17);
}

/// Interpolated alpha: two end points in bytes 0 and 1, then a 3-bit index per pixel.
inline void interpolatedAlpha(uint64_t bits, uint8_t alpha[16]) {
  const int a0 = bits & 0xFF, a1 = (bits >> 8) & 0xFF;
  int table[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
  if (a0 > a1) {
    for (int i = 1; i <= 6; ++i) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i <= 4; ++i) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    table[6] = 0;
    table[7] = 255;
  }
  for (int i = 0; i < 16; ++i) alpha[i] = static_cast<uint8_t>(table[(bits >> (16 + 3 * i)) & 7]);
}

/// Writes a decoded 4x4 block (RGBA words) at block position (bx, by), clipped to the image.
inline void storeBlock(const uint8_t block[64], uint8_t* out, uint32_t width, uint32_t height,
                       uint32_t bx, uint32_t by) {
  for (uint32_t y = 0; y < 4 && by * 4 + y < height; ++y) {
    uint8_t* row = out + (size_t(by * 4 + y) * width + bx * 4) * 4;
    for (uint32_t x = 0; x < 4 && bx * 4 + x < width; ++x)
      for (int c = 0; c < 4; ++c) row[x * 4 + c] = block[(y * 4 + x) * 4 + c];
  }
}

}  // namespace blockdecode
}  // namespace ge
