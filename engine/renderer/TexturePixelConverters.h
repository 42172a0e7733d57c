#pragma once
#include <sys/types.h>

namespace ge {

/// The converters between the texture's uncompressed pixel layouts. Each turns the whole
/// pixels that dataLen bytes of the source hold (a trailing part of a pixel is not read;
/// zero or a negative length writes nothing) into as many packed target pixels. Channels
/// are narrowed by keeping their top bits; intensity from colour is
/// (299 R + 587 G + 114 B + 500) / 1000; a missing alpha is opaque. 16-bit targets are
/// machine-order words: RGB565 (R 15-11, G 10-5, B 4-0), RGBA4444 (R 15-12 ... A 3-0),
/// RGB5A1 (R 15-11, G 10-6, B 5-1, A 0).
/// @param outData [out] room for the converted pixel count times the target's bytes per
///   pixel; the caller owns both buffers. Pure functions, any thread.
/// Texture2D inherits them, so they are called as Texture2D::convertI8ToRGB888 and so on.
struct TexturePixelConverters {
  using Converter = void (*)(const unsigned char* data, ssize_t dataLen, unsigned char* outData);

  static void convertI8ToRGB888(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertI8ToRGBA8888(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertI8ToRGB565(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertI8ToRGBA4444(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertI8ToRGB5A1(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertI8ToAI88(const unsigned char* data, ssize_t dataLen, unsigned char* outData);

  static void convertAI88ToRGB888(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertAI88ToRGBA8888(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertAI88ToRGB565(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertAI88ToRGBA4444(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertAI88ToRGB5A1(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertAI88ToA8(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertAI88ToI8(const unsigned char* data, ssize_t dataLen, unsigned char* outData);

  static void convertRGB888ToRGBA8888(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGB888ToRGB565(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGB888ToI8(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGB888ToAI88(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGB888ToRGBA4444(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGB888ToRGB5A1(const unsigned char* data, ssize_t dataLen, unsigned char* outData);

  static void convertRGBA8888ToRGB888(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGBA8888ToRGB565(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGBA8888ToI8(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGBA8888ToA8(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGBA8888ToAI88(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGBA8888ToRGBA4444(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
  static void convertRGBA8888ToRGB5A1(const unsigned char* data, ssize_t dataLen, unsigned char* outData);
};

}  // namespace ge
