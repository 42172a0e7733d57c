/*
 * Builds DICOM files in memory as byte strings, some well formed and some damaged. ElementWriter
 * appends tags, lengths and values to one string; the local builders compose data sets with it,
 * and part10() puts a meta header in front. hostileFiles() runs them over a table of encodings and
 * depths, adds damaged meta headers and odd geometry, and marks which files the reader is to
 * refuse. The JPEG 2000 functions stand apart: blankJpeg2000() makes a code stream and
 * jpeg2000File() wraps one in a file.
 */
#include "tests/public/dcmtk/app/HostileFiles.h"

#include <zlib.h>

#include <cstring>

namespace zxtest {
namespace {

const char kExplicitLE[] = "1.2.840.10008.1.2.1";
const char kImplicitLE[] = "1.2.840.10008.1.2";
const char kExplicitBE[] = "1.2.840.10008.1.2.2";
const char kDeflated[] = "1.2.840.10008.1.2.1.99";
const char kJpegBaseline[] = "1.2.840.10008.1.2.4.50";

// In explicit VR these take two reserved bytes and a 32-bit length. A VR not in the table gets a
// 16-bit length from header().
bool longLength(const char* vr) {
  static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UN", "UT", "UC", "UR"};
  for (const char* name : kLong)
    if (strcmp(vr, name) == 0) return true;
  return false;
}

// Content Sequence: a sequence by the dictionary, so implicit VR nests too.
constexpr uint16_t kSeqGroup = 0x0040;
constexpr uint16_t kSeqElement = 0xa730;

// How nested() ends its sequences: by delimiters, by computed lengths, or by delimiters with the
// outermost sequence labelled UN.
enum class Lengths { Undefined, Defined, UndefinedUN };

// An image whose `depth` sequences, each holding one item, nest around one Patient ID
// element; its pixels native or encapsulated.
std::string nested(bool explicitVR, bool bigEndian, int depth, Lengths lengths,
                   bool encapsulated) {
  ElementWriter w(explicitVR, bigEndian);
  w.element(0x0008, 0x0060, "CS", "OT");
  w.element(0x0010, 0x0010, "PN", "Deep^Nest");
  imageElements(w);
  // UN contents are implicit little endian whatever the file's encoding.
  const bool un = lengths == Lengths::UndefinedUN;
  ElementWriter levels(un ? false : explicitVR, un ? false : bigEndian);
  ElementWriter innermost(un ? false : explicitVR, un ? false : bigEndian);
  innermost.element(0x0010, 0x0020, "LO", "INNER");
  if (lengths == Lengths::Defined) {
    const uint32_t perLevel = (explicitVR ? 12 : 8) + 8;  // sequence and item headers
    const uint32_t inner = static_cast<uint32_t>(innermost.bytes().size());
    for (int i = 0; i < depth; ++i) {
      // Outer lengths are written before the inner bytes, so they are computed from what is still
      // to come. In explicit VR perLevel is 20 and inner 14 ("INNER" padded to 6 after an 8-byte
      // header): with depth 3 the items are 54, 34 and 14 bytes long, each sequence 8 more.
      const uint32_t itemLength = static_cast<uint32_t>(depth - i - 1) * perLevel + inner;
      levels.header(kSeqGroup, kSeqElement, "SQ", itemLength + 8).item(itemLength);
    }
    levels.raw(innermost.bytes());
  } else {
    // The outermost header is in the file's encoding, so it goes to `w` and the loop below starts
    // at 1. `depth` must be at least 1, or this level would stay open.
    w.header(kSeqGroup, kSeqElement, un ? "UN" : "SQ", kUndefinedLength);
    levels.item();
    for (int i = 1; i < depth; ++i)
      levels.header(kSeqGroup, kSeqElement, "SQ", kUndefinedLength).item();
    levels.raw(innermost.bytes());
    for (int i = 0; i < depth; ++i) levels.itemEnd().sequenceEnd();
  }
  w.raw(levels.bytes());
  if (encapsulated)
    w.header(0x7fe0, 0x0010, "OB", kUndefinedLength)
        .item(0)
        .item(4)
        .raw("\xff\xd8\xff\xd9")
        .sequenceEnd();
  else
    w.element(0x7fe0, 0x0010, "OB", std::string("\x01\x02\x03\x04", 4));
  return w.bytes();
}

// Only joins the two: `dataset` must already be in the encoding that `xfer` names, deflated if
// need be.
std::string part10(const char* xfer, const std::string& dataset) {
  return metaHeader(xfer) + dataset;
}

// Encapsulated pixel data whose one fragment is made of item and sequence headers, then
// `depthAfter` nested sequences after it.
std::string encapsulated(int depthAfter) {
  ElementWriter w(true, false);
  w.element(0x0010, 0x0010, "PN", "Frag^Ments");
  imageElements(w);
  ElementWriter fake(true, false);
  // Each round adds 12 + 8 bytes, 40000 in all. The fragment's length makes them pixel data; a
  // reader that took them for elements would see 2000 open sequences.
  for (int i = 0; i < 2000; ++i)
    fake.header(kSeqGroup, kSeqElement, "SQ", kUndefinedLength).item();
  w.header(0x7fe0, 0x0010, "OB", kUndefinedLength).item(0).item(
      static_cast<uint32_t>(fake.bytes().size()));
  w.raw(fake.bytes()).sequenceEnd();
  for (int i = 0; i < depthAfter; ++i)
    w.header(kSeqGroup, kSeqElement, "SQ", kUndefinedLength).item();
  return w.bytes();
}

std::string withGeometry(const std::string& position, const std::string& spacing,
                         const std::string& orientation) {
  ElementWriter w(true, false);
  w.element(0x0008, 0x0060, "CS", "CT");
  w.element(0x0010, 0x0010, "PN", "Non^Finite");
  w.element(0x0018, 0x0050, "DS", position.substr(0, position.find('\\')));
  w.element(0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.2.1143.77", '\0');
  w.element(0x0020, 0x0032, "DS", position);
  w.element(0x0020, 0x0037, "DS", orientation);
  imageElements(w);
  w.element(0x0028, 0x0030, "DS", spacing);
  w.element(0x7fe0, 0x0010, "OB", std::string("\x01\x02\x03\x04", 4));
  return part10(kExplicitLE, w.bytes());
}

}  // namespace

// `value` is a copy so that it can be padded, and the header gets the padded length: "INNER" is
// written as 6 bytes. The bytes are not swapped for big endian, so binary numbers belong in us().
ElementWriter& ElementWriter::element(uint16_t group, uint16_t element, const char* vr,
                                      std::string value, char pad) {
  if (value.size() % 2) value += pad;
  header(group, element, vr, static_cast<uint32_t>(value.size()));
  out_ += value;
  return *this;
}

// Implicit VR drops `vr` and has a 32-bit length throughout. The short explicit form keeps only
// the low 16 bits: 0xfffffff0 would be written as 0xfff0. The length is not compared with what
// follows, which lets impossible ones through.
ElementWriter& ElementWriter::header(uint16_t group, uint16_t element, const char* vr,
                                     uint32_t length) {
  put16(group);
  put16(element);
  if (!explicit_) {
    put32(length);
  } else if (longLength(vr)) {
    out_ += std::string(vr, 2) + std::string(2, '\0');
    put32(length);
  } else {
    out_ += std::string(vr, 2);
    put16(static_cast<uint16_t>(length));
  }
  return *this;
}

ElementWriter& ElementWriter::us(uint16_t group, uint16_t element, uint16_t value) {
  header(group, element, "US", 2);
  put16(value);
  return *this;
}

// Items and delimiters carry no VR in any encoding, so they bypass header(), which would put one
// between tag and length.
ElementWriter& ElementWriter::item(uint32_t length) {
  put16(0xfffe);
  put16(0xe000);
  put32(length);
  return *this;
}

// Belongs only after an item of undefined length; one with a stated length ends by itself.
ElementWriter& ElementWriter::itemEnd() {
  put16(0xfffe);
  put16(0xe00d);
  put32(0);
  return *this;
}

ElementWriter& ElementWriter::sequenceEnd() {
  put16(0xfffe);
  put16(0xe0dd);
  put32(0);
  return *this;
}

ElementWriter& ElementWriter::raw(const std::string& bytes) {
  out_ += bytes;
  return *this;
}

void ElementWriter::put16(uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  out_ += big_ ? std::string{b[1], b[0]} : std::string{b[0], b[1]};
}

// The halves are ordered here, their bytes in put16(): 0x00010203 becomes 03 02 01 00 or 00 01 02
// 03. Tags are not written this way because group and element are swapped separately.
void ElementWriter::put32(uint32_t v) {
  if (big_) {
    put16(static_cast<uint16_t>(v >> 16));
    put16(static_cast<uint16_t>(v & 0xffff));
  } else {
    put16(static_cast<uint16_t>(v & 0xffff));
    put16(static_cast<uint16_t>(v >> 16));
  }
}

std::string metaHeader(const std::string& xferUid) {
  // The body comes first because the group length counts the bytes after its own element: 14 + 34
  // + 38 + 28 = 114 for explicit little endian. hostileFiles() patches fixed offsets in the
  // result, so the first two elements must stay at 132 and 144.
  ElementWriter body(true, false);
  body.element(0x0002, 0x0001, "OB", std::string("\x00\x01", 2));
  body.element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7", '\0');
  body.element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1143.42", '\0');
  body.element(0x0002, 0x0010, "UI", xferUid, '\0');
  ElementWriter meta(true, false);
  meta.header(0x0002, 0x0000, "UL", 4);
  const uint32_t length = static_cast<uint32_t>(body.bytes().size());
  meta.raw(std::string(reinterpret_cast<const char*>(&length), 4));  // little endian host
  return std::string(128, '\0') + "DICM" + meta.bytes() + body.bytes();
}

std::string deflateRaw(const std::string& bytes) {
  z_stream z;
  memset(&z, 0, sizeof z);
  // Negative window bits leave out the zlib header and checksum, which gives the raw stream.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound covers the worst case, so a single deflate() with Z_FINISH can complete; the string
  // is then cut to what was written.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string blankJpeg2000(uint32_t columns, uint32_t rows, int precision, int components) {
  std::string cs;
  auto u8 = [&cs](unsigned v) { cs.push_back(static_cast<char>(v & 0xff)); };
  auto u16 = [&u8](unsigned v) { u8(v >> 8); u8(v); };
  auto u32 = [&u16](uint32_t v) { u16(v >> 16); u16(v & 0xffff); };
  u16(0xff4f);  // SOC
  u16(0xff51);  // SIZ: image and one tile of columns x rows at the origin
  // Segment lengths count their own two bytes but not the marker: 41 for one component, 47 for
  // three.
  u16(38 + 3 * components);
  u16(0);
  u32(columns);
  u32(rows);
  u32(0);
  u32(0);
  u32(columns);
  u32(rows);
  u32(0);
  u32(0);
  u16(components);
  for (int c = 0; c < components; ++c) {
    u8(precision - 1);  // unsigned
    u8(1);
    u8(1);
  }
  u16(0xff52);  // COD: no precincts given, LRCP, one layer, no colour transform
  u16(12);
  u8(0);
  u8(0);
  u16(1);
  u8(0);
  u8(0);  // no wavelet levels
  u8(4);  // 64 x 64 code blocks
  u8(4);
  u8(0);
  u8(1);  // reversible 5/3
  u16(0xff5c);  // QCD: no quantisation, two guard bits, one band
  u16(4);
  u8(0x40);
  u8(precision << 3);
  // Counted from the SOT marker to the end of the tile's data: 12 bytes of SOT, 2 of SOD and a
  // byte per packet, so 15 for one component and 17 for three.
  const uint32_t tilePart = 12 + 2 + static_cast<uint32_t>(components);
  u16(0xff90);  // SOT: tile 0, its one tile-part
  u16(10);
  u16(0);
  u32(tilePart);
  u8(0);
  u8(1);
  u16(0xff93);  // SOD, then one empty packet per component
  for (int c = 0; c < components; ++c) u8(0);
  u16(0xffd9);  // EOC
  return cs;
}

std::string jpeg2000File(const std::string& codestream, uint16_t rows, uint16_t columns,
                         uint16_t bits, int components, int frames) {
  // Size, depth and components come from the arguments and are not compared with `codestream`, so
  // the header can declare another image than the stream holds.
  ElementWriter w(true, false);
  w.element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7", '\0');
  w.element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.42", '\0');
  w.element(0x0008, 0x0060, "CS", "OT");
  w.element(0x0010, 0x0010, "PN", "Blank^Wide");
  w.element(0x0010, 0x0020, "LO", "J2K");
  w.element(0x0020, 0x000d, "UI", "1.2.826.0.1.3680043.2.1143.43", '\0');
  w.element(0x0020, 0x000e, "UI", "1.2.826.0.1.3680043.2.1143.44", '\0');
  w.us(0x0028, 0x0002, static_cast<uint16_t>(components));
  w.element(0x0028, 0x0004, "CS", components == 3 ? "RGB" : "MONOCHROME2");
  if (components == 3) w.us(0x0028, 0x0006, 0);
  if (frames > 1) w.element(0x0028, 0x0008, "IS", std::to_string(frames));
  w.us(0x0028, 0x0010, rows);
  w.us(0x0028, 0x0011, columns);
  w.us(0x0028, 0x0100, bits);
  w.us(0x0028, 0x0101, bits);
  w.us(0x0028, 0x0102, static_cast<uint16_t>(bits - 1));
  w.us(0x0028, 0x0103, 0);
  std::string fragment = codestream;
  if (fragment.size() % 2) fragment.push_back('\0');
  w.header(0x7fe0, 0x0010, "OB", kUndefinedLength).item(0);
  for (int f = 0; f < frames; ++f)
    w.item(static_cast<uint32_t>(fragment.size())).raw(fragment);
  w.sequenceEnd();
  return part10("1.2.840.10008.1.2.4.90", w.bytes());
}

// Appends in ascending tag order, so callers write lower groups before it and Pixel Data, four
// bytes for this image, at the end.
void imageElements(ElementWriter& w) {
  w.us(0x0028, 0x0002, 1);
  w.element(0x0028, 0x0004, "CS", "MONOCHROME2");
  w.us(0x0028, 0x0010, 2);
  w.us(0x0028, 0x0011, 2);
  w.us(0x0028, 0x0100, 8);
  w.us(0x0028, 0x0101, 8);
  w.us(0x0028, 0x0102, 7);
  w.us(0x0028, 0x0103, 0);
}

std::vector<HostileFile> hostileFiles() {
  constexpr int kDeep = 7000;
  constexpr int kLimit = 64;
  std::vector<HostileFile> files;
  const struct {
    const char* name;
    const char* xfer;
    bool explicitVR, bigEndian;
    Lengths lengths;
  } encodings[] = {
      {"explicit-le", kExplicitLE, true, false, Lengths::Undefined},
      {"implicit-le", kImplicitLE, false, false, Lengths::Undefined},
      {"explicit-be", kExplicitBE, true, true, Lengths::Undefined},
      {"explicit-le-defined", kExplicitLE, true, false, Lengths::Defined},
      {"implicit-le-defined", kImplicitLE, false, false, Lengths::Defined},
      {"explicit-be-defined", kExplicitBE, true, true, Lengths::Defined},
      {"explicit-le-un", kExplicitLE, true, false, Lengths::UndefinedUN},
      {"deflated", kDeflated, true, false, Lengths::Undefined},
      {"jpeg", kJpegBaseline, true, false, Lengths::Undefined},
  };
  // Nine encodings at three depths make 27 files. Deflating touches the data set alone; the meta
  // header stays plain. Depth 64 is to open, while 65 and 7000 are to be refused.
  for (const auto& e : encodings) {
    for (int depth : {kLimit, kLimit + 1, kDeep}) {
      std::string dataset =
          nested(e.explicitVR, e.bigEndian, depth, e.lengths, strcmp(e.xfer, kJpegBaseline) == 0);
      if (strcmp(e.xfer, kDeflated) == 0) dataset = deflateRaw(dataset);
      files.push_back({std::string("nested-") + e.name + "-" + std::to_string(depth) + ".dcm",
                       part10(e.xfer, dataset), depth > kLimit});
    }
  }
  files.push_back({"fragments-look-nested.dcm", part10(kExplicitLE, encapsulated(0)), false});
  files.push_back(
      {"nested-after-pixel-data.dcm", part10(kExplicitLE, encapsulated(kDeep)), true});

  // Meta information that cannot be: a value or the group longer than the file, a
  // sequence in the group.
  ElementWriter image(true, false);
  image.element(0x0010, 0x0010, "PN", "Bad^Meta");
  imageElements(image);
  image.element(0x7fe0, 0x0010, "OB", std::string("\x01\x02\x03\x04", 4));
  const std::string good = metaHeader(kExplicitLE);
  // Preamble and "DICM" take 132 bytes. The group length's value follows its 8-byte header, at
  // 140. The version element starts at 144 and, being OB, has its length at 152. The whole file is
  // under 400 bytes, so even 0x00010000 points past its end.
  const struct {
    const char* name;
    size_t at;  // offset of the 4-byte length to overwrite
    uint32_t value;
  } metaDamage[] = {
      {"meta-group-length-huge.dcm", 132 + 8, 0xfffffff0u},
      {"meta-version-length-huge.dcm", 132 + 12 + 8, 0xfffffff0u},
      {"meta-version-length-past-end.dcm", 132 + 12 + 8, 0x00010000u},
      {"meta-group-length-past-end.dcm", 132 + 8, 0x00010000u},
  };
  for (const auto& d : metaDamage) {
    std::string bytes = good + image.bytes();
    memcpy(&bytes[d.at], &d.value, 4);
    files.push_back({d.name, bytes, true});
  }
  {
    // An element of another group inside the group length: the library still reads the
    // transfer syntax after it, so the deflated data set is walked too.
    std::string meta = metaHeader(kDeflated);
    const uint8_t otherGroup[4] = {0x02, 0x01, 0x02, 0x00};  // (0102,0002) for (0002,0001)
    // Only the tag changes, so the lengths around it stay right.
    memcpy(&meta[132 + 12], otherGroup, 4);
    files.push_back({"meta-other-group-deflated-nested.dcm",
                     meta + deflateRaw(nested(true, false, kDeep, Lengths::Undefined, false)),
                     true});
    ElementWriter sq(true, false);
    sq.header(0x0002, 0x0100, "SQ", kUndefinedLength).item().itemEnd().sequenceEnd();
    files.push_back({"meta-sequence.dcm", good + sq.bytes() + image.bytes(), true});
  }

  // Geometry that is not finite or not positive: opens, and must not upset the users.
  files.push_back({"position-nan.dcm", withGeometry("nan\\nan\\nan", "nan\\nan",
                                                    "nan\\nan\\nan\\nan\\nan\\nan"), false});
  // 1e999 overflows a double, the spacing is zero and negative, and both direction vectors are the
  // same, so their cross product is zero.
  files.push_back({"position-inf.dcm", withGeometry("inf\\-inf\\1e999", "0\\-1",
                                                    "1\\0\\0\\1\\0\\0"), false});
  // 1e308 fits a double but not a float, 1e-320 is a subnormal double, and the direction vectors
  // have zero length.
  files.push_back({"position-huge.dcm", withGeometry("1e308\\-1e308\\1e38", "1e-320\\1e300",
                                                     "0\\0\\0\\0\\0\\0"), false});
  return files;
}

}  // namespace zxtest
