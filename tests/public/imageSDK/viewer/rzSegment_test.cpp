// The segmentation bridge: volume descriptors as the tool takes them and the calls that
// reach the tool (the recording stand-in), with the edge cases of volumes it refuses.
#include <gtest/gtest.h>

#include "public/imageSDK/viewer/rzSegment.h"
#include "tests/public/imageSDK/viewer/rzVolumeFixture.h"

namespace {

using namespace rzImageSDK;

// Checks what the segmentation bridge hands to its tool by putting a recorder in the tool's place.
// The tool is set through a static call, so it is shared state: each test installs its own
// recorder before the body runs. Small volumes with known geometry go in, and the tests read back
// either the descriptor built from them or the recorded calls. Refused volumes must leave the
// record empty.
class rzSegmentBridge : public ::testing::Test {
 protected:
  void SetUp() override { rzSegment::setTool(&tool); }
  // Clears the shared pointer while the recorder still exists; the member is destroyed only after
  // this, and a later call must not find it.
  void TearDown() override { rzSegment::setTool(nullptr); }
  // The caller owns the result and must release it. The three dimensions differ, so swapped axes
  // show, and the largest voxel value, 4 + 10 * 2 + 3 = 27 with four slices, fits every scalar
  // type used here.
  static rzImageData* volume(int pixelType, int slices = 4) {
    rztest::VolumeSpec spec;
    spec.dims[0] = 5, spec.dims[1] = 3, spec.dims[2] = slices;
    spec.spacing[0] = 0.5f, spec.spacing[1] = 0.75f, spec.spacing[2] = 2.5f;
    spec.pixelType = pixelType;
    // Rows along world y, columns along -x, slices along z, first voxel at (10, 20, 30).
    spec.matrix = ge::Mat4(0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1);
    return rztest::makeVolume(spec, [](int x, int y, int z) { return x + 10 * y + z; });
  }
  rzSegmentRecorder tool;
};

TEST_F(rzSegmentBridge, DescriptorsCarryGeometryVoxelsAndTheToolsTypeCode) {
  const struct {
    int pixelType;
    int toolType;
  } cases[] = {{kPixelUInt16, 0}, {kPixelInt16, 1}, {kPixelFloat, 2}, {kPixelUInt8, 3}};
  for (const auto& c : cases) {
    rzImageData* data = volume(c.pixelType);
    ASSERT_NE(nullptr, data);
    rzVolumeInfo* info = rzSegment::makeVolumeInfo(data);
    ASSERT_NE(nullptr, info) << c.pixelType;
    EXPECT_EQ(c.toolType, info->voxelType);
    // The same address, not a copy: the descriptor borrows the voxels, so the volume has to
    // outlive it.
    EXPECT_EQ(data->getVolumeBuffer(), info->voxels);
    EXPECT_EQ(5, info->dimensions[0]);
    EXPECT_EQ(3, info->dimensions[1]);
    EXPECT_EQ(4, info->dimensions[2]);
    EXPECT_FLOAT_EQ(0.5f, info->spacing[0]);
    EXPECT_FLOAT_EQ(0.75f, info->spacing[1]);
    EXPECT_FLOAT_EQ(2.5f, info->spacing[2]);
    // Row-major, as the matrix was written: the first row holds the x components of the
    // axes and of the origin.
    const float expected[16] = {0, -1, 0, 10, 1, 0, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    // The origin 10, 20, 30 is expected at indices 3, 7 and 11.
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(expected[i], info->matrix[i]) << i;
    EXPECT_EQ(0, info->reserved);
    // The descriptor belongs to the caller and goes before the volume whose buffer it points to.
    delete info;
    data->release();
  }
}

TEST_F(rzSegmentBridge, VolumesTheToolCannotTakeGiveNoDescriptorAndNoCall) {
  rzImageData* rgb = volume(kPixelRGB);
  rzImageData* single = volume(kPixelInt16, 1);  // one slice forms no volume
  rzImageData* mask = volume(kPixelUInt8);
  EXPECT_EQ(nullptr, rzSegment::makeVolumeInfo(nullptr));
  EXPECT_EQ(nullptr, rzSegment::makeVolumeInfo(rgb));
  EXPECT_EQ(nullptr, rzSegment::makeVolumeInfo(single));
  rzSegment bridge;
  const float seed[3] = {1, 2, 3};
  // The mask is a usable type and size, so only the first volume can be the reason for refusal.
  bridge.growRegion(rgb, mask, seed, 0, 1, 5, 255);
  bridge.growRegion(single, mask, seed, 0, 1, 5, 255);
  bridge.erasePoints(rgb);
  bridge.applyBrush(single, nullptr, seed, 1, 0, 4);
  EXPECT_TRUE(tool.calls.empty());
  for (rzImageData* d : {rgb, single, mask}) d->release();
}

TEST_F(rzSegmentBridge, CallsReachTheToolWithTheirArguments) {
  rzImageData* source = volume(kPixelInt16);
  rzImageData* mask = volume(kPixelUInt8);
  rzSegment bridge;
  const float p[3] = {1.5f, 2.5f, 3.5f};
  bridge.erasePoints(mask);
  bridge.growRegion(source, mask, p, 0, 1, 42, 255);
  bridge.applyBrush(mask, nullptr, p, 1, 2, 7.5f);
  bridge.applyBrush(mask, source, p, 1, 0, 3);
  // Two points of three floats: the count passed below is 2, not 6.
  const float points[6] = {1, 2, 3, 4, 5, 6};
  bridge.fillPoints(mask, points, 2, p, 1, 9);
  // Stops here on a wrong count, as the checks below index calls 0 to 4.
  ASSERT_EQ(5u, tool.calls.size());
  EXPECT_EQ("erasePoints", tool.calls[0].entry);
  EXPECT_EQ(mask->getVolumeBuffer(), tool.calls[0].first.voxels);
  const rzSegmentRecorder::Call& grow = tool.calls[1];
  EXPECT_EQ("growRegion", grow.entry);
  EXPECT_EQ(source->getVolumeBuffer(), grow.first.voxels);
  EXPECT_EQ(mask->getVolumeBuffer(), grow.second.voxels);
  EXPECT_EQ(3, grow.second.voxelType);
  EXPECT_FLOAT_EQ(2.5f, grow.point[1]);
  EXPECT_EQ(0, grow.flag1);
  EXPECT_EQ(1, grow.flag2);
  EXPECT_FLOAT_EQ(42, grow.value);
  EXPECT_FLOAT_EQ(255, grow.label);
  // Without a source the brush still reaches the tool.
  EXPECT_EQ("applyBrush", tool.calls[2].entry);
  EXPECT_FALSE(tool.calls[2].hasSecond);
  // The recorder's fields are shared between entries: for the brush, the fifth argument lands in
  // value and the sixth in label.
  EXPECT_FLOAT_EQ(2, tool.calls[2].value);
  EXPECT_FLOAT_EQ(7.5f, tool.calls[2].label);
  EXPECT_TRUE(tool.calls[3].hasSecond);
  EXPECT_EQ(source->getVolumeBuffer(), tool.calls[3].second.voxels);
  EXPECT_EQ("fillPoints", tool.calls[4].entry);
  EXPECT_EQ(std::vector<float>(points, points + 6), tool.calls[4].points);
  source->release();
  mask->release();
}

}  // namespace
