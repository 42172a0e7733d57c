/*
 * Runs movement, rotation, scale, skew, jump, Bezier and spline actions on nodes and checks where
 * each node ends up, and what reverse() and clone() yield. Some cases give the action to the
 * manager and step time with frames() or run(); the first such frame only starts the action at
 * progress 0, so a 1 s action stepped by 0.25 s ends in its fifth frame. Others call
 * startWithTarget() and then update() with a chosen progress, leaving the clock out. There the
 * start must come first, and it must find the node where the motion is to begin.
 */
#include "engine/actions/ActionTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ActionTestSupport.h"
#include "engine/2d/Node.h"
#include "engine/actions/ActionAppearance.h"
#include "engine/actions/ActionCatmullRom.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/ActionInstant.h"
#include "engine/actions/ActionManager.h"

using namespace ge;

class TransformActions : public zxtest::NodeActionTest {};

TEST_F(TransformActions, MoveByStacks) {
  Node* n = node();
  n->setPosition(10, 20);
  // Both moves run at once on one node, so neither may write an absolute position that wipes out
  // the other's share: 10 + 100 and 20 + 50 give (110, 70). Six frames leave one to spare after
  // the start frame and four steps.
  manager->addAction(MoveBy::create(1, Vec2(100, 0)), n, false);
  manager->addAction(MoveBy::create(1, Vec2(0, 50)), n, false);
  frames(6, 0.25f);
  EXPECT_EQ(Vec2(110, 70), n->getPosition());

  // A move by others while the action runs is kept at its end.
  Node* m = node();
  manager->addAction(MoveBy::create(1, Vec2(100, 0)), m, false);
  frames(2, 0.25f);
  // Two frames in, progress is 0.25 and x is 25; the push makes it 35. The remaining 75 are added
  // to where the node stands now, so it ends at 110, not at 100.
  m->setPosition(m->getPosition() + Vec2(10, 0));
  frames(4, 0.25f);
  EXPECT_EQ(Vec2(110, 0), m->getPosition());
}

TEST_F(TransformActions, MoveToFromVec2EndsAtZeroZ) {
  Node* n = node();
  n->setPosition3D(Vec3(5, 5, 30));
  // A destination given as Vec2 still sets all three axes: z goes from 30 to 0 instead of staying
  // as it was.
  run(MoveTo::create(0.5f, Vec2(50, -20)), n, 0.25f);
  EXPECT_EQ(Vec3(50, -20, 0), n->getPosition3D());
  // An absolute move doesn't know where it will start, so there is no reverse to build and callers
  // must expect null.
  EXPECT_EQ(nullptr, MoveTo::create(1, Vec2(1, 1))->reverse());
}

TEST_F(TransformActions, RotateToFoldsToTheShorterWay) {
  // The start is first cut to less than one turn, keeping its sign (540 becomes 180, -190 stays).
  // The difference to the destination then gets one correction of 360 if it lies beyond 180 either
  // way: 350 to 10 is -340, which becomes +20. Exactly 180 or -180 is left alone, so 10 to 190
  // still turns by +180.
  static const struct { float start, dest, foldedStart, diff; } cases[] = {
      {350, 10, 350, 20},   {10, 190, 10, 180},    {-190, 0, -190, -170},
      {720, 90, 0, 90},     {0, -90, 0, -90},      {-10, 170, -10, 180},
      {540, 0, 180, -180},  {90, 450, 90, 0},
      {0, 720, 0, 360},  // folded once only: a destination past one turn stays long
  };
  for (const auto& c : cases) {
    Node* n = node();
    n->setRotation(c.start);
    RotateTo* r = RotateTo::create(1, c.dest);
    float start = c.start, diff = 0;
    // Start and difference are passed by reference and rewritten, hence the local copies: the
    // table row keeps the raw start for the failure message.
    r->calculateAngles(start, diff, c.dest);
    EXPECT_FLOAT_EQ(c.foldedStart, start) << c.start << " -> " << c.dest;
    EXPECT_FLOAT_EQ(c.diff, diff) << c.start << " -> " << c.dest;
    run(r, n, 0.5f);
    // The final angle is not brought back into one turn: 350 to 10 ends at 370, and -190 to 0 ends
    // at -360.
    EXPECT_FLOAT_EQ(c.foldedStart + c.diff, n->getRotation()) << c.start << " -> " << c.dest;
  }
}

