/*
 * Converts packed pixel arrays between grey, alpha, RGB and RGBA byte layouts and three 16-bit
 * layouts. Each public function only chooses the source and target pixel sizes and a small lambda,
 * and eachPixel walks both buffers with them. The lambdas take grey values from intensity, pack
 * channels with rgb565, rgba4444 or rgb5a1, and store the packed result through putWord. No state
 * is kept between calls.
 */
#include "engine/renderer/TexturePixelConverters.h"

#include <cstdint>
#include <cstring>

namespace ge {

namespace {

// One loop per converter: the per-pixel step is a lambda, inlined into it.
template <int InBytes, int OutBytes, class Step>
inline void eachPixel(const unsigned char* in, ssize_t len, unsigned char* out, Step step) {
  if (len < InBytes) return;
  // The division drops the remainder: 10 bytes of RGB888 give 3 pixels, and the last byte stays
  // unread.
  const ssize_t count = len / InBytes;
  // Where OutBytes exceeds InBytes the writes overtake the reads, so a widening conversion in
  // place would destroy source pixels before they are read.
  for (ssize_t i = 0; i < count; ++i, in += InBytes, out += OutBytes) step(in, out);
}

// The weights add up to 1000 and the 500 rounds to nearest, so white gives 255500 / 1000 = 255 and
// the result fits a byte. Pure green gives (149685 + 500) / 1000 = 150, and a grey pixel keeps its
// exact value.
inline unsigned intensity(unsigned r, unsigned g, unsigned b) {
  return (299 * r + 587 * g + 114 * b + 500) / 1000;
}

// 16-bit words in the machine's own byte order.
inline void putWord(unsigned char* out, unsigned v) {
  // The copy through memcpy works for an out pointer at an odd address, where a direct 16-bit
  // store would need alignment.
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(out, &w, 2);
}

// Channels must be 0 to 255, or their high bits would run into the neighbouring field. For example
// (255, 128, 0) becomes 31, 32 and 0, which pack to 0xFC00.
inline unsigned rgb565(unsigned r, unsigned g, unsigned b) {
  return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}
// One hex digit per channel: (255, 128, 0, 255) packs to 0xF80F.
inline unsigned rgba4444(unsigned r, unsigned g, unsigned b, unsigned a) {
  return ((r >> 4) << 12) | ((g >> 4) << 8) | ((b >> 4) << 4) | (a >> 4);
}
// Alpha shrinks to a single bit that is set from 128 upwards, so 127 becomes fully transparent and
// 128 fully opaque.
inline unsigned rgb5a1(unsigned r, unsigned g, unsigned b, unsigned a) {
  return ((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | (a >> 7);
}

using UC = unsigned char;

}  // namespace

using TPC = TexturePixelConverters;

void TPC::convertI8ToRGB888(const UC* data, ssize_t len, UC* out) {
  eachPixel<1, 3>(data, len, out, [](const UC* p, UC* o) { o[0] = o[1] = o[2] = p[0]; });
}
void TPC::convertI8ToRGBA8888(const UC* data, ssize_t len, UC* out) {
  eachPixel<1, 4>(data, len, out, [](const UC* p, UC* o) {
    o[0] = o[1] = o[2] = p[0];
    o[3] = 255;
  });
}
// Green keeps one bit more than red and blue, so a grey of 100 is stored as 12, 25, 12.
void TPC::convertI8ToRGB565(const UC* data, ssize_t len, UC* out) {
  eachPixel<1, 2>(data, len, out, [](const UC* p, UC* o) { putWord(o, rgb565(p[0], p[0], p[0])); });
}
// The constant alpha fills the low four bits: a grey of 100 gives 0x666F.
void TPC::convertI8ToRGBA4444(const UC* data, ssize_t len, UC* out) {
  eachPixel<1, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgba4444(p[0], p[0], p[0], 255)); });
}
void TPC::convertI8ToRGB5A1(const UC* data, ssize_t len, UC* out) {
  eachPixel<1, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgb5a1(p[0], p[0], p[0], 255)); });
}
// Byte 0 holds the intensity and byte 1 the alpha; the AI88 readers below rely on the same order.
void TPC::convertI8ToAI88(const UC* data, ssize_t len, UC* out) {
  eachPixel<1, 2>(data, len, out, [](const UC* p, UC* o) {
    o[0] = p[0];
    o[1] = 255;
  });
}

