/*
 * Re-expresses a transform key relative to a parent or back, by turning both keys into matrices,
 * joining those and reading the result back into the key. The two static matrices are scratch:
 * both are filled afresh before use, so no result carries over between calls. Key sums and
 * differences work field by field without matrices. The rest are independent helpers: a
 * point-in-node test and points on Bezier curves and circles.
 */
#include "engine/editor-support/armature/TransformHelp.h"

#include <cmath>

#include "engine/2d/Node.h"
#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/editor-support/armature/ArmatureInternal.h"
#include "engine/math/Mat4.h"
#include "engine/math/Rect.h"

namespace studio {

ge::AffineTransform TransformHelp::helpMatrix1_;
ge::AffineTransform TransformHelp::helpMatrix2_;

namespace {

constexpr float kAxisQuarterTurn = 1.5707964f;

// p1 and p2 are the images of the y and x unit vectors with translation removed, so their
// directions give the skews. Scales are vector lengths and never negative: a key with scaleX -2
// and skewY 0 returns as scaleX 2 and skewY pi. skewX lands between -pi/2 and 3pi/2, so -2 returns
// as about 4.28, the same angle one turn on.
void writeKey(float a, float b, float c, float d, float tx, float ty, const ge::Vec2& p1,
              const ge::Vec2& p2, BaseData& node) {
  node.skewX = -(std::atan2(p1.y, p1.x) - kAxisQuarterTurn);
  node.skewY = std::atan2(p2.y, p2.x);
  node.scaleX = std::sqrt(a * a + b * b);
  node.scaleY = std::sqrt(c * c + d * d);
  node.x = tx;
  node.y = ty;
}

// The scales are set after the copy, so they replace whatever it brought.
void copyWithoutScale(const BaseData& parent, BaseData& copy) {
  copy.copy(&parent);
  copy.scaleX = 1;
  copy.scaleY = 1;
}

}  // namespace

// The parent needs nonzero scales, since otherwise its matrix has no inverse. Both keys are read
// before node is written, so they may be the same object.
void TransformHelp::transformFromParent(BaseData& node, const BaseData& parentNode) {
  nodeToMatrix(node, helpMatrix1_);
  nodeToMatrix(parentNode, helpMatrix2_);
  helpMatrix2_ = ge::AffineTransformInvert(helpMatrix2_);
  helpMatrix1_ = ge::AffineTransformConcat(helpMatrix1_, helpMatrix2_);
  matrixToNode(helpMatrix1_, node);
}

// With parent x 5 and scaleX 2, unrotated, a node at x 10 lands at 10 * 2 + 5 = 25; the variant
// without scale gives 15.
void TransformHelp::transformToParent(BaseData& node, const BaseData& parentNode) {
  nodeToMatrix(node, helpMatrix1_);
  nodeToMatrix(parentNode, helpMatrix2_);
  helpMatrix1_ = ge::AffineTransformConcat(helpMatrix1_, helpMatrix2_);
  matrixToNode(helpMatrix1_, node);
}

void TransformHelp::transformFromParentWithoutScale(BaseData& node, const BaseData& parentNode) {
  BaseData parent;
  copyWithoutScale(parentNode, parent);
  transformFromParent(node, parent);
}

void TransformHelp::transformToParentWithoutScale(BaseData& node, const BaseData& parentNode) {
  BaseData parent;
  copyWithoutScale(parentNode, parent);
  transformToParent(node, parent);
}


void TransformHelp::nodeToMatrix(const BaseData& node, ge::AffineTransform& matrix) {
  internal::keyLinearPart(node, &matrix.a, &matrix.b, &matrix.c, &matrix.d);
  matrix.tx = node.x;
  matrix.ty = node.y;
}

// All sixteen elements are written, so the matrix may hold anything beforehand.
void TransformHelp::nodeToMatrix(const BaseData& node, ge::Mat4& matrix) {
  float* m = matrix.m;
  internal::keyLinearPart(node, &m[0], &m[1], &m[4], &m[5]);
  m[2] = m[3] = m[6] = m[7] = m[8] = m[9] = m[11] = m[14] = 0;
  m[10] = m[15] = 1;
  m[12] = node.x;
  m[13] = node.y;
}

void TransformHelp::matrixToNode(const ge::AffineTransform& matrix, BaseData& node) {
  ge::Vec2 p1 = ge::PointApplyAffineTransform(ge::Vec2(0, 1), matrix);
  ge::Vec2 p2 = ge::PointApplyAffineTransform(ge::Vec2(1, 0), matrix);
  // Without this subtraction the position would leak into the angles.
  p1 = ge::Vec2(p1.x - matrix.tx, p1.y - matrix.ty);
  p2 = ge::Vec2(p2.x - matrix.tx, p2.y - matrix.ty);
  writeKey(matrix.a, matrix.b, matrix.c, matrix.d, matrix.tx, matrix.ty, p1, p2, node);
}

void TransformHelp::matrixToNode(const ge::Mat4& matrix, BaseData& node) {
  const float* m = matrix.m;
  ge::Vec2 p1 = ge::PointApplyTransform(ge::Vec2(0, 1), matrix);
  ge::Vec2 p2 = ge::PointApplyTransform(ge::Vec2(1, 0), matrix);
  p1 = ge::Vec2(p1.x - m[12], p1.y - m[13]);
  p2 = ge::Vec2(p2.x - m[12], p2.y - m[13]);
  writeKey(m[0], m[1], m[4], m[5], m[12], m[13], p1, p2, node);
}

void TransformHelp::nodeConcat(BaseData& target, const BaseData& source) {
  target.x += source.x;
  target.y += source.y;
  target.skewX += source.skewX;
  target.skewY += source.skewY;
  target.scaleX += source.scaleX;
  target.scaleY += source.scaleY;
}

// Undoes nodeConcat up to rounding. Equal scales leave 0, not 1, which is why Tween::play adds 1
// to both scales afterwards.
void TransformHelp::nodeSub(BaseData& target, const BaseData& source) {
  target.x -= source.x;
  target.y -= source.y;
  target.skewX -= source.skewX;
  target.skewY -= source.skewY;
  target.scaleX -= source.scaleX;
  target.scaleY -= source.scaleY;
}

// outPoint is written even when the result is false.
bool spriteContainsPoint(ge::Node* sprite, const ge::Vec2& point, ge::Vec2& outPoint) {
  outPoint = sprite->convertToNodeSpace(point);
  const ge::Size& size = sprite->getContentSize();
  return ge::Rect(0, 0, size.width, size.height).containsPoint(outPoint);
}

bool spriteContainsPoint(ge::Node* sprite, const ge::Vec2& point) {
  ge::Vec2 out;
  return spriteContainsPoint(sprite, point, out);
}

// t is not clamped; 0 gives point1 and 1 gives point3. At 0.5 the weights are 0.25, 0.5 and 0.25.
ge::Vec2 quadraticBezierPoint(float t, const ge::Vec2& point1, const ge::Vec2& point2,
                              const ge::Vec2& point3) {
  double u = 1.0 - t;
  double a0 = u * u;
  double a1 = 2.0 * t * u;
  double a2 = static_cast<double>(t) * t;
  return ge::Vec2(static_cast<float>(a0 * point1.x + a1 * point2.x + a2 * point3.x),
                  static_cast<float>(a0 * point1.y + a1 * point2.y + a2 * point3.y));
}

// The curve starts at point1 and ends at point4; at 0.5 the weights are 0.125, 0.375, 0.375 and
// 0.125.
ge::Vec2 cubicBezierPoint(float t, const ge::Vec2& point1, const ge::Vec2& point2,
                          const ge::Vec2& point3, const ge::Vec2& point4) {
  double u = 1.0 - t;
  double a0 = u * u * u;
  double a1 = 3.0 * t * u * u;
  double a2 = 3.0 * t * t * u;
  double a3 = static_cast<double>(t) * t * t;
  return ge::Vec2(
      static_cast<float>(a0 * point1.x + a1 * point2.x + a2 * point3.x + a3 * point4.x),
      static_cast<float>(a0 * point1.y + a1 * point2.y + a2 * point3.y + a3 * point4.y));
}

// A negative radianDif runs the arc the other way.
ge::Vec2 circlePoint(float t, const ge::Vec2& center, float radius, float fromRadian,
                     float radianDif) {
  float angle = fromRadian + radianDif * t;
  return ge::Vec2(center.x + radius * std::cos(angle), center.y + radius * std::sin(angle));
}

}  // namespace studio
