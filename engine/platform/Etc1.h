#pragma once
#include <cstdint>

namespace ge {

/// Decodes ETC1 blocks (8 bytes per 4x4 pixels, row by row over the size rounded up to
/// whole blocks) into pixels; only pixels inside width x height are written, at
/// out + y * stride + x * pixelSize. pixelSize 3 writes R, G, B; 2 writes a little-endian
/// RGB565 word. The input must hold ceil(width/4) * ceil(height/4) * 8 bytes.
/// @return 0, or -1 (nothing written) when pixelSize is neither 2 nor 3.
int decodeEtc1Image(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height,
                    uint32_t pixelSize, uint32_t stride);

/// Size of the 16-byte PKM header that precedes the blocks.
constexpr int kPkmHeaderSize = 16;

/// True for "PKM " "10", data type 0 and padded sizes at least the real ones and less
/// than 4 above them. The header must hold kPkmHeaderSize bytes.
bool pkmHeaderValid(const uint8_t* header);
uint32_t pkmWidth(const uint8_t* header);
uint32_t pkmHeight(const uint8_t* header);

}  // namespace ge
