#pragma once
#include <cstdint>

namespace ge {

enum class ATITCDecodeFlag { ATC_RGB = 1, ATC_EXPLICIT_ALPHA = 3, ATC_INTERPOLATED_ALPHA = 5 };

/// Bytes of encoded data for a width x height level: ceil(w/4) * ceil(h/4) blocks of 8
/// (RGB) or 16 bytes.
uint64_t atcEncodedSize(uint32_t width, uint32_t height, ATITCDecodeFlag mode);

/// Decodes one ATC level into width x height RGBA8888 pixels, in rows of ceil(width/4)
/// blocks; pixels of edge blocks outside the image are dropped. `in` must hold
/// atcEncodedSize bytes.
void decodeAtc(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height,
               ATITCDecodeFlag mode);

}  // namespace ge
