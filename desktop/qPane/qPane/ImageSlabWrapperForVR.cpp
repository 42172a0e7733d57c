/*
 * Collapses a range of slices along one axis into a single RGB slice. RequestInformation announces
 * an output that is one slice thick and centred on the slab, RequestUpdateExtent widens an output
 * piece to the input slices it needs, and ThreadedRequestData computes that piece. Each of them
 * gets the range from ClampedRange, so they agree on which slices take part. For a supported
 * scalar type slabPiece walks the rows of the piece and slabRow combines the slices of one row,
 * colouring through the shared lookup table. Working buffers are local to each piece, so threads
 * share only data they read.
 */
#include "desktop/qPane/qPane/ImageSlabWrapperForVR.h"

#include <vtkDataObject.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkLookupTable.h>
#include <vtkObjectFactory.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

vtkObjectFactoryNewMacro(CImageSlabWrapperForVR);

namespace {

// Settings for one piece, filled in by ThreadedRequestData. The table is borrowed and non-null,
// since a missing table is handled before this is built.
struct SlabSetup {
  int operation;
  bool trapezoid;
  bool reverse;
  vtkScalarsToColors* table;
  double r0, ramp;  // opacity = (v - r0) x ramp
  bool stepRamp;    // zero-width range: opaque above r0 only
};

// Maps a value linearly to 0..1 over the table's range. With a range of 100..300, r0 is 100 and
// ramp is 0.005, so 150 gives 0.25, while 50 gives 0 and 400 gives 1.
inline double opacity(const SlabSetup& s, double v) {
  if (s.stepRamp) return v > s.r0 ? 1.0 : 0.0;
  return std::min(std::max((v - s.r0) * s.ramp, 0.0), 1.0);
}

// MapValue yields four bytes, RGBA; the alpha is dropped because the output has three components.
inline void paint(unsigned char* px, const unsigned char* c) {
  px[0] = c[0];
  px[1] = c[1];
  px[2] = c[2];
}

// One output row of `count` pixels; `in` is the row's first sample on the first slice.
template <typename T>
void slabRow(const T* in, vtkIdType pixelStep, vtkIdType sliceStep, int n, int count,
             unsigned char* out, vtkIdType outStep, const SlabSetup& s, double* values,
             double* acc) {
  // Slices are the outer loop and pixels the inner one, so the state of each pixel is kept between
  // slices in values (Min, Max, Mean, Sum) or acc (VR). Both need room for count entries.
  switch (s.operation) {
    case CImageSlabWrapperForVR::kMin:
    case CImageSlabWrapperForVR::kMax: {
      const bool isMax = s.operation == CImageSlabWrapperForVR::kMax;
      // The first slice seeds both the value and the colour, so later slices only have to beat it.
      for (int x = 0; x < count; ++x) {
        values[x] = static_cast<double>(in[x * pixelStep]);
        paint(out + x * outStep, s.table->MapValue(values[x]));
      }
      for (int k = 1; k < n; ++k) {
        const T* slice = in + k * sliceStep;
        for (int x = 0; x < count; ++x) {
          const double v = static_cast<double>(slice[x * pixelStep]);
          // The strict comparison leaves ties alone and saves a table lookup. For Max, samples 5,
          // 9, 9 paint at 5 and at the first 9 only.
          if (isMax ? v > values[x] : v < values[x]) {
            values[x] = v;
            paint(out + x * outStep, s.table->MapValue(v));
          }
        }
      }
      return;
    }
    case CImageSlabWrapperForVR::kMean:
    case CImageSlabWrapperForVR::kSum: {
      // Trapezoid weights need two ends. With a single slice, halving would give a divisor of n -
      // 1 = 0.
      const bool halfEnds = s.trapezoid && n > 1;
      std::fill(values, values + count, 0.0);
      for (int k = 0; k < n; ++k) {
        const double w = halfEnds && (k == 0 || k == n - 1) ? 0.5 : 1.0;
        const T* slice = in + k * sliceStep;
        for (int x = 0; x < count; ++x) values[x] += w * static_cast<double>(slice[x * pixelStep]);
      }
      // The divisor for Mean equals the sum of the weights. Samples 10, 20, 60 give 5 + 20 + 30 =
      // 55 over 2 = 27.5 with half ends, and 90 over 3 = 30 without. Sum keeps 55 or 90. The table
      // is applied to this result, so values are averaged, not colours.
      const double divisor =
          s.operation == CImageSlabWrapperForVR::kSum ? 1.0 : (halfEnds ? n - 1 : n);
      for (int x = 0; x < count; ++x)
        paint(out + x * outStep, s.table->MapValue(values[x] / divisor));
      return;
    }
    default: {  // VR
      for (int step = 0; step < n; ++step) {
        // Step 0 is the slice nearest the viewer. With n = 4 and reverse set, k runs 3, 2, 1, 0.
        const int k = s.reverse ? n - 1 - step : step;
        const T* slice = in + k * sliceStep;
        for (int x = 0; x < count; ++x) {
          const double v = static_cast<double>(slice[x * pixelStep]);
          const unsigned char* c = s.table->MapValue(v);
          unsigned char* px = out + x * outStep;
          // The first step overwrites the pixel, so the output needs no clearing beforehand. A
          // slab of one slice counts as opaque and shows its plain table colour.
          if (step == 0) {
            const double a = n > 1 ? opacity(s, v) : 1.0;
            for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<unsigned char>(c[ch] * a);
            acc[x] = a;
          } else {
            // A slice contributes only through the transparency left by those in front. Two slices
            // of opacity 0.5 and channel value 200 give 100, then w = 0.25 and 100 + 50 = 150,
            // with acc at 0.75. The weights add up to at most 1, so a channel stays within 255;
            // whatever opacity is missing shows as black.
            const double w = (1.0 - acc[x]) * opacity(s, v);
            for (int ch = 0; ch < 3; ++ch)
              px[ch] = static_cast<unsigned char>(px[ch] + c[ch] * w);
            acc[x] += w;
          }
        }
      }
      return;
    }
  }
}

// Expects a non-empty range and output extent, which ThreadedRequestData checks before calling.
template <typename T>
void slabPiece(vtkImageData* in, vtkImageData* out, const int outExt[6], int axis,
               const int range[2], const SlabSetup& s) {
  // VTK increments count scalars, not bytes, so they can be added directly to typed pointers.
  vtkIdType inInc[3], outInc[3];
  in->GetIncrements(inInc);
  out->GetIncrements(outInc);
  const int n = range[1] - range[0] + 1;
  const int count = outExt[1] - outExt[0] + 1;
  std::vector<double> values(static_cast<size_t>(count)), acc(static_cast<size_t>(count));
  for (int z = outExt[4]; z <= outExt[5]; ++z)
    for (int y = outExt[2]; y <= outExt[3]; ++y) {
      // Output and input indices agree except along the slab axis, where the output is always 0
      // and the input starts at the first slice. With axis 1 and range 5..9, a row starts at y = 5
      // and inInc[1] leads to the next slice. Axis 0 works the same way, with count equal to 1.
      int at[3] = {outExt[0], y, z};
      at[axis] = range[0];
      const T* row = static_cast<const T*>(in->GetScalarPointer(at));
      auto* o = static_cast<unsigned char*>(out->GetScalarPointer(outExt[0], y, z));
      slabRow<T>(row, inInc[0], inInc[axis], n, count, o, outInc[0], s, values.data(), acc.data());
    }
}

}  // namespace

