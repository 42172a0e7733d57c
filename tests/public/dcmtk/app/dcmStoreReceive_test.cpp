#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "public/dcmtk/app/dcmStorageInternal.h"
#include "tests/public/dcmtk/app/NetworkTestSupport.h"
#include "tests/support/TestPaths.h"

using dcmSDK::storage::DataSetBudget;
using dcmSDK::storage::DataSetLimits;

namespace {

// The data set of a Part 10 file as it travels (after the meta information), with the
// transfer syntax its meta information names. False for files without the prefix.
bool dataSetOf(const std::string& path, std::string& bytes, E_TransferSyntax& xfer) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 132 || file.compare(128, 4, "DICM") != 0) return false;
  size_t at = 132;
  std::string uid;
  while (at + 8 <= file.size()) {
    const auto u = [&](size_t i) { return static_cast<uint8_t>(file[i]); };
    if ((u(at) | u(at + 1) << 8) != 0x0002) break;
    const uint16_t element = static_cast<uint16_t>(u(at + 2) | u(at + 3) << 8);
    const std::string vr = file.substr(at + 4, 2);
    size_t length = 0;
    size_t value = 0;
    if (vr == "OB" || vr == "OW" || vr == "UN" || vr == "SQ" || vr == "UT") {
      length = u(at + 8) | u(at + 9) << 8 | u(at + 10) << 16 | static_cast<size_t>(u(at + 11)) << 24;
      value = at + 12;
    } else {
      length = u(at + 6) | u(at + 7) << 8;
      value = at + 8;
    }
    if (element == 0x0010) uid = file.substr(value, length);
    at = value + length;
  }
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
  xfer = DcmXfer(uid.c_str()).getXfer();
  if (xfer == EXS_Unknown) return false;
  bytes = file.substr(at);
  return true;
}

// Elements and items the library builds for a file's data set, when it reads it in the
// transfer syntax of its meta information.
uint64_t libraryNodes(const std::string& path, E_TransferSyntax xfer) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad() || file.getDataset()->getOriginalXfer() != xfer) return 0;
  DcmStack stack;
  uint64_t n = 0;
  while (file.getDataset()->nextObject(stack, OFTrue).good()) ++n;
  return n;
}

// Fed in chunks of seeded random sizes, as PDVs come.
bool feedChunked(DataSetBudget& budget, const std::string& bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> size(1, 4000);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(size(rng), bytes.size() - at);
    if (!budget.feed(bytes.data() + at, n)) return false;
    at += n;
  }
  return true;
}

struct Encoding {
  bool explicitVR;
  bool bigEndian;
};

std::string u16(uint16_t v, bool be) {
  return be ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
}
std::string u32(uint32_t v, bool be) {
  return be ? std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}
            : std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string tag(uint16_t g, uint16_t e, Encoding enc) { return u16(g, enc.bigEndian) + u16(e, enc.bigEndian); }

// One element: VR and length as the encoding writes them.
std::string element(uint16_t g, uint16_t e, const char* vr, const std::string& value, Encoding enc,
                    bool undefined = false) {
  const uint32_t length = undefined ? 0xffffffffu : static_cast<uint32_t>(value.size());
  std::string out = tag(g, e, enc);
  const bool longVR = strcmp(vr, "SQ") == 0 || strcmp(vr, "OB") == 0 || strcmp(vr, "UN") == 0;
  if (!enc.explicitVR) return out + u32(length, enc.bigEndian) + value;
  out += vr;
  if (longVR) return out + std::string(2, '\0') + u32(length, enc.bigEndian) + value;
  return out + u16(static_cast<uint16_t>(length), enc.bigEndian) + value;
}
std::string item(const std::string& content, Encoding enc) {
  return tag(0xfffe, 0xe000, enc) + u32(static_cast<uint32_t>(content.size()), enc.bigEndian) + content;
}
std::string sequenceEnd(Encoding enc) { return tag(0xfffe, 0xe0dd, enc) + u32(0, enc.bigEndian); }

std::string header(Encoding enc) {
  return element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2", enc) +
         element(0x0008, 0x0018, "UI", std::string("1.2.3.4\0", 8), enc);
}

// `count` empty items in an undefined-length sequence.
std::string emptyItems(size_t count, Encoding enc) {
  std::string items;
  const std::string one = item("", enc);
  items.reserve(count * one.size());
  for (size_t i = 0; i < count; ++i) items += one;
  return header(enc) + element(0x0008, 0x1140, "SQ", "", enc, true) + items + sequenceEnd(enc);
}

std::string deflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Every real file's data set passes, fed whole or in pieces, and the walk never counts
// fewer elements and items than the library builds from it.
TEST(DcmDataSetBudget, RealFilesPassAndAreNeverUndercounted) {
  int checked = 0;
  for (const std::string& file : zxdcm::listFiles(zxtest::pydicomDataDir())) {
    const std::string name = zxtest::pydicomDataDir() + "/" + file;
    std::string bytes;
    E_TransferSyntax xfer = EXS_Unknown;
    if (!dataSetOf(name, bytes, xfer)) continue;
    SCOPED_TRACE(name);
    DataSetBudget whole(xfer, DataSetLimits());
    ASSERT_TRUE(whole.feed(bytes.data(), bytes.size())) << whole.refusal();
    DataSetBudget pieces(xfer, DataSetLimits());
    ASSERT_TRUE(feedChunked(pieces, bytes, 7));
    EXPECT_EQ(whole.nodes(), pieces.nodes());
    if (const uint64_t built = libraryNodes(name, xfer)) {
      EXPECT_GE(whole.nodes(), built);
      ++checked;
    }
  }
  EXPECT_GT(checked, 40);
}

