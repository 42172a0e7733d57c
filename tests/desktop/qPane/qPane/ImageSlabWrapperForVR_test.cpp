// The VR slab filter against the compositing formula and vtkImageSlab, and the small VTK
// subclasses of the image actor: slab origins, data bounds, bypassed reslice, translucency,
// contours of a series.
#include "desktop/qPane/qPane/ImageSlabWrapperForVR.h"

#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkImageProperty.h>
#include <vtkImageSlab.h>
#include <vtkInformation.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/qPane/qPane/CImageContour.h"
#include "desktop/qPane/qPane/CImageSlabWrapper.h"
#include "desktop/qPane/qPane/CImageSliceMapperWrapper.h"
#include "desktop/qPane/qPane/CImageSliceWrapper.h"
#include "desktop/qPane/qPane/CLookupTableWrapper.h"
#include "desktop/qPane/qPane/CReslice.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"
#include "tests/desktop/qPane/qPane/VtkTestSupport.h"

namespace {

using VRSlab = vtkSmartPointer<CImageSlabWrapperForVR>;

// A colour table over [lo, hi] whose entry i is (i, 255 - i, i / 2).
vtkSmartPointer<CLookupTableWrapper> colours(double lo, double hi) {
  // New hands back an object that already carries one reference. Take adopts it without adding
  // another, so the table goes away with the last smart pointer.
  auto t = vtkSmartPointer<CLookupTableWrapper>::Take(CLookupTableWrapper::New());
  // Entry 100 becomes (100, 155, 50). SetTableValue takes fractions, hence the division by 255,
  // and i / 2 is an integer division. Red and green run in opposite directions, so a lookup that
  // is off by one entry changes at least two channels.
  for (int i = 0; i < 256; ++i) t->SetTableValue(i, i / 255.0, (255 - i) / 255.0, (i / 2) / 255.0);
  t->SetTableRange(lo, hi);
  return t;
}

// Two slices along `axis` of a 4 x 3 plane: slice 0 holds 10 x + 20 y, slice 1 the reverse.
vtkSmartPointer<vtkImageData> twoSlices(int axis) {
  // The sliced axis gets 2 samples and the other two get 4 and 3, so a filter that mixes up its
  // in-plane axes yields the wrong number of points per row. Axis 1 gives 4 x 2 x 3.
  int dims[3] = {4, 3, 2};
  if (axis == 0) dims[0] = 2, dims[1] = 4, dims[2] = 3;
  if (axis == 1) dims[0] = 4, dims[1] = 2, dims[2] = 3;
  auto im = vtkSmartPointer<vtkImageData>::New();
  im->SetDimensions(dims);
  im->SetSpacing(1, 1, 2);
  im->AllocateScalars(VTK_SHORT, 1);
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x) {
        const int at[3] = {x, y, z};
        const int s = at[axis];
        // The in-plane axes follow the sliced one cyclically: axis 2 gives u = x and v = y, axis 0
        // gives u = y and v = z, axis 1 gives u = z and v = x.
        int u = at[(axis + 1) % 3], v = at[(axis + 2) % 3];
        // The two samples at one place add up to 200: u = 1, v = 2 gives 50 in slice 0 and 150 in
        // slice 1. Slice 0 stays at 80 or below and slice 1 at 120 or above, so the slices differ
        // at every point.
        const double value = s == 0 ? 10 * u + 20 * v : 200 - 10 * u - 20 * v;
        im->SetScalarComponentFromDouble(x, y, z, 0, value);
      }
  return im;
}

