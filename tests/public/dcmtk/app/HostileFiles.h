#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zxtest {

constexpr uint32_t kUndefinedLength = 0xffffffffu;

/// Writes element streams byte by byte in any encoding, including what the DICOM library
/// would never write (impossible lengths, deep nesting).
class ElementWriter {
 public:
  ElementWriter(bool explicitVR, bool bigEndian) : explicit_(explicitVR), big_(bigEndian) {}

  /// An element with its value (padded to even length with `pad`).
  ElementWriter& element(uint16_t group, uint16_t element, const char* vr, std::string value,
                         char pad = ' ');
  /// A US element in the writer's byte order.
  ElementWriter& us(uint16_t group, uint16_t element, uint16_t value);
  /// An element header alone, with the length given.
  ElementWriter& header(uint16_t group, uint16_t element, const char* vr, uint32_t length);
  /// Item, item delimiter and sequence delimiter.
  ElementWriter& item(uint32_t length = kUndefinedLength);
  ElementWriter& itemEnd();
  ElementWriter& sequenceEnd();
  /// Raw bytes.
  ElementWriter& raw(const std::string& bytes);

  const std::string& bytes() const { return out_; }

 private:
  void put16(uint16_t v);
  void put32(uint32_t v);

  bool explicit_;
  bool big_;
  std::string out_;
};

/// Preamble, "DICM" and a meta header (explicit little endian) for `xferUid`.
std::string metaHeader(const std::string& xferUid);

/// Raw deflate of `bytes` (the deflated transfer syntax's data set encoding).
std::string deflateRaw(const std::string& bytes);

/// A small 2 x 2 8-bit image data set in the writer's encoding, without Pixel Data.
void imageElements(ElementWriter& w);

/// A valid JPEG 2000 code stream of an image of `columns` x `rows` pixels, `components`
/// unsigned components of `precision` bits, whose coefficients are all zero: one tile,
/// no wavelet levels, one quality layer, every packet empty. It decodes to 2^(P - 1) in
/// every sample, and stays under 100 bytes however large the image it declares.
std::string blankJpeg2000(uint32_t columns, uint32_t rows, int precision, int components);

/// A Part 10 file stored as JPEG 2000 lossless only: grey (MONOCHROME2) or RGB by
/// `components`, `bits` allocated and stored, unsigned, and one fragment per frame (each
/// `codestream`, padded to even length) after an empty offset table.
std::string jpeg2000File(const std::string& codestream, uint16_t rows, uint16_t columns,
                         uint16_t bits, int components, int frames = 1);

/// Files that the reader must refuse or open without crashing, for the tests and the seed
/// corpus of the fuzz runs: nesting in every encoding (at the limit and past it), damaged
/// meta information, non-finite and absurd geometry.
struct HostileFile {
  std::string name;
  std::string bytes;
  bool refused;  // the reader refuses it as a damaged file
};
std::vector<HostileFile> hostileFiles();

}  // namespace zxtest
