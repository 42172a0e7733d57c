/*
 * Makes test images, converts samples between integers and bytes, and gets code streams out of
 * DICOM files. The integers of makeImage can be packed by toWords, high byte first, into the form
 * that encodeGray passes to the encoder, and fromWords reads decoded bytes of that form back.
 * opjDecompress runs the external decoder and needs sizPrecision to learn the depth and sign of
 * its raw output. The two file readers walk the same pixel sequence, one joining its items into a
 * single stream and the other keeping them apart. Failure is reported as false or as an empty
 * vector.
 */
#include "tests/public/dcmtk/app/kakadu/J2kTestUtil.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cmath>
#include <random>

#include "public/dcmtk/app/kakadu/kduCompress.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace j2ktest {

// Smooth waves with a little noise, so that the image compresses like a picture without being
// trivial. The same seed gives the same image again.
std::vector<int32_t> makeImage(int columns, int rows, int precision, bool isSigned, uint32_t seed) {
  std::mt19937 rng(seed);
  const double range = std::ldexp(1.0, precision);
  // The full range of the depth: 12 bits give -2048 to 2047 when signed and 0 to 4095 when not.
  // The arithmetic is in 64 bits so that the shift does not overflow at high depths.
  const int64_t lo = isSigned ? -(int64_t{1} << (precision - 1)) : 0;
  const int64_t hi = lo + (int64_t{1} << precision) - 1;
  std::uniform_int_distribution<int> noise(-8, 8);
  std::vector<int32_t> out(static_cast<size_t>(columns) * rows);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      // The product of sine and cosine lies in -1 to 1, so t lies in 0 to 1 and spans the range.
      double t = 0.5 + 0.5 * std::sin(x * 0.05 + y * 0.031) * std::cos(y * 0.02);
      int64_t v = lo + static_cast<int64_t>(t * (range - 1)) + noise(rng);
      // Corners hold the extremes.
      if ((x == 0 && y == 0)) v = lo;
      if ((x == columns - 1 && y == rows - 1)) v = hi;
      // The noise can push a value up to 8 beyond either end, where it would no longer fit the
      // depth.
      if (v < lo) v = lo;
      if (v > hi) v = hi;
      out[static_cast<size_t>(y) * columns + x] = static_cast<int32_t>(v);
    }
  }
  return out;
}

// Whole bytes are used, so 12 bits take two. The sign fills the unused upper bits: -2048 becomes
// F8 00.
std::vector<uint8_t> toWords(const std::vector<int32_t>& samples, int precision) {
  int b = (precision + 7) / 8;
  std::vector<uint8_t> out(samples.size() * b);
  for (size_t i = 0; i < samples.size(); ++i) {
    uint32_t w = static_cast<uint32_t>(samples[i]);
    for (int k = 0; k < b; ++k) out[i * b + k] = static_cast<uint8_t>(w >> (8 * (b - 1 - k)));
  }
  return out;
}

std::vector<int32_t> fromWords(const std::vector<uint8_t>& bytes, int precision, bool isSigned) {
  int b = (precision + 7) / 8;
  std::vector<int32_t> out(bytes.size() / b);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t w = 0;
    for (int k = 0; k < b; ++k) w = (w << 8) | bytes[i * b + k];
    int64_t v = w;
    // The sign is taken from the top bit of the whole word, not from the given depth, so the words
    // must be sign-extended: F8 00 is 63488, less 65536 gives -2048. Four-byte words get their
    // sign from the cast below.
    if (isSigned && b < 4 && (w & (1u << (8 * b - 1)))) v -= int64_t{1} << (8 * b);
    out[i] = static_cast<int32_t>(v);
  }
  return out;
}

// Ssiz lies at offset 2 + 2 + 2 + 2 + 32 + 2 = 42, hence the minimum of 43 bytes. Its low seven
// bits hold the depth less one and its top bit the sign, so 0x8B means 12 bits signed. On false
// the outputs are left as they were.
bool sizPrecision(const std::vector<uint8_t>& cs, int* precision, bool* isSigned) {
  // SOC, SIZ, Lsiz, Rsiz, eight 32-bit sizes, Csiz, then Ssiz of component 0.
  if (cs.size() < 43 || cs[0] != 0xFF || cs[1] != 0x4F || cs[2] != 0xFF || cs[3] != 0x51) return false;
  *precision = (cs[42] & 0x7F) + 1;
  *isSigned = (cs[42] & 0x80) != 0;
  return true;
}

bool opjDecompress(const std::vector<uint8_t>& codestream, std::vector<int32_t>* values,
                   const std::vector<std::string>& extraArgs) {
  int precision = 8;
  bool isSigned = false;
  if (!sizPrecision(codestream, &precision, &isSigned)) return false;
  zxtest::TempDir dir;
  std::string in = dir.file("in.j2k"), out = dir.file("out.raw");
  if (!zxtest::writeFile(in, std::string(codestream.begin(), codestream.end()))) return false;
  std::vector<std::string> argv = {"opj_decompress", "-i", in, "-o", out};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  zxtest::RunResult r = zxtest::run(argv, 60);
  if (r.exitCode != 0) return false;
  std::string bytes;
  if (!zxtest::readFile(out, &bytes)) return false;
  // The raw file has one byte per sample up to 8 bits and otherwise two, low byte first, so the
  // depth must not exceed 16.
  int b = precision > 8 ? 2 : 1;
  values->assign(bytes.size() / b, 0);
  for (size_t i = 0; i < values->size(); ++i) {
    uint32_t w = static_cast<uint8_t>(bytes[i * b]);
    if (b == 2) w |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i * b + 1])) << 8;
    // Bits above the depth are cleared first and the sign is then rebuilt from the depth's own top
    // bit. For 12 bits, 0xF800 becomes 0x800, and 2048 - 4096 gives -2048.
    w &= (1u << precision) - 1u;
    int64_t v = w;
    if (isSigned && (w & (1u << (precision - 1)))) v -= int64_t{1} << precision;
    (*values)[i] = static_cast<int32_t>(v);
  }
  return true;
}

