// Geometric, shape and sphere-model fits on synthetic data with known answers, checked
// against Eigen's Levenberg-Marquardt on the same residuals.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/fitModels.h"
#include "desktop/qPane/qPane/numerics/lmFit.h"

namespace {

// Builds synthetic geometry with known parameters, runs the CGeometryCalc fits and helpers on it,
// and compares the results with those parameters or with a second solver. Points owns the
// coordinates and lends pointers to them, so a fit that rewrites its input changes the stored
// points, and several tests read them back. KindResiduals and eigenFit feed the same fit_model
// residuals to Eigen from the same start, which shows whether both solvers reach the same minimum
// on noisy data. Records and parameters passed to fit_model count from 1 with an unused slot 0,
// while the CGeometryCalc fits mostly take plain 0-based points. Random generators have fixed
// seeds, so their draws must keep their order.
constexpr double kPi = 3.14159265358979;

// Owned point records and the pointer list the fits take.
struct Points {
  void add(std::vector<double> p) { store.push_back(std::move(p)); }
  // Rebuilds the list on each call, so points added since the last call are included and a copied
  // Points never hands out pointers into its source. The returned list is valid until the next
  // ptr() call; the coordinates behind it are the live ones in store.
  double* const* ptr() {
    ptrs.clear();
    for (auto& p : store) ptrs.push_back(p.data());
    return ptrs.data();
  }
  int n() const { return static_cast<int>(store.size()); }
  std::vector<std::vector<double>> store;
  std::vector<double*> ptrs;
};

// Eigen's LM on fit_model residuals of the fitted parameters (`fitted`, 1-based numbers).
struct KindResiduals {
  using Scalar = double;
  using InputType = Eigen::VectorXd;
  using ValueType = Eigen::VectorXd;
  using JacobianType = Eigen::MatrixXd;
  // Eigen's solver and its numerical differentiation read these names from the functor. Dynamic
  // sizes are needed because the number of fitted parameters and records varies from test to test.
  enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
  KindResiduals(int kind, std::vector<double> a, std::vector<int> fitted,
                std::vector<std::vector<double>> records)
      : kind(kind), a(std::move(a)), fitted(std::move(fitted)), records(std::move(records)) {}
  // The solver sees the free parameters only; the held ones stay inside a and never become columns
  // of the Jacobian.
  int inputs() const { return static_cast<int>(fitted.size()); }
  int values() const { return static_cast<int>(records.size()); }
  // Evaluates the residual vector for one trial of the free parameters. The model value itself is
  // the residual, so the target is zero for each record. Returning 0 tells Eigen to go on; a
  // negative value would stop the run.
  int operator()(const InputType& p, ValueType& out) const {
    // Starts from the complete 1-based parameter set, so held parameters keep their start values.
    // dyda receives the model's own derivatives and is then ignored, because Eigen differentiates
    // numerically and so does not depend on them.
    std::vector<double> full = a, dyda(a.size());
    for (size_t k = 0; k < fitted.size(); ++k) full[fitted[k]] = p[k];
    for (size_t i = 0; i < records.size(); ++i) {
      double v = 0.0;
      // The parameter count is one less than the vector's size because slot 0 is unused: a sphere
      // with four parameters has a vector of five and passes 4.
      fit_model(records[i].data(), full.data(), &v, dyda.data(),
                static_cast<int>(a.size()) - 1, kind);
      out[i] = v;
    }
    return 0;
  }
  int kind;
  std::vector<double> a;
  std::vector<int> fitted;
  std::vector<std::vector<double>> records;
};

// Returns the full 1-based parameter vector, with fitted entries replaced by Eigen's solution and
// the others exactly as given. Entry k + 1 therefore compares with entry k of a 0-based
// CGeometryCalc result.
std::vector<double> eigenFit(int kind, std::vector<double> start, std::vector<int> fitted,
                             std::vector<std::vector<double>> records) {
  KindResiduals f(kind, start, fitted, records);
  // Central differences evaluate the residuals on both sides of each parameter, which costs more
  // calls than forward differences but gives a more accurate Jacobian for a reference solution.
  Eigen::NumericalDiff<KindResiduals, Eigen::Central> nd(f);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<KindResiduals, Eigen::Central>> lm(nd);
  // Tolerances near double rounding make Eigen run until it can hardly improve. A looser stop
  // could leave a gap that looks like a disagreement between the solvers. The evaluation limit is
  // raised to match, since numerical derivatives use up evaluations too.
  lm.parameters.xtol = 1e-15;
  lm.parameters.ftol = 1e-15;
  lm.parameters.maxfev = 20000;
  Eigen::VectorXd p(fitted.size());
  for (size_t k = 0; k < fitted.size(); ++k) p[k] = start[fitted[k]];
  lm.minimize(p);
  for (size_t k = 0; k < fitted.size(); ++k) start[fitted[k]] = p[k];
  return start;
}

// The tolerance is relative for large references and absolute below 1. With rel = 1e-4, a
// reference of 10 allows 1e-3, while a reference of 0.5 or 0 allows 1e-4. A not-a-number on either
// side fails the comparison.
void expectRelative(double a, double b, double rel, const char* what) {
  EXPECT_LE(std::fabs(a - b), rel * std::fmax(1.0, std::fabs(b))) << what << ": " << a << " vs " << b;
}

TEST(GeometryFits, PlaneLinesAndCircles) {
  CGeometryCalc calc;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.001);
  // Plane z = 0.5 x - 0.2 y + 3.
  Points plane;
  for (int i = 0; i < 50; ++i) {
    // i / 7 is an integer division, so the points form a grid filled row by row. For i = 9, x = 2
    // - 3 = -1 and y = 1 - 3 = -2, giving z = -0.5 + 0.4 + 3 = 2.9 before noise.
    const double x = (i % 7) - 3.0, y = (i / 7) - 3.0;
    plane.add({x, y, 0.5 * x - 0.2 * y + 3 + noise(rng)});
  }
  double n[3], d = 0.0, rms = 0.0, maxd = 0.0;
  ASSERT_TRUE(calc.fit_plane(plane.n(), plane.ptr(), n, &d, &rms, &maxd));
  // Moving x and y to the left gives -0.5 x + 0.2 y + z = 3. Dividing by this length makes the
  // normal a unit vector and turns the offset into 3 / l, about 2.64.
  const double l = std::sqrt(1 + 0.25 + 0.04);
  // A plane is the same when its normal and offset both change sign. Multiplying both by one sign
  // keeps the checks independent of which side the fit chose.
  const double sign = n[2] > 0 ? 1.0 : -1.0;
  EXPECT_NEAR(n[0] * sign, -0.5 / l, 1e-3);
  EXPECT_NEAR(n[2] * sign, 1.0 / l, 1e-3);
  EXPECT_NEAR(d * sign, 3.0 / l, 1e-3);
  EXPECT_LT(rms, 0.002);

