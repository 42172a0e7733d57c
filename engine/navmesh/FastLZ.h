#pragma once
#include <cstddef>

namespace ge {
namespace fastlz {

/// Compresses length bytes of input into output, which must hold at least
/// length * 1.05 + 66 bytes. Level 1 or 2 (FastLZ's two formats); returns the compressed
/// size. Inputs of fewer than 65536 bytes are best served by level 1.
int compress(int level, const void* input, int length, void* output);
/// Level 1 below 65536 bytes, level 2 from there on.
int compress(const void* input, int length, void* output);
/// Decompresses either level (read from the first byte) into at most maxout bytes. Returns
/// the decompressed size, or -1 when the input is damaged, truncated or would overflow
/// the output. Never reads or writes outside the given ranges.
int decompress(const void* input, int length, void* output, int maxout);

}  // namespace fastlz
}  // namespace ge
