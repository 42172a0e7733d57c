/*
 * Builds, combines, inverts and takes apart 4x4 float matrices stored by column: elements 0-2, 4-6
 * and 8-10 are the axes and 12-14 the translation. The create functions fill dst from scratch. The
 * rotate, scale and translate members build such a matrix in a temporary and multiply it on the
 * right, so the new step reaches a vector before the existing matrix does. The in-place forms pass
 * this as the destination as well, and so rely on the underlying routines accepting a destination
 * that is also an input.
 */
#include "engine/math/Mat4.h"

#include <cmath>
#include <cstring>

#include "engine/math/MathBase.h"

namespace ge {

const Mat4 Mat4::IDENTITY(1.0f, 0.0f, 0.0f, 0.0f,  //
                          0.0f, 1.0f, 0.0f, 0.0f,  //
                          0.0f, 0.0f, 1.0f, 0.0f,  //
                          0.0f, 0.0f, 0.0f, 1.0f);

Mat4::Mat4(const float* mat) { set(mat); }

Mat4::Mat4(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, const Vec3& origin) {
  set(xAxis, yAxis, zAxis, origin);
}

void Mat4::set(float m11, float m12, float m13, float m14, float m21, float m22, float m23,
               float m24, float m31, float m32, float m33, float m34, float m41, float m42,
               float m43, float m44) {
  *this = Mat4(m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44);
}

// mat must supply as many floats as m holds and must not overlap it, as memcpy requires.
void Mat4::set(const float* mat) { std::memcpy(m, mat, sizeof(m)); }

void Mat4::set(const Vec3& xAxis, const Vec3& yAxis, const Vec3& zAxis, const Vec3& origin) {
  // Each vector fills one column; the fourth elements 0, 0, 0, 1 make the matrix affine, so points
  // are translated and directions are not.
  const float v[16] = {xAxis.x, xAxis.y, xAxis.z, 0.0f, yAxis.x,  yAxis.y,  yAxis.z,  0.0f,
                       zAxis.x, zAxis.y, zAxis.z, 0.0f, origin.x, origin.y, origin.z, 1.0f};
  set(v);
}

void Mat4::setIdentity() { *this = IDENTITY; }

void Mat4::setZero() { std::memset(m, 0, sizeof(m)); }

// A bitwise test without tolerance, in which -0.0f differs from 0.0f: createRotationX(0) stores
// -0.0f in m[9] and so does not count as the identity.
bool Mat4::equalsIdentity() const { return std::memcmp(m, IDENTITY.m, sizeof(m)) == 0; }

void Mat4::createLookAt(const Vec3& eye, const Vec3& target, const Vec3& up, Mat4* dst) {
  createLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z, dst);
}

// Builds a view matrix, the inverse of the camera's placement in the world. Eye (0, 0, 5), target
// at the origin and up (0, 1, 0) give the unit axes and m[14] = -5, so the target lands 5 units
// down the negative z axis.
void Mat4::createLookAt(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                        float targetZ, float upX, float upY, float upZ, Mat4* dst) {
  const Vec3 eye(eyeX, eyeY, eyeZ);
  const Vec3 up = Vec3(upX, upY, upZ).getNormalized();
  // Points from the target back to the eye, because the view looks along negative z.
  Vec3 zaxis = eye - Vec3(targetX, targetY, targetZ);
  zaxis.normalize();
  Vec3 xaxis;
  // up must not be parallel to the view direction: the cross product would be zero and give no
  // side axis.
  Vec3::cross(up, zaxis, &xaxis);
  xaxis.normalize();
  Vec3 yaxis;
  Vec3::cross(zaxis, xaxis, &yaxis);
  yaxis.normalize();

  float* d = dst->m;
  // The axes are laid out as rows, not columns: the transpose of a pure rotation is its inverse.
  d[0] = xaxis.x; d[1] = yaxis.x; d[2] = zaxis.x; d[3] = 0.0f;
  d[4] = xaxis.y; d[5] = yaxis.y; d[6] = zaxis.y; d[7] = 0.0f;
  d[8] = xaxis.z; d[9] = yaxis.z; d[10] = zaxis.z; d[11] = 0.0f;
  // The eye position is projected on each axis and negated, so that the eye itself maps to the
  // origin.
  d[12] = -xaxis.dot(eye);
  d[13] = -yaxis.dot(eye);
  d[14] = -zaxis.dot(eye);
  d[15] = 1.0f;
}

