/*
 * These transitions animate the two scenes directly by scale, rotation and position, without a
 * proxy. Each onEnter lets the base class enter the scenes, sets their starting transforms and
 * anchors, then starts one action per scene. The finish callback sits at the end of a sequence
 * that lasts the full duration, and finish resets the changed transforms.
 */
#include "engine/actions/TransitionZoom.h"

#include <new>

#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionEase.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/CallFunc.h"
#include "engine/platform/Director.h"

namespace ge {

namespace {
// Returns null when init refuses a null scene; otherwise the autorelease pool holds the new
// reference.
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
}  // namespace

TransitionShrinkGrow* TransitionShrinkGrow::create(float t, Scene* scene) {
  struct Maker : TransitionShrinkGrow {};
  return make<Maker>(t, scene);
}

ActionInterval* TransitionShrinkGrow::easeActionWithAction(ActionInterval* action) {
  return EaseOut::create(action, 2.0f);
}

void TransitionShrinkGrow::onEnter() {
  TransitionScene::onEnter();
  inScene_->setScale(0.001f);
  outScene_->setScale(1.0f);
  // The anchors are the points the scenes scale about: in a 960 wide scene, x = 640 for the
  // incoming one and x = 320 for the outgoing one.
  inScene_->setAnchorPoint(Vec2(2 / 3.0f, 0.5f));
  outScene_->setAnchorPoint(Vec2(1 / 3.0f, 0.5f));
  // Both scale actions last duration_, so one finish callback on the outgoing scene is enough.
  runOn(inScene_, easeActionWithAction(ScaleTo::create(duration_, 1.0f)));
  runOn(outScene_, Sequence::create(easeActionWithAction(ScaleTo::create(duration_, 0.01f)),
                                    CallFunc::create([this] { finish(); }), nullptr));
}

TransitionRotoZoom* TransitionRotoZoom::create(float t, Scene* scene) {
  struct Maker : TransitionRotoZoom {};
  return make<Maker>(t, scene);
}

void TransitionRotoZoom::onEnter() {
  TransitionScene::onEnter();
  // This start value must match the ScaleBy factor below: its reverse multiplies by 1 / 0.001 =
  // 1000, and 0.001 * 1000 brings the scene back to 1.
  inScene_->setScale(0.001f);
  outScene_->setScale(1.0f);
  inScene_->setAnchorPoint(Vec2(0.5f, 0.5f));
  outScene_->setAnchorPoint(Vec2(0.5f, 0.5f));
  const float half = duration_ / 2;
  ActionInterval* rotozoom = Sequence::create(
      Spawn::create(ScaleBy::create(half, 0.001f), RotateBy::create(half, 720.0f), nullptr),
      DelayTime::create(half), nullptr);
  runOn(outScene_, rotozoom);
  // Reversing also swaps the steps, so the incoming scene waits for half the duration before it
  // grows. reverse builds a separate action, so both can run at the same time.
  runOn(inScene_, Sequence::create(rotozoom->reverse(), CallFunc::create([this] { finish(); }),
                                   nullptr));
}

TransitionJumpZoom* TransitionJumpZoom::create(float t, Scene* scene) {
  struct Maker : TransitionJumpZoom {};
  return make<Maker>(t, scene);
}

void TransitionJumpZoom::onEnter() {
  TransitionScene::onEnter();
  const Size s = Director::getInstance()->getWinSize();
  inScene_->setScale(0.5f);
  // One window width to the right; the jump by -s.width lands it at x = 0.
  inScene_->setPosition(s.width, 0);
  inScene_->setAnchorPoint(Vec2(0.5f, 0.5f));
  outScene_->setAnchorPoint(Vec2(0.5f, 0.5f));
  const float quarter = duration_ / 4;
  // One jump serves both scenes, at different times.
  ActionInterval* jump = JumpBy::create(quarter, Vec2(-s.width, 0), s.width / 4, 2);
  ActionInterval* scaleIn = ScaleTo::create(quarter, 1.0f);
  ActionInterval* scaleOut = ScaleTo::create(quarter, 0.5f);
  // With a duration of 2, the outgoing scene shrinks from 0 to 0.5 and jumps until 1; the incoming
  // one waits until 1, jumps until 1.5 and grows until 2. Changing these times could make both
  // scenes use the shared jump at once.
  ActionInterval* jumpZoomOut = Sequence::create(scaleOut, jump, nullptr);
  ActionInterval* jumpZoomIn = Sequence::create(jump, scaleIn, nullptr);
  runOn(outScene_, jumpZoomOut);
  runOn(inScene_, Sequence::create(DelayTime::create(duration_ / 2), jumpZoomIn,
                                   CallFunc::create([this] { finish(); }), nullptr));
}

}  // namespace ge
