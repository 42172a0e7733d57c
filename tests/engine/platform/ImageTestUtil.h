#pragma once
// Byte builders shared by the image tests.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/platform/Image.h"

namespace imagetest {

using Bytes = std::vector<uint8_t>;

inline void putLE16(Bytes& v, uint32_t x) {
  v.push_back(x & 0xFF);
  v.push_back((x >> 8) & 0xFF);
}
inline void putLE32(Bytes& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
}
inline void putLE64(Bytes& v, uint64_t x) {
  putLE32(v, uint32_t(x));
  putLE32(v, uint32_t(x >> 32));
}
inline void setLE32(Bytes& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = (x >> (8 * i)) & 0xFF;
}

/// Releases an image at the end of a scope.
struct ImageHolder {
  ge::Image* image = new ge::Image();
  ~ImageHolder() { image->release(); }
  ge::Image* operator->() const { return image; }
};

inline bool decode(ge::Image* image, const Bytes& bytes) {
  return image->initWithImageData(bytes.data(), ssize_t(bytes.size()));
}

}  // namespace imagetest
