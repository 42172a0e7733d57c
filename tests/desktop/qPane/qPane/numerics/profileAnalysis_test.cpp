/*
 * Exercises polynomial least squares and the search for pulses and peaks in sampled profiles. The
 * second argument of poly_fit selects a step: 0 adds samples to the accumulator, 1 factorises the
 * sums, 2 solves for the coefficients in work and for r2, 3 evaluates those coefficients, and 4
 * clears the accumulator. The steps depend on the state left by earlier calls, so they must run in
 * that order on the same accumulator. The peak tests use synthetic profiles whose peak positions
 * are known.
 */
#include "desktop/qPane/qPane/numerics/profileAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(PolyFit, LinesAndDetermination) {
  polyAccumulator acc;
  double work[8] = {};
  double r2 = 0.0;
  const double x3[] = {0, 1, 2};
  double y3[] = {1, 3, 5};
  // Factorising an accumulator without samples is refused.
  EXPECT_EQ(poly_fit(acc, 1, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr), -1);
  ASSERT_EQ(poly_fit(acc, 0, 1, 1, work, nullptr, &r2, 3, x3, y3), 0);
  EXPECT_EQ(poly_fit(acc, 2, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr), -1);  // unfactorised
  ASSERT_EQ(poly_fit(acc, 1, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr), 0);
  ASSERT_EQ(poly_fit(acc, 2, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr), 0);
  // The samples lie on y = 1 + 2x, and the constant term is stored first.
  EXPECT_NEAR(work[0], 1, 1e-12);
  EXPECT_NEAR(work[1], 2, 1e-12);
  EXPECT_NEAR(r2, 1, 1e-12);
  const double at3[] = {3};
  double out[1] = {0};
  // Evaluation takes its coefficients from work, so work must still hold the solution: 1 + 2 * 3 =
  // 7.
  ASSERT_EQ(poly_fit(acc, 3, 1, 1, work, nullptr, &r2, 1, at3, out), 0);
  EXPECT_NEAR(out[0], 7, 1e-12);
  // No coefficients below degree 0: refused, nothing read before work or written.
  out[0] = 42;
  std::vector<double> coefficients(3, 1.0);  // on the heap: a read before it is caught
  EXPECT_EQ(poly_fit(acc, 3, 1, -1, coefficients.data(), nullptr, &r2, 1, at3, out), -1);
  EXPECT_EQ(out[0], 42);

  // The same samples with degree 2 sums give the same line for h = 1.
  polyAccumulator quad;
  // The third argument is the degree of the sums, the fourth the degree solved for. Sums gathered
  // for degree 2 can therefore also yield a line.
  ASSERT_EQ(poly_fit(quad, 0, 2, 0, work, nullptr, &r2, 3, x3, y3), 0);
  ASSERT_EQ(poly_fit(quad, 1, 2, 0, work, nullptr, &r2, 0, nullptr, nullptr), 0);
  ASSERT_EQ(poly_fit(quad, 2, 2, 1, work, nullptr, &r2, 0, nullptr, nullptr), 0);
  EXPECT_NEAR(work[0], 1, 1e-9);
  EXPECT_NEAR(work[1], 2, 1e-9);
  EXPECT_EQ(poly_fit(quad, 2, 2, 3, work, nullptr, &r2, 0, nullptr, nullptr), -1);  // h > d
  EXPECT_EQ(poly_fit(quad, 1, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr), -1);  // other degree

  polyAccumulator noisy;
  const double x4[] = {0, 1, 2, 3};
  double y4[] = {1, 2, 2, 4};
  poly_fit(noisy, 0, 1, 1, work, nullptr, &r2, 4, x4, y4);
  poly_fit(noisy, 1, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr);
  poly_fit(noisy, 2, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr);
  // The means are 1.5 and 2.25 and the slope is 4.5 / 5 = 0.9, which leaves 2.25 - 1.35 = 0.9 as
  // the constant. The residual squares add up to 0.7 out of 4.75, so r2 is 1 - 0.7 / 4.75 =
  // 0.8526.
  EXPECT_NEAR(work[0], 0.9, 1e-12);
  EXPECT_NEAR(work[1], 0.9, 1e-12);
  EXPECT_NEAR(r2, 0.8526315789473684, 1e-12);

  // Weights act as repeated samples; a new degree discards the old sums.
  polyAccumulator weighted;
  // The weight 2 on the first sample matches x = 0 appearing twice in x5.
  const double w[] = {2, 1, 1, 1};
  poly_fit(weighted, 0, 1, 1, work, w, &r2, 4, x4, y4);
  polyAccumulator repeated;
  const double x5[] = {0, 0, 1, 2, 3};
  double y5[] = {1, 1, 2, 2, 4};
  poly_fit(repeated, 0, 1, 1, work, nullptr, &r2, 5, x5, y5);
  for (polyAccumulator* a : {&weighted, &repeated}) {
    poly_fit(*a, 1, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr);
    poly_fit(*a, 2, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr);
  }
  // The loop ends with repeated, so this is its slope. Solving weighted again needs no new
  // factorisation, because solving leaves the factors in place.
  const double wslope = work[1];
  poly_fit(weighted, 2, 1, 1, work, nullptr, &r2, 0, nullptr, nullptr);
  EXPECT_NEAR(work[1], wslope, 1e-12);
  poly_fit(weighted, 0, 2, 0, work, nullptr, &r2, 3, x3, y3);
  EXPECT_EQ(weighted.degree, 2);
  // After clearing, the accumulator holds no samples, so the factorisation that follows is
  // refused.
  EXPECT_EQ(poly_fit(weighted, 4, 0, 0, work, nullptr, &r2, 0, nullptr, nullptr), 0);
  EXPECT_EQ(poly_fit(weighted, 1, 2, 0, work, nullptr, &r2, 0, nullptr, nullptr), -1);
}

