/*
 * Checks fitting models, each giving a value and its derivatives by the parameters, together with
 * the geometric helpers around them. A table of cases binds fixed data to each model and hides the
 * differing signatures behind one callable; a parameterised test then compares every analytic
 * derivative with a central difference at random parameters. The remaining tests pin values worked
 * out by hand and the handling of degenerate input. Data, parameters and derivatives of the models
 * count from 1 with element 0 unused, whereas the points, segments and targets passed to them
 * count from 0.
 */
#include "desktop/qPane/qPane/numerics/fitModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// A model at fixed data: value and derivatives of parameters a[1..ma].
struct ModelCase {
  std::string name;
  std::vector<double> base;  // a[1..ma] centre of the random draws
  double spread;             // draws are base + uniform(-spread, spread) * max(1, |base|)
  // Receives a with index 0 as padding, so a[k] belongs to base[k - 1]; dyda is numbered like a.
  std::function<void(const double* a, double* value, double* dyda)> eval;
};

// Puts a zero in front so that the listed values start at index 1: one({1.3})[1] is 1.3.
std::vector<double> one(std::initializer_list<double> v) {
  std::vector<double> r(1, 0.0);
  r.insert(r.end(), v);
  return r;
}

std::vector<ModelCase> modelCases() {
  std::vector<ModelCase> cases;
  auto kindCase = [&](const std::string& name, int kind, std::vector<double> x,
                      std::vector<double> base, double spread) {
    // The parameter count follows from the length of base, so a base list of the wrong length
    // calls the model with the wrong count.
    const int ma = static_cast<int>(base.size());
    // The data are captured by value because the callable outlives this function. ASSERT_TRUE
    // needs a function returning void and leaves only the lambda, not the test that calls it.
    cases.push_back({name, base, spread, [x, kind, ma](const double* a, double* v, double* d) {
                       ASSERT_TRUE(fit_model(x.data(), a, v, d, ma, kind));
                     }});
  };
  kindCase("kind0 two Gaussians", 0, one({1.3}), {2.0, 1.0, 0.8, 1.5, 2.0, 1.1}, 0.2);
  kindCase("kind1 planar motion", 1, one({3.0, -2.0}), {0.4, -0.7, 0.3}, 0.5);
  kindCase("kind2 cylinder", 2, one({1.0, 2.0, 3.5}), {0.1, 0.2, 0.3, 0.2, 0.3, 1.0, 1.5}, 0.3);
  kindCase("kind3 planar camera", 3, one({10.0, -5.0, 300.0, 200.0}),
           {256, 240, 800, 780, 3, -2, 150, 4, -3, 12}, 0.05);
  kindCase("kind5 matrix camera", 5, one({10.0, -5.0, 300.0, 200.0}),
           {256, 240, 800, 780, 3, -2, 150, 0.99, 0.05, 0.02, -0.05, 1.01, 0.03, -0.02, -0.03, 0.98},
           0.02);
  kindCase("kind6 sphere", 6, one({1, 2, 3}), {0.5, 0.3, 0.2, 1.5}, 0.5);
  kindCase("kind7 direction sphere", 7, one({1, 2, 3, 2.5, 4.0}), {0.3, -0.4, 0.8}, 0.5);
  kindCase("kind8 direction sphere centre", 8, one({1, 2, 3, 2.5, 4.0}),
           {0.3, -0.4, 0.8, 0.5, -0.5, 0.2}, 0.5);
  kindCase("kind9 turned sphere", 9, one({1, 2, 3, 0.7, 2.5, 4.0}),
           {0.3, -0.4, 0.8, 0.5, -0.5, 0.2, 1.5, -1.0}, 0.5);
  kindCase("kind10 turned sphere offset", 10, one({1, 2, 3, 0.7, 2.5, 4.0}),
           {0.3, -0.4, 0.8, 0.5, -0.5, 0.2, 1.5, -1.0, 0.2}, 0.5);
  kindCase("kind11 rotation onto a plane", 11, one({3, 1, 2, 35, 0.2, 0.3, 0.93, 7.0}),
           {0.5, -0.3, 0.2, 0.1, 0.2, 0.97}, 0.2);
  kindCase("kind12 triangulated plane", 12, one({0.3, -0.2, 1.0, 2.0, -1.0, 0.3, 0.4, 0.86, 5.0}),
           {1.0, 0.1, 0.2, 0.3, -0.1, 1.1, 0.2, -0.2, 0.05, 0.03, 0.02, 0.1, 0.2, 0.05}, 0.1);
  kindCase("kind13 circle", 13, one({1.0, 2.5}), {0.2, 0.3, 1.7}, 0.5);
  kindCase("kind14 cone", 14, one({1.0, 2.0, 3.5}), {0.1, 0.2, 0.3, 0.2, 0.3, 1.0}, 0.3);

  // The two camera models give one image coordinate per call, chosen by component, so each
  // coordinate gets a case of its own.
  const std::vector<double> world = one({12.0, -7.0, 40.0});
  for (int component = 1; component <= 2; ++component) {
    cases.push_back({"camera component " + std::to_string(component),
                     {256, 240, 800, 780, 3, -2, -200, 4, -3, 12, 0.05, -0.01}, 0.05,
                     [world, component](const double* a, double* v, double* d) {
                       camera_model(world.data(), a, v, d, component);
                     }});
    // After the world point come the observed image coordinates, because this model returns a
    // residual and not a projection.
    const std::vector<double> x = one({12.0, -7.0, 40.0, 300.0, 210.0});
    cases.push_back({"dlt component " + std::to_string(component),
                     {1.1, 0.1, 0.2, 5, -0.1, 1.2, 0.1, 3, 0.002, 0.001, 0.003, 1e-6, 1e-11,
                      1e-16, 1e-5, 2e-5},
                     0.2, [x, component](const double* a, double* v, double* d) {
                       const double centre[2] = {256.0, 240.0};
                       dlt_model(x.data(), a, v, d, centre, component);
                     }});
  }
  // Holds 11 + 9 + 6 = 26 values; the two target cases pass 26 as a literal, so a change of length
  // has to be made there too.
  std::vector<double> targetBase = {1000, 10, 20, 500, 0.1, -0.2, 0.15, 0.05, 0.1, 1.0, 20,
                                    1.0, 0.1, 0.0, -0.1, 1.0, 0.1, 0.05, 0.0, 1.0,
                                    1.0, 2.0, 3.0, 0.1, 0.2, 0.97};
  const std::vector<double> tx = one({30.0, -20.0, 5.0, 3.0, -2.0, 0.4});
  cases.push_back({"target point", targetBase, 0.05, [tx](const double* a, double* v, double* d) {
                     const double target[3] = {5.0, -3.0, 25.0};
                     ASSERT_TRUE(fit_model_target3(tx.data(), a, v, d, 26, 11, target));
                   }});
  cases.push_back({"target plane", targetBase, 0.05, [tx](const double* a, double* v, double* d) {
                     const double target[4] = {0.2, 0.3, 0.93, 4.0};
                     ASSERT_TRUE(fit_model_target4(tx.data(), a, v, d, 26, 11, target));
                   }});
  cases.push_back({"segment distance", {10, -5, 20, 0.5, -0.3, 0.2}, 0.3,
                   [](const double* a, double* v, double* d) {
                     static const double s1[6] = {0, 0, 0, 10, 0, 0};
                     static const double s2[6] = {10, 0, 0, 10, 10, 0};
                     static const double s3[6] = {-5, 5, 5, -5, 5, 5};  // a point segment
                     // The first two segments share the corner (10, 0, 0) and the third has no
                     // length, so the search must cope with a joint and with a degenerate segment.
                     const double* segments[3] = {s1, s2, s3};
                     const std::vector<double> x = one({4.0, 1.0, 3.0});
                     segment_distance_model(x.data(), 1, a, v, d, 3, segments);
                   }});
  return cases;
}

