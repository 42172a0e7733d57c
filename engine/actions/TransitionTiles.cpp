/*
 * These transitions draw the outgoing scene through a NodeGrid proxy, which a tiled effect
 * distorts while the transition runs. onEnter gives the proxy its scene, enters it and starts one
 * sequence on it: the effect, a callback to finish, then StopGrid. The split classes also swap the
 * proxy's target halfway, so one proxy shows both scenes in turn. onExit undoes this in a fixed
 * order, removing the actions first because their callbacks hold a raw pointer to the transition.
 * The proxy is made in the constructor, retained until the destructor, and a transition without
 * one refuses to initialise.
 */
#include "engine/actions/TransitionTiles.h"

#include <new>

#include "engine/2d/NodeGrid.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionEase.h"
#include "engine/actions/ActionGrid.h"
#include "engine/actions/ActionTiledGrid.h"
#include "engine/actions/CallFunc.h"
#include "engine/platform/Director.h"

namespace ge {

namespace {
// Two-step creation: a failed init, from a null scene or a missing proxy, drops the reference
// gained by new and yields null. On success autorelease takes over that reference, so a caller
// that wants to keep the transition must retain it.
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

// The outgoing scene's grid proxy and the incoming scene, in the transition's order.
void visitInOrder(Renderer* renderer, const Mat4& transform, uint32_t flags, bool inSceneOnTop,
                  Node* proxy, Node* inScene) {
  // The node visited second is drawn over the first. With inSceneOnTop false the order is incoming
  // scene, then proxy, so gaps in the proxy's tiles reveal the incoming scene.
  Node* first = inSceneOnTop ? proxy : inScene;
  Node* second = inSceneOnTop ? inScene : proxy;
  first->visit(renderer, transform, flags);
  second->visit(renderer, transform, flags);
}

// The extra reference keeps the proxy alive for the transition's whole life; the destructor of the
// owning class gives it back.
NodeGrid* newProxy() {
  NodeGrid* proxy = NodeGrid::create();
  if (proxy) proxy->retain();
  return proxy;
}
}  // namespace

// The cast truncates the column count: a 1280 x 720 window has aspect 1.78, 12 * 1.78 is 21.3, so
// the grid is 21 x 12 and its tiles are about 61 x 60.
Size tileTransitionGridSize(const Size& s) {
  const float aspect = s.width / s.height;
  return Size(static_cast<int>(12 * aspect), 12);
}

// ---- Turn off tiles -------------------------------------------------------------------------

TransitionTurnOffTiles::TransitionTurnOffTiles() : outSceneProxy_(newProxy()) {}

TransitionTurnOffTiles::~TransitionTurnOffTiles() {
  if (outSceneProxy_) outSceneProxy_->release();
}

TransitionTurnOffTiles* TransitionTurnOffTiles::create(float t, Scene* scene) {
  // The constructor is protected, so make cannot instantiate the class itself; a local subclass
  // can reach it and adds nothing else.
  struct Maker : TransitionTurnOffTiles {};
  return make<Maker>(t, scene);
}

bool TransitionTurnOffTiles::initWithDuration(float t, Scene* scene) {
  // The proxy is tested first, so a failure there returns before the base class retains either
  // scene.
  return outSceneProxy_ && TransitionScene::initWithDuration(t, scene);
}

void TransitionTurnOffTiles::sceneOrder() { inSceneOnTop_ = false; }

ActionInterval* TransitionTurnOffTiles::easeActionWithAction(ActionInterval* action) {
  return action;
}

// The base class enters both scenes first. The proxy needs its target and its own onEnter before
// the effect is started on it.
void TransitionTurnOffTiles::onEnter() {
  TransitionScene::onEnter();
  outSceneProxy_->setTarget(outScene_);
  outSceneProxy_->onEnter();
  const Size size = tileTransitionGridSize(Director::getInstance()->getWinSize());
  ActionInterval* toff = TurnOffTiles::create(duration_, size, 0);
  // finish only schedules the scene switch, so the sequence goes on to StopGrid after it. The
  // easing wraps the effect alone, and finish comes after the full duration.
  runOn(outSceneProxy_, Sequence::create(easeActionWithAction(toff),
                                         CallFunc::create([this] { finish(); }),
                                         StopGrid::create(), nullptr));
}

void TransitionTurnOffTiles::onExit() {
  // This must come before the base onExit: a transition replaced midway still has a pending
  // callback that would call finish on it later.
  removeActionsOn(outSceneProxy_);
  outSceneProxy_->setTarget(nullptr);
  outSceneProxy_->onExit();
  TransitionScene::onExit();
}

void TransitionTurnOffTiles::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  // Scene::draw is called instead of TransitionScene::draw, which would draw both scenes itself
  // and so show the outgoing one undistorted beside its proxy.
  Scene::draw(renderer, transform, flags);
  visitInOrder(renderer, transform, flags, inSceneOnTop_, outSceneProxy_, inScene_);
}

// ---- Split columns and rows -----------------------------------------------------------------

TransitionSplitCols::TransitionSplitCols() : gridProxy_(newProxy()) {}

TransitionSplitCols::~TransitionSplitCols() {
  if (gridProxy_) gridProxy_->release();
}

