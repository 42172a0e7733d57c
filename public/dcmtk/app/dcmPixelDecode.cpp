/*
 * Turns stored DICOM samples into grey values or interleaved RGB. decodeNative() checks the
 * layout, the data length and the memory needed, then hands over to the grey, palette or colour
 * decoder, which rely on those checks. Grey samples are masked in a copy or passed on in place
 * through `direct`, while palette and colour samples go through a SampleReader. The cost functions
 * predict what the decoders allocate and have to change together with them. readCodedFrame()
 * stands apart and reads the image size from the header of a compressed stream.
 */
#include "public/dcmtk/app/dcmPixelDecode.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace dcmSDK {
namespace pixels {
namespace {

// Shifts each value down, keeps the stored bits and, for signed data, fills the bits above with
// the sign. With 12 bits stored in 16 and no shift, 0x0800 becomes 0xf800, which is -2048.
// bitsStored must be at least 1, because the sign bit is found at bitsStored - 1.
template <typename T>
void maskTyped(T* v, size_t count, int bitsStored, int shift, bool isSigned) {
  using U = typename std::make_unsigned<T>::type;
  const int width = static_cast<int>(sizeof(T) * 8);
  // Shifting a 32-bit one by 32 is undefined, so the full width gets its mask another way.
  const U mask = bitsStored >= width ? static_cast<U>(~U(0)) : static_cast<U>((U(1) << bitsStored) - 1);
  const U sign = static_cast<U>(U(1) << (bitsStored - 1));
  for (size_t i = 0; i < count; ++i) {
    U u = static_cast<U>(static_cast<U>(v[i]) >> shift) & mask;
    if (isSigned && (u & sign)) u = static_cast<U>(u | static_cast<U>(~mask));
    v[i] = static_cast<T>(u);
  }
}

// Gives the position of the lowest stored bit: 12 bits with High Bit 15 in a 16-bit word give 4,
// with High Bit 11 they give 0. A High Bit too low for the stored bits, or outside the word, is
// ignored and the sample taken as right-aligned.
int shiftOf(int bitsStored, int highBit, int width) {
  if (highBit + 1 < bitsStored || highBit >= width) return 0;
  return highBit + 1 - bitsStored;
}

// memcpy allows `p` to be unaligned; the bytes are taken in machine order.
uint32_t readSample(const uint8_t* p, int bytes) {
  if (bytes == 1) return *p;
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void writeSample(uint8_t* p, int bytes, uint32_t v) {
  if (bytes == 1) {
    *p = static_cast<uint8_t>(v);
  } else if (bytes == 2) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

uint32_t swapHalves(uint32_t v) { return (v >> 16) | (v << 16); }

// One stored colour sample, unsigned, masked to Bits Stored.
struct SampleReader {
  const uint8_t* data;
  int bytes;
  int bitsStored;
  int shift;
  uint32_t mask;
  bool swap;
  uint32_t operator()(size_t index) const {
    uint32_t v = readSample(data + index * bytes, bytes);
    // The halves change places before the shift, since a stored value can span both.
    if (swap) v = swapHalves(v);
    return (v >> shift) & mask;
  }
};

SampleReader readerFor(const uint8_t* data, const Layout& l) {
  const int bytes = l.bitsAllocated / 8;
  const int stored = l.bitsStored;
  const uint32_t mask = stored >= 32 ? 0xffffffffu : ((1u << stored) - 1);
  return SampleReader{data, bytes, stored, shiftOf(stored, l.highBit, l.bitsAllocated), mask,
                      l.swapWordHalves && bytes == 4};
}

int colourKind(int bitsAllocated) { return bitsAllocated == 8 ? 2 : (bitsAllocated == 16 ? 1 : 3); }

// Converts limited-range YBR, in which 8-bit black is Y 16 and white Y 235. `scale` adapts the
// offsets to the depth: at 10 bits it is 4, so black lies at 64. For 8-bit 235, 128, 128 each
// channel is 1.1644 * 219, about 255.
void ybrPartialToRgb(uint32_t y, uint32_t cb, uint32_t cr, int bits, uint32_t* rgb) {
  const double scale = std::ldexp(1.0, bits - 8);
  const double top = std::ldexp(1.0, bits) - 1.0;
  const double yy = 1.1644 * (static_cast<double>(y) - 16.0 * scale);
  const double b = static_cast<double>(cb) - 128.0 * scale;
  const double r = static_cast<double>(cr) - 128.0 * scale;
  const double out[3] = {yy + 1.5960 * r, yy - 0.3917 * b - 0.8129 * r, yy + 2.0172 * b};
  for (int c = 0; c < 3; ++c) {
    double v = std::floor(out[c] + 0.5);
    // The limits apply before the cast, because converting a negative or too large double to an
    // unsigned integer is undefined.
    if (v < 0) v = 0;
    if (v > top) v = top;
    rgb[c] = static_cast<uint32_t>(v);
  }
}

bool decodeGrey(const uint8_t* data, const Layout& l, uint64_t pixels, Output& out,
                std::string& why) {
  out.samples = 1;
  out.isSigned = l.isSigned;
  out.bits = l.bitsStored;
  const int shift = shiftOf(l.bitsStored, l.highBit, l.bitsAllocated);
  switch (l.bitsAllocated) {
    case 1: {
      out.kind = 0;
      out.isSigned = false;
      out.bits = 1;
      out.bytes.resize(pixels);
      // Bits are taken lowest first and run on across frames without padding: pixel 10 is bit 2 of
      // byte 1.
      for (uint64_t i = 0; i < pixels; ++i) {
        uint64_t byte = i >> 3;
        if (l.swapBytePairs) byte ^= 1;
        out.bytes[i] = (data[byte] >> (i & 7)) & 1;
      }
      break;
    }
    case 8:
      if (!l.isSigned) {
        out.kind = 0;
        // With all 8 bits in use there is nothing to mask, so no copy is made. `direct` points
        // into the caller's data, which must stay alive as long as `out` is read.
        if (l.bitsStored == 8) {
          out.direct = data;
        } else {
          out.bytes.assign(data, data + pixels);
          maskTyped(out.bytes.data(), pixels, l.bitsStored, shift, false);
        }
      } else {
        // Signed bytes widen to 16-bit values.
        out.kind = 1;
        out.bytes.resize(pixels * 2);
        // The sign is extended within 8 bits first, so the widening below keeps it: 0xff becomes
        // -1. This copy and the output together are the 3 bytes a pixel that valuesCost() counts.
        std::vector<int8_t> bytes(data, data + pixels);
        maskTyped(bytes.data(), pixels, l.bitsStored, shift, true);
        for (uint64_t i = 0; i < pixels; ++i) {
          const int16_t v = bytes[i];
          std::memcpy(&out.bytes[2 * i], &v, 2);
        }
      }
      break;
    case 16:
      out.kind = 1;
      if (l.bitsStored == 16) {
        out.direct = data;
      } else {
        out.bytes.assign(data, data + pixels * 2);
        maskTyped(reinterpret_cast<uint16_t*>(out.bytes.data()), pixels, l.bitsStored, shift,
                  l.isSigned);
      }
      break;
    case 32: {
      out.kind = 3;
      out.bytes.assign(data, data + pixels * 4);
      auto* v = reinterpret_cast<uint32_t*>(out.bytes.data());
      if (l.swapWordHalves)
        for (uint64_t i = 0; i < pixels; ++i) v[i] = swapHalves(v[i]);
      maskTyped(v, pixels, l.bitsStored, shift, l.isSigned);
      break;
    }
    default:
      why = "unsupported Bits Allocated " + std::to_string(l.bitsAllocated);
      return false;
  }
  // The cast cannot overflow, as decodeNative() has refused counts above INT_MAX.
  out.count = static_cast<int>(pixels);
  return true;
}

bool decodeColour(const uint8_t* data, const Layout& l, uint64_t perFrame, Output& out,
                  std::string& why) {
  if (l.bitsAllocated != 8 && l.bitsAllocated != 16 && l.bitsAllocated != 32) {
    why = "unsupported Bits Allocated " + std::to_string(l.bitsAllocated) + " for colour";
    return false;
  }
  const uint64_t pixels = perFrame * static_cast<uint64_t>(l.frames);
  const int bytes = l.bitsAllocated / 8;
  out.kind = colourKind(l.bitsAllocated);
  out.samples = 3;
  out.isSigned = false;
  out.bits = l.bitsStored;
  // Kind 2 counts whole pixels, the other kinds count samples: 100 pixels give 100 at 8 bits but
  // 300 at 16.
  out.count = static_cast<int>(out.kind == 2 ? pixels : pixels * 3);
  out.bytes.resize(pixels * 3 * bytes);
  const SampleReader sample = readerFor(data, l);
  uint8_t* dst = out.bytes.data();
  const bool subsampled = l.colour == Colour::YbrFull422 || l.colour == Colour::YbrPartial422;
  for (int f = 0; f < l.frames; ++f) {
    const uint64_t base = static_cast<uint64_t>(f) * perFrame;
    for (uint64_t p = 0; p < perFrame; ++p) {
      uint32_t v[3];
      if (subsampled) {
        // Two pixels in four samples: Y1 Y2 Cb Cr.
        const uint64_t group = (base * 2) + (p / 2) * 4;
        // For pixel 3 of the first frame the group starts at sample 4, so Y is sample 5, Cb 6 and
        // Cr 7; pixel 2 shares that Cb and Cr.
        v[0] = sample(group + (p & 1));
        v[1] = sample(group + 2);
        v[2] = sample(group + 3);
      } else if (l.planar == 1) {
        // The planes follow each other within a frame. With 100 pixels a frame, the second
        // component of pixel 5 in frame 1 is sample 300 + 100 + 5 = 405.
        const uint64_t frame = base * 3;
        for (int c = 0; c < 3; ++c) v[c] = sample(frame + c * perFrame + p);
      } else {
        for (int c = 0; c < 3; ++c) v[c] = sample((base + p) * 3 + c);
      }
      uint32_t rgb[3] = {v[0], v[1], v[2]};
      if (l.colour == Colour::YbrFull || l.colour == Colour::YbrFull422)
        ybrFullToRgb(v[0], v[1], v[2], l.bitsStored, rgb);
      else if (l.colour == Colour::YbrPartial422)
        ybrPartialToRgb(v[0], v[1], v[2], l.bitsStored, rgb);
      for (int c = 0; c < 3; ++c) writeSample(dst + ((base + p) * 3 + c) * bytes, bytes, rgb[c]);
    }
  }
  return true;
}

bool decodePalette(const uint8_t* data, const Layout& l, const Palette* palette,
                   uint64_t pixels, Output& out, std::string& why) {
  // The lookup below indexes all three tables up to entries - 1 without a further check.
  if (palette == nullptr || palette->entries <= 0 ||
      palette->lut[0].size() < static_cast<size_t>(palette->entries) ||
      palette->lut[1].size() < static_cast<size_t>(palette->entries) ||
      palette->lut[2].size() < static_cast<size_t>(palette->entries)) {
    why = "the palette colour tables are missing or short";
    return false;
  }
  if (l.bitsAllocated != 8 && l.bitsAllocated != 16) {
    why = "unsupported Bits Allocated " + std::to_string(l.bitsAllocated) + " for a palette";
    return false;
  }
  // The depth of the tables sets the output size, not that of the indices, so 16-bit indices into
  // 8-bit tables give bytes.
  const int outBytes = palette->bits > 8 ? 2 : 1;
  out.kind = outBytes == 2 ? 1 : 2;
  out.samples = 3;
  out.isSigned = false;
  out.bits = palette->bits;
  out.count = static_cast<int>(out.kind == 2 ? pixels : pixels * 3);
  out.bytes.resize(pixels * 3 * outBytes);
  const SampleReader sample = readerFor(data, l);
  const long long last = palette->entries - 1;
  for (uint64_t p = 0; p < pixels; ++p) {
    // Samples outside the table take its nearest end. With `first` 100 and 50 entries, sample 90
    // gives entry 0 and sample 200 gives entry 49. The signed type lets the difference go below
    // zero.
    long long index = static_cast<long long>(sample(p)) - palette->first;
    if (index < 0) index = 0;
    if (index > last) index = last;
    for (int c = 0; c < 3; ++c)
      writeSample(out.bytes.data() + (p * 3 + c) * outBytes, outBytes, palette->lut[c][index]);
  }
  return true;
}

}  // namespace

Colour colourOf(const std::string& photometric, int samples) {
  if (samples == 1) {
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2") return Colour::Grey;
    if (photometric == "PALETTE COLOR") return Colour::Palette;
    // A single sample under another name is shown as grey.
    return photometric.empty() ? Colour::Grey : Colour::Unknown;
  }
  if (samples != 3) return Colour::Unknown;
  // YBR_RCT and YBR_ICT name the colour transforms of JPEG 2000, which decoding the code stream
  // undoes, so the samples arrive as RGB.
  if (photometric == "RGB" || photometric == "YBR_RCT" || photometric == "YBR_ICT")
    return Colour::Rgb;
  if (photometric == "YBR_FULL") return Colour::YbrFull;
  if (photometric == "YBR_FULL_422") return Colour::YbrFull422;
  if (photometric == "YBR_PARTIAL_422") return Colour::YbrPartial422;
  return Colour::Unknown;
}

uint64_t framePixels(const Layout& l) {
  if (l.rows <= 0 || l.columns <= 0) return 0;
  // Both factors are widened first, since 65,535 x 65,535 does not fit an int.
  return static_cast<uint64_t>(l.rows) * static_cast<uint64_t>(l.columns);
}

uint64_t storedBytes(const Layout& l) {
  const uint64_t pixels = framePixels(l) * static_cast<uint64_t>(l.frames > 0 ? l.frames : 1);
  // Rounding up happens once for the whole image: two frames of 3 x 3 pixels are 18 bits, so 3
  // bytes.
  if (l.bitsAllocated == 1) return (pixels * static_cast<uint64_t>(l.samples) + 7) / 8;
  const uint64_t sample = static_cast<uint64_t>(l.bitsAllocated) / 8;
  // Two pixels share four samples, so each takes two, whatever `samples` says.
  if (l.colour == Colour::YbrFull422 || l.colour == Colour::YbrPartial422)
    return pixels * 2 * sample;
  return pixels * static_cast<uint64_t>(l.samples) * sample;
}

// Bytes allocated and values reported by the decoders above. Zero bytes means that the stored data
// is used in place.
ValuesCost valuesCost(const Layout& l) {
  ValuesCost cost;
  const uint64_t pixels = framePixels(l) * static_cast<uint64_t>(l.frames > 0 ? l.frames : 1);
  const uint64_t sample = static_cast<uint64_t>(l.bitsAllocated) / 8;
  switch (l.colour) {
    case Colour::Grey:
      cost.count = pixels;
      if (l.bitsAllocated == 1) {
        cost.bytes = pixels;
      } else if (l.bitsAllocated == 8) {
        // Signed bytes widen to 16 bits through a masked copy.
        cost.bytes = l.isSigned ? 3 * pixels : (l.bitsStored == 8 ? 0 : pixels);
      } else if (l.bitsAllocated == 16) {
        cost.bytes = l.bitsStored == 16 ? 0 : 2 * pixels;
      } else {
        cost.bytes = pixels * sample;
      }
      break;
    case Colour::Palette:
      cost.count = 3 * pixels;
      // The table depth is not known here, so this assumes the larger case of three 16-bit values
      // a pixel.
      cost.bytes = 6 * pixels;
      break;
    default:
      cost.count = l.bitsAllocated == 8 ? pixels : 3 * pixels;
      cost.bytes = 3 * pixels * sample;
      break;
  }
  return cost;
}

// Adds up the stored data, the working buffers of the source and the final values. The parameter
// `storedBytes` hides the function of that name in here.
ValuesCost decodeCost(Source source, const Layout& l, uint64_t storedBytes,
                      uint64_t largestFrame) {
  const uint64_t framePx = framePixels(l);
  const uint64_t pixels = framePx * static_cast<uint64_t>(l.frames > 0 ? l.frames : 1);
  const bool colour = l.colour != Colour::Grey;
  ValuesCost cost;
  cost.bytes = storedBytes;
  if (source == Source::Jpeg2000) {
    // The frame buffer (three bytes a pixel whatever the kind), the driver's and the
    // engine's buffers for one frame, its fragments joined, the sample words of colour
    // whose code stream is above 8 bits (each frame's stream says, whatever the file
    // declares), and signed 8-bit grey widened.
    const uint64_t components = colour ? 3 : 1;
    cost.bytes += pixels * 3 + kJpeg2000FrameSlack;
    cost.bytes += j2k::decodeWorkBytes(components * framePx, components, framePx, largestFrame);
    cost.bytes += largestFrame;
    if (colour) cost.bytes += 6 * framePx;
    if (!colour && l.bitsAllocated == 8 && l.isSigned) cost.bytes += 2 * pixels;
    cost.count = pixels;
    // valuesCost() is not added on this path, since the frame buffer and the extra terms above
    // already account for the values.
    return cost;
  }
  Layout values = l;
  if (source == Source::Library) {
    // The library's output for every frame, made before the first is decoded, a
    // frame's worth of its codec's buffers and the copy its decoders make of a frame's
    // fragments; its decoders give colour as RGB.
    const uint64_t frameBytes = framePx * static_cast<uint64_t>(l.samples) *
                                static_cast<uint64_t>((l.bitsAllocated + 7) / 8);
    // One 512 x 512 frame of 16-bit grey has 524,288 frame bytes, so this adds three times that,
    // 1,572,864, plus the largest frame.
    cost.bytes += frameBytes * static_cast<uint64_t>(l.frames > 0 ? l.frames : 1) +
                  2 * frameBytes + largestFrame;
    // A palette image stays one, because its indices still have to go through the tables.
    if (colour && l.colour != Colour::Palette) values.colour = Colour::Rgb;
  }
  const ValuesCost made = valuesCost(values);
  cost.bytes += made.bytes;
  cost.count = made.count;
  return cost;
}

void maskSamples(void* values, size_t count, int bytesPerSample, int bitsStored, int highBit,
                 bool isSigned) {
  const int width = bytesPerSample * 8;
  // Values out of range leave the samples as they are; maskTyped() could not form a sign bit from
  // 0.
  if (bitsStored <= 0 || bitsStored > width) return;
  const int shift = shiftOf(bitsStored, highBit, width);
  if (bitsStored == width && shift == 0) return;
  if (bytesPerSample == 1)
    maskTyped(static_cast<uint8_t*>(values), count, bitsStored, shift, isSigned);
  else if (bytesPerSample == 2)
    maskTyped(static_cast<uint16_t*>(values), count, bitsStored, shift, isSigned);
  else if (bytesPerSample == 4)
    maskTyped(static_cast<uint32_t*>(values), count, bitsStored, shift, isSigned);
}

// Converts full-range YBR, with Cb and Cr centred on half the range, 128 at 8 bits. For 100, 128,
// 228 red is 100 + 140.2, so 240, green is 100 - 71.4, so 29, and blue stays 100.
void ybrFullToRgb(uint32_t y, uint32_t cb, uint32_t cr, int bits, uint32_t* rgb) {
  // Single precision, as the inverse matrix is usually applied; ties round up.
  const float half = std::ldexp(1.0f, bits - 1);
  const float top = std::ldexp(1.0f, bits) - 1.0f;
  const float fy = static_cast<float>(y);
  const float fb = static_cast<float>(cb) - half;
  const float fr = static_cast<float>(cr) - half;
  // The green factors follow from the luma weights 0.299, 0.587 and 0.114.
  const float kGb = static_cast<float>(-0.114 * 1.772 / 0.587);
  const float kGr = static_cast<float>(-0.299 * 1.402 / 0.587);
  const float r = fy + fr * 1.402f;
  const float g = (fy + fb * kGb) + fr * kGr;
  const float b = fy + fb * 1.772f;
  const float out[3] = {r, g, b};
  for (int c = 0; c < 3; ++c) {
    float v = std::floor(out[c] + 0.5f);
    if (!(v > 0.0f)) v = 0.0f;
    if (v > top) v = top;
    rgb[c] = static_cast<uint32_t>(v);
  }
}

// Walks the marker segments up to the frame header, fetching a few bytes at a time through `read`,
// so the stream need not be in memory. `frame` is filled only on success and is otherwise left in
// its default state.
bool readCodedFrame(StreamReader read, void* context, uint32_t size, CodedFrame& frame) {
  frame = CodedFrame();
  uint8_t b[10];
  if (size < 4 || !read(context, 0, b, 2) || b[0] != 0xff || b[1] != 0xd8) return false;
  uint32_t at = 2;
  // The limits on segments and fill bytes bound the number of reads on a damaged stream.
  for (int segment = 0; segment < 64; ++segment) {
    // A marker, after any fill bytes.
    int fill = 0;
    for (;;) {
      if (at + 2 > size || !read(context, at, b, 2) || b[0] != 0xff) return false;
      if (b[1] != 0xff) break;
      if (++fill > 64) return false;
      // Moves on by one byte only, as the second 0xff may itself start the marker: in FF FF C0 the
      // next read sees FF C0.
      ++at;
    }
    const uint8_t marker = b[1];
    at += 2;
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
    if (marker == 0xd9 || marker == 0xda) return false;  // end of image, or scan data first
    if (at + 2 > size || !read(context, at, b, 2)) return false;
    const uint32_t length = static_cast<uint32_t>(b[0]) << 8 | b[1];
    // The length includes its own two bytes and `at` still points to them, so adding it later
    // leads to the next marker; a smaller value is malformed.
    if (length < 2) return false;
    // In this range 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc (arithmetic coding conditions)
    // are no frame headers. 0xf7 is the one of JPEG-LS.
    const bool jpeg = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                      marker != 0xcc;
    if (jpeg || marker == 0xf7) {
      if (length < 8 || at + 8 > size || !read(context, at, b, 8)) return false;
      frame.marker = marker;
      frame.precision = b[2];
      frame.rows = b[3] << 8 | b[4];
      frame.columns = b[5] << 8 | b[6];
      frame.components = b[7];
      return true;
    }
    at += length;
  }
  return false;
}

bool decodeNative(const uint8_t* data, size_t bytes, const Layout& l, const Palette* palette,
                  Output& out, std::string& why) {
  out = Output();
  const uint64_t perFrame = framePixels(l);
  const uint64_t pixels = perFrame * static_cast<uint64_t>(l.frames);
  if (perFrame == 0 || l.frames < 1) {
    why = "empty image";
    return false;
  }
  // Size and count are checked before anything is allocated, and the input counts towards the
  // budget too.
  const ValuesCost cost = valuesCost(l);
  if (cost.count > static_cast<uint64_t>(INT_MAX) ||
      static_cast<uint64_t>(bytes) + cost.bytes > kDecodeBudget) {
    why = "the image is too large";
    return false;
  }
  if (data == nullptr || bytes < storedBytes(l)) {
    why = "the pixel data is shorter than the image";
    return false;
  }
  // The masks and shifts in the decoders depend on this range.
  if (l.bitsStored < 1 || l.bitsStored > l.bitsAllocated) {
    why = "Bits Stored does not fit Bits Allocated";
    return false;
  }
  switch (l.colour) {
    case Colour::Grey:
      return decodeGrey(data, l, pixels, out, why);
    case Colour::Palette:
      return decodePalette(data, l, palette, pixels, out, why);
    case Colour::Rgb:
    case Colour::YbrFull:
    case Colour::YbrFull422:
    case Colour::YbrPartial422:
      return decodeColour(data, l, perFrame, out, why);
    default:
      why = "unsupported photometric interpretation";
      return false;
  }
}

}  // namespace pixels
}  // namespace dcmSDK
