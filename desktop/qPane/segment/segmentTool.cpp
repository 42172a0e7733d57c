/*
 * Wraps raw voxel buffers in short-lived VTK images and passes them to the segmentation kernels,
 * so edits land directly in the caller's memory. The entries that take descriptors build the
 * images, run one kernel and delete the images before they return. The object's own state is a
 * single outline copy, which setPoints replaces and erasePoints consumes. Each thread's tool sits
 * in the thread registry from the first request until it is released.
 */
#include "desktop/qPane/segment/segmentTool.h"

#include <cstring>

#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkShortArray.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedShortArray.h>

#include "desktop/qPane/CommonData/threadRegistry.h"
#include "desktop/qPane/segment/segmentKernels.h"

using namespace segment_internal;

segmentTool::~segmentTool() { delete[] points_; }

void segmentTool::setPoints(const double* points, int count) {
  delete[] points_;
  // Pointer and count are cleared before the early return and the allocation, so the tool reads as
  // empty when there is nothing to copy or when new throws. The count is set last, once the copy
  // is complete.
  points_ = nullptr;
  count_ = 0;
  if (!points || count <= 0) return;
  points_ = new double[static_cast<size_t>(count) * 3];
  std::memcpy(points_, points, static_cast<size_t>(count) * 3 * sizeof(double));
  count_ = count;
}

namespace {

template <class A>
vtkDataArray* wrapArray(void* voxels, vtkIdType n) {
  A* a = A::New();
  // 1: the memory stays the caller's; VTK neither frees nor reallocates it.
  a->SetArray(static_cast<typename A::ValueType*>(voxels), n, 1);
  return a;
}

}  // namespace

vtkImageData* segmentTool::makeImageData(const SegmentVolumeInfo* info) {
  if (!info || info->dims[0] < 0 || info->dims[1] < 0 || info->dims[2] < 0) return nullptr;
  // The cast comes first so that the product is computed in vtkIdType: 2048 x 2048 x 1024 is
  // 4294967296, more than a 32-bit int holds.
  const vtkIdType n = static_cast<vtkIdType>(info->dims[0]) * info->dims[1] * info->dims[2];
  vtkDataArray* array = nullptr;
  switch (info->type) {
    case 0: array = wrapArray<vtkUnsignedShortArray>(info->voxels, n); break;
    case 1: array = wrapArray<vtkShortArray>(info->voxels, n); break;
    case 2: array = wrapArray<vtkFloatArray>(info->voxels, n); break;
    case 3: array = wrapArray<vtkUnsignedCharArray>(info->voxels, n); break;
    // Leaves before the image is created, so there is nothing to release.
    default: return nullptr;
  }
  vtkImageData* image = vtkImageData::New();
  image->SetDimensions(info->dims[0], info->dims[1], info->dims[2]);
  image->SetSpacing(info->spacing[0], info->spacing[1], info->spacing[2]);
  image->SetOrigin(0, 0, 0);
  image->GetPointData()->SetScalars(array);
  // SetScalars took its own reference. This drops the one from New, and the array then lives
  // exactly as long as the image needs it.
  array->Delete();
  return image;
}

template <class T>
void segmentTool::erasePointsForType(vtkImageData* image, T* voxels) const {
  int dims[3];
  double sp[3];
  image->GetDimensions(dims);
  image->GetSpacing(sp);
  for (int p = 0; p < count_; ++p) {
    const double* q = points_ + 3 * p;
    int i, j, k;
    if (!voxelIndex(q[0], sp[0], dims[0], i) || !voxelIndex(q[1], sp[1], dims[1], j) ||
        !voxelIndex(q[2], sp[2], dims[2], k))
      continue;
    // With dims 4, 3, 2, voxel (1, 2, 1) lands at (1 * 3 + 2) * 4 + 1 = 21. The widening keeps the
    // index of a large volume from overflowing int.
    voxels[(static_cast<int64_t>(k) * dims[1] + j) * dims[0] + i] = T(0);
  }
}

void segmentTool::erasePoints(const SegmentVolumeInfo* mask) {
  if (!points_ || count_ <= 0) return;
  if (vtkImageData* image = makeImageData(mask)) {
    if (void* voxels = image->GetScalarPointer(0, 0, 0)) {
      // Turns the scalar type known at run time into the template argument T, so the cast below
      // matches the elements.
      dispatchScalar(image->GetScalarType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        erasePointsForType(image, static_cast<T*>(voxels));
      });
    }
    image->Delete();
  }
  // Runs even when the mask could not be wrapped, so an outline is used for one erase at most.
  setPoints(nullptr, 0);
}

void segmentTool::segmentAtPointInfo(const SegmentVolumeInfo* source,
                                     const SegmentVolumeInfo* mask, const float seed[3],
                                     bool volume, bool paint, float iso, float paintValue) {
  vtkImageData* src = makeImageData(source);
  vtkImageData* dst = makeImageData(mask);
  if (src && dst) segmentAtPoint(src, dst, seed, volume, paint, iso, paintValue);
  // Each image is released on its own, because one may exist when the other failed.
  if (src) src->Delete();
  if (dst) dst->Delete();
}

void segmentTool::brushAtPointInfo(const SegmentVolumeInfo* mask,
                                   const SegmentVolumeInfo* source, const float centre[3],
                                   bool whole, float value, float radius) {
  vtkImageData* src = makeImageData(source);
  vtkImageData* dst = makeImageData(mask);
  // A source that is absent or cannot be wrapped arrives as null, and `value` is painted instead.
  // Only a missing mask stops the brush.
  if (dst) brushAtPoint(dst, fillParam{src, value}, centre, whole, radius);
  if (src) src->Delete();
  if (dst) dst->Delete();
}

void segmentTool::sweepOutlineInfo(const SegmentVolumeInfo* mask, const float* outline,
                                   int count, const float direction[3], bool apply,
                                   float value) {
  vtkImageData* dst = makeImageData(mask);
  if (!dst) return;
  vtkPoints* points = vtkPoints::New();
  points->SetDataTypeToDouble();
  // A null outline gives an empty point set instead of being read.
  for (int i = 0; outline && i < count; ++i)
    points->InsertNextPoint(outline[3 * i], outline[3 * i + 1], outline[3 * i + 2]);
  sweepOutline(dst, points, direction, apply, value);
  points->Delete();
  dst->Delete();
}

segmentTool* segmentToolForThread() {
  auto* tool = static_cast<segmentTool*>(thread_registry_get(kRegSegmentTool));
  if (!tool) {
    tool = new segmentTool;
    if (!thread_registry_set(kRegSegmentTool, tool)) {
      // A full registry cannot hold the tool: keep none rather than leak one per call.
      delete tool;
      return nullptr;
    }
  }
  return tool;
}

void releaseSegmentToolForThread() {
  auto* tool = static_cast<segmentTool*>(thread_registry_get(kRegSegmentTool));
  if (!tool) return;
  // The slot is cleared before the delete, so the registry does not keep a pointer to a dead tool.
  thread_registry_set(kRegSegmentTool, nullptr);
  delete tool;
}
