// Rigid registration, transform fits, landmark and hand-eye registration against Eigen.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/CRegisterPoints.h"

namespace {

// Lies about 3.2e-15 below pi, far less than the tolerances of the tests that use it.
constexpr double kPi = 3.14159265358979;

// Four independent normal values, once normalised, give a rotation with no preferred direction.
// The order in which the arguments are drawn is unspecified in C++, so another compiler may get
// other rotations from the same seed.
Eigen::Matrix3d randomRotation(std::mt19937& rng) {
  std::normal_distribution<double> n01(0, 1);
  Eigen::Quaterniond q(n01(rng), n01(rng), n01(rng), n01(rng));
  return q.normalized().toRotationMatrix();
}

TEST(RegisterRigid, EqualsEigenUmeyamaOnRandomMotions) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-50, 50);
  CGeometryCalc calc;
  for (int trial = 0; trial < 20; ++trial) {
    // Runs through sets of 4 to 10 points.
    const int n = 4 + trial % 7;
    // Planar sets too (trial % 3 == 0): the case where a signed eigenvalue matters.
    Eigen::Matrix3Xd src(3, n), dst(3, n);
    const Eigen::Matrix3d R = randomRotation(rng);
    const Eigen::Vector3d t(u(rng), u(rng), u(rng));
    std::normal_distribution<double> noise(0, trial < 10 ? 0.0 : 0.1);
    for (int i = 0; i < n; ++i) {
      src.col(i) = Eigen::Vector3d(u(rng), u(rng), trial % 3 == 0 ? 0.0 : u(rng));
      dst.col(i) = R * src.col(i) + t + Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    }
    // The last argument switches scaling off, so Eigen also fits only a rotation and a
    // translation.
    const Eigen::Matrix4d expect = Eigen::umeyama(src, dst, false);
    std::vector<std::vector<double>> s(n), d(n);
    std::vector<const double*> sp(n), dp(n);
    for (int i = 0; i < n; ++i) {
      s[i] = {src(0, i), src(1, i), src(2, i)};
      d[i] = {dst(0, i), dst(1, i), dst(2, i)};
      // The function takes arrays of pointers to points. The vectors s and d own the coordinates
      // and must outlive the call.
      sp[i] = s[i].data();
      dp[i] = d[i].data();
    }
    double rows[4][4];
    // The result is passed as four row pointers, here into one local array.
    double* result[4] = {rows[0], rows[1], rows[2], rows[3]};
    double rms = -1;
    ASSERT_TRUE(calc.register_points_rigid(sp.data(), dp.data(), n, result, &rms));
    // The tolerance is relative for entries above 1, such as translations of some tens, and
    // absolute for the rotation entries.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(rows[r][c], expect(r, c), 1e-9 * std::fmax(1.0, std::fabs(expect(r, c))))
            << trial << " " << r << c;
    // Only the first ten trials are free of noise; in the others a residual is left even by the
    // best fit.
    if (trial < 10) EXPECT_LT(rms, 1e-9);
  }
}

