// The chord-length cubic spline against dense Eigen solves of its derivative systems, its
// sampling passes and the equal-length resampling of polylines.
#include "desktop/qPane/qPane/Bspline/BsplineFitter.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

using Bspline::BsplineFitter;
using Bspline::Cubic;
using Bspline::Curve;
using Bspline::Point3;

namespace {

Curve curveOf(std::initializer_list<Point3> points, bool closed = false) {
  Curve c;
  c.points = points;
  c.closed = closed;
  return c;
}

double gap(const Point3& a, const Point3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Uneven knots and values from a fixed seed.
void randomData(int n, std::vector<double>& t, std::vector<double>& y, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(0.3, 4.0), value(-10, 10);
  t.assign(n, 0);
  y.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    // Steps of at least 0.3 keep the knots strictly rising, so the divisions by interval lengths
    // in the reference systems never meet a zero.
    t[i] = i == 0 ? 0 : t[i - 1] + step(rng);
    y[i] = value(rng);
  }
}

// Row of the continuity of the second derivative at knot i (unknowns d(i-1), d(i), d(i+1)).
void interiorRow(Eigen::MatrixXd& A, Eigen::VectorXd& r, int row, int prev, int at, int next,
                 double h0, double h1, double y0, double y1, double y2) {
  // Adds to the entries instead of setting them, because columns can coincide in the periodic
  // system: with m = 3 there are two unknowns, and row 1 has both neighbours in column 0.
  A(row, prev) += h1;
  A(row, at) += 2 * (h0 + h1);
  A(row, next) += h0;
  // On even knots with interval h the row reduces to d(i-1) + 4 d(i) + d(i+1) = 3 (y2 - y0) / h.
  r(row) = 3 * ((y1 - y0) * h1 / h0 + (y2 - y1) * h0 / h1);
}

}  // namespace

TEST(BsplineFitter, TwoPointsFollowTheClampedCubic) {
  BsplineFitter fitter;
  fitter.SetCurve(curveOf({{0, 0, 0}, {2, 0, 0}}));
  ASSERT_EQ(2, fitter.GetKnotCount());
  EXPECT_EQ(0.0, fitter.GetKnots()[0]);
  EXPECT_EQ(2.0, fitter.GetKnots()[1]);
  for (double t : {0.0, 0.3, 1.0, 1.7, 2.0}) {
    // This is the cubic through 0 at t = 0 and 2 at t = 2 whose slope, 3t - 1.5t^2, is zero at
    // both ends. At t = 1 it gives 1.
    EXPECT_NEAR(1.5 * t * t - 0.5 * t * t * t, fitter.EvalX(t), 1e-12) << t;
  }
  Point3 mid;
  // EvalPoint takes a share of the whole curve from 0 to 1, while EvalX takes a knot value: 0.5
  // here is t = 1.
  fitter.EvalPoint(mid, 0.5);
  EXPECT_NEAR(1.0, mid.x, 1e-12);
  EXPECT_EQ(0.0, mid.y);
  EXPECT_EQ(0.0, mid.z);

  std::vector<Point3> samples;
  EXPECT_NEAR(12.0, fitter.Sample(curveOf({{0, 0, 0}, {2, 0, 0}}), samples), 1e-12);
  ASSERT_EQ(12u, samples.size());
  EXPECT_NEAR(2.0, samples.back().x, 1e-12);
  double largest = 0;
  for (size_t i = 1; i < samples.size(); ++i) largest = std::max(largest, gap(samples[i], samples[i - 1]));
  // Twelve samples step by 2/11 = 0.182 in t. Near the middle, where the slope peaks at 1.5, that
  // makes a gap of about 0.272, under the half, so the first pass stands.
  EXPECT_NEAR(0.272, largest, 1e-3);
}