bool codestreamOfDicomFile(const std::string& path, std::vector<uint8_t>* codestream, int* columns,
                           int* rows, int* samplesPerPixel) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return false;
  DcmDataset* ds = file.getDataset();
  // These values stand when an attribute is missing, so its absence does not make the call fail.
  Uint16 c = 0, r = 0, spp = 1;
  ds->findAndGetUint16(DCM_Columns, c);
  ds->findAndGetUint16(DCM_Rows, r);
  ds->findAndGetUint16(DCM_SamplesPerPixel, spp);
  *columns = c;
  *rows = r;
  *samplesPerPixel = spp;
  DcmElement* elem = nullptr;
  if (ds->findAndGetElement(DCM_PixelData, elem).bad() || !elem) return false;
  DcmPixelData* pixels = static_cast<DcmPixelData*>(elem);
  E_TransferSyntax xfer = EXS_Unknown;
  const DcmRepresentationParameter* param = nullptr;
  // For a file just loaded, the original representation is the one it was stored in. If that is
  // uncompressed, there is no pixel sequence and the function returns false.
  pixels->getOriginalRepresentationKey(xfer, param);
  DcmPixelSequence* seq = nullptr;
  if (pixels->getEncapsulatedRepresentation(xfer, param, seq).bad() || !seq) return false;
  std::vector<uint8_t> joined;
  // Item 0 is the offset table and not image data, so the walk starts at 1.
  for (unsigned long i = 1; i < seq->card(); ++i) {
    DcmPixelItem* item = nullptr;
    if (seq->getItem(item, i).bad() || !item) return false;
    Uint8* data = nullptr;
    if (item->getUint8Array(data).bad()) return false;
    joined.insert(joined.end(), data, data + item->getLength());
  }
  // Tells whether the stream is complete, which it is when the end marker FF D9 is its last
  // content.
  auto endsWithEoc = [](const std::vector<uint8_t>& v) {
    size_t n = v.size();
    while (n > 0 && v[n - 1] == 0) --n;  // padding to even length
    return n >= 2 && v[n - 2] == 0xFF && v[n - 1] == 0xD9;
  };
  if (!endsWithEoc(joined)) {
    // A delimiter-like byte pattern inside the code stream makes the parser cut the
    // fragment short: take the bytes up to the file's closing sequence delimiter.
    std::string bytes;
    if (!zxtest::readFile(path, &bytes)) return false;
    static const char kDelimiter[8] = {'\xFE', '\xFF', '\xDD', '\xE0', 0, 0, 0, 0};
    // The last match is taken because the same bytes may occur inside the code stream. The length
    // of 8 is given because the pattern contains zero bytes, at which a plain C string would end.
    size_t end = bytes.rfind(std::string(kDelimiter, 8));
    size_t start = bytes.find("\xFF\x4F\xFF\x51");
    if (end == std::string::npos || start == std::string::npos || start > end) return false;
    joined.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end));
    codestream->swap(joined);
    return true;
  }
  // Drops whatever precedes the start marker FF 4F and the size marker FF 51 that follows it
  // directly.
  for (size_t i = 0; i + 3 < joined.size(); ++i) {
    if (joined[i] == 0xFF && joined[i + 1] == 0x4F && joined[i + 2] == 0xFF && joined[i + 3] == 0x51) {
      codestream->assign(joined.begin() + static_cast<long>(i), joined.end());
      return true;
    }
  }
  return false;
}

// Item i of the sequence becomes fragments[i - 1], as the offset table is left out. The vector may
// be partly filled when an item cannot be read, so it should be used only after true.
bool fragmentsOfDicomFile(const std::string& path, std::vector<std::vector<uint8_t>>* fragments) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return false;
  DcmElement* elem = nullptr;
  if (file.getDataset()->findAndGetElement(DCM_PixelData, elem).bad() || !elem) return false;
  DcmPixelData* pixels = static_cast<DcmPixelData*>(elem);
  E_TransferSyntax xfer = EXS_Unknown;
  const DcmRepresentationParameter* param = nullptr;
  pixels->getOriginalRepresentationKey(xfer, param);
  DcmPixelSequence* seq = nullptr;
  if (pixels->getEncapsulatedRepresentation(xfer, param, seq).bad() || !seq) return false;
  fragments->clear();
  for (unsigned long i = 1; i < seq->card(); ++i) {
    DcmPixelItem* item = nullptr;
    Uint8* data = nullptr;
    if (seq->getItem(item, i).bad() || !item || item->getUint8Array(data).bad()) return false;
    fragments->emplace_back(data, data + item->getLength());
  }
  return true;
}

std::vector<uint8_t> encodeGray(const std::vector<uint8_t>& words, int columns, int rows,
                                int precision, bool isSigned, bool reversible, float factor) {
  // Small or noisy images can code to more bytes than they had, so there is room for twice the
  // input and 4096 more: 12288 bytes for 64x64 in 8 bits.
  std::vector<uint8_t> out(words.size() * 2 + 4096);
  int n = jp2kEncodeGrayToMemory(words.data(), static_cast<int>(words.size()), out.data(),
                                 static_cast<int>(out.size()), columns, rows, factor, precision,
                                 reversible, isSigned);
  // An encoder result of zero or less becomes an empty vector, which callers can test for.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace j2ktest