CImageSlabWrapperForVR::CImageSlabWrapperForVR() {
  // The widest possible range, which ClampedRange cuts down to the whole input until a caller
  // narrows it.
  SliceRange[0] = INT_MIN;
  SliceRange[1] = INT_MAX;
  vtkLookupTable* grey = vtkLookupTable::New();
  grey->SetNumberOfTableValues(256);
  for (int i = 0; i < 256; ++i) grey->SetTableValue(i, i / 255.0, i / 255.0, i / 255.0, 1.0);
  // The reference from New() is kept as the filter's own and released by SetLookupTable or the
  // destructor.
  LookupTable = grey;
  // With SMP off, the base class splits the output among vtkMultiThreader threads.
  SetEnableSMP(false);
}

CImageSlabWrapperForVR::~CImageSlabWrapperForVR() {
  if (LookupTable) LookupTable->UnRegister(this);
}

void CImageSlabWrapperForVR::SetOperation(int operation) {
  Operation = std::min(std::max(operation, 0), 4);
  Modified();
}

const char* CImageSlabWrapperForVR::GetOperationAsString() {
  static const char* const kNames[] = {"Min", "Max", "Mean", "Sum", "VR"};
  return kNames[std::min(std::max(Operation, 0), 4)];
}

void CImageSlabWrapperForVR::SetLookupTable(vtkScalarsToColors* table) {
  if (table == LookupTable) return;
  // The new table is registered before the old one is released, in case the old one holds the last
  // other reference to it. Null is accepted and gives a black output.
  if (table) table->Register(this);
  if (LookupTable) LookupTable->UnRegister(this);
  LookupTable = table;
}