// Recomputes each output pixel from the two input samples by front-to-back compositing. With
// samples 50 and 150 over the range 0..200, forward order weighs the second colour by (1 - 0.25) *
// 0.75 = 0.5625, and reverse order by (1 - 0.75) * 0.25 = 0.0625. A wrong direction therefore
// can't pass.
TEST(VRSlab, TwoSliceCompositingBothDirections) {
  for (int axis : {2, 0, 1})
    for (bool reverse : {true, false}) {
      auto im = twoSlices(axis);
      auto table = colours(0, 200);
      VRSlab f = VRSlab::Take(CImageSlabWrapperForVR::New());
      f->SetInputData(im);
      f->SetOrientation(axis);
      f->SetLookupTable(table);
      f->SetOperation(4);
      f->SetReverseDirection(reverse);
      f->Update();
      vtkImageData* out = f->GetOutput();
      // The byte type and the three components are asserted first, because the pointer arithmetic
      // further down steps by exactly 3 bytes per point.
      ASSERT_EQ(VTK_UNSIGNED_CHAR, out->GetScalarType());
      ASSERT_EQ(3, out->GetNumberOfScalarComponents());
      ASSERT_EQ(1, out->GetDimensions()[axis]);
      int differs = 0;
      for (vtkIdType p = 0; p < out->GetNumberOfPoints(); ++p) {
        double x[3];
        out->GetPoint(p, x);
        int at[3];
        // Turns the point's world position back into input indices; with spacing 2, z = 4 is index
        // 2. The index along the sliced axis means nothing here and is overwritten with 0 and then
        // 1.
        for (int c = 0; c < 3; ++c) at[c] = static_cast<int>(std::lround(x[c] / im->GetSpacing()[c]));
        at[axis] = 0;
        const double v0 = im->GetScalarComponentAsDouble(at[0], at[1], at[2], 0);
        at[axis] = 1;
        const double v1 = im->GetScalarComponentAsDouble(at[0], at[1], at[2], 0);
        const double first = reverse ? v1 : v0, second = reverse ? v0 : v1;
        // The opacity of a sample is its share of the table's range 0..200, clamped to 0..1.
        const double a1 = std::min(std::max(first / 200.0, 0.0), 1.0);
        const double a2 = std::min(std::max(second / 200.0, 0.0), 1.0);
        const unsigned char* c1 = table->MapValue(first);
        const unsigned char* c2 = table->MapValue(second);
        const auto* px = static_cast<unsigned char*>(out->GetScalarPointer()) + 3 * p;
        for (int ch = 0; ch < 3; ++ch) {
          // The running colour is cut to a byte after the first slice, before the second is added.
          // With parts 25.6 and 10.5 the result is 25, then 35, whereas adding them in floating
          // point would give 36.
          const auto after1 = static_cast<unsigned char>(c1[ch] * a1);
          const auto expect = static_cast<unsigned char>(after1 + c2[ch] * (1 - a1) * a2);
          ASSERT_EQ(expect, px[ch]) << "axis " << axis << " reverse " << reverse << " point " << p;
        }
        // Guards the test data: if both slices held the same values, both directions would give
        // the same picture and the comparison would prove nothing about the order.
        if (v0 != v1) ++differs;
      }
      EXPECT_GT(differs, 0);
    }
}

// Each slab operation against vtkImageSlab followed by the same table.
TEST(VRSlab, MinMaxMeanSumEqualVtkImageSlabThroughTheTable) {
  auto im = zxtest::ctPhantom(24, 20, 9, 1, 1, 2);
  auto table = colours(500, 2600);
  // Operations 0 to 3 are vtkImageSlab's minimum, maximum, mean and sum. Trapezoid integration
  // halves the weight of the two end slices, so over slices 2..6 the weights are 0.5, 1, 1, 1,
  // 0.5.
  for (int op = 0; op <= 3; ++op)
    for (int trapezoid : {0, 1}) {
      VRSlab ours = VRSlab::Take(CImageSlabWrapperForVR::New());
      ours->SetInputData(im);
      ours->SetSliceRange(2, 6);
      ours->SetOperation(op);
      ours->SetTrapezoidIntegration(trapezoid);
      ours->SetLookupTable(table);
      ours->Update();
      auto ref = vtkSmartPointer<vtkImageSlab>::New();
      ref->SetInputData(im);
      ref->SetSliceRange(2, 6);
      ref->SetOperation(op);
      ref->SetTrapezoidIntegration(trapezoid);
      // Double output keeps the fraction of a mean and the full size of a sum. In the input's own
      // type the value could be rounded or clipped before the table sees it, and the colours would
      // differ for that reason alone.
      ref->SetOutputScalarTypeToDouble();
      ref->Update();
      vtkImageData* a = ours->GetOutput();
      vtkImageData* b = ref->GetOutput();
      ASSERT_EQ(b->GetNumberOfPoints(), a->GetNumberOfPoints());
      // The origin along z must agree too, so that the single output slice lies at the same height
      // in the world as the reference slab.
      EXPECT_DOUBLE_EQ(b->GetOrigin()[2], a->GetOrigin()[2]);
      for (vtkIdType p = 0; p < a->GetNumberOfPoints(); ++p) {
        const unsigned char* c = table->MapValue(b->GetPointData()->GetScalars()->GetComponent(p, 0));
        const auto* px = static_cast<unsigned char*>(a->GetScalarPointer()) + 3 * p;
        ASSERT_EQ(0, std::memcmp(c, px, 3)) << ours->GetOperationAsString() << " at " << p;
      }
    }
}