TEST(BsplineFitter, SampleAddsPassesUntilGapsAreAtMostHalf) {
  BsplineFitter fitter;
  std::vector<Point3> samples;
  const double n = fitter.Sample(curveOf({{0, 0, 0}, {20, 0, 0}}), samples);
  // The returned count is not whole. 61.917 yields 61 samples spaced 1/60.917 of the curve apart,
  // so the last one sits at 60/60.917 and stops short of 20, at 19.9865.
  EXPECT_NEAR(61.917, n, 1e-3);
  ASSERT_EQ(61u, samples.size());
  double largest = 0;
  for (size_t i = 1; i < samples.size(); ++i) largest = std::max(largest, gap(samples[i], samples[i - 1]));
  EXPECT_NEAR(0.492, largest, 1e-3);
  EXPECT_NEAR(19.9865, samples.back().x, 1e-4);
  EXPECT_EQ(0.0, samples.front().x);

  // Below two points nothing is fitted: twelve origins.
  for (const Curve& c : {curveOf({}), curveOf({{3, 4, 5}})}) {
    // The vector still holds the 61 samples from above, so a size of 12 also shows that old points
    // are dropped.
    EXPECT_NEAR(12.0, fitter.Sample(c, samples), 1e-12);
    ASSERT_EQ(12u, samples.size());
    for (const Point3& p : samples) EXPECT_EQ(0.0, p.x + p.y + p.z);
  }
}

TEST(BsplineFitter, KnotsAreSinglePrecisionChordSums) {
  BsplineFitter fitter;
  fitter.SetCurve(curveOf({{0, 0, 0}, {1, 1, 0}, {1, 1, 1.1}, {0.3, 2, 1}}, true));
  const Point3 p[4] = {{0, 0, 0}, {1, 1, 0}, {1, 1, 1.1}, {0.3, 2, 1}};
  ASSERT_EQ(5, fitter.GetKnotCount());
  float sum = 0;
  double exact = 0;
  // Each chord is rounded to float and summed in float, because the knots must equal this sum
  // exactly. At i = 4 the index wraps to the first point, which adds the closing chord as the
  // fifth knot.
  for (int i = 1; i <= 4; ++i) {
    const double chord = gap(p[i % 4], p[i - 1]);
    sum += static_cast<float>(chord);
    exact += chord;
    EXPECT_EQ(static_cast<double>(sum), fitter.GetKnots()[i]) << i;
  }
  // For these points the float and double sums differ, so knots summed in double would fail here.
  EXPECT_NE(exact, fitter.GetKnots()[4]);
  EXPECT_NEAR(exact, fitter.GetKnots()[4], 1e-5);
}

