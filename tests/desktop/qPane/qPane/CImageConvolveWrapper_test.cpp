// Kernel table, convolution and the filter chain: against vtkImageConvolve inside float
// images, clamped and rounded integers, an edge-repeating border, collapsed planes.
#include "desktop/qPane/qPane/CImageConvolveWrapper.h"

#include <gtest/gtest.h>
#include <vtkImageCast.h>
#include <vtkImageConvolve.h>
#include <vtkImageData.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <limits>
#include <random>

#include "desktop/qPane/qPane/CConvolutionParameter.h"
#include "desktop/qPane/qPane/CFilter.h"
#include "tests/desktop/qPane/qPane/VtkTestSupport.h"

namespace {

using Convolve = vtkSmartPointer<CImageConvolveWrapper>;

// AllocateScalars does not clear the memory, so a test must fill every voxel before running a
// filter over the image.
vtkSmartPointer<vtkImageData> image(int type, int nx, int ny, int nz) {
  auto im = vtkSmartPointer<vtkImageData>::New();
  im->SetDimensions(nx, ny, nz);
  im->AllocateScalars(type, 1);
  return im;
}

template <typename T>
void fill(vtkImageData* im, double lo, double hi, unsigned seed) {
  // A fixed seed makes each run see the same values, so a failure can be repeated. T must match
  // the image's scalar type, because the buffer is written through a cast pointer.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  auto* p = static_cast<T*>(im->GetScalarPointer());
  const vtkIdType n = im->GetNumberOfPoints() * im->GetNumberOfScalarComponents();
  for (vtkIdType i = 0; i < n; ++i) p[i] = static_cast<T>(u(gen));
}

// The returned image belongs to the filter: it is valid only while the filter lives, and another
// run may overwrite it.
vtkImageData* run(CImageConvolveWrapper* f, vtkImageData* in) {
  f->SetInputData(in);
  f->Update();
  return f->GetOutput();
}

TEST(ConvolutionKernels, NormalisedTable) {
  CConvolutionParameter p;
  EXPECT_NEAR(3.0 / 19.0, p.GetKernel(5)[12], 1e-12);  // sum -19: signs flipped
  EXPECT_NEAR(1.0 / 19.0, p.GetKernel(5)[2], 1e-12);
  // These are the weights -1 and 7 divided by their sum, 7 - 4 = 3. They add up to 1, so
  // sharpening leaves flat areas at their level.
  const double k11[9] = {-1 / 3.0, 0, -1 / 3.0, 0, 7 / 3.0, 0, -1 / 3.0, 0, -1 / 3.0};
  int size = 0;
  const double* sharpen = p.GetFilterKernel(3, &size);
  EXPECT_EQ(3, size);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(k11[i], sharpen[i], 1e-15) << i;
  // Weights that add up to 0 cannot be divided by their sum. The table keeps them as they are,
  // which the test recognises by their being whole numbers.
  for (int zeroSum : {6, 7, 8, 9, 10, 12, 13, 15, 18, 19}) {
    const int size = CConvolutionParameter::GetKernelSize(zeroSum);
    double sum = 0;
    for (int i = 0; i < size * size; ++i) {
      const double w = p.GetKernel(zeroSum)[i];
      sum += w;
      EXPECT_EQ(std::trunc(w), w) << zeroSum << " keeps its raw weights";
    }
    EXPECT_EQ(0, sum) << zeroSum;
  }
  EXPECT_NEAR(8.0 / 52.0, p.GetFilterKernel(2, &size)[12], 1e-15);
  EXPECT_EQ(5, size);
  // The pointers are equal, so a filter type refers to the table's own kernel and not to a copy;
  // changing one would change the other.
  EXPECT_EQ(p.GetKernel(14), p.GetFilterKernel(9, &size));
  // An index outside the table gives null, which a caller has to check before reading weights.
  EXPECT_EQ(nullptr, p.GetKernel(22));
  double tiny[3] = {0.5, 0.2, 0.1};  // sum 0.8 truncates to 0
  CConvolutionParameter::NormalizeKernel(tiny, 3);
  EXPECT_EQ(0.5, tiny[0]);
  // The sum is 3 + 1 = 4, so the first weight becomes 3 / 4 = 0.75.
  double two[2] = {3, 1};
  CConvolutionParameter::NormalizeKernel(two, 2);
  EXPECT_EQ(0.75, two[0]);
}

TEST(Convolution, FloatInteriorEqualsVtkImageConvolve) {
  auto in = image(VTK_FLOAT, 23, 17, 1);
  fill<float>(in, -500, 2000, 3);
  CConvolutionParameter p;
  for (int kernel : {16, 17, 11, 0}) {
    // The size decides which setter is used. Everything other than 3 is treated as 5, so a kernel
    // added to this list must have one of these two sizes.
    const int k = CConvolutionParameter::GetKernelSize(kernel);
    Convolve ours = Convolve::Take(CImageConvolveWrapper::New());
    auto ref = vtkSmartPointer<vtkImageConvolve>::New();
    if (k == 3) {
      ours->SetKernel3x3(p.GetKernel(kernel));
      ref->SetKernel3x3(p.GetKernel(kernel));
    } else {
      ours->SetKernel5x5(p.GetKernel(kernel));
      ref->SetKernel5x5(p.GetKernel(kernel));
    }
    vtkImageData* a = run(ours, in);
    ref->SetInputData(in);
    ref->Update();
    vtkImageData* b = ref->GetOutput();
    // The comparison leaves out a rim of k / 2 pixels, 1 for a 3 x 3 kernel and 2 for a 5 x 5.
    // There our filter repeats the edge pixel and vtkImageConvolve does not, so the results differ
    // by design.
    const int m = k / 2;
    for (int y = m; y < 17 - m; ++y)
      for (int x = m; x < 23 - m; ++x)
        ASSERT_NEAR(b->GetScalarComponentAsDouble(x, y, 0, 0),
                    a->GetScalarComponentAsDouble(x, y, 0, 0), 1e-3)
            << "kernel " << kernel << " at " << x << "," << y;
  }
}

TEST(Convolution, EveryComponentIsConvolvedOnItsOwn) {
  auto in = vtkSmartPointer<vtkImageData>::New();
  in->SetDimensions(15, 11, 1);
  // With two interleaved components the neighbour in x is two values away. Stepping by one would
  // mix the components, and the random contents would reveal it.
  in->AllocateScalars(VTK_FLOAT, 2);
  fill<float>(in, -500, 2000, 5);  // both components, interleaved
  CConvolutionParameter p;
  Convolve ours = Convolve::Take(CImageConvolveWrapper::New());
  ours->SetKernel3x3(p.GetKernel(11));
  auto ref = vtkSmartPointer<vtkImageConvolve>::New();
  ref->SetKernel3x3(p.GetKernel(11));
  vtkImageData* a = run(ours, in);
  ref->SetInputData(in);
  ref->Update();
  for (int c : {0, 1})
    for (int y = 1; y < 10; ++y)
      for (int x = 1; x < 14; ++x)
        ASSERT_NEAR(ref->GetOutput()->GetScalarComponentAsDouble(x, y, 0, c),
                    a->GetScalarComponentAsDouble(x, y, 0, c), 1e-3)
            << "component " << c << " at " << x << "," << y;
}

// vtkImageConvolve's double result truncated toward zero and clamped, for integer types.
template <typename T>
void integerMatchesTruncatedReference(int type) {
  auto in = image(type, 19, 13, 1);
  // The input spans the whole range of T, so the sharpening kernel pushes many sums beyond what
  // the type can hold.
  const double lo = std::numeric_limits<T>::lowest(), hi = std::numeric_limits<T>::max();
  fill<T>(in, lo, hi, 11);
  CConvolutionParameter p;
  Convolve ours = Convolve::Take(CImageConvolveWrapper::New());
  ours->SetKernel3x3(p.GetKernel(11));  // sharpening: overshoots both ends
  vtkImageData* a = run(ours, in);
  // The reference is computed in double, since vtkImageConvolve writes its input's type and would
  // lose the overshoot before the test could clamp it.
  auto cast = vtkSmartPointer<vtkImageCast>::New();
  cast->SetInputData(in);
  cast->SetOutputScalarTypeToDouble();
  auto ref = vtkSmartPointer<vtkImageConvolve>::New();
  ref->SetInputConnection(cast->GetOutputPort());
  ref->SetKernel3x3(p.GetKernel(11));
  ref->Update();
  for (int y = 1; y < 12; ++y)
    for (int x = 1; x < 18; ++x) {
      // The fraction is cut off first and the result then limited to the range of T, which gives
      // the integer the filter has to store.
      const double r = std::trunc(ref->GetOutput()->GetScalarComponentAsDouble(x, y, 0, 0));
      const double expect = std::min(std::max(r, lo), hi);
      ASSERT_EQ(expect, a->GetScalarComponentAsDouble(x, y, 0, 0)) << type << " " << x << "," << y;
    }
}

TEST(Convolution, IntegerResultsClampAndTruncateTowardZero) {
  integerMatchesTruncatedReference<unsigned char>(VTK_UNSIGNED_CHAR);
  integerMatchesTruncatedReference<signed char>(VTK_SIGNED_CHAR);
  integerMatchesTruncatedReference<short>(VTK_SHORT);
  integerMatchesTruncatedReference<unsigned short>(VTK_UNSIGNED_SHORT);
  integerMatchesTruncatedReference<int>(VTK_INT);
  // Sums of 2.9 and -2.9 store 2 and -2.
  for (double v : {2.9, -2.9}) {
    auto one = image(VTK_SHORT, 3, 3, 1);
    for (int i = 0; i < 9; ++i) one->SetScalarComponentFromDouble(i % 3, i / 3, 0, 0, 1);
    Convolve ours = Convolve::Take(CImageConvolveWrapper::New());
    const double w[9] = {0, 0, 0, 0, v, 0, 0, 0, 0};
    ours->SetKernel3x3(w);
    EXPECT_EQ(std::trunc(v), run(ours, one)->GetScalarComponentAsDouble(1, 1, 0, 0)) << v;
  }
}

TEST(Convolution, IdentityAndEdgeRepeatingBorder) {
  auto in = image(VTK_SHORT, 6, 5, 1);
  fill<short>(in, -3000, 3000, 5);
  Convolve ours = Convolve::Take(CImageConvolveWrapper::New());
  vtkImageData* out = run(ours, in);  // default kernel: identity
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(in->GetScalarComponentAsDouble(x, y, 0, 0), out->GetScalarComponentAsDouble(x, y, 0, 0));

  // Corner (0, 0) with the weights 1..9: the neighbours beyond the edge repeat it.
  auto ramp = image(VTK_FLOAT, 4, 4, 1);
  // The value x + 10 * y tells the column and the row apart, and the nine different weights below
  // expose a flipped or transposed kernel.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ramp->SetScalarComponentFromDouble(x, y, 0, 0, x + 10 * y);
  const double w[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ours->SetKernel3x3(w);
  out = run(ours, ramp);
  // Only x = 1 and y = 1 contribute: 3 * 1 + 6 * 1 + 7 * 10 + 8 * 10 + 9 * 11 = 258. Neighbours
  // taken as 0 outside the image would drop the 70 and give 188.
  const double s[3][3] = {{0, 0, 1}, {0, 0, 1}, {10, 10, 11}};  // rows y = -1, 0, 1 clamped
  double expect = 0;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) expect += w[3 * j + i] * s[j][i];
  EXPECT_FLOAT_EQ(expect, out->GetScalarComponentAsDouble(0, 0, 0, 0));
}

TEST(Convolution, CollapsedPlanesConvolveAcrossThePlane) {
  // 1 x 20 x 30 and 20 x 1 x 30: a 3 x 3 mean acts across the two long axes.
  for (int collapsed : {0, 1}) {
    const int dims[3] = {collapsed == 0 ? 1 : 20, collapsed == 1 ? 1 : 20, 30};
    auto in = image(VTK_FLOAT, dims[0], dims[1], dims[2]);
    for (int z = 0; z < 30; ++z)
      for (int a = 0; a < 20; ++a) {
        const int x = collapsed == 0 ? 0 : a, y = collapsed == 1 ? 0 : a;
        // One spike of 90 under a 3 x 3 mean gives 90 / 9 = 10 at each pixel up to one step away
        // and 0 from two steps on.
        in->SetScalarComponentFromDouble(x, y, z, 0, (a == 10 && z == 15) ? 90.0 : 0.0);
      }
    Convolve ours = Convolve::Take(CImageConvolveWrapper::New());
    CConvolutionParameter p;
    ours->SetKernel3x3(p.GetKernel(14));
    vtkImageData* out = run(ours, in);
    // Maps the in-plane coordinate a to y when x is the collapsed axis and to x otherwise, so the
    // same three checks serve both shapes.
    auto at = [&](int a, int z) {
      return out->GetScalarComponentAsDouble(collapsed == 0 ? 0 : a, collapsed == 1 ? 0 : a, z, 0);
    };
    EXPECT_FLOAT_EQ(10, at(10, 15)) << collapsed;
    EXPECT_FLOAT_EQ(10, at(11, 16)) << collapsed << ": the spike spreads along z too";
    EXPECT_FLOAT_EQ(0, at(12, 15)) << collapsed;
  }
}

TEST(Convolution, SetKernelMarksOnlyChangedWeights) {
  Convolve f = Convolve::Take(CImageConvolveWrapper::New());
  double w49[49];
  for (int i = 0; i < 49; ++i) w49[i] = i;
  f->SetKernel7x7(w49);
  const vtkMTimeType t = f->GetMTime();
  // Passing the larger array is allowed, since a 5 x 5 kernel reads only its first 25 weights.
  f->SetKernel5x5(w49);  // the first 25 weights are the stored ones
  EXPECT_EQ(t, f->GetMTime());
  EXPECT_EQ(5, f->GetKernelSize()[0]);
  double copy[49] = {};
  f->GetKernel7x7(copy);  // copies the 25 of the current size
  // The weights equal their indices, so entry 24 is the last one copied; entry 25 keeps the 0 the
  // array started with.
  EXPECT_EQ(24, copy[24]);
  EXPECT_EQ(0, copy[25]);
  // NaN is unequal to every number, so replacing the stored 3 counts as a change and moves the
  // modification time.
  w49[3] = std::nan("");
  f->SetKernel5x5(w49);
  EXPECT_LT(t, f->GetMTime());
}

TEST(Convolution, MismatchedOutputTypeIsReported) {
  // A subclass whose output type differs from the input's.
  struct Mismatch : CImageConvolveWrapper {
    static Mismatch* New() {
      auto* m = new Mismatch;
      m->InitializeObjectBase();
      return m;
    }
    int RequestInformation(vtkInformation* r, vtkInformationVector** in, vtkInformationVector* out) override {
      // The base method goes first because it fills in the output information itself; calling it
      // afterwards could undo the change to double.
      CImageConvolveWrapper::RequestInformation(r, in, out);
      vtkDataObject::SetPointDataActiveScalarInfo(out->GetInformationObject(0), VTK_DOUBLE, 1);
      return 1;
    }
  };
  auto f = vtkSmartPointer<Mismatch>::Take(Mismatch::New());
  zxtest::VtkMessages errors(f);
  auto in = image(VTK_SHORT, 4, 4, 1);
  fill<short>(in, 0, 10, 1);
  run(f, in);
  EXPECT_NE(std::string::npos, errors.text().find("output ScalarType, double must match input scalar type"));
}

TEST(ImageFilter, TypesAndUniformImage) {
  CFilter filter;
  // Without an input there is nothing to run, so the output is null and callers must check for it.
  EXPECT_EQ(nullptr, filter.GetOutput());
  auto uniform = image(VTK_UNSIGNED_SHORT, 9, 8, 1);
  auto* p = static_cast<unsigned short*>(uniform->GetScalarPointer());
  std::fill(p, p + 72, 10);
  filter.SetInput(uniform);
  // Truncated toward zero: the divided weights of types 1 and 2 sum to just below 1, so 10
  // comes out as 9 (type 7 too); type 3 keeps 10.
  for (int type : {1, 2, 3, 7}) {
    // One filter object serves all the types, so each pass also shows that the kernel of the type
    // before it has been replaced.
    filter.SetFilterType(type);
    vtkImageData* out = filter.GetOutput();
    ASSERT_NE(nullptr, out);
    const int expect = type == 3 ? 10 : 9;
    const auto* q = static_cast<unsigned short*>(out->GetScalarPointer());
    for (int i = 0; i < 72; ++i) ASSERT_EQ(expect, q[i]) << "type " << type << " at " << i;
  }
}

TEST(ImageFilter, SharpeningCtMakesNoSpeckles) {
  // A dark edge (air 0) beside soft tissue (1064) and bone (2300) as the shifted CT store.
  auto ct = image(VTK_UNSIGNED_SHORT, 12, 12, 1);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ct->SetScalarComponentFromDouble(x, y, 0, 0, x < 4 ? 0 : (x < 8 ? 1064 : 2300));
  CFilter filter;
  filter.SetInput(ct);
  filter.SetFilterType(3);
  vtkImageData* out = filter.GetOutput();
  double lo = 1e9, hi = -1e9;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      lo = std::min(lo, out->GetScalarComponentAsDouble(x, y, 0, 0));
      hi = std::max(hi, out->GetScalarComponentAsDouble(x, y, 0, 0));
    }
  EXPECT_EQ(0, lo);
  // The bound allows all four diagonal neighbours to be 1236 darker, each adding 1236 / 3. The
  // real peak is lower: at x = 8 only the two left ones are, giving 2300 + 2 * 1236 / 3 = 3124.
  EXPECT_LE(hi, 2300 + 4 * 1236 / 3.0 + 1);
  // At x = 3 the sum is -2 * 1064 / 3, about -709. Wrapped into an unsigned short it would show as
  // a bright dot near 64827, which is the speckle the clamp prevents.
  EXPECT_EQ(0, out->GetScalarComponentAsDouble(3, 5, 0, 0)) << "the dark side clamps at 0";
}

TEST(ImageFilter, UnknownTypeKeepsKernelUntilOutput) {
  auto in = image(VTK_FLOAT, 5, 5, 1);
  fill<float>(in, 0, 100, 2);
  CFilter filter;
  filter.SetInput(in);
  filter.SetFilterType(3);
  // The value is copied out now because a later GetOutput may overwrite the image it came from.
  const double centre3 = filter.GetOutput()->GetScalarComponentAsDouble(2, 2, 0, 0);
  filter.SetFilterType(5);  // stored only
  EXPECT_EQ(5, filter.GetFilterType());
  // Type 5 has no kernel of its own, so asking for the output falls back to the 3 x 3 mean: the
  // nine pixels around (2, 2), each divided by 9.
  const double mean = filter.GetOutput()->GetScalarComponentAsDouble(2, 2, 0, 0);
  double expect = 0;
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) expect += in->GetScalarComponentAsDouble(x, y, 0, 0) / 9;
  EXPECT_NEAR(expect, mean, 1e-3);
  // Guards against a false pass: if both kernels gave the same centre value, the test could not
  // tell that the sharpening kernel had been replaced.
  EXPECT_NE(centre3, mean);
}

}  // namespace
