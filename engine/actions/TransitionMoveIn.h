#pragma once

#include "engine/actions/TransitionScene.h"

namespace ge {

/// The incoming scene moves in from the left over the outgoing one, which stays put.
class TransitionMoveInL : public TransitionScene, public TransitionEaseScene {
 public:
  static TransitionMoveInL* create(float t, Scene* scene);
  /// A MoveTo over the duration to (0, 0).
  virtual ActionInterval* action();
  /// An EaseOut of rate 2 around action.
  ActionInterval* easeActionWithAction(ActionInterval* action) override;
  /// Places the incoming scene at its start.
  virtual void initScenes();
  void onEnter() override;

 protected:
  TransitionMoveInL() = default;
};

#define GE_MOVE_IN_CLASS(NAME)                          \
  class NAME : public TransitionMoveInL {              \
   public:                                             \
    static NAME* create(float t, Scene* scene);        \
    void initScenes() override;                        \
                                                       \
   protected:                                          \
    NAME() = default;                                  \
  };

/// From the right, the top and the bottom.
GE_MOVE_IN_CLASS(TransitionMoveInR)
GE_MOVE_IN_CLASS(TransitionMoveInT)
GE_MOVE_IN_CLASS(TransitionMoveInB)
#undef GE_MOVE_IN_CLASS

/// Both scenes slide by the window width (less half a point) to the right; the incoming
/// one starts left of the window.
class TransitionSlideInL : public TransitionScene, public TransitionEaseScene {
 public:
  static TransitionSlideInL* create(float t, Scene* scene);
  ActionInterval* easeActionWithAction(ActionInterval* action) override;
  /// A MoveBy over the duration by the slide distance.
  virtual ActionInterval* action();
  virtual void initScenes();
  void onEnter() override;
  void sceneOrder() override;

 protected:
  TransitionSlideInL() = default;
};

#define GE_SLIDE_IN_CLASS(NAME)                         \
  class NAME : public TransitionSlideInL {             \
   public:                                             \
    static NAME* create(float t, Scene* scene);        \
    ActionInterval* action() override;                 \
    void initScenes() override;                        \
    void sceneOrder() override;                        \
                                                       \
   protected:                                          \
    NAME() = default;                                  \
  };

GE_SLIDE_IN_CLASS(TransitionSlideInR)
GE_SLIDE_IN_CLASS(TransitionSlideInT)
GE_SLIDE_IN_CLASS(TransitionSlideInB)
#undef GE_SLIDE_IN_CLASS

}  // namespace ge
