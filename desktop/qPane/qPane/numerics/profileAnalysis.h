#pragma once

#include <vector>

/// One-dimensional profiles: a weighted polynomial least-squares fit driven by operation
/// codes, a peak finder and a pulse-extent test. The fit's sums live in an accumulator the
/// caller owns, so fits on different accumulators are independent (one thread each).

/// Sums of w v v^T with v = (1, x, ..., x^d, y), then their factor.
struct polyAccumulator {
  int degree = -1;             // -1: no sums
  bool factorised = false;
  std::vector<double> m;       // (degree + 2)^2, row-major; the upper triangle is used
};

/// op 0 accumulates the samples (new sums when the degree differs from d); 1 factorises;
/// 2 writes the degree-h coefficients (constant first) to work[0..h] and R^2 to *result;
/// 3 evaluates work[0..h] at x into y (no accumulator needed); 4 releases the sums.
/// work holds at least d + 2 doubles; weights may be null (all 1).
/// @return 0, or -1 when the operation needs sums of degree d that are not there (also
///   for coefficients before the factorisation, or h outside 0..d).
int poly_fit(polyAccumulator& acc, int op, int d, int h, double* work, const double* weights,
             double* result, int count, const double* x, double* y);

/// Start and end sample of each peak (at most 55 considered, at most `capacity` written).
/// mode 1 uses the lower level 0.15 and keeps peaks touching the ends; a is the least
/// height counted. @return true when at least one peak was kept.
bool find_peaks(const float* profile, int n, int* starts, int* ends, int capacity, int* count,
                int mode, int a);

/// First and last sample above 0.15 (mode 1) or 0.3 (mode 0) of the maximum; *ok 0 when
/// the profile is too low (a above the maximum, or 2 a above the range).
int pulse_extent(const float* profile, int n, int* first, int* last, int* ok, int mode, int a);

/// Does nothing.
void profile_noop();
