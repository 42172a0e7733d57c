/*
 * Decodes one JPEG 2000 frame into a caller's buffer after checking the stream's own header
 * against the frame that is expected. jp2kDecodeFrame() finds the code stream, reads size and
 * precision from its SIZ marker, and then takes one of three routes: 8-bit colour directly, deeper
 * colour through a temporary buffer of words, or grey straight into the output. Grey samples for
 * 16-bit storage are then rearranged in place. Each route compares the decoder's byte count with
 * the expected one, so a partial frame is reported as -1. There is no shared state.
 */
#include "public/dcmtk/app/kakadu/Jp2kFrameDecoder.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "public/dcmtk/app/kakadu/kduDecompress.h"

namespace {

// Looks for the SOC marker directly followed by SIZ, which skips any file-format boxes in front.
// The bound i + 3 < length avoids the unsigned wrap that length - 3 would have on very short
// input.
const unsigned char* findCodestream(const unsigned char* data, size_t length) {
  for (size_t i = 0; i + 3 < length; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0x4F && data[i + 2] == 0xFF && data[i + 3] == 0x51)
      return data + i;
  return nullptr;
}

// Ssiz of component k (after SOC, SIZ, Lsiz, Rsiz, eight sizes and Csiz, three bytes a
// component): bit 7 signed, the low bits precision - 1.
bool componentFormat(const unsigned char* cs, size_t length, int k, int* precision,
                     bool* isSigned) {
  // The 42 bytes are 2 + 2 + 2 + 2 + 8 x 4 + 2. A byte of 0x07 there means 8 bits unsigned, 0x8B
  // means 12 bits signed.
  const size_t at = 42 + 3 * static_cast<size_t>(k);
  if (length <= at) return false;
  *precision = (cs[at] & 0x7F) + 1;
  *isSigned = (cs[at] & 0x80) != 0;
  return true;
}

uint32_t be32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The image size of the SIZ marker must be the frame's.
bool sizeMatches(const unsigned char* cs, size_t length, int columns, int rows) {
  if (length < 24) return false;
  uint32_t xsiz = be32(cs + 8), ysiz = be32(cs + 12), x0 = be32(cs + 16), y0 = be32(cs + 20);
  return xsiz >= x0 && ysiz >= y0 && xsiz - x0 == static_cast<uint32_t>(columns) &&
         ysiz - y0 == static_cast<uint32_t>(rows);
}

}  // namespace

int jp2kDecodeFrame(const unsigned char* data, size_t length, int kind, int columns, int rows,
                    unsigned char* out, size_t capacity) {
  if (!data || !out || columns <= 0 || rows <= 0) return -1;
  const size_t n = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  const size_t expected = kind == kJp2kRgb8 ? 3 * n : kind == kJp2kGrey16 ? 2 * n : n;
  // The decoder interface takes int sizes, so larger frames are refused before the casts below.
  if (kind < kJp2kGrey8 || kind > kJp2kRgb8 || capacity < expected || expected > INT_MAX) return -1;
  const unsigned char* cs = findCodestream(data, length);
  if (!cs) return -1;
  const size_t csLength = length - static_cast<size_t>(cs - data);
  if (csLength > INT_MAX) return -1;
  int precision = 0;
  bool isSigned = false;
  if (!componentFormat(cs, csLength, 0, &precision, &isSigned)) return -1;
  if (!sizeMatches(cs, csLength, columns, rows)) return -1;
  // Deeper samples would not fit the storage of the kind. This also keeps precision at 16 or less
  // for the shift and the scaling further down.
  if (precision > (kind == kJp2kGrey8 ? 8 : 16)) return -1;
  const int capacityInt = static_cast<int>(expected);
  if (kind == kJp2kRgb8 && precision <= 8) {
    int got = jp2kDecodeToMemoryRGB(cs, static_cast<int>(csLength), out, capacityInt, columns, rows);
    return got == static_cast<int>(expected) ? got : -1;
  }
  if (kind == kJp2kRgb8) {
    // Colour of 9 to 16 bits: whole words, scaled to 8 bits as the viewer shows 16-bit
    // colour stored uncompressed (v x 255 / (2^P - 1), rounded).
    for (int k = 1; k < 3; ++k) {
      int p = 0;
      bool s = false;
      // One scale factor serves all three components, so differing precisions are refused.
      if (!componentFormat(cs, csLength, k, &p, &s) || p != precision) return -1;
    }
    if (6 * n > INT_MAX) return -1;
    std::vector<unsigned char> words(6 * n);
    const int got = jp2kDecodeToMemoryRGBWords(cs, static_cast<int>(csLength), words.data(),
                                               static_cast<int>(words.size()), columns, rows);
    if (got != static_cast<int>(words.size())) return -1;
    const uint32_t top = (1u << precision) - 1;
    for (size_t i = 0; i < 3 * n; ++i) {
      // Joins two bytes, high one first, and keeps the low P bits, which drops any sign-extension
      // bits above them.
      const uint32_t v = ((static_cast<uint32_t>(words[2 * i]) << 8) | words[2 * i + 1]) & top;
      // Adding top / 2 rounds to nearest. With 12 bits, top is 4095 and v = 2048 gives (522240 +
      // 2047) / 4095 = 128. At 16 bits the product stays below 2^24, so uint32_t is enough.
      out[i] = static_cast<unsigned char>((v * 255 + top / 2) / top);
    }
    return static_cast<int>(expected);
  }
  int got = jp2kDecodeToMemory(cs, static_cast<int>(csLength), out, capacityInt, columns, rows);
  if (kind == kJp2kGrey8) return got == static_cast<int>(n) ? got : -1;
  if (precision <= 8 && got == static_cast<int>(n)) {
    // A code stream of at most 8 bits in 16-bit storage: widen from the end backwards.
    for (size_t i = n; i-- > 0;) {
      uint8_t b = out[i];
      uint16_t v = isSigned ? static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(b))) : b;
      std::memcpy(out + 2 * i, &v, 2);
    }
    return static_cast<int>(expected);
  }
  if (got != static_cast<int>(expected)) return -1;
  // Most significant byte first into machine order.
  for (size_t i = 0; i < n; ++i) {
    // Both bytes are read before the pair is overwritten, so the conversion can work in place on
    // either byte order.
    uint16_t v = static_cast<uint16_t>((out[2 * i] << 8) | out[2 * i + 1]);
    std::memcpy(out + 2 * i, &v, 2);
  }
  return got;
}