// Data sets of many small elements or items, or nested too deep, are refused in every
// encoding, whole or in pieces; realistic ones of the same shapes are not.
TEST(DcmDataSetBudget, SmallNodesAndDeepNestingAreRefused) {
  const Encoding il{false, false}, el{true, false}, eb{true, true};
  std::string emptyFragments = header(el) + element(0x7fe0, 0x0010, "OB", "", el, true);
  for (int i = 0; i < 100000; ++i) emptyFragments += item("", el);
  emptyFragments += sequenceEnd(el);
  std::string emptyElements = header(il);
  for (int i = 0; i < 100000; ++i) emptyElements += element(0x0009, 0x1000, "UN", "", il);
  std::string nested = header(el);
  for (int i = 0; i < 100; ++i) nested += element(0x0008, 0x1140, "SQ", "", el, true) + tag(0xfffe, 0xe000, el) + u32(0xffffffffu, false);
  // Items inside a defined-length UN value: read as a sequence.
  std::string unItems;
  for (int i = 0; i < 100000; ++i) unItems += item("", il);
  const std::string unSequence = header(el) + element(0x0009, 0x1010, "UN", unItems, el);
  // Per-frame groups of a large multi-frame object: 100,000 elements and items of about
  // 16 bytes each.
  std::string frames;
  for (int i = 0; i < 20000; ++i)
    frames += item(element(0x0020, 0x9057, "UL", u32(static_cast<uint32_t>(i), false), el) +
                       element(0x0020, 0x9128, "UL", u32(1, false), el) +
                       element(0x0018, 0x9074, "DT", "20240101120000", el) +
                       element(0x0020, 0x9056, "SH", "1 ", el),
                   el);
  const std::string perFrame = header(el) + element(0x5200, 0x9230, "SQ", "", el, true) + frames + sequenceEnd(el);

  const struct {
    const char* what;
    std::string bytes;
    E_TransferSyntax xfer;
    bool refused;
  } cases[] = {
      {"empty items, implicit", emptyItems(100000, il), EXS_LittleEndianImplicit, true},
      {"empty items, explicit", emptyItems(100000, el), EXS_LittleEndianExplicit, true},
      {"empty items, big endian", emptyItems(100000, eb), EXS_BigEndianExplicit, true},
      {"empty items, deflated", deflate(emptyItems(100000, el)), EXS_DeflatedLittleEndianExplicit, true},
      {"empty fragments", emptyFragments, EXS_JPEGProcess14SV1, true},
      {"empty elements", emptyElements, EXS_LittleEndianImplicit, true},
      {"items inside UN", unSequence, EXS_LittleEndianExplicit, true},
      {"nested 100 deep", nested, EXS_LittleEndianExplicit, true},
      {"a few empty items", emptyItems(1000, el), EXS_LittleEndianExplicit, false},
      {"per-frame groups", perFrame, EXS_LittleEndianExplicit, false},
      {"per-frame groups, deflated", deflate(perFrame), EXS_DeflatedLittleEndianExplicit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataSetBudget whole(c.xfer, DataSetLimits());
    EXPECT_EQ(c.refused, !whole.feed(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(c.refused, whole.refusal() != nullptr);
    DataSetBudget pieces(c.xfer, DataSetLimits());
    EXPECT_EQ(c.refused, !feedChunked(pieces, c.bytes, 11));
  }
}

// A deflated data set may not inflate far beyond the bytes it came in.
TEST(DcmDataSetBudget, DeflateBombIsRefused) {
  const Encoding el{true, false};
  const std::string zeros(8u << 20, '\0');
  const std::string bomb = deflate(header(el) + element(0x0009, 0x1010, "OB", zeros, el));
  DataSetLimits limits;
  limits.inflateFree = 1u << 20;
  DataSetBudget budget(EXS_DeflatedLittleEndianExplicit, limits);
  EXPECT_FALSE(budget.feed(bomb.data(), bomb.size()));
  EXPECT_STREQ("inflates beyond its bound", budget.refusal());
}

// The data sets held at once share one bound; a share is given back when its data set goes.
TEST(DcmDataSetBudget, DataSetsHeldAtOnceShareOneBound) {
  const Encoding el{true, false};
  const std::string items = emptyItems(5000, el);
  DataSetLimits limits;
  limits.processNodes = 8000;
  {
    dcmSDK::storage::NodeReservation first;
    DataSetBudget a(EXS_LittleEndianExplicit, limits, &first);
    ASSERT_TRUE(a.feed(items.data(), items.size()));
    dcmSDK::storage::NodeReservation second;
    DataSetBudget b(EXS_LittleEndianExplicit, limits, &second);
    EXPECT_FALSE(b.feed(items.data(), items.size()));
    EXPECT_STREQ("the server holds too many elements and items at once", b.refusal());
  }
  dcmSDK::storage::NodeReservation third;
  DataSetBudget c(EXS_LittleEndianExplicit, limits, &third);
  EXPECT_TRUE(c.feed(items.data(), items.size()));
}
