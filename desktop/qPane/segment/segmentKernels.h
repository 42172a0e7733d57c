#pragma once
// The segmentation tool's element types: the run-time switch over VTK scalar types and
// the conversions between elements. Included by the tool's sources only.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <vtkType.h>

namespace segment_internal {

template <class T>
struct Tag {
  using type = T;
};

/// Calls f(Tag<Element>{}) for the element type of VTK scalar type `code`; false (and no
/// call) for a type the tool does not handle. long long and the id type share one row.
template <class F>
bool dispatchScalar(int code, F&& f) {
  switch (code) {
    case VTK_DOUBLE: f(Tag<double>{}); return true;
    case VTK_FLOAT: f(Tag<float>{}); return true;
    case VTK_LONG_LONG:
    case VTK_ID_TYPE: f(Tag<long long>{}); return true;
    case VTK_UNSIGNED_LONG_LONG: f(Tag<unsigned long long>{}); return true;
    case VTK_LONG: f(Tag<long>{}); return true;
    case VTK_UNSIGNED_LONG: f(Tag<unsigned long>{}); return true;
    case VTK_INT: f(Tag<int>{}); return true;
    case VTK_UNSIGNED_INT: f(Tag<unsigned int>{}); return true;
    case VTK_SHORT: f(Tag<short>{}); return true;
    case VTK_UNSIGNED_SHORT: f(Tag<unsigned short>{}); return true;
    case VTK_CHAR: f(Tag<char>{}); return true;
    case VTK_SIGNED_CHAR: f(Tag<signed char>{}); return true;
    case VTK_UNSIGNED_CHAR: f(Tag<unsigned char>{}); return true;
    default: return false;
  }
}

/// Integer to integer keeps the value modulo the target width; floating point to integer
/// truncates toward zero and saturates at the target's range (NaN gives 0); anything to
/// floating point takes the nearest value.
template <class T, class S>
inline T convertElement(S v) {
  if constexpr (std::is_floating_point_v<S> && std::is_integral_v<T>) {
    if (!(v == v)) return 0;
    constexpr S lo = static_cast<S>(std::numeric_limits<T>::min());
    constexpr S hi = static_cast<S>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  } else {
    return static_cast<T>(v);
  }
}

/// The index of a coordinate's voxel, truncated toward zero: false when it lies outside
/// 0 to n − 1 (also for a zero spacing or a non-finite coordinate).
inline bool voxelIndex(double coord, double spacing, int n, int& index) {
  const double q = coord / spacing + 0.5;
  if (!(q > -1.0 && q < static_cast<double>(n))) return false;
  index = static_cast<int>(q);
  return true;
}

/// Truncates toward zero to int, clamping first in double so that no value overflows.
inline int clampedTrunc(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace segment_internal
