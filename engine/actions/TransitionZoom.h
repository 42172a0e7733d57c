#pragma once

#include "engine/actions/TransitionScene.h"

namespace ge {

/// The outgoing scene shrinks towards its left third while the incoming one grows from
/// its right third.
class TransitionShrinkGrow : public TransitionScene, public TransitionEaseScene {
 public:
  static TransitionShrinkGrow* create(float t, Scene* scene);
  /// An EaseOut of rate 2 around action.
  ActionInterval* easeActionWithAction(ActionInterval* action) override;
  void onEnter() override;

 protected:
  TransitionShrinkGrow() = default;
};

/// The outgoing scene spins away over the first half; the incoming one spins back in
/// over the second half.
class TransitionRotoZoom : public TransitionScene {
 public:
  static TransitionRotoZoom* create(float t, Scene* scene);
  void onEnter() override;

 protected:
  TransitionRotoZoom() = default;
};

/// The outgoing scene shrinks and jumps out to the left; the incoming one jumps in from
/// the right and grows.
class TransitionJumpZoom : public TransitionScene {
 public:
  static TransitionJumpZoom* create(float t, Scene* scene);
  void onEnter() override;

 protected:
  TransitionJumpZoom() = default;
};

}  // namespace ge
