#pragma once
#include <cstdint>

namespace ge {

enum class S3TCDecodeFlag { DXT1 = 1, DXT3 = 3, DXT5 = 5 };

/// Bytes of encoded data for a width x height level: ceil(w/4) * ceil(h/4) blocks of 8
/// (DXT1) or 16 bytes.
uint64_t s3tcEncodedSize(uint32_t width, uint32_t height, S3TCDecodeFlag mode);

/// Decodes one S3TC level into width x height RGBA8888 pixels (bytes R, G, B, A).
/// Blocks are read in rows of ceil(width/4); pixels of edge blocks that fall outside the
/// image are dropped. `in` must hold s3tcEncodedSize bytes.
void decodeS3tc(const uint8_t* in, uint8_t* out, uint32_t width, uint32_t height,
                S3TCDecodeFlag mode);

}  // namespace ge
