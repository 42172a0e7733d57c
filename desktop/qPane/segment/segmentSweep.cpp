// Sweeping an outline along a direction through the mask.
#include "desktop/qPane/segment/segmentTool.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <vtkImageData.h>
#include <vtkPoints.h>

#include "desktop/qPane/segment/segmentKernels.h"

using namespace segment_internal;

// Clips the segment p1 to p2 against a box given as {x min, x max, y min, y max, z min, z max}.
// The part inside is kept as a range t1 to t2 along the segment, narrowed face by face, with the
// face that set each limit. Returns false when the segment misses the box; entry and exit may each
// be null.
bool segmentTool::clipSegmentToBox(const float p1[3], const float p2[3], float entry[3],
                                   float exit[3], const float box[6]) {
  float t1 = 0, t2 = 1;
  int face1 = -1, face2 = -1;
  for (int a = 0; a < 3; ++a) {
    for (int s = 0; s < 2; ++s) {
      const int f = 2 * a + s;
      const float sign = static_cast<float>(1 - 2 * s);
      // Positive means outside this face. For x from -2 to 6 and a box from 0 to 4, the lower face
      // gives 2 and -6, so t = 2 / 8 = 0.25 is the entry; the upper gives -6 and 2, so t = 0.75 is
      // the exit.
      const float d1 = (box[f] - p1[a]) * sign;
      const float d2 = (box[f] - p2[a]) * sign;
      if (d1 > 0 && d2 > 0) return false;
      if (d1 > 0 || d2 > 0) {
        const float t = d1 == 0 ? 0.0f : d1 / (d1 - d2);
        if (d1 > 0) {
          if (t >= t1) {
            t1 = t;
            face1 = f;
          }
        } else if (t <= t2) {
          t2 = t;
          face2 = f;
        }
        // A crossed range is a miss, unless both limits come from the two faces of one axis: 0 ^ 1
        // and 2 ^ 3 are 1, while 1 ^ 2 is 3.
        if (t1 > t2 && !(face1 >= 0 && face2 >= 0 && (face1 ^ face2) <= 1)) return false;
      }
    }
  }
  auto place = [&](float* out, float t, int face) {
    if (!out) return;
    for (int a = 0; a < 3; ++a) {
      // The coordinate on the clipping face is copied from the box, so rounding cannot move it off
      // the face; the others are interpolated and clamped.
      if (face == 2 * a || face == 2 * a + 1) {
        out[a] = box[face];
      } else {
        const float v = static_cast<float>(static_cast<double>(p1[a]) * (1.0 - t) +
                                           static_cast<double>(p2[a] * t));
        out[a] = std::min(std::max(v, box[2 * a]), box[2 * a + 1]);
      }
    }
  };
  place(entry, t1, face1);
  place(exit, t2, face2);
  return true;
}

// Follows a ray from each outline point to find the index box the sweep can reach, then fills the
// voxels in it whose projection along the direction falls inside the outline.
template <class T>
void segmentTool::sweepOutlineForType(vtkImageData* mask, T* voxels, vtkPoints* outline,
                                      const float direction[3], bool apply, float value) {
  int dims[3];
  double sp[3];
  mask->GetDimensions(dims);
  mask->GetSpacing(sp);
  const float box[6] = {0, static_cast<float>(dims[0] * sp[0]), 0,
                        static_cast<float>(dims[1] * sp[1]), 0,
                        static_cast<float>(dims[2] * sp[2])};
  // Start values turned inside out: if no ray meets the box, lower stays above upper and, with
  // positive spacing, the range check below returns.
  float lower[3] = {10000, 10000, 10000}, upper[3] = {-10000, -10000, -10000};
  const vtkIdType n = outline->GetNumberOfPoints();
  for (vtkIdType p = 0; p < n; ++p) {
    double d[3];
    outline->GetPoint(p, d);
    const float a[3] = {static_cast<float>(d[0]), static_cast<float>(d[1]),
                        static_cast<float>(d[2])};
    // The ray runs one way only, forwards along the direction, for 10000 times its length.
    const float b[3] = {a[0] + 10000 * direction[0], a[1] + 10000 * direction[1],
                        a[2] + 10000 * direction[2]};
    float in[3], out[3];
    if (!clipSegmentToBox(a, b, in, out, box)) continue;
    for (int k = 0; k < 3; ++k) {
      lower[k] = std::min({lower[k], in[k], out[k]});
      upper[k] = std::max({upper[k], in[k], out[k]});
    }
  }
  int lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max(clampedTrunc(lower[a] / sp[a]), 0);
    hi[a] = std::min(clampedTrunc(upper[a] / sp[a] + 0.5), dims[a] - 1);
    if (lo[a] > hi[a]) return;
  }
  // Without apply the mask stays untouched.
  if (!apply) return;

  // A frame (u, v) of the plane normal to the direction; points are compared there.
  const double dir[3] = {direction[0], direction[1], direction[2]};
  const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (!(len > 0) || !std::isfinite(len)) return;
  const double w[3] = {dir[0] / len, dir[1] / len, dir[2] / len};
  // Starting from the axis least aligned with w keeps e from being parallel to it, so ul cannot be
  // zero. Direction (0, 0, 1) gives e = u = (1, 0, 0) and v = (0, 1, 0), the plain x-y plane.
  int least = 0;
  for (int a = 1; a < 3; ++a)
    if (std::fabs(w[a]) < std::fabs(w[least])) least = a;
  double e[3] = {0, 0, 0};
  e[least] = 1;
  // u = e − (e·w)w, normalised; v = w × u.
  double u[3] = {e[0] - w[least] * w[0], e[1] - w[least] * w[1], e[2] - w[least] * w[2]};
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& c : u) c /= ul;
  const double v[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2],
                       w[0] * u[1] - w[1] * u[0]};
  // Three values per point, the third left at 0, because pointInPolygon reads in strides of three.
  std::vector<double> polygon(static_cast<size_t>(n) * 3, 0.0);
  for (vtkIdType p = 0; p < n; ++p) {
    double d[3];
    outline->GetPoint(p, d);
    polygon[3 * p] = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
    polygon[3 * p + 1] = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
  }

  const T fill = convertElement<T>(value);
  for (int k = lo[2]; k <= hi[2]; ++k)
    for (int j = lo[1]; j <= hi[1]; ++j)
      for (int i = lo[0]; i <= hi[0]; ++i) {
        // The projection ignores the position along the direction; only the index box limits the
        // sweep that way.
        const double c[3] = {i * sp[0], j * sp[1], k * sp[2]};
        const double x = c[0] * u[0] + c[1] * u[1] + c[2] * u[2];
        const double y = c[0] * v[0] + c[1] * v[1] + c[2] * v[2];
        if (pointInPolygon(polygon.data(), static_cast<int>(n), x, y))
          voxels[(static_cast<int64_t>(k) * dims[1] + j) * dims[0] + i] = fill;
      }
}

// Picks the kernel for the mask's scalar type; a missing argument, a mask without a buffer or an
// unhandled type changes nothing.
void segmentTool::sweepOutline(vtkImageData* mask, vtkPoints* outline,
                               const float direction[3], bool apply, float value) {
  if (!mask || !outline || !direction) return;
  void* voxels = mask->GetScalarPointer(0, 0, 0);
  if (!voxels) return;
  dispatchScalar(mask->GetScalarType(), [&](auto tag) {
    using T = typename decltype(tag)::type;
    sweepOutlineForType(mask, static_cast<T*>(voxels), outline, direction, apply, value);
  });
}