// One filter is reused for all the ranges, so each Update must also notice that only the range
// changed since the previous one.
TEST(VRSlab, OneSliceClampedAndEmptyRanges) {
  auto im = twoSlices(2);
  auto table = colours(0, 200);
  VRSlab f = VRSlab::Take(CImageSlabWrapperForVR::New());
  f->SetInputData(im);
  f->SetLookupTable(table);
  f->SetOperation(4);
  f->SetSliceRange(1, 1);  // one slice: full opacity
  f->Update();
  // Point (1, 0) of slice 1 holds 200 - 10 * 1 = 190. The expected bytes are the plain table
  // colour, not that colour scaled by 190 / 200 as the compositing formula would have it.
  const unsigned char* c = table->MapValue(200 - 10);
  EXPECT_EQ(0, std::memcmp(c, f->GetOutput()->GetScalarPointer(1, 0, 0), 3));

  f->SetSliceRange(-5, 9);  // wider than the volume: clamped to 0..1
  f->Update();
  // The origin is the centre of the clamped range: slices 0 and 1 at spacing 2 give 1. Taken from
  // the unclamped -5..9 it would be 2 * 2 = 4.
  EXPECT_DOUBLE_EQ(0.5 * 2 * (0 + 1), f->GetOutput()->GetOrigin()[2]);

  f->SetSliceRange(5, 9);  // no overlap: black, nothing read
  f->Update();
  const auto* px = static_cast<unsigned char*>(f->GetOutput()->GetScalarPointer());
  // The plane has 4 x 3 = 12 points of three bytes, all of which must be written as 0.
  for (int i = 0; i < 3 * 12; ++i) ASSERT_EQ(0, px[i]);
  EXPECT_STREQ("VR", f->GetOperationAsString());
  // An operation number above the range is limited to 4, the one reported as "VR".
  f->SetOperation(9);
  EXPECT_EQ(4, f->GetOperation());
}

TEST(VRSlab, TableChangesReachTheModificationTime) {
  VRSlab f = VRSlab::Take(CImageSlabWrapperForVR::New());
  auto table = colours(0, 1);
  f->SetLookupTable(table);
  // The time is read after the table is attached, so the later rise can come only from the change
  // inside the table. The pipeline decides by this time whether to run the filter again; without
  // it a new range would leave old colours on screen.
  const vtkMTimeType t = f->GetMTime();
  table->SetTableRange(0, 50);
  EXPECT_LT(t, f->GetMTime());
}

TEST(VRSlab, LongInputWarnsAndLeavesThePiece) {
  auto im = vtkSmartPointer<vtkImageData>::New();
  im->SetDimensions(3, 3, 2);
  im->AllocateScalars(VTK_LONG_LONG, 1);
  VRSlab f = VRSlab::Take(CImageSlabWrapperForVR::New());
  f->SetInputData(im);
  // The warning is expected here. The switch is global to the process, so it must be turned on
  // again for the tests that follow.
  vtkObject::GlobalWarningDisplayOff();
  f->Update();
  vtkObject::GlobalWarningDisplayOn();
  EXPECT_EQ(VTK_UNSIGNED_CHAR, f->GetOutput()->GetScalarType());
}

TEST(SlabWrapper, OutputOriginOnTheSliceIndexOrTheCentre) {
  auto im = vtkSmartPointer<vtkImageData>::New();
  im->SetDimensions(4, 4, 12);
  im->SetSpacing(1, 1, 2);
  im->AllocateScalars(VTK_SHORT, 1);
  // The range is slices 3 to 7 at spacing 2. An index inside it, ends included, sets the origin to
  // index * 2, so 3 gives 6 and 7 gives 14. Indices 2 and 9 lie outside and fall back to the
  // centre, 5 * 2 = 10.
  const struct {
    int sliceIndex;
    double origin;
  } cases[] = {{4, 8}, {9, 10}, {3, 6}, {7, 14}, {2, 10}};
  for (const auto& c : cases) {
    auto slab = vtkSmartPointer<CImageSlabWrapper>::New();
    slab->SetInputData(im);
    slab->SetSliceRange(3, 7);
    slab->SetSliceIndex(c.sliceIndex);
    // Only the information pass is run. The origin is read from the pipeline information, so it
    // has to be right before any pixel is computed.
    slab->UpdateInformation();
    double origin[3];
    slab->GetOutputInformation(0)->Get(vtkDataObject::ORIGIN(), origin);
    EXPECT_DOUBLE_EQ(c.origin, origin[2]) << c.sliceIndex;
  }
}

