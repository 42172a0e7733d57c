/*
 * Checks point, line, plane and segment routines in two ways: fixed cases worked out by hand, and
 * random input tested against conditions the answer must meet, such as lying on both planes. Lines
 * are given as a point and a direction that need not have unit length, and results come back
 * mostly through output pointers. Degenerate input has two outcomes a caller must tell apart: some
 * routines return false, others hand back non-finite coordinates. The random generators are local
 * with fixed seeds, so the tests do not depend on their order.
 */
#include "desktop/qPane/qPane/numerics/lineGeometry.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

namespace {

using Eigen::Vector3d;

// Takes three draws from rng. C++ leaves the evaluation order of these constructor arguments open,
// so one seed can give x, y and z in another order elsewhere; no expected value may rely on one
// particular vector.
Vector3d randomVector(std::mt19937& rng, double scale = 10) {
  std::uniform_real_distribution<double> uniform(-scale, scale);
  return Vector3d(uniform(rng), uniform(rng), uniform(rng));
}

TEST(LineGeometry, FootPointVariantsAgree) {
  const struct {
    const char* what;
    Vector3d q, p, d, want;
  } cases[] = {
      {"non-unit direction", {1, 1, 0}, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}},
      {"offset line", {3, 4, 5}, {0, 0, 1}, {0, 0, -3}, {0, 0, 5}},
      {"diagonal", {0, 2, 0}, {0, 0, 0}, {1, 1, 0}, {1, 1, 0}},
  };
  // Worked case, offset line: q - p = (3, 4, 4), its dot product with d is -12, divided by |d|^2 =
  // 9 gives -4/3, and p - 4/3 d = (0, 0, 5). Dividing by |d| instead would only suit unit
  // directions.
  for (const auto& c : cases) {
    double x, y, z;
    line_foot_point_d(&x, &y, &z, c.q.x(), c.q.y(), c.q.z(), c.p.x(), c.p.y(), c.p.z(), c.d.x(),
                      c.d.y(), c.d.z());
    EXPECT_LE((Vector3d(x, y, z) - c.want).norm(), 1e-15) << c.what;
    float fx, fy, fz;
    line_foot_point(&fx, &fy, &fz, c.q.x(), c.q.y(), c.q.z(), c.p.x(), c.p.y(), c.p.z(), c.d.x(),
                    c.d.y(), c.d.z());
    EXPECT_LE((Vector3d(fx, fy, fz) - c.want).norm(), 1e-6) << c.what;
    // Here the line's point comes before the query point, the reverse of line_foot_point; swapping
    // them gives the foot of p on a line through q.
    closest_point_on_line(&fx, &fy, &fz, c.p.x(), c.p.y(), c.p.z(), c.q.x(), c.q.y(), c.q.z(),
                          c.d.x(), c.d.y(), c.d.z());
    EXPECT_LE((Vector3d(fx, fy, fz) - c.want).norm(), 1e-6) << c.what;
    EXPECT_NEAR(point_line_distance(c.q.x(), c.q.y(), c.q.z(), c.p.x(), c.p.y(), c.p.z(), c.d.x(),
                                    c.d.y(), c.d.z()),
                (c.q - c.want).norm(), 1e-6)
        << c.what;
  }
  double x, y, z;
  // A zero direction has no foot point: the quotient becomes 0 / 0, and callers see it as NaN.
  line_foot_point_d(&x, &y, &z, 1, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(std::isnan(x));
}

TEST(LineGeometry, LinePlaneIntersection) {
  double x, y, z;
  // The plane is n . x = k with n of any length: 2z = 4, so the line along z meets it at z = 2,
  // not 4.
  line_plane_intersection(&x, &y, &z, 0, 0, 0, 0, 0, 1, 0, 0, 2, 4);
  EXPECT_EQ(Vector3d(x, y, z), Vector3d(0, 0, 2));
  line_plane_intersection(&x, &y, &z, 0, 0, 0, 1, 0, 0, 0, 0, 2, 4);
  EXPECT_FALSE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));

  std::mt19937 rng(121);
  for (int trial = 0; trial < 100; ++trial) {
    const Vector3d p = randomVector(rng), d = randomVector(rng), n = randomVector(rng);
    const double k = randomVector(rng).x();
    line_plane_intersection(&x, &y, &z, p.x(), p.y(), p.z(), d.x(), d.y(), d.z(), n.x(), n.y(),
                            n.z(), k);
    const Vector3d hit(x, y, z);
    EXPECT_NEAR(n.dot(hit), k, 1e-9 * (1 + n.norm() * hit.norm())) << trial;
    EXPECT_LE((hit - p).cross(d).norm(), 1e-9 * (1 + (hit - p).norm() * d.norm())) << trial;
  }
}

