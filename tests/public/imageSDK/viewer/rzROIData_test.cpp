// ROI records and the ROI manager: hit tests and extents against distances worked out by
// hand, copies, and the manager's ownership of its ROIs.
#include "public/imageSDK/viewer/rzROIData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"

namespace {

using namespace rzImageSDK;
using ge::Vec3;

// Tests call create() and leave most of the results unreleased, so TearDown has to end both kinds
// of reference: those held by the manager and those held by the main pool.
class ROIDataTest : public ::testing::Test {
 protected:
  void SetUp() override { ge::PoolManager::getInstance(); }
  void TearDown() override {
    // The manager goes first and gives up its references; clearing the pool afterwards drops what
    // create() left there. No ROI or manager entry then carries over into the next test.
    rzROIManager::destroyInstance();
    ge::PoolManager::getInstance()->getMainPool()->clear();
  }
};

// The caller gets a pointer it doesn't own, valid until the pool is cleared. Point 0 must be set
// before point 1: moving a circle's centre carries its rim along, so with the order reversed a
// circle meant as (1, 1), (11, 1) would end with its rim at (12, 2).
template <typename T>
T* twoPoint(const Vec3& a, const Vec3& b) {
  T* roi = T::create();
  roi->setPoint(0, a);
  roi->setPoint(1, b);
  return roi;
}

// Points are appended because setPoint ignores an index past the end of a polygon. An empty list
// gives a polygon without points.
ROIData* polygon(const std::vector<Vec3>& points) {
  ROIPolygon* roi = ROIPolygon::create();
  for (const Vec3& p : points) roi->addPoint(p);
  return roi;
}

// Point 0 is the vertex; points 1 and 2 are the ends of the two arms.
ROIData* angle(const Vec3& a, const Vec3& b, const Vec3& c) {
  ROIAngle* roi = ROIAngle::create();
  roi->setPoint(0, a);
  roi->setPoint(1, b);
  roi->setPoint(2, c);
  return roi;
}

// Rays along z through (x, y): the distance of a handle is its distance in the xy plane.
struct HitCase {
  const char* name;
  // Builds a new ROI for each case, since hitTest may change a circle's rim point.
  std::function<ROIData*()> make;
  Vec3 through;
  // Need not have unit length, as the slanted case with (0, 2, 2) shows.
  Vec3 direction;
  // The expected handle, or -1 when none is found.
  int index;
  // The expected distance from ray to handle; 99999 goes with index -1.
  float distance;
  bool extent;
};

TEST_F(ROIDataTest, HitTestsAndExtentsOfEveryKind) {
  const Vec3 z(0, 0, 1);
  // Ties differ by kind. A line hit halfway gives handle 1, and an angle hit halfway along arm 1
  // gives handle 2, although that is sqrt(125) away against 5 for the others. A circle reports |d
  // - r| for its rim, so d = 7 with r = 10 gives 3, but reports 0 for its centre whatever d is. A
  // line has an extent from a length of 0.05 on, while a circle's radius must exceed 0.05.
  const std::vector<HitCase> cases = {
      {"line nearer end 0", [] { return twoPoint<ROILine>(Vec3(0, 0, 0), Vec3(10, 0, 0)); },
       Vec3(3, 4, -50), z, 0, 5, true},
      {"line tie gives 1", [] { return twoPoint<ROILine>(Vec3(0, 0, 0), Vec3(10, 0, 0)); },
       Vec3(5, 0, 7), z, 1, 5, true},
      {"line behind the origin counts",
       [] { return twoPoint<ROILine>(Vec3(0, 0, -9), Vec3(0, 8, 0)); }, Vec3(0, 1, 5), z, 0, 1,
       true},
      {"line 0.049 long", [] { return twoPoint<ROILine>(Vec3(0, 0, 0), Vec3(0.049f, 0, 0)); },
       Vec3(0.049f, 0, 0), z, 1, 0, false},
      {"line 0.05 long", [] { return twoPoint<ROILine>(Vec3(0, 0, 0), Vec3(0.05f, 0, 0)); },
       Vec3(0, 0, 0), z, 0, 0, true},
      {"label", [] { return twoPoint<ROILabel>(Vec3(1, 1, 0), Vec3(9, 1, 0)); }, Vec3(8, 1, 0), z,
       1, 1, true},
      {"cut plane", [] { return twoPoint<ROICutPlane>(Vec3(1, 1, 0), Vec3(1, 1.04f, 0)); },
       Vec3(1, -1, 0), z, 0, 2, false},
      {"angle vertex", [] { return angle(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 10, 0)); },
       Vec3(1, 0, 0), z, 0, 1, true},
      {"angle arm 2", [] { return angle(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 10, 0)); },
       Vec3(0, 7, 0), z, 2, 3, true},
      {"angle tie of 0 and 1 gives 2",
       [] { return angle(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 10, 0)); }, Vec3(5, 0, 0), z, 2,
       std::sqrt(125.0f), true},
      {"angle short arm", [] { return angle(Vec3(0, 0, 0), Vec3(10, 0, 0), Vec3(0, 0.04f, 0)); },
       Vec3(10, 0, 0), z, 1, 0, false},
      {"point", [] { return twoPoint<ROIPoint>(Vec3(2, 2, 0), Vec3(2, 2, 0)); }, Vec3(5, 6, 3), z,
       0, 5, true},
      // Circle of radius 10 at the origin.
      {"circle 0.3 r: centre at 0",
       [] { return twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(10, 0, 0)); }, Vec3(0, 3, 0), z, 0, 0,
       true},
      {"circle 0.7 r: rim", [] { return twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(10, 0, 0)); },
       Vec3(0, 7, 0), z, 1, 3, true},
      {"circle 0.5 r: the tie goes to the rim",
       [] { return twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(10, 0, 0)); }, Vec3(0, 5, 0), z, 1, 5,
       true},
      {"circle 2 r: rim", [] { return twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(10, 0, 0)); },
       Vec3(-20, 0, 0), z, 1, 10, true},
      {"circle r 0.05", [] { return twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(0.05f, 0, 0)); },
       Vec3(0, 0, 0), z, 0, 0, false},
      {"circle r 0.0501", [] { return twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(0.0501f, 0, 0)); },
       Vec3(0, 0, 0), z, 0, 0, true},
      {"polygon first of equals",
       [] {
         // Vertices 0 and 1 are both 2 away, and the earlier one wins, unlike the tie on a line.
         return polygon({Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(4, 4, 0), Vec3(0, 4, 0)});
       },
       Vec3(2, 0, 0), z, 0, 2, true},
      {"polygon vertex 2",
       [] {
         return polygon({Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(4, 4, 0), Vec3(0, 4, 0)});
       },
       Vec3(5, 5, 0), z, 2, std::sqrt(2.0f), true},
      {"polygon four equal points",
       [] {
         // Four points count as an extent even though each side has zero length; the next cases
         // show side lengths deciding for three.
         return polygon({Vec3(1, 1, 0), Vec3(1, 1, 0), Vec3(1, 1, 0), Vec3(1, 1, 0)});
       },
       Vec3(1, 1, 0), z, 0, 0, true},
      {"polygon three with a short side",
       [] {
         // One side of 0.04 is enough to deny the extent, although the other two are about 4 long.
         return polygon({Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(4, 0.04f, 0)});
       },
       Vec3(0, 0, 0), z, 0, 0, false},
      {"polygon three sides 0.05",
       [] {
         // The sides are 0.05, 0.056 and 0.056, so the shortest just reaches the limit.
         return polygon({Vec3(0, 0, 0), Vec3(0.05f, 0, 0), Vec3(0.025f, 0.05f, 0)});
       },
       Vec3(0, 0, 0), z, 0, 0, true},
      {"polygon two points",
       [] {
         // Two points have no extent however far apart, yet their handles can still be hit.
         return polygon({Vec3(0, 0, 0), Vec3(5, 0, 0)});
       },
       Vec3(5, 0, 0), z, 1, 0, false},
      {"polygon far away: none",
       [] {
         // The nearest vertex is 199995 away, beyond the 99999 that stands for no hit, so the
         // result equals that of an empty polygon.
         return polygon({Vec3(0, 0, 0), Vec3(5, 0, 0), Vec3(5, 5, 0)});
       },
       Vec3(200000, 0, 0), z, -1, 99999, true},
      {"polygon empty", [] { return polygon({}); }, Vec3(0, 0, 0), z, -1, 99999, false},
      // A slanted, unnormalised ray: its foot for (5, 3, 0) is (0, 3, 0).
      {"slanted ray", [] { return twoPoint<ROIPoint>(Vec3(5, 3, 0), Vec3(5, 3, 0)); },
       Vec3(0, 0, -3), Vec3(0, 2, 2), 0, 5, true},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ROIData* roi = c.make();
    // Neither -1 nor -7 is an expected result for its variable, so a hitTest that leaves an output
    // unwritten fails the case.
    float distance = -1;
    int index = -7;
    roi->hitTest(c.through, c.direction, &distance, &index);
    EXPECT_EQ(index, c.index);
    EXPECT_NEAR(distance, c.distance, 1e-4);
    EXPECT_EQ(roi->hasExtent(), c.extent);
  }
}

