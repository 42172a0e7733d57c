/*
 * Hands image volumes to whichever segmentation tool is installed, without copying voxels. A
 * bridge call wraps each rzImageData in a short-lived rzVolumeInfo, passes it to the tool held in
 * one process-wide pointer and frees the descriptor on return, so a tool that needs the geometry
 * later must copy it. The recorder at the end does just that: it implements the same interface and
 * stores its arguments by value, in call order.
 */
#include "public/imageSDK/viewer/rzSegment.h"

#include <memory>

#include "public/imageSDK/viewer/rzImageData.h"

namespace rzImageSDK {

namespace {

// Read without a lock, and it must be reset with setTool(nullptr) before the tool it points to is
// destroyed.
rzSegmentTool* s_tool = nullptr;

// The tool numbers voxel types differently from rzPixelType, so codes cannot be passed through:
// kPixelUInt8 is 0 here but 3 there, and kPixelUInt16 the reverse.
int toolVoxelType(int pixelType) {
  switch (pixelType) {
    case kPixelUInt8: return 3;
    case kPixelInt16: return 1;
    case kPixelFloat: return 2;
    case kPixelUInt16: return 0;
    default: return -1;
  }
}

void copyPoint(const float* from, float* to) {
  for (int i = 0; i < 3; ++i) to[i] = from ? from[i] : 0.0f;
}

}  // namespace

void rzSegment::setTool(rzSegmentTool* tool) { s_tool = tool; }
rzSegmentTool* rzSegment::getTool() { return s_tool; }

rzVolumeInfo* rzSegment::makeVolumeInfo(rzImageData* data) {
  if (!data || !data->formsVolume() || !data->hasVolumeBuffer()) return nullptr;
  const int type = toolVoxelType(data->getPixelType());
  if (type < 0) return nullptr;
  auto* info = new rzVolumeInfo{};
  info->spacing[0] = info->spacing[1] = info->spacing[2] = 1.0f;
  // The engine's matrices are column-major: m[4c + r].
  const ge::Mat4& m = data->getMatrix();
  // Transposes into row-major order: the x translation, m[12], lands in matrix[3]. The loop stops
  // at three rows because the last is written as constants below.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) info->matrix[4 * r + c] = m.m[4 * c + r];
  info->matrix[12] = info->matrix[13] = info->matrix[14] = 0.0f;
  info->matrix[15] = 1.0f;
  data->getDimensions(info->dimensions);
  data->getSpacing(info->spacing);
  info->voxels = data->getVolumeBuffer();
  info->voxelType = type;
  return info;
}

void rzSegment::growRegion(rzImageData* source, rzImageData* mask, const float seed[3],
                           int flag1, int flag2, float seedValue, float label) {
  // Both volumes are required here; the unique_ptrs free whichever descriptor was made even when
  // the call is skipped.
  std::unique_ptr<rzVolumeInfo> from(makeVolumeInfo(source)), to(makeVolumeInfo(mask));
  if (s_tool && from && to) s_tool->growRegion(*from, *to, seed, flag1, flag2, seedValue, label);
}

void rzSegment::applyBrush(rzImageData* mask, rzImageData* source, const float point[3],
                           int flag, float operation, float size) {
  std::unique_ptr<rzVolumeInfo> to(makeVolumeInfo(mask)), from(makeVolumeInfo(source));
  // Only the mask is required: a source that cannot be described reaches the tool as null.
  if (s_tool && to) s_tool->applyBrush(*to, from.get(), point, flag, operation, size);
}

void rzSegment::fillPoints(rzImageData* data, const float* points, int count,
                           const float point[3], int flag, float value) {
  std::unique_ptr<rzVolumeInfo> info(makeVolumeInfo(data));
  if (s_tool && info) s_tool->fillPoints(*info, points, count, point, flag, value);
}

void rzSegment::erasePoints(rzImageData* mask) {
  std::unique_ptr<rzVolumeInfo> info(makeVolumeInfo(mask));
  if (s_tool && info) s_tool->erasePoints(*info);
}

// ---- Recording stand-in -------------------------------------------------------------------

void rzSegmentRecorder::growRegion(const rzVolumeInfo& source, const rzVolumeInfo& mask,
                                   const float seed[3], int flag1, int flag2, float seedValue,
                                   float label) {
  Call call;
  call.entry = "growRegion";
  call.first = source;
  call.hasSecond = true;
  call.second = mask;
  copyPoint(seed, call.point);
  call.flag1 = flag1;
  call.flag2 = flag2;
  call.value = seedValue;
  call.label = label;
  calls.push_back(call);
}

void rzSegmentRecorder::applyBrush(const rzVolumeInfo& mask, const rzVolumeInfo* source,
                                   const float point[3], int flag, float operation,
                                   float size) {
  Call call;
  call.entry = "applyBrush";
  call.first = mask;
  // Tells a null source from a described one, since second stays zeroed without it.
  call.hasSecond = source != nullptr;
  if (source) call.second = *source;
  copyPoint(point, call.point);
  call.flag1 = flag;
  call.value = operation;
  call.label = size;
  calls.push_back(call);
}

void rzSegmentRecorder::fillPoints(const rzVolumeInfo& data, const float* points, int count,
                                   const float point[3], int flag, float value) {
  Call call;
  call.entry = "fillPoints";
  call.first = data;
  // count is in points of three floats, so 2 points copy 6 values; a null array or a count of 0 or
  // less leaves the list empty.
  if (points && count > 0) call.points.assign(points, points + 3 * count);
  copyPoint(point, call.point);
  call.flag1 = flag;
  call.value = value;
  calls.push_back(call);
}

void rzSegmentRecorder::erasePoints(const rzVolumeInfo& mask) {
  Call call;
  call.entry = "erasePoints";
  call.first = mask;
  calls.push_back(call);
}

}  // namespace rzImageSDK
