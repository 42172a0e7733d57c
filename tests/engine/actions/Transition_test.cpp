/*
 * Follows scene transitions from the push, replace or pop that starts them until the incoming
 * scene runs alone. The scenes write their lifecycle calls into the fixture's log, which is joined
 * into one string so that order and completeness are checked together. Further checks look at what
 * a transition leaves behind: references, stack size, placement, running actions and blocked
 * input. Time moves only in the steps a test asks for, so a test can stop in the middle of a
 * transition and inspect it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/ActionsLink.h"
#include "engine/actions/TransitionFade.h"
#include "engine/actions/TransitionFlip.h"
#include "engine/actions/TransitionMoveIn.h"
#include "engine/actions/TransitionZoom.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/EventListenerMouse.h"
#include "engine/base/EventMouse.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "tests/engine/actions/TransitionTestSupport.h"

namespace {

using zxtest::LoggingScene;

// The separator is skipped while s is still empty, so the result has no leading space and an empty
// log gives an empty string.
std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : " ") + e;
  return s;
}

class TransitionLifecycle : public zxtest::TransitionTest {
 protected:
  /// Runs a first scene until it is entered; the log starts empty after it.
  LoggingScene* start(const std::string& name) {
    LoggingScene* a = LoggingScene::create(name, &log);
    director->runWithScene(a);
    // The scene becomes the running one in this frame, which transitions created later depend on.
    frame();
    // Drops the first scene's own entries, so expected strings begin with the transition.
    log.clear();
    return a;
  }
};

TEST_F(TransitionLifecycle, PushKeepsTheOutgoingSceneOnTheStack) {
  LoggingScene* a = start("A");
  // Keeps a valid for the checks at the end and accounts for one of the two references counted
  // there.
  a->retain();
  LoggingScene* b = LoggingScene::create("B", &log);
  ge::TransitionScene* t = ge::TransitionFlipX::create(0.5f, b);
  ASSERT_NE(nullptr, t);
  // The outgoing scene is already known before the push: create takes the director's running
  // scene, so A has to be running by then.
  EXPECT_EQ(a, t->getOutScene());
  director->pushScene(t);
  ASSERT_TRUE(runUntilRunning(b, 1 / 30.0f));
  // B enters before A exits because both take part in the flip. There is no A:cleanup, since a
  // scene that was pushed over stays on the stack for a later pop.
  EXPECT_EQ("A:exitStart B:enter A:exit B:enterDone", join(log));
  EXPECT_EQ(2u, director->getSceneStackSize());
  // After the end the outgoing scene is visible and back in place.
  EXPECT_TRUE(a->isVisible());
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(0.0f, a->getPosition().x);
  EXPECT_EQ(1.0f, b->getScale());
  // Held by the stack and by this test only: the transition let both go.
  EXPECT_EQ(2u, a->getReferenceCount());
  EXPECT_EQ(2u, b->getReferenceCount());  // stack and running scene
  a->release();
}

TEST_F(TransitionLifecycle, ReplaceCleansUpAndReleasesTheOutgoingScene) {
  start("A");
  LoggingScene* b = LoggingScene::create("B", &log);
  director->replaceScene(ge::TransitionFlipX::create(0.5f, b));
  ASSERT_TRUE(runUntilRunning(b, 1 / 30.0f));
  drainPool();
  // Unlike a push, a replace ends with cleanup and deletion of A, and both come only after B has
  // finished entering.
  EXPECT_EQ("A:exitStart B:enter A:exit B:enterDone A:cleanup A:deleted", join(log));
  EXPECT_EQ(1u, director->getSceneStackSize());
}

TEST_F(TransitionLifecycle, AnimatedPopFlipsBackToTheSceneBelow) {
  LoggingScene* a = start("A");
  LoggingScene* b = LoggingScene::create("B", &log);
  director->pushScene(b);
  frame();
  log.clear();
  // The argument asks for an animated pop: the next running scene is a flip leading to A, not A
  // itself.
  director->popScene(1);
  frame();
  // Asserted first because the static casts below are valid only if this type is right.
  ASSERT_NE(nullptr, dynamic_cast<ge::TransitionFlipX*>(director->getRunningScene()));
  EXPECT_EQ(1, static_cast<ge::TransitionFlipX*>(director->getRunningScene())->getOrientation());
  EXPECT_EQ(0.5f, static_cast<ge::TransitionScene*>(director->getRunningScene())->getDuration());
  ASSERT_TRUE(runUntilRunning(a, 1 / 30.0f));
  drainPool();
  // The popped scene is cleaned up and deleted, while A is entered again as the same object it was
  // before the push.
  EXPECT_EQ("B:exitStart A:enter B:exit A:enterDone B:cleanup B:deleted", join(log));
}

TEST_F(TransitionLifecycle, WithoutARunningSceneTheOutgoingSceneIsNewAndEmpty) {
  LoggingScene* b = LoggingScene::create("B", &log);
  // Nothing has been started, so the director has no running scene and the transition has to
  // supply an outgoing one itself.
  ge::TransitionScene* t = ge::TransitionFade::create(1.0f, b);
  ASSERT_NE(nullptr, t);
  ASSERT_NE(nullptr, t->getOutScene());
  EXPECT_NE(static_cast<ge::Scene*>(b), t->getOutScene());
  EXPECT_EQ(0, t->getOutScene()->getChildrenCount() - 1);  // its default camera only
  // A null incoming scene makes create return null instead of a transition without a target.
  EXPECT_EQ(nullptr, ge::TransitionFade::create(1.0f, nullptr));
}

TEST_F(TransitionLifecycle, EveryFamilyEndsOnTheIncomingSceneInPlace) {
  using Maker = ge::TransitionScene* (*)(float, ge::Scene*);
  // The explicit return type lets each lambda convert to Maker even though the create functions
  // return their own subclass.
  static const struct { const char* name; Maker make; } cases[] = {
      {"MoveInL", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionMoveInL::create(t, s); }},
      {"MoveInB", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionMoveInB::create(t, s); }},
      {"SlideInL", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionSlideInL::create(t, s); }},
      {"SlideInT", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionSlideInT::create(t, s); }},
      {"ShrinkGrow", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionShrinkGrow::create(t, s); }},
      {"RotoZoom", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionRotoZoom::create(t, s); }},
      {"JumpZoom", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionJumpZoom::create(t, s); }},
      {"FlipY", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFlipY::create(t, s); }},
      {"FlipAngular", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFlipAngular::create(t, s); }},
      {"ZoomFlipX", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionZoomFlipX::create(t, s); }},
      {"ZoomFlipY", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionZoomFlipY::create(t, s); }},
      {"ZoomFlipAngular", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionZoomFlipAngular::create(t, s); }},
      {"Fade", [](float t, ge::Scene* s) -> ge::TransitionScene* { return ge::TransitionFade::create(t, s); }},
  };
  start("A");
  // The cases form a chain: the incoming scene of one is the outgoing scene of the next. At 0.05 s
  // a step, 0.6 s takes about 12 steps, far below the limit of 400.
  for (const auto& c : cases) {
    LoggingScene* next = LoggingScene::create(c.name, &log);
    ge::Scene* previous = director->getRunningScene();
    director->replaceScene(c.make(0.6f, next));
    ASSERT_TRUE(runUntilRunning(next, 1 / 20.0f)) << c.name;
    // Compared exactly, so even a rounding remainder from the last action step would fail.
    EXPECT_EQ(0.0f, next->getPosition().x) << c.name;
    EXPECT_EQ(0.0f, next->getPosition().y) << c.name;
    EXPECT_EQ(1.0f, next->getScaleX()) << c.name;
    EXPECT_EQ(0.0f, next->getRotation()) << c.name;
    EXPECT_TRUE(next->isVisible()) << c.name;
    // An action left behind would go on moving the scene after the transition is over.
    EXPECT_EQ(0, ge::getActionManager()->getNumberOfRunningActionsInTarget(next)) << c.name;
    (void)previous;
  }
}

TEST_F(TransitionLifecycle, ReplacedBeforeItsEndTheTransitionLeavesNothingRunning) {
  start("A");
  LoggingScene* b = LoggingScene::create("B", &log);
  // The transition's own hold on b ends when it is replaced; this reference allows b to be queried
  // afterwards.
  b->retain();
  director->replaceScene(ge::TransitionFlipX::create(1.0f, b));
  frame();
  // A zero step gives the new actions their first tick, so the 0.3 s that follows counts in full
  // and stops the flip well before its end at 1 s.
  advance(0.0f);
  advance(0.3f);
  LoggingScene* c = LoggingScene::create("C", &log);
  director->replaceScene(c);
  frame();
  ASSERT_EQ(c, director->getRunningScene());
  drainPool();
  // The flip's actions, whose last step calls back into the gone transition, went with it.
  EXPECT_EQ(0, ge::getActionManager()->getNumberOfRunningActionsInTarget(b));
  // 40 steps of 1/30 s are about 1.33 s, more than the 0.7 s the flip had left. A surviving
  // callback would have switched scenes by then.
  for (int i = 0; i < 40; ++i) advance(1 / 30.0f);
  EXPECT_EQ(c, director->getRunningScene());
  b->release();
}

TEST_F(TransitionLifecycle, FlipOrientationsPickTheirAngles) {
  start("A");
  // Orientation 1 turns the incoming scene from 270 degrees by +90, 0 from 90 by -90:
  // seen from the side either way at the start of the second half, face on at the end.
  for (int orientation : {0, 1}) {
    LoggingScene* b = LoggingScene::create("B", &log);
    auto* t = ge::TransitionFlipX::create(1.0f, b, orientation);
    EXPECT_EQ(orientation, t->getOrientation());
    director->replaceScene(t);
    frame();
    advance(0.0f);
    advance(0.55f);  // 0.05 s into the incoming half: 9 degrees from edge-on
    ge::Mat4 m = b->getNodeToParentTransform();
    // The x axis of the scene turns about y: its x component is sin(9 degrees) in
    // size and its z component has the orientation's sign.
    EXPECT_NEAR(0.156f, std::fabs(m.m[0]), 0.01f) << orientation;
    // After the 9 degrees the angles are 279 and 81. Both have a cosine of 0.156 and a sine of
    // 0.988 in size, so one pair of bounds serves both orientations.
    EXPECT_GT(std::fabs(m.m[2]), 0.95f) << orientation;
    // Lets the flip finish, so the next orientation starts from a settled running scene.
    ASSERT_TRUE(runUntilRunning(b, 1 / 30.0f));
  }
  // Without an orientation argument the defaults differ: 1 for the X flip and 0 for the Y flip.
  EXPECT_EQ(1, ge::TransitionFlipX::create(1.0f, LoggingScene::create("C", &log))->getOrientation());
  EXPECT_EQ(0, ge::TransitionFlipY::create(1.0f, LoggingScene::create("D", &log))->getOrientation());
}

TEST_F(TransitionLifecycle, InputReachesNoOneDuringTheTransitionButTheResizeDoes) {
  LoggingScene* a = start("A");
  LoggingScene* b = LoggingScene::create("B", &log);
  ge::EventDispatcher* dispatcher = ge::getEventDispatcher();
  dispatcher->setEnabled(true);  // as a GL view does
  std::vector<std::string> got;
  // Ties a key and a mouse listener to a node. The name is captured by value because the callbacks
  // outlive this call; got is shared by reference and collects the hits in order.
  auto keysFor = [&](ge::Node* node, const std::string& name) {
    auto* keys = ge::EventListenerKeyboard::create();
    keys->onKeyPressed = [&got, name](ge::EventKeyboard::KeyCode, ge::Event*) {
      got.push_back(name + " key");
    };
    dispatcher->addEventListenerWithSceneGraphPriority(keys, node);
    auto* mouse = ge::EventListenerMouse::create();
    mouse->onMouseDown = [&got, name](ge::Event*) { got.push_back(name + " mouse"); };
    dispatcher->addEventListenerWithSceneGraphPriority(mouse, node);
  };
  keysFor(a, "A");
  keysFor(b, "B");
  auto* fixedKeys = ge::EventListenerKeyboard::create();
  fixedKeys->onKeyPressed = [&got](ge::EventKeyboard::KeyCode, ge::Event*) {
    got.push_back("fixed key");
  };
  // Belongs to no scene, so it shows whether input is held back altogether or just for the two
  // scenes.
  dispatcher->addEventListenerWithFixedPriority(fixedKeys, 1);
  int projectionChanges = 0;
  ge::EventListenerCustom* projection = dispatcher->addCustomEventListener(
      ge::Director::EVENT_PROJECTION_CHANGED, [&](ge::EventCustom*) { ++projectionChanges; });

  auto inject = [&] {
    ge::EventKeyboard key(ge::EventKeyboard::KeyCode::KEY_ESCAPE, true);
    dispatcher->dispatchEvent(&key);
    ge::EventMouse mouse(ge::EventMouse::MouseEventType::MOUSE_DOWN);
    dispatcher->dispatchEvent(&mouse);
  };

  director->replaceScene(ge::TransitionFlipX::create(0.5f, b));
  frame();
  // 0.1 s of 0.5 s: the transition must still be running when the input is injected.
  advance(0.1f);
  ASSERT_NE(nullptr, dynamic_cast<ge::TransitionScene*>(director->getRunningScene()));
  inject();
  EXPECT_TRUE(got.empty()) << join(got);
  // What a window resize leads to: the projection is set again and announced.
  director->setProjection(director->getProjection());
  // The custom event gets through at the very time when key and mouse events do not.
  EXPECT_EQ(1, projectionChanges);

  ASSERT_TRUE(runUntilRunning(b, 1 / 30.0f));
  inject();
  // A's listeners stay silent once its scene is gone. Within the key event, the scene graph
  // listener comes before the one with fixed priority 1.
  EXPECT_EQ("B key fixed key B mouse", join(got));
  // These two are bound to no node and capture locals of this test by reference, so they must be
  // removed before it returns.
  dispatcher->removeEventListener(projection);
  dispatcher->removeEventListener(fixedKeys);
}

}  // namespace
