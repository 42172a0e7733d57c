#pragma once

namespace ge {

/// A two-component float vector; a plain value (no heap, trivially copyable).
class Vec2 {
 public:
  float x;
  float y;

  constexpr Vec2() : x(0.0f), y(0.0f) {}
  constexpr Vec2(float xx, float yy) : x(xx), y(yy) {}
  /// From an array of two floats.
  explicit Vec2(const float* array) : x(array[0]), y(array[1]) {}

  void set(float xx, float yy) { x = xx; y = yy; }
  void setZero() { x = y = 0.0f; }
  bool isZero() const { return x == 0.0f && y == 0.0f; }

  /// Unsigned angle between a and b in [0, pi].
  static float angle(const Vec2& a, const Vec2& b);
  /// Signed angle from this to other (counter-clockwise positive); results whose
  /// magnitude is below the float epsilon are returned as 0.
  float getAngle(const Vec2& other) const;

  float dot(const Vec2& v) const { return x * v.x + y * v.y; }
  float length() const;
  float lengthSquared() const { return x * x + y * y; }
  float distance(const Vec2& v) const;
  float distanceSquared(const Vec2& v) const;

  static void add(const Vec2& a, const Vec2& b, Vec2* dst);
  static void subtract(const Vec2& a, const Vec2& b, Vec2* dst);

  /// Per component: raised to min, then lowered to max.
  void clamp(const Vec2& min, const Vec2& max);
  static void clamp(const Vec2& v, const Vec2& min, const Vec2& max, Vec2* dst);

  /// Scales to unit length; a vector of length 1 or of length below 2e-37 is
  /// left unchanged.
  void normalize();
  Vec2 getNormalized() const;

  /// Rotates this about point by angle radians (counter-clockwise positive).
  void rotateAround(const Vec2& point, float angle);
  /// Returns this rotated about pivot by angle radians; this is unchanged.
  Vec2 rotatedAround(const Vec2& pivot, float angle) const;

  /// True when both components differ by less than the float epsilon.
  bool equals(const Vec2& v) const;
  /// True when v lies within variance of this on both axes (bounds inclusive).
  bool equalsWithin(const Vec2& v, float variance) const;

  /// Intersects the lines AB and CD. On success S and T (when not null) receive
  /// the parameters of the crossing point A + S(B - A) = C + T(D - C).
  /// @return false when the lines are parallel or either line is undefined.
  static bool linesIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D,
                             float* S = nullptr, float* T = nullptr);
  /// Parallel and distinct lines.
  static bool linesParallel(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
  /// The same line.
  static bool linesOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
  /// Collinear segments that share a stretch; start and end (when not null)
  /// receive its ends.
  static bool segmentsOverlap(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D,
                              Vec2* start = nullptr, Vec2* end = nullptr);
  /// Segments AB and CD cross (end points included).
  static bool segmentsIntersect(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);
  /// Crossing point of the lines AB and CD, or ZERO when they do not cross.
  static Vec2 intersectionPoint(const Vec2& A, const Vec2& B, const Vec2& C, const Vec2& D);

  Vec2 operator+(const Vec2& v) const { return Vec2(x + v.x, y + v.y); }
  Vec2 operator-(const Vec2& v) const { return Vec2(x - v.x, y - v.y); }
  Vec2 operator-() const { return Vec2(-x, -y); }
  Vec2 operator*(float s) const { return Vec2(x * s, y * s); }
  Vec2 operator/(float s) const { return Vec2(x / s, y / s); }
  Vec2& operator+=(const Vec2& v) { x += v.x; y += v.y; return *this; }
  Vec2& operator-=(const Vec2& v) { x -= v.x; y -= v.y; return *this; }
  Vec2& operator*=(float s) { x *= s; y *= s; return *this; }
  Vec2& operator/=(float s) { x /= s; y /= s; return *this; }
  bool operator==(const Vec2& v) const { return x == v.x && y == v.y; }
  bool operator!=(const Vec2& v) const { return !(*this == v); }

  /// (0, 0).
  static const Vec2 ZERO;
};

inline Vec2 operator*(float s, const Vec2& v) { return Vec2(v.x * s, v.y * s); }

}  // namespace ge
