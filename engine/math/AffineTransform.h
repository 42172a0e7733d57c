#pragma once

#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {

class Mat4;

/// A 2D affine transform: maps (x, y) to (a x + c y + tx, b x + d y + ty).
struct AffineTransform {
  float a, b, c, d;
  float tx, ty;
};

AffineTransform AffineTransformMake(float a, float b, float c, float d, float tx, float ty);
/// (1, 0, 0, 1, 0, 0).
AffineTransform AffineTransformMakeIdentity();

/// The image of point, evaluated in double precision.
Vec2 PointApplyAffineTransform(const Vec2& point, const AffineTransform& t);
/// The image of size without the translation, in double precision.
Size SizeApplyAffineTransform(const Size& size, const AffineTransform& t);
/// The bounding rectangle of the four transformed corners.
Rect RectApplyAffineTransform(const Rect& rect, const AffineTransform& t);
/// The bounding rectangle of the four corners (x, y, 0) transformed as points.
Rect RectApplyTransform(const Rect& rect, const Mat4& transform);
/// x and y of (x, y, 0) transformed as a point.
Vec2 PointApplyTransform(const Vec2& point, const Mat4& transform);

/// The translation (tx, ty) applied before t.
AffineTransform AffineTransformTranslate(const AffineTransform& t, float tx, float ty);
AffineTransform AffineTransformScale(const AffineTransform& t, float sx, float sy);
/// The rotation by angle radians applied before t.
AffineTransform AffineTransformRotate(const AffineTransform& t, float angle);
/// t1 followed by t2.
AffineTransform AffineTransformConcat(const AffineTransform& t1, const AffineTransform& t2);
/// The matrix product m1 x m2.
Mat4 TransformConcat(const Mat4& m1, const Mat4& m2);
/// All six values exactly equal.
bool AffineTransformEqualToTransform(const AffineTransform& t1, const AffineTransform& t2);
/// The inverse; a zero determinant is not tested for (the result is then not finite).
AffineTransform AffineTransformInvert(const AffineTransform& t);

}  // namespace ge