void Mat4::createPerspective(float fieldOfView, float aspectRatio, float zNear, float zFar,
                             Mat4* dst) {
  // Converts degrees to radians and halves the angle: a field of view of 90 gives about 0.785,
  // whose tangent is 1, so f is 1.
  const float theta = fieldOfView * 0.0174532924f * 0.5f;
  // tan is undefined at odd multiples of 90 degrees and the projection is
  // degenerate at zero: dst is left as it was.
  if (std::fabs(std::fmod(theta, 1.57079637f)) < kMathTolerance) return;
  const float f = 1.0f / std::tan(theta);
  // zNear and zFar must differ, and aspectRatio must not be zero, since both are divided by
  // without a test.
  const float r = 1.0f / (zFar - zNear);
  dst->setZero();
  dst->m[0] = (1.0f / aspectRatio) * f;
  dst->m[5] = f;
  // Together with m[14] this sends the near plane to depth -1 and the far plane to 1. For zNear =
  // 1 and zFar = 3 the two are -2 and -3: z = -1 gives -1 / 1 and z = -3 gives 3 / 3.
  dst->m[10] = -(zNear + zFar) * r;
  // Makes the resulting w equal to -z, the distance in front of the camera, which the later
  // perspective division uses.
  dst->m[11] = -1.0f;
  dst->m[14] = -2.0f * zFar * zNear * r;
}

void Mat4::createOrthographic(float width, float height, float zNear, float zFar, Mat4* dst) {
  const float halfWidth = width / 2.0f, halfHeight = height / 2.0f;
  createOrthographicOffCenter(-halfWidth, halfWidth, -halfHeight, halfHeight, zNear, zFar, dst);
}

void Mat4::createOrthographicOffCenter(float left, float right, float bottom, float top,
                                       float zNear, float zFar, Mat4* dst) {
  // Maps each range linearly to -1..1, so the two bounds of a range must differ. With left = 0 and
  // right = 800, m[0] is 0.0025 and m[12] is -1, which puts x = 400 at 0.
  dst->setZero();
  dst->m[0] = 2.0f / (right - left);
  dst->m[5] = 2.0f / (top - bottom);
  // The reversed difference flips the z axis: the plane at z = -zNear goes to -1 and the one at z
  // = -zFar to 1.
  dst->m[10] = 2.0f / (zNear - zFar);
  dst->m[12] = (left + right) / (left - right);
  dst->m[13] = (bottom + top) / (bottom - top);
  dst->m[14] = (zNear + zFar) / (zNear - zFar);
  dst->m[15] = 1.0f;
}

namespace {

// Places an object at its position and turns it about that point to the camera. cameraForward may
// be null; it only serves when camera and object nearly coincide and their difference gives no
// direction.
void billboard(const Vec3& objectPosition, const Vec3& cameraPosition, const Vec3& cameraUp,
               const Vec3* cameraForward, Mat4* dst) {
  const Vec3 delta = cameraPosition - objectPosition;
  // Compares the squared distance with the tolerance, which spares a square root.
  const bool far = delta.lengthSquared() > kMathTolerance;
  dst->setIdentity();
  // The position is written before the early return below, so a camera at the object still yields
  // a plain translation.
  dst->m[12] = objectPosition.x;
  dst->m[13] = objectPosition.y;
  dst->m[14] = objectPosition.z;
  if (!cameraForward && !far) return;  // camera at the object: no facing known
  // Without a usable distance the target is one step against the camera's forward direction, as if
  // the camera stood there.
  const Vec3 target = far ? cameraPosition : objectPosition - *cameraForward;
  Mat4 look;
  Mat4::createLookAt(objectPosition, target, cameraUp, &look);
  // createLookAt returns a view rotation, so its 3x3 part is copied transposed to get the object's
  // own orientation. The local negative z axis ends up pointing at the camera.
  dst->m[0] = look.m[0];
  dst->m[1] = look.m[4];
  dst->m[2] = look.m[8];
  dst->m[4] = look.m[1];
  dst->m[5] = look.m[5];
  dst->m[6] = look.m[9];
  dst->m[8] = look.m[2];
  dst->m[9] = look.m[6];
  dst->m[10] = look.m[10];
}

}  // namespace

void Mat4::createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition,
                           const Vec3& cameraUp, Mat4* dst) {
  billboard(objectPosition, cameraPosition, cameraUp, nullptr, dst);
}

