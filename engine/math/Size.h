#pragma once

#include "engine/math/Vec2.h"

namespace ge {

/// Width and height in floats; a plain value.
class Size {
 public:
  float width;
  float height;

  constexpr Size() : width(0.0f), height(0.0f) {}
  constexpr Size(float w, float h) : width(w), height(h) {}
  /// width = point.x, height = point.y.
  explicit Size(const Vec2& point) : width(point.x), height(point.y) {}

  Size& operator=(const Vec2& point) { setSize(point.x, point.y); return *this; }
  void setSize(float w, float h) { width = w; height = h; }

  Size operator+(const Size& s) const { return Size(width + s.width, height + s.height); }
  Size operator-(const Size& s) const { return Size(width - s.width, height - s.height); }
  Size operator*(float a) const { return Size(width * a, height * a); }
  /// No check for zero.
  Size operator/(float a) const { return Size(width / a, height / a); }

  /// Both components differ by less than the float epsilon.
  bool equals(const Size& s) const;

  /// (0, 0).
  static const Size ZERO;
};

}  // namespace ge
