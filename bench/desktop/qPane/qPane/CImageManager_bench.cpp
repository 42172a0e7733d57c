// Converting a 512 x 512 x 400 signed 16-bit series into the view image: the image
// manager against std::minmax_element plus std::transform into a new buffer, timed in the
// same run. Goal: ratio (manager / reference) at most 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "desktop/qPane/qPane/CImageManager.h"
#include "desktop/qPane/qPane/CTavoSeries.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/SliceHeaderRecord.h"

namespace {

constexpr int kColumns = 512, kRows = 512, kSlices = 400;
constexpr size_t kVoxels = static_cast<size_t>(kColumns) * kRows * kSlices;

// CT-like values: air, soft tissue and some bone.
const std::vector<int16_t>& ctVoxels() {
  // Filled once from a fixed seed, so the manager and the reference convert identical voxels.
  static const std::vector<int16_t> voxels = [] {
    std::vector<int16_t> v(kVoxels);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-1024, 3071);
    for (auto& x : v) x = static_cast<int16_t>(d(rng));
    return v;
  }();
  return voxels;
}

CTavoSeries* makeSeries() {
  SliceVolumeSource src;
  src.dims[0] = kColumns, src.dims[1] = kRows, src.dims[2] = kSlices;
  // The source takes a non-const pointer, but the reference reads these same voxels, so nothing
  // may write through it.
  src.pixels = const_cast<int16_t*>(ctVoxels().data());
  SliceHeaderList* list = WriteSliceHeaderList(src);
  CTavoSeries* s = CTavoSeries::Create(nullptr, list);
  FreeSliceHeaderList(list);
  // This reference belongs to the caller, which gives it back with Release() after its loop.
  s->AddRef();
  return s;
}

void convertWithManager(CTavoSeries* series) {
  // A new manager for each call means no result held by an earlier one can be reused. Its
  // construction and destruction are part of the measured time.
  CImageManager manager;
  benchmark::DoNotOptimize(manager.GetImageData(series));
}

void convertWithReference() {
  const std::vector<int16_t>& v = ctVoxels();
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  // The maximum is not needed for the conversion; this keeps the compiler from dropping the search
  // for it.
  benchmark::DoNotOptimize(*hi);
  // Without parentheses after the size the array is left uninitialised, so no zero fill is added
  // to the reference time.
  std::unique_ptr<uint16_t[]> out(new uint16_t[v.size()]);
  const int min = *lo;
  // The subtraction is done in int: with a minimum of -1024, -1024 becomes 0 and 3071 becomes
  // 4095. Even the full signed 16-bit span, 65535, fits the result.
  std::transform(v.begin(), v.end(), out.get(),
                 [min](int16_t x) { return static_cast<uint16_t>(x - min); });
  benchmark::DoNotOptimize(out.get());
}

void BM_ImageManager(benchmark::State& state) {
  CTavoSeries* series = makeSeries();
  for (auto _ : state) convertWithManager(series);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVoxels * 2));
  series->Release();
}

void BM_MinmaxTransform(benchmark::State& state) {
  // Builds the voxels now, so the first timed pass does not include generating them.
  ctVoxels();
  for (auto _ : state) convertWithReference();
  // Counts the input only, two bytes per voxel.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kVoxels * 2));
}

// Both, interleaved, in one run: the median of the per-round ratios.
void BM_Ratio(benchmark::State& state) {
  CTavoSeries* series = makeSeries();
  const auto ms = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    const double ours = ms([&] { convertWithManager(series); });
    const double reference = ms(convertWithReference);
    ratios.push_back(ours / reference);
  }
  std::sort(ratios.begin(), ratios.end());
  // With 9 rounds this is element 4, the middle one.
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["goal"] = 1.5;
  series->Release();
}

}  // namespace

BENCHMARK(BM_ImageManager)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinmaxTransform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(9);
