// The tool object: wrapping, stored points and their erase, the outline sweep, the entries,
// one tool per thread and the hook behind the image viewers' bridge.
#include "desktop/qPane/segment/segmentTool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include "desktop/qPane/segment/segmentToolHook.h"
#include "public/imageSDK/viewer/rzSegment.h"

namespace {

using Voxel = std::tuple<int, int, int>;

// Describes a caller's buffer without taking it over, so the buffer must outlive every use of the
// info. The matrix gets the values 3 to 18, far from an identity, so a result that picked it up
// would not match the plain index and spacing arithmetic the tests expect.
SegmentVolumeInfo describe(void* voxels, int type, int nx, int ny, int nz, float sx = 1,
                           float sy = 1, float sz = 1) {
  SegmentVolumeInfo info{};
  info.voxels = voxels;
  info.dims[0] = nx, info.dims[1] = ny, info.dims[2] = nz;
  info.spacing[0] = sx, info.spacing[1] = sy, info.spacing[2] = sz;
  info.type = type;
  for (int i = 0; i < 16; ++i) info.matrix[i] = float(i + 3);
  return info;
}

TEST(SegmentTool, WrapsInPlaceWithTheDescriptorsType) {
  // The position in this array is the descriptor's type code: 0 is unsigned short, 1 short, 2
  // float, 3 unsigned char. The other tests pass these codes as plain numbers.
  const int vtkType[] = {VTK_UNSIGNED_SHORT, VTK_SHORT, VTK_FLOAT, VTK_UNSIGNED_CHAR};
  // 4 × 3 × 2 = 24 voxels, in floats because that is the widest of the four types, so one buffer
  // serves them all.
  std::vector<float> buffer(24, 0);
  for (int type = 0; type < 4; ++type) {
    SegmentVolumeInfo info = describe(buffer.data(), type, 4, 3, 2, 0.5f, 2, 3);
    vtkImageData* image = segmentTool::makeImageData(&info);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetScalarType(), vtkType[type]);
    EXPECT_EQ(image->GetOrigin()[0], 0);
    EXPECT_EQ(image->GetSpacing()[2], 3);
    // The same address shows that the image wraps the buffer and holds no copy.
    EXPECT_EQ(image->GetScalarPointer(0, 0, 0), buffer.data());
    // The last voxel, index (1 · 3 + 2) · 4 + 3 = 23.
    image->SetScalarComponentFromDouble(3, 2, 1, 0, 7);
    // The returned image belongs to the caller. Deleting it must leave the buffer alone, as the
    // checks after the loop still read it.
    image->Delete();
  }
  // Byte 23 lies inside float 5, while float 23 takes bytes 92 to 95, so the later writes in
  // narrower types do not disturb the float result.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(buffer.data())[23], 7);  // the last type, u8
  EXPECT_EQ(buffer[23], 7.0f);
  EXPECT_EQ(segmentTool::makeImageData(nullptr), nullptr);
  SegmentVolumeInfo bad = describe(buffer.data(), 1, -1, 3, 2);
  EXPECT_EQ(segmentTool::makeImageData(&bad), nullptr);
}

TEST(SegmentTool, SetPointsCopiesOrEmpties) {
  segmentTool tool;
  double pts[6] = {1, 2, 3, 4, 5, 6};
  tool.setPoints(pts, 2);
  // Changing the caller's array afterwards shows whether the tool kept its own copy.
  pts[0] = 9;
  ASSERT_EQ(tool.storedCount(), 2);
  EXPECT_EQ(tool.storedPoints()[0], 1);
  // A null pointer empties the tool whatever the count says, and so does a count of 0 with a valid
  // pointer below.
  tool.setPoints(nullptr, 5);
  EXPECT_EQ(tool.storedCount(), 0);
  EXPECT_EQ(tool.storedPoints(), nullptr);
  tool.setPoints(pts, 2);
  tool.setPoints(pts, 0);
  EXPECT_EQ(tool.storedCount(), 0);
}

