#pragma once

#include "engine/actions/TransitionScene.h"
#include "engine/math/Size.h"

namespace ge {

class NodeGrid;

/// The tile transitions draw the outgoing (and for the splits also the incoming) scene
/// through a NodeGrid proxy that runs a tiled effect on it. The proxy lives as long as the
/// transition; it is entered and exited with it and lets its scene go on exit.

/// The outgoing scene's tiles are turned off in a fixed shuffled order over the incoming one.
class TransitionTurnOffTiles : public TransitionScene, public TransitionEaseScene {
 public:
  static TransitionTurnOffTiles* create(float t, Scene* scene);
  ~TransitionTurnOffTiles() override;
  bool initWithDuration(float t, Scene* scene) override;
  /// Returns action unchanged.
  ActionInterval* easeActionWithAction(ActionInterval* action) override;
  void onEnter() override;
  void onExit() override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void sceneOrder() override;
  NodeGrid* getProxy() const { return outSceneProxy_; }

 protected:
  TransitionTurnOffTiles();
  NodeGrid* outSceneProxy_ = nullptr;
};

/// Bands of the outgoing scene slide apart, then bands of the incoming one slide together.
class TransitionSplitCols : public TransitionScene, public TransitionEaseScene {
 public:
  static TransitionSplitCols* create(float t, Scene* scene);
  ~TransitionSplitCols() override;
  bool initWithDuration(float t, Scene* scene) override;
  /// The split effect over half the duration (3 columns).
  virtual ActionInterval* action();
  /// An EaseInOut of rate 3 around action.
  ActionInterval* easeActionWithAction(ActionInterval* action) override;
  void switchTargetToInscene();
  void onEnter() override;
  void onExit() override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  NodeGrid* getProxy() const { return gridProxy_; }

 protected:
  TransitionSplitCols();
  NodeGrid* gridProxy_ = nullptr;
};

/// The same with 3 rows.
class TransitionSplitRows : public TransitionSplitCols {
 public:
  static TransitionSplitRows* create(float t, Scene* scene);
  ActionInterval* action() override;

 protected:
  TransitionSplitRows() = default;
};

/// The outgoing scene's tiles shrink away from the bottom-left corner to the top-right.
class TransitionFadeTR : public TransitionScene, public TransitionEaseScene {
 public:
  static TransitionFadeTR* create(float t, Scene* scene);
  ~TransitionFadeTR() override;
  bool initWithDuration(float t, Scene* scene) override;
  /// The fade-out tile effect over the whole duration.
  virtual ActionInterval* actionWithSize(const Size& size);
  ActionInterval* easeActionWithAction(ActionInterval* action) override;
  void onEnter() override;
  void onExit() override;
  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void sceneOrder() override;
  NodeGrid* getProxy() const { return outSceneProxy_; }

 protected:
  TransitionFadeTR();
  NodeGrid* outSceneProxy_ = nullptr;
};

#define GE_FADE_TILES_CLASS(NAME)                            \
  class NAME : public TransitionFadeTR {                    \
   public:                                                  \
    static NAME* create(float t, Scene* scene);             \
    ActionInterval* actionWithSize(const Size& size) override; \
                                                            \
   protected:                                               \
    NAME() = default;                                       \
  };

/// From the top-right corner, from the bottom row up, from the top row down.
GE_FADE_TILES_CLASS(TransitionFadeBL)
GE_FADE_TILES_CLASS(TransitionFadeUp)
GE_FADE_TILES_CLASS(TransitionFadeDown)
#undef GE_FADE_TILES_CLASS

/// The tile grid of the tile transitions for a window of the given size: 12 rows and as
/// many columns as keep the tiles about square.
Size tileTransitionGridSize(const Size& winSize);

}  // namespace ge
