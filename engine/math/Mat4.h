#pragma once

#include "engine/math/MathUtil.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"

namespace ge {

/// A 4x4 float matrix, column-major: the element in row r and column c is
/// m[c * 4 + r]; columns 0-2 are the images of the axes, column 3 the
/// translation. Default-constructed it is the identity. Operations that change
/// the matrix post-multiply (this = this x T, so T acts on points first).
/// A plain value (no heap, trivially copyable).
class Mat4 {
 public:
  float m[16];

  constexpr Mat4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
  /// Sixteen values given row by row (m11 is row 1, column 1), stored column-major.
  constexpr Mat4(float m11, float m12, float m13, float m14, float m21, float m22, float m23,
                 float m24, float m31, float m32, float m33, float m34, float m41, float m42,
                 float m43, float m44)
      : m{m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44} {}
  /// Sixteen floats in storage (column-major) order.
  explicit Mat4(const float* mat);
  /// Columns (xAxis, 0), (yAxis, 0), (zAxis, 0), (origin, 1).
  Mat4(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, const Vec3& origin);
  Mat4(const Mat4&) = default;
  Mat4& operator=(const Mat4&) = default;

  void set(float m11, float m12, float m13, float m14, float m21, float m22, float m23,
           float m24, float m31, float m32, float m33, float m34, float m41, float m42,
           float m43, float m44);
  void set(const float* mat);
  void set(const Mat4& mat) { *this = mat; }
  void set(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, const Vec3& origin);

  float getElement(int row, int column) const { return m[column * 4 + row]; }

  void setIdentity();
  void setZero();
  /// True when the sixteen floats are byte for byte those of IDENTITY (so a
  /// negative zero makes it false).
  bool equalsIdentity() const;