void Mat4::createBillboard(const Vec3& objectPosition, const Vec3& cameraPosition,
                           const Vec3& cameraUp, const Vec3& cameraForward, Mat4* dst) {
  billboard(objectPosition, cameraPosition, cameraUp, &cameraForward, dst);
}

void Mat4::createScale(const Vec3& scale, Mat4* dst) { createScale(scale.x, scale.y, scale.z, dst); }

void Mat4::createScale(float xScale, float yScale, float zScale, Mat4* dst) {
  *dst = IDENTITY;
  dst->m[0] = xScale;
  dst->m[5] = yScale;
  dst->m[10] = zScale;
}

void Mat4::createTranslation(const Vec3& translation, Mat4* dst) {
  createTranslation(translation.x, translation.y, translation.z, dst);
}

void Mat4::createTranslation(float xTranslation, float yTranslation, float zTranslation,
                             Mat4* dst) {
  *dst = IDENTITY;
  dst->m[12] = xTranslation;
  dst->m[13] = yTranslation;
  dst->m[14] = zTranslation;
}

// Expects a unit quaternion; other lengths distort the result, and (0, 0, 0, 0) gives the
// identity. For z = w = 0.7071, zz2 and wz2 are about 1, so d[0] = 0, d[1] = 1 and d[4] = -1: a
// quarter turn that carries x to y.
void Mat4::createRotation(const Quaternion& q, Mat4* dst) {
  const float x2 = q.x + q.x, y2 = q.y + q.y, z2 = q.z + q.z;
  const float xx2 = q.x * x2, yy2 = q.y * y2, zz2 = q.z * z2;
  const float xy2 = q.x * y2, xz2 = q.x * z2, yz2 = q.y * z2;
  const float wx2 = q.w * x2, wy2 = q.w * y2, wz2 = q.w * z2;
  float* d = dst->m;
  d[0] = 1.0f - yy2 - zz2; d[1] = xy2 + wz2; d[2] = xz2 - wy2; d[3] = 0.0f;
  d[4] = xy2 - wz2; d[5] = 1.0f - xx2 - zz2; d[6] = yz2 + wx2; d[7] = 0.0f;
  d[8] = xz2 + wy2; d[9] = yz2 - wx2; d[10] = 1.0f - xx2 - yy2; d[11] = 0.0f;
  d[12] = 0.0f; d[13] = 0.0f; d[14] = 0.0f; d[15] = 1.0f;
}

void Mat4::createRotation(const Vec3& axis, float angle, Mat4* dst) {
  float x = axis.x, y = axis.y, z = axis.z;
  const float n2 = x * x + y * y + z * z;
  // An exact unit axis skips the square root and the divisions; an axis too short to divide by is
  // used as it stands.
  if (n2 != 1.0f) {
    const float n = std::sqrt(n2);
    if (n > kMathTolerance) {
      x /= n;
      y /= n;
      z /= n;
    }
  }
  // Axis-angle formula, angle in radians. With axis z and a quarter turn, t is 1 and s is 1, so
  // d[1] = 1 and x goes to y.
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  float* d = dst->m;
  d[0] = t * x * x + c; d[1] = t * x * y + s * z; d[2] = t * x * z - s * y; d[3] = 0.0f;
  d[4] = t * x * y - s * z; d[5] = t * y * y + c; d[6] = t * y * z + s * x; d[7] = 0.0f;
  d[8] = t * x * z + s * y; d[9] = t * y * z - s * x; d[10] = t * z * z + c; d[11] = 0.0f;
  d[12] = 0.0f; d[13] = 0.0f; d[14] = 0.0f; d[15] = 1.0f;
}

void Mat4::createRotationX(float angle, Mat4* dst) {
  const float c = std::cos(angle), s = std::sin(angle);
  *dst = IDENTITY;
  dst->m[5] = c;
  dst->m[6] = s;
  dst->m[9] = -s;
  dst->m[10] = c;
}

void Mat4::createRotationY(float angle, Mat4* dst) {
  const float c = std::cos(angle), s = std::sin(angle);
  *dst = IDENTITY;
  // The minus sign sits on m[2], unlike in the X and Z versions, because a positive turn about y
  // carries z towards x.
  dst->m[0] = c;
  dst->m[2] = -s;
  dst->m[8] = s;
  dst->m[10] = c;
}