TEST_F(TransformActions, RotateByPlainOrSkewing) {
  Node* n = node();
  n->setRotation(30);
  run(RotateBy::create(0.5f, 60), n, 0.25f);
  EXPECT_FLOAT_EQ(90, n->getRotationSkewX());
  EXPECT_FLOAT_EQ(90, n->getRotationSkewY());
  run(RotateBy::create(0.5f, 10, 20), n, 0.25f);
  EXPECT_FLOAT_EQ(100, n->getRotationSkewX());
  EXPECT_FLOAT_EQ(110, n->getRotationSkewY());
  // By now the two skew rotations differ, X at 100 and Y at 110. The expected z of 130 is 100 +
  // 30, so the 3D form continues from the X value.
  run(RotateBy::create(0.5f, Vec3(10, 20, 30)), n, 0.25f);
  EXPECT_EQ(Vec3(10, 20, 130), n->getRotation3D());
}

TEST_F(TransformActions, ScaleToAndBy) {
  Node* n = node();
  // Set away from 1 to show that the two-factor ScaleTo also drives z, from 4 back to 1.
  n->setScaleZ(4);
  run(ScaleTo::create(0.5f, 2, 3), n, 0.25f);
  EXPECT_FLOAT_EQ(2, n->getScaleX());
  EXPECT_FLOAT_EQ(3, n->getScaleY());
  EXPECT_FLOAT_EQ(1, n->getScaleZ());
  Node* m = node();
  m->setScale(3);
  ScaleBy* by = ScaleBy::create(0.5f, 2);
  run(by, m, 0.25f);
  EXPECT_FLOAT_EQ(6, m->getScaleX());
  // The reverse uses the inverse factor, not a stored start scale: 3 x 2 = 6, then 6 x 0.5 = 3.
  run(by->reverse(), m, 0.25f);
  EXPECT_FLOAT_EQ(3, m->getScaleX());
}

TEST_F(TransformActions, SkewToFoldsXBy180AndYBy360) {
  Node* n = node();
  // Both axes start at 190 to bring out the different folding: X is reduced by 180 and starts at
  // 10, Y is reduced by 360 and stays at 190.
  n->setSkewX(190);
  n->setSkewY(190);
  SkewTo* s = SkewTo::create(1, 0, 0);
  manager->addAction(s, n, false);
  frames(1, 0.5f);  // progress 0 shows the folded start
  EXPECT_FLOAT_EQ(10, n->getSkewX());
  EXPECT_FLOAT_EQ(190, n->getSkewY());
  frames(3, 0.5f);
  EXPECT_FLOAT_EQ(0, n->getSkewX());
  EXPECT_FLOAT_EQ(360, n->getSkewY());  // 190 -> 0 goes up the short way, -170 as +170
}

TEST_F(TransformActions, JumpByParabolas) {
  Node* n = node();
  // Three jumps share the 300 evenly, so each covers 100 in a third of the time. At 1/6 the first
  // is half way, at x 50 and its full height of 50; at 1/3 it has landed.
  JumpBy* j = JumpBy::create(1, Vec2(300, 0), 50, 3);
  j->startWithTarget(n);
  j->update(1.0f / 6.0f);
  EXPECT_NEAR(50, n->getPosition().y, 1e-3f);
  EXPECT_NEAR(50, n->getPosition().x, 1e-3f);
  j->update(1.0f / 3.0f);
  EXPECT_NEAR(0, n->getPosition().y, 1e-3f);
  j->update(1.0f);
  EXPECT_NEAR(300, n->getPosition().x, 1e-3f);
  EXPECT_NEAR(0, n->getPosition().y, 1e-3f);

  // JumpTo lands on its target from wherever the node starts.
  Node* from = node();
  from->setPosition(40, -10);
  run(JumpTo::create(0.5f, Vec2(100, 20), 30, 2), from, 0.25f);
  EXPECT_NEAR(100, from->getPosition().x, 1e-3f);
  EXPECT_NEAR(20, from->getPosition().y, 1e-3f);

  Node* still = node();
  still->setPosition(7, 8);
  // With a negative number of jumps the node stays put, even though a distance and a height are
  // given. The 3 matches a start frame and two steps of 0.25 s.
  EXPECT_EQ(3, run(JumpBy::create(0.5f, Vec2(300, 0), 50, -1), still, 0.25f));
  EXPECT_EQ(Vec2(7, 8), still->getPosition());
}

