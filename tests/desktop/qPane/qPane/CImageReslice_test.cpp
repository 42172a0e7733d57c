// Reformatted slice records against vtkImageReslice of the same volume.
#include "desktop/qPane/qPane/CImageReslice.h"

#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"

namespace {

// Lets unique_ptr give a header list back through FreeSliceHeaderList instead of plain delete, so
// a list is freed even when an ASSERT leaves the test early.
struct ResliceListDeleter {
  void operator()(SliceHeaderList* l) const { FreeSliceHeaderList(l); }
};
using ResliceListPtr = std::unique_ptr<SliceHeaderList, ResliceListDeleter>;

// Holds an int16 test volume together with the header list and the series made from it. The
// destructor body releases the series before the members go, so list and pixels outlive that
// reference. A `slices` of 0 or more overrides the depth told to the header; -1 takes d.
struct ResliceSeries {
  explicit ResliceSeries(int w, int h, int d, double sx, double sy, double sz, int slices = -1) {
    pixels.resize(static_cast<size_t>(w) * h * d);
    // x runs fastest, then y, then z. The three steps 3, 7 and 11 differ so that swapped axes
    // change the values; in a 24 x 20 x 12 volume they run from -200 to 69 + 133 + 121 - 200 =
    // 123, across zero.
    for (int z = 0; z < d; ++z)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          pixels[x + w * (y + h * z)] = static_cast<int16_t>(3 * x + 7 * y + 11 * z - 200);
    SliceVolumeSource s;
    s.dims[0] = w, s.dims[1] = h, s.dims[2] = slices < 0 ? d : slices;
    s.spacing[0] = sx, s.spacing[1] = sy, s.spacing[2] = sz;
    s.pixels = pixels.data();
    s.windowWidth = 400;
    s.windowCenter = 40;
    list.reset(WriteSliceHeaderList(s));
    series = CTavoSeries::Create(nullptr, list.get());
    // Create may give null, which the tests check for themselves; the reference taken here is the
    // one the destructor gives back.
    if (series) series->AddRef();
  }
  ~ResliceSeries() {
    if (series) series->Release();
  }
  std::vector<int16_t> pixels;
  ResliceListPtr list;
  CTavoSeries* series = nullptr;
};

// Owns the records that MakeSlices appends. The pixels are freed as a byte array before the record
// that points to them.
struct ResliceRecords {
  ~ResliceRecords() {
    for (SliceHeaderRecord* r : list) {
      delete[] static_cast<uint8_t*>(r->Pixels);
      delete r;
    }
  }
  std::list<SliceHeaderRecord*> list;
};

// Copies the voxels into a VTK image with its origin left at zero. w, h and d must be those of the
// series: the copy length comes from s.pixels, at two bytes a voxel, and the allocation from the
// dimensions.
vtkSmartPointer<vtkImageData> resliceVolumeOf(ResliceSeries& s, int w, int h, int d, double sx, double sy,
                                       double sz) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(w, h, d);
  image->SetSpacing(sx, sy, sz);
  image->AllocateScalars(VTK_SHORT, 1);
  std::memcpy(image->GetScalarPointer(), s.pixels.data(), s.pixels.size() * 2);
  return image;
}

// Four slices are enough for a series but not for reslicing. After the refusal the object has no
// series, so MakeSlices returns false and SetPlane returns null.
TEST(ImageReslice, RefusesShortSeries) {
  ResliceSeries four(16, 16, 4, 1, 1, 1);
  ASSERT_NE(four.series, nullptr);
  CImageReslice reslice;
  EXPECT_FALSE(reslice.SetSeries(four.series));
  EXPECT_FALSE(reslice.SetSeries(nullptr));
  ResliceRecords out;
  EXPECT_FALSE(reslice.MakeSlices(0, out.list));
  EXPECT_EQ(reslice.SetPlane(0, std::vector<double>{1, 1, 1}.data()), nullptr);
}

