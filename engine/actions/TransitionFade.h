#pragma once

#include "engine/actions/TransitionScene.h"
#include "engine/math/Color.h"

namespace ge {

/// Covers the screen with a colour over the first half, swaps the scenes at the midpoint
/// and uncovers the incoming scene over the second half.
class TransitionFade : public TransitionScene {
 public:
  /// Tag of the colour layer among the transition's children (z order 2).
  static constexpr int kFadeTag = static_cast<int>(0xFADEFADE);

  static TransitionFade* create(float duration, Scene* scene, const Color3B& color);
  /// Through black.
  static TransitionFade* create(float duration, Scene* scene);
  bool initWithDuration(float t, Scene* scene, const Color3B& color);
  bool initWithDuration(float t, Scene* scene) override;

  const Color4B& getFadeColor() const { return color_; }
  void onEnter() override;
  void onExit() override;

 protected:
  TransitionFade() = default;
  Color4B color_{0, 0, 0, 0};
};

/// Blends a snapshot of the outgoing scene into one of the incoming scene. The scenes are
/// rendered once, at the start, into window-size render textures; their own animations do
/// not show meanwhile.
class TransitionCrossFade : public TransitionScene {
 public:
  static TransitionCrossFade* create(float t, Scene* scene);
  void onEnter() override;
  void onExit() override;
  /// Draws nothing: the snapshots are children of the transition.
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;

 protected:
  TransitionCrossFade() = default;
};

}  // namespace ge
