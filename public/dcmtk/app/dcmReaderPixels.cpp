// dcmReader: pixel format, samples, previews and thumbnails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcfcache.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "public/dcmtk/app/dcmHooks.h"
#include "public/dcmtk/app/dcmPixelDecode.h"
#include "public/dcmtk/app/dcmReader.h"
#include "public/dcmtk/app/dcmReaderInternal.h"

namespace dcmSDK {
namespace {

// Equal to 256 by 256 pixels. getPreviewRGB shrinks only images with more pixels than this.
constexpr int kPreviewPixelLimit = 65536;

// pread may return fewer bytes than asked, so the loop goes on until all have arrived. A signal
// only causes a retry; an error or the end of the file returns false, possibly with part of the
// buffer filled.
bool preadAll(int fd, void* bytes, size_t size, off_t offset) {
  auto* p = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Each byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by 24 would
// overflow a signed int. The bytes 00 02 00 00 give 512.
uint32_t littleEndian32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The tag (7FE0,0010) as it lies in a little-endian file: each 16-bit half has its low byte first.
bool isPixelDataTag(const unsigned char* b) {
  return b[0] == 0xe0 && b[1] == 0x7f && b[2] == 0x10 && b[3] == 0x00;
}

// The length of the Pixel Data value whose element header ends at `offset`: explicit VR
// (tag, "OW" or "OB", two zero bytes, length) or implicit VR (tag, length). 0 when the 12
// bytes before `offset` are neither.
uint64_t pixelValueLengthAt(int fd, uint64_t offset) {
  // Keeps the unsigned subtraction below from wrapping round.
  if (offset < 12) return 0;
  unsigned char head[12];
  if (!preadAll(fd, head, sizeof head, static_cast<off_t>(offset - 12))) return 0;
  // The explicit header fills all 12 bytes: tag 4, VR 2, zeros 2, length 4. The implicit one is 8
  // bytes long, so its tag starts at head + 4. In both forms the length is the last four bytes.
  const bool vr = (head[4] == 'O' && (head[5] == 'W' || head[5] == 'B')) && head[6] == 0 &&
                  head[7] == 0;
  if (isPixelDataTag(head) && vr) return littleEndian32(head + 8);
  if (isPixelDataTag(head + 4)) return littleEndian32(head + 8);
  return 0;
}

}  // namespace

// Finds the stored samples by counting back from the end of the file, then confirms the place by
// reading the element header in front of it. A file of 526,000 bytes ending in a value of 524,288
// gives offset 1,712. On failure both outputs are 0.
bool dcmReader::getStoredPixelOffset(uint64_t& offset, uint64_t& length) {
  offset = length = 0;
  // The stored bytes are the samples only on a little-endian machine.
  if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) return false;
  if (!file_ || damaged_ || path_[0] == '\0') return false;
  DcmDataset* dataset = file_->getDataset();
  const E_TransferSyntax xfer = dataset->getOriginalXfer();
  // In the other syntaxes the file's bytes are compressed, deflated or in the other byte order, so
  // they cannot be used as samples directly.
  if (xfer != EXS_LittleEndianExplicit && xfer != EXS_LittleEndianImplicit) return false;
  // Pixel Data last, or followed by Data Set Trailing Padding only.
  const unsigned long n = dataset->card();
  uint64_t tail = 0;
  DcmElement* last = n > 0 ? dataset->getElement(n - 1) : nullptr;
  if (last != nullptr && last->getTag() == DCM_DataSetTrailingPadding) {
    const Uint32 padding = last->getLengthField();
    // A padding element without a stated length cannot be subtracted from the file size.
    if (padding == DCM_UndefinedLength) return false;
    // The padding's own header counts as well: 12 bytes in explicit VR, 8 in implicit. Explicit
    // padding of 100 bytes makes a tail of 112.
    tail = (xfer == EXS_LittleEndianExplicit ? 12u : 8u) + static_cast<uint64_t>(padding);
    last = n > 1 ? dataset->getElement(n - 2) : nullptr;
  }
  if (last == nullptr || last->getTag() != DCM_PixelData) return false;
  const Uint32 declared = last->getLengthField();
  if (declared == 0 || declared == DCM_UndefinedLength) return false;
  const int fd = ::open(path_, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The file must be larger than value and tail together, which leaves room for a header and keeps
  // the subtraction below positive. tail is 64 bits wide, so the sum does not wrap.
  bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > declared + tail;
  if (ok) {
    offset = static_cast<uint64_t>(st.st_size) - tail - declared;
    // If the file was cut or has extra bytes at its end, the computed place is not preceded by a
    // Pixel Data header with this length, and the offset is rejected.
    ok = pixelValueLengthAt(fd, offset) == declared;
    // The padding's tag (FFFC,FFFC) must start exactly where the pixel value ends.
    if (ok && tail > 0) {
      unsigned char tag[4];
      ok = preadAll(fd, tag, sizeof tag, static_cast<off_t>(offset + declared)) &&
           tag[0] == 0xfc && tag[1] == 0xff && tag[2] == 0xfc && tag[3] == 0xff;
    }
  }
  ::close(fd);
  if (!ok) {
    offset = 0;
    return false;
  }
  length = declared;
  return true;
}

// Works from its arguments alone and opens the file itself. The size and the element header are
// checked again here, so an offset that no longer fits the file is refused. bytes may be less than
// the whole value but not more.
bool dcmReader::readStoredPixels(const char* path, uint64_t offset, void* out, size_t bytes) {
  if (path == nullptr || out == nullptr || bytes == 0) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The tests run from left to right, so out is written only once size and header have passed. If
  // the read itself fails, out may be partly filled.
  const bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= offset + bytes &&
                  pixelValueLengthAt(fd, offset) >= bytes &&
                  preadAll(fd, out, bytes, static_cast<off_t>(offset));
  ::close(fd);
  return ok;
}

// Treats the top stored bit as the sign: with 12 stored bits that is bit 11, so 0x0FFF stands for
// -1. For 16 bits the word is already a complete signed value, and there is nothing to extend.
void dcmReader::extendSign(uint16_t* values, size_t count, int storedBits) {
  if (storedBits <= 0 || storedBits >= 16) return;
  pixels::maskSamples(values, count, 2, storedBits, storedBits - 1, true);
}

void dcmReader::maskSamples(void* values, size_t count, int bytesPerSample, int bitsStored,
                            int highBit, bool isSigned) {
  pixels::maskSamples(values, count, bytesPerSample, bitsStored, highBit, isSigned);
}

// The switch has no default, which lets a compiler warn when a new reason has no text. The last
// return covers values outside the list. The texts are literals, so the pointer stays valid.
const char* dcmReader::refusalText(dcmRefusal reason) {
  switch (reason) {
    case dcmRefusal::None: return "";
    case dcmRefusal::Unreadable: return "the file cannot be read";
    case dcmRefusal::NotDicom: return "not a DICOM file";
    case dcmRefusal::Damaged: return "the file's header is damaged";
    case dcmRefusal::CutShort: return "the file is cut short";
    case dcmRefusal::NotAnImage: return "the file holds no image";
    case dcmRefusal::NoPixelData: return "the image has no pixel data";
    case dcmRefusal::EmptyImage: return "the image has no rows or no columns";
    case dcmRefusal::BadPixelModule: return "the image's pixel description is impossible";
    case dcmRefusal::UnsupportedLayout: return "the image's pixel layout is not supported";
    case dcmRefusal::PixelDataShort: return "the pixel data is shorter than the image";
    case dcmRefusal::TooLarge: return "the image is too large";
    case dcmRefusal::NoDecoder: return "no decoder for the file's compression";
    case dcmRefusal::DecodeFailed: return "the pixel data cannot be decoded";
  }
  return "";
}

// Records the code and the text together and returns false, so that callers can write "return
// refuse(...)". An empty why takes the general text for the reason.
bool dcmReader::refuse(dcmRefusal reason, const std::string& why) {
  refusal_ = reason;
  error_ = why.empty() ? refusalText(reason) : why;
  return false;
}

namespace {

// OFFalse keeps the search at the top level, so that the Rows of an icon image nested in a
// sequence are not taken for those of the image. out is left as it was on failure.
bool topUint16(DcmItem* item, const DcmTagKey& key, uint16_t& out) {
  Uint16 v = 0;
  if (item->findAndGetUint16(key, v, 0, OFFalse).bad()) return false;
  out = v;
  return true;
}

// Searches the top level only, like topUint16, but clears out first, so a missing element leaves
// an empty string.
bool topString(DcmItem* item, const DcmTagKey& key, std::string& out) {
  OFString v;
  out.clear();
  if (item->findAndGetOFStringArray(key, v, OFFalse).bad()) return false;
  out = v.c_str();
  reader::stripSpace(out);
  return true;
}

// The colour model is worked out afresh from the photometric text and the sample count. The two
// swap flags are not set here; decodePixels sets them once it knows how the library delivered the
// bytes.
pixels::Layout toLayout(const dcmPixelLayout& p) {
  pixels::Layout l;
  l.rows = p.rows;
  l.columns = p.columns;
  l.frames = p.frames;
  l.samples = p.samplesPerPixel;
  l.bitsAllocated = p.bitsAllocated;
  l.bitsStored = p.bitsStored;
  l.highBit = p.highBit;
  l.isSigned = p.isSigned;
  l.planar = p.planar;
  l.colour = pixels::colourOf(p.photometric, p.samplesPerPixel);
  return l;
}

// The values of a palette colour table (descriptor and data), 16-bit words or bytes.
bool readPaletteTable(DcmItem* item, const DcmTagKey& descriptorKey, const DcmTagKey& dataKey,
                      pixels::Palette& palette, std::vector<uint16_t>& table) {
  Uint16 entries = 0, bits = 0;
  Sint16 firstSigned = 0;
  Uint16 first = 0;
  // The descriptor holds three values: the number of entries, the first index mapped, and the bits
  // of an entry. The first and the last are required.
  if (item->findAndGetUint16(descriptorKey, entries, 0, OFFalse).bad() ||
      item->findAndGetUint16(descriptorKey, bits, 2, OFFalse).bad())
    return false;
  // The result is not checked: when the value cannot be read, first stays 0 and the table begins
  // at index 0.
  item->findAndGetUint16(descriptorKey, first, 1, OFFalse);
  (void)firstSigned;
  // A full table of 65,536 entries does not fit the 16-bit field, and the standard writes it as 0.
  const int count = entries == 0 ? 65536 : entries;
  DcmElement* data = nullptr;
  if (item->findAndGetElement(dataKey, data, OFFalse).bad() || data == nullptr) return false;
  const unsigned long length = data->getLength();
  table.assign(static_cast<size_t>(count), 0);
  // Length decides the form: 256 entries in at least 512 bytes are read as words, even when the
  // descriptor says 8 bits.
  if (length >= static_cast<unsigned long>(count) * 2) {
    Uint16* words = nullptr;
    if (data->getUint16Array(words).bad() || words == nullptr) return false;
    for (int i = 0; i < count; ++i) table[i] = words[i];
  } else if (bits <= 8 && length >= static_cast<unsigned long>(count)) {
    // One byte for each entry, accepted only when the descriptor gives at most 8 bits.
    Uint8* bytes = nullptr;
    if (data->getUint8Array(bytes).bad() || bytes == nullptr) return false;
    for (int i = 0; i < count; ++i) table[i] = bytes[i];
  } else {
    return false;
  }
  palette.entries = count;
  palette.first = first;
  // The depth is rounded to one of two scales, so a 12-bit table counts as 16 bits.
  palette.bits = bits > 8 ? 16 : 8;
  return true;
}

}  // namespace

// Describes the image from its header and refuses what cannot be decoded, before the pixel data is
// expanded. The checks run from missing elements to impossible values, unsupported layouts, stored
// size and compressed frames, and the first that fails sets the reason. After a refusal layout may
// be partly filled.
bool dcmReader::getPixelLayout(dcmPixelLayout& layout) {
  layout = dcmPixelLayout();
  if (!file_) return refuse(dcmRefusal::Unreadable, "no file open");
  DcmDataset* dataset = file_->getDataset();
  const bool hasPixels = dataset->tagExists(DCM_PixelData, OFFalse);
  uint16_t rows = 0, columns = 0, bits = 0;
  const bool hasRows = topUint16(dataset, DCM_Rows, rows);
  const bool hasColumns = topUint16(dataset, DCM_Columns, columns);
  // With none of the three present the file is some other kind of object. With at least one, it is
  // an image whose description is incomplete, and gets a more exact reason.
  if (!hasRows && !hasColumns && !hasPixels) return refuse(dcmRefusal::NotAnImage, "");
  if (!hasRows || !hasColumns) return refuse(dcmRefusal::BadPixelModule, "no Rows or Columns");
  if (rows == 0 || columns == 0) return refuse(dcmRefusal::EmptyImage, "");
  if (!topUint16(dataset, DCM_BitsAllocated, bits) || bits == 0)
    return refuse(dcmRefusal::BadPixelModule, "no Bits Allocated");
  if (!hasPixels) return refuse(dcmRefusal::NoPixelData, "");
  layout.rows = rows;
  layout.columns = columns;
  layout.bitsAllocated = bits;
  uint16_t value = 0;
  layout.bitsStored = topUint16(dataset, DCM_BitsStored, value) ? value : bits;
  // Without a High Bit the samples are taken to lie in the low bits: 12 stored bits give high bit
  // 11.
  layout.highBit = topUint16(dataset, DCM_HighBit, value) ? value : layout.bitsStored - 1;
  layout.samplesPerPixel = topUint16(dataset, DCM_SamplesPerPixel, value) ? value : 1;
  layout.isSigned = topUint16(dataset, DCM_PixelRepresentation, value) && value == 1;
  layout.planar = topUint16(dataset, DCM_PlanarConfiguration, value) ? value : 0;
  topString(dataset, DCM_PhotometricInterpretation, layout.photometric);
  std::string frames;
  // Number of Frames is stored as text. If it is missing or empty, the default from dcmPixelLayout
  // stays.
  if (topString(dataset, DCM_NumberOfFrames, frames) && !frames.empty()) {
    char* end = nullptr;
    const long n = std::strtol(frames.c_str(), &end, 10);
    // The whole text must be a number from 1 to 1,000,000. "12x" is refused because parsing stops
    // before the end, and a number too big for long comes back as the largest long and fails the
    // upper limit.
    if (end == frames.c_str() || *end != '\0' || n < 1 || n > 1000000)
      return refuse(dcmRefusal::BadPixelModule, "Number of Frames \"" + frames + "\" is not a count");
    layout.frames = static_cast<int>(n);
  }
  if (bits != 1 && bits != 8 && bits != 16 && bits != 32)
    return refuse(dcmRefusal::UnsupportedLayout, "Bits Allocated " + std::to_string(bits));
  if (layout.bitsStored < 1 || layout.bitsStored > bits)
    return refuse(dcmRefusal::BadPixelModule,
                  "Bits Stored " + std::to_string(layout.bitsStored) + " of Bits Allocated " +
                      std::to_string(bits));
  // With 12 stored of 16 allocated bits, High Bit 7 leaves room for only 8 bits and is replaced by
  // 11, while 15 is possible and kept.
  if (layout.highBit + 1 < layout.bitsStored || layout.highBit >= bits)
    layout.highBit = layout.bitsStored - 1;  // an impossible High Bit: the usual one
  if (layout.samplesPerPixel != 1 && layout.samplesPerPixel != 3)
    return refuse(dcmRefusal::UnsupportedLayout,
                  std::to_string(layout.samplesPerPixel) + " samples per pixel");
  const pixels::Colour colour = pixels::colourOf(layout.photometric, layout.samplesPerPixel);
  if (colour == pixels::Colour::Unknown)
    return refuse(dcmRefusal::UnsupportedLayout,
                  "photometric interpretation \"" + layout.photometric + "\"");
  if (colour != pixels::Colour::Grey && bits == 1)
    return refuse(dcmRefusal::UnsupportedLayout, "1-bit colour");
  // True for palette images too, though they store one sample a pixel: their decoded values are
  // colours.
  layout.colour = colour != pixels::Colour::Grey;
  // Memory for the values stays within what the stored data can fill.
  const uint64_t needed = pixels::storedBytes(toLayout(layout));
  // A bound of 0 means that none is known, and the comparison is skipped. Otherwise a small file
  // that declares a huge image is refused here, before memory is set aside for it.
  const uint64_t bound = decodedBytesBound();
  if (bound > 0 && needed > bound)
    return refuse(dcmRefusal::PixelDataShort,
                  "the pixel data holds " + std::to_string(storedPixelBytes()) +
                      " bytes; the image needs " + std::to_string(needed));
  return checkCompressedFrames(layout);
}

// The size of the pixel data as the element lengths state it, without loading the value. 0 stands
// for an absent, unreadable or undefined length.
uint64_t dcmReader::storedPixelBytes() {
  if (!file_) return 0;
  DcmDataset* dataset = file_->getDataset();
  DcmElement* element = nullptr;
  if (dataset->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || element == nullptr)
    return 0;
  const E_TransferSyntax xfer = dataset->getOriginalXfer();
  // The ident() test also guards the cast to DcmPixelData below.
  if (!DcmXfer(xfer).isEncapsulated() || element->ident() != EVR_PixelData) {
    const Uint32 length = element->getLengthField();
    return length == DCM_UndefinedLength ? 0 : length;
  }
  DcmPixelSequence* sequence = nullptr;
  if (static_cast<DcmPixelData*>(element)
          ->getEncapsulatedRepresentation(xfer, nullptr, sequence)
          .bad() ||
      sequence == nullptr)
    return 0;
  // Summed in 64 bits, since many 32-bit lengths can exceed 32 bits. The offset table is included,
  // which can only make the bound in decodedBytesBound a little larger.
  uint64_t total = 0;
  for (DcmObject* item = sequence->nextInContainer(nullptr); item != nullptr;
       item = sequence->nextInContainer(item))
    total += item->getLengthField();
  return total;
}

// The most bytes of samples the stored data could give, from the best ratio each compression can
// reach. 1,000 bytes of RLE can give at most 64,000. getPixelLayout compares this with what the
// image needs.
uint64_t dcmReader::decodedBytesBound() {
  if (!file_) return 0;
  const E_TransferSyntax xfer = file_->getDataset()->getOriginalXfer();
  const uint64_t stored = storedPixelBytes();
  if (!DcmXfer(xfer).isEncapsulated()) return stored;
  // An RLE run of 128 bytes takes 2.
  if (xfer == EXS_RLELossless) return stored * 64;
  // Huffman codes take a bit at least: lossless JPEG codes every sample (up to 2 bytes),
  // the DCT processes every 8 by 8 block of a component (up to 1,024 pixels of 3 samples
  // of 2 bytes with the coarsest sampling, over 18 blocks of the unit).
  if (xfer == EXS_JPEGProcess14 || xfer == EXS_JPEGProcess14SV1) return stored * 16;
  // By the count above, 1,024 pixels of 6 bytes are 6,144 bytes from at least 18 bits, or 2.25
  // bytes: about 2,731 to 1. The factor 4,096 lies above that.
  if (xfer == EXS_JPEGProcess1 || xfer == EXS_JPEGProcess2_4 || xfer == EXS_JPEGProcess6_8 ||
      xfer == EXS_JPEGProcess10_12)
    return stored * 4096;
  // No fixed ratio is assumed for the remaining compressions, JPEG 2000 among them, so the size
  // comparison is left out for these.
  return 0;
}

namespace {

// Carries a fragment and its file cache through the untyped context pointer of readCodedFrame. The
// cache lives as long as the struct, so successive small reads can share it.
struct FragmentSource {
  DcmElement* element;
  DcmFileCache cache;
};

// The callback handed to pixels::readCodedFrame. context must point to a FragmentSource, and false
// reports a read that failed.
bool readFragment(void* context, uint32_t offset, uint8_t* out, uint32_t n) {
  FragmentSource& f = *static_cast<FragmentSource*>(context);
  return f.element->getPartialValue(out, offset, n, &f.cache).good();
}

}  // namespace

// Estimates the memory of a decode before it starts and refuses the image if it is too much.
// largestFrame is the size of the biggest compressed frame, 0 when the data is not compressed in a
// known way. file_ must be open.
bool dcmReader::withinDecodeBudget(const dcmPixelLayout& layout, uint64_t largestFrame) {
  const E_TransferSyntax xfer = file_->getDataset()->getOriginalXfer();
  // JPEG 2000 is tested first because it has its own decoder; what neither it nor the library
  // handles is costed as plain samples.
  const pixels::Source source = reader::isJpeg2000(xfer)       ? pixels::Source::Jpeg2000
                                : reader::decodedByLibrary(xfer) ? pixels::Source::Library
                                                                 : pixels::Source::Native;
  const uint64_t stored = storedPixelBytes();
  pixels::ValuesCost cost = pixels::decodeCost(source, toLayout(layout), stored, largestFrame);
  // Big-endian bytes are swapped back in a copy.
  if (xfer == EXS_BigEndianExplicit && layout.bitsAllocated == 8) cost.bytes += stored;
  // Two separate limits: the number of values must fit the int that getPixels reports, and the
  // working memory must stay within the budget.
  if (cost.count > static_cast<uint64_t>(INT_MAX) || cost.bytes > pixels::kDecodeBudget)
    return refuse(dcmRefusal::TooLarge,
                  "decoding the image needs " + std::to_string(cost.bytes) +
                      " bytes, more than the " + std::to_string(pixels::kDecodeBudget) +
                      " a decode may use");
  return true;
}

// Checks a compressed image from item lengths and a few leading bytes: enough fragments, no frame
// too short, decoding within budget, and a first frame as large as the header says. Damage it
// cannot judge returns true and is left to the decoder. Data in other syntaxes gets the budget
// test alone.
bool dcmReader::checkCompressedFrames(const dcmPixelLayout& layout) {
  DcmDataset* dataset = file_->getDataset();
  const E_TransferSyntax xfer = dataset->getOriginalXfer();
  const bool library = reader::decodedByLibrary(xfer);
  const bool j2k = reader::isJpeg2000(xfer);
  if (!library && !j2k) return withinDecodeBudget(layout, 0);
  DcmElement* element = nullptr;
  DcmPixelSequence* sequence = nullptr;
  if (dataset->findAndGetElement(DCM_PixelData, element, OFFalse).bad() || element == nullptr ||
      element->ident() != EVR_PixelData ||
      static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(xfer, nullptr, sequence).bad() ||
      sequence == nullptr)
    return true;  // the decoder reports what it cannot read
  // The first item is the offset table, the fragments follow.
  const unsigned long fragments = sequence->card() > 0 ? sequence->card() - 1 : 0;
  // Each frame takes at least one fragment, so 10 frames in 7 fragments are refused. JPEG 2000
  // passes, because decodeJ2KFrames lowers its frame count to what is there.
  if (library && fragments < static_cast<unsigned long>(layout.frames))
    return refuse(dcmRefusal::PixelDataShort,
                  std::to_string(layout.frames) + " frames in " + std::to_string(fragments) +
                      " fragments of pixel data");
  if (fragments == 0) return true;

  // Which fragments make each frame, read from their first bytes only (and only where
  // frames share fragments): a frame too short to hold a code stream of its syntax is
  // refused before any output is made for it.
  const bool heads = layout.frames > 1 && fragments > static_cast<unsigned long>(layout.frames);
  DcmFileCache cache;
  std::vector<reader::FragmentInfo> infos;
  std::vector<Uint8> table;
  bool first = true;
  for (DcmObject* object = sequence->nextInContainer(nullptr); object != nullptr;
       object = sequence->nextInContainer(object)) {
    DcmPixelItem* item = static_cast<DcmPixelItem*>(object);
    const Uint32 length = item->getLengthField();
    if (first) {
      first = false;
      // Only a table that can list the frames is read.
      if (length > 0 && length == 4u * static_cast<Uint32>(layout.frames)) {
        table.resize(length);
        // A table that cannot be read is dropped, and the frames are then grouped without it.
        if (item->getPartialValue(table.data(), 0, length, &cache).bad()) table.clear();
      }
      continue;
    }
    reader::FragmentInfo info;
    info.length = length;
    Uint8 head[4] = {0, 0, 0, 0};
    // A JPEG 2000 start is recognised by four bytes, the start of the JPEG family by two, FF D8.
    const Uint32 wanted = j2k ? 4 : 2;
    const bool read =
        heads && length >= wanted && item->getPartialValue(head, 0, wanted, &cache).good();
    // RLE puts each frame into a single fragment, so no bytes need to be looked at. In the other
    // syntaxes an unread fragment does not count as a start.
    if (xfer == EXS_RLELossless)
      info.opensFrame = true;
    else if (j2k)
      info.opensFrame = read && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51;
    else
      info.opensFrame = read && head[0] == 0xFF && head[1] == 0xD8;
    infos.push_back(info);
  }
  std::vector<std::vector<int>> groups;
  // An offset table that does not place the fragments is no obstacle to the library's
  // decoders, which find the frames by their code-stream starts: so are they found here.
  if (!reader::groupFragments(infos, table.empty() ? nullptr : table.data(), table.size(),
                              layout.frames, groups) &&
      library)
    reader::groupFragments(infos, nullptr, 0, layout.frames, groups);
  // There can be enough fragments and still too few frames, when several fragments belong to one
  // frame.
  if (library && groups.size() < static_cast<size_t>(layout.frames))
    return refuse(dcmRefusal::PixelDataShort,
                  std::to_string(layout.frames) + " frames begin in only " +
                      std::to_string(groups.size()) + " fragments of pixel data");
  uint64_t largest = 0;
  for (size_t f = 0; f < groups.size(); ++f) {
    uint64_t bytes = 0;
    for (int k : groups[f]) bytes += infos[static_cast<size_t>(k)].length;
    // The sum covers all fragments of the frame, so a frame split into many small pieces is not
    // refused for the size of one piece.
    if (bytes < reader::smallestFrameBytes(xfer))
      return refuse(dcmRefusal::PixelDataShort,
                    "frame " + std::to_string(f + 1) + " holds " + std::to_string(bytes) +
                        " bytes, fewer than any frame of its compression");
    largest = std::max(largest, bytes);
  }
  // A copy takes the changed frame count; the caller's layout keeps the number the header
  // declares.
  dcmPixelLayout decoded = layout;
  // JPEG 2000 decodes as many frames as there are fragments for.
  if (j2k) decoded.frames = static_cast<int>(groups.size());
  if (!withinDecodeBudget(decoded, largest)) return false;
  // What follows reads the image size from a JPEG frame header, which RLE data does not have.
  if (!library || xfer == EXS_RLELossless) return true;

  // The first code stream holds at least the image the header declares.
  DcmPixelItem* firstFragment = nullptr;
  // Item 0 is the offset table, so item 1 opens the first frame.
  if (sequence->getItem(firstFragment, 1).bad() || firstFragment == nullptr) return true;
  FragmentSource source{firstFragment, DcmFileCache()};
  pixels::CodedFrame frame;
  // A header that cannot be read is no reason to refuse here. Nor is a height of 0, as JPEG may
  // state the number of lines later in the stream.
  if (!pixels::readCodedFrame(&readFragment, &source, firstFragment->getLengthField(), frame) ||
      frame.rows == 0)
    return true;
  const uint64_t pixels = static_cast<uint64_t>(layout.rows) * static_cast<uint64_t>(layout.columns);
  // Areas are compared, not sides: a coded frame of 256 by 512 passes for an image of 512 by 256,
  // and a larger one passes too.
  if (static_cast<uint64_t>(frame.rows) * static_cast<uint64_t>(frame.columns) < pixels)
    return refuse(dcmRefusal::PixelDataShort,
                  "the compressed frame holds " + std::to_string(frame.columns) + " by " +
                      std::to_string(frame.rows) + " pixels; the image declares " +
                      std::to_string(layout.columns) + " by " + std::to_string(layout.rows));
  return true;
}

// Tells which kind the decoded samples will have, without decoding them: 0 is 8-bit, 1 is 16-bit,
// 2 is 8-bit R, G, B and 3 is 32-bit. decodePixels uses it to choose the JPEG 2000 output.
bool dcmReader::getPixelFormat(int& kind) {
  dcmPixelLayout layout;
  if (!getPixelLayout(layout)) return false;
  const int bits = layout.bitsAllocated;
  if (layout.colour) {
    if (layout.photometric == "PALETTE COLOR") {
      // The stored samples are only indexes, so the depth of the table entries decides. It is the
      // third descriptor value, and 16 is assumed when it cannot be read.
      uint16_t depth = 16;
      file_->getDataset()->findAndGetUint16(DCM_RedPaletteColorLookupTableDescriptor, depth, 2,
                                            OFFalse);
      kind = depth > 8 ? 1 : 2;
    } else {
      kind = bits == 8 ? 2 : (bits == 16 ? 1 : 3);
    }
    // The JPEG 2000 decoder gives colour as 8-bit R, G, B.
    if (reader::isJpeg2000(file_->getDataset()->getOriginalXfer())) kind = 2;
  } else if (bits == 1) {
    kind = 0;
  } else if (bits == 8) {
    // Signed bytes are widened to 16 bits, since kind 0 is unsigned.
    kind = layout.isSigned ? 1 : 0;
  } else if (bits == 16) {
    kind = 1;
  } else {
    kind = 3;
  }
  return true;
}

// Decodes once and then repeats the kept result, whether success or failure. The pointer belongs
// to the reader or its dataset and must not be freed. On failure count is 0 and kind is left
// alone.
const void* dcmReader::getPixels(int& kind, int& count) {
  count = 0;
  if (!file_) {
    refuse(dcmRefusal::Unreadable, "no file open");
    return nullptr;
  }
  if (!pixelsTried_) {
    // Set before the attempt, so that a failed decode is not run again by the next call.
    pixelsTried_ = true;
    int k = -1, n = 0;
    pixels_ = decodePixels(k, n);
    pixelKind_ = pixels_ ? k : -1;
    pixelCount_ = pixels_ ? n : 0;
    // Other methods write refusal_ and error_ as well. Keeping a copy lets a later call report why
    // the decode failed and not the latest unrelated error.
    failedRefusal_ = refusal_;
    failedError_ = error_;
  }
  if (!pixels_) {
    refusal_ = failedRefusal_;
    error_ = failedError_;
    return nullptr;
  }
  kind = pixelKind_;
  count = pixelCount_;
  return pixels_;
}

// Takes one of two ways: JPEG 2000 goes through getJ2KPixels and is adjusted here, the rest is
// decompressed by the library if need be and unpacked by decodeNative. The result lies in
// j2kFrames_, decoded_ or the dataset's own element, so it outlives the call.
const void* dcmReader::decodePixels(int& kind, int& count) {
  DcmDataset* dataset = file_->getDataset();
  const E_TransferSyntax xfer = dataset->getOriginalXfer();
  dcmPixelLayout layout;
  if (!getPixelLayout(layout)) return nullptr;
  if (reader::isJpeg2000(xfer)) {
    int wanted = 0;
    if (!getPixelFormat(wanted)) return nullptr;
    // The frame decoder is asked for 8-bit, 16-bit or R, G, B output, and neither of these depths
    // fits one of them.
    if (layout.bitsAllocated == 32 || layout.bitsAllocated == 1) {
      refuse(dcmRefusal::UnsupportedLayout,
             "JPEG 2000 with Bits Allocated " + std::to_string(layout.bitsAllocated));
      return nullptr;
    }
    // For signed 8-bit samples getPixelFormat answers 1, but the frames are still decoded as bytes
    // (0) and widened further down. That is why the choice looks at Bits Allocated again.
    const int decodedKind = wanted == 2 ? 2 : (layout.bitsAllocated == 16 ? 1 : 0);
    int n = 0;
    // The const can be dropped because the buffer is the reader's own j2kFrames_, which the steps
    // below change in place.
    unsigned char* frames = const_cast<unsigned char*>(getJ2KPixels(n, decodedKind));
    if (frames == nullptr) {
      refuse(dcmRefusal::DecodeFailed, error_);
      return nullptr;
    }
    if (decodedKind == 2) {
      // Components coded without the code stream's colour transform.
      if (pixels::colourOf(layout.photometric, 3) == pixels::Colour::YbrFull) {
        // n counts pixels of three bytes. The conversion overwrites the frames, so it must run
        // once only; getPixels ensures that by calling this method a single time.
        for (int i = 0; i < n; ++i) {
          uint32_t rgb[3];
          unsigned char* p = frames + 3 * static_cast<size_t>(i);
          pixels::ybrFullToRgb(p[0], p[1], p[2], 8, rgb);
          for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>(rgb[c]);
        }
      }
      kind = 2;
      count = n;
      return frames;
    }
    if (decodedKind == 1) {
      // The high bit passed is bitsStored - 1, not the header's High Bit: decoded samples are
      // taken to lie in the low bits.
      pixels::maskSamples(frames, static_cast<size_t>(n), 2, layout.bitsStored,
                          layout.bitsStored - 1, layout.isSigned);
      kind = 1;
      count = n;
      return frames;
    }
    if (!layout.isSigned) {
      pixels::maskSamples(frames, static_cast<size_t>(n), 1, layout.bitsStored,
                          layout.bitsStored - 1, false);
      kind = 0;
      count = n;
      return frames;
    }
    // Two bytes for each signed sample, so the widened values need a buffer of their own and
    // cannot replace the frames in place.
    decoded_.resize(static_cast<size_t>(n) * 2);
    pixels::maskSamples(frames, static_cast<size_t>(n), 1, layout.bitsStored,
                        layout.bitsStored - 1, true);
    for (int i = 0; i < n; ++i) {
      // The cast to int8_t comes first so that the sign is carried over: the byte 0xFE becomes -2
      // and not 254.
      const int16_t v = static_cast<int8_t>(frames[i]);
      memcpy(&decoded_[2 * static_cast<size_t>(i)], &v, 2);
    }
    kind = 1;
    count = n;
    return decoded_.data();
  }
  // JPEG 2000 has returned by now, so this is a compression that neither decoder handles. Its
  // bytes must not reach decodeNative, which would take them for samples.
  if (DcmXfer(xfer).isEncapsulated() && !reader::decodedByLibrary(xfer)) {
    refuse(dcmRefusal::NoDecoder,
           std::string("no decoder for the transfer syntax ") + DcmXfer(xfer).getXferName());
    return nullptr;
  }
  if (reader::decodedByLibrary(xfer)) {
    // Decompresses inside the dataset itself. From here on its elements describe the uncompressed
    // image, while getOriginalXfer still names the syntax of the file.
    const OFCondition cond = dataset->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (cond.bad() || !dataset->canWriteXfer(EXS_LittleEndianExplicit)) {
      refuse(dcmRefusal::DecodeFailed,
             std::string("cannot decompress the pixel data: ") +
                 (cond.bad() ? cond.text() : "no decoder for its transfer syntax"));
      return nullptr;
    }
    file_->transferInit();
    file_->transferEnd();
    // The JPEG decoders turn YBR into RGB and may change the planar configuration.
    if (!getPixelLayout(layout)) return nullptr;
  }

  DcmElement* pixelData = nullptr;
  if (dataset->findAndGetElement(DCM_PixelData, pixelData, OFFalse).bad() ||
      pixelData == nullptr) {
    refuse(dcmRefusal::NoPixelData, "");
    return nullptr;
  }
  Uint8* bytes = nullptr;
  // bytes points into memory owned by the element, so it stays valid only while the dataset keeps
  // that value.
  const OFCondition cond = pixelData->getUint8Array(bytes);
  const unsigned long length = pixelData->getLength();
  if (cond.bad() || bytes == nullptr || length == 0) {
    // damaged_ separates a file that was cut off from a complete file whose pixel data is too
    // small.
    refuse(damaged_ ? dcmRefusal::CutShort : dcmRefusal::PixelDataShort,
           std::string("cannot read the pixel data: ") + (cond.bad() ? cond.text() : "empty"));
    return nullptr;
  }
  pixels::Layout l = toLayout(layout);
  // Big-endian words were swapped into machine order by the library as 16-bit values.
  const bool swappedWords = dataset->getOriginalXfer() == EXS_BigEndianExplicit &&
                            pixelData->getVR() == EVR_OW;
  std::vector<Uint8> unswapped;
  // Bytes A B C D arrive as B A D C after the 16-bit swap. They are put back in a copy, so the
  // dataset's own value is not changed.
  if (swappedWords && layout.bitsAllocated == 8) {
    unswapped.assign(bytes, bytes + length);
    // The bound i + 1 leaves the last byte of an odd length where it is.
    for (size_t i = 0; i + 1 < unswapped.size(); i += 2) std::swap(unswapped[i], unswapped[i + 1]);
    bytes = unswapped.data();
  }
  // For these two depths decodeNative is told about the swap instead. A 32-bit 0A0B0C0D, swapped
  // as two words, reads 0A0B then 0C0D, with the high half first, where a little-endian machine
  // expects the low half first.
  l.swapBytePairs = swappedWords && layout.bitsAllocated == 1;
  l.swapWordHalves = swappedWords && layout.bitsAllocated == 32;

  pixels::Palette palette;
  if (l.colour == pixels::Colour::Palette) {
    // A segmented table holds instructions for building the colours, not the colours, so
    // readPaletteTable cannot read it.
    if (dataset->tagExists(DCM_SegmentedRedPaletteColorLookupTableData, OFFalse)) {
      refuse(dcmRefusal::UnsupportedLayout, "segmented palette colour tables");
      return nullptr;
    }
    const DcmTagKey descriptors[3] = {DCM_RedPaletteColorLookupTableDescriptor,
                                      DCM_GreenPaletteColorLookupTableDescriptor,
                                      DCM_BluePaletteColorLookupTableDescriptor};
    const DcmTagKey tables[3] = {DCM_RedPaletteColorLookupTableData,
                                 DCM_GreenPaletteColorLookupTableData,
                                 DCM_BluePaletteColorLookupTableData};
    for (int c = 0; c < 3; ++c) {
      if (!readPaletteTable(dataset, descriptors[c], tables[c], palette, palette.lut[c])) {
        refuse(dcmRefusal::BadPixelModule, "the palette colour tables are missing or short");
        return nullptr;
      }
    }
  }
  pixels::Output out;
  std::string why;
  if (!pixels::decodeNative(bytes, length, l, &palette, out, why)) {
    // The text comes from the decoder; the code depends on whether the bytes fall short of the
    // layout. If they suffice, the layout itself is what could not be decoded.
    const bool shortData = length < pixels::storedBytes(l);
    refuse(shortData ? (damaged_ ? dcmRefusal::CutShort : dcmRefusal::PixelDataShort)
                     : dcmRefusal::UnsupportedLayout,
           why);
    return nullptr;
  }
  kind = out.kind;
  count = out.count;
  // unswapped is local, and a pointer into it would be invalid after the return. Swapping the
  // vectors moves its storage into out.bytes without a copy, and the end of the method then hands
  // it to decoded_.
  if (out.direct != nullptr && out.direct == unswapped.data()) {
    // The byte-swapped copy is the result itself.
    out.bytes.swap(unswapped);
    out.direct = nullptr;
  }
  // The samples were usable as stored, so the dataset's memory is returned without a copy.
  if (out.direct != nullptr) return out.direct;
  decoded_.swap(out.bytes);
  return decoded_.data();
}

// Makes an 8-bit R, G, B picture from whatever getPixels delivers and keeps it in preview_. The
// returned pointer belongs to the reader. Once preview_ is filled, later calls get that same
// picture whatever shrink says.
const unsigned char* dcmReader::getPreviewRGB(int& width, int& height, bool shrink) {
  std::string text;
  // MONOCHROME1 means that low values are bright. PET and nuclear medicine images are shown dark
  // on light by custom.
  const bool invert = (readText(0x0028, 0x0004, text) && text == "MONOCHROME1") ||
                      (readText(0x0008, 0x0060, text) && (text == "PT" || text == "NM"));
  std::string modality;
  readText(0x0008, 0x0060, modality);

  char value[1024];
  if (!getTagString(0x0028, 0x0010, value, sizeof value)) {
    fail("no Rows");
    return nullptr;
  }
  const int rows = atoi(value);
  if (!getTagString(0x0028, 0x0011, value, sizeof value)) {
    fail("no Columns");
    return nullptr;
  }
  const int columns = atoi(value);
  if (!preview_.empty()) {
    width = previewWidth_;
    height = previewHeight_;
    return preview_.data();
  }
  if (rows <= 0 || columns <= 0) {
    refuse(dcmRefusal::EmptyImage, "empty image");
    return nullptr;
  }

  int step = 1;
  int w = columns, h = rows;
  if (shrink && static_cast<long long>(columns) * rows > kPreviewPixelLimit) {
    // Takes the smallest whole step that fits the limit. For 1000 by 800, step 2 gives 500 by 400
    // and step 3 gives 333 by 266, both too many; step 4 gives 250 by 200, or 50,000 pixels.
    for (step = 2;; ++step) {
      w = columns / step;
      h = rows / step;
      if (static_cast<long long>(w) * h <= kPreviewPixelLimit) break;
    }
  }

  int kind = 0, count = 0;
  const void* samples = getPixels(kind, count);
  if (samples == nullptr) return nullptr;
  dcmPixelLayout layout;
  // Read after getPixels because decompression may have changed the photometric interpretation and
  // the planar configuration.
  getPixelLayout(layout);
  const bool colour = layout.colour;
  const long long pixelsNeeded = static_cast<long long>(columns) * rows;
  // For 16- and 32-bit colour count is in single values, three to a pixel; for kind 2 and for grey
  // it is already in pixels.
  const long long pixelsGiven = (kind == 1 || kind == 3) && colour ? count / 3 : count;
  if (count <= 10 || pixelsGiven < pixelsNeeded) {
    refuse(dcmRefusal::PixelDataShort, "too few samples for the image size");
    return nullptr;
  }

  // Maps a preview pixel to the source pixel at the corner of its block, without averaging. With
  // step 2 and 512 columns, (3, 1) gives 2 * (3 + 512) = 1030, which is column 6 of row 2.
  auto at = [&](int x, int y) {
    return static_cast<size_t>(step) * (x + static_cast<size_t>(y) * columns);
  };
  if (kind == 2) {
    // At full size the decoded frame is returned as it is. preview_ stays empty, so a later call
    // with shrink can still make the small picture.
    if (!(shrink && step > 1)) {
      width = columns;
      height = rows;
      return static_cast<const unsigned char*>(samples);
    }
    const unsigned char* rgb = static_cast<const unsigned char*>(samples);
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        memcpy(&preview_[(static_cast<size_t>(y) * w + x) * 3], rgb + at(x, y) * 3, 3);
  } else if (colour) {
    // 16- and 32-bit colour scaled to 8 bits.
    int bits = layout.bitsStored;
    // Bits Stored describes the palette indexes here, not the colours taken from the table.
    if (layout.photometric == "PALETTE COLOR") bits = 16;
    // The largest value of the depth, 4095 for 12 bits. A sample of 2048 gives 2048 * 255 / 4095 =
    // 127.5, rounded to 128. Larger values than the top are held at 255 below.
    const double top = std::ldexp(1.0, bits) - 1.0;
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t i = at(x, y) * 3 + c;
          const double v = kind == 1 ? static_cast<const Uint16*>(samples)[i]
                                     : static_cast<const Uint32*>(samples)[i];
          preview_[(static_cast<size_t>(y) * w + x) * 3 + c] =
              static_cast<unsigned char>(std::min(255.0, std::floor(v * 255.0 / top + 0.5)));
        }
  } else if (kind == 0 && layout.bitsStored == 8) {
    // Full 8-bit grey goes out unchanged; window and rescale values in the file are not applied to
    // it.
    const unsigned char* grey = static_cast<const unsigned char*>(samples);
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char g = grey[at(x, y)];
        if (invert) g = static_cast<unsigned char>(255 - g);
        unsigned char* px = &preview_[(static_cast<size_t>(y) * w + x) * 3];
        px[0] = px[1] = px[2] = g;
      }
  } else {
    const bool pet = modality == "PT";
    // Starting values for files without a window: PET covers 0 to 20,000, the others roughly 0 to
    // 255. The file's own centre and width replace them below.
    float centre = pet ? 10000.0f : 128.0f;
    float widthW = pet ? 20000.0f : 255.0f;
    if (kind == 0) {
      // Fewer than 8 bits (1-bit masks): their whole range.
      widthW = static_cast<float>(std::ldexp(1.0, layout.bitsStored));
      // With 6 stored bits the width is 64 and the centre 31.5, so the window starts at -0.5.
      centre = widthW / 2.0f - 0.5f;
    }
    if (readText(0x0028, 0x1050, text)) centre = static_cast<float>(atof(text.c_str()));
    if (readText(0x0028, 0x1051, text)) widthW = static_cast<float>(atof(text.c_str()));
    // A width below 1 (0 or negative in the file) would divide by zero.
    if (!(widthW >= 1.0f)) widthW = 1.0f;
    const bool representation = layout.isSigned;
    float intercept = 0.0f, slope = 1.0f;
    // Without a rescale intercept and slope in the file, 0 and 1 leave the stored values as they
    // are.
    if (readText(0x0028, 0x1052, text)) intercept = static_cast<float>(atof(text.c_str()));
    if (readText(0x0028, 0x1053, text)) slope = static_cast<float>(atof(text.c_str()));
    // The value shown as black. With centre 40 and width 400, low is -160 and factor 0.6375. A
    // stored 1064 with slope 1 and intercept -1024 is 40, and (40 + 160) * 0.6375 = 127.5 becomes
    // grey 127.
    const float low = centre - 0.5f * widthW;
    const float factor = 255.0f / widthW;
    preview_.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = at(x, y);
        float v;
        if (kind == 0) {
          v = static_cast<const Uint8*>(samples)[i];
        } else if (kind == 1) {
          const Uint16 raw = static_cast<const Uint16*>(samples)[i];
          // The cast through Sint16 reads the same bits as signed: 0xFFFF becomes -1 instead of
          // 65535.
          v = representation ? static_cast<float>(static_cast<Sint16>(raw))
                             : static_cast<float>(raw);
        } else {
          const Uint32 raw = static_cast<const Uint32*>(samples)[i];
          v = representation ? static_cast<float>(static_cast<Sint32>(raw))
                             : static_cast<float>(raw);
        }
        // The window applies to rescaled values, so slope and intercept come first.
        const float g = (v * slope + intercept - low) * factor;
        int grey = 0;  // also for NaN from a damaged slope or intercept
        if (g >= 255.0f)
          grey = 255;
        else if (g > 0.0f)
          grey = static_cast<int>(g);
        // Inverted after the clamping, so the result stays within 0 to 255.
        if (invert) grey = 255 - grey;
        unsigned char* px = &preview_[(static_cast<size_t>(y) * w + x) * 3];
        px[0] = px[1] = px[2] = static_cast<unsigned char>(grey);
      }
  }
  // Stored together with the filled preview_, so that a later call can return the picture with its
  // matching size.
  previewWidth_ = w;
  previewHeight_ = h;
  width = w;
  height = h;
  return preview_.data();
}

// Hands the preview to the image writer the application has installed. A failed preview keeps the
// error set by getPreviewRGB; a missing or failing writer sets its own. The pixels remain the
// reader's, and the writer gets them for the length of the call.
bool dcmReader::saveThumbnail(const char* path, bool shrink) {
  int width = 0, height = 0;
  const unsigned char* rgb = getPreviewRGB(width, height, shrink);
  if (rgb == nullptr) return false;
  ImageWriterCallback writer = imageWriterCallback();
  if (writer == nullptr) return fail("no image writer installed");
  if (!writer(static_cast<unsigned>(width), height, rgb, path)) return fail("the image writer failed");
  return true;
}

}  // namespace dcmSDK
