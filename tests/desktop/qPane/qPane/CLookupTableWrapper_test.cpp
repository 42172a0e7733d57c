// The slice colour table: single lookups, log curve, build, opacity, copies, and the bulk
// mapping against vtkLookupTable with the same entries for every scalar type.
#include "desktop/qPane/qPane/CLookupTableWrapper.h"

#include <gtest/gtest.h>
#include <vtkBitArray.h>
#include <vtkLookupTable.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/desktop/qPane/qPane/VtkTestSupport.h"

namespace {

using Table = vtkSmartPointer<CLookupTableWrapper>;

// 256 entries: entry i is (i, 255 - i, (7 i) mod 256, 255 - i / 2) as bytes.
Table distinctTable() {
  // Take adopts the reference that New returns; assigning the raw pointer would add a second one
  // and leak the table.
  Table t = Table::Take(CLookupTableWrapper::New());
  t->Allocate(256, 256);
  for (int i = 0; i < 256; ++i)
    t->SetTableValue(i, i / 255.0, (255 - i) / 255.0, (7 * i % 256) / 255.0, (255 - i / 2) / 255.0);
  return t;
}

// In distinctTable the red byte of entry i is i itself, so this tells which entry MapValue picked.
int redOf(CLookupTableWrapper* t, double v) { return t->MapValue(v)[0]; }

// The range 0 to 255 is spread over 256 entries, a scale of 256/255. So 127.5 gives 128, 254 gives
// 254.996 and stays in entry 254, and 254.9 gives 255.9 and falls in entry 255. Values outside the
// range take the nearest end.
TEST(LookupTable, LinearIndexTable) {
  Table t = distinctTable();
  t->SetTableRange(0, 255);
  const struct {
    double v;
    int entry;
  } cases[] = {{0, 0}, {127.5, 128}, {255, 255}, {1e6, 255}, {-3, 0}, {254, 254}, {254.9, 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.entry, t->GetIndex(c.v)) << c.v;
    EXPECT_EQ(c.entry, redOf(t, c.v)) << c.v;
  }
  // Single lookups send NaN to entry 0, unlike the bulk mapping, which writes the NaN colour.
  EXPECT_EQ(0, t->GetIndex(std::nan("")));
  EXPECT_EQ(0, redOf(t, std::nan("")));
  double rgb[3];
  t->GetColor(10, rgb);
  EXPECT_DOUBLE_EQ(10 / 255.0, rgb[0]);
  EXPECT_DOUBLE_EQ((255 - 5) / 255.0, t->GetOpacity(10));
}

// The plain entries fit log10(1 + 9 t) * 256 cut to a whole number, with t the place in the range:
// t = 0.5 gives 0.7404 and entry 189. The mirrored curve is the plain one turned about both
// middles, so 25 gives 255 - 227 = 28, where 227 is the plain entry of 75.
TEST(LookupTable, LogCurveTable) {
  Table t = distinctTable();
  t->SetTableRange(0, 100);
  t->SetScale(1);
  EXPECT_EQ(1, t->UsingLogScale());
  const struct {
    double v;
    int plain, mirrored;
  } cases[] = {{50, 189, 66}, {10, 71, 10}, {25, 131, 28}, {75, 227, 124},
               {-5, 0, 0},    {1000, 255, 255}, {0, 0, 0}, {99.9, 255, 255}};
  for (const auto& c : cases) {
    for (const bool inverse : {false, true}) {
      // Switched between lookups with no rebuild, so both the single and the bulk lookup must read
      // the flag when they are called.
      t->InverseLog = inverse;
      const int entry = inverse ? c.mirrored : c.plain;
      EXPECT_EQ(entry, t->GetIndex(c.v)) << c.v << (inverse ? " mirrored" : "");
      // The bulk mapping takes the same entry (red is the entry's index).
      unsigned char out[4];
      t->MapScalarsThroughTable2(const_cast<double*>(&c.v), out, VTK_DOUBLE, 1, 1, 4);
      EXPECT_EQ(entry, out[0]) << c.v << (inverse ? " mirrored" : "");
    }
  }
}

// With both ends at 5, a linear lookup splits at that value: above it the last entry, at it or
// below it entry 0. On the log scale the single lookup gives 0, while the bulk mapping gives the
// NaN colour on both sides of 5.
TEST(LookupTable, DegenerateRange) {
  Table t = distinctTable();
  t->SetTableRange(5, 5);
  EXPECT_EQ(255, t->GetIndex(5.5));
  EXPECT_EQ(0, t->GetIndex(5));
  EXPECT_EQ(0, t->GetIndex(-100));
  t->SetScale(1);
  EXPECT_EQ(0, t->GetIndex(7));
  const double in[2] = {3, 7};
  unsigned char out[8];
  t->MapScalarsThroughTable2(const_cast<double*>(in), out, VTK_DOUBLE, 2, 1, 4);
  // 0.5 becomes byte 128, as 0.5 * 255 + 0.5 = 128. Entry 0 would show red 0 and the last entry
  // 255, so neither can pass for it.
  for (int k = 0; k < 2; ++k) EXPECT_EQ(128, out[4 * k]) << "NaN colour (0.5, 0, 0, 1)";
}

// Each refused call reports a message and changes nothing. The good range [1, 3] is set first so
// that there is a known state to compare with after the bad one.
TEST(LookupTable, ErrorsLeaveTheTable) {
  Table t = distinctTable();
  zxtest::VtkMessages errors(t);
  t->SetTableRange(1, 3);
  t->SetTableRange(5, 1);
  EXPECT_NE(std::string::npos, errors.text().find("Bad table range: [5, 1]"));
  EXPECT_EQ(1, t->GetTableRange()[0]);
  EXPECT_EQ(3, t->GetTableRange()[1]);

  // Valid indices end at 255 for 256 colours; the first index past the end is refused and does not
  // grow the table.
  t->SetTableValue(256, 1, 1, 1);
  EXPECT_NE(std::string::npos, errors.text().find("Index 256 is greater than the number of colors 256"));
  t->SetTableValue(-1, 1, 1, 1);
  EXPECT_NE(std::string::npos, errors.text().find("negative index -1"));
  EXPECT_EQ(256, t->GetNumberOfAvailableColors());

  auto plain = vtkSmartPointer<vtkLookupTable>::New();
  // Even the base class is refused as a source.
  t->DeepCopy(plain);
  EXPECT_NE(std::string::npos,
            errors.text().find("Cannot DeepCopy a vtkLookupTable into a CLookupTableWrapper."));

  auto three = vtkSmartPointer<vtkUnsignedCharArray>::New();
  three->SetNumberOfComponents(3);
  // Entries are RGBA, so an array of three components cannot become the table, and the 256 colours
  // stay.
  t->SetTable(three);
  EXPECT_NE(std::string::npos, errors.text().find("Number of components in given table (3)"));
  EXPECT_EQ(256, t->GetNumberOfColors());
}

// A log scale cannot span zero, so SetScale replaces [-1, 1] by [1, 10] and reports it. A range
// wholly below zero, such as [-10, -1], does not span it and is kept.
TEST(LookupTable, LogScaleOverZeroBecomesOneToTen) {
  Table t = distinctTable();
  zxtest::VtkMessages errors(t);
  t->SetTableRange(-1, 1);
  t->SetScale(1);
  EXPECT_EQ(1, t->GetTableRange()[0]);
  EXPECT_EQ(10, t->GetTableRange()[1]);
  EXPECT_NE(std::string::npos, errors.text().find("adjusting to [1, 10]"));
  Table u = distinctTable();
  u->SetTableRange(-10, -1);
  u->SetScale(1);
  EXPECT_EQ(-10, u->GetTableRange()[0]);
  EXPECT_EQ(-1, u->GetTableRange()[1]);
}

// Build leaves entries set by hand alone, even after a change of range; ForceBuild overwrites them
// from the HSV ranges.
TEST(LookupTable, BuildKeepsInsertedEntries) {
  Table t = distinctTable();
  t->Build();
  t->SetTableRange(-50, 80);
  t->Build();
  // Each entry covers 130 / 256, about 0.508. The 0.01 moves the value off the lower edge of entry
  // 77, where rounding could give 76.
  EXPECT_EQ(77, t->MapValue(-50 + 77 * 130.0 / 256 + 0.01)[0]);
  t->ForceBuild();  // the default HSV ranges: red to blue
  // Far below the range gives entry 0, which now is red 255; in distinctTable its red was 0, so
  // the overwrite shows.
  const unsigned char* first = t->MapValue(-1000);
  EXPECT_EQ(255, first[0]);
  EXPECT_EQ(0, first[2]);
}

TEST(LookupTable, ForceBuildRampsAndOneEntry) {
  Table t = Table::Take(CLookupTableWrapper::New());
  t->SetNumberOfColors(3);
  t->SetHueRange(0, 0);
  t->SetSaturationRange(0, 0);
  t->SetValueRange(0, 1);  // grey 0, 0.5, 1
  t->SetAlphaRange(1, 1);
  // Only the middle grey of 0.5 tells the ramps apart. Ramp 0 gives 0.5 * 255 + 0.5 = 128, ramp 1
  // gives 127.5 cut to 127, and ramp 2 gives sqrt(0.5) * 255 + 0.5 = 180.8, cut to 180.
  const struct {
    int ramp;
    int grey[3];
  } ramps[] = {{0, {0, 128, 255}}, {1, {0, 127, 255}}, {2, {0, 180, 255}}};
  for (const auto& r : ramps) {
    t->SetRamp(r.ramp);
    t->ForceBuild();
    // Four bytes an entry, so 4 * i is the red byte of entry i.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.grey[i], t->GetTable()->GetValue(4 * i)) << r.ramp;
  }
  // One entry leaves nothing to step over between the range ends: the first hue, 0.33333, is taken
  // and 0.9 has no effect.
  Table one = Table::Take(CLookupTableWrapper::New());
  one->Allocate(1, 1);
  one->SetHueRange(0.33333, 0.9);
  one->SetRamp(0);
  one->ForceBuild();
  ASSERT_EQ(1, one->GetNumberOfAvailableColors());
  EXPECT_EQ(0, one->GetTable()->GetValue(0));
  EXPECT_EQ(255, one->GetTable()->GetValue(1));  // pure green
}

// The answer must be worked out again after each change: one entry at 0.9 clears it, restoring
// that entry sets it, and a translucent NaN colour alone clears it too.
TEST(LookupTable, OpaqueFlagFollowsChanges) {
  Table t = Table::Take(CLookupTableWrapper::New());
  for (int i = 0; i < 256; ++i) t->SetTableValue(i, 0.5, 0.5, 0.5, 1.0);
  EXPECT_EQ(1, t->IsOpaque());
  t->SetTableValue(100, 0.5, 0.5, 0.5, 0.9);
  EXPECT_EQ(0, t->IsOpaque());
  t->SetTableValue(100, 0.5, 0.5, 0.5, 1.0);
  EXPECT_EQ(1, t->IsOpaque());
  t->SetNanColor(1, 0, 0, 0.5);
  EXPECT_EQ(0, t->IsOpaque());
}

TEST(LookupTable, LookupsStayInsideTheStorage) {
  Table t = Table::Take(CLookupTableWrapper::New());
  t->SetTableRange(0, 10);
  // No entries yet: black, no read.
  EXPECT_EQ(0, t->MapValue(5)[0]);
  for (int i = 0; i < 4; ++i) t->SetTableValue(i, i / 3.0, 0, 0, 1);
  // The colour count now exceeds the four stored entries. 9.9 of 0 to 10 would be entry 990 of
  // 1000, so the lookup has to stop at the last stored one, whose red is 255.
  t->SetNumberOfColors(1000);  // N above the entries present
  EXPECT_EQ(255, t->MapValue(9.9)[0]);
  double rgba[4];
  t->GetTableValue(999, rgba);
  EXPECT_DOUBLE_EQ(1.0, rgba[0]);
  // 65535 lies above the range and takes the last stored entry; out[12] is the red byte of that
  // fourth pixel.
  std::vector<unsigned short> in = {0, 5, 10, 65535};
  std::vector<unsigned char> out(4 * in.size());
  t->MapScalarsThroughTable2(in.data(), out.data(), VTK_UNSIGNED_SHORT, 4, 1, 4);
  EXPECT_EQ(255, out[12]);
}

// A subclass under a name of its own.
class RenamedTable : public CLookupTableWrapper {
 public:
  // The steps of vtkStandardNewMacro written out: InitializeObjectBase has to follow the
  // construction of each VTK object made with plain new.
  static RenamedTable* New() {
    auto* t = new RenamedTable;
    t->InitializeObjectBase();
    return t;
  }
  vtkTypeMacro(RenamedTable, CLookupTableWrapper);
};

// The class name has to match exactly, so a subclass is refused although a cast to the table would
// succeed. The top of the range shows that nothing was copied.
TEST(LookupTable, DeepCopyOnlyFromItsOwnClassName) {
  Table t = distinctTable();
  zxtest::VtkMessages errors(t);
  auto renamed = vtkSmartPointer<RenamedTable>::Take(RenamedTable::New());
  renamed->SetTableRange(2, 9);
  t->DeepCopy(renamed);
  EXPECT_NE(std::string::npos, errors.text().find("Cannot DeepCopy a RenamedTable into a CLookupTableWrapper."))
      << errors.text();
  EXPECT_NE(9, t->GetTableRange()[1]);
}

// Another class that takes the table's name.
class NamedLikeTheTable : public vtkLookupTable {
 public:
  static NamedLikeTheTable* New() {
    auto* t = new NamedLikeTheTable;
    t->InitializeObjectBase();
    return t;
  }
  // Only the reported name changes. IsA and SafeDownCast still see a plain vtkLookupTable, so a
  // check by name alone would let it through.
  const char* GetClassNameInternal() const override { return "CLookupTableWrapper"; }
};

TEST(LookupTable, DeepCopyRefusesAnotherClassOfTheSameName) {
  Table t = distinctTable();
  zxtest::VtkMessages errors(t);
  auto impostor = vtkSmartPointer<NamedLikeTheTable>::Take(NamedLikeTheTable::New());
  impostor->SetTableRange(2, 9);
  // Makes sure the name really matches before the copy is tried; otherwise the refusal could come
  // from the name, as in the test above.
  ASSERT_STREQ(impostor->GetClassName(), "CLookupTableWrapper");
  t->DeepCopy(impostor);
  EXPECT_NE(std::string::npos, errors.text().find("Cannot DeepCopy a CLookupTableWrapper"))
      << errors.text();
  EXPECT_NE(9, t->GetTableRange()[1]);
}

// The copy must carry the range, the scale and the entries. [2, 9] does not span zero, so SetScale
// leaves it as it is and the copy can be held to 9.
TEST(LookupTable, DeepCopyAndAlpha) {
  Table t = distinctTable();
  t->SetTableRange(2, 9);
  t->SetScale(1);
  Table c = Table::Take(CLookupTableWrapper::New());
  c->DeepCopy(t);
  EXPECT_EQ(1, c->GetScale());
  EXPECT_EQ(9, c->GetTableRange()[1]);
  EXPECT_EQ(t->GetIndex(4.5), c->GetIndex(4.5));
  EXPECT_EQ(t->MapValue(4.5)[1], c->MapValue(4.5)[1]);

  Table a = Table::Take(CLookupTableWrapper::New());
  for (int i = 0; i < 256; ++i) a->SetTableValue(i, 1, 1, 1, 1);
  // The table's alpha multiplies that of the entry: 1 * 0.5 * 255 + 0.5 = 128. All entries are
  // alike, so the value 7 does not matter.
  a->SetAlpha(0.5);
  const unsigned char in[1] = {7};
  unsigned char out[4];
  a->MapScalarsThroughTable2(const_cast<unsigned char*>(in), out, VTK_UNSIGNED_CHAR, 1, 1, 4);
  EXPECT_EQ(128, out[3]);
}

// Values of each type covering below, inside and above the range [-20, 230].
template <typename T>
std::vector<T> sampleValues(size_t n) {
  // A fixed seed gives each run the same samples, so a mismatch can be repeated.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-60, 280);
  std::vector<T> v(n);
  for (auto& x : v) {
    double d = u(gen);
    // Converting a negative double to an unsigned type is undefined in C++, so negatives are
    // mirrored first.
    if (!std::numeric_limits<T>::is_signed && d < 0) d = -d;
    // Folds samples for the 8-bit types so that the cast fits. fmod keeps the sign: 200 becomes 73
    // and -60 stays -60.
    if (std::numeric_limits<T>::max() < 280) d = std::fmod(d, 127);
    x = static_cast<T>(d);
  }
  return v;
}

template <typename T>
void compareBulk(int typeCode) {
  // The reference table gets its entries read back from ours, so both start from the same colours
  // and a difference can only come from the mapping.
  Table ours = distinctTable();
  auto ref = vtkSmartPointer<vtkLookupTable>::New();
  ref->SetNumberOfTableValues(256);
  for (int i = 0; i < 256; ++i) {
    double rgba[4];
    ours->GetTableValue(i, rgba);
    ref->SetTableValue(i, rgba);
  }
  ours->SetTableRange(-20, 230);
  ref->SetTableRange(-20, 230);
  ours->SetNanColor(0.2, 0.4, 0.6, 0.8);
  ref->SetNanColor(0.2, 0.4, 0.6, 0.8);
  // VTK's table keeps its NaN colour in extra entries behind the table. They are refreshed here
  // because no Build runs after SetNanColor.
  ref->BuildSpecialColors();
  std::vector<T> in = sampleValues<T>(3001);
  // Neither 5 nor 77 is a multiple of 3, so the runs with increment 1 are the ones that meet the
  // NaNs.
  if (std::numeric_limits<T>::has_quiet_NaN) in[5] = in[77] = std::numeric_limits<T>::quiet_NaN();
  for (int format = 1; format <= 4; ++format)
    for (int inc : {1, 3}) {
      const int n = static_cast<int>(in.size()) / inc;
      // Both buffers have room for RGBA and start as 1. The narrower formats fill only a part, so
      // a write past their end shows as a difference.
      std::vector<unsigned char> a(4 * n, 1), b(4 * n, 1);
      ours->MapScalarsThroughTable2(in.data(), a.data(), typeCode, n, inc, format);
      ref->MapScalarsThroughTable2(in.data(), b.data(), typeCode, n, inc, format);
      // An ASSERT in a helper returns from the helper only; the types after this one are still
      // compared.
      ASSERT_EQ(b, a) << "type " << typeCode << " format " << format << " increment " << inc;
    }
  if (std::numeric_limits<T>::has_quiet_NaN) {
    unsigned char px[4];
    ours->MapScalarsThroughTable2(&in[5], px, typeCode, 1, 1, 4);
    // The NaN colour as bytes: 0.2 * 255 + 0.5 = 51.5 gives 51, and 0.8 * 255 + 0.5 = 204.5 gives
    // 204.
    EXPECT_EQ(51, px[0]);
    EXPECT_EQ(204, px[3]);
  }
}

// char and signed char are separate C++ types with codes of their own, and vtkIdType is an alias
// with its own code, so each is passed by itself.
TEST(LookupTable, BulkMappingEqualsVtkLookupTable) {
  compareBulk<char>(VTK_CHAR);
  compareBulk<signed char>(VTK_SIGNED_CHAR);
  compareBulk<unsigned char>(VTK_UNSIGNED_CHAR);
  compareBulk<short>(VTK_SHORT);
  compareBulk<unsigned short>(VTK_UNSIGNED_SHORT);
  compareBulk<int>(VTK_INT);
  compareBulk<unsigned int>(VTK_UNSIGNED_INT);
  compareBulk<long>(VTK_LONG);
  compareBulk<unsigned long>(VTK_UNSIGNED_LONG);
  compareBulk<long long>(VTK_LONG_LONG);
  compareBulk<unsigned long long>(VTK_UNSIGNED_LONG_LONG);
  compareBulk<vtkIdType>(VTK_ID_TYPE);
  compareBulk<float>(VTK_FLOAT);
  compareBulk<double>(VTK_DOUBLE);
}

TEST(LookupTable, BitInputAndUnknownType) {
  Table t = distinctTable();
  t->SetTableRange(0, 1);
  // Bits are read from the highest down. Over the range 0 to 1 a clear bit takes entry 0 and a set
  // one the last entry.
  const unsigned char bits[1] = {0xA0};  // 1 0 1 0 ...
  unsigned char out[4];
  t->MapScalarsThroughTable2(const_cast<unsigned char*>(bits), out, VTK_BIT, 4, 1, 1);
  // Format 1 writes one luminance byte a value. Entry 0 is (0, 255, 0), so 255 * 0.59 + 0.5 =
  // 150.95 gives 150.
  const double lum0 = 0 * 0.30 + 255 * 0.59 + 0 * 0.11 + 0.5;
  EXPECT_EQ(static_cast<int>(lum0), out[1]);  // bit 0 -> entry 0
  EXPECT_EQ(out[0], out[2]);                  // both set bits -> the last entry
  zxtest::VtkMessages errors(t);
  unsigned char untouched[4] = {9, 9, 9, 9};
  // A type without a numeric mapping is reported and the output is left as it was, which the 9
  // shows.
  t->MapScalarsThroughTable2(out, untouched, VTK_STRING, 1, 1, 4);
  EXPECT_NE(std::string::npos, errors.text().find("MapImageThroughTable: Unknown input ScalarType"));
  EXPECT_EQ(9, untouched[0]);
}

}  // namespace
