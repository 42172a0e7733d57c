// Sphere brush, contour filling and element conversions against hand-counted answers.
#include "desktop/qPane/segment/segmentTool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

namespace {

using Voxel = std::tuple<int, int, int>;

// Builds a one-component image with every voxel at 0, so a non-zero voxel found later was put
// there by the code under test. A null sp leaves VTK's default spacing of 1 on each axis.
vtkSmartPointer<vtkImageData> volume(int nx, int ny, int nz, int type,
                                     const double sp[3] = nullptr) {
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(nx, ny, nz);
  if (sp) image->SetSpacing(sp[0], sp[1], sp[2]);
  image->AllocateScalars(type, 1);
  // AllocateScalars reserves the memory without clearing it, so the zeros that written() relies on
  // have to be set here.
  for (vtkIdType i = 0; i < static_cast<vtkIdType>(nx) * ny * nz; ++i)
    image->GetPointData()->GetScalars()->SetTuple1(i, 0);
  return image;
}

// Collects the index of each voxel that is not 0. A voxel painted with the value 0 looks the same
// as one never touched, so paint a non-zero value when the footprint matters.
std::set<Voxel> written(vtkImageData* image) {
  std::set<Voxel> out;
  int d[3];
  image->GetDimensions(d);
  for (int z = 0; z < d[2]; ++z)
    for (int y = 0; y < d[1]; ++y)
      for (int x = 0; x < d[0]; ++x)
        if (image->GetScalarComponentAsDouble(x, y, z, 0) != 0) out.insert({x, y, z});
  return out;
}

// Reduces a voxel set to the distinct z indices it touches; the set drops the repeats.
std::set<int> slices(const std::set<Voxel>& v) {
  std::set<int> out;
  for (auto& [x, y, z] : v) out.insert(z);
  return out;
}

// Runs one brush stroke per row and compares how many voxels it wrote and on which slices. The two
// checks complement each other: a stroke of the right size on the wrong slice passes the count but
// fails the slices.
TEST(SegmentBrush, CountsAndSlices) {
  struct Case {
    int n[3];
    double sp[3];
    // The centre is in world units, not voxel indices: with spacing 0.5, 0.5, 2 the centre 2, 2, 4
    // is voxel 4, 4, 2.
    float c[3];
    float r;
    // True paints the sphere through all slices it reaches, false only its cut through a single
    // slice.
    bool whole;
    size_t count;
    std::set<int> slices;
  };
  // At z 2.4 with radius 1 the disc lies on slice 2, where dz is 0.4 and the remaining radius
  // sqrt(1 − 0.16) = 0.92 reaches no neighbour, hence 1 voxel; the whole sphere adds the voxel on
  // slice 3, where dz is 0.6. The radius 2 sphere at z 1 counts 9 + 13 + 9 + 1 = 32 over slices 0
  // to 3. The disc's slice fits z + 0.5 cut toward zero: −0.6 gives −0.1 and so slice 0, while
  // −1.6 gives slice −1, which is outside.
  const Case cases[] = {
      {{10, 10, 6}, {1, 1, 1}, {4, 4, 2}, 1, true, 7, {1, 2, 3}},
      {{10, 10, 6}, {1, 1, 1}, {4, 4, 2}, 1, false, 5, {2}},
      {{10, 10, 6}, {0.5, 0.5, 2}, {2, 2, 4}, 1, true, 13, {2}},
      {{10, 10, 6}, {1, 1, 1}, {5, 5, 2.4f}, 1, false, 1, {2}},
      {{10, 10, 6}, {1, 1, 1}, {5, 5, 2.4f}, 1, true, 2, {2, 3}},
      {{10, 10, 6}, {1, 1, 1}, {2, 3, 1}, 0, true, 1, {1}},
      {{10, 10, 6}, {1, 1, 1}, {2, 3, 1}, 0, false, 1, {1}},
      {{10, 10, 6}, {1, 1, 1}, {2.25f, 3, 1}, 0, true, 0, {}},
      {{10, 10, 6}, {1, 1, 1}, {4, 4, -0.6f}, 1, false, 1, {0}},
      {{10, 10, 6}, {1, 1, 1}, {4, 4, -1.6f}, 1, false, 0, {}},
      {{10, 10, 6}, {1, 1, 1}, {4, 4, 5.4f}, 1, false, 1, {5}},
      {{10, 10, 6}, {1, 1, 1}, {4, 4, 5.6f}, 1, false, 0, {}},
      {{10, 10, 6}, {1, 1, 1}, {0, 0, 0}, 1, true, 4, {0, 1}},
      {{10, 10, 6}, {1, 1, 1}, {-5, -5, -5}, 1, true, 0, {}},
      // Disc counts in a 5 × 5 × 4 volume, radius 2.
      {{5, 5, 4}, {1, 1, 1}, {2, 2, 1.0f}, 2, false, 13, {1}},
      {{5, 5, 4}, {1, 1, 1}, {2, 2, 1.4f}, 2, false, 9, {1}},
      {{5, 5, 4}, {1, 1, 1}, {2, 2, 1.0f}, 2, true, 32, {0, 1, 2, 3}},
      // Slice of the nearest centre, 4 × 4 × 4, radius 1.
      {{4, 4, 4}, {1, 1, 1}, {2, 2, 1.5f}, 1, false, 1, {2}},
      {{4, 4, 4}, {1, 1, 1}, {2, 2, 1.49f}, 1, false, 1, {1}},
      {{4, 4, 4}, {1, 1, 1}, {2, 2, -0.4f}, 1, false, 1, {0}},
      {{4, 4, 4}, {1, 1, 1}, {2, 2, -0.6f}, 1, false, 1, {0}},
      {{4, 4, 4}, {1, 1, 1}, {2, 2, -1.6f}, 1, false, 0, {}},
      {{4, 4, 4}, {1, 1, 1}, {2, 2, 3.4f}, 1, false, 1, {3}},
      {{4, 4, 4}, {1, 1, 1}, {2, 2, 3.6f}, 1, false, 0, {}},
      // A negative slice spacing: the disc paints; the sphere's z box runs backwards.
      {{10, 10, 6}, {1, 1, -1}, {4, 4, -2}, 1, false, 5, {2}},
      {{10, 10, 6}, {1, 1, -1}, {4, 4, -2}, 1, true, 0, {}},
      // A negative radius with negative spacings: the boxes run forwards again and paint.
      {{10, 10, 6}, {-1, -1, -1}, {-4, -4, -2}, -1, true, 7, {1, 2, 3}},
      {{10, 10, 6}, {-1, -1, -1}, {-4, -4, -2}, -1, false, 5, {2}},
      {{10, 10, 6}, {-0.5, -1, -2}, {-2.2f, -3, -4.1f}, -1.3f, true, 13, {2}},
      {{10, 10, 6}, {1, 1, -1}, {4, 4, -2}, -1, true, 0, {}},
  };
  for (const Case& c : cases) {
    // A fresh volume per row keeps the strokes of earlier rows out of the count.
    auto image = volume(c.n[0], c.n[1], c.n[2], VTK_UNSIGNED_CHAR, c.sp);
    // With a null source image the brush fills with the value 2.
    segmentTool::brushAtPoint(image, {nullptr, 2}, c.c, c.whole, c.r);
    const auto got = written(image);
    // Names the row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(testing::Message() << "centre " << c.c[0] << "," << c.c[1] << "," << c.c[2]
                                    << " r " << c.r << " whole " << c.whole);
    EXPECT_EQ(got.size(), c.count);
    EXPECT_EQ(slices(got), c.slices);
  }
}

