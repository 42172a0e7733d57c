/*
 * Turns the bytes of a picture, from a file or from memory, into pixel data owned by an Image. The
 * file entry points load the bytes and pass them to initWithImageData, which drops the previous
 * picture, unpacks a compressed wrapper, recognises the format by its leading bytes and runs the
 * matching decoder. The decoder fills in size, pixel format and buffer, and releaseData later
 * frees that buffer in the way it was allocated. The queries at the end look up properties of the
 * resulting pixel format.
 */
#include "engine/platform/Image.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/Data.h"
#include "engine/base/ZipUtils.h"
#include "engine/platform/Etc1.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/ImageInternal.h"
#include "engine/platform/TGAlib.h"

namespace ge {

using imageinternal::pictureSizeAllowed;
using PF = PixelFormat;

Image::Image() = default;

Image::~Image() { releaseData(); }

void Image::releaseData() {
  // Two ownership schemes: with unpack_ set, each mipmap level has its own new[] buffer; otherwise
  // one malloc buffer at data_ is freed and the level addresses are merely forgotten. unpack_ and
  // the level count must therefore be read before they are reset.
  if (unpack_) {
    for (int i = 0; i < numberOfMipmaps_; ++i) delete[] mipmaps_[i].address;
  } else {
    free(data_);
  }
  data_ = nullptr;
  dataLen_ = 0;
  unpack_ = false;
  for (MipmapInfo& m : mipmaps_) m = MipmapInfo();
  numberOfMipmaps_ = 0;
}

bool Image::allocateData(int64_t length) {
  // malloc(0) may return null, which would look like a failure, so an empty picture still gets one
  // byte. The old data_ is overwritten, so release it first.
  data_ = static_cast<unsigned char*>(malloc(length > 0 ? size_t(length) : 1));
  dataLen_ = data_ ? length : 0;
  return data_ != nullptr;
}

bool Image::initWithImageFile(const std::string& path) {
  FileUtils* files = FileUtils::getInstance();
  if (!files) return false;
  filePath_ = files->fullPathForFilename(path);
  if (filePath_.empty()) return false;
  Data data = files->getDataFromFile(filePath_);
  if (data.isNull()) return false;
  // The decoders must not keep pointers into these bytes, which belong to the local Data object.
  return initWithImageData(data.getBytes(), data.getSize());
}

// Takes a path that is already complete and skips the name lookup of initWithImageFile.
bool Image::initWithImageFileThreadSafe(const std::string& fullPath) {
  filePath_ = fullPath;
  FileUtils* files = FileUtils::getInstance();
  if (!files) return false;
  Data data = files->getDataFromFile(fullPath);
  if (data.isNull()) return false;
  return initWithImageData(data.getBytes(), data.getSize());
}

bool Image::initWithImageData(const unsigned char* data, ssize_t dataLen) {
  if (!data || dataLen < 1) return false;
  // Allows an Image to be loaded again. The input must not point into this image's own buffer,
  // which is freed here.
  releaseData();

  unsigned char* unpacked = nullptr;
  ssize_t unpackedLen = 0;
  if (ZipUtils::checkGEZBuffer(data, dataLen)) {
    unpackedLen = ZipUtils::inflateGEZBuffer(data, dataLen, &unpacked);
  } else if (ZipUtils::checkGZipBuffer(data, dataLen)) {
    unpackedLen = ZipUtils::inflateMemory(data, dataLen, &unpacked);
  } else {
    // No copy for plain input: unpacked then equals data, and that comparison decides below
    // whether there is a buffer to free.
    unpacked = const_cast<unsigned char*>(data);
    unpackedLen = dataLen;
  }
  if (!unpacked || unpackedLen <= 0) {
    if (unpacked != data) free(unpacked);
    return false;
  }

  fileType_ = detectFormat(unpacked, unpackedLen);
  bool ok = false;
  switch (fileType_) {
    case Format::PNG: ok = initWithPngData(unpacked, unpackedLen); break;
    case Format::JPG: ok = initWithJpgData(unpacked, unpackedLen); break;
    case Format::TIFF: ok = initWithTiffData(unpacked, unpackedLen); break;
    case Format::WEBP: ok = initWithWebpData(unpacked, unpackedLen); break;
    case Format::PVR: ok = initWithPVRData(unpacked, unpackedLen); break;
    case Format::ETC: ok = initWithETCData(unpacked, unpackedLen); break;
    case Format::S3TC: ok = initWithS3TCData(unpacked, unpackedLen); break;
    case Format::ATITC: ok = initWithATITCData(unpacked, unpackedLen); break;
    default:
      // detectFormat has no test for TGA, so whatever it does not recognise is tried as one, and
      // fileType_ becomes TGA only if that works.
      ok = initWithTGAData(unpacked, unpackedLen);
      if (ok) fileType_ = Format::TGA;
      break;
  }
  // A failed decoder leaves what it had set; the caller releases the image.
  if (unpacked != data) free(unpacked);
  return ok;
}

// Each length test comes before the comparison it guards, so short input is never read past its
// end.
Image::Format Image::detectFormat(const unsigned char* data, ssize_t dataLen) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!data || dataLen <= 0) return Format::UNDETECTED;
  if (dataLen > 8 && memcmp(data, kPngSignature, 8) == 0) return Format::PNG;
  if (dataLen >= 5 && data[0] == 0xFF && data[1] == 0xD8) return Format::JPG;
  if (dataLen > 4 && ((memcmp(data, "II\x2A\x00", 4) == 0) ||
                      (memcmp(data, "MM\x00\x2A", 4) == 0)))
    return Format::TIFF;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped.
  if (dataLen > 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WEBP", 4) == 0)
    return Format::WEBP;
  if (dataLen >= 52 && (memcmp(data + 44, "PVR!", 4) == 0 || memcmp(data, "PVR\x03", 4) == 0))
    return Format::PVR;
  if (dataLen >= 16 && pkmHeaderValid(data)) return Format::ETC;
  if (dataLen >= 3 && memcmp(data, "DDS", 3) == 0) return Format::S3TC;
  if (dataLen >= 4 && memcmp(data + 1, "KTX", 3) == 0) return Format::ATITC;
  return Format::UNDETECTED;
}

