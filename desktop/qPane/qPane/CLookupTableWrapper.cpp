/*
 * Fills a table of RGBA bytes from HSV and alpha ranges and turns scalars into colours by indexing
 * it. Setters mostly record parameters and mark the object modified; Build compares time stamps
 * and lets ForceBuild rewrite the entries, and since lookups don't build, Build has to run after a
 * change before they show it. Single lookups go through GetIndex and Entry, while
 * MapScalarsThroughTable2 copies the state into MapConstants and runs a loop specialised by scalar
 * type and pixel format. The entry count N and the tuples really present can differ, so both paths
 * clamp to each.
 */
#include "desktop/qPane/qPane/CLookupTableWrapper.h"

#include <vtkBitArray.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

vtkObjectFactoryNewMacro(CLookupTableWrapper);

namespace {

// Stands in for N / 0 when the range is empty: values above the bound land on the last entry, the
// others on the first. It is finite so that 0 times it stays 0 instead of becoming not a number.
constexpr double kDegenerateScale = 1.0e299;
const unsigned char kBlack[4] = {0, 0, 0, 0};

// Rounds to nearest, so 0.5 gives 128 and 1.0 gives 255. It does not clamp: c must already lie in
// [0, 1].
unsigned char toByte(double c) { return static_cast<unsigned char>(c * 255.0 + 0.5); }

// The log curve over [a, b]; not a number when a = b.
inline double logCurve(double x, double a, double b, bool inverse) {
  // Clamping keeps p in [0, 1] and so the logarithm's argument in [1, 10]. A value that is not a
  // number passes through, so callers can detect it in the result.
  if (!std::isnan(x)) x = std::min(std::max(x, a), b);
  const double p = (x - a) / (b - a);
  // Over [0, 100], x = 50 gives p = 0.5 and log10(5.5) = 0.740; the inverse variant gives 1 -
  // 0.740 = 0.260. Both run from 0 to 1, but the first rises fastest at the low end and the
  // inverse at the high end.
  return inverse ? 1.0 - std::log10(9.0 * (1.0 - p) + 1.0) : std::log10(9.0 * p + 1.0);
}

// The weights add up to 1, so greys keep their level; pure green 255 becomes 150.
inline unsigned char luminance(const unsigned char* c) {
  return static_cast<unsigned char>(c[0] * 0.30 + c[1] * 0.59 + c[2] * 0.11 + 0.5);
}

// One output pixel of `c` in the given format; alpha scaled when below 1.
template <int Format>
inline unsigned char* writeColor(unsigned char* out, const unsigned char* c, bool scaleAlpha,
                                 double alpha) {
  // A lambda, so that formats without an alpha channel don't compute it. Entry alpha 255 with
  // alpha 0.5 gives 128.
  auto a = [&] {
    return scaleAlpha ? static_cast<unsigned char>(c[3] * alpha + 0.5) : c[3];
  };
  // Format is a template constant, so these tests cost nothing per pixel. Each branch returns the
  // position after the bytes it wrote, which is how the loops advance through the output.
  if (Format == 4) {
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = a();
    return out + 4;
  }
  if (Format == 3) {
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    return out + 3;
  }
  if (Format == 2) {
    out[0] = luminance(c);
    out[1] = a();
    return out + 2;
  }
  out[0] = luminance(c);
  return out + 1;
}

// A snapshot of the table's state taken once per mapping call, so the loops read plain values and
// make no calls on the object.
struct MapConstants {
  const unsigned char* table;  // never null: kBlack while the table is empty
  double maxIndex;             // highest entry present, at most N - 1
  double shift, scale;         // linear scale
  double entries;              // N, for the log scale
  double range[2];
  unsigned char nan[4];
  bool log, inverse, scaleAlpha;
  double alpha;
};

// inc counts elements of T, not bytes, so a component can be picked out of interleaved data; n
// counts output pixels.
template <typename T, int Format>
void mapLoop(const T* in, unsigned char* out, int n, int inc, const MapConstants& k) {
  constexpr bool kFloating = std::is_floating_point<T>::value;
  if (!k.log) {
    for (int i = 0; i < n; ++i, in += inc) {
      const double v = static_cast<double>(*in);
      const unsigned char* c;
      // Has to come before the clamp: not-a-number would pass through min and max and reach the
      // integer cast. Integer types skip the test.
      if (kFloating && std::isnan(v)) {
        c = k.nan;
      } else {
        // With N = 256 over [0, 1000], 500 gives 128 and 1000 gives 256, clamped to 255. Clamping
        // is done in double, before the cast, so huge or infinite products can't overflow the
        // integer.
        const double f = std::min(std::max((v + k.shift) * k.scale, 0.0), k.maxIndex);
        c = k.table + 4 * static_cast<intptr_t>(f);
      }
      out = writeColor<Format>(out, c, k.scaleAlpha, k.alpha);
    }
    return;
  }
  for (int i = 0; i < n; ++i, in += inc) {
    const double y = logCurve(static_cast<double>(*in), k.range[0], k.range[1], k.inverse);
    const unsigned char* c;
    // Catches inputs that are not a number and also an empty range, where the curve is 0 / 0. That
    // can happen for integer types too, so there is no type guard here.
    if (std::isnan(y)) {
      c = k.nan;
    } else {
      // A curve value of 0.740 with 256 entries gives 189; the top value 1 gives 256 and is
      // clamped.
      const double f = std::min(std::max(y * k.entries, 0.0), k.maxIndex);
      c = k.table + 4 * static_cast<intptr_t>(f);
    }
    out = writeColor<Format>(out, c, k.scaleAlpha, k.alpha);
  }
}

// Turns the run-time format into a template argument once per call, outside the pixel loop.
// Unlisted formats write one luminance byte.
template <typename T>
void mapTyped(const void* input, unsigned char* out, int n, int inc, int format,
              const MapConstants& k) {
  const T* in = static_cast<const T*>(input);
  switch (format) {
    case 4: mapLoop<T, 4>(in, out, n, inc, k); break;
    case 3: mapLoop<T, 3>(in, out, n, inc, k); break;
    case 2: mapLoop<T, 2>(in, out, n, inc, k); break;
    default: mapLoop<T, 1>(in, out, n, inc, k); break;
  }
}

}  // namespace