TransitionSplitCols* TransitionSplitCols::create(float t, Scene* scene) {
  struct Maker : TransitionSplitCols {};
  return make<Maker>(t, scene);
}

bool TransitionSplitCols::initWithDuration(float t, Scene* scene) {
  return gridProxy_ && TransitionScene::initWithDuration(t, scene);
}

// Half the duration, because onEnter plays this action forwards and then reversed: a 1 second
// transition takes 0.5 to open and 0.5 to close.
ActionInterval* TransitionSplitCols::action() { return SplitCols::create(duration_ / 2.0f, 3); }

// It receives the whole out-and-back sequence, not one half, so the motion is slow at both ends
// and fastest around the target swap.
ActionInterval* TransitionSplitCols::easeActionWithAction(ActionInterval* action) {
  return EaseInOut::create(action, 3.0f);
}

// Called by the sequence once the bands of the outgoing scene are fully apart, so the reversed
// split brings the incoming scene's bands together.
void TransitionSplitCols::switchTargetToInscene() { gridProxy_->setTarget(inScene_); }

void TransitionSplitCols::onEnter() {
  TransitionScene::onEnter();
  gridProxy_->setTarget(outScene_);
  gridProxy_->onEnter();
  // action is virtual: the row variant changes just this effect and inherits the rest of the
  // sequence.
  ActionInterval* split = action();
  ActionInterval* seq = Sequence::create(
      split, CallFunc::create([this] { switchTargetToInscene(); }), split->reverse(), nullptr);
  runOn(gridProxy_, Sequence::create(easeActionWithAction(seq),
                                     CallFunc::create([this] { finish(); }),
                                     StopGrid::create(), nullptr));
}

void TransitionSplitCols::onExit() {
  removeActionsOn(gridProxy_);
  gridProxy_->setTarget(nullptr);
  gridProxy_->onExit();
  TransitionScene::onExit();
}

void TransitionSplitCols::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  Scene::draw(renderer, transform, flags);
  // Only the proxy is visited; its current target decides which scene appears, and inSceneOnTop_
  // has no influence here.
  gridProxy_->visit(renderer, transform, flags);
}

TransitionSplitRows* TransitionSplitRows::create(float t, Scene* scene) {
  struct Maker : TransitionSplitRows {};
  return make<Maker>(t, scene);
}

ActionInterval* TransitionSplitRows::action() { return SplitRows::create(duration_ / 2.0f, 3); }

// ---- Fade tiles -----------------------------------------------------------------------------

TransitionFadeTR::TransitionFadeTR() : outSceneProxy_(newProxy()) {}

TransitionFadeTR::~TransitionFadeTR() {
  if (outSceneProxy_) outSceneProxy_->release();
}

TransitionFadeTR* TransitionFadeTR::create(float t, Scene* scene) {
  struct Maker : TransitionFadeTR {};
  return make<Maker>(t, scene);
}

bool TransitionFadeTR::initWithDuration(float t, Scene* scene) {
  return outSceneProxy_ && TransitionScene::initWithDuration(t, scene);
}

// Keeps the fading scene above the incoming one, which shows through as the tiles shrink.
void TransitionFadeTR::sceneOrder() { inSceneOnTop_ = false; }

// The hook the directional variants override; onEnter calls it with the window's tile grid and
// adds easing, finish and StopGrid around the result.
ActionInterval* TransitionFadeTR::actionWithSize(const Size& size) {
  return FadeOutTRTiles::create(duration_, size);
}

ActionInterval* TransitionFadeTR::easeActionWithAction(ActionInterval* action) { return action; }

void TransitionFadeTR::onEnter() {
  TransitionScene::onEnter();
  outSceneProxy_->setTarget(outScene_);
  outSceneProxy_->onEnter();
  const Size size = tileTransitionGridSize(Director::getInstance()->getWinSize());
  runOn(outSceneProxy_, Sequence::create(easeActionWithAction(actionWithSize(size)),
                                         CallFunc::create([this] { finish(); }),
                                         StopGrid::create(), nullptr));
}

void TransitionFadeTR::onExit() {
  removeActionsOn(outSceneProxy_);
  outSceneProxy_->setTarget(nullptr);
  outSceneProxy_->onExit();
  TransitionScene::onExit();
}

void TransitionFadeTR::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  Scene::draw(renderer, transform, flags);
  visitInOrder(renderer, transform, flags, inSceneOnTop_, outSceneProxy_, inScene_);
}

// Each variant needs its own create: the function is static, so the inherited one would build a
// TransitionFadeTR and the overridden effect would never be used.
#define GE_FADE_TILES_IMPL(NAME, EFFECT)                              \
  NAME* NAME::create(float t, Scene* scene) {                         \
    struct Maker : NAME {};                                           \
    return make<Maker>(t, scene);                                     \
  }                                                                   \
  ActionInterval* NAME::actionWithSize(const Size& size) {            \
    return EFFECT::create(duration_, size);                           \
  }

GE_FADE_TILES_IMPL(TransitionFadeBL, FadeOutBLTiles)
GE_FADE_TILES_IMPL(TransitionFadeUp, FadeOutUpTiles)
GE_FADE_TILES_IMPL(TransitionFadeDown, FadeOutDownTiles)
#undef GE_FADE_TILES_IMPL

}  // namespace ge