void CImageSlabWrapperForVR::SetReverseDirection(bool reverse) {
  ReverseDirection = reverse;
  Modified();
}

// Includes the table's time, so editing its colours or range in place makes the filter execute
// again.
vtkMTimeType CImageSlabWrapperForVR::GetMTime() {
  vtkMTimeType t = vtkThreadedImageAlgorithm::GetMTime();
  if (LookupTable) t = std::max(t, LookupTable->GetMTime());
  return t;
}

void CImageSlabWrapperForVR::PrintSelf(ostream& os, vtkIndent indent) {
  vtkThreadedImageAlgorithm::PrintSelf(os, indent);
}

// With a whole extent of 0..99 along the axis, a slice range of 90..120 becomes 90..99, while
// 120..130 becomes 120..99, which callers recognise as empty.
void CImageSlabWrapperForVR::ClampedRange(const int whole[6], int range[2]) const {
  range[0] = std::max(SliceRange[0], whole[2 * Orientation]);
  range[1] = std::min(SliceRange[1], whole[2 * Orientation + 1]);
}

int CImageSlabWrapperForVR::RequestInformation(vtkInformation*, vtkInformationVector** inputVector,
                                               vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  int whole[6];
  double spacing[3], origin[3];
  inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  inInfo->Get(vtkDataObject::SPACING(), spacing);
  inInfo->Get(vtkDataObject::ORIGIN(), origin);
  int range[2];
  ClampedRange(whole, range);
  const int axis = Orientation;
  // The output slice has index 0, so the origin itself moves to the middle of the slab. Origin 10,
  // spacing 2 and range 4..8 give 10 + 0.5 x 2 x 12 = 22, the position of slice 6.
  origin[axis] += 0.5 * spacing[axis] * (static_cast<double>(range[0]) + range[1]);
  whole[2 * axis] = whole[2 * axis + 1] = 0;
  outInfo->Set(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole, 6);
  outInfo->Set(vtkDataObject::SPACING(), spacing, 3);
  outInfo->Set(vtkDataObject::ORIGIN(), origin, 3);
  // Declares three unsigned chars per pixel whatever the input type, which the row code and the
  // black fill rely on.
  vtkDataObject::SetPointDataActiveScalarInfo(outInfo, VTK_UNSIGNED_CHAR, 3);
  return 1;
}

int CImageSlabWrapperForVR::RequestUpdateExtent(vtkInformation*, vtkInformationVector** inputVector,
                                                vtkInformationVector* outputVector) {
  vtkInformation* inInfo = inputVector[0]->GetInformationObject(0);
  vtkInformation* outInfo = outputVector->GetInformationObject(0);
  int whole[6], ext[6];
  inInfo->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(), whole);
  outInfo->Get(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), ext);
  int range[2];
  ClampedRange(whole, range);
  const int axis = Orientation;
  // ThreadedRequestData finds the same empty range and paints black, so the contents of the
  // requested slice are not used.
  if (range[0] > range[1]) {  // nothing to read: ask for one slice that exists
    range[0] = range[1] = whole[2 * axis];
  }
  // RequestInformation fixed the output extent along the axis at 0..0, so adding the range gives
  // exactly the slab, for example 4..8. The other two axes pass through unchanged.
  ext[2 * axis] += range[0];
  ext[2 * axis + 1] += range[1];
  inInfo->Set(vtkStreamingDemandDrivenPipeline::UPDATE_EXTENT(), ext, 6);
  return 1;
}