CLookupTableWrapper::CLookupTableWrapper(int sz, int ext)
    : NumberOfColors(sz), Table(vtkUnsignedCharArray::New()) {
  // Exchanges the reference from New for one registered to this object, the same kind SetTable
  // takes and the destructor releases.
  Table->Register(this);
  Table->Delete();
  Table->SetNumberOfComponents(4);
  // Sizes are in bytes, four per entry. This reserves storage but adds no tuples, so the first
  // Build fills the table.
  Table->Allocate(4 * static_cast<vtkIdType>(sz), 4 * static_cast<vtkIdType>(ext));
  Alpha = 1.0;
  UpdateIndexConstants();
}

CLookupTableWrapper::~CLookupTableWrapper() {
  if (Table) Table->UnRegister(this);
  Table = nullptr;
}

// Refreshes the cached values that GetIndex uses. Has to run after any change to N, Scale or
// TableRange, or single lookups would use outdated constants.
void CLookupTableWrapper::UpdateIndexConstants() {
  MaxIndex = static_cast<int>(std::max<vtkIdType>(NumberOfColors - 1, 0));
  if (Scale == 1) {
    // The curve already maps the range onto [0, 1], so the index is just its value times N.
    LogRange[0] = 0;
    LogRange[1] = 1;
    IndexShift = 0;
    IndexScale = static_cast<double>(NumberOfColors);
    return;
  }
  IndexShift = -TableRange[0];
  IndexScale = TableRange[1] > TableRange[0]
                   ? static_cast<double>(NumberOfColors) / (TableRange[1] - TableRange[0])
                   : kDegenerateScale;
}