// Checks the exact voxels where the table above only counts them, and enters through paintSphere.
// The four neighbours lie at distance 1, equal to the radius, so the rim belongs to the disc; the
// diagonals at 1.41 do not.
TEST(SegmentBrush, DiscSliceHoldsExactlyTheInPlaneNeighbours) {
  auto image = volume(10, 10, 6, VTK_SHORT);
  const float c[3] = {4, 4, 2};
  segmentTool::paintSphere(image, {nullptr, 1}, c, false, 1);
  EXPECT_EQ(written(image),
            (std::set<Voxel>{{4, 4, 2}, {3, 4, 2}, {5, 4, 2}, {4, 3, 2}, {4, 5, 2}}));
}

// Rows follow each other in memory, so an x of −1 that is not clipped would land on x = 5 of the
// row before. The centre at x = 0 with radius 1.5 may reach x = 1 at most, which makes any larger
// x a sign of wrapping.
TEST(SegmentBrush, PartlyOutsideDoesNotWrapAroundRows) {
  auto image = volume(6, 6, 1, VTK_UNSIGNED_SHORT);
  const float c[3] = {0, 2, 0};
  segmentTool::brushAtPoint(image, {nullptr, 9}, c, true, 1.5f);
  for (auto& [x, y, z] : written(image)) EXPECT_LE(x, 1) << "x " << x << " y " << y;
}