TEST(PulseExtent, Cases) {
  const float p[] = {0, 0, 10, 20, 10, 0};
  int first = -1, last = -1, ok = -1;
  EXPECT_EQ(pulse_extent(p, 6, &first, &last, &ok, 1, 1), 1);
  // Both ends are inclusive: the samples 10, 20, 10 sit at indexes 2 to 4. With 15 as the last
  // argument the same profile is rejected, through the return value as well as through ok.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(pulse_extent(p, 6, &first, &last, &ok, 1, 15), 0);
  EXPECT_EQ(ok, 0);
}

// Builds triangular bumps centred at period / 2 + k * period. Each falls by a quarter of its
// height per sample, so height 100 gives 100, 75, 50, 25 to either side. Samples outside the
// profile are skipped, and a period of at least 7 keeps the bumps from overwriting each other.
std::vector<float> bumps(int count, int period, int n, float height, float floor) {
  std::vector<float> p(n, floor);
  for (int k = 0; k < count; ++k) {
    const int c = period / 2 + k * period;
    for (int d = -3; d <= 3; ++d)
      if (c + d >= 0 && c + d < n) p[c + d] = floor + height * (1.0f - std::fabs(d) / 4.0f);
  }
  return p;
}

TEST(FindPeaks, Cases) {
  int starts[80], ends[80], count = -1;
  const std::vector<float> flat(100, 50.0f);
  EXPECT_FALSE(find_peaks(flat.data(), 100, starts, ends, 80, &count, 0, 10));
  // count starts at -1, so this shows that it is set even when nothing is found.
  EXPECT_EQ(count, 0);

  // Three bumps of height 100 every 30 samples.
  const auto three = bumps(3, 30, 90, 100, 0);
  ASSERT_TRUE(find_peaks(three.data(), 90, starts, ends, 80, &count, 0, 10));
  ASSERT_EQ(count, 3);
  for (int k = 0; k < 3; ++k) {
    // The centres are 15, 45 and 75. Four samples away the bump is back at the floor, which bounds
    // how wide a reported peak may be.
    const int c = 15 + 30 * k;
    EXPECT_LT(starts[k], c);
    EXPECT_GT(ends[k], c);
    EXPECT_GE(starts[k], c - 4);
    EXPECT_LE(ends[k], c + 4);
  }
  // The capacity bounds what is written.
  ASSERT_TRUE(find_peaks(three.data(), 90, starts, ends, 2, &count, 0, 10));
  EXPECT_EQ(count, 2);

  // More than 55 peaks: at most 55.
  const auto many = bumps(70, 10, 700, 100, 0);
  // The arrays have room for 80 peaks and the profile holds 70, so the limit of 55 comes from the
  // search and not from the capacity.
  find_peaks(many.data(), 700, starts, ends, 80, &count, 0, 10);
  EXPECT_LE(count, 55);
  EXPECT_GT(count, 40);

  // Peaks at both ends in mode 1 stay inside the profile (AddressSanitizer watches).
  std::vector<float> edges(40, 0.0f);
  edges[0] = 100;
  edges[1] = 60;
  edges[38] = 70;
  edges[39] = 100;
  find_peaks(edges.data(), 40, starts, ends, 80, &count, 1, 10);
  for (int k = 0; k < count; ++k) {
    EXPECT_GE(starts[k], 0);
    EXPECT_LT(ends[k], 40);
  }
  // Without at least one peak the range checks in the loop would pass without testing anything.
  EXPECT_GE(count, 1);
}

}  // namespace