TEST(ImageReslice, StacksEqualVtkResliceAndReadBackAsASeries) {
  const int w = 24, h = 20, d = 12;
  ResliceSeries s(w, h, d, 1.0, 1.0, 2.0);
  ASSERT_NE(s.series, nullptr);
  for (int type = 0; type < 3; ++type) {
    SCOPED_TRACE(type);
    CImageReslice reslice;
    ASSERT_TRUE(reslice.SetSeries(s.series));
    ResliceRecords out;
    ASSERT_TRUE(reslice.MakeSlices(type, out.list));
    ASSERT_FALSE(out.list.empty());
    // The same axes through plain VTK, its own output grid.
    auto vtk = vtkSmartPointer<vtkImageReslice>::New();
    vtk->SetInputData(resliceVolumeOf(s, w, h, d, 1.0, 1.0, 2.0));
    vtk->SetOutputDimensionality(3);
    auto axes = vtkSmartPointer<vtkMatrix4x4>::New();
    // Read after MakeSlices, so the reference filter works with the axes in force for this type
    // and only the sampling is compared.
    axes->DeepCopy(reslice.GetResliceAxes());
    vtk->SetResliceAxes(axes);
    vtk->SetInterpolationModeToCubic();
    vtk->Update();
    vtkImageData* ref = vtk->GetOutput();
    int dims[3];
    ref->GetDimensions(dims);
    // One record for each output slice, up to 100 of them; a deeper VTK output is compared over
    // its first 100 slices.
    ASSERT_EQ(out.list.size(), static_cast<size_t>(std::min(dims[2], 100)));
    int k = 0;
    for (SliceHeaderRecord* r : out.list) {
      EXPECT_EQ(+r->Columns, dims[0]);  // packed fields: compare copies
      EXPECT_EQ(+r->Rows, dims[1]);
      EXPECT_STREQ(r->InstanceText, std::to_string(k).c_str());
      const int16_t* ours = static_cast<const int16_t*>(r->Pixels);
      // A VTK output extent need not start at zero, so the first pixel of slice k is addressed
      // from the extent's lower bounds.
      int extent[6];
      ref->GetExtent(extent);
      const int16_t* theirs =
          static_cast<const int16_t*>(ref->GetScalarPointer(extent[0], extent[2], extent[4] + k));
      // Compared byte for byte, two bytes a pixel, with no tolerance: rounding of the cubic result
      // has to agree as well.
      EXPECT_EQ(std::memcmp(ours, theirs, 2u * dims[0] * dims[1]), 0) << k;
      ++k;
    }
    // Back into a series: the records carry the resliced geometry.
    std::vector<SliceHeaderRecord> packed;
    std::vector<int16_t> all;
    for (SliceHeaderRecord* r : out.list) {
      // The copied record still points at the pixels owned by `out`; the loop below points it into
      // the joined buffer.
      packed.push_back(*r);
      const int16_t* p = static_cast<const int16_t*>(r->Pixels);
      all.insert(all.end(), p, p + r->Columns * r->Rows);
    }
    // The pointers are set only once `all` has stopped growing, because an insert may move its
    // storage. Record i starts i * Columns * Rows pixels in.
    for (size_t i = 0; i < packed.size(); ++i)
      packed[i].Pixels = all.data() + i * packed[i].Columns * packed[i].Rows;
    SliceHeaderList list{};
    list.Records = packed.data();
    list.Count = static_cast<int32_t>(packed.size());
    list.PixelType = kSliceInt16;
    list.Pixels = all.data();
    CTavoSeries* back = CTavoSeries::Create(nullptr, &list);
    ASSERT_NE(back, nullptr);
    back->AddRef();
    EXPECT_EQ(back->GetDimensions()[0], dims[0]);
    EXPECT_EQ(back->GetDimensions()[2], static_cast<int>(packed.size()));
    double spacing[3];
    ref->GetSpacing(spacing);
    // A single record has no neighbour to measure a slice distance from, so the z spacing is
    // compared from two records on.
    if (packed.size() > 1) EXPECT_NEAR(back->GetSpacing()[2], spacing[2], 1e-4);
    EXPECT_NEAR(back->GetSpacing()[0], spacing[0], 1e-4);
    back->Release();
  }
}