TEST_F(TransformActions, BezierByReverseTracesTheCurveBack) {
  Node* n = node();
  n->setPosition(100, 100);
  // The points are offsets from the node's start at (100, 100), so the curve ends at (200, 100).
  // At progress 0.3 the cubic gives an offset of about (21.6, 63).
  BezierConfig c;
  c.controlPoint1 = Vec2(0, 100);
  c.controlPoint2 = Vec2(100, 100);
  c.endPosition = Vec2(100, 0);
  BezierBy* b = BezierBy::create(1, c);
  b->startWithTarget(n);
  b->update(0.3f);
  Vec2 at03 = n->getPosition();
  b->update(1);
  EXPECT_EQ(Vec2(200, 100), n->getPosition());
  BezierBy* back = b->reverse();
  // The reverse takes the node's present position as its base, so the forward action must have
  // reached its end first. Progress 0.7 on the way back is then the same place as 0.3 on the way
  // out.
  back->startWithTarget(n);
  back->update(0.7f);
  EXPECT_NEAR(at03.x, n->getPosition().x, 1e-3f);
  EXPECT_NEAR(at03.y, n->getPosition().y, 1e-3f);
  back->update(1);
  EXPECT_NEAR(100, n->getPosition().x, 1e-3f);
  EXPECT_NEAR(100, n->getPosition().y, 1e-3f);
}

// Each "By" action, its reverse, and the reverse of its reverse, all run on fresh nodes
// from the same start: the reverse brings the node back, the reverse of the reverse ends
// where the action itself does.
TEST_F(TransformActions, ReverseOfReverseOfByActions) {
  struct State {
    Vec3 pos, rot;
    float sx, sy, kx, ky;
    Color3B color;
    // Floats may differ by up to 1e-3, since going there and back adds rounding; the colour has to
    // match exactly.
    bool operator==(const State& o) const {
      auto near = [](float a, float b) { return std::fabs(a - b) < 1e-3f; };
      return near(pos.x, o.pos.x) && near(pos.y, o.pos.y) && near(pos.z, o.pos.z) && near(rot.x, o.rot.x) &&
             near(rot.y, o.rot.y) && near(rot.z, o.rot.z) && near(sx, o.sx) && near(sy, o.sy) && near(kx, o.kx) &&
             near(ky, o.ky) && color == o.color;
    }
  };
  auto stateOf = [](Node* n) {
    return State{n->getPosition3D(), n->getRotation3D(), n->getScaleX(), n->getScaleY(),
                 n->getSkewX(),      n->getSkewY(),      n->getColor()};
  };
  // No start value is zero, so an action that wrote its own amounts instead of adding to or
  // scaling the node's state would show up. The colour leaves room for the tint: 100 + 50, 110 -
  // 60 and 120 + 70 all stay within 0 to 255.
  auto setUp = [](Node* n) {
    n->setPosition3D(Vec3(10, 20, 3));
    n->setRotation(15);
    n->setScale(2);
    n->setSkewX(5);
    n->setSkewY(6);
    n->setColor(Color3B(100, 110, 120));
  };
  PointArray* offsets = PointArray::create(3);
  offsets->addControlPoint(Vec2(0, 0));
  offsets->addControlPoint(Vec2(50, 0));
  offsets->addControlPoint(Vec2(50, 50));
  BezierConfig bc{Vec2(30, 40), Vec2(0, 25), Vec2(30, 60)};
  struct Case {
    const char* name;
    std::function<ActionInterval*()> make;
  };
  // Each maker builds a new action on every call, while the two spline makers share the one
  // offsets array.
  const Case cases[] = {
      {"MoveBy", [] { return MoveBy::create(0.5f, Vec3(30, -40, 5)); }},
      {"RotateBy", [] { return RotateBy::create(0.5f, 75); }},
      {"RotateBy skew", [] { return RotateBy::create(0.5f, 20, 40); }},
      {"RotateBy 3D", [] { return RotateBy::create(0.5f, Vec3(10, 20, 30)); }},
      {"ScaleBy", [] { return ScaleBy::create(0.5f, 4, 0.5f); }},
      {"SkewBy", [] { return SkewBy::create(0.5f, 20, -30); }},
      {"JumpBy", [] { return JumpBy::create(0.5f, Vec2(60, 10), 30, 2); }},
      {"BezierBy", [bc] { return BezierBy::create(0.5f, bc); }},
      {"TintBy", [] { return TintBy::create(0.5f, 50, -60, 70); }},
      {"CardinalSplineBy", [offsets] { return CardinalSplineBy::create(0.5f, offsets, 0.3f); }},
      {"CatmullRomBy", [offsets] { return CatmullRomBy::create(0.5f, offsets); }},
  };
  for (const auto& c : cases) {
    Node* a = node();
    setUp(a);
    State start = stateOf(a);
    ActionInterval* action = c.make();
    // Only a clone is run. The reverses below therefore come from an action that was never started
    // and must follow from its parameters alone.
    run(action->clone(), a, 0.125f);
    State end = stateOf(a);
    // Guards the checks below: an action that did nothing would pass them all.
    EXPECT_FALSE(end == start) << c.name;
    run(action->reverse(), a, 0.125f);
    EXPECT_TRUE(stateOf(a) == start) << c.name;

    Node* b = node();
    setUp(b);
    run(action->reverse()->reverse(), b, 0.125f);
    EXPECT_TRUE(stateOf(b) == end) << c.name;
  }
}

