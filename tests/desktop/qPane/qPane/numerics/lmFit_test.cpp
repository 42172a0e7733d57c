/*
 * Tests a damped least-squares fitter and the linear solver that goes with it, mostly on synthetic
 * data whose true parameters are known. Parameter arrays, index lists and matrices are 1-based, so
 * slot 0 is padding. A fit is a run of calls sharing one lmState and one damping value alamda:
 * negative starts it, positive takes further steps, zero closes it and leaves the state inactive.
 * Runners such as lm_fit wrap such a run; the tests compare results with the same steps made by
 * hand, with known parameters or with the curvature matrix. Mat and SphereData own the storage
 * behind the row pointers they hand out.
 */
#include "desktop/qPane/qPane/numerics/lmFit.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "desktop/qPane/qPane/numerics/fitModels.h"

namespace {

// 1-based square matrix as row pointers.
struct Mat {
  // Row 0 and column 0 are allocated but unused: n = 3 takes 16 cells and element (1, 1) is
  // store[5]. The row pointers point into store, so store must keep its size, and a copied Mat
  // would still write to the source's cells.
  explicit Mat(int n) : n(n), store((n + 1) * (n + 1), 0.0), rows(n + 1) {
    for (int i = 0; i <= n; ++i) rows[i] = &store[i * (n + 1)];
  }
  double** p() { return rows.data(); }
  int n;
  std::vector<double> store;
  std::vector<double*> rows;
};

// Points on a sphere (kind 6 data), with noise.
struct SphereData {
  // Each point takes a row of four with slot 0 unused; x[0] stays null. Target values are 0 and
  // sigmas 1, so chi-square is the plain sum of squared model values. The pointers in x refer to
  // store, which must keep its size and outlive the fit.
  SphereData(int count, double noise, unsigned seed) : store(count * 4), x(count + 1),
                                                       y(count + 1, 0.0), sig(count + 1, 1.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n01(0.0, 1.0);
    for (int i = 1; i <= count; ++i) {
      double d[3] = {n01(rng), n01(rng), n01(rng)};
      const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      double* r = &store[(i - 1) * 4];
      for (int k = 0; k < 3; ++k) r[1 + k] = centre[k] + (radius + noise * n01(rng)) * d[k] / l;
      x[i] = r;
    }
  }
  const double centre[3] = {1.0, -2.0, 3.0};
  const double radius = 10.0;
  std::vector<double> store;
  std::vector<const double*> x;
  std::vector<double> y, sig;
};

TEST(GaussJordan, EqualsEigenFullPivLu) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 6, m = 3;
  Eigen::MatrixXd A(n, n), B(n, m);
  Mat a(n);
  std::vector<double> bstore((n + 1) * (m + 1));
  std::vector<double*> b(n + 1);
  for (int i = 0; i <= n; ++i) b[i] = &bstore[i * (m + 1)];
  for (int i = 0; i < n; ++i) {
    // The same value goes to the 1-based input and to the Eigen copy. The copy is needed because
    // the solver works in place: a ends as its own inverse and b as the solutions, one per column.
    for (int j = 0; j < n; ++j) a.rows[i + 1][j + 1] = A(i, j) = u(rng);
    for (int j = 0; j < m; ++j) b[i + 1][j + 1] = B(i, j) = u(rng);
  }
  ASSERT_TRUE(gauss_jordan(a.p(), n, b.data(), m));
  Eigen::FullPivLU<Eigen::MatrixXd> lu(A);
  const Eigen::MatrixXd inv = lu.inverse(), sol = lu.solve(B);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) EXPECT_NEAR(a.rows[i + 1][j + 1], inv(i, j), 1e-12);
    for (int j = 0; j < m; ++j) EXPECT_NEAR(b[i + 1][j + 1], sol(i, j), 1e-12);
  }

  // The single-precision twin solves the same system to float accuracy.
  std::vector<float> fstore((n + 1) * (n + 1)), fb((n + 1) * 2);
  std::vector<float*> fa(n + 1), fbp(n + 1);
  for (int i = 0; i <= n; ++i) {
    fa[i] = &fstore[i * (n + 1)];
    fbp[i] = &fb[i * 2];
  }
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) fa[i + 1][j + 1] = static_cast<float>(A(i, j));
    fbp[i + 1][1] = static_cast<float>(B(i, 0));
  }
  ASSERT_TRUE(gaussj_float(fa.data(), n, fbp.data(), 1));
  for (int i = 0; i < n; ++i) EXPECT_NEAR(fbp[i + 1][1], sol(i, 0), 1e-4);
}

