#pragma once
#include <cstdint>
#include <string>

namespace zxtest {

/// Writes to `out` a copy of the real compressed file `source` (JPEG, JPEG-LS or RLE)
/// whose header declares another image: Rows and Columns of `size`, Number of Frames
/// `frames` unless 0, and with `streamSize` the same size in the frame header of its first
/// code stream. Returns `out`, or empty on failure.
std::string forgeCompressedFile(const std::string& source, const std::string& out,
                                uint16_t size, int frames, bool streamSize);

/// The same with `frames` frames that each have a fragment: the source's first fragment
/// (patched as above), then for every further frame a fragment of its first
/// `fragmentBytes` bytes (padded to even length).
std::string forgeFramesOfFragments(const std::string& source, const std::string& out,
                                   uint16_t size, int frames, bool streamSize,
                                   size_t fragmentBytes);

}  // namespace zxtest