// The alpha in p[1] is dropped and not multiplied into the grey.
void TPC::convertAI88ToRGB888(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 3>(data, len, out, [](const UC* p, UC* o) { o[0] = o[1] = o[2] = p[0]; });
}
void TPC::convertAI88ToRGBA8888(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 4>(data, len, out, [](const UC* p, UC* o) {
    o[0] = o[1] = o[2] = p[0];
    o[3] = p[1];
  });
}
void TPC::convertAI88ToRGB565(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 2>(data, len, out, [](const UC* p, UC* o) { putWord(o, rgb565(p[0], p[0], p[0])); });
}
// Alpha loses its low four bits like the colour does, so 200 is stored as 12.
void TPC::convertAI88ToRGBA4444(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgba4444(p[0], p[0], p[0], p[1])); });
}
void TPC::convertAI88ToRGB5A1(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgb5a1(p[0], p[0], p[0], p[1])); });
}
// The counterpart of convertAI88ToI8: this one keeps byte 1 and the other keeps byte 0.
void TPC::convertAI88ToA8(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 1>(data, len, out, [](const UC* p, UC* o) { o[0] = p[1]; });
}
void TPC::convertAI88ToI8(const UC* data, ssize_t len, UC* out) {
  eachPixel<2, 1>(data, len, out, [](const UC* p, UC* o) { o[0] = p[0]; });
}

void TPC::convertRGB888ToRGBA8888(const UC* data, ssize_t len, UC* out) {
  eachPixel<3, 4>(data, len, out, [](const UC* p, UC* o) {
    o[0] = p[0];
    o[1] = p[1];
    o[2] = p[2];
    o[3] = 255;
  });
}
void TPC::convertRGB888ToRGB565(const UC* data, ssize_t len, UC* out) {
  eachPixel<3, 2>(data, len, out, [](const UC* p, UC* o) { putWord(o, rgb565(p[0], p[1], p[2])); });
}
void TPC::convertRGB888ToI8(const UC* data, ssize_t len, UC* out) {
  eachPixel<3, 1>(data, len, out,
                  [](const UC* p, UC* o) { o[0] = static_cast<UC>(intensity(p[0], p[1], p[2])); });
}
void TPC::convertRGB888ToAI88(const UC* data, ssize_t len, UC* out) {
  eachPixel<3, 2>(data, len, out, [](const UC* p, UC* o) {
    o[0] = static_cast<UC>(intensity(p[0], p[1], p[2]));
    o[1] = 255;
  });
}
void TPC::convertRGB888ToRGBA4444(const UC* data, ssize_t len, UC* out) {
  eachPixel<3, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgba4444(p[0], p[1], p[2], 255)); });
}
void TPC::convertRGB888ToRGB5A1(const UC* data, ssize_t len, UC* out) {
  eachPixel<3, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgb5a1(p[0], p[1], p[2], 255)); });
}

// Alpha is ignored, so a fully transparent pixel comes out with whatever colour its bytes hold.
void TPC::convertRGBA8888ToRGB888(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 3>(data, len, out, [](const UC* p, UC* o) {
    o[0] = p[0];
    o[1] = p[1];
    o[2] = p[2];
  });
}
void TPC::convertRGBA8888ToRGB565(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 2>(data, len, out, [](const UC* p, UC* o) { putWord(o, rgb565(p[0], p[1], p[2])); });
}
void TPC::convertRGBA8888ToI8(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 1>(data, len, out,
                  [](const UC* p, UC* o) { o[0] = static_cast<UC>(intensity(p[0], p[1], p[2])); });
}
void TPC::convertRGBA8888ToA8(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 1>(data, len, out, [](const UC* p, UC* o) { o[0] = p[3]; });
}
// Intensity comes from the colour bytes alone, and alpha is carried over unscaled in its own byte.
void TPC::convertRGBA8888ToAI88(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 2>(data, len, out, [](const UC* p, UC* o) {
    o[0] = static_cast<UC>(intensity(p[0], p[1], p[2]));
    o[1] = p[3];
  });
}
void TPC::convertRGBA8888ToRGBA4444(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgba4444(p[0], p[1], p[2], p[3])); });
}
void TPC::convertRGBA8888ToRGB5A1(const UC* data, ssize_t len, UC* out) {
  eachPixel<4, 2>(data, len, out,
                  [](const UC* p, UC* o) { putWord(o, rgb5a1(p[0], p[1], p[2], p[3])); });
}

}  // namespace ge
