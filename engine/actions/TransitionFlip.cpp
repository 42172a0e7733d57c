/*
 * Builds six flip transitions from one shared routine. A macro gives each class its creators and
 * an onEnter that picks the Z angles from the orientation and passes them, with the class's fixed
 * X angles and zoom flag, to runFlip. That routine queues one sequence per scene, and the incoming
 * scene's sequence ends by calling finish.
 */
#include "engine/actions/TransitionFlip.h"

#include <new>

#include "engine/actions/ActionCamera.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionInstant.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/CallFunc.h"

namespace ge {

namespace {

template <class T>
T* make(float t, Scene* scene, int orientation) {
  T* ret = new (std::nothrow) T();
  if (ret && ret->initWithDuration(t, scene, orientation)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

// Going through runOn tags the action, which is how the base onExit finds and removes it.
void run(Node* node, Action* action) { TransitionScene::runOn(node, action); }

struct FlipAngles {
  float inAngleZ, inDeltaZ, outDeltaZ;
};

/// turnOrientation: the orientation that gives the incoming camera 270 and +90.
FlipAngles anglesFor(int orientation, int turnOrientation) {
  // The incoming camera turns from 270 to 360 while the outgoing one turns from 0 to 90. Any other
  // orientation mirrors this: 90 to 0, and 0 to -90.
  if (orientation == turnOrientation) return {270.0f, 90.0f, 90.0f};
  return {90.0f, -90.0f, -90.0f};
}

// Both halves of a flip or zoom flip; the angle X of each camera is fixed per class.
void runFlip(Scene* in, Scene* out, float d, const FlipAngles& a, float inAngleX,
             float outAngleX, bool zoom, FiniteTimeAction* finish) {
  const float half = d / 2;
  ActionInterval* inCamera = OrbitCamera::create(half, 1, 0, a.inAngleZ, a.inDeltaZ, inAngleX, 0);
  ActionInterval* outCamera = OrbitCamera::create(half, 1, 0, 0, a.outDeltaZ, outAngleX, 0);
  // Hidden until its half begins; Show in its sequence brings it back.
  in->setVisible(false);
  if (zoom) {
    // Starts at half size so that the second half can grow it to 1, matching the outgoing scene's
    // shrink to 0.5. The base finish resets both scales.
    in->setScale(0.5f);
    run(in, Sequence::create(
                DelayTime::create(half),
                Spawn::create(inCamera, ScaleTo::create(half, 1.0f), Show::create(), nullptr),
                finish, nullptr));
    run(out, Sequence::create(Spawn::create(outCamera, ScaleTo::create(half, 0.5f), nullptr),
                              Hide::create(), DelayTime::create(half), nullptr));
  } else {
    // Only this sequence carries finish, so it runs once, after half of waiting and half of
    // turning.
    run(in, Sequence::create(DelayTime::create(half), Show::create(), inCamera, finish, nullptr));
    run(out, Sequence::create(outCamera, Hide::create(), DelayTime::create(half), nullptr));
  }
}

}  // namespace

// The local Maker derives from the class to reach its protected constructor, which the make
// template could not call directly.
#define GE_FLIP_IMPL(NAME, DEFAULT_ORIENTATION, TURN_ORIENTATION, IN_X, OUT_X, ZOOM)        \
  NAME* NAME::create(float t, Scene* scene, int orientation) {                              \
    struct Maker : NAME {};                                                                 \
    return make<Maker>(t, scene, orientation);                                              \
  }                                                                                         \
  NAME* NAME::create(float t, Scene* scene) { return create(t, scene, DEFAULT_ORIENTATION); } \
  void NAME::onEnter() {                                                                    \
    TransitionSceneOriented::onEnter();                                                     \
    runFlip(inScene_, outScene_, duration_, anglesFor(orientation_, TURN_ORIENTATION), IN_X, \
            OUT_X, ZOOM, CallFunc::create([this] { finish(); }));                            \
  }

// Default and turn orientation are equal in each row, so the two-argument creators take the 270
// and 90 angles. For the Y rows that orientation is 0, so passing 1 there gives 90 and -90.
GE_FLIP_IMPL(TransitionFlipX, 1, 1, 0.0f, 0.0f, false)
GE_FLIP_IMPL(TransitionFlipY, 0, 0, 90.0f, 90.0f, false)
GE_FLIP_IMPL(TransitionFlipAngular, 1, 1, -45.0f, 45.0f, false)
GE_FLIP_IMPL(TransitionZoomFlipX, 1, 1, 0.0f, 0.0f, true)
GE_FLIP_IMPL(TransitionZoomFlipY, 0, 0, 90.0f, 90.0f, true)
GE_FLIP_IMPL(TransitionZoomFlipAngular, 1, 1, -45.0f, 45.0f, true)
#undef GE_FLIP_IMPL

}  // namespace ge
