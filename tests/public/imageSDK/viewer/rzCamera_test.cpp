/*
 * Checks a camera's conversions between world millimetres and window points, then its pick rays,
 * look-at record and fitting. Tests of conversions, rays and fitting start from windowCamera,
 * whose fixed numbers let the expected values be worked out by hand; the other two start from a
 * bare camera. The world-to-screen results feed the later steps: the same points are unprojected
 * again or turned into rays that must meet the original position. Cameras are not released by the
 * tests, so each TearDown clears the main pool.
 */
#include "public/imageSDK/viewer/rzCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"

namespace {

using rzImageSDK::rzCamera;

// Compares each component by itself, so the tolerance bounds an axis and not the distance. A
// tolerance of 0 demands equal values.
void expectNear(const ge::Vec3& a, const ge::Vec3& b, float tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override { ge::PoolManager::getInstance(); }
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }

  // A window of 400 x 300 points looking at the origin from 1000 mm away, as render
  // windows place their cameras; a window mapping that must not change the conversions.
  rzCamera* windowCamera(bool perspective) {
    rzCamera* c = rzCamera::create();
    if (perspective) c->setPerspective();
    ge::Mat4 mapping;
    // Uneven scales and a shift make a leak visible: with the mapping applied, the view centre
    // would land 0.3 x 200 = 60 points to the left, at x 140 instead of 200.
    ge::Mat4::createScale(0.5f, 0.25f, 1.0f, &mapping);
    mapping.m[12] = -0.3f;
    c->setProjection(mapping, 60.0f, 400.0f, 300.0f, 100.0f, 5000.0f);
    // The position is set before lookAt, so that the record's distance comes out as the 1000 mm
    // between the two points.
    c->setPosition3D(ge::Vec3(20.0f, -10.0f, -1000.0f));
    c->lookAt(ge::Vec3(20.0f, -10.0f, 0.0f), ge::Vec3(0.0f, -1.0f, 0.0f));
    return c;
  }
};

