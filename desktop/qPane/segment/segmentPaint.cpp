// The typed paint kernels: contour points and spheres, one instance per (source, target)
// element pair.
#include "desktop/qPane/segment/segmentTool.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include <vtkImageData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include "desktop/qPane/segment/segmentKernels.h"

using namespace segment_internal;

// Paints the voxels whose positions lie within radius of the centre: first an index box around the
// ball, then a distance test for each voxel in it. The source is read at the target's index, so
// both images must have the same dimensions, which brushAtPoint checks beforehand.
template <class TSource, class TTarget>
void segmentTool::paintSphereKernel(const segmentTool*, vtkImageData* sourceImage,
                                    const TSource* source, vtkImageData* target,
                                    TTarget* targetScalars, const paintSource& param,
                                    float radius, const float centre[3], bool wholeBall) {
  int dims[3];
  double sp[3];
  target->GetDimensions(dims);
  target->GetSpacing(sp);
  const TSource* src = sourceImage != nullptr ? source : nullptr;  // else the fill form
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    if (a == 2 && !wholeBall) {
      // One slice only, the nearest to the centre. The distance to it still counts below: centre z
      // 5 at spacing 2 gives slice 3 at height 6, so a ball of radius 2 leaves a disc of radius
      // sqrt(3) there.
      lo[a] = hi[a] = clampedTrunc(static_cast<double>(centre[2]) / sp[2] + 0.5);
    } else {
      // The box may be a little too wide, as the distance test decides. Centre 10, radius 3 and
      // spacing 2 give indices 3 to 6; voxel 3 at position 6 is 4 away and is dropped, voxels 4 to
      // 6 are painted.
      lo[a] = clampedTrunc(static_cast<double>(centre[a] - radius) / sp[a]);
      hi[a] = clampedTrunc(static_cast<double>(centre[a] + radius) / sp[a]);
    }
    // Clamped to the image, so the loops need no further range checks. A box wholly outside on one
    // axis comes out empty and ends the call.
    lo[a] = std::max(lo[a], 0);
    hi[a] = std::min(hi[a], dims[a] - 1);
    if (lo[a] > hi[a]) return;
  }
  const float r2 = radius * radius;
  const TTarget fill = convertElement<TTarget>(param.value);
  // 64-bit, so that the voxel index of a large volume does not overflow int.
  const int64_t nx = dims[0], nxy = nx * dims[1];
  for (int z = lo[2]; z <= hi[2]; ++z) {
    const float dz = static_cast<float>(z * sp[2] - static_cast<double>(centre[2]));
    for (int y = lo[1]; y <= hi[1]; ++y) {
      const float dy = static_cast<float>(y * sp[1] - static_cast<double>(centre[1]));
      const float dyz = dy * dy;
      const int64_t row = z * nxy + y * nx;
      for (int x = lo[0]; x <= hi[0]; ++x) {
        const float dx = static_cast<float>(x * sp[0] - static_cast<double>(centre[0]));
        // Voxels exactly on the sphere are painted too.
        if (r2 >= (dx * dx + dyz) + dz * dz) {
          const int64_t idx = row + x;
          targetScalars[idx] = src ? convertElement<TTarget>(src[idx]) : fill;
        }
      }
    }
  }
}

// The thirteen element types, each given to M (with S first in the pair form).
#define ZX_EACH_ELEMENT(M) \
  M(double) M(float) M(long long) M(unsigned long long) M(long) M(unsigned long) \
  M(int) M(unsigned int) M(short) M(unsigned short) M(char) M(signed char) \
  M(unsigned char)
// Hands S through to each call, so one list of targets serves every source type.
#define ZX_EACH_ELEMENT_WITH(M, S) \
  M(S, double) M(S, float) M(S, long long) M(S, unsigned long long) M(S, long) \
  M(S, unsigned long) M(S, int) M(S, unsigned int) M(S, short) M(S, unsigned short) \
  M(S, char) M(S, signed char) M(S, unsigned char)

// Every pair of the thirteen element types.
#define ZX_SPHERE_KERNEL(S, T)                                                          \
  template void segmentTool::paintSphereKernel<S, T>(                                 \
      const segmentTool*, vtkImageData*, const S*, vtkImageData*, T*,                 \
      const segmentTool::paintSource&, float, const float*, bool);
