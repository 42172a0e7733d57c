// Chaining, extraction, polygon helpers and the seeded segmentation against VTK's own
// contour, connectivity and stripper filters.
#include "desktop/qPane/segment/segmentTool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <vtkCellArray.h>
#include <vtkContourFilter.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSmartPointer.h>
#include <vtkStripper.h>

namespace {

using Voxel = std::tuple<int, int, int>;

std::set<int> slices(const std::set<Voxel>& v) {
  std::set<int> out;
  for (auto& [x, y, z] : v) out.insert(z);
  return out;
}

// Builds two-point line cells in the order given, since chaining depends on that order. Point i
// lies at (i, 10 * i, 0), so its x coordinate names it and its y can be told from its x.
vtkSmartPointer<vtkPolyData> lines(int points, const std::vector<std::pair<int, int>>& cells) {
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> pts;
  for (int i = 0; i < points; ++i) pts->InsertNextPoint(i, 10 * i, 0);
  vtkNew<vtkCellArray> ca;
  for (auto [a, b] : cells) {
    const vtkIdType ids[2] = {a, b};
    ca->InsertNextCell(2, ids);
  }
  poly->SetPoints(pts);
  poly->SetLines(ca);
  return poly;
}

// Recovers the point ids of a chain from the x coordinates that lines() gave them.
std::vector<int> chainIds(const segmentTool::ContourChain& c) {
  std::vector<int> out;
  for (vtkIdType i = 0; i < c.points->GetNumberOfPoints(); ++i)
    out.push_back(static_cast<int>(c.points->GetPoint(i)[0]));
  return out;
}

// A chain starts at the first unused cell and grows only at its end. In the second case 1-2 is
// extended by 2-3, and 0-1, which would fit in front, becomes a chain of its own. Cells may be
// walked backwards: in the third case 0-1 goes on through {2, 1} and {3, 2}. A closed chain does
// not repeat its first point.
TEST(SegmentContour, ChainsOfThreeCellOrders) {
  struct Case {
    int points;
    std::vector<std::pair<int, int>> cells;
    std::vector<std::vector<int>> chains;
    std::vector<bool> closed;
  } cases[] = {
      {4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {{0, 1, 2, 3}}, {true}},
      {4, {{1, 2}, {0, 1}, {2, 3}}, {{1, 2, 3}, {0, 1}}, {false, false}},
      {6, {{3, 4}, {0, 1}, {2, 1}, {4, 5}, {3, 2}}, {{3, 4, 5}, {0, 1, 2, 3}}, {false, false}},
      {3, {{2, 0}, {1, 2}, {0, 1}}, {{2, 0, 1}}, {true}},
      // At a branch a cell beginning at the chain's end wins over an earlier one ending there.
      {4, {{0, 1}, {2, 1}, {1, 3}}, {{0, 1, 3}, {2, 1}}, {false, false}},
  };
  for (const Case& c : cases) {
    auto poly = lines(c.points, c.cells);
    std::vector<segmentTool::ContourCellMark> marks;
    // The marks carry the progress from one call to the next: each names a cell and says whether a
    // chain has taken it.
    for (size_t i = 0; i < c.cells.size(); ++i) marks.push_back({static_cast<int32_t>(i), false});
    std::vector<segmentTool::ContourChain*> chains;
    // Each call that succeeds adds one chain; the loop ends when the call reports that nothing is
    // left.
    while (segmentTool::chainContour(poly, marks, chains)) {
    }
    ASSERT_EQ(chains.size(), c.chains.size());
    for (size_t i = 0; i < chains.size(); ++i) {
      EXPECT_EQ(chainIds(*chains[i]), c.chains[i]) << "chain " << i;
      EXPECT_EQ(chains[i]->closed, c.closed[i]) << "chain " << i;
    }
    for (auto& m : marks) EXPECT_TRUE(m.used);
    // The caller owns the chains, and the points need their own Delete because the chain is
    // released with plain delete.
    for (auto* ch : chains) {
      ch->points->Delete();
      delete ch;
    }
  }
}

// With the flag true only the longest chain is kept and the window is ignored; with false every
// chain whose point count lies in the window is kept.
TEST(SegmentContour, ExtractKeepsLongestOrWindow) {
  std::vector<vtkPolyData*> list;
  const int window[2] = {5, 8};
  // An input of two cells yields nothing, although the same open chain of three points is kept
  // further down, where the input has four cells.
  segmentTool::extractContours(lines(3, {{0, 1}, {1, 2}}), list, true, window);
  EXPECT_TRUE(list.empty());
  segmentTool::extractContours(lines(3, {{0, 1}, {1, 2}, {2, 0}}), list, true, window);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetNumberOfPoints(), 3);
  // Three points with three lines: the closing segment is written out as a cell of its own.
  EXPECT_EQ(list[0]->GetNumberOfLines(), 3);
  // The list is replaced on each call, not appended to, so its size stays 1.
  segmentTool::extractContours(lines(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}), list, true, window);
  ASSERT_EQ(list.size(), 1u);
  vtkNew<vtkIdList> ids;
  // The fourth cell of the square closes it, from point 3 back to point 0.
  list[0]->GetLines()->GetCellAtId(3, ids);
  EXPECT_EQ(ids->GetId(0), 3);
  EXPECT_EQ(ids->GetId(1), 0);

  // Open chains of 4, 5, 8 and 9 points (two ties of length 2 at the end).
  std::vector<std::pair<int, int>> cells;
  int base = 0;
  for (int n : {4, 5, 8, 9}) {
    // The offset gives each chain its own point ids, so no two of them can join.
    for (int i = 0; i + 1 < n; ++i) cells.push_back({base + i, base + i + 1});
    base += n;
  }
  auto poly = lines(base, cells);
  segmentTool::extractContours(poly, list, false, window);
  // Both ends of the window 5 to 8 are included; the chains of 4 and 9 points drop out.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->GetNumberOfPoints(), 5);
  EXPECT_EQ(list[1]->GetNumberOfPoints(), 8);
  segmentTool::extractContours(lines(6, {{0, 1}, {1, 2}, {3, 4}, {4, 5}}), list, true, window);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->GetPoint(0)[0], 0);  // the first of two equal chains
  // A null contour still empties the list, so no earlier result is left in it.
  segmentTool::extractContours(nullptr, list, true, window);
  EXPECT_TRUE(list.empty());
}

