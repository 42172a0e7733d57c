#pragma once

#include "engine/actions/TransitionScene.h"

namespace ge {

/// The flips turn the outgoing scene away over the first half of the duration (an orbit
/// camera on it) and the incoming one in over the second half. Orientation 1 gives the
/// incoming camera a start angle Z of 270 degrees and a change of 90; orientation 0 gives
/// 90 and -90. The zoom flips also scale the scenes to half size and back.
#define GE_FLIP_CLASS(NAME)                                                   \
  class NAME : public TransitionSceneOriented {                              \
   public:                                                                   \
    static NAME* create(float t, Scene* scene, int orientation);             \
    static NAME* create(float t, Scene* scene);                              \
    void onEnter() override;                                                 \
                                                                             \
   protected:                                                                \
    NAME() = default;                                                        \
  };

/// About the vertical axis; two-argument creator: orientation 1.
GE_FLIP_CLASS(TransitionFlipX)
/// About the horizontal axis; two-argument creator: orientation 0.
GE_FLIP_CLASS(TransitionFlipY)
/// About a diagonal axis; two-argument creator: orientation 1.
GE_FLIP_CLASS(TransitionFlipAngular)
GE_FLIP_CLASS(TransitionZoomFlipX)
GE_FLIP_CLASS(TransitionZoomFlipY)
GE_FLIP_CLASS(TransitionZoomFlipAngular)
#undef GE_FLIP_CLASS

}  // namespace ge