#define ZX_SPHERE_TARGETS(S) ZX_EACH_ELEMENT_WITH(ZX_SPHERE_KERNEL, S)
// Expands to 13 x 13 = 169 instances. The template's body is in this source file, so other sources
// can only link to the pairs instantiated here.
ZX_EACH_ELEMENT(ZX_SPHERE_TARGETS)
#undef ZX_SPHERE_KERNEL
#undef ZX_SPHERE_TARGETS

template <class TSource, class TTarget>
void segmentTool::fillContourPoints(vtkImageData* sourceImage, const TSource* source,
                                    vtkImageData* target, TTarget* targetScalars,
                                    const fillParam& param, const double* points, int n) {
  // Without points there is nothing to write.
  if (n < 1) return;
  int dims[3];
  double sp[3];
  target->GetDimensions(dims);
  target->GetSpacing(sp);
  const TSource* src = sourceImage != nullptr ? source : nullptr;  // else the fill form
  const TTarget fill = convertElement<TTarget>(param.value);
  // Only voxels that hold a contour point are written; neither the gaps between points nor the
  // inside of the contour are filled.
  for (int p = 0; p < n; ++p) {
    const double* q = points + 3 * p;
    int i, j, k;
    // A point outside the image is skipped by itself and the others still count. The check also
    // keeps idx within the target.
    if (!voxelIndex(q[0], sp[0], dims[0], i) || !voxelIndex(q[1], sp[1], dims[1], j) ||
        !voxelIndex(q[2], sp[2], dims[2], k))
      continue;
    // x runs fastest, then y, then z: in a 10 x 8 slice layout voxel (3, 2, 1) has index (1 * 8 +
    // 2) * 10 + 3 = 103.
    const int64_t idx = (static_cast<int64_t>(k) * dims[1] + j) * dims[0] + i;
    targetScalars[idx] = src ? convertElement<TTarget>(src[idx]) : fill;
  }
}

// Second step of the type switch: the source type is already fixed by dispatchSource, and here the
// target's scalar type picks the kernel. A target without a buffer or of an unhandled type is left
// unchanged.
template <class TSource>
void segmentTool::fillContourForSource(vtkImageData* sourceImage, const TSource* source,
                                       vtkImageData* target, const fillParam& param,
                                       const double* points, int n) {
  void* out = target->GetScalarPointer(0, 0, 0);
  if (!out) return;
  dispatchScalar(target->GetScalarType(), [&](auto t) {
    using T = typename decltype(t)::type;
    fillContourPoints(sourceImage, source, target, static_cast<T*>(out), param, points, n);
  });
}

// The brush's counterpart of fillContourForSource, with the same switch on the target type and the
// same silent return when there is no buffer.
template <class TSource>
void segmentTool::brushForSource(vtkImageData* sourceImage, const TSource* source,
                                 vtkImageData* target, const fillParam& param,
                                 const float centre[3], bool whole, float radius) {
  void* out = target->GetScalarPointer(0, 0, 0);
  if (!out) return;
  dispatchScalar(target->GetScalarType(), [&](auto t) {
    using T = typename decltype(t)::type;
    brushSphere(sourceImage, source, target, static_cast<T*>(out), param, centre, whole,
                radius);
  });
}

// Every source type, and for the contour points every pair.
#define ZX_FILL_TARGETS(S) ZX_EACH_ELEMENT_WITH(ZX_FILL_POINTS, S)
// May follow ZX_FILL_TARGETS, which names it, because macros are expanded only where they are
// used, at the ZX_EACH_ELEMENT line below.
#define ZX_FILL_POINTS(S, T)                                                            \
  template void segmentTool::fillContourPoints<S, T>(vtkImageData*, const S*, vtkImageData*, \
                                                     T*, const segmentTool::fillParam&,     \
                                                     const double*, int);
#define ZX_BRUSH_SOURCE(S)                                                                 \
  ZX_FILL_TARGETS(S)                                                                       \
  template void segmentTool::fillContourForSource<S>(vtkImageData*, const S*, vtkImageData*, \
                                                     const segmentTool::fillParam&,         \
                                                     const double*, int);                   \
  template void segmentTool::brushForSource<S>(vtkImageData*, const S*, vtkImageData*,    \
                                               const segmentTool::fillParam&, const float*, \
                                               bool, float);