TEST(RegisterRigid, QuarterTurnAndIdentity) {
  CGeometryCalc calc;
  const std::vector<std::vector<double>> pts = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}};
  std::vector<std::vector<double>> moved;
  // A quarter turn about z takes (x, y, z) to (-y, x, z), followed by a shift of (1, 2, 3): the
  // point (0, 2, 0) lands on (-1, 2, 3).
  for (auto& p : pts) moved.push_back({-p[1] + 1, p[0] + 2, p[2] + 3});
  std::vector<const double*> a, b;
  for (size_t i = 0; i < pts.size(); ++i) {
    a.push_back(pts[i].data());
    b.push_back(moved[i].data());
  }
  double rows[4][4];
  double* result[4] = {rows[0], rows[1], rows[2], rows[3]};
  double rms = 0;
  ASSERT_TRUE(calc.register_points_rigid(a.data(), b.data(), 4, result, &rms));
  const double expect[4][4] = {{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(rows[r][c], expect[r][c], 1e-12);
  EXPECT_NEAR(rms, 0, 1e-12);
  // With the same points on both sides the answer must be the identity, which also shows that
  // nothing from the previous result is left in rows.
  ASSERT_TRUE(calc.register_points_rigid(a.data(), a.data(), 4, result, &rms));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(rows[r][c], r == c ? 1 : 0, 1e-12);
}

TEST(TransformFits, EqualEigenLeastSquaresAndEachOther) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> u(-5, 5);
  CGeometryCalc calc;
  const int n = 7;
  // A general affine map, not a rotation, since these fits have no rigidity constraint. The fixed
  // last row keeps the fourth coordinate of mapped points at 1 before noise is added.
  Eigen::Matrix4d truth = Eigen::Matrix4d::Random();
  truth.row(3) << 0, 0, 0, 1;
  Eigen::MatrixXd P(4, n);
  for (int i = 0; i < n; ++i) P.col(i) << u(rng), u(rng), u(rng), 1;
  // The noise also touches the fourth coordinate, so the last row of the fit has to be solved for
  // like the others and is not simply 0, 0, 0, 1.
  Eigen::MatrixXd Q = truth * P + 0.01 * Eigen::MatrixXd::Random(4, n);
  // Least squares T P = Q: T = Q P^T (P P^T)^-1.
  const Eigen::Matrix4d expect = Q * P.transpose() * (P * P.transpose()).inverse();
  std::vector<double> pc(4 * n), qc(4 * n), pr(4 * n), qr(4 * n);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < n; ++i) {
      // The same data is laid out twice: by coordinate for the columns form and by point for the
      // rows form. With n = 7, z of point 1 is at 2 * 7 + 1 = 15 in the first and at 1 * 4 + 2 = 6
      // in the second.
      pc[r * n + i] = P(r, i);
      qc[r * n + i] = Q(r, i);
      pr[i * 4 + r] = P(r, i);
      qr[i * 4 + r] = Q(r, i);
    }
  double Tc[16], Tr[16];
  ASSERT_TRUE(calc.fit_transform_columns(n, pc.data(), qc.data(), Tc));
  ASSERT_TRUE(calc.fit_transform_rows(n, pr.data(), qr.data(), Tr));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(Tc[r * 4 + c], expect(r, c), 1e-9);
      EXPECT_NEAR(Tr[c * 4 + r], Tc[r * 4 + c], 1e-9);  // rows form is the transpose
    }
  // Four unit points scaled by 2.
  const double p4[16] = {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  double q4[16];
  // The first twelve values are the x, y and z rows, which are doubled; the row of ones stays. The
  // points are the origin and the three unit points, just enough to determine the map, so the fit
  // must be diagonal with 2, 2, 2, 1.
  for (int i = 0; i < 16; ++i) q4[i] = i < 12 ? 2 * p4[i] : p4[i];
  ASSERT_TRUE(calc.fit_transform_columns(4, p4, q4, Tc));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(Tc[r * 4 + c], r == c ? (r < 3 ? 2 : 1) : 0, 1e-12);
  double t23[6];
  const double s23[6] = {1, 2, 3, 4, 5, 6};
  // Both arrays are row by row, so the 3 at row 0, column 2 of the source goes to index 2 * 2 + 0
  // = 4 of the 3 x 2 result.
  calc.transpose_copy(s23, 2, 3, t23);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(t23[j * 2 + i], s23[i * 3 + j]);
  double A[16], I[16];
  for (int i = 0; i < 16; ++i) A[i] = truth(i / 4, i % 4);
  // With A on both sides the solution is the identity; its diagonal lies at indexes 0, 5, 10 and
  // 15, the multiples of 5.
  ASSERT_TRUE(calc.solve_left_4x4(A, A, I));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(I[i], i % 5 == 0 ? 1 : 0, 1e-9);

  // Singular normal equations are refused and write nothing: three points, or four on
  // one plane, and a singular A.
  struct Case {
    const char* what;
    int count;
    std::vector<double> columns;  // 4 rows of count values
  } cases[] = {{"three points", 3, {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1}},
               {"four on a plane", 4, {0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    // The table stores the points by coordinate, so they are rearranged here for the rows form and
    // both fits see the same points.
    std::vector<double> rows(c.columns.size());
    for (int r = 0; r < 4; ++r)
      for (int i = 0; i < c.count; ++i) rows[i * 4 + r] = c.columns[r * c.count + i];
    double T[16];
    // The marker 7 would be overwritten by a fit that wrote its output before noticing the
    // singular system.
    std::fill(T, T + 16, 7.0);
    EXPECT_FALSE(calc.fit_transform_columns(c.count, c.columns.data(), c.columns.data(), T))
        << c.what;
    EXPECT_FALSE(calc.fit_transform_rows(c.count, rows.data(), rows.data(), T)) << c.what;
    for (double v : T) EXPECT_EQ(v, 7.0) << c.what;
  }
  // The second row is twice the first: 1 * 4 - 2 * 2 = 0.
  double S[16] = {1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::fill(I, I + 16, 7.0);
  EXPECT_FALSE(calc.solve_left_4x4(S, A, I));
  for (double v : I) EXPECT_EQ(v, 7.0);
}

// Pairs whose second points are the first points carried by M^-1 (first = M second).
std::vector<CRegisterPoints::PointPair> pairsUnder(const Eigen::Isometry3d& M,
                                                   const std::vector<Eigen::Vector3d>& firsts) {
  std::vector<CRegisterPoints::PointPair> pairs;
  for (const auto& f : firsts) {
    // The inverse of an isometry is formed from the transposed rotation, so the pairs fit M up to
    // rounding.
    const Eigen::Vector3d s = M.inverse() * f;
    pairs.push_back({{f.x(), f.y(), f.z()}, {s.x(), s.y(), s.z()}});
  }
  return pairs;
}

TEST(RegisterPoints, LandmarkCases) {
  std::mt19937 rng(8);
  Eigen::Isometry3d M = Eigen::Isometry3d::Identity();
  M.linear() = randomRotation(rng);
  M.translation() << 10, -20, 5;
  const CRegisterPoints reg;
  // The sides are 40 and about 38 and 43 long, so all the angles are well above the limit of the
  // shape test further down.
  const std::vector<Eigen::Vector3d> tri = {{0, 0, 0}, {40, 0, 0}, {15, 35, 0}};
  auto pairs = pairsUnder(M, tri);
  mv_math::Matrix T(4, 4);
  double res[4] = {-1, -1, -1, -1}, mean = -1, max = -1;
  ASSERT_TRUE(reg.RegisterThree(T, res, mean, max, pairs[0], pairs[1], pairs[2]));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(T.data[r][c], M.matrix()(r, c), 1e-9);
  EXPECT_LT(max, 1e-9);

  // Two pairs: false, T untouched.
  mv_math::Matrix untouched(4, 4);
  // A translation that no identity or zero fill would contain, so a later 42 proves that T was not
  // written.
  untouched.data[0][3] = 42;
  std::vector<CRegisterPoints::PointPair> two(pairs.begin(), pairs.begin() + 2);
  EXPECT_FALSE(reg.Register(two, untouched, res, mean, max));
  EXPECT_EQ(untouched.data[0][3], 42);

  // A fourth pair 10 units off: only the exact triple counts.
  std::vector<Eigen::Vector3d> four = tri;
  four.push_back({20, 10, 30});
  auto pairs4 = pairsUnder(M, four);
  // Moves the second point only. A rigid transform keeps lengths, so the error reappears as a
  // residual of 10 at index 3. A fit over all four pairs would have spread it and left res[0]
  // above 0.
  pairs4[3].second[0] += 10;
  ASSERT_TRUE(reg.Register(pairs4, T, res, mean, max));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(T.data[r][c], M.matrix()(r, c), 1e-9);
  EXPECT_NEAR(res[3], 10, 1e-9);
  EXPECT_NEAR(res[0], 0, 1e-9);

  // Collinear landmarks: rejected, T all zeros.
  auto line = pairsUnder(M, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  EXPECT_FALSE(reg.Register(line, T, res, mean, max));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(T.data[r][c], 0.0);

  // The shape test: 20 degrees passes, just below does not; coincident points fail.
  auto angled = [&](double deg) {
    // Both legs are 10 long and the base is 20 * sin(a / 2), which puts the angle of deg degrees
    // at the third point. For 20 degrees the base is about 3.47.
    const double a = deg * kPi / 180;
    // Isosceles with the apex angle deg at p3 ... and two base angles (180 - deg) / 2.
    return pairsUnder(M, {{-10 * std::sin(a / 2), 0, 0}, {10 * std::sin(a / 2), 0, 0},
                          {0, 10 * std::cos(a / 2), 0}});
  };
  // Slightly above 20 so that rounding in the construction cannot push it under the limit.
  auto ok20 = angled(20.0001);
  EXPECT_NEAR(reg.TriangleAngle(ok20[0], ok20[1], ok20[2]), 20.0001, 1e-6);
  EXPECT_TRUE(reg.RegisterThree(T, res, mean, max, ok20[0], ok20[1], ok20[2]));
  auto low = angled(19.9);
  EXPECT_FALSE(reg.RegisterThree(T, res, mean, max, low[0], low[1], low[2]));
  auto same = pairsUnder(M, {{0, 0, 0}, {0, 0, 0}, {5, 5, 0}});
  // The first and third arguments coincide, so one side has zero length and no angle is defined.
  EXPECT_TRUE(std::isnan(reg.TriangleAngle(same[0], same[2], same[1])));
  // Every ordered comparison with not-a-number is false, so a test that only rejects angles below
  // the limit would let this triple through.
  EXPECT_FALSE(reg.RegisterThree(T, res, mean, max, same[0], same[1], same[2]));
}

TEST(RegisterPoints, HandEyeRecoversX) {
  const CRegisterPoints reg;
  // Copies element by element, because the two matrix types share no conversion here.
  auto toMv = [](const Eigen::Matrix4d& m) {
    mv_math::Matrix out(4, 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out.data[r][c] = m(r, c);
    return out;
  };
  // Quarter turns about z and x, no translation: X is the identity.
  Eigen::Matrix4d Rz = Eigen::Matrix4d::Identity(), Rx = Eigen::Matrix4d::Identity();
  // The two motions must turn about different axes: with parallel axes, a further turn about the
  // common axis would fit just as well and X would not be unique.
  Rz.block<3, 3>(0, 0) = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  Rx.block<3, 3>(0, 0) = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  mv_math::Matrix X(4, 4);
  // The arguments are A1, B1, A2, B2 for A X = X B. With each A equal to its B, X must commute
  // with both turns, which leaves the identity.
  reg.HandEye(toMv(Rz), toMv(Rz), toMv(Rx), toMv(Rx), X);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(X.data[r][c], r == c ? 1 : 0, 1e-9);

  std::mt19937 rng(12);
  Eigen::Matrix4d Xt = Eigen::Matrix4d::Identity();
  // The known answer: a random rotation plus a translation, so both parts of the solution are
  // tested.
  Xt.block<3, 3>(0, 0) = randomRotation(rng);
  Xt.block<3, 1>(0, 3) << 5, -3, 12;
  auto motion = [&](double angle, Eigen::Vector3d axis, Eigen::Vector3d t) {
    Eigen::Matrix4d B = Eigen::Matrix4d::Identity();
    // AngleAxis expects a unit axis, so the plain directions given below are normalised first.
    B.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    B.block<3, 1>(0, 3) = t;
    return B;
  };
  const Eigen::Matrix4d B1 = motion(0.7, {1, 2, 0.5}, {10, 0, 3});
  const Eigen::Matrix4d B2 = motion(1.9, {-0.3, 0.4, 1}, {-2, 8, 1});
  // Built from A = X B X^-1, which makes A X = X B hold for both motions with the same Xt.
  const Eigen::Matrix4d A1 = Xt * B1 * Xt.inverse(), A2 = Xt * B2 * Xt.inverse();
  reg.HandEye(toMv(A1), toMv(B1), toMv(A2), toMv(B2), X);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(X.data[r][c], Xt(r, c), 1e-9) << r << c;

  // A translation system the decomposition cannot solve gives no translation of 0.
  Eigen::Matrix4d broken = A1;
  // The infinity sits in the rotation part of the first motion and reaches the translation through
  // the equations built from it.
  broken(0, 1) = std::numeric_limits<double>::infinity();
  reg.HandEye(toMv(broken), toMv(B1), toMv(A2), toMv(B2), X);
  // None of these calls reads a status from HandEye, so not-a-number in the last column is what
  // tells a caller that the translation is unusable.
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(std::isnan(X.data[r][3])) << r;
}

}  // namespace
