#pragma once

namespace ge {

/// A four-component float vector: the argument and result of the full
/// matrix-vector product. A plain value.
class Vec4 {
 public:
  float x;
  float y;
  float z;
  float w;

  constexpr Vec4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}
  constexpr Vec4(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
  /// From an array of four floats.
  explicit Vec4(const float* array) : x(array[0]), y(array[1]), z(array[2]), w(array[3]) {}

  void set(float xx, float yy, float zz, float ww) { x = xx; y = yy; z = zz; w = ww; }
  bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  bool operator!=(const Vec4& v) const { return !(*this == v); }
};

}  // namespace ge