TEST(SegmentContour, PolygonHelpers) {
  // The vertices are x, y, z triples. Points on the left and bottom edges count as inside and
  // those on the right and top edges as outside, so squares laid side by side would not both claim
  // a shared edge.
  const double square[] = {0, 0, 0, 4, 0, 0, 4, 4, 0, 0, 4, 0};
  struct Case {
    double x, y;
    int inside;
  } cases[] = {{2, 2, 1}, {5, 2, 0}, {2, 0, 1}, {2, 4, 0}, {0, 2, 1}, {4, 2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(segmentTool::pointInPolygon(square, 4, c.x, c.y), c.inside) << c.x << "," << c.y;
  EXPECT_EQ(segmentTool::pointInPolygon(square, 0, 2, 2), 0);

  auto three = lines(3, {});
  // Three points are too few and give null; from four on the caller receives an array to free with
  // delete[].
  EXPECT_EQ(segmentTool::contourPointArray(three), nullptr);
  auto four = lines(4, {});
  double* arr = segmentTool::contourPointArray(four);
  ASSERT_NE(arr, nullptr);
  // Point 3 starts at index 3 * 3 = 9 and was placed at (3, 30, 0).
  EXPECT_EQ(arr[9], 3);
  EXPECT_EQ(arr[10], 30);
  delete[] arr;

  double lo[3] = {-1, -1, -7}, hi[3] = {-1, -1, -7};
  vtkNew<vtkPolyData> empty;
  // Without points the x and y limits still change, to the starting values 9999999 for the low
  // side and 0 for the high side, while the z entry is left alone.
  segmentTool::contourBounds(empty, lo, hi);
  EXPECT_EQ(lo[0], 9999999);
  EXPECT_EQ(hi[1], 0);
  EXPECT_EQ(lo[2], -7);
  segmentTool::contourBounds(four, lo, hi);
  EXPECT_EQ(lo[0], 0);
  EXPECT_EQ(hi[0], 3);
  EXPECT_EQ(hi[1], 30);
}

// Volumes of the four descriptor types, wrapped by the tool like the viewers' ones.
struct Volume {
  // info.voxels points into bytes, so bytes must keep its size after construction, and a copied
  // Volume would still point at the buffer of the one it came from.
  SegmentVolumeInfo info{};
  std::vector<unsigned char> bytes;
  // value is called with a position in spacing units, not with voxel indices, so shapes keep their
  // form when the spacing changes.
  template <class F>
  Volume(int type, int nx, int ny, int nz, const float sp[3], F value) {
    // Bytes per voxel, indexed by type: 0 is uint16, 1 is int16, 2 is float and 3 is one unsigned
    // byte.
    const size_t size[] = {2, 2, 4, 1};
    const size_t n = static_cast<size_t>(nx) * ny * nz;
    bytes.assign(n * size[type], 0);
    info.voxels = bytes.data();
    info.dims[0] = nx, info.dims[1] = ny, info.dims[2] = nz;
    std::copy(sp, sp + 3, info.spacing);
    info.type = type;
    // x runs fastest, then y, then z; nonZero and the tool's wrapped image rely on this order.
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) set((static_cast<size_t>(z) * ny + y) * nx + x,
                                         value(x * sp[0], y * sp[1], z * sp[2]));
  }
  void set(size_t i, double v) {
    switch (info.type) {
      case 0: reinterpret_cast<uint16_t*>(bytes.data())[i] = static_cast<uint16_t>(v); break;
      case 1: reinterpret_cast<int16_t*>(bytes.data())[i] = static_cast<int16_t>(v); break;
      case 2: reinterpret_cast<float*>(bytes.data())[i] = static_cast<float>(v); break;
      default: bytes[i] = static_cast<unsigned char>(v);
    }
  }
  // A voxel counts as soon as one of its bytes is set, whatever its type. The index is split back
  // into coordinates: in a 64 x 64 slice, i = 4161 gives x = 1, y = 65 % 64 = 1 and z = 1.
  std::set<Voxel> nonZero() const {
    std::set<Voxel> out;
    const int nx = info.dims[0], ny = info.dims[1];
    const size_t size = info.type == 2 ? 4 : info.type == 3 ? 1 : 2;
    for (size_t i = 0; i * size < bytes.size(); ++i)
      for (size_t b = 0; b < size; ++b)
        if (bytes[i * size + b]) {
          out.insert({int(i % nx), int(i / nx % ny), int(i / nx / ny)});
          break;
        }
    return out;
  }
};

const int kTypes[] = {0, 1, 2, 3};
// 500 does not fit into the single byte of type 3, hence the smaller value there.
double discValue(int type) { return type == 3 ? 200 : 500; }

std::vector<std::array<double, 3>> cyclic(const double* p, int n) {
  std::vector<std::array<double, 3>> out;
  for (int i = 0; i < n; ++i) out.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
  return out;
}

// Compares two closed outlines regardless of where they start and which way they run, since the
// tool and VTK need not agree on either. Every shift of b is tried, then every shift of b
// reversed. Empty outlines never match, so a missing contour cannot pass.
bool sameCycle(std::vector<std::array<double, 3>> a, std::vector<std::array<double, 3>> b) {
  if (a.size() != b.size() || a.empty()) return false;
  auto near = [](const std::array<double, 3>& p, const std::array<double, 3>& q) {
    return std::fabs(p[0] - q[0]) < 1e-4 && std::fabs(p[1] - q[1]) < 1e-4 &&
           std::fabs(p[2] - q[2]) < 1e-4;
  };
  for (int dir = 0; dir < 2; ++dir) {
    for (size_t s = 0; s < b.size(); ++s) {
      bool all = true;
      for (size_t i = 0; i < a.size() && all; ++i) all = near(a[i], b[(s + i) % b.size()]);
      if (all) return true;
    }
    std::reverse(b.begin(), b.end());
  }
  return false;
}

// With the fourth argument false only the slice under the seed is segmented. The painted voxels
// and the stored outline are both compared with VTK's result for that slice.
TEST(SegmentContour, SliceModeDiscMatchesVtkPipeline) {
  const float sp[3] = {0.8f, 0.8f, 2};
  const double cx = 25.3, cy = 24.9, R = 11;
  for (int type : kTypes) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const double v = discValue(type);
    // The disc, and a second disc that the connectivity filter must leave out.
    Volume source(type, 64, 64, 3, sp, [&](double x, double y, double) {
      if (std::hypot(x - cx, y - cy) <= R) return v;
      if (std::hypot(x - 45, y - 45) <= 3) return v;
      return 0.0;
    });
    Volume mask(3, 64, 64, 3, sp, [](double, double, double) { return 0.0; });
    segmentTool tool;
    // The seed sits on the right edge of the disc, so the disc's contour is the nearest one; z =
    // 2.2 at a spacing of 2 is 1.1, which rounds to slice 1.
    const float seed[3] = {float(cx + R), float(cy), 2.2f};  // slice 1
    tool.segmentAtPointInfo(&source.info, &mask.info, seed, false, true, float(v / 2), 255);

    // Reference: VTK's pipeline on a copy of slice 1.
    vtkImageData* whole = segmentTool::makeImageData(&source.info);
    vtkNew<vtkImageData> slice;
    slice->SetDimensions(64, 64, 1);
    slice->SetSpacing(sp[0], sp[1], sp[2]);
    // The copy has a single slice, so its origin carries the height of slice 1, 1 * 2 = 2, and its
    // points share the tool's coordinates.
    slice->SetOrigin(0, 0, 2);
    slice->AllocateScalars(whole->GetScalarType(), 1);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        slice->SetScalarComponentFromDouble(x, y, 0, 0,
                                            whole->GetScalarComponentAsDouble(x, y, 1, 0));
    whole->Delete();
    vtkNew<vtkContourFilter> contour;
    contour->SetInputData(slice);
    contour->SetValue(0, v / 2);
    vtkNew<vtkPolyDataConnectivityFilter> region;
    region->SetInputConnection(contour->GetOutputPort());
    region->SetExtractionModeToClosestPointRegion();
    region->SetClosestPoint(seed[0], seed[1], seed[2]);
    // The contour filter yields separate segments; the stripper joins them into one ordered
    // polyline that can be compared point by point.
    vtkNew<vtkStripper> stripper;
    stripper->SetInputConnection(region->GetOutputPort());
    stripper->Update();
    vtkPolyData* strip = stripper->GetOutput();
    ASSERT_EQ(strip->GetNumberOfLines(), 1);
    vtkNew<vtkIdList> ids;
    strip->GetLines()->GetCellAtId(0, ids);
    std::vector<std::array<double, 3>> ref;
    std::set<Voxel> expected;
    for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i) {
      double p[3];
      strip->GetPoint(ids->GetId(i), p);
      // A closed polyline ends by repeating its first id, which the tool's stored points do not,
      // so the repeat is left out.
      if (i + 1 == ids->GetNumberOfIds() && ids->GetId(i) == ids->GetId(0)) break;
      ref.push_back({p[0], p[1], p[2]});
      // Each point paints its nearest voxel: x = 36.3 at a spacing of 0.8 is 45.375, and
      // int(45.875) = 45.
      expected.insert({int(p[0] / sp[0] + 0.5), int(p[1] / sp[1] + 0.5), int(p[2] / sp[2] + 0.5)});
    }
    EXPECT_EQ(mask.nonZero(), expected);
    for (auto& [x, y, z] : mask.nonZero()) {
      EXPECT_EQ(z, 1);
      EXPECT_LE(std::fabs(std::hypot(x * sp[0] - cx, y * sp[1] - cy) - R), sp[0] * 1.5);
    }
    // Makes sure there is a real outline to compare; the circle is about 86 voxels long.
    ASSERT_GT(tool.storedCount(), 40);
    EXPECT_TRUE(sameCycle(cyclic(tool.storedPoints(), tool.storedCount()), ref));

    // Erase restores the mask byte for byte.
    tool.erasePoints(&mask.info);
    EXPECT_TRUE(mask.nonZero().empty());
    EXPECT_EQ(tool.storedCount(), 0);
  }
}

