/*
 * Checks angle, collinearity, plane, projection, distance, triangle and rotation functions that
 * work on raw coordinate arrays. Tables of fixed cases pin down thresholds, tolerances and
 * degenerate input, and random trials compare results with Eigen or with the geometric definition.
 * The generators have fixed seeds, and a failing trial prints its number, so it can be run again.
 */
#include "desktop/qPane/qPane/numerics/vectorGeometry.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

namespace {

using Eigen::Vector3d;

// The angle is converted with pi cut to 3.14159, so a right angle comes out as 90 * pi / 3.14159 =
// 90.000076. The table also expects exactly 0 for a vector of length 1e-5 and for an angle of 5e-5
// radians.
TEST(VectorGeometry, AngleBetween) {
  const struct {
    const char* what;
    Vector3d u, v;
    double want, tolerance;
  } cases[] = {
      {"right angle, five-decimal pi", {1, 0, 0}, {0, 1, 0}, 90.000076, 5e-7},
      {"opposite", {1, 0, 0}, {-2, 0, 0}, 180.000152, 5e-7},
      {"short vector", {1e-5, 0, 0}, {0, 1, 0}, 0, 0},
      {"below 1e-4 radians", {1, 0, 0}, {1, 5e-5, 0}, 0, 0},
      {"45 degrees", {1, 1, 0}, {0, 3, 0}, 45 * M_PI / 3.14159, 1e-12},
      // The unit vectors' product rounds to just above 1 here.
      {"parallel, rounded past 1", {-5.57, -1.24, -0.08}, {-16.71, -3.72, -0.24}, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(AngleBetween(c.u.data(), c.v.data()), c.want, c.tolerance) << c.what;
}

TEST(VectorGeometry, CollinearParallelPerpendicular) {
  const Vector3d o(0, 0, 0), x1(1, 0, 0), x2(2, 0, 0), y1(0, 1, 0), xm(-3, 0, 0);
  EXPECT_TRUE(AreCollinear(o.data(), x1.data(), x2.data(), 0.5));
  EXPECT_TRUE(AreCollinear(o.data(), x1.data(), xm.data(), 0.5));  // 180 degrees
  EXPECT_FALSE(AreCollinear(o.data(), x1.data(), y1.data(), 0.5));
  // q is 3p, the pair whose unit product rounds past 1; acos of such a value is NaN, which would
  // fail a comparison with the tolerance.
  const Vector3d p(-5.57, -1.24, -0.08), q(-16.71, -3.72, -0.24);
  EXPECT_TRUE(AreCollinear(o.data(), p.data(), q.data(), 1e-6));

  // u and v span the plane z = 0 without being perpendicular or of unit length, and the normal may
  // point to either side.
  const Vector3d u(2, 0, 0), v(1, 3, 0), inPlane(1, 1, 0), normal(0, 0, -4);
  double angle = -1;
  EXPECT_TRUE(IsParallelToPlane(inPlane.data(), u.data(), v.data(), &angle));
  // The angle handed back is the one to the plane's normal, so a vector in the plane gives 90
  // degrees, again with the short pi.
  EXPECT_NEAR(angle, 90.000076, 5e-7);
  EXPECT_FALSE(IsParallelToPlane(Vector3d(1, 0, 0.1).data(), u.data(), v.data(), &angle));
  EXPECT_TRUE(IsPerpendicularToPlane(normal.data(), u.data(), v.data()));
  EXPECT_TRUE(IsPerpendicularToPlane(Vector3d(0, 0, 1).data(), u.data(), v.data()));
  EXPECT_FALSE(IsPerpendicularToPlane(inPlane.data(), u.data(), v.data()));
  // A tenth of a degree off is off: the tolerance is 0.001 degrees.
  for (double degrees : {0.1, 0.4}) {
    const double t = degrees * 3.14159265358979 / 180;
    // tilted rises out of the plane by the given angle, and leaning departs from the normal by the
    // same amount.
    const Vector3d tilted(std::cos(t), 0, std::sin(t)), leaning(std::sin(t), 0, std::cos(t));
    EXPECT_FALSE(IsParallelToPlane(tilted.data(), u.data(), v.data(), &angle)) << degrees;
    EXPECT_FALSE(IsPerpendicularToPlane(leaning.data(), u.data(), v.data())) << degrees;
  }
}

TEST(VectorGeometry, ProjectionsAndDistances) {
  std::mt19937 rng(107);
  std::uniform_real_distribution<double> uniform(-5, 5);
  auto random = [&] { return Vector3d(uniform(rng), uniform(rng), uniform(rng)); };
  for (int trial = 0; trial < 50; ++trial) {
    const Vector3d p = random(), u = random(), v = random(), o = random();
    double out[3];
    ProjectPointOnSpannedPlane(p.data(), u.data(), v.data(), o.data(), out);
    const Vector3d q(out[0], out[1], out[2]);
    const Vector3d n = u.cross(v).normalized();
    // Two conditions define the projection: q lies in the plane through o, and p - q runs along
    // the normal.
    EXPECT_NEAR(n.dot(q - o), 0, 1e-12) << trial;
    EXPECT_LE((p - q).cross(n).norm(), 1e-12) << trial;

    const Vector3d a = random(), b = random();
    const Eigen::ParametrizedLine<double, 3> line = Eigen::ParametrizedLine<double, 3>::Through(a, b);
    // Eigen measures to the endless line through a and b, so the distance is not cut off at the
    // two points.
    EXPECT_NEAR(DistancePointToLine(p.data(), a.data(), b.data()), line.distance(p), 1e-12) << trial;
  }
  const int p2[2] = {0, 5}, a2[2] = {0, 0}, b2[2] = {10, 0};
  EXPECT_DOUBLE_EQ(DistancePointToLine2D(p2, a2, b2), 5);

  // The nines show that a zero direction still writes zeros to out as well as returning false.
  double out[3] = {9, 9, 9};
  const Vector3d zero(0, 0, 0), d(0, 2, 0), p(3, 4, 5);
  EXPECT_FALSE(ProjectOnDirection(p.data(), zero.data(), out));
  EXPECT_EQ(Vector3d(out[0], out[1], out[2]), zero);
  // The length of d cancels out: (p.d / d.d) d = (8 / 4) * (0, 2, 0) = (0, 4, 0).
  EXPECT_TRUE(ProjectOnDirection(p.data(), d.data(), out));
  EXPECT_EQ(Vector3d(out[0], out[1], out[2]), Vector3d(0, 4, 0));
}

// Height above the triangle's plane does not count, so z = -7 is still inside. Near a corner the
// tolerance is a squared distance: against 0.04, (-0.2, -0.2) at 0.08 fails and (-0.1, -0.1) at
// 0.02 passes.
TEST(VectorGeometry, PointInTriangle) {
  const Vector3d a(0, 0, 0), b(3, 0, 0), c(0, 3, 0);
  const struct {
    const char* what;
    Vector3d p;
    double tolerance;
    bool inside;
  } cases[] = {
      {"0.1 above the centre", {1, 1, 0.1}, 0, true},
      {"below the centre", {1, 1, -7}, 0, true},
      {"outside", {3, 3, 0}, 0, false},
      {"behind a corner, beyond the tolerance", {-0.2, -0.2, 0}, 0.04, false},
      {"behind a corner, within its root", {-0.1, -0.1, 0}, 0.04, true},
      {"on an edge", {1.5, 0, 0}, 0, true},
  };
  for (const auto& t : cases)
    EXPECT_EQ(IsPointInTriangle(t.p.data(), a.data(), b.data(), c.data(), t.tolerance), t.inside)
        << t.what;
}

TEST(VectorGeometry, RotatePointAboutAxis) {
  // The axis has length 2 to show that it need not be normalized.
  const Vector3d x(1, 0, 0), k(0, 0, 2);
  double out[3];
  RotatePointAboutAxis(x.data(), k.data(), out, 90);
  EXPECT_LE((Vector3d(out[0], out[1], out[2]) - Vector3d(0, 1, 0)).norm(), 1e-14);

  std::mt19937 rng(15);
  std::uniform_real_distribution<double> uniform(-3, 3);
  for (int trial = 0; trial < 20; ++trial) {
    const Vector3d p(uniform(rng), uniform(rng), uniform(rng));
    const Vector3d axis(uniform(rng), uniform(rng), uniform(rng));
    const double degrees = 60 * uniform(rng);
    RotatePointAboutAxis(p.data(), axis.data(), out, degrees);
    // This rotation needs pi in full; the five-decimal value used for AngleBetween would miss the
    // 1e-13 tolerance.
    const Vector3d want =
        Eigen::AngleAxisd(degrees / 180 * 3.14159265358979, axis.normalized()) * p;
    EXPECT_LE((Vector3d(out[0], out[1], out[2]) - want).norm(), 1e-13) << trial;
  }
}

}  // namespace