class SplineActions : public zxtest::NodeActionTest {};

TEST_F(SplineActions, CardinalSplinePassesThroughItsControlPoints) {
  // The argument to create() only reserves room; the array still holds no points.
  PointArray* points = PointArray::create(100);
  EXPECT_EQ(0, points->count());
  points->addControlPoint(Vec2(0, 0));
  points->addControlPoint(Vec2(100, 0));
  points->addControlPoint(Vec2(100, 100));
  for (float tension : {0.0f, 0.5f, 1.0f}) {
    Node* n = node();
    n->setPosition(-5, 7);
    // The node starts off the path at (-5, 7), and the first frame puts it on the first control
    // point. With three points over 2 s there are two segments of 1 s, so the middle point falls
    // at progress 0.5 whatever the tension.
    manager->addAction(CardinalSplineTo::create(2, points, tension), n, false);
    frames(1, 0.5f);
    EXPECT_EQ(Vec2(0, 0), n->getPosition()) << tension;
    frames(2, 0.5f);
    EXPECT_EQ(Vec2(100, 0), n->getPosition()) << tension;  // t = 0.5
    frames(1, 0.5f);
    EXPECT_NE(Vec2(100, 0), n->getPosition()) << tension;
    frames(1, 0.5f);
    EXPECT_EQ(Vec2(100, 100), n->getPosition()) << tension;
    EXPECT_EQ(0, manager->getNumberOfRunningActionsInTarget(n));
  }
}

TEST_F(SplineActions, CatmullRomIsTensionOneHalf) {
  PointArray* points = PointArray::create(4);
  for (Vec2 p : {Vec2(0, 0), Vec2(40, 90), Vec2(120, 30), Vec2(200, 200)}) points->addControlPoint(p);
  Node* a = node();
  Node* b = node();
  CardinalSplineTo* card = CardinalSplineTo::create(1, points, 0.5f);
  CatmullRomTo* cat = CatmullRomTo::create(1, points);
  card->startWithTarget(a);
  cat->startWithTarget(b);
  for (float t : {0.1f, 0.33f, 0.5f, 0.9f}) {
    card->update(t);
    cat->update(t);
    EXPECT_EQ(a->getPosition(), b->getPosition()) << t;
  }
  // One segment runs between the second and third points: t = 0 gives (0, 0) and t = 1 gives (10,
  // 10). The outer two only shape the curve and are not reached.
  EXPECT_EQ(Vec2(0, 0), geCardinalSplineAt(Vec2(-9, 3), Vec2(0, 0), Vec2(10, 10), Vec2(4, 4), 0.5f, 0));
  EXPECT_EQ(Vec2(10, 10), geCardinalSplineAt(Vec2(-9, 3), Vec2(0, 0), Vec2(10, 10), Vec2(4, 4), 0.5f, 1));
}

// The offsets others give the node are gathered and added only in the frames in which
// something else moved it: in the next frame the node is back on the spline.
TEST_F(SplineActions, OffsetFromOthersCountsOnlyInTheFrameItHappens) {
  PointArray* points = PointArray::create(2);
  points->addControlPoint(Vec2(0, 0));
  points->addControlPoint(Vec2(100, 0));
  Node* moved = node();
  Node* alone = node();
  manager->addAction(CardinalSplineTo::create(1, points, 1.0f), moved, false);
  manager->addAction(CardinalSplineTo::create(1, points->clone(), 1.0f), alone, false);
  // The first frame is progress 0, so the push comes at 0.25 and the positions below are read at
  // 0.5, 0.75 and 1.
  frames(2, 0.25f);
  moved->setPosition(moved->getPosition() + Vec2(10, 0));
  frames(1, 0.25f);
  EXPECT_FLOAT_EQ(alone->getPosition().x + 10, moved->getPosition().x);
  frames(1, 0.25f);
  EXPECT_FLOAT_EQ(alone->getPosition().x, moved->getPosition().x) << "back on the spline";
  frames(1, 0.25f);
  EXPECT_EQ(Vec2(100, 0), moved->getPosition());
}