TEST(GaussJordan, SingularMatricesFailWithoutEndingTheProcess) {
  Mat a(3);
  Mat b(3);
  // Row 2 is twice row 1, so elimination runs out of pivots partway; the zero matrix further down
  // has none at all. Both must come back as a false return.
  const double rows[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.rows[i + 1][j + 1] = rows[i][j];
  EXPECT_FALSE(gauss_jordan(a.p(), 3, b.p(), 1));
  Mat z(2), zb(2);
  EXPECT_FALSE(gauss_jordan(z.p(), 2, zb.p(), 1));
}

TEST(LmMinimize, StartLambdaAndSuccessFactor) {
  SphereData data(40, 0.01, 1);
  double a[5] = {0, 1.5, -2.5, 3.5, 9.0};
  int lista[5] = {0, 1, 2, 3, 4};
  Mat covar(4), alpha(4);
  double chisq = 0.0, alamda = -100.0;
  lmState state;
  ASSERT_TRUE(lm_minimize(state, data.x.data(), data.y.data(), data.sig.data(), 40, a, 4, lista,
                          4, covar.p(), alpha.p(), &chisq, &alamda, kFitSphere));
  // The starting call also makes a first trial step. The start value is 0.001 and an accepted step
  // multiplies it by 0.1, both as floats widened to double, so the exact comparison needs these
  // long decimals rather than 0.001 * 0.1.
  EXPECT_EQ(alamda, 0.0010000000474974513 * 0.10000000149011612);
  EXPECT_TRUE(state.active);
  alamda = 0.0;
  ASSERT_TRUE(lm_minimize(state, data.x.data(), data.y.data(), data.sig.data(), 40, a, 4, lista,
                          4, covar.p(), alpha.p(), &chisq, &alamda, kFitSphere));
  EXPECT_FALSE(state.active);
}

TEST(LmMinimize, NothingFittedRejectsEveryTrial) {
  SphereData data(10, 0.0, 2);
  double a[5] = {0, 1.5, -2.5, 3.5, 9.0};
  int lista[5] = {0, 0, 0, 0, 0};
  Mat covar(4), alpha(4);
  double chisq = 0.0, alamda = -1.0;
  lmState state;
  // With nothing fitted the trial equals the current parameters, so chi-square cannot drop and the
  // step is rejected: lambda goes from 0.001 to 0.01 and then to 0.1.
  ASSERT_TRUE(lm_minimize(state, data.x.data(), data.y.data(), data.sig.data(), 10, a, 4, lista,
                          0, covar.p(), alpha.p(), &chisq, &alamda, kFitSphere));
  // The fitter writes to lista: parameters missing from it are appended as held ones, so callers
  // must pass a list of their own.
  EXPECT_EQ((std::vector<int>(lista + 1, lista + 5)), (std::vector<int>{1, 2, 3, 4}));
  const double first = alamda;
  EXPECT_EQ(first, 0.0010000000474974513 * 10.0);
  ASSERT_TRUE(lm_minimize(state, data.x.data(), data.y.data(), data.sig.data(), 10, a, 4, lista,
                          0, covar.p(), alpha.p(), &chisq, &alamda, kFitSphere));
  EXPECT_EQ(alamda, first * 10.0);
  EXPECT_EQ(a[1], 1.5);
}

TEST(LmMinimize, BadListsAndStepsWithoutAStartFail) {
  SphereData data(10, 0.0, 3);
  Mat covar(4), alpha(4);
  struct Case {
    std::vector<int> lista;
    int mfit;
  } cases[] = {{{0, 2, 2, 0, 0}, 2}, {{0, 5, 1, 0, 0}, 2}, {{0, 1, 2, 3, 4}, 5}};
  // The lists fail for a repeated index, an index above 4, and more fitted parameters than exist.
  // The last list has no slot 5, so mfit must be refused before that slot is read. Each case is
  // copied because lm_minimize may write to the list.
  for (Case c : cases) {
    double a[5] = {0, 1, 1, 1, 9};
    double chisq = 0.0, alamda = -1.0;
    lmState state;
    EXPECT_FALSE(lm_minimize(state, data.x.data(), data.y.data(), data.sig.data(), 10, a, 4,
                             c.lista.data(), c.mfit, covar.p(), alpha.p(), &chisq, &alamda,
                             kFitSphere));
    EXPECT_FALSE(state.active);
  }
  double a[5] = {0, 1, 1, 1, 9};
  int lista[5] = {0, 1, 2, 3, 4};
  double chisq = 0.0, alamda = 0.5;
  lmState fresh;
  EXPECT_FALSE(lm_minimize(fresh, data.x.data(), data.y.data(), data.sig.data(), 10, a, 4, lista,
                           4, covar.p(), alpha.p(), &chisq, &alamda, kFitSphere));
  // A kind without a model ends the fit.
  alamda = -1.0;
  EXPECT_FALSE(lm_minimize(fresh, data.x.data(), data.y.data(), data.sig.data(), 10, a, 4, lista,
                           4, covar.p(), alpha.p(), &chisq, &alamda, 4));
}

TEST(LmFit, LimitsPerKind) {
  struct Case {
    int kind, steps;
    double tolerance;
  } cases[] = {{2, 40, 0.1}, {3, 20000, 1e-10}, {4, 10000, 1e-8}, {5, 10000, 1e-8},
               {6, 20, 0.1}, {13, 10000, 1e-8}, {0, 10000, 1e-8}};
  for (const Case& c : cases) {
    int steps = 0;
    double tolerance = 0.0;
    lm_fit_limits(c.kind, &steps, &tolerance);
    EXPECT_EQ(steps, c.steps) << c.kind;
    EXPECT_EQ(tolerance, c.tolerance) << c.kind;
  }
}

TEST(LmFit, RunsStartTwentyStepsAndFinishForKindSix) {
  // Noise keeps chi-square above 0.1, so the runner uses its whole step limit.
  SphereData data(60, 0.05, 4);
  double a[5] = {0, 1.5, -2.5, 3.5, 9.0};
  int lista[5] = {0, 1, 2, 3, 4};
  ASSERT_TRUE(lm_fit(data.x.data(), data.y.data(), data.sig.data(), 60, a, 4, lista, 4, 6));

  double b[5] = {0, 1.5, -2.5, 3.5, 9.0};
  int listb[5] = {0, 1, 2, 3, 4};
  Mat covar(4), alpha(4);
  double chisq = 0.0, alamda = -100.0;
  lmState state;
  // One starting call and twenty steps, with no closing call. The parameters are compared for
  // exact equality below, so lm_fit must pass through the same arithmetic, not merely reach a
  // similar answer.
  for (int call = 0; call < 21; ++call)
    ASSERT_TRUE(lm_minimize(state, data.x.data(), data.y.data(), data.sig.data(), 60, b, 4,
                            listb, 4, covar.p(), alpha.p(), &chisq, &alamda, 6));
  // If chi-square had fallen to 0.1 the runner could have stopped early, and the two step counts
  // would differ.
  EXPECT_GT(chisq, 0.1);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(a[k], b[k]);
  EXPECT_NEAR(a[4], 10.0, 0.05);
}

TEST(CovExpand, HeldRowsZeroAndFittedBlockIsInverseCurvature) {
  SphereData data(50, 0.02, 5);
  double a[5] = {0, 1.2, -2.2, 3.2, 10.0};
  int lista[5] = {0, 3, 1, 0, 0};  // fit z and x; y and the radius held
  Mat covar(4), alpha(4);
  double chisq = 0.0, alamda = -1.0;
  // covar comes back in parameter order although lista names 3 before 1, with the rows and columns
  // of held parameters set to zero.
  ASSERT_TRUE(lm_fit_coarse(data.x.data(), data.y.data(), data.sig.data(), 50, a, 4, lista, 2,
                            covar.p(), alpha.p(), &chisq, &alamda, kFitSphere));
  for (int held : {2, 4})
    for (int j = 1; j <= 4; ++j) {
      EXPECT_EQ(covar.rows[held][j], 0.0);
      EXPECT_EQ(covar.rows[j][held], 0.0);
    }
  Mat curvature(4);
  std::vector<double> beta(5);
  double c2 = 0.0;
  // Rebuilds the curvature at the fitted parameters, without damping and in lista order. Its
  // inverse matches covar only if the coarse fit also drops the damping before it inverts.
  ASSERT_TRUE(lm_coefficients(data.x.data(), data.y.data(), data.sig.data(), 50, a, 4, lista, 2,
                              curvature.p(), beta.data(), &c2, kFitSphere));
  Eigen::Matrix2d block;
  block << curvature.rows[1][1], curvature.rows[1][2], curvature.rows[2][1], curvature.rows[2][2];
  const Eigen::Matrix2d inv = block.inverse();
  // Block index 1 is parameter 3, index 2 parameter 1.
  EXPECT_NEAR(covar.rows[3][3], inv(0, 0), 1e-9 * std::fabs(inv(0, 0)));
  EXPECT_NEAR(covar.rows[1][1], inv(1, 1), 1e-9 * std::fabs(inv(1, 1)));
  EXPECT_NEAR(covar.rows[1][3], inv(0, 1), 1e-9 * std::fabs(inv(0, 0)));
  EXPECT_NEAR(covar.rows[3][1], inv(1, 0), 1e-9 * std::fabs(inv(0, 0)));
}

TEST(LmFit, PairCameraRecoversItsParameters) {
  // Points seen by a known camera; both descent and plain steps end at it.
  const double truth[13] = {0, 256, 240, 800, 780, 3, -2, -200, 4, -3, 12, 0.0, 0.0};
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-40, 40);
  const int n = 30;
  std::vector<double> xs(n * 4), ys(n * 2);
  std::vector<const double*> x(n + 1), y(n + 1);
  std::vector<double> sig(n + 1, 1.0);
  double dyda[13];
  for (int i = 1; i <= n; ++i) {
    double* r = &xs[(i - 1) * 4];
    r[1] = u(rng);
    r[2] = u(rng);
    r[3] = 60 + u(rng);
    x[i] = r;
    // Component 1 fills the first slot of a pair and component 2 the second. Pairs start at index
    // 0, unlike the rows in x, which start at 1.
    camera_model(r, truth, &ys[(i - 1) * 2], dyda, 1);
    camera_model(r, truth, &ys[(i - 1) * 2 + 1], dyda, 2);
    y[i] = &ys[(i - 1) * 2];
  }
  double a[13];
  for (int k = 0; k < 13; ++k) a[k] = truth[k];
  a[1] += 5;
  a[2] -= 4;
  a[5] += 1;
  int lista[13] = {0, 1, 2, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0};
  Mat covar(12), alpha(12);
  double chisq = 0.0, alamda = -1.0;
  lmState state;
  // There is no stopping test here: calls after convergence, whose trials no longer lower
  // chi-square, must still return true.
  for (int call = 0; call < 60; ++call)
    ASSERT_TRUE(mrqmin_pair(state, x.data(), y.data(), sig.data(), n, a, 12, lista, 4,
                            covar.p(), alpha.p(), &chisq, &alamda));
  EXPECT_NEAR(a[1], 256, 1e-6);
  EXPECT_NEAR(a[2], 240, 1e-6);
  EXPECT_NEAR(a[5], 3, 1e-6);
  EXPECT_NEAR(a[6], -2, 1e-6);

  // A descent call either accepts (flag cleared, a new start asked for, chi-square lower)
  // or keeps the flag after eight shorter-lambda tries with the old chi-square.
  double b[13];
  for (int k = 0; k < 13; ++k) b[k] = truth[k];
  b[1] += 5;
  int listb[13] = {0, 1, 2, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0};
  double c2 = 0.0, lambda = -1.0;
  int descent = 1;
  lmState ds;
  ASSERT_TRUE(mrqmin_pair_descent(ds, x.data(), y.data(), sig.data(), n, b, 12, listb, 4,
                                  covar.p(), alpha.p(), &c2, &lambda, &descent));
  const double start = 25.0 * n;  // (5 pixels in x)^2 per point
  if (descent == 0) {
    EXPECT_EQ(lambda, -1.0);
    EXPECT_LT(c2, start);
  } else {
    // Each of the eight tries divides lambda by ten, from 0.001 down to about 1e-11; the bound of
    // 1e-20 is therefore a relative 1e-9.
    EXPECT_NEAR(lambda, 0.0010000000474974513 / 1e8, 1e-20);
    EXPECT_NEAR(c2, start, 1e-6);
  }
}

