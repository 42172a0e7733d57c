// PVR, PKM (ETC1), DDS (S3TC) and KTX (ATC) files: block-compressed levels kept as they
// are when the driver reads them, decoded in software otherwise.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "engine/platform/Atitc.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Etc1.h"
#include "engine/platform/Image.h"
#include "engine/platform/ImageInternal.h"
#include "engine/platform/Pvrtc.h"
#include "engine/platform/S3tc.h"

namespace ge {

using imageinternal::pictureSizeAllowed;
using imageinternal::readLE32;
using imageinternal::readLE64;
using PF = PixelFormat;

namespace {

// Becomes hasPremultipliedAlpha_ for version 2 files, whose reader takes no such flag from the
// header.
bool s_pvrHaveAlphaPremultiplied = false;

// Both PVR versions use this length. In version 3 the metadata comes between the header and the
// first level.
constexpr int kPvrHeaderSize = 52;
constexpr int kDdsHeaderSize = 128;
constexpr int kKtxHeaderSize = 64;
// Level lengths are 32-bit: larger files of levels are refused.
constexpr ssize_t kMaxFileLength = INT32_MAX;

// Keyed by the low byte of the 32-bit field at offset 16. Both PVRTC entries are the variants with
// alpha.
const std::map<uint32_t, PF> kPvr2PixelFormats = {
    {0x1A, PF::BGRA8888}, {0x12, PF::RGBA8888}, {0x10, PF::RGBA4444}, {0x11, PF::RGB5A1},
    {0x13, PF::RGB565},   {0x15, PF::RGB888},   {0x1B, PF::A8},       {0x16, PF::I8},
    {0x17, PF::AI88},     {0x18, PF::PVRTC2A},  {0x19, PF::PVRTC4A},
};

// Keyed by the 64-bit field at offset 8. For uncompressed formats the low four bytes are channel
// letters and the high four their bit counts: 0x0005060500626772 reads 'r', 'g', 'b' with 5, 6 and
// 5 bits. For block-compressed formats the high half is zero and the low half is a plain number.
const std::map<uint64_t, PF> kPvr3PixelFormats = {
    {0x0808080861726762ULL, PF::BGRA8888}, {0x0808080861626772ULL, PF::RGBA8888},
    {0x0404040461626772ULL, PF::RGBA4444}, {0x0105050561626772ULL, PF::RGB5A1},
    {0x0005060500626772ULL, PF::RGB565},   {0x0008080800626772ULL, PF::RGB888},
    {0x0000000800000061ULL, PF::A8},       {0x000000080000006CULL, PF::I8},
    {0x000008080000616CULL, PF::AI88},     {0, PF::PVRTC2},
    {1, PF::PVRTC2A},                      {2, PF::PVRTC4},
    {3, PF::PVRTC4A},                      {6, PF::ETC},
};

// The format a texture of this machine takes for a format of the file.
PF deviceFormat(PF format) {
  // PVRTC falls back to RGBA8888 and ETC to RGB888, the layouts the software decoders below write.
  // BGRA8888 has no fallback and comes back unchanged, so the PVR readers test for its support
  // themselves.
  Configuration* config = Configuration::getInstance();
  switch (format) {
    case PF::PVRTC2:
    case PF::PVRTC2A:
    case PF::PVRTC4:
    case PF::PVRTC4A:
      return config->supportsPVRTC() ? format : PF::RGBA8888;
    case PF::ETC:
      return config->supportsETC() ? format : PF::RGB888;
    default:
      return format;
  }
}

// Ask these about the format of the file, not the one from deviceFormat, which may already be
// RGBA8888.
bool isPvrtc2(PF f) { return f == PF::PVRTC2 || f == PF::PVRTC2A; }
bool isPvrtc4(PF f) { return f == PF::PVRTC4 || f == PF::PVRTC4A; }

}  // namespace

void Image::setPVRImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied) {
  s_pvrHaveAlphaPremultiplied = haveAlphaPremultiplied;
}

