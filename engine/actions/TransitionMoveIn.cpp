/*
 * Implements transitions that shift whole scenes across the window. In the move-in family only the
 * incoming scene travels, to the origin; in the slide-in family both scenes travel by the same
 * offset. The left variant of each holds the shared onEnter, which places the incoming scene
 * through initScenes and then runs eased actions ending in finish. The other directions override
 * just the placement and, for slides, the offset and drawing order.
 */
#include "engine/actions/TransitionMoveIn.h"

#include <new>

#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionEase.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/CallFunc.h"
#include "engine/platform/Director.h"

namespace ge {

namespace {
// T is a local Maker struct in each creator, because the transition classes have protected
// constructors.
template <class T>
T* make(float t, Scene* scene) {
  T* ret = new (std::nothrow) T();
  if (ret && ret->initWithDuration(t, scene)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

Size winSize() { return Director::getInstance()->getWinSize(); }
}  // namespace

// ---- Move in ------------------------------------------------------------------------------

TransitionMoveInL* TransitionMoveInL::create(float t, Scene* scene) {
  struct Maker : TransitionMoveInL {};
  return make<Maker>(t, scene);
}

ActionInterval* TransitionMoveInL::action() { return MoveTo::create(duration_, Vec2(0, 0)); }

// Rate 2 makes the movement start fast and slow down towards the end.
ActionInterval* TransitionMoveInL::easeActionWithAction(ActionInterval* action) {
  return EaseOut::create(action, 2.0f);
}

void TransitionMoveInL::initScenes() { inScene_->setPosition(-winSize().width, 0); }

void TransitionMoveInL::onEnter() {
  TransitionScene::onEnter();
  // Placement comes before the action is run, as the move starts from wherever the scene then
  // stands.
  initScenes();
  runOn(inScene_, Sequence::create(easeActionWithAction(action()),
                                   CallFunc::create([this] { finish(); }), nullptr));
}

#define GE_MOVE_IN_CREATE(NAME)                   \
  NAME* NAME::create(float t, Scene* scene) {     \
    struct Maker : NAME {};                       \
    return make<Maker>(t, scene);                 \
  }

// These need no action of their own: the inherited MoveTo ends at (0, 0) from any starting side.
GE_MOVE_IN_CREATE(TransitionMoveInR)
GE_MOVE_IN_CREATE(TransitionMoveInT)
GE_MOVE_IN_CREATE(TransitionMoveInB)

void TransitionMoveInR::initScenes() { inScene_->setPosition(winSize().width, 0); }
void TransitionMoveInT::initScenes() { inScene_->setPosition(0, winSize().height); }
void TransitionMoveInB::initScenes() { inScene_->setPosition(0, -winSize().height); }

// ---- Slide in -----------------------------------------------------------------------------

namespace {
// The slide distance leaves half a point, as the scenes are placed.
constexpr float kSlideGap = 0.5f;
}  // namespace

TransitionSlideInL* TransitionSlideInL::create(float t, Scene* scene) {
  struct Maker : TransitionSlideInL {};
  return make<Maker>(t, scene);
}

ActionInterval* TransitionSlideInL::easeActionWithAction(ActionInterval* action) {
  return EaseOut::create(action, 2.0f);
}

ActionInterval* TransitionSlideInL::action() {
  return MoveBy::create(duration_, Vec2(winSize().width - kSlideGap, 0));
}

// In an 800-wide window the incoming scene starts at -799.5 and the slide of 799.5 brings it
// exactly to 0, while the outgoing one goes from 0 to 799.5.
void TransitionSlideInL::initScenes() {
  inScene_->setPosition(-(winSize().width - kSlideGap), 0);
}

// Window-wide scenes overlap by the half point of kSlideGap; this decides which one is drawn over
// the other there. The base initWithDuration calls it, before onEnter.
void TransitionSlideInL::sceneOrder() { inSceneOnTop_ = false; }

void TransitionSlideInL::onEnter() {
  TransitionScene::onEnter();
  initScenes();
  // Two separate actions, as each one drives its own scene.
  ActionInterval* in = action();
  ActionInterval* out = action();
  runOn(inScene_, easeActionWithAction(in));
  // Finish hangs on one scene only, so it is called once; both slides last equally long.
  runOn(outScene_, Sequence::create(easeActionWithAction(out),
                                    CallFunc::create([this] { finish(); }), nullptr));
}

#define GE_SLIDE_IN_CREATE(NAME)                  \
  NAME* NAME::create(float t, Scene* scene) {     \
    struct Maker : NAME {};                       \
    return make<Maker>(t, scene);                 \
  }

GE_SLIDE_IN_CREATE(TransitionSlideInR)
GE_SLIDE_IN_CREATE(TransitionSlideInT)
GE_SLIDE_IN_CREATE(TransitionSlideInB)

void TransitionSlideInR::sceneOrder() { inSceneOnTop_ = true; }
void TransitionSlideInR::initScenes() { inScene_->setPosition(winSize().width - kSlideGap, 0); }
// Must be the exact opposite of the position set in initScenes, or the incoming scene would not
// end at 0. The same pairing holds for the top and bottom variants.
ActionInterval* TransitionSlideInR::action() {
  return MoveBy::create(duration_, Vec2(-(winSize().width - kSlideGap), 0));
}

void TransitionSlideInT::sceneOrder() { inSceneOnTop_ = false; }
void TransitionSlideInT::initScenes() { inScene_->setPosition(0, winSize().height - kSlideGap); }
ActionInterval* TransitionSlideInT::action() {
  return MoveBy::create(duration_, Vec2(0, -(winSize().height - kSlideGap)));
}

void TransitionSlideInB::sceneOrder() { inSceneOnTop_ = true; }
void TransitionSlideInB::initScenes() {
  inScene_->setPosition(0, -(winSize().height - kSlideGap));
}
ActionInterval* TransitionSlideInB::action() {
  return MoveBy::create(duration_, Vec2(0, winSize().height - kSlideGap));
}

}  // namespace ge
