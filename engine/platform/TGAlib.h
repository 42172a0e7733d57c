#pragma once
#include <cstddef>
#include <cstdint>

namespace ge {

enum {
  TGA_OK = 0,
  TGA_ERROR_READING_FILE = 2,
  TGA_ERROR_INDEXED_COLOR = 3,
  TGA_ERROR_MEMORY = 4,
  TGA_ERROR_UNSUPPORTED_TYPE = 5,
};

/// A decoded Truevision TGA image. Allocated with malloc by tgaLoadBuffer; the caller
/// frees imageData (unless it takes it) and the record with free.
struct tImageTGA {
  int32_t status;
  uint8_t type;
  uint8_t pixelDepth;     ///< bits per pixel; bytes per pixel = pixelDepth / 8
  uint16_t width;
  uint16_t height;
  uint8_t* imageData;     ///< width * height * bytes per pixel, bottom row first on TGA_OK
  int32_t flipped;        ///< 1 while the rows are in top-down order
  uint32_t dataStart;     ///< offset of the first pixel byte (after the ID and colour map)
};

/// Decodes the bytes of a TGA file of type 2 (true colour), 3 (grey) or 10 (run-length
/// true colour). @return null only when bytes is null; otherwise a record whose status
/// says how decoding went. A truncated run-length stream is not an error: the pixels it
/// never reaches stay zero.
tImageTGA* tgaLoadBuffer(const unsigned char* bytes, size_t size);

/// Reads the 18-byte header into the record. @return false when it is not all there; the
/// type is still filled from 3 bytes on, width, height and depth from 17 on.
bool tgaLoadHeader(const unsigned char* bytes, size_t size, tImageTGA* info);
/// Copies the uncompressed pixels into info->imageData (which holds width * height *
/// bytes per pixel), swapping BGR(A) to RGB(A) at 24 bits and more.
/// @return false when the buffer does not hold all of them.
bool tgaLoadImageData(const unsigned char* bytes, size_t size, tImageTGA* info);
/// Reverses the row order and clears flipped; changes nothing when out of memory.
void tgaFlipImage(tImageTGA* info);

}  // namespace ge