// The parameter is an index into modelCases(), not a kind: index 4 is kind 5, as the table has no
// kind 4.
class ModelDerivatives : public ::testing::TestWithParam<int> {};

TEST_P(ModelDerivatives, AnalyticEqualCentralDifferences) {
  // The table is rebuilt here, so its order must be the same on each call.
  const ModelCase mc = modelCases()[GetParam()];
  SCOPED_TRACE(mc.name);
  const int ma = static_cast<int>(mc.base.size());
  // The seed depends on the index, so inserting a case in the middle changes the draws of those
  // after it.
  std::mt19937 rng(1234 + GetParam());
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<double> a(ma + 1, 0.0), dyda(ma + 1, 0.0), scratch(ma + 1, 0.0);
    // Small coefficients vary relative to their size, others by the spread.
    for (int k = 1; k <= ma; ++k) {
      const double b = mc.base[k - 1];
      // The factors come to |b| for a nonzero centre and to 1 for zero. With a spread of 0.05, a
      // centre of 256 moves by up to 12.8, 0.1 by up to 0.005, and 0 by up to 0.05.
      a[k] = b + unit(rng) * mc.spread * (std::fabs(b) < 1.0 && b != 0.0 ? std::fabs(b) : 1.0) *
                     std::fmax(1.0, std::fabs(b));
    }
    double value = 0.0;
    mc.eval(a.data(), &value, dyda.data());
    ASSERT_TRUE(std::isfinite(value));
    // The floor of 1 keeps the step and the tolerance meaningful when the value is near zero.
    const double size = std::fmax(1.0, std::fabs(value));
    for (int k = 1; k <= ma; ++k) {
      // A step that moves the value by about 1e-4 of its size keeps rounding far below the
      // tolerance; the bounds keep it small against the parameter.
      double h = 1e-4 * size / std::fmax(std::fabs(dyda[k]), 1e-12);
      // With size 200, derivative 2 and a[k] = 10 the first step is 0.01, and this cap cuts it to
      // 0.001. A zero derivative would ask for a step of at least 1e8 without it.
      h = std::fmin(h, 1e-4 * std::fmax(std::fabs(a[k]), 1e-3));
      // Takes effect only where the derivative exceeds 1e10 times the size, as high powers of an
      // image radius can bring about.
      h = std::fmax(h, 1e-14);
      std::vector<double> ap = a, am = a;
      ap[k] += h;
      am[k] -= h;
      double vp = 0.0, vm = 0.0;
      // Derivatives of the shifted points go to scratch; writing them to dyda would destroy the
      // values being tested.
      mc.eval(ap.data(), &vp, scratch.data());
      mc.eval(am.data(), &vm, scratch.data());
      const double numeric = (vp - vm) / (2 * h);
      // Rounding errors in vp and vm are divided by the step, so the allowance grows as h shrinks:
      // size 1 and h = 1e-4 allow 1e-8.
      const double rounding = 1e-12 * size / h;
      EXPECT_LE(std::fabs(numeric - dyda[k]),
                1e-5 * std::fmax(std::fabs(numeric), std::fabs(dyda[k])) + rounding)
          << "parameter " << k << " analytic " << dyda[k] << " numeric " << numeric;
    }
  }
}

