#pragma once

#include <sys/types.h>

#include <vector>

#include "engine/actions/ActionInterval.h"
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

/// Moves the target through absolute control points. Movements of the node by others while
/// it runs are kept. With one point the node sits on it; with none it is not moved.
class CardinalSplineTo : public ActionInterval {
 public:
  static CardinalSplineTo* create(float duration, PointArray* points, float tension);
  bool initWithDuration(float duration, PointArray* points, float tension);

  CardinalSplineTo* clone() const override;
  CardinalSplineTo* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;
  virtual void updatePosition(const Vec2& newPos);

  PointArray* getPoints() const { return points_; }
  void setPoints(PointArray* points);

  ~CardinalSplineTo() override;

 protected:
  CardinalSplineTo() = default;

  PointArray* points_ = nullptr;  // retained
  float deltaT_ = 0;
  float tension_ = 0;
  Vec2 previousPosition_;
  Vec2 accumulatedDiff_;
};

/// Moves the target through control points relative to where it starts.
class CardinalSplineBy : public CardinalSplineTo {
 public:
  static CardinalSplineBy* create(float duration, PointArray* points, float tension);

  CardinalSplineBy* clone() const override;
  CardinalSplineBy* reverse() const override;
  void startWithTarget(Node* target) override;
  void updatePosition(const Vec2& newPos) override;

 protected:
  CardinalSplineBy() = default;
  Vec2 startPosition_;
};

/// CardinalSplineTo with tension 0.5.
class CatmullRomTo : public CardinalSplineTo {
 public:
  static CatmullRomTo* create(float dt, PointArray* points);
  bool initWithDuration(float dt, PointArray* points);
  CatmullRomTo* clone() const override;
  CatmullRomTo* reverse() const override;

 protected:
  CatmullRomTo() = default;
};

/// CardinalSplineBy with tension 0.5.
class CatmullRomBy : public CardinalSplineBy {
 public:
  static CatmullRomBy* create(float dt, PointArray* points);
  bool initWithDuration(float dt, PointArray* points);
  CatmullRomBy* clone() const override;
  CatmullRomBy* reverse() const override;

 protected:
  CatmullRomBy() = default;
};

}  // namespace ge