TEST(LineGeometry, ClosestPointBetweenLines) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 100; ++trial) {
    const Vector3d p1 = randomVector(rng), e1 = randomVector(rng, 1);
    const Vector3d p2 = randomVector(rng), e2 = randomVector(rng, 1);
    const double l1[6] = {p1.x(), p1.y(), p1.z(), e1.x(), e1.y(), e1.z()};
    const double l2[6] = {p2.x(), p2.y(), p2.z(), e2.x(), e2.y(), e2.z()};
    double out[3];
    ASSERT_TRUE(closest_point_between_lines(l1, l2, out));
    // The connecting segment is perpendicular to both lines (closed form).
    const Vector3d n = e1.cross(e2);
    const double t = (p2 - p1).cross(e2).dot(n) / n.squaredNorm();
    EXPECT_LE((Vector3d(out[0], out[1], out[2]) - (p1 + t * e1)).norm(), 1e-9) << trial;
  }
  // Crossing lines meet at their crossing.
  const double a[6] = {0, 0, 0, 1, 1, 0}, b[6] = {2, 0, 0, 0, 1, 0};
  double out[3];
  ASSERT_TRUE(closest_point_between_lines(a, b, out));
  EXPECT_LE((Vector3d(out[0], out[1], out[2]) - Vector3d(2, 2, 0)).norm(), 1e-14);
  // Parallel lines leave a zero singular value.
  const double c[6] = {0, 1, 0, 1, 1, 0};
  // The return value stays true for parallel lines; only the non-finite coordinates show that no
  // single closest point exists.
  ASSERT_TRUE(closest_point_between_lines(a, c, out));
  EXPECT_FALSE(std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]));
}

TEST(LineGeometry, PlanePlaneIntersection) {
  double p[3], d[3];
  ASSERT_TRUE(plane_plane_intersection(&p[0], &p[1], &p[2], &d[0], &d[1], &d[2], 0, 0, 0, 0, 0, 1,
                                       0, 0, 0, 1, 0, 0));
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(std::fabs(d[1]), 1);
  EXPECT_FALSE(plane_plane_intersection(&p[0], &p[1], &p[2], &d[0], &d[1], &d[2], 0, 0, 0, 0, 0,
                                        1, 5, 5, 5, 0, 1e-6, 1));

  std::mt19937 rng(45);
  for (int trial = 0; trial < 100; ++trial) {
    const Vector3d p1 = randomVector(rng), n1 = randomVector(rng, 1).normalized();
    const Vector3d p2 = randomVector(rng), n2 = randomVector(rng, 1).normalized();
    // For unit normals this length is the sine of the angle between the planes. Below 0.1 the
    // divisor in tol would drop under 0.01 and the bound would become too loose to test much.
    if (n1.cross(n2).norm() < 0.1) continue;
    ASSERT_TRUE(plane_plane_intersection(&p[0], &p[1], &p[2], &d[0], &d[1], &d[2], p1.x(), p1.y(),
                                         p1.z(), n1.x(), n1.y(), n1.z(), p2.x(), p2.y(), p2.z(),
                                         n2.x(), n2.y(), n2.z()));
    const Vector3d point(p[0], p[1], p[2]), dir(d[0], d[1], d[2]);
    // Single precision: 1e-5 of the sizes involved.
    const double tol = 1e-5 * (1 + p1.norm() + p2.norm()) / n1.cross(n2).squaredNorm();
    EXPECT_NEAR(n1.dot(point - p1), 0, tol) << trial;
    EXPECT_NEAR(n2.dot(point - p2), 0, tol) << trial;
    EXPECT_NEAR(dir.norm(), 1, 1e-6) << trial;
    EXPECT_NEAR(dir.dot(n1), 0, 1e-6) << trial;
    EXPECT_NEAR(dir.dot(n2), 0, 1e-6) << trial;
    EXPECT_NEAR(dir.dot(point), 0, tol) << trial;  // the point nearest to the origin
  }
}