TEST(LmFit, TargetRunnersRecoverTheTurningAxis) {
  // Targets made by the model at the true parameters; the fit moves the axis point back.
  std::vector<double> truth = {0,   1000, 10,  20,  500, 0.1, -0.2, 0.15, 0.05, 0.1, 1.0, 20,
                               1.0, 0.1,  0.0, -0.1, 1.0, 0.1, 0.05, 0.0, 1.0, 1.0, 2.0, 3.0,
                               0.1, 0.2,  0.97};
  const int n = 24;
  std::vector<double> xs(n * 7), points(n * 3), planes(n * 4);
  std::vector<const double*> x(n + 1);
  std::vector<double> y(n + 1, 0.0), sig(n + 1, 1.0), dyda(27);
  for (int i = 1; i <= n; ++i) {
    double* r = &xs[(i - 1) * 7];
    r[1] = -40 + 3.0 * i;
    r[2] = 25 - 2.0 * i;
    r[3] = 1 + 0.1 * i;
    r[4] = -2;
    r[5] = 0.5;
    r[6] = 0.15 * i;
    x[i] = r;
    // The turned point itself is the target (value 0 at the truth); the plane target is
    // the plane through it with normal (0.6, 0, 0.8).
    double v = 0.0;
    const double zero[3] = {0, 0, 0};
    ASSERT_TRUE(fit_model_target3(r, truth.data(), &v, dyda.data(), 26, 11, zero));
    // v = |Q'|^2 against the origin: recover Q' by probing the three axis targets.
    double q[3];
    for (int k = 0; k < 3; ++k) {
      double unit[3] = {0, 0, 0};
      unit[k] = 1;
      double vk = 0.0;
      fit_model_target3(r, truth.data(), &vk, dyda.data(), 26, 11, unit);
      // Worked number: Q' = (3, 0, 0) gives v = 9 and, against (1, 0, 0), vk = 4, so q[0] = (9 - 4
      // + 1) / 2 = 3.
      q[k] = (v - vk + 1) / 2;  // |Q'|^2 - |Q' - e_k|^2 = 2 Q'_k - 1
    }
    for (int k = 0; k < 3; ++k) points[(i - 1) * 3 + k] = q[k];
    planes[(i - 1) * 4] = 0.6;
    planes[(i - 1) * 4 + 1] = 0;
    planes[(i - 1) * 4 + 2] = 0.8;
    // The normal has unit length (0.36 + 0.64 = 1), and the offset n . Q' puts the turned point on
    // the plane.
    planes[(i - 1) * 4 + 3] = 0.6 * q[0] + 0.8 * q[2];
  }
  {
    std::vector<int> lista(27, 0);
    lista[1] = 21;
    lista[2] = 22;
    double chisq = -1.0;
    std::vector<double> beta(27), store(27 * 27);
    std::vector<double*> alpha(27);
    for (int r = 0; r < 27; ++r) alpha[r] = &store[r * 27];
    // At the true parameters each target coincides with its turned point, so the sum holds only
    // rounding error; this checks the recovered points before a fit relies on them.
    ASSERT_TRUE(mrqcof_target3(x.data(), y.data(), sig.data(), n, truth.data(), 26, lista.data(),
                               2, alpha.data(), beta.data(), &chisq, 11, points.data()));
    EXPECT_LT(chisq, 1e-12);
  }
  for (int which = 3; which <= 4; ++which) {
    std::vector<double> a = truth;
    // One coordinate of the axis point: with squared distances as values the curvature
    // of a second one can vanish near the answer, which stalls the diagonal damping.
    a[21] += 0.5;
    std::vector<int> lista(27, 0);
    lista[1] = 21;
    const bool ok = which == 3 ? lm_fit_target3(x.data(), y.data(), sig.data(), n, a.data(), 26,
                                                lista.data(), 1, 11, points.data())
                               : lm_fit_target4(x.data(), y.data(), sig.data(), n, a.data(), 26,
                                                lista.data(), 1, 11, planes.data());
    ASSERT_TRUE(ok) << which;
    // The tolerance is loose because the model value is already a squared distance: a point missed
    // by 0.01 has value 1e-4 and adds just 1e-8 to chi-square, so the sum is very flat near the
    // answer.
    EXPECT_NEAR(a[21], truth[21], 1e-2) << which;
    double chisq = 0.0;
    std::vector<double> beta(27);
    std::vector<double> store(27 * 27);
    std::vector<double*> alpha(27);
    for (int r = 0; r < 27; ++r) alpha[r] = &store[r * 27];
    // The runners do not hand back chi-square, so it is computed again at the fitted parameters.
    ASSERT_TRUE((which == 3 ? mrqcof_target3 : mrqcof_target4)(
        x.data(), y.data(), sig.data(), n, a.data(), 26, lista.data(), 1, alpha.data(),
        beta.data(), &chisq, 11, which == 3 ? points.data() : planes.data()));
    EXPECT_LT(chisq, 1e-8) << which;
  }
}

