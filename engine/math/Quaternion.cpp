/*
 * Implements rotations held as four floats, with w as the scalar part. Matrix and axis-angle
 * construction goes through set to the static builders, and the copying variants run the in-place
 * operation on a copy. Of the interpolators, lerp blends components, slerp takes the shorter arc
 * with polynomials instead of trigonometry, and squad chains three trigonometric slerps.
 */
#include "engine/math/Quaternion.h"

#include <cmath>

#include "engine/math/Mat4.h"
#include "engine/math/MathBase.h"
#include "engine/math/Vec3.h"

namespace ge {

namespace {

float dot4(const Quaternion& a, const Quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Spherical interpolation used by squad: no shortest-path sign flip.
Quaternion slerpForSquad(const Quaternion& p, const Quaternion& q, float t) {
  const float c = dot4(p, q);
  // Rounding can push the dot product of unit quaternions past 1, where acos gives NaN; at exactly
  // 1 the sine below would be a zero divisor.
  if (std::fabs(c) >= 1.0f) return p;
  const float omega = std::acos(c);
  const float s = std::sqrt(1.0f - c * c);
  if (std::fabs(s) <= kMathSquadSine) return p;
  const float r1 = std::sin((1.0f - t) * omega) / s;
  const float r2 = std::sin(t * omega) / s;
  return Quaternion(p.x * r1 + q.x * r2, p.y * r1 + q.y * r2, p.z * r1 + q.z * r2,
                    p.w * r1 + q.w * r2);
}

}  // namespace

Quaternion::Quaternion(const float* array) { set(array); }

Quaternion::Quaternion(const Mat4& m) { set(m); }

Quaternion::Quaternion(const Vec3& axis, float angle) { set(axis, angle); }

void Quaternion::set(const float* array) {
  x = array[0];
  y = array[1];
  z = array[2];
  w = array[3];
}

void Quaternion::set(const Mat4& m) { createFromRotationMatrix(m, this); }

void Quaternion::set(const Vec3& axis, float angle) { createFromAxisAngle(axis, angle, this); }

const Quaternion& Quaternion::identity() {
  static const Quaternion kIdentity(0.0f, 0.0f, 0.0f, 1.0f);
  return kIdentity;
}

const Quaternion& Quaternion::zero() {
  static const Quaternion kZero(0.0f, 0.0f, 0.0f, 0.0f);
  return kZero;
}

void Quaternion::createFromRotationMatrix(const Mat4& m, Quaternion* dst) { m.getRotation(dst); }

void Quaternion::createFromAxisAngle(const Vec3& axis, float angle, Quaternion* dst) {
  // Half the angle goes in because a rotation applies the quaternion twice: 90 degrees about z
  // gives (0, 0, 0.707, 0.707).
  const float half = angle * 0.5f;
  const float s = std::sin(half);
  const Vec3 n = axis.getNormalized();
  dst->x = n.x * s;
  dst->y = n.y * s;
  dst->z = n.z * s;
  dst->w = std::cos(half);
}

void Quaternion::conjugate() {
  x = -x;
  y = -y;
  z = -z;
}

Quaternion Quaternion::getConjugated() const {
  Quaternion q(*this);
  q.conjugate();
  return q;
}

bool Quaternion::inverse() {
  const float n = x * x + y * y + z * z + w * w;
  if (n == 1.0f) {
    conjugate();
    return true;
  }
  // n is the squared length, so lengths under about 0.001 are refused and left unchanged.
  // normalize compares the length itself and still accepts 0.0005.
  if (n < kMathTolerance) return false;
  x = -x / n;
  y = -y / n;
  z = -z / n;
  w = w / n;
  return true;
}

Quaternion Quaternion::getInversed() const {
  Quaternion q(*this);
  q.inverse();
  return q;
}

void Quaternion::multiply(const Quaternion& q) { multiply(*this, q, this); }

void Quaternion::multiply(const Quaternion& q1, const Quaternion& q2, Quaternion* dst) {
  // All four components are computed before dst is written, since the in-place multiply passes
  // this as both q1 and dst. As rotations, q2 acts first, then q1.
  const float rx = q1.w * q2.x + q1.x * q2.w + q1.y * q2.z - q1.z * q2.y;
  const float ry = q1.w * q2.y - q1.x * q2.z + q1.y * q2.w + q1.z * q2.x;
  const float rz = q1.w * q2.z + q1.x * q2.y - q1.y * q2.x + q1.z * q2.w;
  const float rw = q1.w * q2.w - q1.x * q2.x - q1.y * q2.y - q1.z * q2.z;
  dst->set(rx, ry, rz, rw);
}

void Quaternion::normalize() {
  float n = x * x + y * y + z * z + w * w;
  if (n == 1.0f) return;
  n = std::sqrt(n);
  if (n < kMathTolerance) return;
  x /= n;
  y /= n;
  z /= n;
  w /= n;
}

Quaternion Quaternion::getNormalized() const {
  Quaternion q(*this);
  q.normalize();
  return q;
}

float Quaternion::toAxisAngle(Vec3* axis) const {
  // Unit length keeps w within the range of acos, up to rounding. The angle runs from 0 to 2 pi
  // radians.
  const Quaternion q = getNormalized();
  axis->set(q.x, q.y, q.z);
  axis->normalize();
  return 2.0f * std::acos(q.w);
}

void Quaternion::lerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst) {
  if (t == 0.0f) {
    *dst = q1;
    return;
  }
  if (t == 1.0f) {
    *dst = q2;
    return;
  }
  // The blend is neither normalised nor sign-corrected: halfway between two perpendicular unit
  // quaternions the length is about 0.707.
  const float t1 = 1.0f - t;
  dst->set(t1 * q1.x + t * q2.x, t1 * q1.y + t * q2.y, t1 * q1.z + t * q2.z, t1 * q1.w + t * q2.w);
}

void Quaternion::slerp(const Quaternion& q1, const Quaternion& q2, float t, Quaternion* dst) {
  if (t == 0.0f) {
    *dst = q1;
    return;
  }
  if (t == 1.0f) {
    *dst = q2;
    return;
  }
  if (q1 == q2) {
    *dst = q1;
    return;
  }
  // A trigonometry-free approximation: halfSecHalfTheta approximates
  // 1 / (2 cos(theta / 2)) with one Newton step, and the sine ratios come from
  // a short series in versHalfTheta = 1 - cos(theta / 2).
  const float cosTheta = dot4(q1, q2);
  // q and -q are the same rotation, so a negative dot product flips the weight of q1 to take the
  // shorter arc.
  float alpha = cosTheta >= 0.0f ? 1.0f : -1.0f;
  const float halfY = 1.0f + alpha * cosTheta;

  // Splits t at the arc's midpoint: f1 weights the midpoint, f2a the q1 end and f2b the q2 end.
  // For t = 0.25 they become 0.5, 0.5 and 0; for t = 0.75, 0.5, 0 and 0.5.
  float f2b = t - 0.5f;
  float u = f2b >= 0.0f ? f2b : -f2b;
  float f2a = u - f2b;
  f2b += u;
  u += u;
  float f1 = 1.0f - u;

  float halfSecHalfTheta = 1.09f - (0.476537f - 0.0903321f * halfY) * halfY;
  halfSecHalfTheta *= 1.5f - halfY * halfSecHalfTheta * halfSecHalfTheta;
  const float versHalfTheta = 1.0f - halfY * halfSecHalfTheta;

  const float k4 = 4.409171e-5f, k3 = 0.0015873016f, k2 = 0.033333335f, k1 = 0.33333334f;
  auto ratio = [&](float q) {
    const float v = versHalfTheta;
    return 1.0f + (q - 1.0f) * v *
                      (-k1 + (q - 4.0f) * v * (k2 + (q - 9.0f) * v * (-k3 + (q - 16.0f) * k4 * v)));
  };
  const float ratio1 = ratio(f1 * f1);
  const float ratio2 = ratio(u * u);

  f1 *= ratio1 * halfSecHalfTheta;
  f2a *= ratio2;
  f2b *= ratio2;
  // The midpoint is a scaled sum of both inputs, so f1 counts towards both weights.
  alpha *= f1 + f2a;
  const float beta = f1 + f2b;

  Quaternion r(alpha * q1.x + beta * q2.x, alpha * q1.y + beta * q2.y, alpha * q1.z + beta * q2.z,
               alpha * q1.w + beta * q2.w);
  // One Newton step towards unit length.
  const float n = 1.5f - 0.5f * dot4(r, r);
  dst->set(r.x * n, r.y * n, r.z * n, r.w * n);
}

void Quaternion::squad(const Quaternion& q1, const Quaternion& q2, const Quaternion& s1,
                       const Quaternion& s2, float t, Quaternion* dst) {
  // The final blend factor 2t(1 - t) is 0 at both ends and peaks at 0.5 for t = 0.5, so s1 and s2
  // bend the curve only between q1 and q2.
  const Quaternion a = slerpForSquad(q1, q2, t);
  const Quaternion b = slerpForSquad(s1, s2, t);
  *dst = slerpForSquad(a, b, 2.0f * t * (1.0f - t));
}

Quaternion Quaternion::operator*(const Quaternion& q) const {
  Quaternion r;
  multiply(*this, q, &r);
  return r;
}

}  // namespace ge