  // Three points of the unit circle about (1, 2).
  Points c3;
  // Three points that are not collinear determine a circle exactly, so even the largest deviation
  // must vanish to rounding.
  for (double t : {0.1, 1.7, 4.0}) c3.add({1 + std::cos(t), 2 + std::sin(t)});
  double cx = 0, cy = 0, r = 0, mean = 0, maxdev = 0;
  ASSERT_TRUE(calc.fit_circle_2d(3, c3.ptr(), &cx, &cy, &r, &mean, &maxdev));
  EXPECT_NEAR(cx, 1, 1e-12);
  EXPECT_NEAR(cy, 2, 1e-12);
  EXPECT_NEAR(r, 1, 1e-12);
  EXPECT_NEAR(maxdev, 0, 1e-12);

  // Collinear points: a failure, and the test goes on.
  Points line;
  // Points on y = 2x + 1 have no finite circle through them. Both circle fits must report this
  // through their return value.
  for (int i = 0; i < 5; ++i) line.add({1.0 * i, 2.0 * i + 1});
  EXPECT_FALSE(calc.fit_circle_algebraic(5, line.ptr(), &cx, &cy, &r));
  EXPECT_FALSE(calc.fit_circle_2d(5, line.ptr(), &cx, &cy, &r, &mean, &maxdev));
  // mean and maxdev held finite values from the successful three-point fit above, so these checks
  // show that the failing call overwrote them.
  EXPECT_TRUE(std::isnan(mean));
  EXPECT_EQ(maxdev, -100000.0);

  // The 3D line fits.
  Points l3;
  // Points on the line y = 0, z = 1. The direction's sign is free, hence the absolute value below,
  // and the expected point on the line is (0, 0, 1), not the centroid (1, 0, 1).
  for (int i = 0; i < 3; ++i) l3.add({1.0 * i, 0, 1});
  double dir[3], pt[3];
  ASSERT_TRUE(calc.fit_line_3d(3, l3.ptr(), dir, pt, &rms, &maxd));
  EXPECT_NEAR(std::fabs(dir[0]), 1, 1e-12);
  EXPECT_NEAR(pt[0], 0, 1e-12);
  EXPECT_NEAR(pt[2], 1, 1e-12);
  EXPECT_NEAR(rms, 0, 1e-12);
  EXPECT_NEAR(maxd, 0, 1e-12);
  Points through;
  // Multiples of (2, -1, 2), whose length is 3, so the unit direction has a second component of
  // size 1/3.
  for (double t : {-2.0, 1.0, 3.0}) through.add({2 * t, -t, 2 * t});
  ASSERT_TRUE(calc.fit_line_through_origin(3, through.ptr(), dir, &rms, &maxd));
  EXPECT_NEAR(std::fabs(dir[1]), 1.0 / 3.0, 1e-12);
  EXPECT_NEAR(maxd, 0, 1e-12);
  // The ordinates are passed before the abscissae. The data follow y = 2x + 1, so params[0] is the
  // slope 2 and params[1] the intercept 1.
  const double ys[3] = {1, 3, 5}, xs[3] = {0, 1, 2};
  double params[2];
  ASSERT_TRUE(calc.fit_line_2d(3, params, ys, xs, &rms));
  EXPECT_NEAR(params[0], 2, 1e-12);
  EXPECT_NEAR(params[1], 1, 1e-12);
  EXPECT_NEAR(rms, 0, 1e-12);
  EXPECT_FALSE(calc.fit_line_2d(0, params, ys, xs, &rms));

  double p[3];
  // Each line is a point followed by a direction. The first is the x axis; the second runs
  // parallel to z through (0, 1, 2). They are closest at x = 0 and z = 0, where they are 1 apart
  // in y.
  const double l1[6] = {0, 0, 0, 1, 0, 0}, l2[6] = {0, 1, 2, 0, 0, 1};
  double dist = 0.0;
  ASSERT_TRUE(calc.closest_point_two_lines(l1, l2, p, &dist));
  EXPECT_NEAR(p[0], 0, 1e-12);
  EXPECT_NEAR(dist, 1, 1e-12);
}

TEST(GeometryFits, CirclesInSpaceLeaveThePointsInTheirFrame) {
  // A circle of radius 4 about (1, 2, 3) in a tilted plane.
  const double u[3] = {1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0}, v[3] = {0, 0, 1};
  // Every run needs fresh points, because the fits turn the coordinates in place and a second fit
  // on the same points would start in the wrong frame.
  auto make = [&] {
    Points pts;
    for (int i = 0; i < 24; ++i) {
      const double t = 2 * kPi * i / 24 + 0.1;
      pts.add({1 + 4 * (std::cos(t) * u[0] + std::sin(t) * v[0]),
               2 + 4 * (std::cos(t) * u[1] + std::sin(t) * v[1]),
               3 + 4 * (std::cos(t) * u[2] + std::sin(t) * v[2])});
    }
    return pts;
  };
  CGeometryCalc calc;
  // Variant 0 is the plain fit; 1 and 2 are the refined fit with its last flag false and true. On
  // exact data all three must give the same circle.
  for (int variant = 0; variant < 3; ++variant) {
    Points pts = make();
    double centre[3], r = 0, n[3], mean = 0, maxdev = 0;
    if (variant == 0)
      ASSERT_TRUE(calc.fit_circle_3d(pts.n(), pts.ptr(), centre, &r, n, &mean, &maxdev));
    else
      ASSERT_TRUE(calc.fit_circle_3d_refined(pts.n(), pts.ptr(), centre, &r, n, &mean, &maxdev,
                                             variant == 2));
    SCOPED_TRACE(variant);
    EXPECT_NEAR(centre[0], 1, 1e-6);
    EXPECT_NEAR(centre[1], 2, 1e-6);
    EXPECT_NEAR(centre[2], 3, 1e-6);
    EXPECT_NEAR(r, 4, 1e-6);
    EXPECT_NEAR(std::fabs(n[0]), 1 / std::sqrt(2.0), 1e-9);
    // After the fit the stored points lie in the circle's own frame, where they share one height.
    // Code that needs the original coordinates must copy them before the call.
    for (int i = 1; i < pts.n(); ++i) EXPECT_NEAR(pts.store[i][2], pts.store[0][2], 1e-9);
  }
  // The basic form writes the centre over the first record with its own frame angles.
  Points pts = make();
  // Only the radius is returned, so the centre has to be read from store[0] afterwards. The first
  // input point is lost.
  const double r = calc.fit_circle_3d_basic(pts.n(), pts.ptr());
  EXPECT_NEAR(r, 4, 1e-9);
  EXPECT_NEAR(pts.store[0][0], 1, 1e-9);
  EXPECT_NEAR(pts.store[0][1], 2, 1e-9);
  EXPECT_NEAR(pts.store[0][2], 3, 1e-9);

  // refine_circle with the radius held fits the centre only.
  Points flat;
  for (int i = 0; i < 12; ++i) flat.add({5 + 3 * std::cos(i * 0.5), -1 + 3 * std::sin(i * 0.5)});
  // Holds the starting centre x, centre y and radius. The true values are 5, -1 and 3, so each of
  // them starts off target.
  const double start[3] = {5.3, -0.8, 2.5};
  double cx = 0, cy = 0, rr = 0, rms = 0, maxdev = 0;
  ASSERT_TRUE(calc.refine_circle(flat.n(), flat.ptr(), start, &cx, &cy, &rr, &rms, &maxdev, true));
  // A held radius is copied and not computed, so exact equality is right here: it must be the
  // starting 2.5, even though the points lie on radius 3.
  EXPECT_EQ(rr, 2.5);
  // The same start with the radius set free must now reach the true circle.
  ASSERT_TRUE(calc.refine_circle(flat.n(), flat.ptr(), start, &cx, &cy, &rr, &rms, &maxdev, false));
  EXPECT_NEAR(cx, 5, 1e-6);
  EXPECT_NEAR(rr, 3, 1e-6);
}