// Dense solve of the open system for each pair of end conditions, with the fitter's rows.
TEST(BsplineFitter, OpenDerivativesEqualADenseSolve) {
  struct Case {
    int startType, endType;
    double startValue, endValue;
  };
  // Type 1 gives the end slope, type 2 the end's second derivative, and type 3 the ratio of the
  // end's second derivative to that at the neighbouring knot. Type 0 takes a zero slope and
  // ignores the value, which is why 9 has no effect.
  const Case cases[] = {{1, 1, 0, 0}, {1, 1, 0.7, -2.5}, {2, 2, 1.5, -0.5}, {3, 3, 0.25, 2},
                        {0, 0, 9, 9}, {2, 1, -1, 3}};
  for (int n : {2, 3, 7, 25}) {
    std::vector<double> t, y;
    randomData(n, t, y, 301 + n);
    for (const Case& c : cases) {
      std::vector<double> d(n, 0);
      std::vector<Cubic> coef(n);
      ASSERT_TRUE(BsplineFitter::Fit1D(n, t.data(), y.data(), d.data(), coef.data(), c.startValue,
                                       c.endValue, c.startType, c.endType));
      Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
      Eigen::VectorXd r = Eigen::VectorXd::Zero(n);
      const int e = n - 1;
      const double s0 = (y[1] - y[0]) / (t[1] - t[0]), se = (y[e] - y[e - 1]) / (t[e] - t[e - 1]);
      const double h0 = t[1] - t[0], he = t[e] - t[e - 1];
      // Start row; a zero coupling to d(1) is held at 1e-6 by the elimination.
      switch (c.startType) {
        // The reference carries the same 1e-6, since the results are compared to 1e-10. A true
        // zero would move d(0) by a millionth of d(1).
        case 0: A(0, 0) = 1; A(0, 1) = 1e-6; break;
        case 1: A(0, 0) = 1; A(0, 1) = 1e-6; r(0) = c.startValue; break;
        // Comes from setting the second derivative at the first knot, (6 s0 - 4 d(0) - 2 d(1)) /
        // h0, equal to the given value.
        case 2: A(0, 0) = 2; A(0, 1) = 1; r(0) = 3 * s0 - 0.5 * h0 * c.startValue; break;
        case 3:
          A(0, 0) = 2;
          // Comes from setting the second derivative at knot 0 equal to the value times that at
          // knot 1, then dividing by 2 + value. A value of -2 would divide by zero.
          A(0, 1) = 4 * (0.5 + c.startValue) / (2 + c.startValue);
          r(0) = 6 * (c.startValue + 1) / (2 + c.startValue) * s0;
          break;
      }
      for (int i = 1; i < e; ++i) {
        interiorRow(A, r, i, i - 1, i, i + 1, t[i] - t[i - 1], t[i + 1] - t[i], y[i - 1], y[i], y[i + 1]);
      }
      switch (c.endType) {
        case 0: A(e, e) = 1; break;
        case 1: A(e, e) = 1; r(e) = c.endValue; break;
        case 2: A(e, e - 1) += 1; A(e, e) = 2; r(e) = 3 * se + 0.5 * he * c.endValue; break;
        case 3:
          A(e, e - 1) += 4 * (0.5 + c.endValue) / (2 + c.endValue);
          A(e, e) = 2;
          r(e) = 6 * (c.endValue + 1) / (2 + c.endValue) * se;
          break;
      }
      const Eigen::VectorXd want = A.fullPivLu().solve(r);
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(want(i), d[i], 1e-10) << "n " << n << " types " << c.startType << c.endType << " i " << i;
      }
      // The pieces interpolate and join with continuous slope and curvature.
      for (int k = 0; k + 1 < n; ++k) {
        // A piece is a cubic in t - t[k], so a is the value and b the slope at its start. There
        // are n - 1 pieces for n knots, and the last entry of coef is not read.
        const double h = t[k + 1] - t[k];
        const Cubic& p = coef[k];
        EXPECT_NEAR(y[k + 1], p.a + p.b * h + p.c * h * h + p.d * h * h * h, 1e-9);
        EXPECT_NEAR(d[k + 1], p.b + 2 * p.c * h + 3 * p.d * h * h, 1e-9);
        // c is half the second derivative, so at its end a piece has p.c + 3 p.d h, which must be
        // the next piece's c. The last piece has no successor.
        if (k + 2 < n) {
          EXPECT_NEAR(coef[k + 1].c, p.c + 3 * p.d * h, 1e-9) << k;
        }
      }
    }
  }
}

TEST(BsplineFitter, ClampedEndsHaveZeroSlope) {
  BsplineFitter fitter;
  fitter.SetCurve(curveOf({{0, 0, 0}, {3, 1, 0}, {4, 5, 2}, {8, 6, 1}}));
  const double end = fitter.GetKnots()[3], eps = 1e-7;
  for (double t : {0.0, end}) {
    // Clamping to the knot range makes the difference quotient one-sided at either end. With a
    // slope of zero there it stays in the order of eps, well under the tolerance.
    const double a = std::max(t - eps, 0.0), b = std::min(t + eps, end);
    EXPECT_NEAR(0.0, (fitter.EvalY(b) - fitter.EvalY(a)) / (b - a), 1e-4) << t;
  }
  // Every point is passed through at its knot.
  const double xs[4] = {0, 3, 4, 8};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(xs[i], fitter.EvalX(fitter.GetKnots()[i]), 1e-9);
}