// The sphere reaches from z = 7.7 to 32.3, so slices 8 to 32 cut it. Only 10 to 30 may be painted,
// which shows that the count of ten each way sets the limit and not the end of the sphere.
TEST(SegmentContour, VolumeModePaintsSlicesWithinThePropagationCount) {
  const float sp[3] = {1, 1, 1};
  const double c[3] = {32.2, 31.8, 20}, R = 12.3;
  for (int type : kTypes) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    const double v = discValue(type);
    Volume source(type, 64, 64, 40, sp, [&](double x, double y, double z) {
      return std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) +
                       (z - c[2]) * (z - c[2])) <= R ? v : 0.0;
    });
    Volume mask(3, 64, 64, 40, sp, [](double, double, double) { return 0.0; });
    segmentTool tool;
    const float seed[3] = {float(c[0] + R), float(c[1]), float(c[2])};
    tool.segmentAtPointInfo(&source.info, &mask.info, seed, true, true, float(v / 2), 255);
    // d ≈ 24.6 > 20: ten slices each way.
    std::set<int> painted;
    for (auto& [x, y, z] : mask.nonZero()) {
      painted.insert(z);
      const double dz = z - c[2];
      // Radius of the circle in which slice z cuts the sphere: ten slices from the centre it is
      // sqrt(151.29 - 100) = 7.16.
      const double r = std::sqrt(std::max(0.0, R * R - dz * dz));
      EXPECT_LE(std::fabs(std::hypot(x - c[0], y - c[1]) - r), 1.5) << x << "," << y << "," << z;
    }
    std::set<int> want;
    for (int z = 10; z <= 30; ++z) want.insert(z);
    EXPECT_EQ(painted, want);
  }
}