// The upper bound is exclusive and comes from the table, so a new case is picked up without a
// change here.
INSTANTIATE_TEST_SUITE_P(EveryModel, ModelDerivatives,
                         ::testing::Range(0, static_cast<int>(modelCases().size())));

TEST(FitModels, KnownValues) {
  double dyda[20] = {};
  double v = 0.0;
  {
    // The offsets from the centre are 0.5, 1.7 and 2.8: 0.25 + 2.89 + 7.84 - 1.5^2 = 8.73. The
    // derivatives are -2 times each offset and -2 times the radius.
    const double x[] = {0, 1, 2, 3}, a[] = {0, 0.5, 0.3, 0.2, 1.5};
    ASSERT_TRUE(fit_model(x, a, &v, dyda, 4, 6));
    EXPECT_NEAR(v, 8.73, 1e-12);
    EXPECT_NEAR(dyda[1], -1.0, 1e-12);
    EXPECT_NEAR(dyda[2], -3.4, 1e-12);
    EXPECT_NEAR(dyda[3], -5.6, 1e-12);
    EXPECT_NEAR(dyda[4], -3.0, 1e-12);
  }
  {  // on the circle, on the cylinder
    const double x[] = {0, 1 + 2 * std::cos(0.4), 2 + 2 * std::sin(0.4)}, a[] = {0, 1, 2, 2};
    ASSERT_TRUE(fit_model(x, a, &v, dyda, 3, 13));
    EXPECT_NEAR(v, 0.0, 1e-12);
    // The point lies 3 from the z axis, matching the radius a[7]; the axis (0, 0, 2) shows that
    // its length does not matter.
    const double xc[] = {0, 3, 0, 7}, ac[] = {0, 0, 0, 0, 0, 0, 2, 3};
    ASSERT_TRUE(fit_model(xc, ac, &v, dyda, 7, 2));
    EXPECT_NEAR(v, 0.0, 1e-12);
  }
  {  // a point 45 degrees off the cone's axis: near zero, not exactly
    // The six parameters hold no opening angle, so 45 degrees is fixed in the model; the axis (0,
    // 0, 5) is again not a unit vector.
    const double x[] = {0, 1, 0, 1}, a[] = {0, 0, 0, 0, 0, 0, 5};
    ASSERT_TRUE(fit_model(x, a, &v, dyda, 6, 14));
    EXPECT_LT(std::fabs(v), 1e-14);
  }
  {  // kind 0 walks whole triples only
    // Both centres equal x, so each exponential is 1 and the value is the sum of the heights: 2,
    // then 2 + 3.
    const double x[] = {0, 1.0}, a[] = {0, 2, 1, 1, 3, 1, 1};
    double one3 = 0.0, two = 0.0;
    ASSERT_TRUE(fit_model(x, a, &one3, dyda, 3, 0));
    ASSERT_TRUE(fit_model(x, a, &two, dyda, 6, 0));
    EXPECT_DOUBLE_EQ(one3, 2.0);
    EXPECT_DOUBLE_EQ(two, 5.0);
  }
  {  // kind 11 at theta 0 ignores the axis
    // The angle is x[4] = 0, so the point (1, 2, 3) stays put: |0.6 + 1.6 - 1| = 1.2.
    const double x[] = {0, 1, 2, 3, 0, 0.6, 0.8, 0, 1.0};
    const double a[] = {0, 5, -2, 1, 0.3, 0.3, 0.3};
    ASSERT_TRUE(fit_model(x, a, &v, dyda, 6, 11));
    EXPECT_NEAR(v, std::fabs(0.6 * 1 + 0.8 * 2 - 1.0), 1e-12);
  }
  {  // kind 10 with no offset equals kind 9
    const double x[] = {0, 1, 2, 3, 0.7, 2.5, 4.0};
    const double a[] = {0, 0.3, -0.4, 0.8, 0.5, -0.5, 0.2, 1.5, -1.0, 0.0};
    double v9 = 0.0, v10 = 0.0;
    ASSERT_TRUE(fit_model(x, a, &v9, dyda, 8, 9));
    ASSERT_TRUE(fit_model(x, a, &v10, dyda, 9, 10));
    EXPECT_DOUBLE_EQ(v9, v10);
  }
  {  // kind 12: the point moved by the mounting (x + 6.8, z, 53.2 - y), then the plane
    const double a[] = {0, 1.0, 0.1, 0.2, 0.3, -0.1, 1.1, 0.2, -0.2, 0.05, 0.03, 0.02, 0.1, 0.2, 0.05};
    // The point is triangulated separately from the same parameters, which leaves only the
    // mounting, the shift (1, 2, -1) and the plane to be checked. Each unit normal picks out one
    // moved coordinate.
    double dX[15], dY[15], dZ[15], P[3];
    ASSERT_TRUE(triangulate_point(0.3, -0.2, a, dX, dY, dZ, P));
    const struct {
      double m[3];
      double expected;
    } planes[] = {{{1, 0, 0}, P[0] + 6.8 + 1.0 - 5.0},
                  {{0, 1, 0}, P[2] + 2.0 - 5.0},
                  {{0, 0, 1}, 53.2 - P[1] - 1.0 - 5.0}};
    for (const auto& plane : planes) {
      const double x[] = {0, 0.3, -0.2, 1.0, 2.0, -1.0, plane.m[0], plane.m[1], plane.m[2], 5.0};
      ASSERT_TRUE(fit_model(x, a, &v, dyda, 14, 12));
      EXPECT_NEAR(v, std::fabs(plane.expected), 1e-12) << plane.m[0] << plane.m[1] << plane.m[2];
    }
  }
  {  // two segments at one distance: the first one found stays the nearest
    static const double below[6] = {0, 0, 0, 10, 0, 0}, above[6] = {0, 2, 0, 10, 2, 0};
    const double* both[2] = {below, above};
    const double* first[1] = {below};
    // With zero parameters the point stays at (5, 1, 0), 1 away from either segment. The gradients
    // of the two point in opposite directions, so comparing derivatives tells which was kept: a
    // later segment has to be strictly nearer to win.
    const double x[] = {0, 5, 1, 0}, a[] = {0, 0, 0, 0, 0, 0, 0};
    double d2[7] = {}, d1[7] = {}, v2 = 0, v1 = 0;
    segment_distance_model(x, 1, a, &v2, d2, 2, both);
    segment_distance_model(x, 1, a, &v1, d1, 1, first);
    EXPECT_DOUBLE_EQ(v2, 1.0);
    for (int k = 1; k <= 6; ++k) EXPECT_DOUBLE_EQ(d2[k], d1[k]) << k;
  }
  // Kind 4 is a gap between the known kinds, and -1 and 15 lie just outside them. A refused kind
  // must leave the caller's value alone.
  for (int kind : {4, -1, 15}) {
    double untouched = 42.0;
    const double x[] = {0, 1, 2, 3}, a[] = {0, 1, 2, 3, 4};
    EXPECT_FALSE(fit_model(x, a, &untouched, dyda, 4, kind));
    EXPECT_EQ(untouched, 42.0);
  }
}