TEST(GeometryFits, NoisyPrimitivesAgreeWithEigen) {
  std::mt19937 rng(21);
  std::normal_distribution<double> n01(0.0, 1.0);
  CGeometryCalc calc;

  // Sphere about (1, -2, 3), radius 10.
  Points sphere;
  std::vector<std::vector<double>> records;
  for (int i = 0; i < 80; ++i) {
    // Three independent normal deviates divided by their length give directions spread evenly over
    // the sphere, with no crowding at the poles.
    double d[3] = {n01(rng), n01(rng), n01(rng)};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double r = 10 + 0.02 * n01(rng);
    sphere.add({1 + r * d[0] / l, -2 + r * d[1] / l, 3 + r * d[2] / l});
    // The same point again for fit_model, shifted by a leading 0 because the model reads its
    // coordinates from index 1.
    records.push_back({0, sphere.store.back()[0], sphere.store.back()[1], sphere.store.back()[2]});
  }
  const double start[4] = {1.5, -1.5, 2.5, 9};
  double out[4], rms = 0, maxdev = 0;
  ASSERT_TRUE(calc.fit_sphere(sphere.n(), sphere.ptr(), start, out, &rms, &maxdev));
  // Kind 6 takes the centre in parameters 1 to 3 and the radius in 4, matching out[0] to out[3]
  // one place further on.
  const auto e = eigenFit(6, {0, 1.5, -1.5, 2.5, 9}, {1, 2, 3, 4}, records);
  for (int k = 0; k < 4; ++k) expectRelative(out[k], e[k + 1], 1e-4, "sphere");
  // Averaging 80 radii with a spread of 0.02 leaves an error of about 0.002, so this bound is wide
  // enough for the noise yet still catches a biased radius.
  EXPECT_NEAR(out[3], 10, 0.02);
  double fixedOut[4];
  ASSERT_TRUE(calc.fit_sphere_fixed_radius(sphere.n(), sphere.ptr(), start, fixedOut, &rms, &maxdev));
  // The start radius 9 is held, so it must come back unchanged although the points lie near radius
  // 10.
  EXPECT_EQ(fixedOut[3], 9.0);

  // Cylinder along (0, 0.6, 0.8) through (2, 1, 0), radius 3, points ordered along the axis.
  Points cyl;
  records.clear();
  // D, e1 and e2 are perpendicular unit vectors: D · e2 = 0.6 · 0.8 - 0.8 · 0.6 = 0. Offsets along
  // e1 and e2 are therefore true radial distances from the axis.
  const double D[3] = {0, 0.6, 0.8}, e1[3] = {1, 0, 0}, e2[3] = {0, 0.8, -0.6};
  for (int i = 0; i < 61; ++i) {  // odd count
    // t rises steadily from -6 to 6, so the list order follows the axis. The Eigen start below
    // depends on this, because it takes the axis direction from the two halves of the list.
    const double t = -6 + 0.2 * i, phi = 0.7 * i;
    const double r = 3 + 0.01 * n01(rng);
    std::vector<double> p(3);
    for (int k = 0; k < 3; ++k)
      p[k] = (k == 0 ? 2 : k == 1 ? 1 : 0) + t * D[k] + r * (std::cos(phi) * e1[k] + std::sin(phi) * e2[k]);
    cyl.add(p);
    records.push_back({0, p[0], p[1], p[2]});
  }
  double dir[3], pt[3], radius = 0, mean = 0;
  ASSERT_TRUE(calc.fit_cylinder(cyl.n(), cyl.ptr(), dir, pt, &radius, &mean, &maxdev));
  EXPECT_NEAR(radius, 3, 0.02);
  EXPECT_NEAR(std::fabs(dir[1]), 0.6, 1e-2);
  // The guide is neither of unit length nor exact; it lies about 8 degrees off the true axis. The
  // guided fit must still reach the same radius as the unguided one.
  const double guide[3] = {0, 0.5, 0.9};
  double gdir[3], gpt[3], gr = 0;
  ASSERT_TRUE(calc.fit_cylinder_guided(cyl.n(), cyl.ptr(), guide, gdir, gpt, &gr, &mean, &maxdev));
  EXPECT_NEAR(gr, radius, 1e-4);
  {
    // Eigen from the same start: the same axis line and radius (the axis point may slide
    // along the axis and the direction's length is free).
    const int h = cyl.n() / 2;
    double c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
    // Each half is weighted by 2 / n, not by its own count. With 61 points the halves hold 30 and
    // 31, so c1 is 60/61 of its half's mean and c2 is 62/61, but their average is still exactly
    // the mean of all points.
    for (int i = 0; i < cyl.n(); ++i)
      for (int k = 0; k < 3; ++k) (i < h ? c1 : c2)[k] += 2 * cyl.store[i][k] / cyl.n();
    double r0 = 0;
    // Distances from c1 include the spread along the axis as well as the radius, so r0 is a rough
    // start value and not an estimate to compare with.
    for (int i = 0; i < h; ++i)
      r0 += std::sqrt(std::pow(cyl.store[i][0] - c1[0], 2) + std::pow(cyl.store[i][1] - c1[1], 2) +
                      std::pow(cyl.store[i][2] - c1[2], 2));
    r0 = 2 * r0 / cyl.n();
    const double len = std::sqrt(std::pow(c2[0] - c1[0], 2) + std::pow(c2[1] - c1[1], 2) +
                                 std::pow(c2[2] - c1[2], 2));
    // Kind 2 takes the axis point in parameters 1 to 3, the direction in 4 to 6 and the radius in
    // 7. The factors close to 1 shift the start by at most one part in a million.
    const auto ec = eigenFit(2,
                             {0, (c1[0] + c2[0]) / 2 * 0.999999, (c1[1] + c2[1]) / 2 * 1.00000001,
                              (c1[2] + c2[2]) / 2 * 0.9999999, (c2[0] - c1[0]) / len * 0.999999,
                              (c2[1] - c1[1]) / len * 0.999999, (c2[2] - c1[2]) / len * 0.999999,
                              r0 * 0.999999},
                             {1, 2, 3, 4, 5, 6, 7}, records);
    // The direction is divided by its length and turned to the same side as dir before comparing,
    // since neither its length nor its sign is fixed by the residuals.
    const double el = std::sqrt(ec[4] * ec[4] + ec[5] * ec[5] + ec[6] * ec[6]);
    const double sign = (ec[4] * dir[0] + ec[5] * dir[1] + ec[6] * dir[2]) > 0 ? 1 : -1;
    for (int k = 0; k < 3; ++k) expectRelative(dir[k], sign * ec[4 + k] / el, 1e-4, "cylinder axis");
    expectRelative(radius, std::fabs(ec[7]), 1e-4, "cylinder radius");
    double gap = 0.0;
    const double ep[3] = {ec[1], ec[2], ec[3]}, ed[3] = {ec[4], ec[5], ec[6]};
    // Compares the axis lines through the distance of one fitted point from the other line.
    // Comparing the points themselves would fail whenever they sit at different places along the
    // same axis.
    calc.point_line_distance_d(&gap, pt, ep, ed);
    EXPECT_LT(gap, 1e-4);
  }

  // A 45-degree cone with apex (1, 1, 1) along z.
  Points cone;
  for (int i = 0; i < 60; ++i) {
    // At 45 degrees the radius equals the height above the apex. For i = 10, h = 2, so the point
    // lies about 2 from the axis at z = 3. Heights start at 1, which keeps points away from the
    // apex.
    const double h = 1 + 0.1 * i, phi = 0.9 * i;
    const double r = h + 0.01 * n01(rng);
    cone.add({1 + r * std::cos(phi), 1 + r * std::sin(phi), 1 + h});
  }
  // axis is input and output: it brings in a slightly tilted guess and is overwritten with the
  // fitted unit direction.
  double axis[3] = {0.05, -0.05, 1}, apex[3], dev = 0;
  ASSERT_TRUE(calc.fit_cone45(cone.n(), cone.ptr(), axis, apex, &dev, &maxdev));
  EXPECT_NEAR(apex[0], 1, 0.05);
  EXPECT_NEAR(apex[2], 1, 0.05);
  EXPECT_NEAR(axis[2], 1, 1e-3);
  std::vector<std::vector<double>> coneRecords;
  for (auto& p : cone.store) coneRecords.push_back({0, p[0], p[1], p[2]});
  // The centroid serves as Eigen's starting apex, with the same tilted direction as the guess
  // given to fit_cone45.
  double m[3] = {0, 0, 0};
  for (auto& p : cone.store)
    for (int k = 0; k < 3; ++k) m[k] += p[k] / cone.n();
  const auto ek = eigenFit(14, {0, m[0], m[1], m[2], 0.05, -0.05, 1}, {1, 2, 3, 4, 5, 6}, coneRecords);
  // The cone's model does not see the direction's sign.
  const double el = std::sqrt(ek[4] * ek[4] + ek[5] * ek[5] + ek[6] * ek[6]) *
                    (ek[4] * axis[0] + ek[5] * axis[1] + ek[6] * axis[2] > 0 ? 1 : -1);
  for (int k = 0; k < 3; ++k) {
    expectRelative(apex[k], ek[1 + k], 1e-4, "cone apex");
    expectRelative(axis[k], ek[4 + k] / el, 1e-4, "cone axis");
  }

  // A noisy circle refined by kind 13.
  Points circle;
  std::vector<std::vector<double>> circleRecords;
  for (int i = 0; i < 30; ++i) {
    const double t = 0.2 * i, r = 7 + 0.01 * n01(rng);
    circle.add({-3 + r * std::cos(t), 4 + r * std::sin(t)});
    circleRecords.push_back({0, circle.store.back()[0], circle.store.back()[1]});
  }
  const double cstart[3] = {-2.5, 4.5, 6.5};
  double cx = 0, cy = 0, cr = 0;
  ASSERT_TRUE(calc.refine_circle(circle.n(), circle.ptr(), cstart, &cx, &cy, &cr, &rms, &maxdev, false));
  // Kind 13 takes the centre in parameters 1 and 2 and the radius in 3. The radius is compared by
  // size below, so a negative solution counts as the same circle.
  const auto ecirc = eigenFit(13, {0, -2.5, 4.5, 6.5}, {1, 2, 3}, circleRecords);
  expectRelative(cx, ecirc[1], 1e-4, "circle x");
  expectRelative(cy, ecirc[2], 1e-4, "circle y");
  expectRelative(cr, std::fabs(ecirc[3]), 1e-4, "circle radius");
  EXPECT_NEAR(cr, 7, 0.01);
}

