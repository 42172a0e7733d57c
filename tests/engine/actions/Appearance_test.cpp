/*
 * Checks the actions that change how a node looks or is seen: fades, tints, blinking, instant
 * actions, callbacks, cameras, targeted actions and following. Most tests put an action on a
 * fixture node through the manager, advance it in fixed steps and read the node's state back.
 * Cases that need exact progress values, or no node at all, call the action directly instead. The
 * first frame of an interval action drops its delta, so the frame counts are one higher than the
 * duration divided by the step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ActionTestSupport.h"
#include "engine/2d/Node.h"
#include "engine/actions/ActionAppearance.h"
#include "engine/actions/ActionCamera.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionInstant.h"
#include "engine/actions/ActionManager.h"
#include "engine/actions/ActionTransform.h"
#include "engine/actions/CallFunc.h"
#include "engine/actions/Follow.h"
#include "engine/actions/TargetedAction.h"
#include "engine/math/Mat4.h"
#include "engine/platform/Director.h"

using namespace ge;

class AppearanceActions : public zxtest::NodeActionTest {};

TEST_F(AppearanceActions, FadeToTruncates) {
  Node* n = node();
  n->setOpacity(255);
  manager->addAction(FadeTo::create(2, 0), n, false);
  // Three frames give 0, 0.5 and 1 s, as the first delta is dropped. That is half of the 2 s fade,
  // 127.5, which is cut to 127 and not rounded.
  frames(3, 0.5f);
  EXPECT_EQ(127, n->getOpacity());  // 127.5
  frames(2, 0.5f);
  EXPECT_EQ(0, n->getOpacity());
}

TEST_F(AppearanceActions, FadeOutAndItsReverseReturnToTheStart) {
  Node* n = node();
  n->setOpacity(200);
  FadeOut* out = FadeOut::create(0.5f);
  // The reverse is made before anything has run, yet it must fade back to 200 and not to 255, so
  // the opacity to return to can only be learned while running.
  run(Sequence::create(out, out->reverse(), nullptr), n, 0.25f);
  EXPECT_EQ(200, n->getOpacity());
  Node* m = node();
  m->setOpacity(40);
  // A FadeIn made on its own has no earlier opacity to return to and goes to 255.
  run(FadeIn::create(0.5f), m, 0.25f);
  EXPECT_EQ(255, m->getOpacity());
  // FadeTo knows only its end value, so it has no reverse.
  EXPECT_EQ(nullptr, FadeTo::create(1, 3)->reverse());
}

TEST_F(AppearanceActions, TintWrapsThroughTheLow8Bits) {
  Node* n = node();
  n->setColor(Color3B(200, 10, 0));
  TintBy* by = TintBy::create(0.5f, 100, -20, 0);
  run(by, n, 0.25f);
  EXPECT_EQ(Color3B(44, 246, 0), n->getColor());  // 300 mod 256, -10 mod 256
  Node* m = node();
  m->setColor(Color3B(0, 100, 255));
  // TintTo heads for absolute values, so a channel may rise from 0 to 255 or fall from 255 to 0
  // without wrapping.
  run(TintTo::create(0.5f, Color3B(255, 50, 0)), m, 0.25f);
  EXPECT_EQ(Color3B(255, 50, 0), m->getColor());
}

TEST_F(AppearanceActions, BlinkHidesFirstHalfOfEachSlice) {
  Node* n = node();
  // Two blinks make slices of 0.5, each hidden for its first 0.25. So 0.7 lies 0.2 into the second
  // slice and is hidden, while 0.8 lies 0.3 into it and is visible.
  Blink* b = Blink::create(1, 2);
  b->startWithTarget(n);
  static const struct { float t; bool visible; } cases[] = {
      {0, false}, {0.2f, false}, {0.3f, true}, {0.5f, false}, {0.7f, false}, {0.8f, true}, {0.99f, true}};
  for (const auto& c : cases) {
    b->update(c.t);
    EXPECT_EQ(c.visible, n->isVisible()) << c.t;
  }
  b->stop();
  EXPECT_TRUE(n->isVisible());

  Node* m = node();
  m->setVisible(true);
  // A negative count is taken as 0.
  manager->addAction(Blink::create(0.5f, -3), m, false);
  frames(2, 0.25f);
  EXPECT_FALSE(m->isVisible());  // a count of 0 stays hidden
  // The third frame reaches 0.5 s and ends the action; stopping it gives the node back the
  // visibility it had at the start.
  frames(1, 0.25f);
  EXPECT_TRUE(m->isVisible());
}

TEST_F(AppearanceActions, ActionFloatEndsExactly) {
  std::vector<float> got;
  ActionFloat* f = ActionFloat::create(1, 0, 10, [&](float v) { got.push_back(v); });
  // The action needs no target, as its values go to the callback. Steps of 0.5 s are exact in
  // binary, so the floats can be compared for equality.
  zxtest::runFixed(f, nullptr, 0.5f, 10);
  EXPECT_EQ((std::vector<float>{0, 5, 10}), got);
  got.clear();
  zxtest::runFixed(f->reverse(), nullptr, 0.5f, 10);
  EXPECT_EQ((std::vector<float>{10, 5, 0}), got);
}

class InstantActions : public zxtest::NodeActionTest {};

TEST_F(InstantActions, RunDirectlyTheyActInTheFirstFrame) {
  Node* n = node();
  n->setVisible(false);
  // An instant action is done after its first step, so the manager drops it in that same frame.
  EXPECT_EQ(1, run(Show::create(), n, 0.1f));
  EXPECT_TRUE(n->isVisible());
  run(ToggleVisibility::create(), n, 0.1f);
  // The reverse of a toggle is another toggle, so the pair brings the node back to visible.
  run(ToggleVisibility::create()->reverse(), n, 0.1f);
  EXPECT_TRUE(n->isVisible());
  // Hide reversed is Show, and reversed again is Hide.
  run(Hide::create()->reverse()->reverse(), n, 0.1f);
  EXPECT_FALSE(n->isVisible());
  // Place does not remember where the node was, so its reverse puts the node at the same point.
  run(Place::create(Vec2(3, 4))->reverse(), n, 0.1f);
  EXPECT_EQ(Vec2(3, 4), n->getPosition());
}

TEST_F(InstantActions, RemoveSelfLeavesTheParent) {
  Node* parent = node();
  Node* child = Node::create();
  parent->addChild(child);
  manager->addAction(RemoveSelf::create(true), child, false);
  // The delay is still pending when the child leaves its parent, so the manager has to cope with a
  // target that is removed in the middle of an update.
  manager->addAction(DelayTime::create(1), child, false);
  frames(1, 0.1f);
  EXPECT_EQ(0, parent->getChildrenCount());

  // The copy of a removal without clean-up leaves the node uncleaned as well.
  struct Probe : Node {
    bool cleaned = false;
    void cleanup() override {
      cleaned = true;
      Node::cleanup();
    }
  };
  for (bool cleanup : {false, true}) {
    // The test holds its own reference from new, so the node can still be examined after its
    // parent has let go of it. Since no create() is used, init() must be called by hand.
    auto* kept = new Probe();
    kept->init();
    parent->addChild(kept);
    // Runs the clone and not the original, so the flag has to survive copying in both settings.
    manager->addAction(RemoveSelf::create(cleanup)->clone(), kept, false);
    frames(1, 0.1f);
    EXPECT_EQ(nullptr, kept->getParent()) << cleanup;
    EXPECT_EQ(cleanup, kept->cleaned) << cleanup;
    kept->release();
  }
}

TEST_F(InstantActions, CallbacksGetTheRunningNode) {
  struct Receiver : public Ref {
    Node* seen = nullptr;
    void onNode(Node* n) { seen = n; }
  };
  auto* receiver = new Receiver();
  Node* n = node();
  // The cast turns a pointer to a Receiver member into the callback type; this is valid because
  // Receiver derives from Ref and the object called really is a Receiver.
  CallFuncN* call = CallFuncN::create(receiver, static_cast<SEL_CallFuncN>(&Receiver::onNode));
  run(call, n, 0.1f);
  EXPECT_EQ(n, receiver->seen);

  int calls = 0;
  CallFunc* f = CallFunc::create([&calls] { ++calls; });
  // The clone must carry the function along, and it runs without any target.
  zxtest::runFixed(f->clone(), nullptr, 0.1f, 1);
  EXPECT_EQ(1, calls);

  Ref* object = Node::create();
  unsigned int refs = object->getReferenceCount();
  __GECallFuncO* o = __GECallFuncO::create(receiver, nullptr, object);
  __GECallFuncO* copy = o->clone();
  EXPECT_EQ(object, copy->getObject());
  // One reference for the action and one for its copy. The count taken before already includes
  // what the new node had.
  EXPECT_EQ(refs + 2, object->getReferenceCount());
  receiver->release();
}

class CameraActions : public zxtest::NodeActionTest {};

namespace {
// Maps a point and not a direction, so the matrix's translation is part of the result.
Vec3 apply(const Mat4& m, const Vec3& p) {
  Vec3 out;
  m.transformPoint(p, &out);
  return out;
}
}  // namespace

TEST_F(CameraActions, OrbitQuarterTurnIsEdgeOn) {
  Node* n = node();
  // The sweep is 90 degrees over 1 s. run() goes on until the action has left the node, so the
  // matrix read afterwards is the one for the full turn.
  run(OrbitCamera::create(1, 1, 0, 0, 90, 0, 0), n, 0.25f);
  Mat4 m = n->getNodeToParentTransform();
  // The node's x axis now points along z: turned 90 degrees about y.
  Vec3 x = apply(m, Vec3(1, 0, 0));
  EXPECT_NEAR(0, x.x, 1e-5f);
  EXPECT_NEAR(0, x.y, 1e-5f);
  EXPECT_NEAR(1, x.z, 1e-5f);
  Vec3 y = apply(m, Vec3(0, 1, 0));
  EXPECT_NEAR(1, y.y, 1e-5f);
}

TEST_F(CameraActions, NoTurnKeepsOrientationAndPivotIsTheAnchor) {
  Node* n = node();
  run(OrbitCamera::create(0.5f, 1, 0, 0, 0, 0, 0), n, 0.25f);
  Vec3 p = apply(n->getNodeToParentTransform(), Vec3(3, 4, 0));
  EXPECT_NEAR(3, p.x, 1e-4f);
  EXPECT_NEAR(4, p.y, 1e-4f);

  Node* anchored = node();
  anchored->setContentSize(Size(100, 100));
  anchored->setAnchorPoint(Vec2(0.5f, 0.5f));
  // With the anchor at (50, 50) and the node placed there, local and parent coordinates agree
  // before the turn, so the same numbers serve on both sides.
  anchored->setPosition(50, 50);
  OrbitCamera* orbit = OrbitCamera::create(1, 1, 0, 0, 90, 0, 0);
  run(orbit, anchored, 0.5f);
  // The anchor (50, 50) stays in place; the rest swings around it.
  Vec3 c = apply(anchored->getNodeToParentTransform(), Vec3(50, 50, 0));
  EXPECT_NEAR(50, c.x, 1e-3f);
  EXPECT_NEAR(50, c.y, 1e-3f);
  EXPECT_NEAR(0, c.z, 1e-3f);
  Vec3 edge = apply(anchored->getNodeToParentTransform(), Vec3(100, 50, 0));
  // The point lies 50 to the right of the pivot. A quarter turn about y swings that distance from
  // x into z, giving (50, 50, 50).
  EXPECT_NEAR(50, edge.x, 1e-3f);
  EXPECT_NEAR(50, edge.z, 1e-3f);
}

TEST_F(CameraActions, NaNAngleComesFromTheEye) {
  Node* n = node();
  OrbitCamera* orbit = OrbitCamera::create(1, 1, 0, NAN, 0, 0, 0);
  float r, zenith, azimuth;
  orbit->getSphericalCoordinates(&r, &zenith, &azimuth);
  EXPECT_FLOAT_EQ(1, r);
  EXPECT_EQ(0, zenith);
  EXPECT_EQ(0, azimuth);
  // The azimuth of an eye on the left (x < 0) lies in the second quadrant: pi - asin.
  static const struct { float x, y, azimuth; } eyes[] = {
      {3, 4, 0.92729522f}, {-3, 4, 2.21429743f}, {-3, -4, 4.06888787f}};
  // asin(4/5) is 0.9273. For (-3, 4) this gives pi - 0.9273 = 2.2143; for (-3, -4) the asin is
  // negative and the result is pi + 0.9273 = 4.0689. With z at 0 the zenith is pi / 2.
  for (const auto& e : eyes) {
    OrbitCamera* probe = OrbitCamera::create(1, 1, 0, NAN, 0, 0, 0);
    probe->startWithTarget(node());  // the setters act on the target
    probe->setEye(e.x, e.y, 0);
    probe->getSphericalCoordinates(&r, &zenith, &azimuth);
    EXPECT_NEAR(e.azimuth, azimuth, 1e-5f) << e.x << ", " << e.y;
    EXPECT_NEAR(1.57079633f, zenith, 1e-5f) << e.x << ", " << e.y;
  }
  // The angle that was NaN now comes from the eye and is 0, and there is no sweep, so the point
  // keeps its x.
  run(orbit, n, 0.5f);
  Vec3 p = apply(n->getNodeToParentTransform(), Vec3(2, 0, 0));
  EXPECT_NEAR(2, p.x, 1e-4f);
  ActionCamera* plain = static_cast<ActionCamera*>(orbit->clone());
  EXPECT_FLOAT_EQ(1, plain->getDuration());
  ActionCamera base;
  ActionCamera* copy = base.clone();
  EXPECT_EQ(0, copy->getDuration());
  EXPECT_EQ(Vec3(0, 0, 1.1920929e-7f), copy->getEye());
}

// Without a target the setters keep the vectors and touch no node; once started they turn it.
TEST_F(CameraActions, SettersWithoutATargetOnlyStore) {
  // The temporary is destroyed at the end of this statement, so the clone may not depend on it.
  ActionCamera* camera = ActionCamera().clone();
  camera->setEye(0, 0, 1);
  camera->setCenter(Vec3(1, 0, 0));
  camera->setUp(Vec3(0, 0, 1));
  EXPECT_EQ(Vec3(0, 0, 1), camera->getEye());
  EXPECT_EQ(Vec3(1, 0, 0), camera->getCenter());
  EXPECT_EQ(Vec3(0, 0, 1), camera->getUp());

  Node* n = node();
  // Drops the centre and up vectors stored above; the turn expected below is the one seen from the
  // default centre and up direction.
  camera->restore();
  camera->startWithTarget(n);
  camera->setEye(Vec3(kActionEpsilon, 0, 0));  // from +x: the node's x axis turns onto z
  EXPECT_NEAR(1, apply(n->getNodeToParentTransform(), Vec3(1, 0, 0)).z, 1e-5f);
  camera->stop();
  // With its target gone after stop(), the camera only stores this eye, and the node keeps the
  // quarter turn.
  camera->setEye(Vec3(0, 0, kActionEpsilon));
  EXPECT_NEAR(1, apply(n->getNodeToParentTransform(), Vec3(1, 0, 0)).z, 1e-5f)
      << "a stopped action leaves the last matrix";
}

class OtherTargets : public zxtest::NodeActionTest {};

TEST_F(OtherTargets, TargetedActionIsDoneWhenItsInnerActionIs) {
  Node* own = node();
  Node* other = node();
  // Over an interval action, run directly: never done, however long it runs.
  manager->addAction(TargetedAction::create(other, MoveTo::create(0.5f, Vec2(10, 0))), own, false);
  // The four frames reach 0.75 s, past the inner move's 0.5 s, so the move has ended while the
  // outer action still counts as running on its own node.
  frames(4, 0.25f);
  EXPECT_EQ(Vec2(10, 0), other->getPosition());
  EXPECT_EQ(Vec2(0, 0), own->getPosition());
  EXPECT_EQ(1, manager->getNumberOfRunningActionsInTarget(own));
  frames(20, 0.25f);
  EXPECT_EQ(1, manager->getNumberOfRunningActionsInTarget(own));
  EXPECT_EQ(Vec2(10, 0), other->getPosition());
  // This action does not end by itself, and run() waits until the node has no actions left, so
  // leaving it here would make the next run last 1000 frames.
  manager->removeAllActionsFromTarget(own);
  // Over an instant action: done after its first frame.
  EXPECT_EQ(1, run(TargetedAction::create(other, Place::create(Vec2(5, 5))), own, 0.25f));
  EXPECT_EQ(Vec2(5, 5), other->getPosition());
  // Inside a sequence it ends with its parent.
  EXPECT_EQ(3, run(Sequence::create(TargetedAction::create(other, MoveTo::create(0.5f, Vec2(1, 1))),
                                    nullptr),
                   own, 0.25f));
  // The sequence takes the move's 0.5 s as its own length: frames at 0, 0.25 and 0.5 s.
  EXPECT_EQ(Vec2(1, 1), other->getPosition());
}

TEST_F(OtherTargets, FollowWithAWorldAsSmallAsTheWindowNeverMoves) {
  Node* followed = node();
  Node* layer = node();
  Size win = Director::getInstance()->getWinSize();
  // Without a window the size is 0 x 0; a world narrower and lower than that collapses.
  Follow* f = Follow::create(followed, Rect(5, 5, win.width - 10, win.height - 10));
  EXPECT_TRUE(f->isBoundarySet());
  EXPECT_TRUE(f->isBoundaryFullyCovered());
  layer->setPosition(3, 4);
  f->startWithTarget(layer);
  followed->setPosition(100, 100);
  // Both bounds have collapsed, so the step leaves the layer at (3, 4) although the followed node
  // is at (100, 100).
  f->step(0.1f);
  EXPECT_EQ(Vec2(3, 4), layer->getPosition());
  EXPECT_TRUE(f->isDone());  // the followed node is not running

  // A world narrower than the window in x only: x holds the middle of the two bounds, y
  // stays within its own.
  Follow* narrow = Follow::create(followed, Rect(10, 0, win.width - 30, win.height + 50));
  EXPECT_FALSE(narrow->isBoundaryFullyCovered());
  narrow->startWithTarget(layer);
  narrow->step(0.1f);
  // With a 0 x 0 window the x bounds are 20 and -10, and their middle is 5. In y, centring would
  // need 0 - 100 = -100, which is held at the bound of -50.
  EXPECT_EQ(Vec2(5, -50), layer->getPosition());

  Follow* free = Follow::create(followed);
  EXPECT_FALSE(free->isBoundarySet());
  free->startWithTarget(layer);
  free->step(0.1f);
  // Without a boundary the layer is moved so that the followed node lands in the middle of the
  // window: half the window size minus the node's position.
  EXPECT_EQ(Vec2(win.width * 0.5f - 100, win.height * 0.5f - 100), layer->getPosition());
}
