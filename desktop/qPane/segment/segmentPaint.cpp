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

namespace {

/// Writes the voxel under each of the n points. Copy mode when `src` is not null.
template <class S, class T>
void fillContourPoints(const S* src, T* dst, const int dims[3], const double sp[3],
                       float value, const double* pts, int n) {
  if (n < 1) return;
  const T fill = convertElement<T>(value);
  for (int p = 0; p < n; ++p) {
    const double* q = pts + 3 * p;
    int i, j, k;
    if (!voxelIndex(q[0], sp[0], dims[0], i) || !voxelIndex(q[1], sp[1], dims[1], j) ||
        !voxelIndex(q[2], sp[2], dims[2], k))
      continue;
    const int64_t idx = (static_cast<int64_t>(k) * dims[1] + j) * dims[0] + i;
    dst[idx] = src ? convertElement<T>(src[idx]) : fill;
  }
}

/// Runs f(typed source or null, typed target) for the pair of scalar types: the target's
/// voxels and type, and the source's when it has voxels (else fill mode, any source type).
template <class F>
void dispatchPair(vtkImageData* source, vtkImageData* target, F&& f) {
  void* out = target->GetScalarPointer(0, 0, 0);
  if (!out) return;
  void* in = source ? source->GetScalarPointer(0, 0, 0) : nullptr;
  const int sourceType = in ? source->GetScalarType() : VTK_SHORT;
  dispatchScalar(sourceType, [&](auto s) {
    using S = typename decltype(s)::type;
    dispatchScalar(target->GetScalarType(), [&](auto t) {
      using T = typename decltype(t)::type;
      f(static_cast<const S*>(in), static_cast<T*>(out));
    });
  });
}

bool finiteSpacing(const double sp[3]) {
  return std::isfinite(sp[0]) && std::isfinite(sp[1]) && std::isfinite(sp[2]) &&
         sp[0] > 0 && sp[1] > 0 && sp[2] > 0;
}

}  // namespace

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
      lo[a] = hi[a] = clampedTrunc(static_cast<double>(centre[2]) / sp[2] + 0.5);
    } else {
      lo[a] = clampedTrunc(static_cast<double>(centre[a] - radius) / sp[a]);
      hi[a] = clampedTrunc(static_cast<double>(centre[a] + radius) / sp[a]);
    }
    lo[a] = std::max(lo[a], 0);
    hi[a] = std::min(hi[a], dims[a] - 1);
    if (lo[a] > hi[a]) return;
  }
  const float r2 = radius * radius;
  const TTarget fill = convertElement<TTarget>(param.value);
  const int64_t nx = dims[0], nxy = nx * dims[1];
  for (int z = lo[2]; z <= hi[2]; ++z) {
    const float dz = static_cast<float>(z * sp[2] - static_cast<double>(centre[2]));
    for (int y = lo[1]; y <= hi[1]; ++y) {
      const float dy = static_cast<float>(y * sp[1] - static_cast<double>(centre[1]));
      const float dyz = dy * dy;
      const int64_t row = z * nxy + y * nx;
      for (int x = lo[0]; x <= hi[0]; ++x) {
        const float dx = static_cast<float>(x * sp[0] - static_cast<double>(centre[0]));
        if (r2 >= (dx * dx + dyz) + dz * dz) {
          const int64_t idx = row + x;
          targetScalars[idx] = src ? convertElement<TTarget>(src[idx]) : fill;
        }
      }
    }
  }
}

// Every pair of the thirteen element types.
#define ZX_SPHERE_TARGETS(S)                                                          \
  ZX_SPHERE_KERNEL(S, double) ZX_SPHERE_KERNEL(S, float) ZX_SPHERE_KERNEL(S, long long) \
  ZX_SPHERE_KERNEL(S, unsigned long long) ZX_SPHERE_KERNEL(S, long)                     \
  ZX_SPHERE_KERNEL(S, unsigned long) ZX_SPHERE_KERNEL(S, int)                           \
  ZX_SPHERE_KERNEL(S, unsigned int) ZX_SPHERE_KERNEL(S, short)                          \
  ZX_SPHERE_KERNEL(S, unsigned short) ZX_SPHERE_KERNEL(S, char)                         \
  ZX_SPHERE_KERNEL(S, signed char) ZX_SPHERE_KERNEL(S, unsigned char)
#define ZX_SPHERE_KERNEL(S, T)                                                          \
  template void segmentTool::paintSphereKernel<S, T>(                                 \
      const segmentTool*, vtkImageData*, const S*, vtkImageData*, T*,                 \
      const segmentTool::paintSource&, float, const float*, bool);
ZX_SPHERE_TARGETS(double)
ZX_SPHERE_TARGETS(float)
ZX_SPHERE_TARGETS(long long)
ZX_SPHERE_TARGETS(unsigned long long)
ZX_SPHERE_TARGETS(long)
ZX_SPHERE_TARGETS(unsigned long)
ZX_SPHERE_TARGETS(int)
ZX_SPHERE_TARGETS(unsigned int)
ZX_SPHERE_TARGETS(short)
ZX_SPHERE_TARGETS(unsigned short)
ZX_SPHERE_TARGETS(char)
ZX_SPHERE_TARGETS(signed char)
ZX_SPHERE_TARGETS(unsigned char)
#undef ZX_SPHERE_KERNEL
#undef ZX_SPHERE_TARGETS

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
    if (!voxelIndex(last[2], sp[2], dims[2], k)) continue;
    double* pts = contourPointArray(contour);
    setPoints(pts, pts ? static_cast<int>(n) : 0);
    if (!pts) continue;
    if (param.source && !source) {
      // Dimensions differ: write nothing rather than read outside the source.
    } else {
      dispatchPair(source, target, [&](auto in, auto out) {
        fillContourPoints(in, out, dims, sp, param.value, pts, static_cast<int>(n));
      });
    }
    delete[] pts;
  }
}

void segmentTool::brushAtPoint(vtkImageData* target, const fillParam& param,
                               const float centre[3], bool whole, float radius) {
  if (!target || !centre) return;
  int dims[3];
  double sp[3];
  target->GetDimensions(dims);
  target->GetSpacing(sp);
  if (!finiteSpacing(sp) || !std::isfinite(radius) || radius < 0 ||
      !std::isfinite(centre[0]) || !std::isfinite(centre[1]) || !std::isfinite(centre[2]))
    return;
  if (param.source) {
    int sd[3];
    param.source->GetDimensions(sd);
    if (sd[0] != dims[0] || sd[1] != dims[1] || sd[2] != dims[2]) return;
  }
  dispatchPair(param.source, target, [&](auto in, auto out) {
    using S = std::remove_const_t<std::remove_pointer_t<decltype(in)>>;
    using T = std::remove_pointer_t<decltype(out)>;
    paintSphereKernel<S, T>(nullptr, in ? param.source : nullptr, in, target, out, param,
                            radius, centre, whole);
  });
}