TEST_F(ROIDataTest, CircleHitTurnsTheRimTowardsTheRayAtTheSameRadius) {
  for (const Vec3& through : {Vec3(0, 7, 0), Vec3(-20, 0, 0), Vec3(3, -4, 0)}) {
    // A new circle for each ray, because the hit test itself moves the rim point.
    ROICircle* c = twoPoint<ROICircle>(Vec3(1, 1, 0), Vec3(11, 1, 0));
    float d;
    int i;
    c->hitTest(through + Vec3(1, 1, 0), Vec3(0, 0, 1), &d, &i);
    const Vec3 rim = c->getPosition(1);
    EXPECT_NEAR(rim.distance(Vec3(1, 1, 0)), 10, 1e-4);
    // The centre plus ten unit steps towards the ray: (3, -4, 0) has length 5, so the rim should
    // land at (1 + 6, 1 - 8) = (7, -7).
    const Vec3 towards = through.getNormalized() * 10 + Vec3(1, 1, 0);
    EXPECT_NEAR(rim.distance(towards), 0, 1e-4);
  }
  // A ray through the centre leaves the rim point where it is.
  ROICircle* c = twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(0, 6, 0));
  float d;
  int i;
  // The ray passes 0.005 from the centre, which counts as through it; otherwise the rim would turn
  // to (6, 0, 0).
  c->hitTest(Vec3(0.005f, 0, -1), Vec3(0, 0, 1), &d, &i);
  EXPECT_EQ(i, 0);
  EXPECT_NEAR(c->getPosition(1).distance(Vec3(0, 6, 0)), 0, 1e-6);
}