TEST_F(CameraTest, FreshCameraRecord) {
  rzCamera* c = rzCamera::create();
  ASSERT_NE(c, nullptr);
  const rzImageSDK::rzViewport& v = c->getViewport();
  expectNear(v.focus, ge::Vec3(0, 0, 0), 0, "focus");
  // The defaults already obey the record's rule: focus - direction x distance = (0, 0, 0) - (0, 0,
  // 1) x 1.
  expectNear(v.position, ge::Vec3(0, 0, -1), 0, "position");
  expectNear(v.up, ge::Vec3(0, -1, 0), 0, "up");
  expectNear(v.direction, ge::Vec3(0, 0, 1), 0, "direction");
  expectNear(v.right, ge::Vec3(1, 0, 0), 0, "right");
  EXPECT_EQ(v.distance, 1.0f);
  EXPECT_EQ(v.zoom, 1.0f);
  EXPECT_FALSE(c->usesPerspective());
  float fov, n, f;
  c->getProjectionParams(&fov, &n, &f);
  EXPECT_EQ(fov, 60.0f);
  EXPECT_EQ(n, 1.0f);
  EXPECT_EQ(f, 1000.0f);
  int w, h;
  c->getViewportSize(&w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
}

TEST_F(CameraTest, WorldXRunsRightAndWorldYRunsDown) {
  rzCamera* c = windowCamera(false);
  const ge::Vec3 centre = c->worldToScreen(ge::Vec3(20, -10, 0));
  EXPECT_NEAR(centre.x, 200.0f, 1e-3);
  EXPECT_NEAR(centre.y, 150.0f, 1e-3);
  const ge::Vec3 right = c->worldToScreen(ge::Vec3(30, -10, 0));
  const ge::Vec3 down = c->worldToScreen(ge::Vec3(20, 0, 0));
  EXPECT_NEAR(right.x - centre.x, 10.0f, 1e-3);  // zoom 1: one point per millimetre
  EXPECT_NEAR(down.y - centre.y, -10.0f, 1e-3);  // window y grows upwards
  c->setZoom(0.5f);
  // Zoom is millimetres per point, so a smaller value enlarges: 10 mm / 0.5 = 20 points.
  EXPECT_NEAR(c->worldToScreen(ge::Vec3(30, -10, 0)).x - 200.0f, 20.0f, 1e-3);
}

TEST_F(CameraTest, ProjectionsAndUnprojectionsRoundTrip) {
  for (bool perspective : {false, true}) {
    rzCamera* c = windowCamera(perspective);
    // Depths from the camera run from 700 mm (z -300) to 3000 mm (z 2000), all between the planes
    // at 100 and 5000, which is why every s.z must fall within 0 to 1.
    const ge::Vec3 points[] = {{20, -10, 0}, {-100, 80, 50}, {150, 120, -300}, {0, 0, 2000}};
    for (const ge::Vec3& p : points) {
      const ge::Vec3 s = c->worldToScreen(p);
      EXPECT_GE(s.z, 0.0f);
      EXPECT_LE(s.z, 1.0f);
      // Perspective depth is not linear, so float rounding in s.z costs more millimetres far from
      // the camera; hence the wider tolerance.
      expectNear(c->screenToWorld(s), p, perspective ? 0.05f : 1e-3f,
                 perspective ? "perspective" : "orthographic");
      const ge::Vec2 xy = c->worldToScreenPoint(p);
      EXPECT_EQ(xy.x, s.x);
      EXPECT_EQ(xy.y, s.y);
    }
    // The drawing projection carries the mapping, the conversions do not.
    const ge::Mat4 both = c->getTransformMatrix() * c->getPlainProjection();
    // The mapping is the left factor, applied after the projection. Swapping the factors gives
    // another matrix.
    for (int e = 0; e < 16; ++e) EXPECT_FLOAT_EQ(c->getProjectionMatrix().m[e], both.m[e]);
  }
}

TEST_F(CameraTest, PickRaysPassThroughThePickedPoint) {
  for (bool perspective : {false, true}) {
    rzCamera* c = windowCamera(perspective);
    const ge::Vec3 p(-60.0f, 45.0f, 120.0f);
    const ge::Vec3 s = c->worldToScreen(p);
    ge::Vec3 origin, direction;
    c->getPickRay(ge::Vec2(s.x, s.y), &origin, &direction);
    EXPECT_NEAR(direction.length(), 1.0f, 1e-5);
    // A ray starts on the near plane, where the window depth is 0.
    EXPECT_NEAR(c->worldToScreen(origin).z, 0.0f, 1e-4);
    const ge::Vec3 d = p - origin;
    // Taking away the part of d along the ray leaves the perpendicular from the ray to p. This
    // holds only for a unit direction, checked above.
    const ge::Vec3 off = d - direction * d.dot(direction);
    EXPECT_LT(off.length(), perspective ? 0.05f : 1e-3f);
    if (!perspective)
      expectNear(direction, c->getViewDirection(), 1e-5f, "orthographic rays run along the view");
    expectNear(c->screenToWorldAtFar(s.x, s.y), c->screenToWorld(ge::Vec3(s.x, s.y, 1.0f)), 1e-3f,
               "far");

    // From engine world coordinates through the parent's transform.
    ge::Mat4 parent;
    parent.m[12] = 100.0f, parent.m[13] = 50.0f;
    c->setParentTransform(parent);
    ge::Vec3 o2, d2;
    // The parent moves by (100, 50), so a point moved by the same amount must give the ray found
    // before.
    c->getPickRayFromWorld(ge::Vec2(s.x + 100.0f, s.y + 50.0f), &o2, &d2);
    expectNear(o2, origin, 1e-2f, "origin from world");
    expectNear(d2, direction, 1e-5f, "direction from world");
  }
}

TEST_F(CameraTest, LookAtKeepsTheRecordConsistent) {
  rzCamera* c = rzCamera::create();
  c->clearChanged();
  c->setPosition3D(ge::Vec3(0, 0, -50));
  EXPECT_TRUE(c->hasChanged());
  // The offset (30, 0, 40) has length 50. The given up vector is not perpendicular to the
  // direction (0.6, 0, 0.8): their dot product is 0.4, so lookAt has to straighten it.
  c->lookAt(ge::Vec3(30, 0, -10), ge::Vec3(0, -1, 0.5f));
  const rzImageSDK::rzViewport& v = c->getViewport();
  EXPECT_NEAR(v.distance, 50.0f, 1e-4);
  expectNear(v.position, v.focus - v.direction * v.distance, 1e-4f,
             "position = focus - direction x distance");
  EXPECT_NEAR(v.up.dot(v.direction), 0.0f, 1e-5);
  EXPECT_NEAR(v.right.dot(v.direction), 0.0f, 1e-5);
  EXPECT_NEAR(v.up.length(), 1.0f, 1e-5);
  // Moving the camera keeps it aimed at the focus.
  c->setPosition3D(ge::Vec3(30, 0, 90));
  expectNear(c->getViewDirection(), ge::Vec3(0, 0, -1), 1e-5f, "re-aimed");
  EXPECT_NEAR(c->getViewport().distance, 100.0f, 1e-4);
  c->setFocus(ge::Vec3(30, 0, 40));
  EXPECT_NEAR(c->getViewport().distance, 50.0f, 1e-4);
  expectNear(c->getTarget(), ge::Vec3(30, 0, 40), 0, "target");
  // The nearest point to the focus on the view line through a point.
  expectNear(c->closestPointOnViewLine(ge::Vec3(5, 6, 7)), ge::Vec3(5, 6, 40), 1e-4f, "view line");
}

TEST_F(CameraTest, FitZoomAndFitDistance) {
  rzCamera* c = windowCamera(false);
  // A 200 x 100 mm box is wider than the 400 x 300 viewport's aspect: it fits by width.
  const std::vector<ge::Vec3> box = {{-80, -60, 0}, {120, 40, 0}};
  const float zoom = c->fitZoom(box);
  // The larger ratio wins: 200 / 400 = 0.5 across against 100 / 300 = 0.33 down.
  EXPECT_NEAR(zoom, 0.5f, 1e-4);
  c->setZoom(zoom);
  EXPECT_NEAR(c->worldToScreen(box[1]).x - c->worldToScreen(box[0]).x, 400.0f, 1e-2);
  // A tall box fits by height.
  c->setZoom(1.0f);
  EXPECT_NEAR(c->fitZoom({{0, 0, 0}, {30, 600, 0}}), 2.0f, 1e-4);
  EXPECT_EQ(c->fitZoom({{0, 0, 0}, {0.2f, 600, 0}}), 1.0f);  // a box side below 0.5
  EXPECT_EQ(c->fitZoom({}), 1.0f);
  EXPECT_EQ(c->fitDistance(box), 1000.0f);  // orthographic: the distance stays

  rzCamera* p = windowCamera(true);
  EXPECT_EQ(p->fitZoom(box), 1.0f);
  // Half extent 400 mm vertically: 400 / tan(30 degrees).
  EXPECT_NEAR(p->fitDistance({{20, -410, 0}, {20, 390, 0}}), 400.0f / std::tan(0.5235988f), 0.1);
  // A box of 1 mm would fit from a few millimetres away, so the near distance of 100 is the
  // result.
  EXPECT_EQ(p->fitDistance({{20, -10, 0}, {21, -9, 0}}), 100.0f);  // kept beyond the near plane
}

}  // namespace