// The request of 256 x 200 x 120 comes back as 256 x 256 with 100 slices, numbered 0 to 99. The
// width of 256 is 256 columns at the larger spacing 1.0; at 0.8 it would be 204.8.
TEST(ImageReslice, CustomGridsAreSquareAndCappedAt100) {
  ResliceSeries s(32, 32, 8, 1, 1, 1);
  CImageReslice reslice;
  ASSERT_TRUE(reslice.SetSeries(s.series));
  const double spacing[3] = {0.8, 1.0, 0.05};
  const int dims[3] = {256, 200, 120};
  reslice.SetCustomGrid(spacing, dims);
  ResliceRecords out;
  ASSERT_TRUE(reslice.MakeSlices(0, out.list));
  EXPECT_EQ(out.list.size(), 100u);
  EXPECT_EQ(+out.list.front()->Columns, 256);
  EXPECT_EQ(+out.list.front()->Rows, 256);
  EXPECT_FLOAT_EQ(static_cast<float>(out.list.front()->PhysicalWidth), 256.0f);
  EXPECT_STREQ(out.list.back()->InstanceText, "99");
}

TEST(ImageReslice, PlaneThroughAPoint) {
  ResliceSeries s(24, 20, 12, 1.0, 1.0, 2.0);
  CImageReslice reslice;
  ASSERT_TRUE(reslice.SetSeries(s.series));
  // With spacing 1, 1, 2 the point lies midway between voxels in x and y and on slice 4 in z.
  const double point[3] = {5.5, 6.5, 8};
  // The returned record and its pixels belong to the caller, who frees both at the end of the
  // test.
  SliceHeaderRecord* r = reslice.SetPlane(1, point);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->ModalityText, "DCMUS");
  EXPECT_EQ(static_cast<float>(r->WindowWidth), 400.0f);
  EXPECT_GT(+r->Columns, 1);
  EXPECT_GT(+r->Rows, 1);
  // The plane's normal is the series' x axis: its rows run along z and y.
  EXPECT_NEAR(std::fabs(static_cast<float>(r->RowDirection[2])), 1.0, 1e-5);
  EXPECT_NEAR(std::fabs(static_cast<float>(r->ColumnDirection[1])), 1.0, 1e-5);
  delete[] static_cast<uint8_t*>(r->Pixels);
  delete r;
}

// Signed voxels stay signed through the interpolation: a plane turned across columns of
// +3 and -3 samples between them, near 0, not near the middle of the unsigned range.
TEST(ImageReslice, SignedVoxelsInterpolateAcrossZero) {
  ResliceSeries s(24, 20, 12, 1.0, 1.0, 2.0);
  // The volume is 24 wide, so i % 24 is the column: even columns hold 3 and odd ones -3 in each
  // row and slice.
  for (size_t i = 0; i < s.pixels.size(); ++i) s.pixels[i] = (i % 24) % 2 == 0 ? 3 : -3;
  ASSERT_EQ(s.series->GetPixelType(), kSliceInt16);
  CImageReslice reslice;
  ASSERT_TRUE(reslice.SetSeries(s.series));
  const double c = std::cos(0.5), n = std::sin(0.5);
  // A turn of 0.5 radians about z, with the origin off the voxel grid. z = 7 falls between slices
  // 3 and 4, which lie at 6 and 8.
  const double frame[4][4] = {{c, -n, 0, 11.3}, {n, c, 0, 9.7}, {0, 0, 1, 7}, {0, 0, 0, 1}};
  reslice.ComputeResliceAxes(frame);
  // Type -1 without a point takes the plane from the frame given to ComputeResliceAxes just
  // before.
  SliceHeaderRecord* r = reslice.SetPlane(-1, nullptr);
  ASSERT_NE(r, nullptr);
  const int16_t* p = static_cast<const int16_t*>(r->Pixels);
  int outside = 0, between = 0;
  for (int i = 0; i < r->Columns * r->Rows; ++i) {
    // The limit is 6 rather than 3 because interpolation can overshoot its samples. Values
    // strictly inside -3 to 3 cannot be plain copies of a column.
    outside += p[i] < -6 || p[i] > 6;
    between += p[i] > -3 && p[i] < 3;
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(between, r->Columns * r->Rows / 4) << "the plane samples between columns";
  delete[] static_cast<uint8_t*>(r->Pixels);
  delete r;
}

}  // namespace
