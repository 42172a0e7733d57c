/*
 * Fits polynomials to samples and locates raised stretches in one-dimensional profiles. A fit is a
 * sequence of poly_fit calls: op 0 adds samples to the caller's accumulator, op 1 factorises the
 * sums, op 2 leaves coefficients in work, and op 3 evaluates them from there, so work must survive
 * between the last two. Release the sums with op 4 before an unrelated fit of the same degree,
 * since op 0 clears them only when the degree changes. find_peaks first collects candidate maxima,
 * then uses their spacing to limit the search for each one's two ends, while pulse_extent applies
 * a single threshold to the whole profile.
 */
#include "desktop/qPane/qPane/numerics/profileAnalysis.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds the candidate scan; later peaks are not looked at once this many are found.
constexpr int kMostPeaks = 55;

// Profile maximum and minimum, the running values starting at -65535 and 65535.
void extremes(const float* p, int n, double* mx, double* mn) {
  *mx = -65535.0;
  *mn = 65535.0;
  // With n of 0 the starting values are returned, so the maximum is then below the minimum.
  for (int i = 0; i < n; ++i) {
    *mx = std::max(*mx, static_cast<double>(p[i]));
    *mn = std::min(*mn, static_cast<double>(p[i]));
  }
}

}  // namespace

int poly_fit(polyAccumulator& acc, int op, int d, int h, double* work, const double* weights,
             double* result, int count, const double* x, double* y) {
  if (op == 3) {
    if (h < 0) return -1;  // no coefficients to evaluate
    for (int i = 0; i < count; ++i) {
      // Horner's scheme from the highest coefficient down: work = {1, 2, 3} at x = 2 gives 3, then
      // 8, then 17.
      double v = work[h];
      for (int k = h - 1; k >= 0; --k) v = v * x[i] + work[k];
      y[i] = v;
    }
    return 0;
  }
  if (op == 0) {
    // Sums of the same degree are kept, so samples can arrive in several batches.
    if (acc.degree != d || d < 0) {
      if (d < 0) return -1;
      acc.degree = d;
      acc.m.assign(static_cast<size_t>(d + 2) * (d + 2), 0.0);
    }
    acc.factorised = false;
    const int size = d + 2;
    for (int i = 0; i < count; ++i) {
      double p = 1.0;
      // work serves as the row (1, x, ..., x^d, y) here, which overwrites coefficients left by op
      // 2. For d = 1, x = 2, y = 5 the row is (1, 2, 5).
      for (int k = 0; k <= d; ++k, p *= x[i]) work[k] = p;
      work[d + 1] = y[i];
      const double w = weights ? weights[i] : 1.0;
      for (int j = 0; j < size; ++j)
        for (int k = j; k < size; ++k) acc.m[j * size + k] += w * work[j] * work[k];
    }
    return 0;
  }
  if (op == 4) {
    acc = polyAccumulator();
    return 0;
  }
  if (acc.degree < 0 || acc.degree != d) return -1;
  const int size = d + 2, n = d + 1;
  double* m = acc.m.data();
  auto at = [&](int r, int c) -> double& { return m[r * size + c]; };
  if (op == 1) {
    // Cholesky of the leading n x n block; the last column becomes z = R^-T X^T w y and the
    // last diagonal keeps y^T w y.
    for (int k = 0; k < n; ++k) {
      double pivot = at(k, k);
      for (int i = 0; i < k; ++i) pivot -= at(i, k) * at(i, k);
      // fabs keeps the root real when rounding pushes a tiny pivot below zero. The samples need at
      // least d + 1 distinct x values, or a pivot is zero up to rounding and the division below
      // has no meaning.
      at(k, k) = std::sqrt(std::fabs(pivot));
      // j runs one column past the leading block, so the y column is solved in the same pass.
      for (int j = k + 1; j < size; ++j) {
        double v = at(k, j);
        for (int i = 0; i < k; ++i) v -= at(i, k) * at(i, j);
        at(k, j) = v / at(k, k);
      }
    }
    // Invert the upper-triangular factor in place, the first diagonal element last.
    for (int k = n - 1; k >= 0; --k) {
      at(k, k) = 1.0 / at(k, k);
      for (int j = k + 1; j < n; ++j) {
        double v = 0.0;
        for (int i = k + 1; i <= j; ++i) v += at(k, i) * at(i, j);
        at(k, j) = -v * at(k, k);
      }
    }
    acc.factorised = true;
    return 0;
  }
  if (op == 2) {
    if (!acc.factorised || h < 0 || h > d) return -1;
    for (int r = 0; r <= h; ++r) {
      double v = 0.0;
      for (int c = r; c <= h; ++c) v += at(r, c) * at(c, size - 1);
      work[r] = v;
    }
    double explained = 0.0;
    // Each squared z is the share of the y sum of squares that its term explains. Term 0 is the
    // constant, so it is left out here and subtracted from the total below. For points (0, 1) and
    // (1, 3), z1^2 = 2 and the total is 10 - 8 = 2, which gives R^2 = 1.
    for (int k = 1; k <= h; ++k) explained += at(k, size - 1) * at(k, size - 1);
    const double z0 = at(0, size - 1);
    if (result) *result = explained / (at(size - 1, size - 1) - z0 * z0);
    return 0;
  }
  return 0;
}