TEST_F(SplineActions, SplineByAndItsReverse) {
  PointArray* offsets = PointArray::create(3);
  offsets->addControlPoint(Vec2(0, 0));
  offsets->addControlPoint(Vec2(50, 0));
  offsets->addControlPoint(Vec2(50, 50));
  Node* n = node();
  n->setPosition(200, 200);
  CardinalSplineBy* by = CardinalSplineBy::create(2, offsets, 0.5f);
  manager->addAction(by, n, false);
  frames(3, 0.5f);
  EXPECT_EQ(Vec2(250, 200), n->getPosition());
  frames(2, 0.5f);
  EXPECT_EQ(Vec2(250, 250), n->getPosition());
  // The offsets are walked from the back, each less the last one: (50, 50), (50, 0), (0, 0) minus
  // (50, 50) gives the list below. The reverse thus also begins at a zero offset and fits wherever
  // the node stands.
  CardinalSplineBy* back = by->reverse();
  const Vec2 want[] = {Vec2(0, 0), Vec2(0, -50), Vec2(-50, -50)};
  ASSERT_EQ(3, back->getPoints()->count());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(want[i], back->getPoints()->getControlPointAtIndex(i)) << i;
  run(back, n, 0.5f);
  EXPECT_EQ(Vec2(200, 200), n->getPosition());
}

TEST_F(SplineActions, PointArrayOperations) {
  PointArray* a = PointArray::create(0);
  for (int i = 0; i < 5; ++i) a->addControlPoint(Vec2(float(i), 0));
  // Indexes out of range are clamped to the nearest end: -1 reads the first point, 10 the last of
  // five.
  EXPECT_EQ(Vec2(0, 0), a->getControlPointAtIndex(-1));
  EXPECT_EQ(Vec2(4, 0), a->getControlPointAtIndex(a->count() + 5));
  a->reverseInline();
  EXPECT_EQ(Vec2(4, 0), a->getControlPointAtIndex(0));
  EXPECT_EQ(Vec2(2, 0), a->getControlPointAtIndex(2));  // middle stays
  // Index 5 equals the count, so this appends. In x the array goes from 4 3 2 1 0 to 4 3 2 1 0 9,
  // loses its first entry, and then has the new first one, 3, replaced by -1.
  a->insertControlPoint(Vec2(9, 9), 5);
  a->removeControlPointAtIndex(0);
  a->replaceControlPoint(Vec2(-1, -1), 0);
  EXPECT_EQ(5, a->count());
  EXPECT_EQ(Vec2(-1, -1), a->getControlPointAtIndex(0));
  EXPECT_EQ(Vec2(9, 9), a->getControlPointAtIndex(4));
  PointArray* r = a->reverse();
  EXPECT_EQ(Vec2(9, 9), r->getControlPointAtIndex(0));

  // With no points there is nothing to clamp to, and the zero vector comes back.
  EXPECT_EQ(Vec2(0, 0), PointArray::create(0)->getControlPointAtIndex(3));

  // Fewer than two points: no segment, no NaN.
  PointArray* one = PointArray::create(1);
  one->addControlPoint(Vec2(4, 5));
  Node* n = node();
  run(CardinalSplineTo::create(0.5f, one, 0.5f), n, 0.25f);
  EXPECT_EQ(Vec2(4, 5), n->getPosition());
  // An empty path leaves the node where it is, while the single point above pulled it to (4, 5).
  // The node is moved off the origin so that a jump to zero would be noticed.
  n->setPosition(1, 2);
  run(CatmullRomTo::create(0.5f, PointArray::create(0)), n, 0.25f);
  EXPECT_EQ(Vec2(1, 2), n->getPosition());

  // A clone's path is its own.
  PointArray* pts = PointArray::create(2);
  pts->addControlPoint(Vec2(0, 0));
  pts->addControlPoint(Vec2(10, 0));
  CardinalSplineTo* original = CardinalSplineTo::create(1, pts, 0.5f);
  CardinalSplineTo* copy = original->clone();
  // The edit goes through the original's own array after cloning, so a copy sharing that array
  // would read (99, 99).
  original->getPoints()->replaceControlPoint(Vec2(99, 99), 1);
  EXPECT_EQ(Vec2(10, 0), copy->getPoints()->getControlPointAtIndex(1));
}