// Without points the fits give their start parameters and the statistics of no points:
// not-a-number means and the floors as maxima.
TEST(GeometryFits, EmptyListsGiveTheStartAndTheFloors) {
  CGeometryCalc calc;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The 9s are markers. A fit that returned false without writing its outputs would leave them in
  // place and fail the checks that follow.
  double dir[3] = {9, 9, 9}, pt[3] = {9, 9, 9}, radius = 9, mean = 9, maxdev = 9;
  EXPECT_FALSE(calc.fit_cylinder(0, nullptr, dir, pt, &radius, &mean, &maxdev));
  for (double v : {dir[0], pt[0], radius, mean}) EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(maxdev, 0.0);

  const double guide[3] = {0.95, -0.05, -0.05};  // plus 0.05 each: (1, 0, 0)
  EXPECT_FALSE(calc.fit_cylinder_guided(0, nullptr, guide, dir, pt, &radius, &mean, &maxdev));
  // The sum of 0.95 and 0.05 may round, so it is compared within a few units in the last place.
  // The sum of -0.05 and 0.05 cancels exactly, so the next check can demand 0.
  EXPECT_DOUBLE_EQ(dir[0], 1.0);
  EXPECT_EQ(dir[1], 0.0);
  EXPECT_EQ(pt[0], 0.0);  // the mean of no points
  EXPECT_TRUE(std::isnan(radius));
  EXPECT_TRUE(std::isnan(mean));
  EXPECT_EQ(maxdev, 0.0);

  double axis[3] = {0, 0, 2}, apex[3] = {9, 9, 9}, dev = 9;
  EXPECT_FALSE(calc.fit_cone45(0, nullptr, axis, apex, &dev, &maxdev));
  // The given axis (0, 0, 2) comes back with unit length even though there is nothing to fit.
  EXPECT_EQ(axis[2], 1.0);
  EXPECT_EQ(apex[0], 0.0);
  EXPECT_TRUE(std::isnan(dev));
  // This floor differs from the 0 of the cylinder fits. Callers cannot use one common value to
  // recognise an empty result.
  EXPECT_EQ(maxdev, -10000.0);

  const double start[6] = {1, 2, 3, 0, 0, 4};
  // Starting from not-a-number makes any element that was not written fail, because not-a-number
  // equals nothing.
  double result[6] = {nan, nan, nan, nan, nan, nan}, rms = 9;
  EXPECT_FALSE(calc.fit_rotation_centre(0, nullptr, start, result, &rms));
  // The first three values are the start point unchanged. The start direction (0, 0, 4) is
  // normalised, so elements 3 and 4 are 0 and element 5 is 1.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(result[k], k < 3 ? start[k] : 0.0) << k;
  EXPECT_EQ(result[5], 1.0);
  EXPECT_TRUE(std::isnan(rms));
}