// Clamps to the tuples present, not to N, since N can be larger until the next build. The pointer
// leads into the table's storage and is valid only until that is reallocated.
const unsigned char* CLookupTableWrapper::Entry(vtkIdType i) const {
  const vtkIdType present = Table->GetNumberOfTuples();
  if (present <= 0) return nullptr;
  i = std::min(std::max<vtkIdType>(i, 0), present - 1);
  return Table->GetPointer(0) + 4 * i;
}

int CLookupTableWrapper::Allocate(int sz, int ext) {
  NumberOfColors = sz;
  const int result =
      Table->Allocate(4 * static_cast<vtkIdType>(sz), 4 * static_cast<vtkIdType>(ext));
  UpdateIndexConstants();
  Modified();
  return result;
}

void CLookupTableWrapper::SetNumberOfTableValues(vtkIdType n) {
  // Compares with N, not with the tuple count: on a new table with N = 256, asking for 256 returns
  // here and leaves the table empty.
  if (n == NumberOfColors) return;
  Modified();
  NumberOfColors = n;
  Table->SetNumberOfTuples(n);
  UpdateIndexConstants();
}

void CLookupTableWrapper::SetNumberOfColors(vtkIdType n) {
  n = std::max<vtkIdType>(n, 2);
  vtkDebugMacro(<< "setting NumberOfColors to " << n);
  if (n == NumberOfColors) return;
  // The tuples stay as they are until ForceBuild; meanwhile lookups clamp to the smaller of N and
  // the tuples present.
  NumberOfColors = n;
  UpdateIndexConstants();
  Modified();
}

vtkIdType CLookupTableWrapper::GetNumberOfColorsMaxValue() {
  return std::numeric_limits<vtkIdType>::max();
}

vtkIdType CLookupTableWrapper::GetNumberOfAvailableColors() { return Table->GetNumberOfTuples(); }

void CLookupTableWrapper::SetTableValue(vtkIdType i, const double rgba[4]) {
  if (i < 0) {
    vtkErrorMacro(<< "Can't set the table value for negative index " << i);
    return;
  }
  if (i >= NumberOfColors) {
    vtkErrorMacro(<< "Index " << i << " is greater than the number of colors " << NumberOfColors);
    return;
  }
  // Grows just far enough for entry i, so a table filled by hand may hold fewer than N entries.
  if (i >= Table->GetNumberOfTuples()) Table->SetNumberOfTuples(i + 1);
  unsigned char* e = Table->GetPointer(4 * i);
  for (int c = 0; c < 4; ++c) e[c] = toByte(rgba[c]);
  // An InsertTime later than BuildTime keeps Build from overwriting the entry, even if a range
  // changes afterwards; ForceBuild still does.
  InsertTime.Modified();
  Modified();
}

void CLookupTableWrapper::SetTableValue(vtkIdType i, double r, double g, double b, double a) {
  const double rgba[4] = {r, g, b, a};
  SetTableValue(i, rgba);
}

void CLookupTableWrapper::GetTableValue(vtkIdType i, double rgba[4]) {
  // Limits to N - 1 first, then Entry limits to the tuples present. If N was lowered from 256 to
  // 16, index 200 reads entry 15 although tuple 200 still exists.
  const unsigned char* e = Entry(std::min<vtkIdType>(i, NumberOfColors - 1));
  if (!e) e = kBlack;
  for (int c = 0; c < 4; ++c) rgba[c] = e[c] / 255.0;
}

double* CLookupTableWrapper::GetTableValue(vtkIdType i) {
  GetTableValue(i, RGBA);
  return RGBA;
}