// Neighbouring voxels differ: a slice from the wrong place or a row out of step shows.
vtkSmartPointer<vtkImageData> distinctVolume(int type, int components) {
  auto im = vtkSmartPointer<vtkImageData>::New();
  // 7 x 5 x 6 voxels. 251 is prime and the one-component volume has only 210 values, so no value
  // occurs twice. The largest is 250, which also fits the unsigned char kind.
  im->SetExtent(0, 6, 0, 4, 0, 5);
  im->AllocateScalars(type, components);
  vtkDataArray* a = im->GetPointData()->GetScalars();
  for (vtkIdType i = 0; i < a->GetNumberOfValues(); ++i)
    a->SetVariantValue(i, vtkVariant(static_cast<double>((i * 37) % 251)));
  return im;
}

// For a single slice the minimum, maximum, mean and sum all equal the sample itself, so every
// operation must reproduce the chosen slice byte for byte, whatever the axis, type or number of
// components.
TEST(SlabWrapper, OneSliceEqualsVtkImageSlabForEveryAxisTypeAndOperation) {
  const struct {
    int type, components;
  } kinds[] = {{VTK_UNSIGNED_SHORT, 1}, {VTK_SHORT, 1}, {VTK_UNSIGNED_CHAR, 3}, {VTK_FLOAT, 1},
               {VTK_DOUBLE, 2}};
  for (const auto& kind : kinds) {
    auto im = distinctVolume(kind.type, kind.components);
    for (int axis = 0; axis < 3; ++axis)
      for (int op = 0; op <= 3; ++op)
        for (int slice : {0, 2, im->GetExtent()[2 * axis + 1]}) {
          auto slab = vtkSmartPointer<CImageSlabWrapper>::New();
          auto ref = vtkSmartPointer<vtkImageSlab>::New();
          // Both filters are set up through the same base class calls, so the results can differ
          // only by what the subclass overrides.
          for (vtkImageSlab* f : {static_cast<vtkImageSlab*>(slab), ref.Get()}) {
            f->SetInputData(im);
            f->SetOrientation(axis);
            f->SetOperation(op);
            f->SetSliceRange(slice, slice);
            f->Update();
          }
          vtkImageData* a = slab->GetOutput();
          vtkImageData* b = ref->GetOutput();
          const std::string where = std::to_string(kind.type) + " axis " + std::to_string(axis) +
                                    " op " + std::to_string(op) + " slice " +
                                    std::to_string(slice);
          ASSERT_EQ(b->GetScalarType(), a->GetScalarType()) << where;
          for (int i = 0; i < 6; ++i) ASSERT_EQ(b->GetExtent()[i], a->GetExtent()[i]) << where;
          vtkDataArray* x = a->GetPointData()->GetScalars();
          vtkDataArray* y = b->GetPointData()->GetScalars();
          ASSERT_EQ(y->GetNumberOfValues(), x->GetNumberOfValues()) << where;
          ASSERT_EQ(0, std::memcmp(y->GetVoidPointer(0), x->GetVoidPointer(0),
                                   static_cast<size_t>(y->GetNumberOfValues()) *
                                       y->GetDataTypeSize()))
              << where;
        }
  }
}

