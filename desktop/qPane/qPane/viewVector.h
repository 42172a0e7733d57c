/*
 * Helpers for 3-vectors held in plain arrays; distance and normalize both build on dot.
 */
#pragma once
// Small 3-vector helpers of the views (plain double[3]).
#include <cmath>

namespace viewvec {

// The result is built in locals and stored last, so out may be the same array as a or b.
inline void cross(const double a[3], const double b[3], double out[3]) {
  const double x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2],
               z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
inline double dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double distance(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(dot(d, d));
}
inline void normalize(double v[3]) {
  const double n = std::sqrt(dot(v, v));
  // A zero vector is left as it is, which avoids dividing by zero.
  if (n > 0) v[0] /= n, v[1] /= n, v[2] /= n;
}
/// out = a + s b.
inline void add_scaled(const double a[3], double s, const double b[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = a[i] + s * b[i];
}

}  // namespace viewvec
