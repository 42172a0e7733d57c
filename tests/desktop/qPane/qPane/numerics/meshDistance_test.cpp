#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "tests/desktop/qPane/qPane/numerics/meshFixtures.h"

namespace {

TEST(TriangleDistance, RegionsFlatTrianglesAndSides) {
  CGeometryCalc calc;
  const double tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  double s = -1, t = -1;
  const double above[3] = {0.25, 0.25, 1};
  EXPECT_NEAR(calc.triangle_distance_sq(above, tri, &s, &t), 1, 1e-12);
  EXPECT_NEAR(s, 0.25, 1e-12);
  EXPECT_NEAR(t, 0.25, 1e-12);
  const double beyond[3] = {2, 0, 0};
  EXPECT_NEAR(calc.triangle_distance_sq(beyond, tri, &s, &t), 1, 1e-12);
  EXPECT_NEAR(s, 1, 1e-12);
  EXPECT_NEAR(t, 0, 1e-12);

  const double flat[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  const double p[3] = {1.5, 1, 0};
  EXPECT_NEAR(calc.triangle_distance_sq(p, flat, &s, &t), 1, 1e-12);
  EXPECT_NEAR(s, 0.75, 1e-12);
  EXPECT_EQ(t, -2);
  double closest[3];
  EXPECT_NEAR(calc.triangle_closest_point(p, flat, closest), 1, 1e-12);
  EXPECT_NEAR(closest[0], 1.5, 1e-12);
  EXPECT_NEAR(closest[1], 0, 1e-12);

  // A small triangle is not flat: a point above it is at its height, not at an edge.
  const double small[9] = {0, 0, 0, 0.001, 0, 0, 0, 0.001, 0};
  const double overSmall[3] = {0.00025, 0.00025, 0.5};
  EXPECT_NEAR(calc.triangle_distance_sq(overSmall, small, &s, &t), 0.25, 1e-15);
  EXPECT_NEAR(s, 0.25, 1e-9);

  const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  EXPECT_EQ(calc.triangle_side(up, tri), 1);
  EXPECT_EQ(calc.triangle_side(down, tri), -1);
  double mean = 0;
  const double t345[9] = {0, 0, 0, 3, 0, 0, 0, 4, 0};
  EXPECT_NEAR(calc.triangle_edge_lengths(1, t345, &mean), 5, 1e-12);
  EXPECT_NEAR(mean, 4, 1e-12);

  // Every region against a dense sampling of the triangle.
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-2, 3);
  const double skew[9] = {0.2, -0.1, 0.3, 1.7, 0.4, -0.2, 0.5, 1.9, 0.8};
  for (int trial = 0; trial < 200; ++trial) {
    const double X[3] = {u(rng), u(rng), u(rng)};
    double best = 1e300;
    for (int i = 0; i <= 200; ++i)
      for (int j = 0; i + j <= 200; ++j) {
        const double a = i / 200.0, b = j / 200.0;
        double d = 0;
        for (int k = 0; k < 3; ++k) {
          const double q = skew[k] + a * (skew[3 + k] - skew[k]) + b * (skew[6 + k] - skew[k]);
          d += (q - X[k]) * (q - X[k]);
        }
        best = std::fmin(best, d);
      }
    const double got = calc.triangle_distance_sq(X, skew, &s, &t);
    EXPECT_LE(got, best + 1e-12);
    EXPECT_GT(got, best - 0.03);  // the sampling's own spacing
    EXPECT_GE(s, -1e-12);
    EXPECT_GE(t, -1e-12);
    EXPECT_LE(s + t, 1 + 1e-12);
  }
}

TEST(MeshDistance, UnitCubeSignsAndFarPoints) {
  CGeometryCalc calc;
  const std::vector<double> cube = meshFixtures::unitCube();
  const int ntri = static_cast<int>(cube.size() / 9);
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> u(-1, 2);
  std::vector<double> points, copy;
  for (int i = 0; i < 300; ++i)
    for (int k = 0; k < 3; ++k) points.push_back(u(rng));
  copy = points;
  ASSERT_TRUE(calc.mesh_signed_distances(300, ntri, points.data(), cube.data(), 10.0, 3.0));
  for (int i = 0; i < 300; ++i) {
    const double* X = &copy[3 * i];
    EXPECT_NEAR(points[i], meshFixtures::bruteSignedDistance(cube, X), 1e-9) << i;
    const bool inside = X[0] > 0 && X[0] < 1 && X[1] > 0 && X[1] < 1 && X[2] > 0 && X[2] < 1;
    if (std::fabs(points[i]) > 1e-9) {
      EXPECT_EQ(points[i] < 0, inside) << i;
    }
  }
  // Beyond maxedge + margin of every first vertex: about 3.16e152.
  double far[3] = {100, 100, 100};
  ASSERT_TRUE(calc.mesh_signed_distances(1, ntri, far, cube.data(), 0.1, 3.0));
  EXPECT_NEAR(std::fabs(far[0]), std::sqrt(1e305), 1e140);
}

TEST(MeshDistance, FarPointsTakeTheSignOfTheFirstTriangleSearched) {
  CGeometryCalc calc;
  // Triangle 0 far away, facing down; triangle 1 within the cache radius of the points but
  // beyond their exact radius, facing up; both lie in z = 0, below the points.
  const double mesh[18] = {100, 0, 0, 100, 1, 0, 101, 0, 0,  // normal (0, 0, -1)
                           5,   0, 0, 6,   0, 0, 5,   1, 0};  // normal (0, 0, 1)
  // The first point scans the whole list (triangle 0 first); the second, near it, only the
  // cache (triangle 1 first).
  double points[6] = {0, 0, 1, 0, 0, 1.5};
  ASSERT_TRUE(calc.mesh_signed_distances(2, 2, points, mesh, 0.0, 10.0));
  EXPECT_NEAR(points[0], -std::sqrt(1e305), 1e140);
  EXPECT_NEAR(points[1], std::sqrt(1e305), 1e140);
}

}  // namespace
