/*
 * Checks how a detector keeps a calculated copy of each contour's points and refreshes that copy
 * under a transform only while it is active. Each test builds square contours, hands them to a
 * detector and reads the bodies back through getColliderBodyList. Between them the tests cover
 * switching on and off, removing a contour that was added twice, and a contour that grows after it
 * was added.
 */
#include "engine/editor-support/armature/ColliderDetector.h"

#include <gtest/gtest.h>

#include "engine/editor-support/armature/ArmatureDatas.h"
#include "engine/math/Mat4.h"

namespace studio {
namespace {

ContourData* outlineSquare() {
  auto* contour = ContourData::create();
  for (auto p : {ge::Vec2(0, 0), ge::Vec2(10, 0), ge::Vec2(10, 10), ge::Vec2(0, 10)})
    contour->addVertex(p);
  return contour;
}

// Elements 12 and 13 carry the x and y translation, and the rest stays as a default Mat4 sets it.
// A shift of (100, 50) takes (10, 10) to (110, 60).
ge::Mat4 outlineShift(float x, float y) {
  ge::Mat4 m;
  m.m[12] = x;
  m.m[13] = y;
  return m;
}

TEST(ColliderDetector, PointsMoveOnlyWhileActive) {
  ColliderDetector* detector = ColliderDetector::create();
  ASSERT_NE(detector, nullptr);
  detector->addContourData(outlineSquare());
  const ColliderBody* body = detector->getColliderBodyList().at(0);
  ASSERT_EQ(body->getCalculatedVertexList().size(), 4u);

  detector->updateTransform(outlineShift(100, 50));  // inactive: nothing
  // Point 2 of the outline is (10, 10), so a 0 here shows that the calculated list starts zeroed
  // and not as a copy of the contour.
  EXPECT_EQ(body->getCalculatedVertexList()[2].x, 0);

  detector->setActive(true);
  detector->updateTransform(outlineShift(100, 50));
  const std::vector<ge::Vec2> expect = {
      ge::Vec2(100, 50), ge::Vec2(110, 50), ge::Vec2(110, 60), ge::Vec2(100, 60)};
  for (size_t i = 0; i < expect.size(); ++i) {
    EXPECT_EQ(body->getCalculatedVertexList()[i].x, expect[i].x) << i;
    EXPECT_EQ(body->getCalculatedVertexList()[i].y, expect[i].y) << i;
  }

  detector->setActive(false);  // keeps the last values
  detector->updateTransform(outlineShift(0, 0));
  // Point 1 is (10, 0) in the outline; had the zero shift been applied, its x would be 10 again.
  EXPECT_EQ(body->getCalculatedVertexList()[1].x, 110);
}

TEST(ColliderDetector, RemovingASharedOutlineRemovesEveryBody) {
  ColliderDetector* detector = ColliderDetector::create();
  ContourData* shared = outlineSquare();
  ContourData* other = outlineSquare();
  detector->addContourData(shared);
  detector->addContourData(other);
  detector->addContourData(shared);
  EXPECT_EQ(detector->getColliderBodyList().size(), 3);
  detector->removeContourData(shared);
  ASSERT_EQ(detector->getColliderBodyList().size(), 1);
  EXPECT_EQ(detector->getColliderBodyList().at(0)->getContourData(), other);
  detector->removeAll();
  EXPECT_TRUE(detector->getColliderBodyList().empty());
}

TEST(ColliderDetector, OutlineGrownAfterAddingStaysInBounds) {
  ColliderDetector* detector = ColliderDetector::create();
  ContourData* contour = outlineSquare();
  detector->addContourData(contour);
  contour->addVertex(ge::Vec2(5, 5));
  detector->setActive(true);
  detector->updateTransform(outlineShift(1, 1));
  // The body still has the four slots it got when the contour was added, so an update must stop
  // there although the contour now has five vertices.
  EXPECT_EQ(detector->getColliderBodyList().at(0)->getCalculatedVertexList().size(), 4u);
}

}  // namespace
}  // namespace studio
