/*
 * Checks geometric calculations against Eigen or against results small enough to work out by hand.
 * Seeded generators supply the random clouds, axes and angles, so a failing draw comes back on the
 * next run of the same build. Vectors travel as plain double pointers, and Eigen objects lend
 * their storage through data(), so each such pointer is good only while its Eigen object lives
 * unmoved. Each test builds its own const calculator and shares nothing with the others.
 */
#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Eigen::Vector3d;

TEST(CGeometryCalc, PrincipalDirectionsMatchEigenUpToSign) {
  std::mt19937 rng(120);
  std::normal_distribution<double> normal;
  const CGeometryCalc calc;
  for (int trial = 0; trial < 10; ++trial) {
    // An elongated, flattened cloud turned at random.
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(normal(rng), Vector3d(normal(rng), normal(rng), normal(rng)).normalized())
            .toRotationMatrix();
    // Spreads of 5, 2 and 0.3 along the three turned axes keep the eigenvalues well apart; with
    // nearly equal ones the directions would be ill-defined and the comparison below meaningless.
    std::vector<Vector3d> cloud;
    for (int i = 0; i < 200; ++i)
      cloud.push_back(turn * Vector3d(5 * normal(rng), 2 * normal(rng), 0.3 * normal(rng)) +
                      Vector3d(1, 2, 3));
    // These point into the elements of cloud, so cloud must not grow once they are taken.
    std::vector<const double*> points;
    for (const Vector3d& p : cloud) points.push_back(p.data());
    double mean[3], rows[3][3];
    double* cov[3] = {rows[0], rows[1], rows[2]};
    calc.point_covariance(int(points.size()), 3, points.data(), mean, cov);

    Vector3d centre = Vector3d::Zero();
    for (const Vector3d& p : cloud) centre += p;
    centre /= cloud.size();
    Eigen::Matrix3d reference = Eigen::Matrix3d::Zero();
    for (const Vector3d& p : cloud) reference += (p - centre) * (p - centre).transpose();
    // The divisor is the 200 points, not 199, so point_covariance has to return the population
    // covariance.
    reference /= cloud.size();
    EXPECT_LE((Vector3d(mean[0], mean[1], mean[2]) - centre).norm(), 1e-12);
    Eigen::Matrix3d c;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c(i, j) = rows[i][j];
    EXPECT_LE((c - reference).norm(), 1e-10 * reference.norm());

    // The solver sorts eigenvalues in increasing order: column 0 belongs to the smallest and
    // column 2 to the largest.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(reference);
    double smallest[3], largest[3];
    ASSERT_TRUE(calc.smallest_singular_vector(cov, 3, smallest));
    ASSERT_TRUE(calc.largest_singular_vector(cov, 3, largest));
    // A direction is defined only up to its sign, so the test is |cos| = 1 between the two unit
    // vectors.
    EXPECT_NEAR(std::fabs(Vector3d(smallest[0], smallest[1], smallest[2]).dot(eigen.eigenvectors().col(0))),
                1, 1e-10);
    EXPECT_NEAR(std::fabs(Vector3d(largest[0], largest[1], largest[2]).dot(eigen.eigenvectors().col(2))),
                1, 1e-10);
  }
}

