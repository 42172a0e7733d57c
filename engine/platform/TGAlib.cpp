/*
 * Decodes TGA bytes into a heap-allocated record. tgaLoadBuffer reads the header, turns away types
 * it does not handle, allocates the pixels, fills them by plain copy or run-length decoding, and
 * turns top-down images bottom-up. The later steps rely on the sizes, depth and data offset that
 * the header step stored. Failures after the record is allocated are reported through its status,
 * so the caller has a record to free then too.
 */
#include "engine/platform/TGAlib.h"

#include <cstdlib>
#include <cstring>

namespace ge {
namespace {

constexpr size_t kHeaderSize = 18;

size_t imageBytes(const tImageTGA* info) {
  // At most 65535 * 65535 * 4: no overflow in 64 bits.
  return size_t(info->width) * info->height * (info->pixelDepth / 8);
}

inline void swapRedBlue(uint8_t* pixel) {
  const uint8_t t = pixel[0];
  pixel[0] = pixel[2];
  pixel[2] = t;
}

void loadRLE(const unsigned char* bytes, size_t size, tImageTGA* info) {
  // Whole bytes only: a depth of 16 gives 2, and one below 8 gives 0.
  const size_t bpp = info->pixelDepth / 8;
  const size_t total = size_t(info->width) * info->height;
  size_t pos = info->dataStart;
  uint8_t pixel[32] = {};  // up to 255 bits per pixel
  size_t pending = 0;
  bool repeat = false;
  uint8_t* out = info->imageData;
  for (size_t i = 0; i < total; ++i) {
    bool needPixel;
    if (pending > 0) {
      --pending;
      needPixel = !repeat;
    } else {
      if (pos >= size) return;
      const uint8_t count = bytes[pos++];
      repeat = count & 0x80;
      // The low seven bits hold the pixel count less one, and this pass writes the first pixel. So
      // 0x82 and one pixel yield three copies, while 0x02 is followed by three separate pixels.
      pending = count & 0x7F;
      needPixel = true;
    }
    if (needPixel) {
      // pos never exceeds size here, so the subtraction cannot wrap.
      if (size - pos < bpp) return;
      memcpy(pixel, bytes + pos, bpp);
      pos += bpp;
      // Swapped once on reading, so the copies of a repeated pixel are already in RGB order.
      if (bpp >= 3) swapRedBlue(pixel);
    }
    memcpy(out, pixel, bpp);
    out += bpp;
  }
}

}  // namespace

// Three reads, each filling what it reached before a short buffer stops it.
bool tgaLoadHeader(const unsigned char* bytes, size_t size, tImageTGA* info) {
  if (size < 3) return false;
  info->type = bytes[2];
  if (size < 17) return false;
  info->width = static_cast<uint16_t>(bytes[12] | (bytes[13] << 8));
  info->height = static_cast<uint16_t>(bytes[14] | (bytes[15] << 8));
  info->pixelDepth = bytes[16];
  if (size < kHeaderSize) return false;
  info->flipped = (bytes[17] & 0x20) ? 1 : 0;
  // The pixels follow the image ID field and, when present, the colour map.
  const uint32_t idLength = bytes[0];
  const uint32_t colourMapLength = bytes[1] == 1 ? uint32_t(bytes[5] | (bytes[6] << 8)) : 0;
  // Entry sizes in bits are rounded up to bytes: 15 gives 2. With no ID field, 256 entries of 24
  // bits put the pixels at 18 + 768 = 786.
  const uint32_t colourMapEntry = (uint32_t(bytes[7]) + 7) / 8;
  info->dataStart = kHeaderSize + idLength + colourMapLength * colourMapEntry;
  return true;
}

bool tgaLoadImageData(const unsigned char* bytes, size_t size, tImageTGA* info) {
  const size_t total = imageBytes(info);
  // The offset is tested first, so that the subtraction cannot wrap.
  if (size < info->dataStart || size - info->dataStart < total) return false;
  memcpy(info->imageData, bytes + info->dataStart, total);
  const size_t bpp = info->pixelDepth / 8;
  if (bpp >= 3)
    for (size_t i = 0; i < total; i += bpp) swapRedBlue(info->imageData + i);
  return true;
}

void tgaFlipImage(tImageTGA* info) {
  const size_t rowSize = size_t(info->width) * (info->pixelDepth / 8);
  // malloc(0) may return null, which would look like a failure; hence at least one byte.
  uint8_t* row = static_cast<uint8_t*>(malloc(rowSize ? rowSize : 1));
  // flipped stays set, which tgaLoadBuffer turns into an error status.
  if (!row) return;
  // With an odd height the middle row stays where it is.
  for (size_t y = 0; y < info->height / 2u; ++y) {
    uint8_t* a = info->imageData + y * rowSize;
    uint8_t* b = info->imageData + (info->height - 1 - y) * rowSize;
    memcpy(row, a, rowSize);
    memcpy(a, b, rowSize);
    memcpy(b, row, rowSize);
  }
  free(row);
  info->flipped = 0;
}

tImageTGA* tgaLoadBuffer(const unsigned char* bytes, size_t size) {
  if (!bytes) return nullptr;
  // Zeroed, so imageData is null on the early returns below.
  tImageTGA* info = static_cast<tImageTGA*>(calloc(1, sizeof(tImageTGA)));
  if (!info) return nullptr;
  if (!tgaLoadHeader(bytes, size, info)) {
    info->status = TGA_ERROR_MEMORY;
    return info;
  }
  if (info->type == 1) {
    info->status = TGA_ERROR_INDEXED_COLOR;
    return info;
  }
  if (info->type != 2 && info->type != 3 && info->type != 10) {
    info->status = TGA_ERROR_UNSUPPORTED_TYPE;
    return info;
  }
  // Zero-filled, so that pixels a truncated run-length stream never reaches are black.
  const size_t total = imageBytes(info);
  info->imageData = static_cast<uint8_t*>(calloc(total ? total : 1, 1));
  if (!info->imageData) {
    info->status = TGA_ERROR_MEMORY;
    return info;
  }
  if (info->type == 10) {
    loadRLE(bytes, size, info);
  } else if (!tgaLoadImageData(bytes, size, info)) {
    // The pixel buffer stays attached to the record, and the caller has to free both.
    info->status = TGA_ERROR_READING_FILE;
    return info;
  }
  info->status = TGA_OK;
  if (info->flipped) {
    tgaFlipImage(info);
    if (info->flipped) info->status = TGA_ERROR_MEMORY;
  }
  return info;
}

}  // namespace ge
