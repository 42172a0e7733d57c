// PNG, JPEG, TIFF and WebP decoding through their libraries.
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdlib>
#include <cstring>

#include "engine/platform/Image.h"
#include "engine/platform/ImageInternal.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace ge {

using imageinternal::pictureSizeAllowed;
using PF = PixelFormat;

namespace {

// ---- PNG ----

struct PngSource {
  const unsigned char* data;
  size_t size;
  // Next unread byte. It never passes size, so size - offset cannot wrap below zero.
  size_t offset;
};

// Serves libpng's reads from memory. A request for more than the bytes left, as in a truncated
// file, goes to png_error, which does not return, so the copy below it is never reached with a bad
// length.
void pngReaderCallback(png_structp png, png_bytep out, png_size_t length) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "pngReaderCallback failed");
  memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// A warning leaves the decode running; its text is dropped.
void pngSilentWarning(png_structp, png_const_charp) {}
// Ends the decode through the jump buffer without printing anything.
void pngSilentError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// ---- JPEG ----

struct JpegErrorManager {
  // Must stay the first member: jpegErrorExit casts libjpeg's pointer to this struct back to the
  // whole JpegErrorManager to reach jump.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect error_exit
// to return, so control leaves through the jump to the setjmp in initWithJpgData.
void jpegErrorExit(j_common_ptr cinfo) {
  JpegErrorManager* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);  // formatted, not shown
  longjmp(err->jump, 1);
}

// Receives the text of libjpeg's warnings too; those do not stop a decode.
void jpegSilentMessage(j_common_ptr) {}

// ---- TIFF ----

struct TiffSource {
  const unsigned char* data;
  toff_t size;
  // Moved by tiffRead and tiffSeek; both keep it from passing size, which the subtraction in
  // tiffRead relies on.
  toff_t offset;
};

// All or nothing: a request that reaches past the end returns 0 and leaves offset where it was.
// With 10 bytes left, a read of 12 copies none of them.
tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t size) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  if (size < 0 || toff_t(size) > source->size - source->offset) return 0;
  memcpy(buffer, source->data + source->offset, size_t(size));
  source->offset += toff_t(size);
  return size;
}

tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }

// toff_t is unsigned, so a backward step arrives as a huge number and the addition wraps to the
// right place: from 100, a step of -20 gives 80. A step to before the start wraps to a value
// beyond size and is refused. A refused seek leaves offset unchanged.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  TiffSource* source = static_cast<TiffSource*>(handle);
  toff_t target;
  if (whence == SEEK_SET) target = offset;
  else if (whence == SEEK_CUR) target = source->offset + offset;
  else if (whence == SEEK_END) target = source->size + offset;
  else return toff_t(-1);
  if (target >= source->size) return toff_t(-1);
  source->offset = target;
  return target;
}

// Nothing to release: the bytes are the caller's and the TiffSource is a local of
// initWithTiffData.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }
// 0 reports that there is no mapping, which makes libtiff go through tiffRead and tiffSeek.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}
// Returning 1 marks the message as handled, so libtiff does not pass it on to its global handler,
// which may print.
int tiffSilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// libpng converts the file's layout to 8 bits per channel and writes the rows straight into data_.
// Errors raised inside libpng and the png_error calls below end in the same setjmp branch, which
// frees the row table and the libpng structs.
bool Image::initWithPngData(const unsigned char* data, ssize_t dataLen) {
  if (dataLen < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngSilentError,
                                           pngSilentWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Kept out of the stack frame that setjmp returns into.
  PngSource source = {data, size_t(dataLen), 0};
  // Assigned after setjmp, so it must be volatile: a plain local could have an indeterminate value
  // after the jump, and free would receive it.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, pngReaderCallback);
  png_read_info(png, info);

  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  int colorType = png_get_color_type(png, info);
  // The conversions have to be requested before png_read_update_info, which computes the resulting
  // layout. The depth, colour type and row size read after it describe the output: a 4-bit palette
  // file with transparency comes out as 8-bit RGBA.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);
  if (bitDepth < 8) png_set_packing(png);
  // Lets png_read_image run all passes of an interlaced file over the same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  bitDepth = png_get_bit_depth(png, info);
  colorType = png_get_color_type(png, info);

  if (!pictureSizeAllowed(width, height, kMaxPixels)) png_error(png, "image too large");
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: renderFormat_ = PF::I8; break;
    case PNG_COLOR_TYPE_RGB: renderFormat_ = PF::RGB888; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: renderFormat_ = PF::AI88; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: renderFormat_ = PF::RGBA8888; break;
    default: png_error(png, "unexpected colour type");
  }
  width_ = int(width);
  height_ = int(height);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (!allocateData(int64_t(rowBytes) * height)) png_error(png, "out of memory");
  rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * height));
  if (!rows) png_error(png, "out of memory");
  // libpng writes through a table of row pointers; these point into data_ with no padding between
  // rows, so a 100 pixel wide RGB888 picture has rows 300 bytes apart.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = data_ + y * rowBytes;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  free(rows);
  rows = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);

  // Only four-channel pixels are premultiplied, once the last row has arrived. Grey with alpha
  // (AI88) keeps its colours as stored, and the flag says so.
  if (colorType == PNG_COLOR_TYPE_RGB_ALPHA) {
    premultiplyAlpha();
    hasPremultipliedAlpha_ = true;
  } else {
    hasPremultipliedAlpha_ = false;
  }
  return true;
}