TEST_F(ROIDataTest, MovingACircleCentreKeepsTheRadiusAndTheRimChangesIt) {
  ROICircle* c = twoPoint<ROICircle>(Vec3(0, 0, 0), Vec3(3, 4, 0));
  // The rim gets the same shift as the centre: (3, 4, 0) + (10, 10, 2) = (13, 14, 2), still 5
  // away.
  c->setPoint(0, Vec3(10, 10, 2));
  EXPECT_FLOAT_EQ(c->getRadius(), 5);
  EXPECT_EQ(c->getPosition(1), Vec3(13, 14, 2));
  c->setPoint(1, Vec3(10, 12, 2));
  EXPECT_FLOAT_EQ(c->getRadius(), 2);
  EXPECT_EQ(c->getPosition(0), Vec3(10, 10, 2));
}

TEST_F(ROIDataTest, OutOfRangeHandlesTouchNothing) {
  ROIData* a = angle(Vec3(1, 0, 0), Vec3(2, 0, 0), Vec3(3, 0, 0));
  a->setPoint(3, Vec3(9, 9, 9));
  a->setPoint(-1, Vec3(9, 9, 9));
  EXPECT_EQ(a->getPosition(3), Vec3());
  EXPECT_EQ(a->getPosition(2), Vec3(3, 0, 0));
  ROIData* p = polygon({Vec3(1, 0, 0)});
  // Index 1 is one past the single point; setting it must not append.
  p->setPoint(1, Vec3(9, 9, 9));
  EXPECT_EQ(p->getPointCount(), 1);
  EXPECT_EQ(p->getPosition(5), Vec3());
  // Two-point kinds map every other index to point 1.
  ROIData* l = twoPoint<ROILine>(Vec3(1, 0, 0), Vec3(2, 0, 0));
  l->setPoint(7, Vec3(5, 5, 5));
  EXPECT_EQ(l->getPosition(-3), Vec3(5, 5, 5));
}

