/*
 * Translates the image SDK's volume descriptors and int flags into the segmentation tool's own
 * types and forwards each bridge call. The converted descriptors are locals that last for one
 * call, while the voxels stay shared, so edits appear in the viewer's buffer. The hook object
 * holds no state; the tool is looked up per call for the calling thread.
 */
#include "desktop/qPane/segment/segmentToolHook.h"

#include <cstring>

#include "desktop/qPane/segment/segmentTool.h"
#include "public/imageSDK/viewer/rzSegment.h"

namespace {

SegmentVolumeInfo describe(const rzImageSDK::rzVolumeInfo& v) {
  SegmentVolumeInfo info;
  // The sizes come from the destination arrays, so the SDK fields must keep the same element types
  // and lengths.
  std::memcpy(info.matrix, v.matrix, sizeof info.matrix);
  info.voxels = v.voxels;
  std::memcpy(info.dims, v.dimensions, sizeof info.dims);
  std::memcpy(info.spacing, v.spacing, sizeof info.spacing);
  info.type = v.voxelType;
  return info;
}

class ToolHook : public rzImageSDK::rzSegmentTool {
 public:
  void growRegion(const rzImageSDK::rzVolumeInfo& source, const rzImageSDK::rzVolumeInfo& mask,
                  const float seed[3], int volume, int paint, float iso,
                  float paintValue) override {
    if (segmentTool* tool = segmentToolForThread()) {
      const SegmentVolumeInfo from = describe(source), to = describe(mask);
      tool->segmentAtPointInfo(&from, &to, seed, volume != 0, paint != 0, iso, paintValue);
    }
  }
  void applyBrush(const rzImageSDK::rzVolumeInfo& mask, const rzImageSDK::rzVolumeInfo* source,
                  const float point[3], int whole, float value, float radius) override {
    // The brush is static, but painting still requires that this thread can have a tool.
    if (!segmentToolForThread()) return;
    const SegmentVolumeInfo to = describe(mask);
    SegmentVolumeInfo from{};
    if (source) from = describe(*source);
    // Null is passed on as null. The address of the zeroed `from` would be wrapped as an empty
    // image instead of meaning no source.
    segmentTool::brushAtPointInfo(&to, source ? &from : nullptr, point, whole != 0, value,
                                  radius);
  }
  void fillPoints(const rzImageSDK::rzVolumeInfo& mask, const float* points, int count,
                  const float direction[3], int apply, float value) override {
    if (!segmentToolForThread()) return;
    const SegmentVolumeInfo to = describe(mask);
    segmentTool::sweepOutlineInfo(&to, points, count, direction, apply != 0, value);
  }
  void erasePoints(const rzImageSDK::rzVolumeInfo& mask) override {
    if (segmentTool* tool = segmentToolForThread()) {
      const SegmentVolumeInfo to = describe(mask);
      tool->erasePoints(&to);
    }
  }
};

ToolHook s_hook;

}  // namespace

void installSegmentToolHook() { rzImageSDK::rzSegment::setTool(&s_hook); }

void removeSegmentToolHook() {
  // Unregisters only this hook, so a tool installed later by someone else stays in place.
  if (rzImageSDK::rzSegment::getTool() == &s_hook) rzImageSDK::rzSegment::setTool(nullptr);
}
