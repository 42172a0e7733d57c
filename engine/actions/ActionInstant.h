#pragma once

#include "engine/actions/Action.h"
#include "engine/math/Vec2.h"

namespace ge {

/// An action that does its whole work in one `update`. Run by the manager it acts in its
/// first frame and is removed in that frame. Its duration is 0.
class ActionInstant : public FiniteTimeAction {
 public:
  ActionInstant* clone() const override { return nullptr; }
  ActionInstant* reverse() const override { return nullptr; }
  bool isDone() const override { return true; }
  void step(float) override { update(1.0f); }
  void update(float) override {}

 protected:
  ActionInstant() = default;
};

/// Makes the target visible.
class Show : public ActionInstant {
 public:
  static Show* create();
  void update(float time) override;
  ActionInstant* reverse() const override;
  Show* clone() const override;
};

/// Hides the target.
class Hide : public ActionInstant {
 public:
  static Hide* create();
  void update(float time) override;
  ActionInstant* reverse() const override;
  Hide* clone() const override;
};

/// Inverts the target's visibility.
class ToggleVisibility : public ActionInstant {
 public:
  static ToggleVisibility* create();
  void update(float time) override;
  ToggleVisibility* reverse() const override;
  ToggleVisibility* clone() const override;
};

/// Removes the target from its parent, with or without cleanup.
class RemoveSelf : public ActionInstant {
 public:
  static RemoveSelf* create(bool isNeedCleanUp = true);
  bool init(bool isNeedCleanUp);
  void update(float time) override;
  RemoveSelf* reverse() const override;
  RemoveSelf* clone() const override;

 protected:
  bool cleanupOnRemove_ = true;
};

/// Sets the target's position.
class Place : public ActionInstant {
 public:
  static Place* create(const Vec2& pos);
  bool initWithPosition(const Vec2& pos);
  void update(float time) override;
  Place* reverse() const override;
  Place* clone() const override;

 protected:
  Vec2 position_;
};

/// Sets the horizontal flip of a sprite target; other nodes are left alone.
class FlipX : public ActionInstant {
 public:
  static FlipX* create(bool x);
  bool initWithFlipX(bool x);
  void update(float time) override;
  FlipX* reverse() const override;
  FlipX* clone() const override;

 protected:
  bool flippedX_ = false;
};

/// Sets the vertical flip of a sprite target; other nodes are left alone.
class FlipY : public ActionInstant {
 public:
  static FlipY* create(bool y);
  bool initWithFlipY(bool y);
  void update(float time) override;
  FlipY* reverse() const override;
  FlipY* clone() const override;

 protected:
  bool flippedY_ = false;
};

}  // namespace ge