TEST(SlabWrapper, SliceStepsWriteInPlaceButNeverIntoAHeldArray) {
  auto im = distinctVolume(VTK_UNSIGNED_SHORT, 1);
  auto slab = vtkSmartPointer<CImageSlabWrapper>::New();
  slab->SetInputData(im);
  slab->SetSliceRange(1, 1);
  slab->Update();
  // A raw pointer on purpose: it adds no reference, so the pipeline stays the only holder. A smart
  // pointer here would count as someone holding the array and change what the next step does.
  vtkDataArray* first = slab->GetOutput()->GetPointData()->GetScalars();
  const auto at = [&](int x, int y) {
    return slab->GetOutput()->GetScalarComponentAsDouble(x, y, 0, 0);
  };
  slab->SetSliceRange(3, 3);
  slab->Update();
  EXPECT_EQ(first, slab->GetOutput()->GetPointData()->GetScalars());
  EXPECT_EQ(im->GetScalarComponentAsDouble(4, 2, 3, 0), at(4, 2));

  // Someone keeps this slice's values: the next step writes a new array.
  vtkSmartPointer<vtkDataArray> kept = slab->GetOutput()->GetPointData()->GetScalars();
  slab->SetSliceRange(4, 4);
  slab->Update();
  EXPECT_NE(kept.Get(), slab->GetOutput()->GetPointData()->GetScalars());
  // Rows are 7 wide, so voxel (4, 2) is tuple 2 * 7 + 4 = 18. The kept array must still show slice
  // 3 after the filter has moved on to slice 4.
  EXPECT_EQ(im->GetScalarComponentAsDouble(4, 2, 3, 0), kept->GetComponent(2 * 7 + 4, 0));
  EXPECT_EQ(im->GetScalarComponentAsDouble(4, 2, 4, 0), at(4, 2));

  // A thicker slab goes through the filter's own arithmetic.
  slab->SetOperation(VTK_IMAGE_SLAB_SUM);
  // Three samples of at most 250 add up to at most 750, which fits the unsigned short output.
  slab->SetSliceRange(0, 2);
  slab->Update();
  double sum = 0;
  for (int z = 0; z <= 2; ++z) sum += im->GetScalarComponentAsDouble(4, 2, z, 0);
  EXPECT_EQ(sum, at(4, 2));
}

TEST(SliceMapperWrapper, DataBoundsOfTheWholeExtent) {
  auto mapper = vtkSmartPointer<CImageSliceMapperWrapper>::New();
  // Without an input the bounds come back with the minimum above the maximum, VTK's form for empty
  // bounds.
  const double* none = mapper->GetDataBounds();
  EXPECT_EQ(1, none[0]);
  EXPECT_EQ(-1, none[1]);
  auto im = vtkSmartPointer<vtkImageData>::New();
  im->SetExtent(0, 9, 0, 9, 0, 4);
  im->SetSpacing(1, 1, 2);
  im->AllocateScalars(VTK_SHORT, 1);
  mapper->SetInputData(im);
  mapper->BorderOn();
  mapper->SetOrientation(2);
  const double* b = mapper->GetDataBounds();
  // The border adds half a pixel on each side within the plane, 0..9 becoming -0.5..9.5. Along the
  // slice normal there is no margin: slices 0..4 at spacing 2 give 0..8, the whole stack and not
  // just the current slice.
  const double expect[6] = {-0.5, 9.5, -0.5, 9.5, 0, 8};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(expect[i], b[i]) << i;
}

TEST(ResliceBypass, AllocatesZeroedOutputOnly) {
  auto reslice = vtkSmartPointer<CReslice>::New();
  reslice->SetBypassReslice(true);
  auto empty = vtkSmartPointer<vtkImageData>::New();
  reslice->SetInputData(empty);
  reslice->Update();
  EXPECT_EQ(0, reslice->GetOutput()->GetNumberOfPoints());

  // With the bypass on, the output has the size, type and component count the consumers need, but
  // all its pixels are zero. Switching the bypass off on the same filter must then bring back the
  // input's values.
  auto im = zxtest::ctPhantom(16, 16, 4, 1, 1, 1);
  reslice->SetInputData(im);
  reslice->SetOutputDimensionality(2);
  reslice->Update();
  vtkImageData* out = reslice->GetOutput();
  EXPECT_EQ(16 * 16, out->GetNumberOfPoints());
  EXPECT_EQ(VTK_UNSIGNED_SHORT, out->GetScalarType());
  EXPECT_EQ(1, out->GetNumberOfScalarComponents());
  const auto* p = static_cast<unsigned short*>(out->GetScalarPointer());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(0, p[i]);
  reslice->SetBypassReslice(false);
  // Marks the filter as changed explicitly, so the next Update runs again without relying on the
  // setter to do so.
  reslice->Modified();
  reslice->Update();
  EXPECT_EQ(im->GetScalarComponentAsDouble(3, 3, 0, 0),
            reslice->GetOutput()->GetScalarComponentAsDouble(3, 3, 0, 0));
}

