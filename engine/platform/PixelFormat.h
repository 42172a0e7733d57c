#pragma once
#include <cstdint>
#include <map>

namespace ge {

/// The pixel formats of decoded images and textures.
enum class PixelFormat : int32_t {
  NONE = -1,
  AUTO = 0,
  BGRA8888 = 1,
  RGBA8888 = 2,
  RGB888 = 3,
  RGB565 = 4,
  A8 = 5,
  I8 = 6,
  AI88 = 7,
  RGBA4444 = 8,
  RGB5A1 = 9,
  PVRTC4 = 10,
  PVRTC4A = 11,
  PVRTC2 = 12,
  PVRTC2A = 13,
  ETC = 14,
  S3TC_DXT1 = 15,
  S3TC_DXT3 = 16,
  S3TC_DXT5 = 17,
  ATC_RGB = 18,
  ATC_EXPLICIT_ALPHA = 19,
  ATC_INTERPOLATED_ALPHA = 20,
  I16 = 21,  ///< 16-bit luminance, two bytes a pixel in the machine's order
};

/// GL description of one uploadable format.
struct PixelFormatInfo {
  uint32_t internalFormat;
  uint32_t format;
  uint32_t type;
  int bpp;
  bool compressed;
  bool alpha;
};
using PixelFormatInfoMap = std::map<PixelFormat, PixelFormatInfo>;

/// One mipmap level: its bytes and their length.
struct MipmapInfo {
  unsigned char* address = nullptr;
  int len = 0;
};

/// The 13 uploadable formats; built before main, read-only afterwards (any thread).
const PixelFormatInfoMap& pixelFormatInfoMap();
/// The format's row, or null when it has none (PVRTC, ETC, ATC, NONE, AUTO).
const PixelFormatInfo* findPixelFormatInfo(PixelFormat format);

}  // namespace ge