void Mat4::createRotationZ(float angle, Mat4* dst) {
  const float c = std::cos(angle), s = std::sin(angle);
  *dst = IDENTITY;
  dst->m[0] = c;
  dst->m[1] = s;
  dst->m[4] = -s;
  dst->m[5] = c;
}

void Mat4::add(float scalar) { add(scalar, this); }

void Mat4::add(float scalar, Mat4* dst) const { MathUtil::addMatrix(m, scalar, dst->m); }

void Mat4::add(const Mat4& mat) { add(*this, mat, this); }

void Mat4::subtract(const Mat4& mat) { subtract(*this, mat, this); }

void Mat4::multiply(float scalar) { multiply(*this, scalar, this); }

void Mat4::multiply(float scalar, Mat4* dst) const { multiply(*this, scalar, dst); }

void Mat4::negate() { MathUtil::negateMatrix(m, m); }

// The same array is source and destination, so this relies on transposeMatrix not overwriting an
// element whose old value it still needs.
void Mat4::transpose() { MathUtil::transposeMatrix(m, m); }

Mat4 Mat4::getTransposed() const {
  Mat4 r;
  MathUtil::transposeMatrix(m, r.m);
  return r;
}

void Mat4::rotate(const Quaternion& q) { rotate(q, this); }

void Mat4::rotate(const Quaternion& q, Mat4* dst) const {
  Mat4 r;
  createRotation(q, &r);
  multiply(*this, r, dst);
}

void Mat4::rotate(const Vec3& axis, float angle) { rotate(axis, angle, this); }

void Mat4::rotate(const Vec3& axis, float angle, Mat4* dst) const {
  Mat4 r;
  createRotation(axis, angle, &r);
  multiply(*this, r, dst);
}

void Mat4::rotateX(float angle) { rotateX(angle, this); }

void Mat4::rotateX(float angle, Mat4* dst) const {
  Mat4 r;
  createRotationX(angle, &r);
  multiply(*this, r, dst);
}

void Mat4::rotateY(float angle) { rotateY(angle, this); }

void Mat4::rotateY(float angle, Mat4* dst) const {
  Mat4 r;
  createRotationY(angle, &r);
  multiply(*this, r, dst);
}

void Mat4::rotateZ(float angle) { rotateZ(angle, this); }

void Mat4::rotateZ(float angle, Mat4* dst) const {
  Mat4 r;
  createRotationZ(angle, &r);
  multiply(*this, r, dst);
}

void Mat4::scale(float value) { scale(value, value, value, this); }

void Mat4::scale(float value, Mat4* dst) const { scale(value, value, value, dst); }

void Mat4::scale(float xScale, float yScale, float zScale) { scale(xScale, yScale, zScale, this); }

// Multiplying on the right scales the three axis columns and leaves the translation column alone.
void Mat4::scale(float xScale, float yScale, float zScale, Mat4* dst) const {
  Mat4 s;
  createScale(xScale, yScale, zScale, &s);
  multiply(*this, s, dst);
}

void Mat4::scale(const Vec3& s) { scale(s.x, s.y, s.z, this); }

void Mat4::scale(const Vec3& s, Mat4* dst) const { scale(s.x, s.y, s.z, dst); }

void Mat4::translate(float x, float y, float z) { translate(x, y, z, this); }

// The offset is measured along this matrix's own axes: if it already scales by 2, translate(3, 0,
// 0) moves the origin by 6.
void Mat4::translate(float x, float y, float z, Mat4* dst) const {
  Mat4 t;
  createTranslation(x, y, z, &t);
  multiply(*this, t, dst);
}

void Mat4::translate(const Vec3& t) { translate(t.x, t.y, t.z, this); }

void Mat4::translate(const Vec3& t, Mat4* dst) const { translate(t.x, t.y, t.z, dst); }