TEST(SegmentTool, EraseZeroesTheVoxelsUnderTheStoredPoints) {
  struct Case {
    float sx;
    double x;
    int column;  // −1: skipped
  } cases[] = {{0.5f, 0.25, 1}, {0.5f, 0.2499, 0}, {0.5f, -0.7, 0}, {0.5f, -0.75, -1},
               {1, 4.49, 4},    {1, 4.5, -1},      {0, 1, -1}};
  // The column is x / sx + 0.5 cut toward zero, the same rule as for filling: 4.49 gives 4.99 and
  // column 4, 4.5 gives 5 and is outside. A spacing of 0 has no column at all, so that point is
  // skipped.
  for (const Case& c : cases) {
    std::vector<float> mask(5 * 2 * 2, 1.0f);
    SegmentVolumeInfo info = describe(mask.data(), 2, 5, 2, 2, c.sx);
    segmentTool tool;
    const double pts[] = {c.x, 1, 1};
    tool.setPoints(pts, 1);
    tool.erasePoints(&info);
    EXPECT_EQ(tool.storedCount(), 0);
    // The point has y = 1 and z = 1, and that row starts at (1 · 2 + 1) · 5 = 15.
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(mask[15 + i], i == c.column ? 0.0f : 1.0f) << "x " << c.x << " column " << i;
    tool.erasePoints(&info);  // nothing stored: untouched
  }
  segmentTool tool;
  const double pts[] = {0, 0, 0};
  tool.setPoints(pts, 1);
  // Without a volume there is nothing to erase, yet the stored points are dropped all the same.
  tool.erasePoints(nullptr);
  EXPECT_EQ(tool.storedCount(), 0);
}

// Turns a flat index back into x, y, z, the reverse of (z · ny + y) · nx + x. With nx = ny = 10,
// index 523 becomes 3, 2, 5.
std::set<Voxel> nonZero(const std::vector<unsigned char>& v, int nx, int ny) {
  std::set<Voxel> out;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i]) out.insert({int(i % nx), int(i / nx % ny), int(i / nx / ny)});
  return out;
}

// The box is given as a minimum and maximum per axis. An end of the segment that lies inside is
// returned as it is, and a segment that only touches an edge counts as a hit with equal entry and
// exit.
TEST(SegmentSweep, ClipSegmentToBox) {
  const float box[6] = {0, 10, 0, 10, 0, 10};
  struct Case {
    float p1[3], p2[3];
    bool hit;
    float entry[3], exit[3];
  } cases[] = {
      {{-5, 5, 5}, {15, 5, 5}, true, {0, 5, 5}, {10, 5, 5}},
      {{12, 5, 5}, {15, 5, 5}, false, {}, {}},
      {{2, 3, 4}, {6, 7, 8}, true, {2, 3, 4}, {6, 7, 8}},
      {{2, 3, 4}, {2, 3, 4}, true, {2, 3, 4}, {2, 3, 4}},
      {{5, 5, 5}, {5, 5, -10005}, true, {5, 5, 5}, {5, 5, 0}},
      {{-1, -1, 5}, {-1, 20, 5}, false, {}, {}},
      {{-5, 6, 5}, {5, 16, 5}, false, {}, {}},   // passes the corner outside
      {{-5, 5, 5}, {5, 15, 5}, true, {0, 10, 5}, {0, 10, 5}},  // touches it
      {{-5, 4, 5}, {5, 16, 5}, true, {0, 10, 5}, {0, 10, 5}},
  };
  for (const Case& c : cases) {
    // −99 is no expected coordinate, so an output the function leaves unset fails the comparison.
    float in[3] = {-99, -99, -99}, out[3] = {-99, -99, -99};
    const bool hit = segmentTool::clipSegmentToBox(c.p1, c.p2, in, out, box);
    EXPECT_EQ(hit, c.hit) << c.p1[0] << "," << c.p1[1] << " → " << c.p2[0] << "," << c.p2[1];
    // A miss has no entry or exit to compare.
    if (!hit || !c.hit) continue;
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(in[a], c.entry[a], 1e-4) << "axis " << a;
      EXPECT_NEAR(out[a], c.exit[a], 1e-4) << "axis " << a;
    }
  }
  // Both outputs may be null when only the answer hit or miss is wanted.
  EXPECT_TRUE(segmentTool::clipSegmentToBox(cases[0].p1, cases[0].p2, nullptr, nullptr, box));
}