// The two versions are told apart by their marks: "PVR!" at offset 44 for version 2, "PVR\x03" at
// offset 0 for version 3. The length limit here covers both readers, which store level lengths as
// int.
bool Image::initWithPVRData(const unsigned char* data, ssize_t dataLen) {
  if (dataLen > kMaxFileLength) return false;
  if (initWithPVRv2Data(data, dataLen)) return true;
  // What version 2 left stays unless version 3 takes the bytes and fills the image anew.
  if (dataLen >= kPvrHeaderSize && memcmp(data, "PVR\x03", 4) == 0) releaseData();
  return initWithPVRv3Data(data, dataLen);
}

// The file's tail is copied into data_ and walked level by level. With driver support the levels
// point into that copy; PVRTC without it is decoded into one new[] buffer per level and the copy
// is freed at the end.
bool Image::initWithPVRv2Data(const unsigned char* data, ssize_t dataLen) {
  if (dataLen < kPvrHeaderSize || memcmp(data + 44, "PVR!", 4) != 0) return false;
  Configuration* config = Configuration::getInstance();
  hasPremultipliedAlpha_ = s_pvrHaveAlphaPremultiplied;
  const uint32_t height = readLE32(data + 4), width = readLE32(data + 8);
  const uint32_t pixelType = readLE32(data + 16) & 0xFF;
  const uint32_t headerDataLength = readLE32(data + 20);
  // Without NPOT support both sides must be powers of two; a 100 x 64 file is refused before
  // anything is allocated.
  if (!config->supportsNPOT() && (!isPowerOfTwo(width) || !isPowerOfTwo(height))) return false;
  if (!pictureSizeAllowed(width, height, kMaxPixels)) return false;
  // The level walk trusts the header's data length: it must lie within the file.
  if (headerDataLength > uint64_t(dataLen - kPvrHeaderSize)) return false;
  auto type = kPvr2PixelFormats.find(pixelType);
  if (type == kPvr2PixelFormats.end()) return false;
  // format is what the image will hold, pixelType is what the file holds. They differ when PVRTC
  // is decoded in software, so the level walk goes by pixelType.
  const PF format = deviceFormat(type->second);
  const PixelFormatInfo* info = findPixelFormatInfo(format);
  if (!info) return false;
  renderFormat_ = format;
  int bpp = info->bpp;
  width_ = int(width);
  height_ = int(height);

  if (!allocateData(dataLen - kPvrHeaderSize)) return false;
  memcpy(data_, data + kPvrHeaderSize, size_t(dataLen_));
  unsigned char* compressed = data_;

  // Fixed for the whole file, so either all levels are new[] buffers or all point into data_.
  // unpack_ can therefore speak for all of them.
  const bool softwarePvrtc = (pixelType == 0x18 || pixelType == 0x19) && !config->supportsPVRTC();
  uint32_t w = width, h = height;
  uint64_t dataOffset = 0;
  bool ok = true;
  // No level count is read from the header: the walk ends when its data length is used up or the
  // level table is full.
  while (dataOffset < headerDataLength && numberOfMipmaps_ < kMaxMipmaps) {
    if (pixelType == 0x1A && !config->supportsBGRA8888()) {
      ok = false;
      break;
    }
    uint32_t blockSize = 1, widthBlocks = w, heightBlocks = h;
    const bool twoBit = pixelType == 0x18;
    if (pixelType == 0x19 || pixelType == 0x18) {
      // bpp came from the table row of RGBA8888, the decoded format; the size of the encoded level
      // needs the file's own bits per pixel.
      if (softwarePvrtc) bpp = twoBit ? 2 : 4;
      // Pixels in a block: 8 x 4 at 2 bits or 4 x 4 at 4 bits. Either way a block takes 8 bytes.
      blockSize = twoBit ? 32 : 16;
      widthBlocks = twoBit ? w / 8 : w / 4;
      heightBlocks = h / 4;
    }
    // PVRTC stores at least 2 x 2 blocks: a 4 x 4 level at 4 bits is one block by its size but
    // takes four, 32 bytes.
    if (widthBlocks < 2) widthBlocks = 2;
    if (heightBlocks < 2) heightBlocks = 2;
    // For a 64 x 32 level of 4-bit PVRTC: 16 * 8 blocks * (16 * 4 / 8) = 1024 bytes.
    const uint64_t dataSize = uint64_t(widthBlocks) * heightBlocks * (blockSize * bpp / 8);
    // The last level may be cut short by the header's length. The loop condition keeps the
    // subtraction above zero.
    const uint64_t packetLength = std::min<uint64_t>(dataSize, headerDataLength - dataOffset);
    MipmapInfo& level = mipmaps_[numberOfMipmaps_];
    if (softwarePvrtc) {
      // A level shorter than its blocks, or not a power of two, cannot be decoded.
      if (packetLength < pvrtcEncodedSize(w, h, twoBit) || !isPowerOfTwo(w) || !isPowerOfTwo(h)) {
        ok = false;
        break;
      }
      unsigned char* pixels = new (std::nothrow) unsigned char[size_t(w) * h * 4];
      if (!pixels) {
        ok = false;
        break;
      }
      // The decoder is given no length; the packetLength test above is what keeps its reads inside
      // the copy.
      decodePvrtc(compressed + dataOffset, w, h, pixels, twoBit);
      level.address = pixels;
      // Fits an int: the picture has at most kMaxPixels, 2^28, so four bytes each make at most
      // 2^30.
      level.len = int(w * h * 4);
      unpack_ = true;
    } else {
      level.address = compressed + dataOffset;
      level.len = int(packetLength);
    }
    ++numberOfMipmaps_;
    dataOffset += packetLength;
    // Sides halve but stop at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1.
    w = std::max(w >> 1, 1u);
    h = std::max(h >> 1, 1u);
  }
  // unpack_ is set once at least one level has been decoded, so mipmaps_[0] is valid below. If the
  // very first level failed, unpack_ is still false and data_ still owns the malloc'd copy.
  if (unpack_) {
    // The levels own their buffers now; the compressed copy goes.
    free(compressed);
    if (!ok) {
      data_ = nullptr;  // releaseData frees the levels
      return false;
    }
    // data_ now aliases the first level's buffer, so the two must not be freed separately.
    data_ = mipmaps_[0].address;
    dataLen_ = mipmaps_[0].len;
  }
  return ok;
}