TEST(SegmentContour, NothingForMismatchOrSeedOutside) {
  const float sp[3] = {1, 1, 2};
  Volume source(1, 16, 16, 4, sp, [](double x, double y, double) {
    return std::hypot(x - 8, y - 8) < 4 ? 500.0 : 0.0;
  });
  Volume mask(3, 16, 16, 4, sp, [](double, double, double) { return 0.0; });
  Volume other(3, 16, 16, 3, sp, [](double, double, double) { return 0.0; });
  segmentTool tool;
  // 7 / 2 = 3.5 rounds up to slice 4, one past the last slice, 3.
  const float outside[3] = {12, 8, 7};  // z = (dz − 0.5)·sz
  tool.segmentAtPointInfo(&source.info, &mask.info, outside, false, true, 250, 255);
  // A little below the volume still counts: -0.8 / 2 + 0.5 = 0.1, which truncates to slice 0.
  const float seed[3] = {12, 8, -0.8f};  // slice 0
  // The mask has three slices against four in the source, so nothing may be painted.
  tool.segmentAtPointInfo(&source.info, &other.info, seed, false, true, 250, 255);
  tool.segmentAtPointInfo(nullptr, &mask.info, seed, false, true, 250, 255);
  EXPECT_TRUE(mask.nonZero().empty());
  EXPECT_TRUE(other.nonZero().empty());
  // With volumes of equal size the same seed paints slice 0 and no other.
  tool.segmentAtPointInfo(&source.info, &mask.info, seed, false, false, 250, 255);
  EXPECT_EQ(slices(mask.nonZero()), std::set<int>{0});
}