// Takes the pixels as RGBA8888 whatever bitsPerComponent says. data must hold width * height * 4
// bytes, so 24 for a 2 x 3 picture.
bool Image::initWithRawData(const unsigned char* data, ssize_t dataLen, int width, int height,
                            int bitsPerComponent, bool preMulti) {
  if (width <= 0 || height <= 0 || !data) return false;
  releaseData();
  width_ = width;
  height_ = height;
  hasPremultipliedAlpha_ = preMulti;
  renderFormat_ = PF::RGBA8888;
  // Widened before multiplying: 40000 x 40000 x 4 does not fit in 32 bits.
  const int64_t length = int64_t(width) * height * 4;
  if (!allocateData(length)) return false;
  memcpy(data_, data, size_t(length));
  return true;
}

void Image::premultiplyAlpha() {
  unsigned char* p = data_;
  for (int64_t i = 0; i < int64_t(width_) * height_; ++i, p += 4) {
    // Adding 1 lets a shift stand in for a division by 255: with colour 200, alpha 255 gives 200 *
    // 256 >> 8 = 200, alpha 127 gives 100 and alpha 0 gives 0. Expects four bytes a pixel; a
    // second run would darken the picture again.
    const unsigned a = p[3] + 1u;
    p[0] = static_cast<unsigned char>((p[0] * a) >> 8);
    p[1] = static_cast<unsigned char>((p[1] * a) >> 8);
    p[2] = static_cast<unsigned char>((p[2] * a) >> 8);
  }
}

bool Image::initWithTGAData(const unsigned char* data, ssize_t dataLen) {
  // The header alone can announce 65535 x 65535 pixels of up to 255 bits: refuse what
  // cannot become an image, or what the bytes cannot hold, before allocating.
  tImageTGA header;
  if (!tgaLoadHeader(data, size_t(dataLen), &header) ||
      !pictureSizeAllowed(header.width, header.height, kMaxPixels))
    return false;
  const int depth = header.pixelDepth;
  if (depth != 8 && depth != 16 && depth != 24 && depth != 32) return false;
  const uint64_t pixels = uint64_t(header.width) * header.height;
  // Compared first, because the unsigned subtraction would wrap round for a header that runs past
  // the data.
  const uint64_t available = uint64_t(dataLen) > header.dataStart ? dataLen - header.dataStart : 0;
  if (header.type == 10) {
    // Each packet of at most 128 pixels takes a count byte and at least one pixel.
    const uint64_t packets = (available + depth / 8) / (1 + depth / 8);
    // The division above rounds up: 10 bytes at 24 bits make (10 + 3) / 4 = 3 packets, so at most
    // 384 pixels.
    if (pixels > packets * 128) return false;
  } else if (pixels * (depth / 8) > available) {
    return false;
  }
  tImageTGA* tga = tgaLoadBuffer(data, size_t(dataLen));
  if (!tga) return false;
  bool ok = false;
  if (tga->status == TGA_OK) {
    PF format = PF::NONE;
    // Types 2 and 10 are true colour, plain and run-length encoded; type 3 is greyscale. Other
    // combinations leave the format at NONE and fail.
    if (tga->type == 2 || tga->type == 10) {
      if (tga->pixelDepth == 32) format = PF::RGBA8888;
      else if (tga->pixelDepth == 24) format = PF::RGB888;
      else if (tga->pixelDepth == 16) format = PF::RGB5A1;
    } else if (tga->type == 3 && tga->pixelDepth == 8) {
      format = PF::I8;
    }
    if (format != PF::NONE) {
      renderFormat_ = format;
      width_ = tga->width;
      height_ = tga->height;
      data_ = tga->imageData;
      // The image now owns the pixels; clearing the pointer keeps the free below from releasing
      // them.
      tga->imageData = nullptr;
      dataLen_ = int64_t(width_) * height_ * (tga->pixelDepth / 8);
      hasPremultipliedAlpha_ = false;
      ok = true;
    }
  }
  free(tga->imageData);
  free(tga);
  return ok;
}

int Image::getBitPerPixel() const {
  const PixelFormatInfo* info = findPixelFormatInfo(renderFormat_);
  // A format without a table entry counts as 0 bits, and as neither alpha nor compressed in the
  // two queries below.
  return info ? info->bpp : 0;
}

bool Image::hasAlpha() const {
  const PixelFormatInfo* info = findPixelFormatInfo(renderFormat_);
  return info && info->alpha;
}

bool Image::hasCompressedData() const {
  const PixelFormatInfo* info = findPixelFormatInfo(renderFormat_);
  return info && info->compressed;
}

}  // namespace ge