// Works like the version 2 reader, with three differences: the header gives the number of levels,
// metadata may precede the pixels, and ETC can be decoded in software as well.
bool Image::initWithPVRv3Data(const unsigned char* data, ssize_t dataLen) {
  if (dataLen < kPvrHeaderSize || memcmp(data, "PVR\x03", 4) != 0) return false;
  Configuration* config = Configuration::getInstance();
  auto entry = kPvr3PixelFormats.find(readLE64(data + 8));
  if (entry == kPvr3PixelFormats.end()) return false;
  const PF fileFormat = entry->second;
  // There is no software conversion for BGRA8888, so the file is refused before any pixels are
  // allocated.
  if (fileFormat == PF::BGRA8888 && !config->supportsBGRA8888()) return false;
  const PF format = deviceFormat(fileFormat);
  const PixelFormatInfo* info = findPixelFormatInfo(format);
  if (!info) return false;
  renderFormat_ = format;
  int bpp = info->bpp;
  if (readLE32(data + 4) & 2) hasPremultipliedAlpha_ = true;

  const uint32_t height = readLE32(data + 24), width = readLE32(data + 28);
  const uint32_t levels = readLE32(data + 44), metadataLength = readLE32(data + 48);
  if (!pictureSizeAllowed(width, height, kMaxPixels)) return false;
  // Each level takes an entry of mipmaps_, which has kMaxMipmaps of them.
  if (levels > uint32_t(kMaxMipmaps)) return false;
  // Must come before the allocation: a metadata length beyond the file would make the size below
  // negative and the copy start past the end.
  if (metadataLength > uint64_t(dataLen - kPvrHeaderSize)) return false;
  width_ = int(width);
  height_ = int(height);
  if (!allocateData(dataLen - kPvrHeaderSize - metadataLength)) return false;
  memcpy(data_, data + kPvrHeaderSize + metadataLength, size_t(dataLen_));
  unsigned char* compressed = data_;
  const uint64_t available = uint64_t(dataLen_);

  uint32_t w = width, h = height;
  uint64_t dataOffset = 0;
  bool ok = true;
  for (uint32_t i = 0; i < levels; ++i) {
    uint32_t blockSize = 1, widthBlocks = w, heightBlocks = h;
    // Decided from the file's format. Where a software decoder is chosen, bpp is also reset from
    // the decoded format's bits to the encoded ones, 2 or 4, because dataSize measures the bytes
    // in the file.
    enum { kNone, kPvrtc2, kPvrtc4, kEtc } software = kNone;
    if (isPvrtc2(fileFormat)) {
      if (!config->supportsPVRTC()) {
        software = kPvrtc2;
        bpp = 2;
      }
      blockSize = 32;
      widthBlocks = w / 8;
      heightBlocks = h / 4;
    } else if (isPvrtc4(fileFormat)) {
      if (!config->supportsPVRTC()) {
        software = kPvrtc4;
        bpp = 4;
      }
      blockSize = 16;
      widthBlocks = w / 4;
      heightBlocks = h / 4;
    } else if (fileFormat == PF::ETC) {
      if (!config->supportsETC()) {
        software = kEtc;
        bpp = 4;  // the level's size counts at ETC1's 4 bits per pixel
      }
      blockSize = 16;
      widthBlocks = w / 4;
      heightBlocks = h / 4;
    }
    if (widthBlocks < 2) widthBlocks = 2;
    if (heightBlocks < 2) heightBlocks = 2;
    const uint64_t dataSize = uint64_t(widthBlocks) * heightBlocks * (blockSize * bpp / 8);
    // A level that starts at or past the end of the data is a truncated file.
    if (dataOffset >= available) {
      ok = false;
      break;
    }
    // A level for the driver may be kept shorter than dataSize; the software branches compare
    // packetLength with what their decoder reads and fail if it is less.
    const uint64_t packetLength = std::min<uint64_t>(dataSize, available - dataOffset);
    MipmapInfo& level = mipmaps_[numberOfMipmaps_];
    if (software == kPvrtc2 || software == kPvrtc4) {
      const bool twoBit = software == kPvrtc2;
      // The same conditions as for version 2: enough bytes for all blocks, and both sides powers
      // of two.
      if (packetLength < pvrtcEncodedSize(w, h, twoBit) || !isPowerOfTwo(w) || !isPowerOfTwo(h)) {
        ok = false;
        break;
      }
      unsigned char* pixels = new (std::nothrow) unsigned char[size_t(w) * h * 4];
      if (!pixels) {
        ok = false;
        break;
      }
      decodePvrtc(compressed + dataOffset, w, h, pixels, twoBit);
      level.address = pixels;
      level.len = int(w * h * 4);
      unpack_ = true;
    } else if (software == kEtc) {
      // ETC1 uses 8 bytes for each 4 x 4 block, so a 16 x 16 level needs 4 * 4 * 8 = 128.
      // decodeEtc1Image is given no input length, so this test bounds its reads.
      const uint64_t needed = uint64_t((w + 3) / 4) * ((h + 3) / 4) * 8;
      if (packetLength < needed) {
        ok = false;
        break;
      }
      unsigned char* pixels = new (std::nothrow) unsigned char[size_t(w) * h * 3];
      if (!pixels || decodeEtc1Image(compressed + dataOffset, pixels, w, h, 3, w * 3) != 0) {
        // The buffer is not in the level table yet, so releaseData could not find it; it has to be
        // freed here. delete[] accepts the null of a failed allocation.
        delete[] pixels;
        ok = false;
        break;
      }
      level.address = pixels;
      level.len = int(w * h * 3);
      unpack_ = true;
    } else {
      level.address = compressed + dataOffset;
      level.len = int(packetLength);
    }
    ++numberOfMipmaps_;
    dataOffset += packetLength;
    w = std::max(w >> 1, 1u);
    h = std::max(h >> 1, 1u);
  }
  // Same hand-over as in the version 2 reader: the compressed copy goes, and after a failure data_
  // is cleared so that releaseData frees just the levels already in the table.
  if (unpack_) {
    free(compressed);
    if (!ok) {
      data_ = nullptr;
      return false;
    }
    data_ = mipmaps_[0].address;
    dataLen_ = mipmaps_[0].len;
  }
  return ok;
}

