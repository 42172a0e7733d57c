/*
 * Checks the pixel format converters in three ways: against values worked out by hand, against
 * lengths that do not end on a whole pixel, and against a slow reference on random data. The
 * reference describes each format by a small layout record and converts one pixel at a time
 * through 8-bit red, green, blue and alpha. A last test goes through the texture's own conversion
 * call and shows who owns the buffer it gives back.
 */
#include "engine/renderer/TexturePixelConverters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/renderer/Texture2D.h"

namespace {

using Bytes = std::vector<unsigned char>;
using ge::Texture2D;
using Converter = ge::TexturePixelConverters::Converter;

// A 16-bit word in machine order, as the converters store it.
Bytes word(uint16_t w) {
  Bytes b(2);
  // Copied as memory instead of being split by shifts, so the expected bytes follow the machine's
  // byte order just as a stored 16-bit value does.
  std::memcpy(b.data(), &w, 2);
  return b;
}

Bytes run(Converter convert, const Bytes& in, ssize_t len, size_t outSize) {
  // The caller passes the exact output size, and the four extra bytes must still be 0xEE
  // afterwards.
  Bytes out(outSize + 4, 0xEE);  // guard bytes show writes past the converted pixels
  convert(in.data(), len, out.data());
  return out;
}

TEST(TexturePixelConverters, WorkedValues) {
  // Packing keeps the high bits of each channel: 200 gives 25, 50 and 25 for RGB565, which is
  // 0xC800 + 0x0640 + 0x19 = 0xCE59. Grey is weighted and rounded: (10, 20, 30) gives (2990 +
  // 11740 + 3420 + 500) / 1000 = 18. The entry that spells out 0x59, 0xCE holds on a little-endian
  // machine only. One-bit alpha is the top bit, hence the pair 127 and 128.
  const struct {
    const char* name;
    Converter convert;
    Bytes in;
    Bytes out;
  } cases[] = {
      {"I8 200 as RGB565", Texture2D::convertI8ToRGB565, {200}, word(0xCE59)},
      {"I8 200 as RGB565 bytes", Texture2D::convertI8ToRGB565, {200}, {0x59, 0xCE}},
      {"RGB888 red as I8", Texture2D::convertRGB888ToI8, {255, 0, 0}, {76}},
      {"RGB888 white as I8", Texture2D::convertRGB888ToI8, {255, 255, 255}, {255}},
      {"RGB888 (10,20,30) as I8", Texture2D::convertRGB888ToI8, {10, 20, 30}, {18}},
      {"RGBA8888 as RGBA4444", Texture2D::convertRGBA8888ToRGBA4444, {0x12, 0x34, 0x56, 0x78},
       word(0x1357)},
      {"RGB888 (255,128,64) as RGB5A1", Texture2D::convertRGB888ToRGB5A1, {255, 128, 64},
       word(0xFC11)},
      {"alpha 127 as RGB5A1", Texture2D::convertRGBA8888ToRGB5A1, {0, 0, 0, 127}, word(0x0000)},
      {"alpha 128 as RGB5A1", Texture2D::convertRGBA8888ToRGB5A1, {0, 0, 0, 128}, word(0x0001)},
      {"alpha 0x78 as RGBA4444", Texture2D::convertRGBA8888ToRGBA4444, {0, 0, 0, 0x78},
       word(0x0007)},
      {"I8 7 as AI88", Texture2D::convertI8ToAI88, {7}, {7, 255}},
      {"I8 as RGBA4444 opaque", Texture2D::convertI8ToRGBA4444, {0xFF}, word(0xFFFF)},
      {"I8 as RGB5A1 opaque", Texture2D::convertI8ToRGB5A1, {0}, word(0x0001)},
      {"AI88 as A8", Texture2D::convertAI88ToA8, {9, 77}, {77}},
      {"AI88 as RGBA8888", Texture2D::convertAI88ToRGBA8888, {9, 77}, {9, 9, 9, 77}},
      {"RGBA8888 as AI88", Texture2D::convertRGBA8888ToAI88, {255, 0, 0, 5}, {76, 5}},
      {"RGB888 as RGBA8888", Texture2D::convertRGB888ToRGBA8888, {1, 2, 3}, {1, 2, 3, 255}},
  };
  for (const auto& c : cases) {
    const Bytes out = run(c.convert, c.in, static_cast<ssize_t>(c.in.size()), c.out.size());
    // The guard bytes are cut off before comparing; the first of them is checked on its own below.
    EXPECT_EQ(c.out, Bytes(out.begin(), out.begin() + c.out.size())) << c.name;
    EXPECT_EQ(0xEE, out[c.out.size()]) << c.name << ": wrote past the pixel";
  }
}

// A length is rounded down to whole source pixels: 10 bytes of RGBA8888 are 2 pixels and give 6
// bytes of RGB888, while 2 bytes of RGB888 are none. Zero and negative lengths must write nothing,
// so a converter cannot treat the length as unsigned.
TEST(TexturePixelConverters, WholePixelsOnly) {
  const struct {
    const char* name;
    Converter convert;
    ssize_t len;
    size_t written;  // bytes of output
  } cases[] = {
      {"RGBA8888 10 bytes: 2 pixels", Texture2D::convertRGBA8888ToRGB888, 10, 6},
      {"RGB888 2 bytes: none", Texture2D::convertRGB888ToRGBA8888, 2, 0},
      {"AI88 5 bytes: 2 pixels", Texture2D::convertAI88ToRGBA8888, 5, 8},
      {"zero length", Texture2D::convertI8ToRGBA8888, 0, 0},
      {"negative length", Texture2D::convertI8ToRGBA8888, -4, 0},
  };
  // Converted bytes come out as 0x40, or as 255 for an added alpha, and so cannot be mistaken for
  // the 0xEE filling that marks where writing stopped.
  const Bytes in(16, 0x40);
  for (const auto& c : cases) {
    Bytes out(32, 0xEE);
    c.convert(in.data(), c.len, out.data());
    size_t written = 0;
    while (written < out.size() && out[written] != 0xEE) ++written;
    EXPECT_EQ(c.written, written) << c.name;
  }
}

// The reference: each layout described by its channels, one plain loop per pixel.
struct Layout {
  int bytes;
  bool word;         // a 16-bit word of packed channels
  int bits[4];       // R, G, B, A widths (0 = absent); I8/AI88 use R for intensity
  int shift[4];      // bit positions inside the word
  bool grey;         // intensity layout
};

const Layout kI8{1, false, {8, 0, 0, 0}, {}, true};
const Layout kAI88{2, false, {8, 0, 0, 8}, {}, true};
// Not a grey layout although it is one byte: its red width of 0 is what sends it to the alpha-only
// branch of referencePixel.
const Layout kA8{1, false, {0, 0, 0, 8}, {}, false};
const Layout kRGB888{3, false, {8, 8, 8, 0}, {}, false};
const Layout kRGBA8888{4, false, {8, 8, 8, 8}, {}, false};
// Red fills bits 11 to 15, green 5 to 10 and blue 0 to 4. The alpha width of 0 makes the packing
// loop skip it, so its shift has no effect.
const Layout kRGB565{2, true, {5, 6, 5, 0}, {11, 5, 0, 0}, false};
const Layout kRGBA4444{2, true, {4, 4, 4, 4}, {12, 8, 4, 0}, false};
const Layout kRGB5A1{2, true, {5, 5, 5, 1}, {11, 6, 1, 0}, false};

// The source is read byte by byte, so from must be one of the unpacked layouts with colour or
// intensity; packed words and alpha alone serve as targets. Both pointers must have room for a
// whole pixel of their layout.
void referencePixel(const Layout& from, const Layout& to, const unsigned char* p, unsigned char* o) {
  unsigned r, g, b, a;
  if (from.grey) {
    r = g = b = p[0];
    // A format without alpha counts as opaque. The test also keeps the read inside the pixel, as
    // I8 has no second byte.
    a = from.bits[3] ? p[1] : 255;
  } else {
    r = p[0];
    g = p[1];
    b = p[2];
    a = from.bits[3] ? p[3] : 255;
  }
  // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (76245 + 500) / 1000
  // = 76. A grey source is passed on unchanged, which the formula would give as well.
  const unsigned luma = from.grey ? r : (299 * r + 587 * g + 114 * b + 500) / 1000;
  if (to.word) {
    const unsigned ch[4] = {r, g, b, a};
    unsigned w = 0;
    // Each channel is cut to its top bits and moved into place. For (255, 128, 64) as RGB5A1 that
    // is 31 << 11, 16 << 6 and 8 << 1, plus the alpha bit 1, together 0xFC11. Nothing is rounded.
    for (int k = 0; k < 4; ++k)
      if (to.bits[k]) w |= (ch[k] >> (8 - to.bits[k])) << to.shift[k];
    const uint16_t w16 = static_cast<uint16_t>(w);
    // The output is a plain byte pointer, so copying avoids any demand on its alignment.
    std::memcpy(o, &w16, 2);
  } else if (to.grey) {
    o[0] = static_cast<unsigned char>(luma);
    if (to.bits[3]) o[1] = static_cast<unsigned char>(a);
  } else if (to.bits[0] == 0) {
    o[0] = static_cast<unsigned char>(a);
  } else {
    o[0] = static_cast<unsigned char>(r);
    o[1] = static_cast<unsigned char>(g);
    o[2] = static_cast<unsigned char>(b);
    if (to.bits[3]) o[3] = static_cast<unsigned char>(a);
  }
}

TEST(TexturePixelConverters, AgreeWithReferenceOnRandomImage) {
  const struct {
    const char* name;
    Converter convert;
    const Layout& from;
    const Layout& to;
  } cases[] = {
      {"I8>RGB888", Texture2D::convertI8ToRGB888, kI8, kRGB888},
      {"I8>RGBA8888", Texture2D::convertI8ToRGBA8888, kI8, kRGBA8888},
      {"I8>RGB565", Texture2D::convertI8ToRGB565, kI8, kRGB565},
      {"I8>RGBA4444", Texture2D::convertI8ToRGBA4444, kI8, kRGBA4444},
      {"I8>RGB5A1", Texture2D::convertI8ToRGB5A1, kI8, kRGB5A1},
      {"I8>AI88", Texture2D::convertI8ToAI88, kI8, kAI88},
      {"AI88>RGB888", Texture2D::convertAI88ToRGB888, kAI88, kRGB888},
      {"AI88>RGBA8888", Texture2D::convertAI88ToRGBA8888, kAI88, kRGBA8888},
      {"AI88>RGB565", Texture2D::convertAI88ToRGB565, kAI88, kRGB565},
      {"AI88>RGBA4444", Texture2D::convertAI88ToRGBA4444, kAI88, kRGBA4444},
      {"AI88>RGB5A1", Texture2D::convertAI88ToRGB5A1, kAI88, kRGB5A1},
      {"AI88>A8", Texture2D::convertAI88ToA8, kAI88, kA8},
      {"AI88>I8", Texture2D::convertAI88ToI8, kAI88, kI8},
      {"RGB888>RGBA8888", Texture2D::convertRGB888ToRGBA8888, kRGB888, kRGBA8888},
      {"RGB888>RGB565", Texture2D::convertRGB888ToRGB565, kRGB888, kRGB565},
      {"RGB888>I8", Texture2D::convertRGB888ToI8, kRGB888, kI8},
      {"RGB888>AI88", Texture2D::convertRGB888ToAI88, kRGB888, kAI88},
      {"RGB888>RGBA4444", Texture2D::convertRGB888ToRGBA4444, kRGB888, kRGBA4444},
      {"RGB888>RGB5A1", Texture2D::convertRGB888ToRGB5A1, kRGB888, kRGB5A1},
      {"RGBA8888>RGB888", Texture2D::convertRGBA8888ToRGB888, kRGBA8888, kRGB888},
      {"RGBA8888>RGB565", Texture2D::convertRGBA8888ToRGB565, kRGBA8888, kRGB565},
      {"RGBA8888>I8", Texture2D::convertRGBA8888ToI8, kRGBA8888, kI8},
      {"RGBA8888>A8", Texture2D::convertRGBA8888ToA8, kRGBA8888, kA8},
      {"RGBA8888>AI88", Texture2D::convertRGBA8888ToAI88, kRGBA8888, kAI88},
      {"RGBA8888>RGBA4444", Texture2D::convertRGBA8888ToRGBA4444, kRGBA8888, kRGBA4444},
      {"RGBA8888>RGB5A1", Texture2D::convertRGBA8888ToRGB5A1, kRGBA8888, kRGB5A1},
  };
  // 65,536 pixels give a converter that handles several pixels at a time plenty of data for its
  // main loop.
  constexpr int kPixels = 256 * 256;
  // A fixed seed makes the engine produce the same sequence in each run, so a failure can be
  // repeated.
  std::mt19937 rng(301);
  // Sized for four bytes a pixel, the widest source. Narrower formats read just the first part of
  // the same bytes, such as 196,608 of 262,144 for RGB888.
  Bytes image(kPixels * 4);
  for (auto& byte : image) byte = static_cast<unsigned char>(rng());
  for (const auto& c : cases) {
    const ssize_t len = static_cast<ssize_t>(kPixels) * c.from.bytes;
    Bytes got(static_cast<size_t>(kPixels) * c.to.bytes), want(got.size());
    // Converted in one call, while the reference goes pixel by pixel, with each side stepping by
    // its own pixel size.
    c.convert(image.data(), len, got.data());
    for (int i = 0; i < kPixels; ++i)
      referencePixel(c.from, c.to, &image[i * c.from.bytes], &want[i * c.to.bytes]);
    EXPECT_EQ(want, got) << c.name;
  }
}

// The texture's format conversion takes the same converters.
TEST(TexturePixelConverters, TextureConversionUsesThem) {
  // Two RGB888 pixels: the (10, 20, 30) and the pure red whose greys, 18 and 76, were worked out
  // above.
  const Bytes in = {10, 20, 30, 255, 0, 0};
  unsigned char* out = nullptr;
  ssize_t outLen = 0;
  EXPECT_EQ(Texture2D::PixelFormat::I8,
            Texture2D::convertDataToFormat(in.data(), 6, Texture2D::PixelFormat::RGB888,
                                           Texture2D::PixelFormat::I8, &out, &outLen));
  ASSERT_EQ(2, outLen);
  EXPECT_EQ(18, out[0]);
  EXPECT_EQ(76, out[1]);
  // After a real conversion the result is a new buffer that belongs to the caller and has to be
  // given back with free.
  free(out);
  EXPECT_EQ(Texture2D::PixelFormat::RGB888,
            Texture2D::convertDataToFormat(in.data(), 6, Texture2D::PixelFormat::RGB888,
                                           Texture2D::PixelFormat::A8, &out, &outLen))
      << "no converter from RGB888 to A8";
  // Without a converter the source format is returned and out points at the input itself. Nothing
  // was allocated, so a caller must compare the pointers before freeing.
  EXPECT_EQ(in.data(), out);
}

}  // namespace