bool find_peaks(const float* profile, int n, int* starts, int* ends, int capacity, int* count,
                int mode, int a) {
  *count = 0;
  if (n < 1) return false;
  double mx = 0.0, mn = 0.0;
  extremes(profile, n, &mx, &mn);
  const double h = mode == 1 ? 0.15 : 0.3;
  // One twentieth of the range above the minimum: mn = 10 and mx = 110 give 15.
  const double base = (19 * mn + mx) / 20;
  if (mode == 0 && mn > a && 20.0 * a > mx - mn) return false;

  // Candidate scan: each candidate's maximum rises with the profile until it falls back.
  std::vector<int> peaks;
  double cmax = mn;
  int cidx = 0;
  for (int i = 0; i < n && static_cast<int>(peaks.size()) < kMostPeaks; ++i) {
    const double v = profile[i];
    if (v > cmax) {
      cmax = v;
      cidx = i;
    }
    const bool high = cmax > base && cmax > a;
    // The drop is measured against the candidate's own height: with mn = 0 and cmax = 100, mode 0
    // records it at the first sample below 30.
    const bool fallen = v < mn + h * (cmax - mn);
    // A profile that ends while still high never falls back, so mode 1 accepts its last sample as
    // the fall.
    const bool lastHigh = mode == 1 && i == n - 1 && v > 0.6 * mx;
    if (high && (fallen || lastHigh)) {
      peaks.push_back(cidx);
      // Restarting from 0 lets the next positive sample begin a new candidate, however high the
      // last one was.
      cmax = 0.0;
      cidx = i;
    }
  }
  const int np = static_cast<int>(peaks.size());
  if (np == 0) return false;
  double s = 0.8 * n;
  if (np >= 2) {
    double sum = 0.0, largest = 0.0;
    for (int k = 1; k < np; ++k) {
      const double gap = peaks[k] - peaks[k - 1];
      sum += gap;
      largest = std::max(largest, gap);
    }
    // Evenly spread peaks use the mean gap: gaps 20, 20 and 22 give 62 / 3, cut to 20. If one gap
    // is at least half the sum, 1.4 times the sum is used; this is always so for two peaks, whose
    // only gap is the sum.
    s = largest < 0.5 * sum ? sum / (np - 1) : 1.4 * sum;
  }
  const int whole = static_cast<int>(s);
  int kept = 0, lastEnd = -1;
  int firstStart = -1;
  for (int k = 0; k < np && kept < capacity; ++k) {
    const int p = peaks[k];
    const bool edge = k == 0 || k == np - 1;
    // W limits how far each side is searched, to W - 1 samples: a spacing of 20 in mode 0 gives W
    // = 15.
    int W = 0;
    if (mode == 0)
      W = static_cast<int>(std::ceil(0.75 * whole));
    else
      W = edge ? (np == 1 ? n : 256) : 2 * whole;
    const double D = h * (profile[p] - mn);
    const double level = mn + D;
    int start = -1, end = -1;
    for (int j = p - 1; j >= 0 && j > p - W; --j)
      if (profile[j] < level) {
        start = j;
        break;
      }
    if (start < 0) {
      if (mode != 1) continue;
      // Mode 1 at the profile's start: the peak begins at sample 0; the last peak whose
      // left search ran out ends at the profile's end instead.
      if (p - W + 1 <= 0 || k != np - 1) {
        start = 0;
      } else if (firstStart != 0) {
        end = n - 1;
        start = std::max(0, p - W + 1);
      } else {
        start = 0;
      }
    }
    // Equality passes, so neighbouring peaks may share the sample between them.
    if (start < lastEnd) continue;  // overlaps the peak before
    if (end < 0)
      for (int j = p + 1; j < n && j < p + W; ++j)
        if (profile[j] < level) {
          end = j;
          break;
        }
    if (end < 0) {
      if (mode == 1 && k == np - 1)
        end = n - 1;
      else
        continue;
    }
    // Refinement: move an end one sample out when it leaves the sides unequal.
    if (profile[start] - profile[end] > 0.3 * D && start > 0 &&
        std::fabs(profile[start - 1] - profile[end]) < 0.1 * D)
      --start;
    else if (profile[end] - profile[start] > 0.3 * D && end + 1 < n &&
             std::fabs(profile[end + 1] - profile[start]) < 0.1 * D)
      ++end;
    if (firstStart < 0) firstStart = start;
    starts[kept] = start;
    ends[kept] = end;
    ++kept;
    lastEnd = end;
  }
  *count = kept;
  return kept > 0;
}

int pulse_extent(const float* profile, int n, int* first, int* last, int* ok, int mode, int a) {
  double mx = 0.0, mn = 0.0;
  extremes(profile, n, &mx, &mn);
  // An empty profile has the maximum -65535 here, so an a of 0 or more rejects it before first and
  // last are used.
  if (a > mx || 2.0 * a > mx - mn) {
    *ok = 0;
    return 0;
  }
  // The level is a fraction of the maximum itself, not of the range as in find_peaks: a maximum of
  // 200 gives 60 in mode 0 whatever the minimum is.
  const double level = mx * (mode ? 0.15 : 0.3);
  for (int i = 0; i < n; ++i)
    if (profile[i] > level) {
      *first = i;
      break;
    }
  for (int i = n - 1; i >= 1; --i)
    if (profile[i] > level) {
      *last = i;
      break;
    }
  *ok = *first <= *last ? 1 : 0;
  return *ok;
}

void profile_noop() {}