bool Image::initWithETCData(const unsigned char* data, ssize_t dataLen) {
  // The length is tested first because pkmHeaderValid, pkmWidth and pkmHeight get no length of
  // their own.
  if (dataLen < kPkmHeaderSize || !pkmHeaderValid(data)) return false;
  const uint32_t width = pkmWidth(data), height = pkmHeight(data);
  if (width == 0 || height == 0) return false;
  if (Configuration::getInstance()->supportsETC()) return false;
  // Sides round up to whole blocks of 8 bytes: 10 x 6 pixels take 3 * 2 blocks, 48 bytes.
  const uint64_t needed = uint64_t((width + 3) / 4) * ((height + 3) / 4) * 8;
  if (uint64_t(dataLen - kPkmHeaderSize) < needed) return false;
  width_ = int(width);
  height_ = int(height);
  renderFormat_ = PF::RGB888;
  if (!allocateData(int64_t(width) * height * 3)) return false;
  // Three bytes per pixel and rows of width * 3 bytes, which matches the RGB888 buffer just
  // allocated.
  if (decodeEtc1Image(data + kPkmHeaderSize, data_, width, height, 3, width * 3) != 0) {
    releaseData();
    return false;
  }
  return true;
}

// Two walks over the levels: the first adds up encoded and decoded sizes to check the file and
// size the buffer, the second fills the level table. All levels lie in the one malloc'd data_, so
// unpack_ stays false.
bool Image::initWithS3TCData(const unsigned char* data, ssize_t dataLen) {
  if (dataLen < kDdsHeaderSize || dataLen > kMaxFileLength) return false;
  const uint32_t height = readLE32(data + 12), width = readLE32(data + 16);
  uint32_t levels = readLE32(data + 28);
  const char* code = reinterpret_cast<const char*>(data + 84);
  // A count of 0 or 1 both mean just the main picture.
  if (levels < 2) levels = 1;
  if (levels > uint32_t(kMaxMipmaps)) return false;
  if (!pictureSizeAllowed(width, height, kMaxPixels)) return false;
  S3TCDecodeFlag mode = S3TCDecodeFlag::DXT5;
  bool knownCode = true;
  if (memcmp(code, "DXT1", 4) == 0) mode = S3TCDecodeFlag::DXT1;
  else if (memcmp(code, "DXT3", 4) == 0) mode = S3TCDecodeFlag::DXT3;
  else if (memcmp(code, "DXT5", 4) == 0) mode = S3TCDecodeFlag::DXT5;
  else knownCode = false;
  // Bytes per 4 x 4 block: 8 for DXT1, 16 otherwise.
  const uint64_t blockSize = mode == S3TCDecodeFlag::DXT1 && knownCode ? 8 : 16;
  const unsigned char* pixelData = data + kDdsHeaderSize;
  const uint64_t available = uint64_t(dataLen - kDdsHeaderSize);

  // Every level must lie within the file; the decoded total follows the same walk.
  uint64_t encodedTotal = 0, decodedTotal = 0;
  {
    uint32_t w = width, h = height;
    // A side may reach 0 while the other still shrinks and then counts as 1; the walk ends when
    // both are 0. An 8 x 2 picture gives 8 x 2, 4 x 1, 2 x 1 and 1 x 1, four levels even if the
    // header announces more.
    for (uint32_t i = 0; i < levels && (w || h); ++i) {
      const uint32_t lw = w ? w : 1, lh = h ? h : 1;
      // Partial blocks count as whole ones: 10 x 6 in DXT1 is 3 * 2 * 8 = 48 bytes encoded, and 10
      // * 6 * 4 = 240 decoded.
      encodedTotal += ((uint64_t(lw) + 3) / 4) * ((uint64_t(lh) + 3) / 4) * blockSize;
      decodedTotal += uint64_t(lw) * lh * 4;
      w >>= 1;
      h >>= 1;
    }
  }
  if (encodedTotal > available) return false;
  width_ = int(width);
  height_ = int(height);

  const bool hardware = Configuration::getInstance()->supportsS3TC();
  if (hardware) {
    // The whole tail of the file is kept, so a level's offset in data_ equals its offset in
    // pixelData.
    if (!allocateData(int64_t(available))) return false;
    memcpy(data_, pixelData, size_t(available));
    if (knownCode)
      renderFormat_ = mode == S3TCDecodeFlag::DXT1   ? PF::S3TC_DXT1
                      : mode == S3TCDecodeFlag::DXT3 ? PF::S3TC_DXT3
                                                     : PF::S3TC_DXT5;
  } else {
    renderFormat_ = PF::RGBA8888;
    if (!allocateData(int64_t(decodedTotal))) return false;
    memset(data_, 0, size_t(decodedTotal));
  }

  uint32_t w = width, h = height;
  uint64_t encodeOffset = 0, decodeOffset = 0;
  // Has to step exactly like the sizing walk above: the checks made there are what keep these
  // offsets inside pixelData and data_.
  for (uint32_t i = 0; i < levels && (w || h); ++i) {
    const uint32_t lw = w ? w : 1, lh = h ? h : 1;
    const uint64_t size = ((uint64_t(lw) + 3) / 4) * ((uint64_t(lh) + 3) / 4) * blockSize;
    MipmapInfo& level = mipmaps_[numberOfMipmaps_];
    if (hardware) {
      level.address = data_ + encodeOffset;
      level.len = int(size);
    } else {
      // Decoded straight into its place in data_, which starts zeroed.
      const uint64_t decodedSize = uint64_t(lw) * lh * 4;
      if (knownCode) decodeS3tc(pixelData + encodeOffset, data_ + decodeOffset, lw, lh, mode);
      level.address = data_ + decodeOffset;
      level.len = int(decodedSize);
      decodeOffset += decodedSize;
    }
    ++numberOfMipmaps_;
    encodeOffset += size;
    w >>= 1;
    h >>= 1;
  }
  return true;
}