TEST(BsplineFitter, PeriodicDerivativesEqualADenseSolve) {
  for (int m : {3, 4, 9, 30}) {
    std::vector<double> t, y;
    randomData(m, t, y, 77 + m);
    // The last entry is the first point met again: its value must repeat y[0], while its knot
    // t[m-1] marks the end of the closing interval.
    y[m - 1] = y[0];
    std::vector<double> d(m, 0);
    std::vector<Cubic> coef(m);
    ASSERT_TRUE(BsplineFitter::FitPeriodic(m, t.data(), y.data(), d.data(), coef.data()));
    // Unknowns d(0) .. d(m-2); d(m-1) is d(0).
    const int u = m - 1;
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(u, u);
    Eigen::VectorXd r = Eigen::VectorXd::Zero(u);
    for (int i = 1; i <= m - 2; ++i) {
      interiorRow(A, r, i, i - 1, i, (i + 1) % u, t[i] - t[i - 1], t[i + 1] - t[i], y[i - 1], y[i], y[i + 1]);
    }
    // Row 0 is the closing node. The interval before it is the last one, from knot m - 2 to m - 1,
    // and the interval after it is the first.
    interiorRow(A, r, 0, m - 2, 0, 1, t[m - 1] - t[m - 2], t[1] - t[0], y[m - 2], y[m - 1], y[1]);
    const Eigen::VectorXd want = A.fullPivLu().solve(r);
    for (int i = 0; i < u; ++i) EXPECT_NEAR(want(i), d[i], 1e-10) << "m " << m << " i " << i;
    EXPECT_EQ(d[0], d[m - 1]);
    // Slope and curvature match across the closing node.
    const double h = t[m - 1] - t[m - 2];
    const Cubic& last = coef[m - 2];
    EXPECT_NEAR(y[0], last.a + last.b * h + last.c * h * h + last.d * h * h * h, 1e-9);
    EXPECT_NEAR(coef[0].c, last.c + 3 * last.d * h, 1e-9);
  }
}

TEST(BsplineFitter, ClosedCurveReturnsToItsFirstPoint) {
  BsplineFitter fitter;
  fitter.SetCurve(curveOf({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 1}}, true));
  Point3 a, b, c;
  fitter.EvalPoint(a, 0);
  fitter.EvalPoint(b, 1);
  EXPECT_NEAR(0.0, gap(a, Point3{}), 1e-9);
  EXPECT_NEAR(0.0, gap(b, Point3{}), 1e-9);
  // The closing knot is the last knot plus the closing chord (the parameter's end).
  EXPECT_NEAR(4 + 3 + std::sqrt(17.0) + std::sqrt(10.0), fitter.GetKnots()[4], 1e-5);
  // The ratio turns the third point's knot into a share of the curve, where the curve must pass
  // through that point.
  fitter.EvalPoint(c, fitter.GetKnots()[2] / fitter.GetKnots()[4]);
  EXPECT_NEAR(0.0, gap(c, Point3{4, 3, 0}), 1e-6);
}

TEST(BsplineFitter, RepeatedPointsKeepFiniteCoefficients) {
  BsplineFitter fitter;
  // The second and third points coincide, so the knot interval between them has length zero.
  // Dividing by it unguarded would give infinite or NaN coefficients.
  fitter.SetCurve(curveOf({{0, 0, 0}, {1, 2, 0}, {1, 2, 0}, {3, 0, 1}}));
  Point3 p;
  for (double u = 0; u <= 1.0; u += 0.05) {
    fitter.EvalPoint(p, u);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << u;
  }
  for (int axis = 0; axis < 3; ++axis) {
    const Cubic* c = fitter.GetCoefficients(axis);
    ASSERT_NE(nullptr, c);
    // One check covers four values: a NaN or an infinity in any term leaves the sum non-finite.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(c[k].a + c[k].b + c[k].c + c[k].d));
  }
}