TEST(GeometryFits, RotationCentreFindsTheAxis) {
  // Points turned about the vertical axis through (300, -100) land on the plane x = 700.
  // The coarse runner stops once chi-square is below 0.01, so millimetre-sized data (in
  // hundreds) ends it close to the axis.
  CGeometryCalc calc;
  std::vector<std::vector<double>> recs;
  const double cx = 300, cy = -100;
  for (int i = 0; i < 12; ++i) {
    const double theta = 10.0 + 7 * i;  // degrees
    // The angle is negated because the record must hold the point before the turn; turning it by
    // +theta about the axis brings it onto the plane.
    const double t = -theta * kPi / 180;
    // Offsets from the axis: 400 is 700 - 300, which puts the turned point on x = 700, and ly
    // slides it along that plane from -300 to 250.
    const double lx = 400, ly = 50.0 * i - 300;
    // p = R(-theta) (q - c) + c with q on the plane x = 700.
    const double px = cx + std::cos(t) * lx - std::sin(t) * ly;
    const double py = cy + std::sin(t) * lx + std::cos(t) * ly;
    // A record holds the point, its angle in degrees, the plane's normal (1, 0, 0) and the plane's
    // offset 700.
    recs.push_back({px, py, 30.0 * i, theta, 1, 0, 0, 700});
  }
  std::vector<const double*> ptrs;
  for (auto& r : recs) ptrs.push_back(r.data());
  const double start[6] = {290, -90, 0, 0, 0, 1};
  double result[6], rms = 0;
  ASSERT_TRUE(calc.fit_rotation_centre(12, ptrs.data(), start, result, &rms));
  EXPECT_NEAR(result[0], 300, 0.01);
  EXPECT_NEAR(result[1], -100, 0.01);
  EXPECT_NEAR(result[5], 1, 1e-12);
  // A chi-square below 0.01 spread over 12 records gives a root mean square below about 0.029.
  EXPECT_LT(rms, std::sqrt(0.01 / 12));

  // Eigen, from the same start on the same residuals, ends at the same axis.
  std::vector<std::vector<double>> one;
  for (auto& r : recs) {
    // fit_rotation_centre takes records from index 0, while fit_model reads from index 1, so Eigen
    // gets copies with a leading 0.
    std::vector<double> x(1, 0.0);
    x.insert(x.end(), r.begin(), r.end());
    one.push_back(x);
  }
  // Parameters 1 and 2, the axis position in x and y, are free. The height and direction are held,
  // as moving a vertical axis along itself changes nothing.
  const auto e = eigenFit(11, {0, 290, -90, 0, 0, 0, 1}, {1, 2}, one);
  expectRelative(result[0], e[1], 1e-4, "axis x");
  expectRelative(result[1], e[2], 1e-4, "axis y");
}

TEST(GeometryFits, SphereModelDriversRecoverKnownParameters) {
  CGeometryCalc calc;
  // Direction v, centre c, vertical axis at (ax, az), angle offset.
  const double v[3] = {0.3, -0.5, 0.81}, c[3] = {1, 2, -1}, ax = 0.5, az = -0.7;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-3, 3);
  std::normal_distribution<double> n01(0.0, 1.0);
  // The lambda below captures this by reference, so setting it later switches the same generator
  // from exact to noisy data.
  double noise = 0.0;
  // Produces 40 records that the true parameters satisfy exactly when noise is 0. Each stores as
  // its radius the distance its moved point really has from the centre, so the points need not lie
  // on one common sphere.
  auto records = [&](int kind, double offset) {
    std::vector<std::vector<double>> out;
    for (int i = 0; i < 40; ++i) {
      const double p[3] = {u(rng), u(rng), u(rng)}, s = 1 + 0.1 * i, theta = 0.05 * i;
      double q[3] = {p[0] + s * v[0], p[1] + s * v[1], p[2] + s * v[2]};
      // From kind 9 on, the moved point is also turned about a vertical axis through (ax, az). The
      // turn changes x and z and leaves y alone.
      if (kind >= 9) {
        const double an = theta + offset, uu = q[0] - ax, w = q[2] - az;
        q[0] = std::cos(an) * uu - std::sin(an) * w + ax;
        q[2] = std::sin(an) * uu + std::cos(an) * w + az;
      }
      // Kind 7 has no centre parameters, so its distances are measured from the origin.
      const double* cc = kind == 7 ? nullptr : c;
      const double r = std::sqrt((q[0] - (cc ? cc[0] : 0)) * (q[0] - (cc ? cc[0] : 0)) +
                                 (q[1] - (cc ? cc[1] : 0)) * (q[1] - (cc ? cc[1] : 0)) +
                                 (q[2] - (cc ? cc[2] : 0)) * (q[2] - (cc ? cc[2] : 0)));
      const double rr = r + noise * n01(rng);
      // The layouts differ: kinds 7 and 8 store point, s and radius, while kinds 9 and 10 put the
      // angle before s. A record built for one layout would be misread under the other.
      if (kind <= 8)
        out.push_back({p[0], p[1], p[2], s, rr});
      else
        out.push_back({p[0], p[1], p[2], theta, s, rr});
    }
    return out;
  };
  using Driver = bool (CGeometryCalc::*)(int, const double* const*, const double*, double*,
                                         double*, double*) const;
  // One row per driver. truth lists the complete parameter set that the driver expects, and moved
  // names the values it has to recover; the rest start at the truth and so stay consistent if they
  // are held.
  struct Case {
    const char* name;
    Driver driver;
    int kind;
    std::vector<double> truth;
    std::vector<int> moved;  // 0-based indices changed from the truth at the start
  } cases[] = {
      {"direction", &CGeometryCalc::fit_direction_sphere, 7, {v[0], v[1], v[2]}, {0, 1}},
      {"direction centre", &CGeometryCalc::fit_direction_sphere_centre, 8,
       {v[0], v[1], v[2], c[0], c[1], c[2]}, {0, 3, 5}},
      {"direction fixed centre", &CGeometryCalc::fit_direction_sphere_fixed_centre, 8,
       {v[0], v[1], v[2], c[0], c[1], c[2]}, {0, 2}},
      {"turned", &CGeometryCalc::fit_turned_sphere, 9,
       {v[0], v[1], v[2], c[0], c[1], c[2], ax, az}, {1, 4, 6}},
      {"turned centre axis", &CGeometryCalc::fit_turned_sphere_centre_axis, 9,
       {v[0], v[1], v[2], c[0], c[1], c[2], ax, az}, {3, 7}},
      {"turned direction", &CGeometryCalc::fit_turned_sphere_direction, 9,
       {v[0], v[1], v[2], c[0], c[1], c[2], ax, az}, {0, 2}},
      {"turned axis", &CGeometryCalc::fit_turned_sphere_axis, 9,
       {v[0], v[1], v[2], c[0], c[1], c[2], ax, az}, {6, 7}},
      {"turned offset", &CGeometryCalc::fit_turned_sphere_offset, 10,
       {v[0], v[1], v[2], c[0], c[1], c[2], ax, az, 0.0}, {3, 6, 8}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto recs = records(k.kind, 0.0);
    std::vector<const double*> ptrs;
    for (auto& r : recs) ptrs.push_back(r.data());
    std::vector<double> start = k.truth, out(k.truth.size());
    // A shift of 0.1 is large enough that returning the start unchanged would fail the 1e-4 checks
    // below.
    for (int m : k.moved) start[m] += 0.1;
    double rms = 0, maxres = 0;
    ASSERT_TRUE((calc.*k.driver)(40, ptrs.data(), start.data(), out.data(), &rms, &maxres));
    EXPECT_LT(rms, 1e-4);
    EXPECT_LT(maxres, 1e-3);
    if (k.kind == 10) {
      // An angle offset is absorbed by turning the centre about the axis: the fit lands
      // on that family, with the centre turned back by the offset equal to the truth.
      const double phi = out[8], u0 = out[3] - out[6], w0 = out[5] - out[7];
      EXPECT_NEAR(std::cos(phi) * u0 + std::sin(phi) * w0 + out[6], c[0], 1e-4);
      EXPECT_NEAR(out[4], c[1], 1e-4);
      EXPECT_NEAR(-std::sin(phi) * u0 + std::cos(phi) * w0 + out[7], c[2], 1e-4);
      continue;
    }
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], k.truth[i], 1e-4) << i;
  }
  // With noise, each driver ends where Eigen ends on the same residuals and start.
  noise = 0.001;
  for (const Case& k : cases) {
    if (k.kind == 10) continue;  // a family of equal solutions (above)
    SCOPED_TRACE(k.name);
    auto recs = records(k.kind, 0.0);
    std::vector<const double*> ptrs;
    std::vector<std::vector<double>> one;
    for (auto& r : recs) {
      ptrs.push_back(r.data());
      std::vector<double> x(1, 0.0);
      x.insert(x.end(), r.begin(), r.end());
      one.push_back(x);
    }
    std::vector<double> start = k.truth, out(k.truth.size());
    for (int m : k.moved) start[m] += 0.1;
    double rms = 0, maxres = 0;
    ASSERT_TRUE((calc.*k.driver)(40, ptrs.data(), start.data(), out.data(), &rms, &maxres));
    std::vector<double> eStart(1, 0.0);
    eStart.insert(eStart.end(), start.begin(), start.end());
    std::vector<int> fitted;
    // Finds out which parameters the driver fitted by looking for values that changed. This relies
    // on held parameters being copied bit for bit; Eigen then frees the same set, with indices
    // raised by 1.
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != start[i]) fitted.push_back(static_cast<int>(i) + 1);
    const auto e = eigenFit(k.kind, eStart, fitted, one);
    for (size_t i = 0; i < out.size(); ++i) expectRelative(out[i], e[i + 1], 1e-4, k.name);
  }

  // The axis-only driver moves only a7 and a8.
  auto recs = records(9, 0.0);
  std::vector<const double*> ptrs;
  for (auto& r : recs) ptrs.push_back(r.data());
  // All eight values start away from the truth. The six held ones prevent an exact fit, so the
  // test checks which values moved and not where they ended.
  const double start[8] = {0.2, -0.4, 0.9, 1.1, 2.1, -0.9, 0.6, -0.6};
  double out[8], rms = 0, maxres = 0;
  calc.fit_turned_sphere_axis(40, ptrs.data(), start, out, &rms, &maxres);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], start[i]);
  EXPECT_NE(out[6], start[6]);
  // No records: NaN and the floor.
  EXPECT_FALSE(calc.fit_direction_sphere(0, ptrs.data(), start, out, &rms, &maxres));
  EXPECT_TRUE(std::isnan(rms));
  EXPECT_EQ(maxres, -10000.0);
}