void CLookupTableWrapper::SetTable(vtkUnsignedCharArray* table) {
  if (!table || table == Table) return;
  if (table->GetNumberOfComponents() != Table->GetNumberOfComponents()) {
    vtkErrorMacro(<< "Number of components in given table (" << table->GetNumberOfComponents()
                  << ") is incorrect, it should have " << Table->GetNumberOfComponents() << ".");
    return;
  }
  Table->UnRegister(this);
  Table = table;
  Table->Register(this);
  // N follows the adopted table, so the index constants have to be refreshed next.
  NumberOfColors = Table->GetNumberOfTuples();
  UpdateIndexConstants();
  // Marks the content as inserted, so that Build leaves the adopted entries alone.
  InsertTime.Modified();
  Modified();
}

// Equal bounds are accepted and handled through kDegenerateScale. The range changes which entry a
// value selects, not the colours in the table.
void CLookupTableWrapper::SetTableRange(double min, double max) {
  if (min > max) {
    vtkErrorMacro(<< "Bad table range: [" << min << ", " << max << "]");
    return;
  }
  if (TableRange[0] == min && TableRange[1] == max) return;
  TableRange[0] = min;
  TableRange[1] = max;
  UpdateIndexConstants();
  Modified();
}

void CLookupTableWrapper::GetTableRange(double out[2]) {
  out[0] = TableRange[0];
  out[1] = TableRange[1];
}

void CLookupTableWrapper::SetScale(int scale) {
  if (Scale != scale) {
    Scale = scale;
    Modified();
    // Only a range with zero strictly inside is replaced, such as [-5, 5]; one that touches zero,
    // such as [0, 100], stays.
    if (Scale == 1 && ((TableRange[0] > 0 && TableRange[1] < 0) ||
                       (TableRange[0] < 0 && TableRange[1] > 0))) {
      TableRange[0] = 1;
      TableRange[1] = 10;
      vtkErrorMacro(<< "Bad table range for log scale: [" << TableRange[0] << ", "
                    << TableRange[1] << "], adjusting to [1, 10]");
    }
  }
  // Has to follow the range adjustment above, because the constants are derived from Scale and
  // TableRange.
  UpdateIndexConstants();
}

void CLookupTableWrapper::SetRamp(int ramp) {
  vtkDebugMacro(<< "setting Ramp to " << ramp);
  if (Ramp == ramp) return;
  Ramp = ramp;
  Modified();
}

// Defines the setter and the two getters of one range. The setter doesn't check the bounds or
// touch the entries; Modified makes the next Build apply them, unless entries were inserted since
// the last build.
#define ZX_LUT_RANGE(Name)                                                   \
  void CLookupTableWrapper::Set##Name(double a, double b) {                  \
    vtkDebugMacro(<< "setting " #Name " to (" << a << "," << b << ")");      \
    if (Name[0] == a && Name[1] == b) return;                                \
    Name[0] = a;                                                             \
    Name[1] = b;                                                             \
    Modified();                                                              \
  }                                                                          \
  void CLookupTableWrapper::Get##Name(double& a, double& b) {                \
    a = Name[0];                                                             \
    b = Name[1];                                                             \
  }                                                                          \
  void CLookupTableWrapper::Get##Name(double out[2]) { Get##Name(out[0], out[1]); }
ZX_LUT_RANGE(HueRange)
ZX_LUT_RANGE(SaturationRange)
ZX_LUT_RANGE(ValueRange)
ZX_LUT_RANGE(AlphaRange)
#undef ZX_LUT_RANGE

void CLookupTableWrapper::SetNanColor(double r, double g, double b, double a) {
  vtkDebugMacro(<< "setting NanColor to (" << r << "," << g << "," << b << "," << a << ")");
  // This colour is not stored in the table. MapScalarsThroughTable2 converts it on each call, and
  // Modified expires the flag cached by IsOpaque.
  if (NanColor[0] == r && NanColor[1] == g && NanColor[2] == b && NanColor[3] == a) return;
  NanColor[0] = r;
  NanColor[1] = g;
  NanColor[2] = b;
  NanColor[3] = a;
  Modified();
}

