#pragma once

#include <sys/types.h>

#include <vector>

#include "engine/base/Clonable.h"
#include "engine/base/Ref.h"
#include "engine/math/Vec2.h"

namespace ge {

/// An ordered list of 2D control points; owns every point.
class PointArray : public Ref, public Clonable {
 public:
  /// @return a new autoreleased empty array; the capacity is not used.
  static PointArray* create(ssize_t capacity);
  bool initWithCapacity(ssize_t capacity);

  void addControlPoint(const Vec2& controlPoint);
  /// @param index [in] 0..count.
  void insertControlPoint(const Vec2& controlPoint, ssize_t index);
  /// @param index [in] below the count.
  void replaceControlPoint(const Vec2& controlPoint, ssize_t index);
  /// @param index [in] below the count.
  void removeControlPointAtIndex(ssize_t index);
  /// The point at index clamped into 0..count-1; (0, 0) for an empty array.
  Vec2 getControlPointAtIndex(ssize_t index) const;
  ssize_t count() const;

  /// A new autoreleased array with copies of the points in reverse order.
  PointArray* reverse() const;
  void reverseInline();
  PointArray* clone() const override;

  const std::vector<Vec2*>* getControlPoints() const { return controlPoints_; }
  /// Takes ownership of the list, freeing the old one and its points.
  void setControlPoints(std::vector<Vec2*>* controlPoints);

  PointArray();
  ~PointArray() override;

 private:
  void freePoints();
  std::vector<Vec2*>* controlPoints_;
};

/// The point of the cardinal spline segment from p1 (t 0) to p2 (t 1); p0 and p3 are the
/// neighbours. Tension 0.5 is Catmull-Rom.
Vec2 geCardinalSplineAt(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& p3, float tension,
                        float t);

}  // namespace ge
