#pragma once
// Small helpers shared by the image decoders.
#include <cstdint>

namespace ge {
namespace imageinternal {

inline uint32_t readLE32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t readLE64(const unsigned char* p) {
  return uint64_t(readLE32(p)) | (uint64_t(readLE32(p + 4)) << 32);
}

/// True when width x height is a picture size the decoders accept.
inline bool pictureSizeAllowed(int64_t width, int64_t height, int64_t maxPixels) {
  return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
         width * height <= maxPixels;
}

}  // namespace imageinternal
}  // namespace ge