void CLookupTableWrapper::SetNanColor(const double rgba[4]) {
  SetNanColor(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void CLookupTableWrapper::GetNanColor(double& r, double& g, double& b, double& a) {
  r = NanColor[0];
  g = NanColor[1];
  b = NanColor[2];
  a = NanColor[3];
}

void CLookupTableWrapper::GetNanColor(double out[4]) {
  GetNanColor(out[0], out[1], out[2], out[3]);
}

// Ignores the given range: logCurve normalises its result, so the log range is fixed.
void CLookupTableWrapper::GetLogRange(const double[2], double logRange[2]) {
  logRange[0] = 0;
  logRange[1] = 1;
}

double CLookupTableWrapper::ApplyLogScale(double v, const double range[2], const double[2]) {
  return logCurve(v, range[0], range[1], InverseLog);
}

vtkIdType CLookupTableWrapper::GetIndex(double v) {
  if (Scale == 1) v = ApplyLogScale(v, TableRange, LogRange);
  double f = (v + IndexShift) * IndexScale;
  // Tested before the cast, as in mapLoop, but the outcome differs: single lookups return the
  // first entry, while MapScalarsThroughTable2 writes NanColor.
  if (std::isnan(f)) return 0;
  f = std::min(std::max(f, 0.0), static_cast<double>(MaxIndex));
  return static_cast<vtkIdType>(f);
}

const unsigned char* CLookupTableWrapper::MapValue(double v) {
  const unsigned char* e = Entry(GetIndex(v));
  return e ? e : kBlack;
}

void CLookupTableWrapper::GetColor(double v, double rgb[3]) {
  const unsigned char* e = MapValue(v);
  for (int c = 0; c < 3; ++c) rgb[c] = e[c] / 255.0;
}

// Returns the entry's own alpha; the overall Alpha factor is applied only in
// MapScalarsThroughTable2.
double CLookupTableWrapper::GetOpacity(double v) { return MapValue(v)[3] / 255.0; }

void CLookupTableWrapper::MapScalarsThroughTable2(void* input, unsigned char* output,
                                                  int inputDataType, int numberOfValues,
                                                  int inputIncrement, int outputFormat) {
  MapConstants k;
  // The smaller count keeps the loops from reading missing tuples or leftovers above N.
  const vtkIdType present = std::min(NumberOfColors, Table->GetNumberOfTuples());
  k.table = present > 0 ? Table->GetPointer(0) : kBlack;
  k.maxIndex = static_cast<double>(std::max<vtkIdType>(present - 1, 0));
  const double m = static_cast<double>(NumberOfColors - 1);
  k.entries = m + 1;
  k.range[0] = TableRange[0];
  k.range[1] = TableRange[1];
  k.shift = -TableRange[0];
  // Scaled by N, not by the tuples present, so a partly filled table keeps its spacing. With N =
  // 256 over [0, 256] and 10 tuples, 100 gives index 100 and is clamped to 9.
  k.scale = TableRange[1] > TableRange[0] ? (m + 1) / (TableRange[1] - TableRange[0])
                                          : kDegenerateScale;
  // Clamped here because SetNanColor takes any number and toByte expects [0, 1].
  for (int c = 0; c < 4; ++c) k.nan[c] = toByte(std::min(std::max(NanColor[c], 0.0), 1.0));
  k.alpha = GetAlpha();
  k.scaleAlpha = k.alpha < 1.0;
  k.log = Scale == 1;
  k.inverse = InverseLog;

  switch (inputDataType) {
    // Bits are packed eight to a byte and can't be reached through a typed pointer, so they are
    // first unpacked to one byte each.
    case VTK_BIT: {
      vtkBitArray* bits = vtkBitArray::New();
      const vtkIdType bitCount = static_cast<vtkIdType>(numberOfValues) * inputIncrement;
      // The final 1 tells the array not to free the caller's buffer.
      bits->SetVoidArray(input, bitCount, 1);
      vtkUnsignedCharArray* bytes = vtkUnsignedCharArray::New();
      bytes->SetNumberOfValues(numberOfValues);
      for (vtkIdType i = 0; i < numberOfValues; ++i)
        bytes->SetValue(i, static_cast<unsigned char>(bits->GetValue(i * inputIncrement)));
      // The increment is 1 because the unpacking loop has already applied inputIncrement.
      mapTyped<unsigned char>(bytes->GetPointer(0), output, numberOfValues, 1, outputFormat, k);
      bits->Delete();
      bytes->Delete();
      break;
    }
    case VTK_CHAR: mapTyped<char>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_UNSIGNED_CHAR: mapTyped<unsigned char>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_SHORT: mapTyped<short>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_UNSIGNED_SHORT: mapTyped<unsigned short>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_INT: mapTyped<int>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_UNSIGNED_INT: mapTyped<unsigned int>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_LONG: mapTyped<long>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_UNSIGNED_LONG: mapTyped<unsigned long>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_FLOAT: mapTyped<float>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_DOUBLE: mapTyped<double>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_ID_TYPE: mapTyped<vtkIdType>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_LONG_LONG: mapTyped<long long>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_SIGNED_CHAR: mapTyped<signed char>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    case VTK_UNSIGNED_LONG_LONG: mapTyped<unsigned long long>(input, output, numberOfValues, inputIncrement, outputFormat, k); break;
    default:
      // The output buffer is left untouched in this case.
      vtkErrorMacro(<< "MapImageThroughTable: Unknown input ScalarType");
      break;
  }
}

void CLookupTableWrapper::ForceBuild() {
  const vtkIdType n = NumberOfColors;
  if (n >= 1) {
    const double steps = n > 1 ? static_cast<double>(n - 1) : 1.0;
    // A single entry takes the start of each range; otherwise n entries span n - 1 steps, so the
    // last one reaches the range's end.
    auto inc = [&](const double* r) { return n > 1 ? (r[1] - r[0]) / steps : 0.0; };
    const double hInc = inc(HueRange), sInc = inc(SaturationRange), vInc = inc(ValueRange),
                 aInc = inc(AlphaRange);
    // Only grows: tuples beyond N stay, and the lookups' clamp to N hides them.
    if (Table->GetNumberOfTuples() < n) Table->SetNumberOfTuples(n);
    unsigned char* e = Table->GetPointer(0);
    for (vtkIdType i = 0; i < n; ++i, e += 4) {
      const double h = HueRange[0] + i * hInc, s = SaturationRange[0] + i * sInc,
                   v = ValueRange[0] + i * vInc, a = AlphaRange[0] + i * aInc;
      double rgb[3];
      vtkMath::HSVToRGB(h, s, v, &rgb[0], &rgb[1], &rgb[2]);
      switch (Ramp) {
        case 1:  // S-curve
          // Maps 0 to 0 and 1 to 255 with a gentle start and end: 0.25 gives 37, where the linear
          // ramp gives 64.
          for (int c = 0; c < 3; ++c)
            e[c] = static_cast<unsigned char>(127.5 * (1.0 + std::cos((1.0 - rgb[c]) * 3.141593)));
          // Alpha skips the curve and is cut off, not rounded: 0.5 gives 127 here but 128 in the
          // linear ramp.
          e[3] = static_cast<unsigned char>(a * 255.0);
          break;
        // Lifts dark values, alpha included: 0.25 becomes 0.5 and is stored as 128.
        case 2:  // square root
          for (int c = 0; c < 3; ++c) e[c] = toByte(std::sqrt(rgb[c]));
          e[3] = toByte(std::sqrt(a));
          break;
        default:  // linear (also for values SetRamp did not refuse)
          for (int c = 0; c < 3; ++c) e[c] = toByte(rgb[c]);
          e[3] = toByte(a);
          break;
      }
    }
  }
  // Stamps BuildTime without calling Modified, so Build finds nothing to do until a setter runs
  // again.
  BuildTime.Modified();
}

void CLookupTableWrapper::Build() {
  // An empty table is built whatever the stamps say. Edits made directly through GetTable() don't
  // move InsertTime, so after a later setter call Build may overwrite them.
  if (Table->GetNumberOfTuples() < 1 ||
      (GetMTime() > BuildTime && InsertTime <= BuildTime))
    ForceBuild();
}

int CLookupTableWrapper::IsOpaque() {
  // The scan's result is reused until the object is modified.
  if (OpaqueFlagBuildTime >= GetMTime()) return OpaqueFlag;
  // A translucent NanColor makes the whole table count as not opaque, since mapping can write that
  // colour. With no entries, it alone decides.
  int opaque = NanColor[3] >= 1.0 ? 1 : 0;
  const vtkIdType n = Table->GetNumberOfTuples();
  const unsigned char* e = n > 0 ? Table->GetPointer(0) : nullptr;
  for (vtkIdType i = 0; opaque && i < n; ++i)
    if (e[4 * i + 3] < 255) opaque = 0;
  OpaqueFlag = opaque;
  OpaqueFlagBuildTime.Modified();
  return opaque;
}

void CLookupTableWrapper::DeepCopy(vtkScalarsToColors* source) {
  if (!source) return;
  // By class name: a subclass of another name is refused too, and so is another class
  // that only takes this name.
  auto* other = CLookupTableWrapper::SafeDownCast(source);
  if (std::strcmp(source->GetClassName(), "CLookupTableWrapper") != 0 || !other) {
    vtkErrorMacro(<< "Cannot DeepCopy a " << source->GetClassName()
                  << " into a CLookupTableWrapper.");
    return;
  }
  Scale = other->Scale;
  for (int i = 0; i < 2; ++i) {
    TableRange[i] = other->TableRange[i];
    HueRange[i] = other->HueRange[i];
    SaturationRange[i] = other->SaturationRange[i];
    ValueRange[i] = other->ValueRange[i];
    AlphaRange[i] = other->AlphaRange[i];
  }
  NumberOfColors = other->NumberOfColors;
  Ramp = other->Ramp;
  // Copying both stamps keeps their order, so entries inserted by hand in the source stay
  // protected from Build in the copy.
  InsertTime = other->InsertTime;
  BuildTime = other->BuildTime;
  // Copies the entries into this object's own table; the two objects don't share storage.
  Table->DeepCopy(other->Table);
  // Runs once Scale, the range and N are all copied, since the constants depend on all three.
  UpdateIndexConstants();
  vtkScalarsToColors::DeepCopy(source);
}

void CLookupTableWrapper::PrintSelf(ostream& os, vtkIndent indent) {
  vtkScalarsToColors::PrintSelf(os, indent);
  auto pair = [&](const char* name, const double* p) {
    os << indent << name << ": (" << p[0] << ", " << p[1] << ")\n";
  };
  pair("TableRange", TableRange);
  os << indent << "Scale: " << (Scale == 1 ? "Log10" : "Linear") << "\n";
  pair("HueRange", HueRange);
  pair("SaturationRange", SaturationRange);
  pair("ValueRange", ValueRange);
  pair("AlphaRange", AlphaRange);
  os << indent << "NanColor: (" << NanColor[0] << ", " << NanColor[1] << ", " << NanColor[2]
     << ", " << NanColor[3] << ")\n";
  // This line and the next both print N; the number of tuples present shows up in the table's own
  // output below.
  os << indent << "NumberOfTableValues: " << NumberOfColors << "\n";
  os << indent << "NumberOfColors: " << NumberOfColors << "\n";
  os << indent << "Ramp: " << (Ramp == 1 ? "SCurve" : "Linear") << "\n";
  os << indent << "InsertTime: " << InsertTime.GetMTime() << "\n";
  os << indent << "BuildTime: " << BuildTime.GetMTime() << "\n";
  os << indent << "Table: ";
  if (Table) {
    os << "\n";
    Table->PrintSelf(os, indent.GetNextIndent());
  } else {
    os << "(none)\n";
  }
}
