// Saving RGB888 and RGBA8888 images as PNG and JPEG. The file is encoded in memory and
// then written atomically, so a failure never leaves a partial file behind.
#include <png.h>
#include <setjmp.h>
#include <stdio.h>

#include <cstdlib>
#include <cstring>

#include "engine/base/Data.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Image.h"

extern "C" {
#include <jpeglib.h>
}

namespace ge {

using PF = PixelFormat;

namespace {

// A growing malloc'd buffer that libpng writes into.
struct PngSink {
  unsigned char* bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
};

// libpng hands over the encoded file in pieces. Each piece is appended at size, and the buffer
// grows first when the piece does not fit, so size never exceeds capacity.
void pngWriteCallback(png_structp png, png_bytep in, png_size_t length) {
  PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->size + length > sink->capacity) {
    // Capacity starts at 65536 and doubles until the piece fits: a first piece of 70000 bytes
    // gives 131072. Doubling keeps the number of reallocations small.
    size_t capacity = sink->capacity ? sink->capacity * 2 : 65536;
    while (capacity < sink->size + length) capacity *= 2;
    unsigned char* grown = static_cast<unsigned char*>(realloc(sink->bytes, capacity));
    // A failed realloc leaves the old block allocated and still held by sink->bytes, so the error
    // branch in saveImageToPNG can free it. png_error does not return.
    if (!grown) png_error(png, "out of memory");
    sink->bytes = grown;
    sink->capacity = capacity;
  }
  memcpy(sink->bytes + sink->size, in, length);
  sink->size += length;
}

void pngFlushCallback(png_structp) {}
void pngSilentWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return; this jump lands in the setjmp branch of
// saveImageToPNG, which cleans up.
void pngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct JpegErrorManager {
  // Must stay the first member: the library only knows a pointer to pub, and jpegErrorExit casts
  // that pointer back to the whole struct to reach jump.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
void jpegSilentMessage(j_common_ptr) {}

// Writes the malloc'd bytes (taken over) to the file atomically.
bool writeFile(const std::string& path, unsigned char* bytes, size_t size) {
  Data data;
  data.fastSet(bytes, ssize_t(size));
  FileUtils* files = FileUtils::getInstance();
  return files && files->writeDataToFile(data, path);
}

}  // namespace

bool Image::saveToFile(const std::string& filename, bool toRGB) {
  // The encoders repeat none of these checks. They count on uncompressed 8-bit RGB or RGBA pixels,
  // a non-null data_ and positive dimensions.
  if (hasCompressedData() || (renderFormat_ != PF::RGB888 && renderFormat_ != PF::RGBA8888))
    return false;
  if (!data_ || width_ <= 0 || height_ <= 0) return false;
  FileUtils* files = FileUtils::getInstance();
  if (!files) return false;
  const std::string extension = files->getFileExtension(filename);
  const std::string path = files->getSuitableFOpen(filename);
  if (extension == ".png") return saveImageToPNG(path, toRGB);
  if (extension == ".jpg") return saveImageToJPG(path);
  return false;
}

bool Image::saveImageToPNG(const std::string& filePath, bool toRGB) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError,
                                            pngSilentWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  PngSink sink;
  // These pointers change after setjmp. Without volatile their values would be indeterminate after
  // a longjmp, and the error branch could free the wrong address. They start as null because free
  // accepts null.
  unsigned char* volatile rgb = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
    free(rgb);
    free(sink.bytes);
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, pngWriteCallback, pngFlushCallback);
  const bool alpha = hasAlpha();
  // Alpha is written only when the image has it and the caller did not ask for RGB. The header
  // fixes this choice, so the rows passed later must have the same layout.
  const bool writeAlpha = alpha && !toRGB;
  png_set_IHDR(png, info, png_uint_32(width_), png_uint_32(height_), 8,
               writeAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // No palette or suggested-palette chunk: an RGB image has nothing to put in one.
  png_write_info(png, info);

  rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * size_t(height_)));
  if (!rows) png_error(png, "out of memory");
  const unsigned char* source = data_;
  // Rows are tightly packed: 100 pixels take 400 bytes with alpha and 300 without.
  size_t rowBytes = size_t(width_) * (alpha ? 4 : 3);
  if (alpha && toRGB) {
    rgb = static_cast<unsigned char*>(malloc(size_t(width_) * height_ * 3));
    if (!rgb) png_error(png, "out of memory");
    const unsigned char* p = data_;
    unsigned char* q = rgb;
    // Copies three of every four bytes; the alpha value is dropped, not blended into the colors.
    // The 64-bit counter keeps the pixel count from overflowing an int.
    for (int64_t i = 0; i < int64_t(width_) * height_; ++i, p += 4, q += 3) {
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
    source = rgb;
    rowBytes = size_t(width_) * 3;
  }
  // The row table only points into source, so data_ or the rgb copy has to stay in place until the
  // image is written. The cast is there for libpng's parameter type.
  for (int y = 0; y < height_; ++y) rows[y] = const_cast<png_bytep>(source + y * rowBytes);
  png_write_image(png, rows);
  png_write_end(png, info);
  free(rows);
  // Cleared after freeing, so that a later jump to the error branch could not free the block a
  // second time.
  rows = nullptr;
  free(rgb);
  rgb = nullptr;
  png_destroy_write_struct(&png, &info);
  // sink.bytes is not freed here because writeFile takes it over.
  return writeFile(filePath, sink.bytes, sink.size);
}

bool Image::saveImageToJPG(const std::string& filePath) {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  // The default handler ends the process; this one jumps back so that the save just returns false.
  err.pub.error_exit = jpegErrorExit;
  err.pub.output_message = jpegSilentMessage;
  // The library keeps sink.bytes current as it grows the buffer.
  struct {
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
  } sink;
  unsigned char* volatile rgbRow = nullptr;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(sink.bytes);
    free(rgbRow);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &sink.bytes, &sink.size);
  cinfo.image_width = JDIMENSION(width_);
  cinfo.image_height = JDIMENSION(height_);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first. They also reset the quantization
  // tables, so the quality has to come after them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);

  const bool alpha = hasAlpha();
  // JPEG has no alpha channel. RGBA rows are squeezed to RGB one at a time through a single row
  // buffer, which avoids a second copy of the whole picture.
  if (alpha) {
    rgbRow = static_cast<unsigned char*>(malloc(size_t(width_) * 3));
    if (!rgbRow) {
      jpeg_abort_compress(&cinfo);
      jpeg_destroy_compress(&cinfo);
      free(sink.bytes);
      return false;
    }
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row;
    if (alpha) {
      // Row offset in bytes: with a width of 10, scanline 2 starts at 2 * 10 * 4 = 80.
      const unsigned char* p = data_ + size_t(cinfo.next_scanline) * width_ * 4;
      for (int x = 0; x < width_; ++x) {
        rgbRow[x * 3] = p[x * 4];
        rgbRow[x * 3 + 1] = p[x * 4 + 1];
        rgbRow[x * 3 + 2] = p[x * 4 + 2];
      }
      row = rgbRow;
    } else {
      row = data_ + size_t(cinfo.next_scanline) * width_ * 3;
    }
    // Advances cinfo.next_scanline, which is what ends the loop.
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last compressed bytes, so sink.size is final only after this call.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  free(rgbRow);
  return writeFile(filePath, sink.bytes, sink.size);
}

}  // namespace ge