TEST(BsplineFitter, UnknownEndTypeFailsWithoutEndingTheProcess) {
  const double t[3] = {0, 1, 2}, y[3] = {0, 1, 0};
  double d[3];
  Cubic out[3];
  // Refused are the types 4 and -1, just outside the range 0 to 3, an open curve of one point and
  // a periodic one of two entries. The tests above fit two and three.
  EXPECT_FALSE(BsplineFitter::Fit1D(3, t, y, d, out, 0, 0, 4, 1));
  EXPECT_FALSE(BsplineFitter::Fit1D(3, t, y, d, out, 0, 0, 1, -1));
  EXPECT_FALSE(BsplineFitter::Fit1D(1, t, y, d, out, 0, 0, 1, 1));
  EXPECT_FALSE(BsplineFitter::FitPeriodic(2, t, y, d, out));
}

TEST(BsplineFitter, FindSegmentBisectsTheKnots) {
  const double knots[6] = {0, 1, 2, 2, 5, 9};
  struct Case {
    int count;
    double t;
    int want;
  };
  // With all six knots, 5 and 9 lie on a knot and go to the segment that ends there, 3 and 4,
  // while 0 stays in segment 0. The value 3 lands past the empty segment between the two knots at
  // 2. A single knot gives 0.
  const Case cases[] = {{2, 0.5, 0}, {1, 3, 0}, {3, 0.5, 0}, {3, 1.5, 1}, {6, 0, 0},
                        {6, 0.99, 0}, {6, 1.5, 1}, {6, 3, 3}, {6, 5, 3}, {6, 8.9, 4}, {6, 9, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, BsplineFitter::FindSegment(knots, c.count, c.t)) << c.count << " " << c.t;
  }
}

TEST(BsplineFitter, ResampleByLengthSteps) {
  struct Case {
    float spacing;
    int count;
    std::vector<double> xs;
    float spacingAfter;
  };
  // The polyline is 10 long. A spacing of 3 fits floor(10 / 3) + 1 = 4 points, fewer than the 10
  // asked for. A spacing of 1 would fit more than 5, so it is widened to 10 / 5 = 2 and the end at
  // 10 gets no point.
  const Case cases[] = {
      {3, 10, {0, 3, 6, 9}, 3},          // fewer steps than asked: floor + 1 points
      {1, 5, {0, 2, 4, 6, 8}, 2},        // enough steps: the spacing is widened
      {2.5, 4, {0, 2.5, 5, 7.5}, 2.5},   // exactly four steps
      {-1, 5, {}, -1},                   // no positive spacing
  };
  for (const Case& c : cases) {
    const Curve in = curveOf({{0, 0, 0}, {4, 0, 0}, {10, 0, 0}}, true);
    Curve out;
    // The spacing is passed by reference and may be changed, so each case works on a copy.
    float spacing = c.spacing;
    BsplineFitter::ResampleByLength(spacing, c.count, in, out);
    EXPECT_FLOAT_EQ(c.spacingAfter, spacing) << c.spacing;
    // The closed flag is carried over even when the spacing yields no points. The closing chord is
    // not measured: with it the length would be 20 and the widened spacing 4, not 2.
    EXPECT_TRUE(out.closed);
    ASSERT_EQ(c.xs.size(), out.points.size()) << c.spacing;
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_NEAR(c.xs[i], out.points[i].x, 1e-5) << c.spacing << " " << i;
      EXPECT_EQ(0.0, out.points[i].y);
    }
  }
  // In place, along a bent line.
  Curve bent = curveOf({{0, 0, 0}, {3, 4, 0}, {3, 4, 5}});
  float spacing = 2;
  // Input and output are the same curve here, so points must not be overwritten while they are
  // still to be read.
  BsplineFitter::ResampleByLength(spacing, 10, bent, bent);
  // The length of 5 + 5 gives floor(10 / 2) + 1 = 6 points. The first step goes 2/5 of the way to
  // (3, 4), to (1.2, 1.6); the third, at length 6, is 1 past the bend.
  ASSERT_EQ(6u, bent.points.size());
  EXPECT_NEAR(1.2, bent.points[1].x, 1e-6);
  EXPECT_NEAR(1.6, bent.points[1].y, 1e-6);
  EXPECT_NEAR(1.0, bent.points[3].z, 1e-6);
  EXPECT_NEAR(5.0, bent.points[5].z, 1e-5);
}