// Each bad input must leave the target untouched: a non-finite radius or centre, a zero spacing, a
// negative radius with positive spacings, a source of another size, and a bit-packed target.
TEST(SegmentBrush, RefusesNonFiniteAndMismatchedInput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float c[3];
    float r;
    double sp[3];
  } cases[] = {
      {{2, 2, 2}, inf, {1, 1, 1}},   {{2, 2, 2}, nan, {1, 1, 1}},
      {{nan, 2, 2}, 1, {1, 1, 1}},   {{2, 2, inf}, 1, {1, 1, 1}},
      {{2, 2, 2}, 1, {0, 1, 1}},     {{2, 2, 2}, 3e9f, {1, 1, 1}},
      {{2, 2, 2}, -1, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    auto image = volume(5, 5, 5, VTK_INT, c.sp);
    segmentTool::brushAtPoint(image, {nullptr, 1}, c.c, true, c.r);
    // The volume has 5 × 5 × 5 = 125 voxels, so the huge radius must fill it completely and the
    // other rows must write nothing.
    const size_t n = written(image).size();
    // A huge radius is finite: it covers the volume, clamped without overflow.
    if (c.r == 3e9f)
      EXPECT_EQ(n, 125u);
    else
      EXPECT_EQ(n, 0u) << "r " << c.r << " sx " << c.sp[0];
  }
  // One target serves all three sources, as it has to stay empty throughout. The sources differ
  // from it on one axis each: one slice fewer, one column fewer, one row more.
  auto target = volume(10, 10, 6, VTK_UNSIGNED_CHAR);
  const float c[3] = {0, 0, 0};
  for (const auto& size : std::vector<std::array<int, 3>>{{10, 10, 5}, {9, 10, 6}, {10, 11, 6}}) {
    auto source = volume(size[0], size[1], size[2], VTK_UNSIGNED_CHAR);
    // Voxel 0 lies under the brush centre and is the only non-zero one in the source; without it a
    // wrongly accepted copy would write zeros and go unnoticed.
    source->GetPointData()->GetScalars()->SetTuple1(0, 7);
    segmentTool::brushAtPoint(target, {source, 1}, c, true, 3);
    EXPECT_TRUE(written(target).empty()) << size[0] << "x" << size[1] << "x" << size[2];
  }
  // VTK_BIT packs eight voxels into a byte, so a voxel has no address of its own for a typed
  // pointer.
  vtkNew<vtkImageData> bitImage;
  bitImage->SetDimensions(4, 4, 4);
  bitImage->AllocateScalars(VTK_BIT, 1);
  bitImage->GetPointData()->GetScalars()->Fill(0);
  segmentTool::brushAtPoint(bitImage, {nullptr, 1}, c, true, 3);
  // The upper end of the range is the largest value in the array, so 0 here means that no bit was
  // set.
  EXPECT_EQ(bitImage->GetPointData()->GetScalars()->GetRange()[1], 0.0);
}