namespace {

// The twelve 2x2 sub-determinants of the upper (a) and lower (b) row pairs.
struct SubDeterminants {
  float a0, a1, a2, a3, a4, a5;
  float b0, b1, b2, b3, b4, b5;
  explicit SubDeterminants(const float* m)
      : a0(m[0] * m[5] - m[1] * m[4]),
        a1(m[0] * m[6] - m[2] * m[4]),
        a2(m[0] * m[7] - m[3] * m[4]),
        a3(m[1] * m[6] - m[2] * m[5]),
        a4(m[1] * m[7] - m[3] * m[5]),
        a5(m[2] * m[7] - m[3] * m[6]),
        b0(m[8] * m[13] - m[9] * m[12]),
        b1(m[8] * m[14] - m[10] * m[12]),
        b2(m[8] * m[15] - m[11] * m[12]),
        b3(m[9] * m[14] - m[10] * m[13]),
        b4(m[9] * m[15] - m[11] * m[13]),
        b5(m[10] * m[15] - m[11] * m[14]) {}
  float determinant() const {
    // Expands the determinant over pairs: each a is multiplied by the b built from the two
    // remaining indices, with the sign of that arrangement. For the identity only a0 * b5 = 1
    // survives.
    return a0 * b5 - a1 * b4 + a2 * b3 + a3 * b2 - a4 * b1 + a5 * b0;
  }
};

}  // namespace

float Mat4::determinant() const { return SubDeterminants(m).determinant(); }

// Inverts by the adjugate divided by the determinant, reusing the twelve sub-determinants for
// both.
bool Mat4::inverse() {
  const SubDeterminants s(m);
  const float det = s.determinant();
  // On failure the matrix is left unchanged. The determinant shrinks with the cube of a uniform
  // scale (0.01 gives 0.000001), so a very small scale can be refused as well as a flattened
  // matrix.
  if (std::fabs(det) <= kMathTinyLength) return false;

  // The cofactors go to a separate matrix because every one of them still reads the original
  // elements; m is overwritten only by the final multiply.
  Mat4 adj;
  float* r = adj.m;
  r[0] = m[5] * s.b5 - m[6] * s.b4 + m[7] * s.b3;
  r[1] = -m[1] * s.b5 + m[2] * s.b4 - m[3] * s.b3;
  r[2] = m[13] * s.a5 - m[14] * s.a4 + m[15] * s.a3;
  r[3] = -m[9] * s.a5 + m[10] * s.a4 - m[11] * s.a3;
  r[4] = -m[4] * s.b5 + m[6] * s.b2 - m[7] * s.b1;
  r[5] = m[0] * s.b5 - m[2] * s.b2 + m[3] * s.b1;
  r[6] = -m[12] * s.a5 + m[14] * s.a2 - m[15] * s.a1;
  r[7] = m[8] * s.a5 - m[10] * s.a2 + m[11] * s.a1;
  r[8] = m[4] * s.b4 - m[5] * s.b2 + m[7] * s.b0;
  r[9] = -m[0] * s.b4 + m[1] * s.b2 - m[3] * s.b0;
  r[10] = m[12] * s.a4 - m[13] * s.a2 + m[15] * s.a0;
  r[11] = -m[8] * s.a4 + m[9] * s.a2 - m[11] * s.a0;
  r[12] = -m[4] * s.b3 + m[5] * s.b1 - m[6] * s.b0;
  r[13] = m[0] * s.b3 - m[1] * s.b1 + m[2] * s.b0;
  r[14] = -m[12] * s.a3 + m[13] * s.a1 - m[14] * s.a0;
  r[15] = m[8] * s.a3 - m[9] * s.a1 + m[10] * s.a0;
  multiply(adj, 1.0f / det, this);
  return true;
}

Mat4 Mat4::getInversed() const {
  Mat4 r(*this);
  // The return value is dropped: a matrix that cannot be inverted comes back as an unchanged copy.
  // Callers who must know use inverse() itself.
  r.inverse();
  return r;
}

