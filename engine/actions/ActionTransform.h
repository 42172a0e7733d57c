#pragma once

#include "engine/actions/ActionInterval.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"

namespace ge {

/// Moves by a delta. Movements of the node by others while it runs are kept (stacking).
class MoveBy : public ActionInterval {
 public:
  static MoveBy* create(float duration, const Vec2& deltaPosition);
  static MoveBy* create(float duration, const Vec3& deltaPosition);
  bool initWithDuration(float duration, const Vec2& deltaPosition);
  bool initWithDuration(float duration, const Vec3& deltaPosition);

  MoveBy* clone() const override;
  MoveBy* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  MoveBy() = default;

  Vec3 positionDelta_;
  Vec3 startPosition_;
  Vec3 previousPosition_;
};

/// Moves to a position (z 0 when given a Vec2). No reverse.
class MoveTo : public MoveBy {
 public:
  static MoveTo* create(float duration, const Vec2& position);
  static MoveTo* create(float duration, const Vec3& position);
  bool initWithDuration(float duration, const Vec2& position);
  bool initWithDuration(float duration, const Vec3& position);

  MoveTo* clone() const override;
  MoveTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;

 protected:
  MoveTo() = default;
  Vec3 endPosition_;
};

/// Turns to an angle the shorter way round.
class RotateTo : public ActionInterval {
 public:
  static RotateTo* create(float duration, float dstAngle);
  static RotateTo* create(float duration, float dstAngleX, float dstAngleY);
  static RotateTo* create(float duration, const Vec3& dstAngle3D);
  bool initWithDuration(float duration, float dstAngleX, float dstAngleY);
  bool initWithDuration(float duration, const Vec3& dstAngle3D);

  /// Folds the start into one turn and the difference into -180..180.
  void calculateAngles(float& startAngle, float& diffAngle, float dstAngle);

  RotateTo* clone() const override;
  RotateTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  RotateTo() = default;

  bool is3D_ = false;
  Vec3 dstAngle_;
  Vec3 startAngle_;
  Vec3 diffAngle_;
};

/// Turns by an angle.
class RotateBy : public ActionInterval {
 public:
  static RotateBy* create(float duration, float deltaAngle);
  static RotateBy* create(float duration, float deltaAngleZ_X, float deltaAngleZ_Y);
  static RotateBy* create(float duration, const Vec3& deltaAngle3D);
  bool initWithDuration(float duration, float deltaAngle);
  bool initWithDuration(float duration, float deltaAngleZ_X, float deltaAngleZ_Y);
  bool initWithDuration(float duration, const Vec3& deltaAngle3D);

  RotateBy* clone() const override;
  RotateBy* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  RotateBy() = default;

  bool is3D_ = false;
  Vec3 deltaAngle_;
  Vec3 startAngle_;
};

/// Scales to factors. No reverse.
class ScaleTo : public ActionInterval {
 public:
  static ScaleTo* create(float duration, float s);
  static ScaleTo* create(float duration, float sx, float sy);
  static ScaleTo* create(float duration, float sx, float sy, float sz);
  bool initWithDuration(float duration, float s);
  bool initWithDuration(float duration, float sx, float sy);
  bool initWithDuration(float duration, float sx, float sy, float sz);

  ScaleTo* clone() const override;
  ScaleTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  ScaleTo() = default;

  float startScaleX_ = 0, startScaleY_ = 0, startScaleZ_ = 0;
  float endScaleX_ = 0, endScaleY_ = 0, endScaleZ_ = 0;
  float deltaX_ = 0, deltaY_ = 0, deltaZ_ = 0;
};

/// Multiplies the scale by factors; the reverse divides.
class ScaleBy : public ScaleTo {
 public:
  static ScaleBy* create(float duration, float s);
  static ScaleBy* create(float duration, float sx, float sy);
  static ScaleBy* create(float duration, float sx, float sy, float sz);

  ScaleBy* clone() const override;
  ScaleBy* reverse() const override;
  void startWithTarget(Node* target) override;

 protected:
  ScaleBy() = default;
};

/// Skews to angles; X folds by 180, Y by 360. No reverse.
class SkewTo : public ActionInterval {
 public:
  static SkewTo* create(float t, float sx, float sy);
  bool initWithDuration(float t, float sx, float sy);

  SkewTo* clone() const override;
  SkewTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  SkewTo() = default;

  float skewX_ = 0, skewY_ = 0;
  float startSkewX_ = 0, startSkewY_ = 0;
  float endSkewX_ = 0, endSkewY_ = 0;
  float deltaX_ = 0, deltaY_ = 0;
};

/// Skews by angles.
class SkewBy : public SkewTo {
 public:
  static SkewBy* create(float t, float deltaSkewX, float deltaSkewY);
  bool initWithDuration(float t, float sx, float sy);

  SkewBy* clone() const override;
  SkewBy* reverse() const override;
  void startWithTarget(Node* target) override;

 protected:
  SkewBy() = default;
};

/// Jumps along parabolas of a height above the line to start + delta. Stacks.
class JumpBy : public ActionInterval {
 public:
  /// A negative jump count leaves the action still (and init returns false).
  static JumpBy* create(float duration, const Vec2& position, float height, int jumps);
  bool initWithDuration(float duration, const Vec2& position, float height, int jumps);

  JumpBy* clone() const override;
  JumpBy* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  JumpBy() = default;

  Vec2 startPosition_;
  Vec2 delta_;
  float height_ = 0;
  int jumps_ = 0;
  Vec2 previousPosition_;
};

/// Jumps to a position. No reverse.
class JumpTo : public JumpBy {
 public:
  static JumpTo* create(float duration, const Vec2& position, float height, int jumps);
  bool initWithDuration(float duration, const Vec2& position, float height, int jumps);

  JumpTo* clone() const override;
  JumpTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;

 protected:
  JumpTo() = default;
  Vec2 endPosition_;
};

/// End point and two control points of a cubic Bezier curve.
struct BezierConfig {
  Vec2 endPosition;
  Vec2 controlPoint1;
  Vec2 controlPoint2;
};

/// Moves along a cubic Bezier curve relative to the start. Stacks.
class BezierBy : public ActionInterval {
 public:
  static BezierBy* create(float t, const BezierConfig& c);
  bool initWithDuration(float t, const BezierConfig& c);

  BezierBy* clone() const override;
  BezierBy* reverse() const override;
  void startWithTarget(Node* target) override;
  void update(float time) override;

 protected:
  BezierBy() = default;

  BezierConfig config_;
  Vec2 startPosition_;
  Vec2 previousPosition_;
};

/// Moves along a cubic Bezier curve in parent coordinates. No reverse.
class BezierTo : public BezierBy {
 public:
  static BezierTo* create(float t, const BezierConfig& c);
  bool initWithDuration(float t, const BezierConfig& c);

  BezierTo* clone() const override;
  BezierTo* reverse() const override { return nullptr; }
  void startWithTarget(Node* target) override;

 protected:
  BezierTo() = default;
  BezierConfig toConfig_;
};

}  // namespace ge