TEST(CGeometryCalc, PointLineAndPlaneMembers) {
  const CGeometryCalc calc;
  double x, y, z;
  // The point moves by (n . p - d) along n: n . p - d = 3 - 1 = 2, so z goes from 3 to 1.
  calc.plane_projection(&x, &y, &z, 1, 2, 3, 0, 0, 1, 1);
  EXPECT_EQ(Vector3d(x, y, z), Vector3d(1, 2, 1));
  // Here n . p - d = 6 - 2 = 4, and 4 times n takes 8 off z, giving -5; callers must pass a unit
  // normal to get the projection.
  calc.plane_projection(&x, &y, &z, 1, 2, 3, 0, 0, 2, 2);  // normal of length 2: not the projection
  EXPECT_EQ(Vector3d(x, y, z), Vector3d(1, 2, -5));

  x = 3, y = 0, z = 4;
  EXPECT_TRUE(calc.normalize3(&x, &y, &z));
  EXPECT_DOUBLE_EQ(x, 0.6);
  EXPECT_DOUBLE_EQ(z, 0.8);

  const double d[3] = {0, 0, 1}, P[3] = {3, 4, 100}, Q[3] = {0, 0, -7};
  // Only the part of P - Q across the line counts: (3, 4) gives 5, and the 107 along z drops out.
  EXPECT_DOUBLE_EQ(calc.distance_to_unit_line(d, P, Q), 5);

  // Form 1 reads the line as y = s x + b, form 0 as x = s y + b, which also covers vertical lines.
  // In the last row the point (3, 0) is off by 3 - 1 = 2, divided by sqrt(1 + 2 * 2).
  const struct {
    double x, y;
    int form;
    double s, b, want;
  } lines[] = {
      {0, 1, 1, 0, 0, 1},                         // y = 0
      {1, 0, 0, 0, 0, 1},                         // x = 0
      {0, 0, 1, 1, 1, std::sqrt(0.5)},            // y = x + 1
      {3, 0, 0, 2, 1, 2 / std::sqrt(5.0)},        // x = 2 y + 1
  };
  for (const auto& c : lines) {
    double out = -1;
    EXPECT_NEAR(calc.point_line_distance_2d(&out, c.x, c.y, c.form, c.s, c.b), c.want, 1e-15);
    EXPECT_EQ(out, calc.point_line_distance_2d(&out, c.x, c.y, c.form, c.s, c.b));
  }

  const double apart[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const double coincide[9] = {0, 0, 0, 1, 0, 0, 1, 0, 0};
  // The closest pair is exactly 1 apart, so the limit itself still passes.
  EXPECT_TRUE(calc.points_well_separated(apart, 1));
  EXPECT_FALSE(calc.points_well_separated(apart, 1.01));
  EXPECT_FALSE(calc.points_well_separated(coincide, 1e-9));

  calc.line_foot_point_d(&x, &y, &z, 1, 1, 0, 0, 0, 0, 2, 0, 0);
  EXPECT_EQ(Vector3d(x, y, z), Vector3d(1, 0, 0));
  // The plane is 2 z = 4, so its normal need not have unit length here.
  calc.line_plane_intersection(&x, &y, &z, 0, 0, 0, 0, 0, 1, 0, 0, 2, 4);
  EXPECT_EQ(Vector3d(x, y, z), Vector3d(0, 0, 2));
}

TEST(CGeometryCalc, RotationsMatchEigen) {
  const CGeometryCalc calc;
  double m[16];
  calc.pose_matrix(m, 90, 0, 0, 4, 5, 6);
  // The matrix is row-major with the translation in elements 3, 7 and 11. The tolerance is wide
  // because pi is cut to 3.1415926, which leaves the cosine of 90 degrees at about 2.7e-8.
  EXPECT_NEAR(m[0], 0, 1e-7);
  EXPECT_NEAR(m[4], 1, 1e-14);
  EXPECT_EQ(m[8], 0);
  EXPECT_EQ(m[3], 4);
  EXPECT_EQ(m[11], 6);
  EXPECT_EQ(m[15], 1);

  // The same shortened pi as in the code under test; M_PI would miss the 1e-14 tolerance below.
  constexpr double kDeg = 3.1415926 / 180;
  calc.pose_matrix(m, 30, 20, 10, 0, 0, 0);
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(30 * kDeg, Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(20 * kDeg, Vector3d::UnitY()) *
                             Eigen::AngleAxisd(10 * kDeg, Vector3d::UnitX()))
                                .toRotationMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[4 * i + j], r(i, j), 1e-14) << i << j;

  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uniform(-2, 2);
  for (int trial = 0; trial < 50; ++trial) {
    const Vector3d v(uniform(rng), uniform(rng), uniform(rng));
    const Vector3d axis = Vector3d(uniform(rng), uniform(rng), uniform(rng)).normalized();
    const Vector3d origin(uniform(rng), uniform(rng), uniform(rng));
    const double angle = uniform(rng);
    double out[3];
    calc.rotate_about_axis(v.data(), out, angle, axis.data());
    EXPECT_LE((Vector3d(out[0], out[1], out[2]) - Eigen::AngleAxisd(angle, axis) * v).norm(), 1e-14);
    // The line is passed as its unit direction first and then a point on it.
    const double line[6] = {axis.x(), axis.y(), axis.z(), origin.x(), origin.y(), origin.z()};
    calc.rotate_point_about_axis(v.data(), line, out, angle);
    EXPECT_LE((Vector3d(out[0], out[1], out[2]) -
               (origin + Eigen::AngleAxisd(angle, axis) * (v - origin))).norm(), 1e-14);

    const double ypr[3] = {uniform(rng), uniform(rng), uniform(rng)};
    Vector3d p = v;
    double* points[1] = {p.data()};
    calc.rotate_points_ypr(1, points, ypr);
    const Vector3d want = Eigen::AngleAxisd(ypr[0], Vector3d::UnitZ()) *
                          Eigen::AngleAxisd(ypr[1], Vector3d::UnitY()) *
                          Eigen::AngleAxisd(ypr[2], Vector3d::UnitX()) * v;
    EXPECT_LE((p - want).norm(), 1e-14);
  }
  Vector3d y(0, 1, 0);
  double* points[1] = {y.data()};
  // The order is yaw about z, pitch about y, roll about x, in radians, unlike the degrees of
  // pose_matrix. Roll alone turns y onto z.
  const double rollOnly[3] = {0, 0, M_PI / 2};
  calc.rotate_points_ypr(1, points, rollOnly);
  EXPECT_LE((y - Vector3d(0, 0, 1)).norm(), 1e-15);
}

}  // namespace