// The square spans 1.5 to 5.5 in x and y, so the voxel centres 2 to 5 lie inside on both axes.
// Swept down from z = 5 it covers slices 0 to 5, swept up slices 5 to 9. Rows with k1 = −1 expect
// nothing: one has apply off, the other a zero direction.
TEST(SegmentSweep, SquareSweptDownFillsThePrismBelow) {
  const int n = 10;
  struct Case {
    float dir[3];
    bool apply;
    int k0, k1;
  } cases[] = {{{0, 0, -1}, true, 0, 5}, {{0, 0, 1}, true, 5, 9}, {{0, 0, -1}, false, 0, -1},
               {{0, 0, 0}, true, 0, -1}};
  const float square[] = {1.5f, 1.5f, 5, 5.5f, 1.5f, 5, 5.5f, 5.5f, 5, 1.5f, 5.5f, 5};
  for (const Case& c : cases) {
    std::vector<unsigned char> mask(n * n * n, 0);
    SegmentVolumeInfo info = describe(mask.data(), 3, n, n, n);
    segmentTool::sweepOutlineInfo(&info, square, 4, c.dir, c.apply, 3);
    std::set<Voxel> want;
    for (int k = c.k0; k <= c.k1; ++k)
      for (int j = 2; j <= 5; ++j)
        for (int i = 2; i <= 5; ++i) want.insert({i, j, k});
    EXPECT_EQ(nonZero(mask, n, n), want) << "dir z " << c.dir[2] << " apply " << c.apply;
    for (unsigned char v : mask) EXPECT_TRUE(v == 0 || v == 3);
  }
  // An oblique direction: a voxel lies inside when its centre projects into the outline.
  std::vector<unsigned char> mask(n * n * n, 0);
  SegmentVolumeInfo info = describe(mask.data(), 3, n, n, n);
  const float dir[3] = {1, 0, -1};
  segmentTool::sweepOutlineInfo(&info, square, 4, dir, true, 1);
  for (auto& [i, j, k] : nonZero(mask, n, n)) {
    // Along (1, 0, −1) from the plane z = 5: x − (5 − z) must lie in the square.
    const double x0 = i - (5 - k);
    // On slice 3 the shift is 5 − 3 = 2, so only columns 4 to 7 may be set, against 2 to 5 on
    // slice 5.
    EXPECT_TRUE(x0 >= 1.5 && x0 < 5.5 && j >= 2 && j <= 5) << i << "," << j << "," << k;
  }
  EXPECT_FALSE(mask.empty());
  {
    // From z = 5.6 upwards the region starts at the truncated bound, slice 5.
    std::vector<unsigned char> raised(n * n * n, 0);
    SegmentVolumeInfo raisedInfo = describe(raised.data(), 3, n, n, n);
    float higher[12];
    std::copy(square, square + 12, higher);
    // Points are stored as x, y, z in turn, so this raises only the z of each corner.
    for (int p = 0; p < 4; ++p) higher[3 * p + 2] = 5.6f;
    const float upwards[3] = {0, 0, 1};
    segmentTool::sweepOutlineInfo(&raisedInfo, higher, 4, upwards, true, 3);
    std::set<int> slices;
    for (auto& [i, j, k] : nonZero(raised, n, n)) slices.insert(k);
    EXPECT_EQ(slices, (std::set<int>{5, 6, 7, 8, 9}));
  }
  // An outline outside the box, pointing away, and an empty outline change nothing.
  std::vector<unsigned char> none(n * n * n, 0);
  SegmentVolumeInfo noneInfo = describe(none.data(), 3, n, n, n);
  const float away[] = {20, 20, 20, 21, 20, 20, 21, 21, 20};
  const float up[3] = {0, 0, 1};
  segmentTool::sweepOutlineInfo(&noneInfo, away, 3, up, true, 1);
  segmentTool::sweepOutlineInfo(&noneInfo, nullptr, 0, up, true, 1);
  EXPECT_TRUE(nonZero(none, n, n).empty());
}

// The second stroke goes over the first on the same mask, so the voxels it leaves alone are
// checked as well.
TEST(SegmentTool, BrushEntryWithAndWithoutSource) {
  std::vector<unsigned char> mask(8 * 8 * 4, 0);
  std::vector<int16_t> source(8 * 8 * 4, -5);
  SegmentVolumeInfo m = describe(mask.data(), 3, 8, 8, 4);
  SegmentVolumeInfo s = describe(source.data(), 1, 8, 8, 4);
  const float c[3] = {4, 4, 2};
  segmentTool::brushAtPointInfo(&m, nullptr, c, true, 2, 1);
  EXPECT_EQ(nonZero(mask, 8, 8).size(), 7u);
  // The centre voxel 4, 4, 2 in an 8 × 8 × 4 mask.
  EXPECT_EQ(mask[(2 * 8 + 4) * 8 + 4], 2);
  segmentTool::brushAtPointInfo(&m, &s, c, false, 2, 1);
  // The source's −5 becomes 256 − 5 = 251 in an unsigned char mask.
  EXPECT_EQ(mask[(2 * 8 + 4) * 8 + 4], 251);
  // The disc stays on slice 2, so the voxel above it keeps the 2 of the first stroke.
  EXPECT_EQ(mask[(3 * 8 + 4) * 8 + 4], 2);
}