  /// Right-handed view matrix looking from eye at target.
  static void createLookAt(const Vec3& eye, const Vec3& target, const Vec3& up, Mat4* dst);
  static void createLookAt(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                           float targetZ, float upX, float upY, float upZ, Mat4* dst);
  /// Perspective projection to the clip range -1..1. fieldOfView is the full
  /// vertical angle in degrees. A field of view that is (close to) zero or a
  /// multiple of 180 degrees has no projection: dst then becomes the identity.
  static void createPerspective(float fieldOfView, float aspectRatio, float zNear, float zFar,
                                Mat4* dst);
  static void createOrthographic(float width, float height, float zNear, float zFar, Mat4* dst);
  static void createOrthographicOffCenter(float left, float right, float bottom, float top,
                                          float zNear, float zFar, Mat4* dst);
  /// Translation to objectPosition with the rotation that faces cameraPosition.
  static void createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition,
                              const Vec3& cameraUp, Mat4* dst);
  /// As above; cameraForward gives the facing when the camera is at the object.
  static void createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition,
                              const Vec3& cameraUp, const Vec3& cameraForward, Mat4* dst);
  static void createScale(const Vec3& scale, Mat4* dst);
  static void createScale(float xScale, float yScale, float zScale, Mat4* dst);
  static void createTranslation(const Vec3& translation, Mat4* dst);
  static void createTranslation(float xTranslation, float yTranslation, float zTranslation,
                                Mat4* dst);
  /// Rotation matrix of a unit quaternion.
  static void createRotation(const Quaternion& quat, Mat4* dst);
  /// Rotation of angle radians about axis (normalised unless unit or shorter than 1e-6).
  static void createRotation(const Vec3& axis, float angle, Mat4* dst);
  static void createRotationX(float angle, Mat4* dst);
  static void createRotationY(float angle, Mat4* dst);
  static void createRotationZ(float angle, Mat4* dst);

  void add(float scalar);
  void add(float scalar, Mat4* dst) const;
  void add(const Mat4& mat);
  static void add(const Mat4& m1, const Mat4& m2, Mat4* dst);
  void subtract(const Mat4& mat);
  static void subtract(const Mat4& m1, const Mat4& m2, Mat4* dst);

  /// Element-wise scaling.
  void multiply(float scalar);
  void multiply(float scalar, Mat4* dst) const;
  static void multiply(const Mat4& mat, float scalar, Mat4* dst);
  /// this = this x mat.
  void multiply(const Mat4& mat);
  /// dst = m1 x m2; dst may be m1 or m2.
  static void multiply(const Mat4& m1, const Mat4& m2, Mat4* dst);

  void negate();
  Mat4 getNegated() const;
  void transpose();
  Mat4 getTransposed() const;

  /// this = this x the rotation (each also with a destination).
  void rotate(const Quaternion& q);
  void rotate(const Quaternion& q, Mat4* dst) const;
  void rotate(const Vec3& axis, float angle);
  void rotate(const Vec3& axis, float angle, Mat4* dst) const;
  void rotateX(float angle);
  void rotateX(float angle, Mat4* dst) const;
  void rotateY(float angle);
  void rotateY(float angle, Mat4* dst) const;
  void rotateZ(float angle);
  void rotateZ(float angle, Mat4* dst) const;
  /// this = this x the scale matrix.
  void scale(float value);
  void scale(float value, Mat4* dst) const;
  void scale(float xScale, float yScale, float zScale);
  void scale(float xScale, float yScale, float zScale, Mat4* dst) const;
  void scale(const Vec3& s);
  void scale(const Vec3& s, Mat4* dst) const;
  /// this = this x the translation matrix.
  void translate(float x, float y, float z);
  void translate(float x, float y, float z, Mat4* dst) const;
  void translate(const Vec3& t);
  void translate(const Vec3& t, Mat4* dst) const;

  float determinant() const;
  /// Inverts this. @return false, leaving this unchanged, when |determinant| <= 2e-37.
  bool inverse();
  /// An inverted copy (an unchanged copy when singular).
  Mat4 getInversed() const;

  /// Splits into scale, rotation and translation; each output may be null.
  /// @return false when a rotation is asked for and a scale is below 2e-37;
  /// scale and translation are written before that test.
  bool decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const;
  bool getScale(Vec3* scale) const { return decompose(scale, nullptr, nullptr); }
  bool getRotation(Quaternion* rotation) const { return decompose(nullptr, rotation, nullptr); }
  /// Copies m[12..14]; nothing when translation is null.
  void getTranslation(Vec3* translation) const;

  void getRightVector(Vec3* dst) const;
  void getLeftVector(Vec3* dst) const;
  void getUpVector(Vec3* dst) const;
  void getDownVector(Vec3* dst) const;
  void getBackVector(Vec3* dst) const;
  void getForwardVector(Vec3* dst) const;

  /// dst = the first three components of this x (x, y, z, w).
  void transformVector(float x, float y, float z, float w, Vec3* dst) const {
    // Plain arithmetic on purpose: in loops over many vectors the compiler
    // turns it into 4-wide SSE code working on four vectors at a time, which
    // intrinsics (one vector per call) would prevent.
    const float rx = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
    const float ry = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
    const float rz = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
    dst->x = rx;
    dst->y = ry;
    dst->z = rz;
  }
  /// Directions (w = 0: the translation is ignored).
  void transformVector(Vec3* vector) const { transformVector(*vector, vector); }
  void transformVector(const Vec3& vector, Vec3* dst) const {
    transformVector(vector.x, vector.y, vector.z, 0.0f, dst);
  }
  /// Points (w = 1).
  void transformPoint(Vec3* point) const { transformPoint(*point, point); }
  void transformPoint(const Vec3& point, Vec3* dst) const {
    transformVector(point.x, point.y, point.z, 1.0f, dst);
  }
  /// The full product this x vector.
  void transformVector(Vec4* vector) const { transformVector(*vector, vector); }
  void transformVector(const Vec4& vector, Vec4* dst) const {
    MathUtil::transformVec4(m, &vector.x, &dst->x);
  }

  Mat4 operator+(const Mat4& mat) const { Mat4 r; add(*this, mat, &r); return r; }
  Mat4 operator-(const Mat4& mat) const { Mat4 r; subtract(*this, mat, &r); return r; }
  Mat4 operator-() const { return getNegated(); }
  Mat4 operator*(const Mat4& mat) const { Mat4 r; multiply(*this, mat, &r); return r; }
  Mat4 operator*(float s) const { Mat4 r; multiply(*this, s, &r); return r; }
  Mat4& operator+=(const Mat4& mat) { add(mat); return *this; }
  Mat4& operator-=(const Mat4& mat) { subtract(mat); return *this; }
  Mat4& operator*=(const Mat4& mat) { multiply(mat); return *this; }
  Mat4& operator*=(float s) { multiply(s); return *this; }

  /// The identity, stored as data.
  static const Mat4 IDENTITY;
};

inline void Mat4::multiply(const Mat4& m1, const Mat4& m2, Mat4* dst) {
  MathUtil::multiplyMatrix(m1.m, m2.m, dst->m);
}

inline void Mat4::multiply(const Mat4& mat) { multiply(*this, mat, this); }

inline void Mat4::add(const Mat4& m1, const Mat4& m2, Mat4* dst) {
  MathUtil::addMatrix(m1.m, m2.m, dst->m);
}

inline void Mat4::subtract(const Mat4& m1, const Mat4& m2, Mat4* dst) {
  MathUtil::subtractMatrix(m1.m, m2.m, dst->m);
}

inline void Mat4::multiply(const Mat4& mat, float scalar, Mat4* dst) {
  MathUtil::multiplyMatrix(mat.m, scalar, dst->m);
}

inline Mat4 Mat4::getNegated() const {
  Mat4 r;
  MathUtil::negateMatrix(m, r.m);
  return r;
}

}  // namespace ge