// One voxel, radius 0: the brush writes exactly the converted element.
template <class T>
T paintOne(int type, vtkImageData* source, float value) {
  // T has to be the C++ type that belongs to the VTK constant in type, because the result is read
  // through a cast pointer.
  auto target = volume(1, 1, 1, type);
  const float c[3] = {0, 0, 0};
  // The only voxel lies exactly on the centre, so radius 0 still reaches it. The value counts only
  // when there is no source image or the source has no scalars.
  segmentTool::brushAtPoint(target, {source, value}, c, true, 0);
  // Reads the element in its own type; going through double would lose low bits of large 64-bit
  // integers.
  return *static_cast<T*>(target->GetScalarPointer(0, 0, 0));
}

// S must match the VTK constant in type, since v is stored through a cast pointer.
template <class S>
vtkSmartPointer<vtkImageData> sourceOf(int type, S v) {
  auto s = volume(1, 1, 1, type);
  *static_cast<S*>(s->GetScalarPointer(0, 0, 0)) = v;
  return s;
}

// The two forms differ on values that do not fit: integers copied from a source keep their low
// bits and so wrap around, while a fill value is clamped to the limits of the target type.
TEST(SegmentBrush, ConversionsPerSourceAndTargetType) {
  // Copy form: one row per source type, each target type at least once.
  EXPECT_EQ(paintOne<unsigned short>(VTK_UNSIGNED_SHORT, sourceOf<int>(VTK_INT, -1), 0), 65535);
  // 300 − 256 = 44: only the low byte is kept.
  EXPECT_EQ(paintOne<unsigned char>(VTK_UNSIGNED_CHAR, sourceOf<int>(VTK_INT, 300), 0), 44);
  EXPECT_EQ(paintOne<char>(VTK_CHAR, sourceOf<unsigned char>(VTK_UNSIGNED_CHAR, 200), 0), -56);
  // −2 wraps to 2^32 − 2.
  EXPECT_EQ(paintOne<unsigned int>(VTK_UNSIGNED_INT, sourceOf<short>(VTK_SHORT, -2), 0),
            4294967294u);
  EXPECT_EQ(paintOne<unsigned long long>(VTK_UNSIGNED_LONG_LONG, sourceOf<int>(VTK_INT, -5), 0),
            18446744073709551611ull);
  // A float holds 24 significant bits, so 2^32 − 1 rounds up to 2^32.
  EXPECT_EQ(paintOne<float>(VTK_FLOAT, sourceOf<unsigned>(VTK_UNSIGNED_INT, 4294967295u), 0),
            4294967296.0f);
  // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 2^24.
  EXPECT_EQ(paintOne<float>(VTK_FLOAT, sourceOf<int>(VTK_INT, 16777217), 0), 16777216.0f);
  // The fraction is cut off, not rounded: 7.9 gives 7.
  EXPECT_EQ(paintOne<unsigned char>(VTK_UNSIGNED_CHAR, sourceOf<float>(VTK_FLOAT, 7.9f), 0), 7);
  EXPECT_EQ(paintOne<unsigned char>(VTK_UNSIGNED_CHAR, sourceOf<short>(VTK_SHORT, -5), 0), 251);
  // The value lies above the largest signed 64-bit integer, so a detour through a signed type
  // would turn it negative.
  EXPECT_EQ(paintOne<float>(VTK_FLOAT,
                            sourceOf<unsigned long long>(VTK_UNSIGNED_LONG_LONG,
                                                         (1ull << 63) + (1ull << 40)),
                            0),
            static_cast<float>((1ull << 63) + (1ull << 40)));
  EXPECT_EQ(paintOne<long>(VTK_LONG, sourceOf<signed char>(VTK_SIGNED_CHAR, -3), 0), -3);
  EXPECT_EQ(paintOne<long long>(VTK_ID_TYPE, sourceOf<char>(VTK_CHAR, -4), 0), -4);
  EXPECT_EQ(paintOne<unsigned long>(VTK_UNSIGNED_LONG, sourceOf<unsigned short>(
                                                           VTK_UNSIGNED_SHORT, 65535),
                                    0),
            65535ul);
  // 70000 − 65536 = 4464.
  EXPECT_EQ(paintOne<short>(VTK_SHORT, sourceOf<long>(VTK_LONG, 70000), 0), 4464);
  // The low 32 bits of 2^32 are all zero.
  EXPECT_EQ(paintOne<int>(VTK_INT, sourceOf<unsigned long>(VTK_UNSIGNED_LONG, 1ul << 32), 0), 0);
  // The low byte of 255 has all bits set, which reads as −1 in a signed char.
  EXPECT_EQ(paintOne<signed char>(VTK_SIGNED_CHAR, sourceOf<long long>(VTK_LONG_LONG, 255), 0),
            -1);
  // 0.1 comes back unchanged only if the copy never passes through float.
  EXPECT_EQ(paintOne<double>(VTK_DOUBLE, sourceOf<double>(VTK_DOUBLE, 0.1), 0), 0.1);
  // Fill form.
  EXPECT_EQ(paintOne<int>(VTK_INT, nullptr, 2.9f), 2);
  // Cut toward zero; rounding down would give −3.
  EXPECT_EQ(paintOne<short>(VTK_SHORT, nullptr, -2.9f), -2);
  // The fill value is held as a float, so a double target receives the float nearest to 2.9 with
  // its error.
  EXPECT_EQ(paintOne<double>(VTK_DOUBLE, nullptr, 2.9f), 2.9000000953674316);
  EXPECT_EQ(paintOne<float>(VTK_FLOAT, nullptr, 7.75f), 7.75f);
  // Out of range saturates; NaN gives 0.
  EXPECT_EQ(paintOne<unsigned char>(VTK_UNSIGNED_CHAR, nullptr, 300), 255);
  EXPECT_EQ(paintOne<unsigned short>(VTK_UNSIGNED_SHORT, nullptr, -5), 0);
  EXPECT_EQ(paintOne<int>(VTK_INT, nullptr, 1e20f), std::numeric_limits<int>::max());
  EXPECT_EQ(paintOne<unsigned char>(VTK_UNSIGNED_CHAR, sourceOf<double>(VTK_DOUBLE, -1e300), 0),
            0);
  // A source image without scalars paints the value.
  vtkNew<vtkImageData> empty;
  // The dimensions match the target but AllocateScalars is not called, so there is an image with
  // nothing to copy from.
  empty->SetDimensions(1, 1, 1);
  EXPECT_EQ(paintOne<short>(VTK_SHORT, empty, 5), 5);
}