// libjpeg writes grey and RGB lines straight into data_; CMYK lines pass through cmykRow and are
// reduced to RGB one at a time. Any libjpeg error, or an ERREXIT below, returns to the setjmp
// branch.
bool Image::initWithJpgData(const unsigned char* data, ssize_t dataLen) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegErrorExit;
  err.pub.output_message = jpegSilentMessage;
  // Volatile for the same reason as the row table in initWithPngData: it is assigned after setjmp
  // and freed after the jump.
  unsigned char* volatile cmykRow = nullptr;
  if (setjmp(err.jump)) {
    free(cmykRow);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(dataLen));
  jpeg_read_header(&cinfo, TRUE);

  // libjpeg converts CMYK and YCCK only as far as CMYK; RGB is made here.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    renderFormat_ = PF::I8;
  } else if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
    renderFormat_ = PF::RGB888;
  } else {
    cinfo.out_color_space = JCS_RGB;
    renderFormat_ = PF::RGB888;
  }
  // Checked before the library sizes its own buffers (a progressive file keeps all of
  // its coefficients).
  if (!pictureSizeAllowed(cinfo.image_width, cinfo.image_height, kMaxPixels))
    ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
  jpeg_start_decompress(&cinfo);
  width_ = int(cinfo.output_width);
  height_ = int(cinfo.output_height);
  hasPremultipliedAlpha_ = false;
  // A CMYK line arrives with four bytes per pixel, but data_ keeps three.
  const int components = cmyk ? 3 : cinfo.output_components;
  const size_t rowBytes = size_t(width_) * components;
  if (!allocateData(int64_t(rowBytes) * height_)) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
  if (cmyk) {
    cmykRow = static_cast<unsigned char*>(malloc(size_t(width_) * 4));
    if (!cmykRow) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
  }
  // Adobe writes CMYK inverted (0 is full ink).
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Must be computed before jpeg_read_scanlines, which advances output_scanline.
    unsigned char* out = data_ + size_t(cinfo.output_scanline) * rowBytes;
    JSAMPROW row = cmyk ? cmykRow : out;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      const unsigned char* p = cmykRow;
      for (int x = 0; x < width_; ++x, p += 4, out += 3) {
        int c = p[0], m = p[1], y = p[2], k = p[3];
        // From here on both kinds of file use the same scale: 0 is full ink and 255 is no ink.
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        // Adding 127 rounds to the nearest value: 128 * 128 = 16384 gives 16511 / 255 = 64, and
        // 255 * 255 gives exactly 255.
        out[0] = static_cast<unsigned char>((c * k + 127) / 255);
        out[1] = static_cast<unsigned char>((m * k + 127) / 255);
        out[2] = static_cast<unsigned char>((y * k + 127) / 255);
      }
    }
  }
  free(cmykRow);
  // Trailing data after the last scan line is of no interest: no jpeg_finish_decompress.
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool Image::initWithTiffData(const unsigned char* data, ssize_t dataLen) {
  // libtiff keeps this address as its handle, so source has to live until TIFFClose.
  TiffSource source = {data, toff_t(dataLen), 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiffSilentHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiffSilentHandler, nullptr);
  TIFF* tif = TIFFClientOpenExt("file.tif", "r", &source, tiffRead, tiffWrite, tiffSeek,
                                tiffClose, tiffSize, tiffMap, tiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return false;

  // Zero to begin with, because TIFFGetField leaves the variable untouched when the tag is absent.
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  bool ok = false;
  if (pictureSizeAllowed(width, height, kMaxPixels)) {
    width_ = int(width);
    height_ = int(height);
    renderFormat_ = PF::RGBA8888;
    // The raster holds one packed ABGR word per pixel: bytes R, G, B, A in memory.
    if (allocateData(int64_t(width) * height * 4) &&
        TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t*>(data_),
                                  ORIENTATION_TOPLEFT, 0)) {
      // libtiff's RGBA reader delivers colours already multiplied by alpha. Calling
      // premultiplyAlpha here as well would darken them twice.
      hasPremultipliedAlpha_ = true;
      ok = true;
    }
  }
  TIFFClose(tif);
  return ok;
}

bool Image::initWithWebpData(const unsigned char* data, ssize_t dataLen) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  if (WebPGetFeatures(data, size_t(dataLen), &config.input) != VP8_STATUS_OK) return false;
  if (config.input.width == 0 || config.input.height == 0) return false;
  width_ = config.input.width;
  height_ = config.input.height;
  renderFormat_ = PF::RGBA8888;
  // MODE_RGBA, chosen below, gives colours that are not multiplied by alpha.
  hasPremultipliedAlpha_ = false;
  if (!allocateData(int64_t(width_) * height_ * 4)) return false;
  config.output.colorspace = MODE_RGBA;
  // The decoder writes into data_ instead of allocating its own buffer, so no WebPFreeDecBuffer is
  // needed. size tells it how much room there is.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = data_;
  config.output.u.RGBA.stride = width_ * 4;
  config.output.u.RGBA.size = size_t(dataLen_);
  if (WebPDecode(data, size_t(dataLen), &config) != VP8_STATUS_OK) {
    // A failed decode may have filled part of the buffer; it is dropped so that no half-finished
    // picture remains.
    releaseData();
    return false;
  }
  return true;
}

}  // namespace ge
