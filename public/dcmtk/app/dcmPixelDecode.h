#pragma once
// Native pixel samples into the values the reader hands out: masked to Bits Stored from
// High Bit, sign-extended, 1-bit pixels unpacked, colour planes interleaved, YBR and
// palette colour turned into RGB. Pure functions on buffers; only dcmReader uses them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "public/dcmtk/app/kakadu/J2kDecodeBudget.h"

namespace dcmSDK {
namespace pixels {

/// The most bytes the decode of one image may hold at once, over every buffer: the
/// stored data, the decoder's output and working buffers, and the values made of them.
constexpr uint64_t kDecodeBudget = j2k::kDecodeBudget;

/// How colour is stored, by Photometric Interpretation and Samples per Pixel.
enum class Colour {
  Grey,          ///< MONOCHROME1, MONOCHROME2 (one sample)
  Rgb,           ///< RGB, and YBR_RCT / YBR_ICT once the JPEG 2000 decoder undid them
  YbrFull,       ///< YBR_FULL
  YbrFull422,    ///< YBR_FULL_422 as stored uncompressed: Y1 Y2 Cb Cr for two pixels
  YbrPartial422, ///< YBR_PARTIAL_422 as stored uncompressed
  Palette,       ///< PALETTE COLOR (one sample, an index)
  Unknown,
};
Colour colourOf(const std::string& photometric, int samples);

/// The pixel module of an image as stored.
struct Layout {
  int rows = 0;
  int columns = 0;
  int frames = 1;
  int samples = 1;
  int bitsAllocated = 0;
  int bitsStored = 0;
  int highBit = 0;
  bool isSigned = false;
  int planar = 0;
  Colour colour = Colour::Grey;
  /// 32-bit samples held as 16-bit words swapped one by one (a big-endian file read by
  /// the library as OW): their two halves change places.
  bool swapWordHalves = false;
  /// 1-bit pixels held as 16-bit words swapped one by one: byte pairs change places.
  bool swapBytePairs = false;
};

/// Pixels of one frame.
uint64_t framePixels(const Layout& layout);
/// Bytes the native pixel data of all frames needs.
uint64_t storedBytes(const Layout& layout);

/// The kinds handed out (as dcmReader::getPixels): 0 8-bit grey, 1 16-bit values (grey,
/// or R, G, B), 2 8-bit R, G, B, 3 32-bit values (grey, or R, G, B).
struct Output {
  std::vector<uint8_t> bytes;      ///< the values, unless `direct`
  const uint8_t* direct = nullptr;  ///< the input serves as it stands
  int kind = -1;
  int count = 0;       ///< pixels (kinds 0 and 2) or values (kinds 1 and 3)
  int samples = 1;     ///< 1 grey, 3 colour
  bool isSigned = false;
  int bits = 8;        ///< significant bits of each value (1..32)
  const uint8_t* data() const { return direct ? direct : bytes.data(); }
};

/// What decodeNative() makes of a layout: the bytes it allocates for the values (0 when
/// it serves its input as it stands) and the count it hands out.
struct ValuesCost {
  uint64_t bytes = 0;
  uint64_t count = 0;
};
/// For Colour::Palette the tables are taken as 16-bit (the larger case).
ValuesCost valuesCost(const Layout& layout);

/// Where the values of an image come from.
enum class Source {
  Native,    ///< the stored samples as they are
  Library,   ///< the library's decoders (JPEG, JPEG-LS, RLE): all frames into one array
  Jpeg2000,  ///< the layer's decoder, frame by frame into the reader's frame buffer
};

/// Slack of the reader's JPEG 2000 frame buffer beyond three bytes a pixel of every frame.
constexpr uint64_t kJpeg2000FrameSlack = 102400;

/// Peak bytes of turning the stored pixel data of `layout` (as stored) into values, over
/// every buffer held at once: the stored data (`storedBytes`, all fragments), the
/// decoder's output and working buffers (for the largest frame, `largestFrame` bytes of
/// fragments), and the values; with the count handed out. Within kDecodeBudget and an
/// int count, decodeNative() accepts what the decoder then gives it.
ValuesCost decodeCost(Source source, const Layout& layout, uint64_t storedBytes,
                      uint64_t largestFrame);

/// A colour palette: three tables of `entries` values of `bits` bits (8 or 16), the first
/// for stored value `first`.
struct Palette {
  int entries = 0;
  int first = 0;
  int bits = 16;
  std::vector<uint16_t> lut[3];
};

/// Turns the native samples of every frame (machine order, `layout.bitsAllocated` wide,
/// `bytes` at least storedBytes()) into values. `palette` is needed for Colour::Palette.
/// False, with `why`, for a layout it cannot turn into values, and for one whose values
/// with the `bytes` given exceed kDecodeBudget or an int count ("the image is too
/// large"): the limit the reader checks before decoding.
bool decodeNative(const uint8_t* data, size_t bytes, const Layout& layout,
                  const Palette* palette, Output& out, std::string& why);

/// Masks samples of `bytesPerSample` (1, 2 or 4) bytes to `bitsStored` bits ending at
/// `highBit`, shifted down to bit 0, and sign-extends them when `isSigned`. In place;
/// idempotent when highBit + 1 == bitsStored.
void maskSamples(void* values, size_t count, int bytesPerSample, int bitsStored, int highBit,
                 bool isSigned);

/// YBR_FULL to RGB for one pixel of `bits` bits (the rounding of the standard's inverse
/// matrix in single precision).
void ybrFullToRgb(uint32_t y, uint32_t cb, uint32_t cr, int bits, uint32_t* rgb);

/// The frame header of a JPEG or JPEG-LS code stream: its start-of-frame marker (0xC0 to
/// 0xCF, 0xF7 for JPEG-LS) and the size it declares (rows 0: given later in the stream).
struct CodedFrame {
  int marker = 0;
  int precision = 0;
  int rows = 0;
  int columns = 0;
  int components = 0;
};
/// Reads `n` bytes at `offset` of the stream into `out`; false when they are not there.
using StreamReader = bool (*)(void* context, uint32_t offset, uint8_t* out, uint32_t n);
/// Walks the marker segments of a code stream of `size` bytes from its start of image to
/// its frame header, reading only the segment headers. False when the stream does not
/// begin with a start of image, or no frame header comes within its first 64 segments.
bool readCodedFrame(StreamReader read, void* context, uint32_t size, CodedFrame& frame);

}  // namespace pixels
}  // namespace dcmSDK
