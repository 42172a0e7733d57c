#pragma once

#include "engine/2d/PointArray.h"
#include "engine/actions/ActionInterval.h"

namespace ge {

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