// The typed kernel itself: the copy form needs both the source image and its scalars;
// with either missing it writes the fill value.
TEST(SegmentBrush, KernelCopiesOnlyWithImageAndScalars) {
  // Three voxels in a row are enough to tell a copy, with three different results, from a fill,
  // with three equal ones.
  auto target = volume(3, 1, 1, VTK_UNSIGNED_SHORT);
  auto source = sourceOf<int>(VTK_INT, 0);
  source->SetDimensions(3, 1, 1);
  // Must come before the pointer is taken: resizing to three voxels needs a new allocation, which
  // would leave an older pointer dangling.
  source->AllocateScalars(VTK_INT, 1);
  int* in = static_cast<int*>(source->GetScalarPointer(0, 0, 0));
  // As unsigned short these become 65535, 4464 and 5.
  in[0] = -1, in[1] = 70000, in[2] = 5;
  auto* out = static_cast<unsigned short*>(target->GetScalarPointer(0, 0, 0));
  // The fill value 9.5 is cut to 9 for an integer target.
  const segmentTool::paintSource param{source, 9.5f};
  // Voxel 1 with radius 1 covers the whole row, x from 0 to 2.
  const float centre[3] = {1, 0, 0};
  struct Case {
    vtkImageData* image;
    const int* scalars;
    std::array<unsigned short, 3> voxels;
  } cases[] = {
      {source, in, {65535, 4464, 5}},
      {nullptr, in, {9, 9, 9}},
      {source, nullptr, {9, 9, 9}},
  };
  // The sphere kernel under both its names, and the contour points on the same voxels.
  const double line[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  for (const Case& c : cases) {
    for (int form = 0; form < 3; ++form) {
      // Clears the row so that a form which writes nothing cannot pass on the result of the one
      // before.
      std::fill(out, out + 3, 0);
      if (form == 0)
        segmentTool::paintSphereKernel<int, unsigned short>(nullptr, c.image, c.scalars, target,
                                                            out, param, 1, centre, true);
      else if (form == 1)
        segmentTool::brushSphere<int, unsigned short>(c.image, c.scalars, target, out, param,
                                                      centre, true, 1);
      else
        segmentTool::fillContourPoints<int, unsigned short>(c.image, c.scalars, target, out,
                                                            param, line, 3);
      EXPECT_EQ(c.voxels, (std::array<unsigned short, 3>{out[0], out[1], out[2]}))
          << "form " << form << (c.image ? " image" : " no image")
          << (c.scalars ? " scalars" : " no scalars");
    }
  }
  // One slice only: the disc of radius sqrt(r² − dz²) on the slice nearest the centre; the
  // per-source brush takes the target's own type.
  const float off[3] = {2, 2, 1.4f};
  for (bool perSource : {false, true}) {
    // The slab is VTK_CHAR while the source type given is short: brushForSource has to find the
    // char target type from the image itself, whereas the kernel call names it.
    auto slab = volume(5, 5, 3, VTK_CHAR);
    if (perSource)
      segmentTool::brushForSource<short>(nullptr, nullptr, slab, {nullptr, -2.9f}, off, false,
                                         1);
    else
      segmentTool::paintSphereKernel<short, char>(
          nullptr, nullptr, nullptr, slab, static_cast<char*>(slab->GetScalarPointer(0, 0, 0)),
          {nullptr, -2.9f}, 1, off, false);
    EXPECT_EQ((std::set<Voxel>{{2, 2, 1}}), written(slab));
    EXPECT_EQ(-2, *static_cast<char*>(slab->GetScalarPointer(2, 2, 1)));
  }
}

// Holds points only, without lines or cells, so the fill can rely on nothing but the points and
// their order.
vtkSmartPointer<vtkPolyData> contourOf(const std::vector<std::array<double, 3>>& pts) {
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  for (auto& p : pts) points->InsertNextPoint(p.data());
  poly->SetPoints(points);
  return poly;
}

TEST(SegmentFill, PointsLandOnTheirVoxels) {
  // Only x has a spacing other than 1, so a missing division by the spacing shows up as a wrong
  // column.
  const double sp[3] = {0.5, 1, 1};
  struct Case {
    double x;
    int column;  // −1: skipped
  } cases[] = {{0.25, 1}, {0.2499, 0}, {-0.7, 0}, {-0.75, -1}, {2.2, 4}, {2.25, -1}};
  // The column is x / 0.5 + 0.5 cut toward zero. 0.25 gives 1.0 and column 1, 0.2499 gives 0.9998
  // and column 0, −0.7 gives −0.9 and still column 0, −0.75 gives −1 and is skipped; 2.25 gives 5,
  // one past the last column.
  for (const Case& c : cases) {
    auto target = volume(5, 3, 3, VTK_FLOAT, sp);
    segmentTool tool;
    // Three far points (skipped) make the contour long enough to be written.
    auto contour = contourOf({{100, 0, 1}, {100, 0, 1}, {100, 0, 1}, {c.x, 1, 1}});
    tool.fillContours(target, {contour}, {nullptr, 7.75f});
    const auto got = written(target);
    if (c.column < 0)
      EXPECT_TRUE(got.empty()) << c.x;
    else
      EXPECT_EQ(got, (std::set<Voxel>{{c.column, 1, 1}})) << c.x;
    // Points outside the volume are stored too; they are skipped only when voxels are written.
    EXPECT_EQ(tool.storedCount(), 4);
  }
}

// The steps share one tool and one target, so each expectation includes what earlier calls left
// behind. Keep the order when adding a step.
TEST(SegmentFill, ContourLengthSliceAndStoredPoints) {
  segmentTool tool;
  auto target = volume(6, 6, 4, VTK_SHORT);
  auto four = contourOf({{1, 1, 2}, {2, 1, 2}, {2, 2, 2}, {1, 2, 2}});
  // One point short of the four that the other contours have; this length is not written.
  auto three = contourOf({{4, 4, 1}, {5, 4, 1}, {5, 5, 1}});
  auto above = contourOf({{0, 0, 3.5}, {1, 0, 3.5}, {2, 0, 3.5}, {3, 0, 3.5}});
  // −0.4 + 0.5 = 0.1, which is slice 0, so these points are inside although their z is negative.
  auto below = contourOf({{0, 5, -0.4}, {1, 5, -0.4}, {2, 5, -0.4}, {3, 5, -0.4}});

  tool.fillContours(target, {}, {nullptr, 1});
  EXPECT_EQ(tool.storedCount(), 0);
  tool.fillContours(target, {four}, {nullptr, -3.5f});
  EXPECT_EQ(written(target).size(), 4u);
  EXPECT_EQ(target->GetScalarComponentAsDouble(1, 1, 2, 0), -3);
  EXPECT_EQ(tool.storedCount(), 4);
  tool.fillContours(target, {above}, {nullptr, 1});  // slice 4 of 4: skipped
  EXPECT_EQ(tool.storedCount(), 4);
  EXPECT_EQ(written(target).size(), 4u);
  tool.fillContours(target, {three}, {nullptr, 1});
  // The short contour empties the stored points, but the voxels painted before stay.
  EXPECT_EQ(tool.storedCount(), 0);
  EXPECT_EQ(written(target).size(), 4u);
  tool.fillContours(target, {below}, {nullptr, 1});
  // Slice 2 still holds the first contour and slice 0 is new.
  EXPECT_EQ(slices(written(target)), (std::set<int>{0, 2}));

  // A VTK_BIT target is not written, the stored points still follow the contour.
  vtkNew<vtkImageData> bits;
  bits->SetDimensions(6, 6, 4);
  bits->AllocateScalars(VTK_BIT, 1);
  bits->GetPointData()->GetScalars()->Fill(0);
  tool.fillContours(bits, {four}, {nullptr, 1});
  EXPECT_EQ(tool.storedCount(), 4);
  EXPECT_EQ(bits->GetPointData()->GetScalars()->GetRange()[1], 0.0);

  // Copy mode: the source's voxels at the points.
  auto source = volume(6, 6, 4, VTK_SHORT);
  // Only the voxel under the first point is non-zero. Copied to unsigned char, −5 becomes 256 − 5
  // = 251, and the second point copies a 0.
  source->SetScalarComponentFromDouble(1, 1, 2, 0, -5);
  auto bytes = volume(6, 6, 4, VTK_UNSIGNED_CHAR);
  tool.fillContours(bytes, {four}, {source, 1});
  EXPECT_EQ(bytes->GetScalarComponentAsDouble(1, 1, 2, 0), 251);
  EXPECT_EQ(bytes->GetScalarComponentAsDouble(2, 1, 2, 0), 0);
  // A source of other dimensions is not read.
  auto small = volume(6, 6, 3, VTK_SHORT);
  auto untouched = volume(6, 6, 4, VTK_UNSIGNED_CHAR);
  tool.fillContours(untouched, {four}, {small, 1});
  EXPECT_TRUE(written(untouched).empty());
}

}  // namespace