TEST_F(ROIDataTest, NewROIsAndCopies) {
  const std::vector<std::pair<ROIData*, int>> kinds = {
      {ROIData::create(), 0},    {ROILine::create(), 1},    {ROILabel::create(), 2},
      {ROIAngle::create(), 3},   {ROIPoint::create(), 4},   {ROICircle::create(), 5},
      {ROIPolygon::create(), 6}, {ROICutPlane::create(), 7}};
  for (const auto& k : kinds) {
    EXPECT_EQ(k.first->getType(), k.second);
    EXPECT_EQ(k.first->getColor(), ge::Color4F(0, 1, 0, 1));
    EXPECT_EQ(k.first->getText(), "");
    EXPECT_EQ(k.first->getOwnerKey(), 0u);
    // Runs over as many points as the new ROI reports, so a kind that starts empty passes without
    // a check.
    for (int i = 0; i < k.first->getPointCount(); ++i) EXPECT_EQ(k.first->getPosition(i), Vec3());
  }
  EXPECT_EQ(ROIData::getHandleColor(), ge::Color4F(1, 1, 0, 1));
  EXPECT_EQ(ROIData::getActiveHandleColor(), ge::Color4F(1, 0, 0, 1));

  ROIPolygon* from = ROIPolygon::create();
  from->addPoint(Vec3(1, 2, 3));
  from->addPoint(Vec3(4, 5, 6));
  from->setText("Area");
  from->setOwnerKey(42);
  from->setColor(ge::Color4F(1, 0, 0, 1));
  ROIPolygon* to = ROIPolygon::create();
  // This point must vanish: copyTo replaces the target's points, giving 2 and not 3.
  to->addPoint(Vec3(9, 9, 9));
  from->copyTo(to);
  ASSERT_EQ(to->getPointCount(), 2);
  EXPECT_EQ(to->getPosition(1), Vec3(4, 5, 6));
  EXPECT_EQ(to->getText(), "Area");
  EXPECT_EQ(to->getOwnerKey(), 42u);
  EXPECT_EQ(to->getColor(), ge::Color4F(1, 0, 0, 1));
  from->removeLastTwoPoints();
  EXPECT_EQ(from->getPointCount(), 0);

  // Arms along x and y from the origin; getAngle returns radians, so a right angle is pi / 2.
  ROIAngle* a = static_cast<ROIAngle*>(angle(Vec3(), Vec3(1, 0, 0), Vec3(0, 1, 0)));
  EXPECT_NEAR(a->getAngle(), 3.14159265f / 2, 1e-6);
  ROIAngle* b = ROIAngle::create();
  a->copyTo(b);
  EXPECT_EQ(b->getPosition(2), Vec3(0, 1, 0));
}

TEST_F(ROIDataTest, ManagerOwnsEachROIOnceInInsertionOrder) {
  rzROIManager* m = rzROIManager::getInstance();
  EXPECT_EQ(m, rzROIManager::getInstance());
  EXPECT_EQ(m->findByTag(1), nullptr);
  EXPECT_EQ(m->findByName("a"), nullptr);
  ROILine* a = ROILine::create();
  ROICircle* b = ROICircle::create();
  ROIPoint* c = ROIPoint::create();
  // Keeps a alive after the manager lets go of it. The base count is taken after this, so later
  // comparisons show the manager's share alone.
  a->retain();
  const unsigned base = a->getReferenceCount();
  a->setOwnerKey(7), b->setOwnerKey(8), c->setOwnerKey(7);
  // Tag 3 is given twice on purpose: findByTag must return a, which was added first.
  a->setTag(3), b->setTag(3), c->setTag(5);
  b->setName("liver"), c->setName("Liver");
  m->add(a);
  m->add(b);
  // A repeated add must neither store a second entry nor take a second reference.
  m->add(a);
  m->add(c);
  EXPECT_EQ(m->getROIs().size(), 3);
  EXPECT_EQ(a->getReferenceCount(), base + 1);
  EXPECT_EQ(m->findByTag(3), a);
  EXPECT_EQ(m->findByName("Liver"), c);
  std::vector<ROIData*> out;
  m->getByOwnerKey(7, &out);
  EXPECT_EQ(out, (std::vector<ROIData*>{a, c}));
  // A key without matches leaves the vector as it was; results are not cleared first, so a and c
  // are still in it.
  m->getByOwnerKey(99, &out);
  EXPECT_EQ(out.size(), 2u);
  m->remove(a);
  // The second remove finds nothing; releasing again here would take the count below base.
  m->remove(a);
  EXPECT_EQ(a->getReferenceCount(), base);
  EXPECT_EQ(m->getROIs().size(), 2);
  rzROIManager::destroyInstance();
  EXPECT_EQ(a->getReferenceCount(), base);
  EXPECT_EQ(rzROIManager::getInstance()->getROIs().size(), 0);
  a->release();
}

}  // namespace