TEST(GeometryFits, SegmentRunnerStopsAtOnceWhenTheStartFits) {
  CGeometryCalc calc;
  // Two segments from the origin, 10 long, along x and along y, forming an L-shaped wireframe.
  static const double s1[6] = {0, 0, 0, 10, 0, 0}, s2[6] = {0, 0, 0, 0, 10, 0};
  const double* segs[2] = {s1, s2};
  // Six points 0.1 off the wireframe: chi-square 0.06 at the start.
  std::vector<std::vector<double>> pts = {{0, 2, 0.06, 0.08}, {0, 5, -0.06, 0.08},
                                          {0, 8, 0.08, -0.06}, {0, 0.06, 3, 0.08},
                                          {0, -0.08, 6, 0.06}, {0, 0.06, 9, -0.08}};
  // The null entry fills slot 0, since the runner counts records from 1. The points carry a
  // leading 0 for the same reason, and y, sig, a and lista have seven elements for six used.
  std::vector<const double*> x = {nullptr};
  for (auto& p : pts) x.push_back(p.data());
  // Zero targets with unit weights make chi-square the plain sum of squared distances: six points
  // at 0.1 give 6 · 0.01 = 0.06.
  const std::vector<double> y(7, 0.0), sig(7, 1.0);
  double a[7] = {0, 0, 0, 0, 0, 0, 0};
  int lista[7] = {0, 1, 2, 3, 4, 5, 6};
  double result[2] = {-1, -1};
  ASSERT_TRUE(calc.lm_fit_segments(x.data(), y.data(), sig.data(), 6, a, result, 6, lista, 6, 2,
                                   segs));
  // result[1] is the chi-square at the start and result[0] the one at the end. The end value may
  // equal the start but must not exceed it.
  EXPECT_NEAR(result[1], 0.06, 1e-12);
  EXPECT_LE(result[0], result[1]);

  // Points moved off the wireframe come back onto it.
  double b[7] = {0, 0, 0, 0, 0.5, -0.4, 0.3};
  int listb[7] = {0, 4, 5, 6, 0, 0, 0};
  double moved[2];
  ASSERT_TRUE(calc.lm_fit_segments(x.data(), y.data(), sig.data(), 6, b, moved, 6, listb, 3, 2,
                                   segs));
  EXPECT_LT(moved[0], moved[1]);
  EXPECT_LT(moved[0], 0.1);
}