// The prop and its image property each have an opacity. The two cases set them in opposite ways,
// so the answer shows which one is consulted: 0.99 on the prop makes it translucent, 0.5 on the
// property alone does not.
TEST(SliceWrapper, OwnOpacityDecidesTranslucency) {
  auto prop = vtkSmartPointer<CImageSliceWrapper>::New();
  prop->SetOpacity(0.99f);
  prop->GetProperty()->SetOpacity(1.0);
  EXPECT_EQ(1, prop->HasTranslucentPolygonalGeometry());
  prop->SetOpacity(1.0f);
  prop->GetProperty()->SetOpacity(0.5);
  EXPECT_EQ(0, prop->HasTranslucentPolygonalGeometry());
  EXPECT_STREQ("CImageSliceWrapper", prop->GetClassName());
  EXPECT_TRUE(prop->IsA("vtkImageSlice"));
}

// A series of 8 slices of 16 x 16 signed pixels holding a block.
struct BlockSeries {
  std::vector<int16_t> pixels;
  SliceHeaderList* list = nullptr;
  CTavoSeries* series = nullptr;

  BlockSeries(int16_t inside, int16_t outside) : pixels(16 * 16 * 8, outside) {
    // The block fills x and y from 4 to 11 and z from 2 to 5. A voxel lies at z * 256 + y * 16 +
    // x, since a slice has 16 * 16 = 256 pixels.
    for (int z = 2; z < 6; ++z)
      for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) pixels[z * 256 + y * 16 + x] = inside;
    SliceVolumeSource source;
    source.dims[0] = source.dims[1] = 16;
    source.dims[2] = 8;
    source.pixels = pixels.data();
    source.pixelType = kSliceInt16;
    list = WriteSliceHeaderList(source);
    series = CTavoSeries::Create(nullptr, list);
    // The reference taken here is the one the destructor gives back. The series is released before
    // the list it was created from is freed.
    series->AddRef();
  }
  ~BlockSeries() {
    series->Release();
    FreeSliceHeaderList(list);
  }
};

TEST(ImageContour, PointIntoVolumeAndSignedPixels) {
  CImageContour contour;
  EXPECT_FALSE(contour.SetSeries(nullptr));
  // Starts at -1 so the test can tell that the call itself wrote 0, even though it returned no
  // contour.
  int count = -1;
  double p0[3] = {10, 10, 5};
  EXPECT_EQ(nullptr, contour.ExtractClosestContour(100, p0, &count));
  EXPECT_EQ(0, count);

  // Signed CT: air -1000 around a +300 block; the contour at 100 exists only when the
  // buffer is read as signed (as unsigned, -1000 would be 64536, far above 100).
  BlockSeries ct(300, -1000);
  ASSERT_TRUE(contour.SetSeries(ct.series));
  // The point is both input and output: it goes in as (10, 10, 5) and comes back as (9.5, 9.5, 5),
  // moved by half a pixel in the plane and unchanged along z.
  double p[3] = {10, 10, 5};
  double** points = contour.ExtractClosestContour(100, p, &count);
  EXPECT_NEAR(9.5, p[0], 1e-9);
  EXPECT_NEAR(9.5, p[1], 1e-9);
  EXPECT_NEAR(5, p[2], 1e-9);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) {
    // Crossings lie between the block's edge samples 3..4 and 11..12 (+0.5 placement).
    EXPECT_GE(points[i][0], 3.5 + 0.5 - 1e-9);
    // With linear interpolation the far side crosses 100 at 11 + 200 / 1300, about 11.15, and is
    // placed at about 11.65, well within the limit.
    EXPECT_LE(points[i][0], 12 + 0.5 + 1e-9);
    delete[] points[i];
  }
  // The caller owns the result: each point is an array of its own, and the outer array of pointers
  // is freed last.
  delete[] points;
  // First and last index for x, y and z, here the whole 16 x 16 x 8 volume.
  const int block[6] = {0, 15, 0, 15, 0, 7};
  points = contour.ExtractLargestContour(100, block, &count);
  ASSERT_GT(count, 0);
  for (int i = 0; i < count; ++i) delete[] points[i];
  delete[] points;
}

}  // namespace