void CImageSlabWrapperForVR::ThreadedRequestData(vtkInformation*, vtkInformationVector** inputVector,
                                                 vtkInformationVector*, vtkImageData*** inData,
                                                 vtkImageData** outData, int outExt[6], int) {
  vtkImageData* in = inData[0][0];
  vtkImageData* out = outData[0];
  vtkDebugMacro(<< "Execute: inData = " << in << ", outData = " << out);
  int whole[6];
  inputVector[0]->GetInformationObject(0)->Get(vtkStreamingDemandDrivenPipeline::WHOLE_EXTENT(),
                                               whole);
  int range[2];
  ClampedRange(whole, range);
  const bool empty = range[0] > range[1] || outExt[0] > outExt[1] || outExt[2] > outExt[3] ||
                     outExt[4] > outExt[5];
  if (empty || !LookupTable) {  // black
    // An empty output extent has no pixels to write. Otherwise rows are cleared one at a time,
    // because a piece may cover only part of the output.
    if (!(outExt[0] > outExt[1] || outExt[2] > outExt[3] || outExt[4] > outExt[5]))
      for (int z = outExt[4]; z <= outExt[5]; ++z)
        for (int y = outExt[2]; y <= outExt[3]; ++y)
          std::memset(out->GetScalarPointer(outExt[0], y, z), 0,
                      static_cast<size_t>(outExt[1] - outExt[0] + 1) * 3);
    return;
  }
  SlabSetup s;
  s.operation = Operation;
  s.trapezoid = TrapezoidIntegration != 0;
  s.reverse = ReverseDirection;
  s.table = LookupTable;
  const double* r = LookupTable->GetRange();
  s.r0 = r[0];
  // Written as a negation so that equal, reversed and NaN bounds all select the step, and the
  // division below runs only for a positive width.
  s.stepRamp = !(r[1] > r[0]);
  s.ramp = s.stepRamp ? 0.0 : 1.0 / (r[1] - r[0]);
  // Each supported type gets its own slabPiece, which reads samples in their native type and
  // converts them to double one by one.
  switch (in->GetScalarType()) {
    case VTK_CHAR: slabPiece<char>(in, out, outExt, Orientation, range, s); break;
    case VTK_SIGNED_CHAR: slabPiece<signed char>(in, out, outExt, Orientation, range, s); break;
    case VTK_UNSIGNED_CHAR: slabPiece<unsigned char>(in, out, outExt, Orientation, range, s); break;
    case VTK_SHORT: slabPiece<short>(in, out, outExt, Orientation, range, s); break;
    case VTK_UNSIGNED_SHORT: slabPiece<unsigned short>(in, out, outExt, Orientation, range, s); break;
    case VTK_INT: slabPiece<int>(in, out, outExt, Orientation, range, s); break;
    case VTK_UNSIGNED_INT: slabPiece<unsigned int>(in, out, outExt, Orientation, range, s); break;
    case VTK_FLOAT: slabPiece<float>(in, out, outExt, Orientation, range, s); break;
    case VTK_DOUBLE: slabPiece<double>(in, out, outExt, Orientation, range, s); break;
    case VTK_LONG: vtkGenericWarningMacro("Support for VTK_LONG not compiled."); break;
    case VTK_UNSIGNED_LONG: vtkGenericWarningMacro("Support for VTK_UNSIGNED_LONG not compiled."); break;
    case VTK_ID_TYPE: vtkGenericWarningMacro("Support for VTK_ID_TYPE not compiled."); break;
    case VTK_LONG_LONG: vtkGenericWarningMacro("Support for VTK_LONG_LONG not compiled."); break;
    case VTK_UNSIGNED_LONG_LONG: vtkGenericWarningMacro("Support for VTK_UNSIGNED_LONG_LONG not compiled."); break;
    default: vtkErrorMacro(<< "Execute: Unknown ScalarType"); break;
  }
}
