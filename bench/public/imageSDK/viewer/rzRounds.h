#pragma once
// Interleaved rounds of measured paths against a reference in the same run: each round
// measures the reference and every path once, in an order that turns from round to round,
// and the figure of a path is its ratio to the reference of the same round, so that a
// change of the machine's load between rounds falls on both sides of a ratio. Printed
// with the reference's time, the ratio's minimum, median and maximum, the worst round
// against the goal, and the load average.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace rzbench {

/// One measurement of a path: a time (or a rate, see Goal) of the path's work.
using Measure = std::function<double()>;

struct Path {
  std::string name;
  Measure measure;
};

/// What the ratio path / reference must reach: at the median at most `ratio` for times
/// (lowerIsBetter), at least `ratio` for rates, and in the worst round within 0.9 of it
/// (at most ratio / 0.9, at least 0.9 x ratio).
struct Goal {
  double ratio = 1.0;
  bool lowerIsBetter = true;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Measurements per round: [0] the reference, [1 + i] path i.
inline std::vector<std::vector<double>> interleave(int rounds, const Measure& reference,
                                                   const std::vector<Path>& paths) {
  const size_t count = paths.size() + 1;
  std::vector<std::vector<double>> out(count);
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < count; ++k) {
      const size_t which = (k + static_cast<size_t>(r)) % count;
      out[which].push_back(which == 0 ? reference() : paths[which - 1].measure());
    }
  }
  return out;
}

/// As interleave, for work too short for one measurement to stand for a round on a shared
/// machine: each round takes `perRound` measurements of the reference and of every path in
/// turn (the order turning each time) and keeps the median of each.
inline std::vector<std::vector<double>> interleaveMedians(int rounds, int perRound,
                                                          const Measure& reference,
                                                          const std::vector<Path>& paths) {
  std::vector<std::vector<double>> out(paths.size() + 1);
  for (int r = 0; r < rounds; ++r) {
    const std::vector<std::vector<double>> round = interleave(perRound, reference, paths);
    for (size_t k = 0; k < out.size(); ++k) out[k].push_back(median(round[k]));
  }
  return out;
}

/// Prints one figure line per path and sets its counters; `unit` names the measurement
/// ("ms", "fps").
inline void report(benchmark::State& state, const std::string& figure,
                   const std::string& referenceName, const std::vector<Path>& paths,
                   const std::vector<std::vector<double>>& measured, const Goal& goal,
                   const char* unit) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  const double ref = median(measured[0]);
  state.counters["ref_" + std::string(unit)] = ref;
  state.counters["load1"] = load[0];
  std::printf("%s: reference %s, median %.3f %s over %zu rounds (%.3f .. %.3f)\n", figure.c_str(),
              referenceName.c_str(), ref, unit, measured[0].size(),
              *std::min_element(measured[0].begin(), measured[0].end()),
              *std::max_element(measured[0].begin(), measured[0].end()));
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<double> ratios;
    for (size_t r = 0; r < measured[0].size(); ++r)
      ratios.push_back(measured[0][r] > 0 ? measured[i + 1][r] / measured[0][r] : 0.0);
    const double lo = *std::min_element(ratios.begin(), ratios.end());
    const double hi = *std::max_element(ratios.begin(), ratios.end());
    const double mid = median(ratios);
    // The worst round as a fraction of the goal: 1 or more is on the goal's side.
    const double worst = goal.lowerIsBetter ? (hi > 0 ? goal.ratio / hi : 0) : lo / goal.ratio;
    const bool met = (goal.lowerIsBetter ? mid <= goal.ratio : mid >= goal.ratio) && worst >= 0.9;
    std::printf(
        "  %s: median %.3f %s; ratio min %.3f median %.3f max %.3f (goal %s %.2f at the median, "
        "the worst round within 0.9 of it: %.2f): %s; load average %.2f %.2f %.2f\n",
        paths[i].name.c_str(), median(measured[i + 1]), unit, lo, mid, hi,
        goal.lowerIsBetter ? "at most" : "at least", goal.ratio, worst, met ? "met" : "NOT met",
        load[0], load[1], load[2]);
    state.counters[paths[i].name + "_ratio_min"] = lo;
    state.counters[paths[i].name + "_ratio_median"] = mid;
    state.counters[paths[i].name + "_ratio_max"] = hi;
  }
  std::fflush(stdout);
}

}  // namespace rzbench