// Splits the matrix into translation, scale and rotation, assuming it was composed of just these,
// without shear. Any output may be null. On a false return translation and scale have already been
// written, while rotation is untouched.
bool Mat4::decompose(Vec3* scale, Quaternion* rotation, Vec3* translation) const {
  if (translation) translation->set(m[12], m[13], m[14]);
  if (!scale && !rotation) return true;

  Vec3 xaxis(m[0], m[1], m[2]);
  Vec3 yaxis(m[4], m[5], m[6]);
  Vec3 zaxis(m[8], m[9], m[10]);
  const float scaleX = xaxis.length();
  const float scaleY = yaxis.length();
  float scaleZ = zaxis.length();
  // A negative determinant means a mirror, which no rotation can express, so the sign is put on z.
  // A mirror in x alone thus comes back as scale (1, 1, -1) with a half turn about y.
  if (determinant() < 0) scaleZ = -scaleZ;
  if (scale) scale->set(scaleX, scaleY, scaleZ);
  if (!rotation) return true;

  // A vanishing axis has no direction left to divide out, so no rotation can be recovered.
  if (scaleX < kMathTinyLength || scaleY < kMathTinyLength || std::fabs(scaleZ) < kMathTinyLength)
    return false;

  xaxis /= scaleX;
  yaxis /= scaleY;
  zaxis /= scaleZ;

  // 4w^2 = trace; 4x^2 = 1 + xx - yy - zz and so on. Dividing by a small w
  // loses all precision near half turns, so the trace form is computed only
  // when w is the largest component; otherwise the largest of x, y, z leads.
  // A trace above the tolerance still gives the quaternion with w > 0.
  const float trace = xaxis.x + yaxis.y + zaxis.z + 1.0f;
  const bool positiveW = trace > kMathTolerance;
  // 4w^2 - 4x^2 equals 2 (yy + zz), so each sum compares w with one of x, y and z in size.
  const bool wLargest =
      yaxis.y + zaxis.z >= 0.0f && xaxis.x + zaxis.z >= 0.0f && xaxis.x + yaxis.y >= 0.0f;
  if (positiveW && wLargest) {
    // s is 1 / (4w), hence 0.25 / s is w itself. For the identity the trace is 4, s is 0.25 and w
    // is 1.
    const float s = 0.5f / std::sqrt(trace);
    rotation->w = 0.25f / s;
    rotation->x = (yaxis.z - zaxis.y) * s;
    rotation->y = (zaxis.x - xaxis.z) * s;
    rotation->z = (xaxis.y - yaxis.x) * s;
  } else if (xaxis.x > yaxis.y && xaxis.x > zaxis.z) {
    // Here s is 1 / (4x): sums of mirrored elements give y and z, and their difference gives w. A
    // half turn about x has diagonal 1, -1, -1, so s = 0.25, x = 1 and w = 0.
    const float s = 0.5f / std::sqrt(1.0f + xaxis.x - yaxis.y - zaxis.z);
    rotation->w = (yaxis.z - zaxis.y) * s;
    rotation->x = 0.25f / s;
    rotation->y = (yaxis.x + xaxis.y) * s;
    rotation->z = (zaxis.x + xaxis.z) * s;
  } else if (yaxis.y > zaxis.z) {
    const float s = 0.5f / std::sqrt(1.0f + yaxis.y - xaxis.x - zaxis.z);
    rotation->w = (zaxis.x - xaxis.z) * s;
    rotation->x = (yaxis.x + xaxis.y) * s;
    rotation->y = 0.25f / s;
    rotation->z = (zaxis.y + yaxis.z) * s;
  } else {
    // Reached when z leads, and also on ties that the strict comparisons above let through.
    const float s = 0.5f / std::sqrt(1.0f + zaxis.z - xaxis.x - yaxis.y);
    rotation->w = (xaxis.y - yaxis.x) * s;
    rotation->x = (zaxis.x + xaxis.z) * s;
    rotation->y = (zaxis.y + yaxis.z) * s;
    rotation->z = 0.25f / s;
  }
  // q and -q are the same rotation. The three branches led by x, y or z make that component
  // positive and may leave w negative, so all four signs are flipped; near a half turn, where w is
  // about 0, the sign is left alone.
  if (positiveW && rotation->w < 0.0f) {
    rotation->x = -rotation->x;
    rotation->y = -rotation->y;
    rotation->z = -rotation->z;
    rotation->w = -rotation->w;
  }
  return true;
}

void Mat4::getTranslation(Vec3* translation) const {
  if (translation) translation->set(m[12], m[13], m[14]);
}

// The direction getters return the raw column, so its length is the scale on that axis and not
// necessarily 1.
void Mat4::getRightVector(Vec3* dst) const { dst->set(m[0], m[1], m[2]); }

void Mat4::getLeftVector(Vec3* dst) const { dst->set(-m[0], -m[1], -m[2]); }

void Mat4::getUpVector(Vec3* dst) const { dst->set(m[4], m[5], m[6]); }

void Mat4::getDownVector(Vec3* dst) const { dst->set(-m[4], -m[5], -m[6]); }

void Mat4::getBackVector(Vec3* dst) const { dst->set(m[8], m[9], m[10]); }

// Forward is negative z, the same convention by which createLookAt points its z axis away from the
// target.
void Mat4::getForwardVector(Vec3* dst) const { dst->set(-m[8], -m[9], -m[10]); }

}  // namespace ge
