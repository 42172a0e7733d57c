#pragma once
#include <cstdint>

namespace ge {

/// True for 1, 2, 4, 8, ...
inline bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

/// Bytes of PVRTC data for a width x height level: one 8-byte word per block of 4x4
/// (4 bits per pixel) or 8x4 pixels (2 bits per pixel), at least 2 x 2 blocks.
uint64_t pvrtcEncodedSize(uint32_t width, uint32_t height, bool twoBitMode);

/// Decodes a whole PVRTC level (8-byte little-endian words in twiddled block order) into
/// width x height RGBA8888 pixels. width and height must be powers of two and `in` must
/// hold pvrtcEncodedSize bytes; other sizes decode nothing and return false.
bool decodePvrtc(const uint8_t* in, uint32_t width, uint32_t height, uint8_t* out,
                 bool twoBitMode);

}  // namespace ge