TEST(GeometryShapes, EllipsesInTheFlatAndInPlanes) {
  CGeometryCalc calc;
  Points e;
  const double th = 0.3;
  for (int i = 0; i < 40; ++i) {
    // A point in the ellipse's own axes, with half-axes 5 and 2. The next line turns it by 0.3 and
    // moves it to the centre (3, 2).
    const double t = 2 * kPi * i / 40, u = 5 * std::cos(t), v = 2 * std::sin(t);
    e.add({3 + u * std::cos(th) - v * std::sin(th), 2 + u * std::sin(th) + v * std::cos(th)});
  }
  // Placeholders for the eight outline points: the fit writes into them, so they must exist before
  // the call.
  Points outline;
  for (int i = 0; i < 8; ++i) outline.add({0, 0});
  double p0 = 0, q0 = 0, a = 0, b = 0, theta = 0;
  ASSERT_TRUE(calc.fit_ellipse(e.n(), e.ptr(), 8, outline.ptr(), &p0, &q0, &a, &b, &theta));
  // Either a or b may be the long half-axis, depending on the theta the fit picks, so they are
  // compared by size.
  EXPECT_NEAR(std::fmin(a, b), 2, 1e-9);
  EXPECT_NEAR(std::fmax(a, b), 5, 1e-9);
  // p0 and q0 give the centre in axes turned by theta. Turning them back yields the centre (3, 2)
  // in ordinary coordinates.
  EXPECT_NEAR(p0 * std::cos(theta) - q0 * std::sin(theta), 3, 1e-9);
  EXPECT_NEAR(p0 * std::sin(theta) + q0 * std::cos(theta), 2, 1e-9);
  for (auto& p : outline.store) {  // outline points lie on the ellipse
    const double dx = p[0] - 3, dy = p[1] - 2;
    // Moves an outline point back into the ellipse's axes, where it must satisfy u²/25 + v²/4 = 1.
    // This holds whatever half-axis order the fit chose.
    const double u = dx * std::cos(th) + dy * std::sin(th), v = -dx * std::sin(th) + dy * std::cos(th);
    EXPECT_NEAR(u * u / 25 + v * v / 4, 1.0, 1e-9);
  }

  struct PlaneCase {
    int fixed;  // coordinate held constant
    double value;
  } planes[] = {{2, 5.0}, {0, 2.0}};
  for (const PlaneCase& pc : planes) {
    Points c;
    for (int i = 0; i < 20; ++i) {
      const double t = 2 * kPi * i / 20;
      std::vector<double> p(3);
      // Picks the two coordinates that vary: 0 and 1 for the plane z = 5, 1 and 2 for the plane x
      // = 2. The points form a circle of radius 3, an ellipse with equal half-axes.
      const int k0 = pc.fixed == 0 ? 1 : 0, k1 = pc.fixed == 2 ? 1 : 2;
      p[pc.fixed] = pc.value;
      p[k0] = 1 + 3 * std::cos(t);
      p[k1] = -2 + 3 * std::sin(t);
      c.add(p);
    }
    Points out3;
    for (int i = 0; i < 6; ++i) out3.add({0, 0, 0});
    double cx = 0, cy = 0, cz = 0;
    ASSERT_TRUE(calc.fit_ellipse_in_plane(c.n(), c.ptr(), 6, out3.ptr(), &cx, &cy, &cz, &a, &b, &theta));
    const double centre[3] = {cx, cy, cz};
    EXPECT_NEAR(centre[pc.fixed], pc.value, 1e-9);
    // plane() returns the normal followed by the offset for the latest fit. Their signs depend on
    // the side chosen, so sizes are compared.
    EXPECT_NEAR(std::fabs(calc.plane()[pc.fixed]), 1, 1e-12);
    EXPECT_NEAR(std::fabs(calc.plane()[3]), pc.value, 1e-9);
    for (auto& p : out3.store) EXPECT_NEAR(p[pc.fixed], pc.value, 1e-9);
  }
}

TEST(GeometryShapes, CircleAndArcOutlines) {
  CGeometryCalc calc;
  const double centre[3] = {0, 0, 0}, normal[3] = {0, 0, 1};
  // Room for four records of six values; the first two of each are the x and y checked below.
  double rec[24];
  calc.circle_points_3d(4, 0, rec, centre, 1, normal);
  const double expect[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(rec[6 * i], expect[i][0], 1e-6);
    EXPECT_NEAR(rec[6 * i + 1], expect[i][1], 1e-6);
    EXPECT_EQ(rec[6 * i + 5], 1.0);
  }
  auto at = [](double deg) {
    return std::vector<double>{std::cos(deg * kPi / 180), std::sin(deg * kPi / 180), 0};
  };
  // Samples the arc through three points given by their angles and returns the sampled angles. The
  // middle point decides which of the two arcs between the ends is meant.
  auto arcAngles = [&](double a1, double a2, double a3, int count) {
    std::vector<double> three;
    for (double d : {a1, a2, a3}) {
      auto p = at(d);
      three.insert(three.end(), p.begin(), p.end());
    }
    std::vector<double> out(6 * count);
    calc.arc_points_3d(count, three.data(), 0, out.data(), centre, 1, normal);
    std::vector<double> angles;
    for (int i = 0; i < count; ++i) {
      double a = std::atan2(out[6 * i + 1], out[6 * i]) * 180 / kPi;
      // Moves negative angles into the range up to 360. The small margin keeps a sample at 0 that
      // rounds slightly below it from turning into 360.
      if (a < -1e-6) a += 360;
      angles.push_back(a);
    }
    return angles;
  };
  // The middle point at 60 lies between the ends, so samples run from 30 up to but not including
  // 90.
  auto inner = arcAngles(30, 60, 90, 6);
  for (double a : inner) {
    EXPECT_GE(a, 30 - 1e-4);
    EXPECT_LT(a, 90);
  }
  EXPECT_NEAR(inner[0], 30, 1e-4);
  // The middle point at 200 selects the long way round, so the samples avoid the gap between 30
  // and 90. They start at 0, not at one of the ends.
  auto outer = arcAngles(30, 200, 90, 12);
  EXPECT_NEAR(outer[0], 0, 1e-4);
  // Without this flag, samples that all lay between 0 and 30 would also pass the loop.
  bool seenHigh = false;
  for (double a : outer) {
    EXPECT_TRUE(a < 30 + 1e-4 || a >= 90 - 1e-4) << a;
    seenHigh = seenHigh || a >= 90 - 1e-4;
  }
  EXPECT_TRUE(seenHigh);

  // The frame angles carry points of a tilted plane onto one height.
  Points tilted;
  // These points satisfy z = 0.2 x + 1.4 y + 4: a step of 0.5 in y adds 0.7 in z. The call turns
  // them in place until their heights agree.
  for (int i = 0; i < 10; ++i) tilted.add({1.0 * i, 0.5 * (i % 3), 0.2 * i + 0.7 * (i % 3) + 4});
  double angles[3];
  ASSERT_TRUE(calc.plane_frame_angles(tilted.n(), tilted.ptr(), angles));
  for (int i = 1; i < tilted.n(); ++i) EXPECT_NEAR(tilted.store[i][2], tilted.store[0][2], 1e-9);
}