// build needs no seed: it goes through the slices and paints the contours whose point count fits
// the window. Slice 1 is blank and must stay unpainted.
TEST(SegmentContour, BuildPaintsEveryContourInTheWindow) {
  const float sp[3] = {1, 1, 1};
  Volume source(2, 32, 32, 3, sp, [](double x, double y, double z) {
    if (z == 1) return 0.0;
    return (std::hypot(x - 10, y - 10) < 5 || std::hypot(x - 24, y - 24) < 4) ? 500.0 : 0.0;
  });
  Volume mask(3, 32, 32, 3, sp, [](double, double, double) { return 0.0; });
  vtkImageData* src = segmentTool::makeImageData(&source.info);
  // The wrapped image writes straight into the bytes of mask, which is why mask.nonZero() sees
  // what build paints.
  vtkImageData* dst = segmentTool::makeImageData(&mask.info);
  segmentTool tool;
  const int all[2] = {4, 100000};
  // build prints one line per slice, blank ones included; capturing the output lets the test check
  // that and keeps it out of the log.
  testing::internal::CaptureStdout();
  tool.build(src, dst, true, all, 250, 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "build:0\nbuild:1\nbuild:2\n");
  auto painted = mask.nonZero();
  EXPECT_EQ(slices(painted), (std::set<int>{0, 2}));
  bool big = false, small = false;
  // x = 17 lies between the discs, which end at 15 and begin at 20; the conditional picks which
  // flag is set.
  for (auto& [x, y, z] : painted) (x < 17 ? big : small) = true;
  EXPECT_TRUE(big && small);
  // Clears the first result, or its small disc would still be there after the second run.
  std::fill(mask.bytes.begin(), mask.bytes.end(), 0);
  // A lower limit of 30 points drops the contour of the disc with radius 4 and keeps the one with
  // radius 5.
  const int onlyBig[2] = {30, 100000};
  testing::internal::CaptureStdout();
  tool.build(src, dst, true, onlyBig, 250, 9);
  testing::internal::GetCapturedStdout();
  for (auto& [x, y, z] : mask.nonZero()) EXPECT_LT(x, 17);
  src->Delete();
  dst->Delete();
}

}  // namespace