TEST(LineGeometry, LineCrossesSegment) {
  const struct {
    const char* what;
    double line[6];
    Vector3d a, b;
    bool crosses;
  } cases[] = {
      {"through the middle", {0.5, -1, 0, 0, 1, 0}, {0, 0, 0}, {1, 0, 0}, true},
      {"past the end", {2, -1, 0, 0, 1, 0}, {0, 0, 0}, {1, 0, 0}, false},
      {"parallel", {0, 1, 0, 1, 0, 0}, {0, 0, 0}, {1, 0, 0}, false},
      {"antiparallel", {0, 1, 0, -1, 0, 0}, {0, 0, 0}, {1, 0, 0}, false},
      {"zero length", {0, -1, 0, 0, 1, 0}, {0, 0, 0}, {0, 0, 0}, false},
      // Just beyond the end of a short segment (tolerance 0.001) and of a long one (0.01).
      {"short, 0.0004 beyond", {0.5004, -1, 0, 0, 1, 0}, {0, 0, 0}, {0.5, 0, 0}, true},
      {"short, 0.002 beyond", {0.502, -1, 0, 0, 1, 0}, {0, 0, 0}, {0.5, 0, 0}, false},
      {"long, 0.004 beyond", {10.004, -1, 0, 0, 1, 0}, {0, 0, 0}, {10, 0, 0}, true},
      {"long, 0.02 beyond", {10.02, -1, 0, 0, 1, 0}, {0, 0, 0}, {10, 0, 0}, false},
  };
  // The 0.002 case would pass with the long segment's tolerance and the 0.004 case would fail with
  // the short one's, so together they show that the tolerance depends on length.
  for (const auto& c : cases) {
    double x[3] = {};
    EXPECT_EQ(line_crosses_segment(c.line, c.a.data(), c.b.data(), x), c.crosses) << c.what;
    if (c.crosses) {
      EXPECT_NEAR(x[1], 0, 1e-6) << c.what;
    }
  }
}

TEST(LineGeometry, PlaneQuadCrossing) {
  const double square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const double p[3] = {0.5, 0, 0}, n[3] = {1, 0, 0};
  double e1[3], e2[3];
  ASSERT_TRUE(plane_quad_crossing(p, n, square, e1, e2));
  EXPECT_LE((Vector3d(e1[0], e1[1], e1[2]) - Vector3d(0.5, 0, 0)).norm(), 1e-6);
  EXPECT_LE((Vector3d(e2[0], e2[1], e2[2]) - Vector3d(0.5, 1, 0)).norm(), 1e-6);

  const double above[3] = {0, 0, 3}, up[3] = {0, 0, 1};
  EXPECT_FALSE(plane_quad_crossing(above, up, square, e1, e2));
  const double outside[3] = {4, 0, 0};
  EXPECT_FALSE(plane_quad_crossing(outside, n, square, e1, e2));

  // The diagonal x = y crosses the corners c0 and c2.
  const double origin[3] = {0, 0, 0}, diagonal[3] = {1, -1, 0};
  // All four edges touch this plane, two at each corner, so repeated hits on c0 must not fill both
  // ends.
  ASSERT_TRUE(plane_quad_crossing(origin, diagonal, square, e1, e2));
  EXPECT_LE((Vector3d(e1[0], e1[1], e1[2]) - Vector3d(0, 0, 0)).norm(), 1e-6);
  EXPECT_LE((Vector3d(e2[0], e2[1], e2[2]) - Vector3d(1, 1, 0)).norm(), 1e-6);
  // Touching the corner c1 only: both edges meeting there report it.
  const double corner[3] = {1, 0, 0};
  // A true result can therefore come with a segment of zero length.
  ASSERT_TRUE(plane_quad_crossing(corner, diagonal, square, e1, e2));
  EXPECT_LE((Vector3d(e1[0], e1[1], e1[2]) - Vector3d(1, 0, 0)).norm(), 1e-6);
  EXPECT_LE((Vector3d(e2[0], e2[1], e2[2]) - Vector3d(1, 0, 0)).norm(), 1e-6);
}

}  // namespace
