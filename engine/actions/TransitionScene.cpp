/*
 * Runs a scene change as a scene of its own, which holds the incoming and outgoing scenes and
 * draws both. Entering it turns input off and enters the incoming scene; a subclass then runs
 * tagged actions that end in finish. Finish restores both scenes' geometry and schedules the
 * switch, which hands the incoming scene to the director. Leaving it removes the actions, turns
 * input back on and completes the enter and exit calls of the two scenes.
 */
#include "engine/actions/TransitionScene.h"

#include <new>

#include "engine/actions/Action.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/ActionsLink.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"

namespace ge {

namespace {
const char* const kSwitchKey = "TransitionScene::setNewScene";

// Input stays off while any transition runs; custom events are not touched, so that a
// window resize (the projection change) still reaches the scenes' cameras.
void setInputEnabled(bool on) {
  if (EventDispatcher* dispatcher = getEventDispatcher()) dispatcher->setInputEnabled(on);
}

void resetGeometry(Scene* scene) {
  scene->setPosition(0, 0);
  scene->setScale(1.0f);
  scene->setRotation(0.0f);
  scene->setAdditionalTransform(nullptr);
}
}  // namespace

TransitionScene* TransitionScene::create(float t, Scene* scene) {
  TransitionScene* ret = new (std::nothrow) TransitionScene();
  if (ret && ret->initWithDuration(t, scene)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

TransitionScene::~TransitionScene() {
  if (inScene_) inScene_->release();
  if (outScene_) outScene_->release();
}

bool TransitionScene::initWithDuration(float t, Scene* scene) {
  // A null incoming scene would be drawn and entered through a null pointer.
  if (!scene || !Scene::init()) return false;
  duration_ = t;
  inScene_ = scene;
  inScene_->retain();
  outScene_ = Director::getInstance()->getRunningScene();
  // With no running scene, an empty one takes its place, so the later code can use outScene_
  // without null checks.
  if (!outScene_) {
    outScene_ = Scene::create();
    if (!outScene_) return false;
  }
  outScene_->retain();
  // A virtual hook, called from init rather than the constructor so that a subclass's override
  // takes effect.
  sceneOrder();
  return true;
}

void TransitionScene::sceneOrder() { inSceneOnTop_ = true; }

void TransitionScene::runOn(Node* node, Action* action) {
  if (!node || !action) return;
  // The shared tag lets removeActionsOn drop the transition's actions and leave the scenes' own
  // ones running.
  action->setTag(kActionTag);
  if (ActionManager* manager = ge::getActionManager()) manager->addAction(action, node, false);
}

void TransitionScene::removeActionsOn(Node* node) {
  ActionManager* manager = ge::getActionManager();
  if (node && manager) manager->removeAllActionsByTag(kActionTag, node);
}

void TransitionScene::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  Scene::draw(renderer, transform, flags);
  // The scene visited last is drawn over the other. Neither is added as a child here, so they must
  // be visited by hand.
  if (inSceneOnTop_) {
    outScene_->visit(renderer, transform, flags);
    inScene_->visit(renderer, transform, flags);
  } else {
    inScene_->visit(renderer, transform, flags);
    outScene_->visit(renderer, transform, flags);
  }
}

void TransitionScene::finish() {
  inScene_->setVisible(true);
  resetGeometry(inScene_);
  outScene_->setVisible(false);
  resetGeometry(outScene_);
  // Finish is usually called from inside a running action, so the switch is left to the scheduler
  // instead of replacing the scene there.
  schedule([this](float dt) { setNewScene(dt); }, 0.0f, kSwitchKey);
}

void TransitionScene::setNewScene(float) {
  // The callback would otherwise repeat; one switch is enough.
  unschedule(kSwitchKey);
  Director* director = Director::getInstance();
  // Kept for cleanup, which passes the call on to the outgoing scene only when this is set.
  sendCleanupToScene_ = director->isSendCleanupToScene();
  director->replaceScene(inScene_);
  // Undoes the hiding done by finish, so that the outgoing scene can be shown again later.
  outScene_->setVisible(true);
}

void TransitionScene::hideOutShowIn() {
  inScene_->setVisible(true);
  outScene_->setVisible(false);
}

void TransitionScene::onEnter() {
  Scene::onEnter();
  setInputEnabled(false);
  // The outgoing scene only hears that its exit has begun; its onExit waits until the transition
  // itself exits.
  outScene_->onExitTransitionDidStart();
  inScene_->onEnter();
}

void TransitionScene::onExit() {
  removeActionsOn(inScene_);
  removeActionsOn(outScene_);
  Scene::onExit();
  // Pairs with the switch-off in onEnter; a subclass that overrides onExit must call this one or
  // input stays off.
  setInputEnabled(true);
  outScene_->onExit();
  inScene_->onEnterTransitionDidFinish();
}

void TransitionScene::cleanup() {
  Scene::cleanup();
  if (sendCleanupToScene_) outScene_->cleanup();
}

// ---- TransitionSceneOriented ------------------------------------------------------------

TransitionSceneOriented* TransitionSceneOriented::create(float t, Scene* scene, int orientation) {
  TransitionSceneOriented* ret = new (std::nothrow) TransitionSceneOriented();
  if (ret && ret->initWithDuration(t, scene, orientation)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

bool TransitionSceneOriented::initWithDuration(float t, Scene* scene, int orientation) {
  if (!TransitionScene::initWithDuration(t, scene)) return false;
  orientation_ = orientation;
  return true;
}

}  // namespace ge
