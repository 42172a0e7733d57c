/*
 * Builds, combines and inverts 2D affine maps held as six floats, and sends points, sizes and
 * rectangles through them. Rectangles are mapped by passing their four corners through the point
 * functions and boxing the results. Translate, scale and rotate are concatenations written out by
 * hand, in which the new step acts before the existing transform. Arguments are left unchanged and
 * no state is kept between calls.
 */
#include "engine/math/AffineTransform.h"

#include <algorithm>
#include <cmath>

#include "engine/math/Mat4.h"

namespace ge {

AffineTransform AffineTransformMake(float a, float b, float c, float d, float tx, float ty) {
  return AffineTransform{a, b, c, d, tx, ty};
}

AffineTransform AffineTransformMakeIdentity() { return AffineTransform{1, 0, 0, 1, 0, 0}; }

Vec2 PointApplyAffineTransform(const Vec2& point, const AffineTransform& t) {
  const double x = point.x, y = point.y;
  // The sum is formed in double and narrowed once at the end, so large coordinates lose less to
  // cancellation between the terms.
  return Vec2(static_cast<float>(static_cast<double>(t.a) * x + static_cast<double>(t.c) * y + t.tx),
              static_cast<float>(static_cast<double>(t.b) * x + static_cast<double>(t.d) * y + t.ty));
}

Size SizeApplyAffineTransform(const Size& size, const AffineTransform& t) {
  const double w = size.width, h = size.height;
  // A size is a difference of two points, so tx and ty drop out. Signs are kept: a quarter turn
  // (0, 1, -1, 0) takes 10 x 4 to -4 x 10.
  return Size(static_cast<float>(static_cast<double>(t.a) * w + static_cast<double>(t.c) * h),
              static_cast<float>(static_cast<double>(t.b) * w + static_cast<double>(t.d) * h));
}

namespace {

// Takes the corners in any order, because a rotation or mirror can make any one of them the new
// minimum.
Rect boundingRect(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& p3) {
  const float minX = std::min({p0.x, p1.x, p2.x, p3.x});
  const float maxX = std::max({p0.x, p1.x, p2.x, p3.x});
  const float minY = std::min({p0.y, p1.y, p2.y, p3.y});
  const float maxY = std::max({p0.y, p1.y, p2.y, p3.y});
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace

Rect RectApplyAffineTransform(const Rect& rect, const AffineTransform& t) {
  const float left = rect.getMinX(), right = rect.getMaxX();
  const float bottom = rect.getMinY(), top = rect.getMaxY();
  return boundingRect(PointApplyAffineTransform(Vec2(left, bottom), t),
                      PointApplyAffineTransform(Vec2(right, bottom), t),
                      PointApplyAffineTransform(Vec2(left, top), t),
                      PointApplyAffineTransform(Vec2(right, top), t));
}

Rect RectApplyTransform(const Rect& rect, const Mat4& transform) {
  const float left = rect.getMinX(), right = rect.getMaxX();
  const float bottom = rect.getMinY(), top = rect.getMaxY();
  return boundingRect(PointApplyTransform(Vec2(left, bottom), transform),
                      PointApplyTransform(Vec2(right, bottom), transform),
                      PointApplyTransform(Vec2(left, top), transform),
                      PointApplyTransform(Vec2(right, top), transform));
}

Vec2 PointApplyTransform(const Vec2& point, const Mat4& transform) {
  Vec3 p(point.x, point.y, 0.0f);
  transform.transformPoint(&p);
  return Vec2(p.x, p.y);
}

AffineTransform AffineTransformTranslate(const AffineTransform& t, float tx, float ty) {
  // The offset passes through the linear part of t before it is added: with a = 2 and tx = 10,
  // translating by 3 gives 10 + 2 * 3 = 16.
  return AffineTransform{t.a, t.b, t.c, t.d, t.tx + t.a * tx + t.c * ty, t.ty + t.b * tx + t.d * ty};
}

AffineTransform AffineTransformScale(const AffineTransform& t, float sx, float sy) {
  return AffineTransform{t.a * sx, t.b * sx, t.c * sy, t.d * sy, t.tx, t.ty};
}

AffineTransform AffineTransformRotate(const AffineTransform& t, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  // The new (a, b) is the image under t of the turned x axis (c, s), and the new (c, d) that of
  // the turned y axis (-s, c).
  return AffineTransform{t.a * c + t.c * s, t.b * c + t.d * s, t.c * c - t.a * s,
                         t.d * c - t.b * s, t.tx, t.ty};
}

AffineTransform AffineTransformConcat(const AffineTransform& t1, const AffineTransform& t2) {
  // The translation of t1 goes through the linear part of t2, so order matters: moving by 10 and
  // then doubling gives tx = 20, the reverse gives 10.
  return AffineTransform{t1.a * t2.a + t1.b * t2.c,          t1.a * t2.b + t1.b * t2.d,
                         t1.c * t2.a + t1.d * t2.c,          t1.c * t2.b + t1.d * t2.d,
                         t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

Mat4 TransformConcat(const Mat4& m1, const Mat4& m2) { return m1 * m2; }

bool AffineTransformEqualToTransform(const AffineTransform& t1, const AffineTransform& t2) {
  return t1.a == t2.a && t1.b == t2.b && t1.c == t2.c && t1.d == t2.d && t1.tx == t2.tx &&
         t1.ty == t2.ty;
}

AffineTransform AffineTransformInvert(const AffineTransform& t) {
  // Divides by the determinant once. Doubling plus tx = 10 has determinant 4 and inverts to a =
  // 0.5, tx = 0.25 * (0 - 2 * 10) = -5.
  const float k = 1.0f / (t.a * t.d - t.b * t.c);
  return AffineTransform{k * t.d, -k * t.b, -k * t.c, k * t.a, k * (t.c * t.ty - t.d * t.tx),
                         k * (t.b * t.tx - t.a * t.ty)};
}

}  // namespace ge
