#pragma once

namespace ge {

class Mat4;
class Vec3;

/// A rotation quaternion: vector part x, y, z first, scalar part w last.
/// Default-constructed it is the identity (0, 0, 0, 1). A plain value.
class Quaternion {
 public:
  float x;
  float y;
  float z;
  float w;

  constexpr Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
  constexpr Quaternion(float xx, float yy, float zz, float ww) : x(xx), y(yy), z(zz), w(ww) {}
  /// From an array of four floats x, y, z, w.
  explicit Quaternion(const float* array);
  /// The rotation of m (see Mat4::getRotation).
  explicit Quaternion(const Mat4& m);
  /// The rotation of angle radians about axis.
  Quaternion(const Vec3& axis, float angle);

  void set(float xx, float yy, float zz, float ww) { x = xx; y = yy; z = zz; w = ww; }
  void set(const float* array);
  void set(const Mat4& m);
  void set(const Vec3& axis, float angle);
  void set(const Quaternion& q) { *this = q; }

  /// (0, 0, 0, 1).
  static const Quaternion& identity();
  /// (0, 0, 0, 0).
  static const Quaternion& zero();

  bool equalsIdentity() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 1.0f; }
  bool equalsZero() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 0.0f; }
  void setIdentity() { set(0.0f, 0.0f, 0.0f, 1.0f); }

  /// The rotation of m into dst.
  static void createFromRotationMatrix(const Mat4& m, Quaternion* dst);
  /// The rotation of angle radians about axis (the axis is normalised first).
  static void createFromAxisAngle(const Vec3& axis, float angle, Quaternion* dst);

  void conjugate();
  Quaternion getConjugated() const;

  /// Inverts this. @return false, leaving this unchanged, when the squared
  /// length is below 1e-6.
  bool inverse();
  /// An inverted copy (unchanged when not invertible).
  Quaternion getInversed() const;

  /// this = this * q (Hamilton product).
  void multiply(const Quaternion& q);
  /// dst = q1 * q2 (Hamilton product); dst may be q1 or q2.
  static void multiply(const Quaternion& q1, const Quaternion& q2, Quaternion* dst);

  /// Scales to unit length; a quaternion of squared length 1 or of length below
  /// 1e-6 is left unchanged.
  void normalize();
  Quaternion getNormalized() const;

  /// Writes the normalised rotation axis to axis and returns the angle in radians.
  float toAxisAngle(Vec3* axis) const;

  /// (1 - t) q1 + t q2, not normalised; q1 at t = 0 and q2 at t = 1 exactly.
  static void lerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst);
  /// Fast spherical interpolation along the shorter arc; no trigonometry,
  /// divisions or square roots, and small length errors of the inputs are
  /// corrected. Returns q1 at t = 0 and q2 at t = 1 exactly.
  static void slerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst);
  /// Spherical quadrangle interpolation between q1 and q2 with control points
  /// s1 and s2.
  static void squad(const Quaternion& q1, const Quaternion& q2, const Quaternion& s1,
                    const Quaternion& s2, float t, Quaternion* dst);

  Quaternion operator*(const Quaternion& q) const;
  Quaternion& operator*=(const Quaternion& q) { multiply(q); return *this; }
  bool operator==(const Quaternion& q) const {
    return x == q.x && y == q.y && z == q.z && w == q.w;
  }
  bool operator!=(const Quaternion& q) const { return !(*this == q); }
};

}  // namespace ge