TEST(FitModels, CameraAndTriangulation) {
  double d[17] = {};
  // No distortion: the plain pinhole.
  const double x[] = {0, 12, -7, 40};
  const double a[] = {0, 256, 240, 800, 780, 3, -2, -200, 4, -3, 12, 0, 0};
  double v1 = 0.0, v2 = 0.0;
  camera_model(x, a, &v1, d, 1);
  camera_model(x, a, &v2, d, 2);
  double zero[13] = {};
  double k1[13];
  for (int i = 0; i < 13; ++i) k1[i] = a[i];
  // Elements 11 and 12 are the distortion terms; setting just the first is enough to move the
  // projection.
  k1[11] = 0.3;
  double w1 = 0.0;
  camera_model(x, k1, &w1, zero, 1);
  EXPECT_NE(w1, v1);  // distortion acts
  // The projection of the point, put back as the observed image point, leaves 0.
  const double dlt[] = {0, 1.1, 0.1, 0.2, 5, -0.1, 1.2, 0.1, 3, 0.002, 0.001, 0.003, 0, 0, 0, 0, 0};
  // The common denominator is 0.024 - 0.007 + 0.12 + 1 = 1.137, so u is 25.5 / 1.137, about 22.43.
  // The last five parameters are zero, which leaves the linear projection alone.
  const double D = 0.002 * 12 + 0.001 * -7 + 0.003 * 40 + 1;
  const double u = (1.1 * 12 + 0.1 * -7 + 0.2 * 40 + 5) / D;
  const double vv = (-0.1 * 12 + 1.2 * -7 + 0.1 * 40 + 3) / D;
  const double xd[] = {0, 12, -7, 40, u, vv};
  const double centre[2] = {256, 240};
  double r1 = 1.0, r2 = 1.0;
  dlt_model(xd, dlt, &r1, d, centre, 1);
  dlt_model(xd, dlt, &r2, d, centre, 2);
  EXPECT_NEAR(r1, 0.0, 1e-12);
  EXPECT_NEAR(r2, 0.0, 1e-12);

  // Triangulation: a singular system gives the origin and zero derivatives.
  double tri[15] = {}, dx[15], dy[15], dz[15], P[3] = {9, 9, 9};
  // P starts at 9 and dx uninitialised, so the zeros below show that the failing call writes its
  // outputs.
  EXPECT_FALSE(triangulate_point(0.5, 0.5, tri, dx, dy, dz, P));
  EXPECT_EQ(P[0], 0.0);
  EXPECT_EQ(dx[3], 0.0);

  double m[16];
  mount_transform_init(m);
  const double origin[4] = {0, 0, 0, 1}, up[4] = {0, 1, 0, 1};
  // Applies one row of the row-major 4 x 4 matrix; the fourth component of p is taken as 1.
  auto map = [&](const double* p, int row) {
    return m[4 * row] * p[0] + m[4 * row + 1] * p[1] + m[4 * row + 2] * p[2] + m[4 * row + 3];
  };
  EXPECT_DOUBLE_EQ(map(origin, 0), 6.8);
  EXPECT_DOUBLE_EQ(map(origin, 2), 53.2);
  // The y coordinate is subtracted from 53.2 to give the new z, so raising y by 1 lowers it to
  // 52.2.
  EXPECT_DOUBLE_EQ(map(up, 2), 52.2);
  EXPECT_DOUBLE_EQ(map(up, 1), 0.0);
}

