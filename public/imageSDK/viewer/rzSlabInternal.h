#pragma once
// Slab combination shared by the plane and reslice filters.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "public/imageSDK/viewer/rzImagePlane.h"

namespace rzImageSDK {
namespace slab {

/// The value written for v: rounded to nearest and saturated for integer types.
template <typename T>
inline T store(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    v = std::floor(v + 0.5);
    if (v < lo) return std::numeric_limits<T>::lowest();
    if (v > hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  }
}

/// Running minimum, maximum and sum of the samples of one output pixel.
struct Accumulator {
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  double sum = 0.0;
  int count = 0;

  void add(double v) {
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
    sum += v;
    ++count;
  }
  /// The slab value by mode; `background` when no sample was added.
  double result(int mode, double background) const {
    if (count == 0) return background;
    switch (mode) {
      case kSlabMin:
        return minimum;
      case kSlabMax:
        return maximum;
      case kSlabSum:
        return sum;
      default:
        return sum / count;
    }
  }
};

/// The value shown outside the data: the type's lowest value for signed 16-bit data, 0
/// otherwise.
template <typename T>
inline double background() {
  if constexpr (std::is_same_v<T, int16_t>) return -32768.0;
  return 0.0;
}

}  // namespace slab
}  // namespace rzImageSDK