TEST(NumericHelpers, Table) {
  CGeometryCalc calc;
  // The arguments are y, then x. The direction straight down gives 3π/2 instead of -π/2, because
  // results are counted from 0 to 2π.
  EXPECT_NEAR(calc.angle_2pi(-1, 0), 4.71238898038469, 1e-12);
  double out[3];
  const double x1[3] = {1, 0, 0};
  // The angle is in degrees, and a quarter turn takes +x to -z, which fixes the sense of rotation.
  calc.rotate_about_y(x1, out, 90);
  EXPECT_NEAR(out[0], 0, 1e-12);
  EXPECT_NEAR(out[2], -1, 1e-12);
  double dist = 0.0;
  // The line is the x axis with a direction of length 2. The distance from (0, 3, 4) is 5, so the
  // direction need not be normalised beforehand.
  const double p[3] = {0, 3, 4}, L[3] = {5, 0, 0}, D[3] = {2, 0, 0};
  EXPECT_NEAR(calc.point_line_distance_d(&dist, p, L, D), 5, 1e-12);

  double y[3] = {0, 3, 0}, x[3] = {2, 0, 0}, frame[16];
  const double origin[3] = {1, 2, 3};
  calc.frame_from_axes(y, origin, x, frame);
  // The frame is stored row by row, with the axes as columns and the origin in the last one. The
  // checks after the loop show that the passed x and y vectors are normalised in place.
  const double expectFrame[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(frame[i], expectFrame[i], 1e-12);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(y[1], 1.0);

  // Equal frames: angle 0.
  const double r0[3] = {0.36, 0.48, -0.8}, r1[3] = {-0.8, 0.6, 0}, r2[3] = {0.48, 0.64, 0.6};
  // The first rotation is passed as row pointers and the second as nine values in row order, so
  // equal matrices need both forms.
  const double* A[3] = {r0, r1, r2};
  const double B[9] = {0.36, 0.48, -0.8, -0.8, 0.6, 0, 0.48, 0.64, 0.6};
  double axis[3];
  EXPECT_NEAR(calc.rotation_angle_between(A, B, axis), 0.0, 1e-7);
  // A turn of 30 degrees about z.
  const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
  const double I0[3] = {1, 0, 0}, I1[3] = {0, 1, 0}, I2[3] = {0, 0, 1};
  const double* I[3] = {I0, I1, I2};
  const double Rz[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  EXPECT_NEAR(calc.rotation_angle_between(I, Rz, axis), kPi / 6, 1e-12);
  // The angle is positive about +z, so the result describes the turn that leads from the first
  // frame to the second.
  EXPECT_NEAR(axis[2], 1, 1e-12);

  // Arc centre: chord (1,0)-(-1,0) with half-angle 45 degrees lies on the unit... circle of
  // radius sqrt 2 about (0, +-1).
  const double a[3] = {1, 0, 0}, b[3] = {-1, 0, 0}, n[3] = {0, 0, 1};
  double centre[3];
  calc.arc_centre(a, b, n, centre, kPi / 4);
  // Half the chord is 1, so the radius is 1 / sin 45° = sqrt 2 and the centre lies 1 / tan 45° = 1
  // from the chord. The check leaves open on which side.
  EXPECT_NEAR(std::fabs(centre[1]), 1, 1e-12);
  EXPECT_NEAR(centre[0], 0, 1e-12);

  // mat_mul writes every element, also for n = 0.
  double C[4] = {9, 9, 9, 9};
  // With an inner dimension of 0, each element of the 2 by 2 product is an empty sum, so the 9s
  // must be replaced by 0.
  calc.mat_mul(nullptr, 2, 0, nullptr, 2, C);
  for (double v : C) EXPECT_EQ(v, 0.0);

  // svd_invert: an inverse, and a pseudo-inverse reported as rank-deficient.
  double m0[2] = {2, 1}, m1[2] = {1, 3};
  double* M[2] = {m0, m1};
  // The inverse replaces the matrix in place. The determinant is 2 · 3 - 1 · 1 = 5, so the first
  // row becomes 3/5 and -1/5.
  ASSERT_TRUE(calc.svd_invert(2, M));
  EXPECT_NEAR(m0[0], 0.6, 1e-12);
  EXPECT_NEAR(m0[1], -0.2, 1e-12);
  double s0[2] = {1, 2}, s1[2] = {2, 4};
  double* S[2] = {s0, s1};
  // The second row is twice the first, so there is no inverse. The call returns false but still
  // stores the pseudo-inverse; its divisor 25 is the sum of squares 1 + 4 + 4 + 16.
  EXPECT_FALSE(calc.svd_invert(2, S));
  for (double v : {s0[0], s0[1], s1[0], s1[1]}) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(s0[0], 1.0 / 25, 1e-12);  // pinv of [[1,2],[2,4]] is A^T / 25

  // A singular frame has no rotation: not-a-number, not an angle of its pseudo-inverse.
  const double flat0[3] = {1, 0, 0}, flat1[3] = {0, 1, 0}, flat2[3] = {0, 0, 0};
  const double* F[3] = {flat0, flat1, flat2};
  const double I9[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(std::isnan(calc.rotation_angle_between(F, I9, axis)));
  EXPECT_TRUE(std::isnan(axis[0]));
}

TEST(NumericHelpers, GeneratorRepeatsAndDeviatesPair) {
  CGeometryCalc calc;
  auto draw = [&](minstdGenerator& g) {
    std::vector<double> r;
    // Each draw begins with a negative seed, which restarts the sequence; the call then sets it to
    // 1, so the following calls continue instead of restarting.
    int seed = -1;
    for (int i = 0; i < 5; ++i) r.push_back(calc.rand_minstd(g, &seed));
    EXPECT_EQ(seed, 1);
    return r;
  };
  minstdGenerator g1, g2;
  const auto first = draw(g1);
  EXPECT_EQ(first, draw(g2));
  // g1 has already advanced by five draws, so equality here proves that the restart discards its
  // earlier state.
  EXPECT_EQ(first, draw(g1));  // a negative seed restarts
  for (double v : first) {
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
  }
  minstdGenerator g;
  int seed = -3;
  const double d1 = calc.gauss_deviate(g, &seed);
  // Deviates come in pairs: the first call produces two and keeps one. The second call returns the
  // kept one, so g.y must not change.
  const double y = g.y;
  const double d2 = calc.gauss_deviate(g, &seed);
  EXPECT_EQ(g.y, y);  // the second call drew nothing
  EXPECT_NE(d1, d2);
  double sum = 0, sum2 = 0;
  for (int i = 0; i < 20000; ++i) {
    const double d = calc.gauss_deviate(g, &seed);
    sum += d;
    sum2 += d * d;
  }
  // The mean of 20000 deviates has a standard error of about 0.007 and their mean square one of
  // about 0.01, so these bounds leave four to five standard errors.
  EXPECT_NEAR(sum / 20000, 0, 0.03);
  EXPECT_NEAR(sum2 / 20000, 1, 0.05);
}

TEST(NumericHelpers, FramePose) {
  CGeometryCalc calc;
  const double o[3] = {1, 2, 3};
  struct Case {
    // u is the frame's first axis and n its normal; the expected angles are in degrees. Turning
    // the first axis to +y is a yaw of 90, and pointing it down along -z is a pitch of +90.
    double u[3], n[3], yaw, pitch, roll;
  } cases[] = {{{1, 0, 0}, {0, 0, 1}, 0, 0, 0},
               {{0, 1, 0}, {0, 0, 1}, 90, 0, 0},
               {{0, 0, -1}, {1, 0, 0}, 0, 90, 0}};
  for (const Case& c : cases) {
    double out[6];
    calc.frame_pose(o, c.u, c.n, out);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_NEAR(out[3], c.yaw, 1e-9);
    EXPECT_NEAR(out[4], c.pitch, 1e-9);
    EXPECT_NEAR(out[5], c.roll, 1e-9);
  }
}

}  // namespace