TEST(FitModels, SegmentsAndSmallHelpers) {
  const double seg[6] = {0, 0, 0, 10, 0, 0};  // A then B
  struct Case {
    double p[3];
    double expect[3];
  } cases[] = {{{-5, 1, 0}, {0, 0, 0}},   // beyond A
               {{15, 1, 0}, {10, 0, 0}},  // beyond B
               {{4, 3, 0}, {4, 0, 0}}};
  // Positions off the ends are clamped to the end point; the third case lies 4/10 of the way
  // along.
  for (const Case& c : cases) {
    double out[3];
    closest_point_on_segment(c.p, seg, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expect[k], 1e-12);
  }
  const double point[6] = {1, 2, 3, 1, 2, 3};
  double out[3];
  const double p[3] = {5, 5, 5};
  // A segment without length would mean dividing by zero, so its single point has to be the
  // answer.
  closest_point_on_segment(p, point, out);
  EXPECT_EQ(out[0], 1.0);

  double v = 0.0, d[7] = {};
  const double x[] = {0, 1, 2, 3}, a[] = {0, 0, 0, 0, 0, 0, 0};
  // With no segments the list may be null; the large value stands in for a distance, with zero
  // derivatives.
  segment_distance_model(x, 1, a, &v, d, 0, nullptr);
  EXPECT_EQ(v, 10000000.0);
  EXPECT_EQ(d[1], 0.0);

  // |(p - A) x (A - B)|^2 / |A - B|^4 on a line along x of length 2: distance^2 / 4.
  const double line[6] = {0, 0, 0, 2, 0, 0}, q[3] = {1, 3, 4};
  double g[3];
  // The cross product has length 5 * 2 = 10, so the value is 100 / 16 = 6.25. Moving along the
  // line changes nothing, hence g[0] = 0.
  line_distance_gradient(q, line, &v, g);
  EXPECT_NEAR(v, 25.0 / 4.0, 1e-12);
  EXPECT_NEAR(g[0], 0.0, 1e-12);
  EXPECT_NEAR(g[1], 2 * 3 / 4.0, 1e-12);
  double dist = 0.0;
  const double o[3] = {0, 0, 0};
  // This helper gives the plain distance, not a square: (1, 3, 4) yields sqrt(26), and its
  // gradient is the unit vector.
  point_distance_gradient(q, o, &dist, g);
  EXPECT_NEAR(dist, std::sqrt(26.0), 1e-12);
  EXPECT_NEAR(g[2], 4 / std::sqrt(26.0), 1e-12);

  // Turning by 0 about any axis leaves m . p - x8.
  const double xr[] = {0, 1, 2, 3, 0, 0, 0, 1, 0.5}, ar[] = {0, 4, 4, 0.3, 0.2};
  // The angle xr[4] is 0, so the four parameters drop out and 3 - 0.5 = 2.5 remains.
  rotated_plane_residual(xr, ar, &v);
  EXPECT_NEAR(v, 2.5, 1e-12);
}

}  // namespace
