/*
 * Checks planes first, then the culling test built from them. A plane stores a unit normal and a
 * distance along it, and a point's signed distance decides its side. The frustum takes its planes
 * from a view-projection matrix with normals pointing outwards, and reports a box as outside when
 * it lies wholly in front of one of them. The orthographic fixture gives limits that can be read
 * off directly, while the perspective case checks a combined projection and view.
 */
#include <gtest/gtest.h>

#include "engine/math/Frustum.h"
#include "engine/math/Mat4.h"
#include "engine/math/Plane.h"

namespace {

TEST(Plane, Initialisation) {
  // Normalising divides the distance as well: the normal has length 2, so 4 becomes 2 and the
  // plane stays where it was.
  const ge::Plane scaled(ge::Vec3(0, 0, 2), 4.0f);
  EXPECT_EQ(ge::Vec3(0, 0, 1), scaled.getNormal());
  EXPECT_EQ(2.0f, scaled.getDist());

  // The normal follows the order of the points: (1, 0, 0) x (1, 1, 0) = (0, 0, 1). Swapping the
  // last two would turn it round.
  const ge::Plane three(ge::Vec3(0, 0, 1), ge::Vec3(1, 0, 1), ge::Vec3(1, 1, 1));
  EXPECT_EQ(ge::Vec3(0, 0, 1), three.getNormal());
  EXPECT_EQ(1.0f, three.getDist());

  // The distance is the unit normal dotted with the point, 1 x 2 = 2, so the 7s have no effect.
  const ge::Plane point(ge::Vec3(3, 0, 0), ge::Vec3(2, 7, 7));
  EXPECT_EQ(ge::Vec3(1, 0, 0), point.getNormal());
  EXPECT_EQ(2.0f, point.getDist());

  const ge::Plane byDefault;
  EXPECT_EQ(ge::Vec3(0, 0, 1), byDefault.getNormal());
  EXPECT_EQ(0.0f, byDefault.getDist());
}

TEST(Plane, Sides) {
  const ge::Plane p(ge::Vec3(0, 1, 0), 1.0f);
  EXPECT_EQ(ge::IN_PLANE, p.getSide(ge::Vec3(5, 1, -3)));
  EXPECT_EQ(ge::FRONT_PLANE, p.getSide(ge::Vec3(0, 1.5f, 0)));
  EXPECT_EQ(ge::BEHIND_PLANE, p.getSide(ge::Vec3(0, 0.5f, 0)));
  // The distance is signed: 0 - 1 = -1 on the side the normal points away from.
  EXPECT_FLOAT_EQ(-1.0f, p.dist2Plane(ge::Vec3(0, 0, 0)));
}

class OrthoFrustum : public ::testing::Test {
 protected:
  void SetUp() override {
    // x and y in [-1, 1] map to themselves; the view looks down -z from z = -0.1 to -10.
    ge::Mat4 vp;
    ge::Mat4::createOrthographicOffCenter(-1, 1, -1, 1, 0.1f, 10.0f, &vp);
    // A fatal failure in SetUp keeps the test body from running on a frustum without planes.
    ASSERT_TRUE(frustum.initFrustum(vp));
  }
  ge::Frustum frustum;
};

TEST_F(OrthoFrustum, AxisAlignedBoxes) {
  // The straddling and enclosing boxes guard against testing corners alone: the enclosing box has
  // no corner inside the volume, yet it must be kept.
  static const struct {
    ge::Vec3 min, max;
    bool outside;
    const char* what;
  } cases[] = {
      {{1.5f, -0.5f, -5}, {2, 0.5f, -4}, true, "beyond the right plane"},
      {{-3, -0.5f, -5}, {-1.5f, 0.5f, -4}, true, "beyond the left plane"},
      {{0.5f, -0.5f, -5}, {1.5f, 0.5f, -4}, false, "straddles the right plane"},
      {{-0.5f, 1.2f, -5}, {0.5f, 2, -4}, true, "above the top plane"},
      {{-0.5f, -2, -5}, {0.5f, -1.2f, -4}, true, "below the bottom plane"},
      {{-0.5f, -1.5f, -5}, {0.5f, -0.5f, -4}, false, "straddles the bottom plane"},
      {{-0.5f, -0.5f, -5}, {0.5f, 0.5f, -4}, false, "inside"},
      {{-5, -5, -20}, {5, 5, 5}, false, "encloses the volume"},
      {{-0.5f, -0.5f, 1}, {0.5f, 0.5f, 2}, true, "before the near plane"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.outside, frustum.outsideOfFrustum(c.min, c.max)) << c.what;
}

TEST_F(OrthoFrustum, FarPlaneCountsOnlyWhileClippingNearAndFar) {
  // The box fits within the side planes and starts at z = -15, beyond the far limit of -10, so it
  // is the depth test that rejects it.
  const ge::Vec3 min(-0.5f, -0.5f, -20), max(0.5f, 0.5f, -15);
  EXPECT_TRUE(frustum.outsideOfFrustum(min, max));
  frustum.setClipZ(false);
  EXPECT_FALSE(frustum.outsideOfFrustum(min, max));
}

TEST_F(OrthoFrustum, OrientedBoxes) {
  // A cube with half extent 0.5 rotated 45 degrees about z reaches 0.707 along x.
  const float h = 0.5f * 0.70710678f;
  // The box is given as a centre and three half-axis vectors whose lengths are the half extents.
  // Its reach along x is the sum of their absolute x parts, h + h + 0 = 0.707.
  const ge::Vec3 ex(h, h, 0), ey(-h, h, 0), ez(0, 0, 0.5f);
  EXPECT_FALSE(frustum.outsideOfFrustum(ge::Vec3(1.6f, 0, -5), ex, ey, ez));  // reaches x = 0.89
  EXPECT_TRUE(frustum.outsideOfFrustum(ge::Vec3(1.8f, 0, -5), ex, ey, ez));   // nearest x = 1.09
  EXPECT_TRUE(frustum.outsideOfFrustum(ge::Vec3(0, 0, -20), ex, ey, ez));
  frustum.setClipZ(false);
  EXPECT_FALSE(frustum.outsideOfFrustum(ge::Vec3(0, 0, -20), ex, ey, ez));
}

// Without planes nothing can be rejected, so a caller that culls by this answer draws too much
// rather than nothing.
TEST(Frustum, NeverInitialisedReportsEverythingInside) {
  const ge::Frustum f;
  EXPECT_FALSE(f.isInitialized());
  EXPECT_FALSE(f.outsideOfFrustum(ge::Vec3(100, 100, 100), ge::Vec3(101, 101, 101)));
  EXPECT_FALSE(f.outsideOfFrustum(ge::Vec3(100, 100, 100), ge::Vec3(1, 0, 0), ge::Vec3(0, 1, 0),
                                  ge::Vec3(0, 0, 1)));
}

// Stands in for the scene graph's camera.
struct FakeCamera {
  ge::Mat4 viewProjection;
  // The pointer form of initFrustum has just this getter to obtain the matrix from, so its name is
  // part of the contract.
  const ge::Mat4& getViewProjectionMatrix() const { return viewProjection; }
};

TEST(Frustum, PerspectiveCamera) {
  ge::Mat4 projection, view;
  ge::Mat4::createPerspective(60.0f, 1.0f, 1.0f, 100.0f, &projection);
  ge::Mat4::createLookAt(ge::Vec3(0, 0, 10), ge::Vec3(0, 0, 0), ge::Vec3(0, 1, 0), &view);
  FakeCamera camera;
  // Projection times view applies the view first, taking world points to eye space before
  // projecting them.
  ge::Mat4::multiply(projection, view, &camera.viewProjection);
  ge::Frustum f;
  EXPECT_TRUE(f.initFrustum(&camera));
  const ge::Vec3 unit(0.5f, 0.5f, 0.5f);
  EXPECT_FALSE(f.outsideOfFrustum(-unit, unit));                                      // at the target
  EXPECT_TRUE(f.outsideOfFrustum(ge::Vec3(0, 0, 20) - unit, ge::Vec3(0, 0, 20) + unit));  // behind the eye
  // At the target, 10 units from the eye, the half width is 10 x tan(30 degrees), about 5.8, so a
  // box at x = 20 is well outside.
  EXPECT_TRUE(f.outsideOfFrustum(ge::Vec3(20, 0, 0) - unit, ge::Vec3(20, 0, 0) + unit));  // off to the side
  EXPECT_TRUE(f.outsideOfFrustum(ge::Vec3(0, 0, -200) - unit, ge::Vec3(0, 0, -200) + unit));  // past far
  // Every plane normal is unit length and points out of the volume.
  for (int i = 0; i < ge::Frustum::kPlaneCount; ++i) {
    const ge::Plane& p = f.getPlane(static_cast<ge::Frustum::PlaneIndex>(i));
    EXPECT_NEAR(1.0f, p.getNormal().length(), 1e-6f) << i;
    // The origin lies inside the volume, so being behind each plane shows that the normals point
    // outwards.
    EXPECT_EQ(ge::BEHIND_PLANE, p.getSide(ge::Vec3(0, 0, 0))) << i;
  }
}

}  // namespace