// Follows the same two walks as initWithS3TCData. Level sizes are computed from the dimensions;
// the size fields stored in the file are stepped over, not read.
bool Image::initWithATITCData(const unsigned char* data, ssize_t dataLen) {
  if (dataLen < kKtxHeaderSize || dataLen > kMaxFileLength) return false;
  const uint32_t glInternalFormat = readLE32(data + 28);
  const uint32_t width = readLE32(data + 36), height = readLE32(data + 40);
  const uint32_t levels = readLE32(data + 56), keyValueLength = readLE32(data + 60);
  // Bounds the entries written to mipmaps_ by the second walk.
  if (levels > uint32_t(kMaxMipmaps)) return false;
  // The first level's 32-bit size follows the key/value data.
  if (uint64_t(keyValueLength) + 4 > uint64_t(dataLen - kKtxHeaderSize)) return false;
  ATITCDecodeFlag mode = ATITCDecodeFlag::ATC_RGB;
  // Set with the decoder mode and the driver format in the switch, so the three always agree: 8
  // bytes per 4 x 4 block for ATC_RGB, 16 for the two formats with alpha.
  uint64_t blockSize = 0;
  PF hardwareFormat = PF::NONE;
  switch (glInternalFormat) {
    case 0x87EE:
      blockSize = 16;
      mode = ATITCDecodeFlag::ATC_INTERPOLATED_ALPHA;
      hardwareFormat = PF::ATC_INTERPOLATED_ALPHA;
      break;
    case 0x8C93:
      blockSize = 16;
      mode = ATITCDecodeFlag::ATC_EXPLICIT_ALPHA;
      hardwareFormat = PF::ATC_EXPLICIT_ALPHA;
      break;
    case 0x8C92:
      blockSize = 8;
      mode = ATITCDecodeFlag::ATC_RGB;
      hardwareFormat = PF::ATC_RGB;
      break;
    default:
      return false;  // not an ATC format: nothing in the file to decode
  }
  // Points past the first level's size field. The check above guarantees that these 4 bytes exist,
  // so available cannot wrap.
  const unsigned char* pixelData = data + kKtxHeaderSize + keyValueLength + 4;
  const uint64_t available = uint64_t(dataLen) - kKtxHeaderSize - keyValueLength - 4;

  uint64_t encodedTotal = 0, decodedTotal = 0;
  if (width || height) {
    // A single zero side counts as 1, as it does in the walks.
    if (!pictureSizeAllowed(width ? width : 1, height ? height : 1, kMaxPixels)) return false;
    uint32_t w = width, h = height;
    for (uint32_t i = 0; i < levels && (w || h); ++i) {
      const uint32_t lw = w ? w : 1, lh = h ? h : 1;
      // Each level but the last is followed by the next level's size field.
      encodedTotal += ((uint64_t(lw) + 3) / 4) * ((uint64_t(lh) + 3) / 4) * blockSize;
      // For 8 x 8 ATC_RGB with two levels: 2 * 2 * 8 = 32, then 4 for the size field and 8 for the
      // 4 x 4 level, 44 bytes in all.
      if (i > 0) encodedTotal += 4;
      decodedTotal += uint64_t(lw) * lh * 4;
      w >>= 1;
      h >>= 1;
    }
  }
  if (encodedTotal > available) return false;
  width_ = int(width);
  height_ = int(height);

  const bool hardware = Configuration::getInstance()->supportsATITC();
  if (hardware) {
    // The copy includes the size fields between levels, so encodeOffset serves for both data_ and
    // pixelData.
    if (!allocateData(int64_t(available))) return false;
    memcpy(data_, pixelData, size_t(available));
  } else {
    if (!allocateData(int64_t(decodedTotal))) return false;
    memset(data_, 0, size_t(decodedTotal));
  }
  if (levels == 0 || (width == 0 && height == 0)) return true;

  uint32_t w = width, h = height;
  uint64_t encodeOffset = 0, decodeOffset = 0;
  for (uint32_t i = 0; i < levels && (w || h); ++i) {
    const uint32_t lw = w ? w : 1, lh = h ? h : 1;
    const uint64_t size = ((uint64_t(lw) + 3) / 4) * ((uint64_t(lh) + 3) / 4) * blockSize;
    MipmapInfo& level = mipmaps_[numberOfMipmaps_];
    if (hardware) {
      renderFormat_ = hardwareFormat;
      level.address = data_ + encodeOffset;
      level.len = int(size);
    } else {
      renderFormat_ = PF::RGBA8888;
      const uint64_t decodedSize = uint64_t(lw) * lh * 4;
      if (blockSize) decodeAtc(pixelData + encodeOffset, data_ + decodeOffset, lw, lh, mode);
      level.address = data_ + decodeOffset;
      level.len = int(decodedSize);
      decodeOffset += decodedSize;
    }
    ++numberOfMipmaps_;
    // The extra 4 steps over the next level's size field. After the last level the offset may lie
    // past the end, but it is not used again.
    encodeOffset += size + 4;
    w >>= 1;
    h >>= 1;
  }
  return true;
}

}  // namespace ge