TEST(SegmentTool, OneToolPerThread) {
  segmentTool* mine = segmentToolForThread();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(segmentToolForThread(), mine);
  const double pts[] = {1, 1, 1, 2, 2, 2};
  mine->setPoints(pts, 2);
  // Starts at a value no count can have, so the later check for 0 passes only if the thread really
  // set it.
  int otherCount = -1;
  segmentTool* other = nullptr;
  std::thread t([&] {
    other = segmentToolForThread();
    otherCount = other->storedCount();
    // Releases the second thread's tool only; the two points in the first thread's tool must
    // survive it.
    releaseSegmentToolForThread();
  });
  // Joining first makes both results safe to read here. The other tool is already released, so its
  // pointer may be compared but not followed.
  t.join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(otherCount, 0);
  EXPECT_EQ(mine->storedCount(), 2);
  releaseSegmentToolForThread();
  EXPECT_NE(segmentToolForThread(), nullptr);
  // A new tool is recognised by its empty store, not by its address, which the allocator may hand
  // out again.
  EXPECT_EQ(segmentToolForThread()->storedCount(), 0);
  releaseSegmentToolForThread();
}

// The bridge's counterpart of describe(), with the same type codes and a spacing of 1; the fields
// not set here stay zero.
rzImageSDK::rzVolumeInfo bridgeInfo(void* voxels, int type, int nx, int ny, int nz) {
  rzImageSDK::rzVolumeInfo v{};
  v.voxels = voxels;
  v.dimensions[0] = nx, v.dimensions[1] = ny, v.dimensions[2] = nz;
  v.spacing[0] = v.spacing[1] = v.spacing[2] = 1;
  v.voxelType = type;
  return v;
}

// Goes through the bridge's interface only, then looks at this thread's tool to see that the calls
// reached it. The hook is installed first and removed last, after which the bridge must have no
// tool.
TEST(SegmentTool, HookServesTheBridgeWithTheThreadsTool) {
  installSegmentToolHook();
  rzImageSDK::rzSegmentTool* hook = rzImageSDK::rzSegment::getTool();
  ASSERT_NE(hook, nullptr);
  std::vector<uint16_t> source(32 * 32 * 2, 0);
  // Draws a disc of radius 8 around 16, 15 with value 500 on slice 1; the offset 32 · 32 skips
  // slice 0.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if ((x - 16) * (x - 16) + (y - 15) * (y - 15) <= 64) source[32 * 32 + y * 32 + x] = 500;
  std::vector<unsigned char> mask(32 * 32 * 2, 0);
  auto src = bridgeInfo(source.data(), 0, 32, 32, 2);
  auto dst = bridgeInfo(mask.data(), 3, 32, 32, 2);
  // On the rim of the disc: 24 − 16 = 8, and 64 still meets the limit.
  const float seed[3] = {24, 15, 1};
  // Empties the tool's store, so points found after growRegion come from that call.
  hook->erasePoints(dst);
  hook->growRegion(src, dst, seed, 0, 1, 250, 255);
  const auto painted = nonZero(mask, 32, 32);
  ASSERT_FALSE(painted.empty());
  EXPECT_EQ(segmentToolForThread()->storedCount() > 0, true);
  hook->erasePoints(dst);
  // The mask is empty again only if the stored points cover every voxel that growRegion painted.
  EXPECT_TRUE(nonZero(mask, 32, 32).empty());
  const float centre[3] = {4, 4, 0};
  hook->applyBrush(dst, nullptr, centre, 1, 2, 1);
  EXPECT_EQ(nonZero(mask, 32, 32).size(), 6u);  // the ball less its part below slice 0
  const float square[] = {1.5f, 1.5f, 1, 3.5f, 1.5f, 1, 3.5f, 3.5f, 1, 1.5f, 3.5f, 1};
  const float down[3] = {0, 0, -1};
  // Removes the brush stroke on slice 0, which would otherwise be counted with the sweep.
  std::fill(mask.begin(), mask.end(), 0);
  hook->fillPoints(dst, square, 4, down, 1, 4);
  // The centres 2 and 3 lie between 1.5 and 3.5 on both axes: 4 voxels on each of slices 1 and 0.
  EXPECT_EQ(nonZero(mask, 32, 32).size(), 8u);
  removeSegmentToolHook();
  EXPECT_EQ(rzImageSDK::rzSegment::getTool(), nullptr);
  // Leaves no tool with stored points behind for a later test on this thread.
  releaseSegmentToolForThread();
}

}  // namespace