// The point kernels get all 169 pairs; the two functions that switch on the target themselves need
// just one instance per source type.
ZX_EACH_ELEMENT(ZX_BRUSH_SOURCE)
#undef ZX_BRUSH_SOURCE
#undef ZX_FILL_POINTS
#undef ZX_FILL_TARGETS
#undef ZX_EACH_ELEMENT_WITH
#undef ZX_EACH_ELEMENT

namespace {

// Runs f(typed source buffer or null) for the source's element type: VTK_SHORT without a
// source, the image's scalar type (VTK_DOUBLE when it has no scalars) with one.
template <class F>
bool dispatchSource(vtkImageData* source, F&& f) {
  // Without a source f receives a null pointer to short. The type then only selects an instance,
  // as the kernels write the fill value when there is no source image.
  void* in = source ? source->GetScalarPointer(0, 0, 0) : nullptr;
  const int type = source ? source->GetScalarType() : VTK_SHORT;
  return dispatchScalar(type, [&](auto s) {
    using S = typename decltype(s)::type;
    f(static_cast<const S*>(in));
  });
}

}  // namespace

// Writes the points of each contour into the target, as the fixed value or as copies of the
// source's voxels. The contours are only read and stay the caller's.
void segmentTool::fillContours(vtkImageData* target, std::vector<vtkPolyData*> contours,
                               const fillParam& param) {
  if (!target) return;
  int dims[3];
  double sp[3];
  target->GetDimensions(dims);
  target->GetSpacing(sp);
  // A source is addressed with the target's dimensions: of other dimensions it is not read.
  vtkImageData* source = param.source;
  if (source) {
    int sd[3];
    source->GetDimensions(sd);
    if (sd[0] != dims[0] || sd[1] != dims[1] || sd[2] != dims[2]) source = nullptr;
  }
  for (vtkPolyData* contour : contours) {
    const vtkIdType n = contour ? contour->GetNumberOfPoints() : 0;
    if (n < 1) continue;
    double last[3];
    contour->GetPoint(n - 1, last);
    int k;
    // The last point's z stands for the whole contour: outside the slices, the contour is skipped
    // before its points are copied.
    if (!voxelIndex(last[2], sp[2], dims[2], k)) continue;
    // Null for fewer than four points; setPoints is then called with null and a count of 0, and
    // nothing is painted.
    double* pts = contourPointArray(contour);
    setPoints(pts, pts ? static_cast<int>(n) : 0);
    if (!pts) continue;
    if (param.source && !source) {
      // Dimensions differ: write nothing rather than read outside the source.
    } else {
      // Starts the two-step switch: source type here, target type in fillContourForSource, then
      // the typed kernel.
      dispatchSource(source, [&](auto in) {
        fillContourForSource(source, in, target, param, pts, static_cast<int>(n));
      });
    }
    delete[] pts;
  }
}

// Paints a ball, or one slice of it when whole is false, after the checks on which the kernel
// relies.
void segmentTool::brushAtPoint(vtkImageData* target, const fillParam& param,
                               const float centre[3], bool whole, float radius) {
  if (!target || !centre) return;
  int dims[3];
  target->GetDimensions(dims);
  // Any spacing and any finite radius go (the kernel's index box is clamped; a negative
  // radius paints where a negative spacing turns its box around); a radius or centre
  // that is not a finite number writes nothing.
  if (!std::isfinite(radius) || !std::isfinite(centre[0]) ||
      !std::isfinite(centre[1]) || !std::isfinite(centre[2]))
    return;
  // The source is read at the target's voxel index, so other dimensions would lead to wrong voxels
  // or past its end.
  if (param.source) {
    int sd[3];
    param.source->GetDimensions(sd);
    if (sd[0] != dims[0] || sd[1] != dims[1] || sd[2] != dims[2]) return;
  }
  dispatchSource(param.source, [&](auto in) {
    brushForSource(param.source, in, target, param, centre, whole, radius);
  });
}
