#pragma once

#include "engine/math/AffineTransform.h"
#include "engine/math/Vec2.h"

namespace ge {
class Mat4;
class Node;
}  // namespace ge

namespace studio {

class BaseData;

/// Converts between transform keys and matrices and combines keys. A key stands for
/// a = scaleX cos(skewY), b = scaleX sin(skewY), c = scaleY sin(skewX),
/// d = scaleY cos(skewX), tx = x, ty = y.
/// Threads: main thread only (the functions share scratch transforms).
class TransformHelp {
 public:
  /// key <- key followed by the inverse of parent.
  static void transformFromParent(BaseData& node, const BaseData& parentNode);
  /// key <- key followed by parent.
  static void transformToParent(BaseData& node, const BaseData& parentNode);
  static void transformFromParentWithoutScale(BaseData& node, const BaseData& parentNode);
  static void transformToParentWithoutScale(BaseData& node, const BaseData& parentNode);

  static void nodeToMatrix(const BaseData& node, ge::AffineTransform& matrix);
  /// Identity with the 2D part written.
  static void nodeToMatrix(const BaseData& node, ge::Mat4& matrix);
  /// Writes position, skews and scales of the key; a reflection comes back as a turn.
  static void matrixToNode(const ge::AffineTransform& matrix, BaseData& node);
  static void matrixToNode(const ge::Mat4& matrix, BaseData& node);

  /// Adds the source's position, skews and scales (scales added, not multiplied).
  static void nodeConcat(BaseData& target, const BaseData& source);
  static void nodeSub(BaseData& target, const BaseData& source);

 private:
  static ge::AffineTransform helpMatrix1_;
  static ge::AffineTransform helpMatrix2_;
};

/// True when the world point, converted into the node's space (written to outPoint),
/// lies in (0, 0, content size), edges included.
bool spriteContainsPoint(ge::Node* sprite, const ge::Vec2& point, ge::Vec2& outPoint);
bool spriteContainsPoint(ge::Node* sprite, const ge::Vec2& point);

ge::Vec2 quadraticBezierPoint(float t, const ge::Vec2& point1, const ge::Vec2& point2,
                              const ge::Vec2& point3);
ge::Vec2 cubicBezierPoint(float t, const ge::Vec2& point1, const ge::Vec2& point2,
                          const ge::Vec2& point3, const ge::Vec2& point4);
ge::Vec2 circlePoint(float t, const ge::Vec2& center, float radius, float fromRadian,
                     float radianDif);

}  // namespace studio