// Two fits of one family on two threads give what they give one after the other.
TEST(LmFit, TwoThreadsSameFamilyRepeatSequentialResults) {
  // Builds its own data, parameters and list, so two runs share nothing but what the fitter itself
  // might keep between calls.
  auto fit = [](unsigned seed, double* out) {
    SphereData data(80, 0.05, seed);
    double a[5] = {0, 0.5, -1.5, 2.5, 8.0};
    int lista[5] = {0, 1, 2, 3, 4};
    for (int round = 0; round < 20; ++round) {
      a[1] = 0.5;
      a[2] = -1.5;
      a[3] = 2.5;
      a[4] = 8.0;
      lm_fit(data.x.data(), data.y.data(), data.sig.data(), 80, a, 4, lista, 4, kFitSphere);
    }
    for (int k = 0; k < 4; ++k) out[k] = a[k + 1];
  };
  double s1[4], s2[4], t1[4], t2[4];
  fit(11, s1);
  fit(12, s2);
  std::thread a([&] { fit(11, t1); });
  std::thread b([&] { fit(12, t2); });
  // t1 and t2 are written by the threads and may be read only after both joins.
  a.join();
  b.join();
  for (int k = 0; k < 4; ++k) {
    // Equality is exact: working values shared between fits could mix the two data sets and change
    // the result.
    EXPECT_EQ(s1[k], t1[k]);
    EXPECT_EQ(s2[k], t2[k]);
  }
}

}  // namespace
