#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/base/Ref.h"
#include "engine/platform/PixelFormat.h"

namespace ge {

/// A decoded image: pixels (or block-compressed levels) that a texture can take.
///
/// Decodes PNG, JPEG, TIFF, WebP, TGA, PVR (versions 2 and 3), PKM (ETC1), DDS (S3TC) and
/// KTX (ATC) from bytes, plain or wrapped in gzip or GEZ; builds an image from raw RGBA
/// pixels; saves RGB888 and RGBA8888 images as PNG or JPEG.
///
/// Every header field and offset is checked against the real length: a file whose header
/// announces more data than it holds, more than kMaxMipmaps levels, or more than
/// kMaxPixels pixels fails to decode.
///
/// Threads: an image is filled and used by one thread at a time; any thread may decode
/// (the texture loader thread uses initWithImageFileThreadSafe). Decoders read only the
/// pixel-format table, the configuration's capability flags and the PVR flag, all written
/// at start-up.
///
/// Ownership of the pixels: when unpack is false data is malloc'd and freed with free,
/// and the mipmap entries point into it; when true, each level is its own new[] buffer
/// and data points at the first.
class Image : public Ref {
 public:
  enum class Format {
    JPG = 0,
    PNG = 1,
    TIFF = 2,
    WEBP = 3,
    PVR = 4,
    ETC = 5,
    S3TC = 6,
    ATITC = 7,
    TGA = 8,
    UNDETECTED = 10,
  };

  static constexpr int kMaxMipmaps = 16;
  /// Largest decoded picture, 16384 x 16384 pixels: nothing larger can become a texture.
  static constexpr int64_t kMaxPixels = int64_t(1) << 28;

  /// Created with new and reference counted; not autoreleased.
  Image();
  ~Image() override;

  /// Resolves the name through the search paths, stores the full path and decodes the
  /// file. @return false when it cannot be found, read or decoded.
  bool initWithImageFile(const std::string& path);
  /// The same for a full path, without touching the search-path cache.
  bool initWithImageFileThreadSafe(const std::string& fullPath);
  /// Decodes bytes of any supported format. The bytes stay the caller's.
  /// @return false on any error; the image then holds no pixels.
  bool initWithImageData(const unsigned char* data, ssize_t dataLen);
  /// Copies width * height * 4 bytes of RGBA pixels (dataLen and bitsPerComponent are not
  /// used; data must hold that many bytes). @return false for a zero size or no memory.
  bool initWithRawData(const unsigned char* data, ssize_t dataLen, int width, int height,
                       int bitsPerComponent, bool preMulti = false);

  /// Writes an RGB888 or RGBA8888 image as ".png" or ".jpg" (by the lower-cased
  /// extension), replacing the file atomically. toRGB drops alpha from a PNG (a JPEG never
  /// has it). @return false for another format or extension, or when writing fails (the
  /// old file, if any, is then left as it was).
  bool saveToFile(const std::string& filename, bool toRGB = true);

  /// The format of the first bytes; UNDETECTED when none matches.
  static Format detectFormat(const unsigned char* data, ssize_t dataLen);
  /// Process-wide flag for PVR version 2 files (main thread, at start-up).
  static void setPVRImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied);

  unsigned char* getData() const { return data_; }
  ssize_t getDataLen() const { return static_cast<ssize_t>(dataLen_); }
  Format getFileType() const { return fileType_; }
  PixelFormat getRenderFormat() const { return renderFormat_; }
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  int getNumberOfMipmaps() const { return numberOfMipmaps_; }
  const MipmapInfo* getMipmaps() const { return mipmaps_; }
  bool hasPremultipliedAlpha() const { return hasPremultipliedAlpha_; }
  const std::string& getFilePath() const { return filePath_; }

  /// From renderFormat's row of the pixel-format table (0 / false without a row).
  int getBitPerPixel() const;
  bool hasAlpha() const;
  bool hasCompressedData() const;

 protected:
  bool initWithJpgData(const unsigned char* data, ssize_t dataLen);
  bool initWithPngData(const unsigned char* data, ssize_t dataLen);
  bool initWithTiffData(const unsigned char* data, ssize_t dataLen);
  bool initWithWebpData(const unsigned char* data, ssize_t dataLen);
  bool initWithPVRData(const unsigned char* data, ssize_t dataLen);
  bool initWithPVRv2Data(const unsigned char* data, ssize_t dataLen);
  bool initWithPVRv3Data(const unsigned char* data, ssize_t dataLen);
  bool initWithETCData(const unsigned char* data, ssize_t dataLen);
  bool initWithS3TCData(const unsigned char* data, ssize_t dataLen);
  bool initWithATITCData(const unsigned char* data, ssize_t dataLen);
  bool initWithTGAData(const unsigned char* data, ssize_t dataLen);

  bool saveImageToPNG(const std::string& filePath, bool toRGB);
  bool saveImageToJPG(const std::string& filePath);

  /// (r, g, b, a) -> (r * (a + 1) / 256, ..., a) over the RGBA8888 pixels, in place.
  void premultiplyAlpha();

 private:
  // Frees the pixels and level buffers and clears the level table.
  void releaseData();
  // Allocates dataLen bytes with malloc into data (false when out of memory).
  bool allocateData(int64_t length);

  unsigned char* data_ = nullptr;
  int64_t dataLen_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool unpack_ = false;
  Format fileType_ = Format::UNDETECTED;
  PixelFormat renderFormat_ = PixelFormat::NONE;
  MipmapInfo mipmaps_[kMaxMipmaps];
  int numberOfMipmaps_ = 0;
  bool hasPremultipliedAlpha_ = true;
  std::string filePath_;
};

}  // namespace ge
