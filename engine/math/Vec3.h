#pragma once

namespace ge {

/// A three-component float vector; a plain value (no heap, trivially copyable).
class Vec3 {
 public:
  float x;
  float y;
  float z;

  constexpr Vec3() : x(0.0f), y(0.0f), z(0.0f) {}
  constexpr Vec3(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}
  /// From an array of three floats.
  explicit Vec3(const float* array) : x(array[0]), y(array[1]), z(array[2]) {}
  /// The vector from p1 to p2.
  Vec3(const Vec3& p1, const Vec3& p2) : x(p2.x - p1.x), y(p2.y - p1.y), z(p2.z - p1.z) {}
  Vec3(const Vec3&) = default;
  Vec3& operator=(const Vec3&) = default;

  void set(float xx, float yy, float zz) { x = xx; y = yy; z = zz; }
  void setZero() { x = y = z = 0.0f; }
  bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }

  /// From a 0xRRGGBB integer: each channel divided by 255.
  static Vec3 fromColor(unsigned int color);

  /// Unsigned angle between a and b in [0, pi].
  static float angle(const Vec3& a, const Vec3& b);

  float dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }
  static float dot(const Vec3& a, const Vec3& b) { return a.dot(b); }

  static void add(const Vec3& a, const Vec3& b, Vec3* dst);
  static void subtract(const Vec3& a, const Vec3& b, Vec3* dst);

  /// Per component: raised to min, then lowered to max.
  void clamp(const Vec3& min, const Vec3& max);
  static void clamp(const Vec3& v, const Vec3& min, const Vec3& max, Vec3* dst);

  /// this = this x v.
  void cross(const Vec3& v);
  /// dst = a x b.
  static void cross(const Vec3& a, const Vec3& b, Vec3* dst);

  float length() const;
  float lengthSquared() const { return x * x + y * y + z * z; }
  float distance(const Vec3& v) const;
  float distanceSquared(const Vec3& v) const;

  /// Scales to unit length; a vector of length 1 or of length below 2e-37 is
  /// left unchanged.
  void normalize();
  Vec3 getNormalized() const;

  /// this += (target - this) * elapsedTime / (elapsedTime + responseTime) when
  /// elapsedTime > 0; otherwise nothing.
  void smooth(const Vec3& target, float elapsedTime, float responseTime);

  Vec3 operator+(const Vec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
  Vec3 operator-(const Vec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
  Vec3 operator-() const { return Vec3(-x, -y, -z); }
  Vec3 operator*(float s) const { return Vec3(x * s, y * s, z * s); }
  Vec3 operator/(float s) const { return Vec3(x / s, y / s, z / s); }
  Vec3& operator+=(const Vec3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  Vec3& operator-=(const Vec3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  Vec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
  bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const Vec3& v) const { return !(*this == v); }
};

inline Vec3 operator*(float s, const Vec3& v) { return Vec3(v.x * s, v.y * s, v.z * s); }

}  // namespace ge
