// Segmenting one 512 x 512 slice whose seeded contour has about 2,000 points: the tool
// (contour, region, chaining, painting) against vtkContourFilter +
// vtkPolyDataConnectivityFilter + vtkStripper, timed in the same run. Goal: ratio (tool /
// reference) at most 1.5. Also a radius-50 brush on a 512 x 512 x 300 mask, reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <vtkContourFilter.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkStripper.h>

#include "desktop/qPane/segment/segmentTool.h"

namespace {

// Fills a slice with a bright disc and has two contenders trace its edge from the same seed:
// segmentWithTool writes into the slice's mask, segmentWithVtk only hands back a point count. Each
// has a benchmark of its own, and BM_SliceRatio calls both helpers in turn on one Slice. The brush
// benchmark stands apart, with its own mask volume and no source image.
constexpr int kSize = 512;
// The edge crosses about 500 rows and 500 columns twice each, which gives the 2,000 or so points.
constexpr double kRadius = 250;  // about 8 · 250 contour points

// src and dst point into the two vectors of the same object, so a copied Slice would still refer
// to the buffers of the first.
struct Slice {
  std::vector<int16_t> source;
  std::vector<uint8_t> mask;
  SegmentVolumeInfo src{}, dst{};
  Slice() : source(kSize * kSize), mask(kSize * kSize) {
    // Along row 256 the last bright voxel is x = 505 (distance 249.3) and x = 506 (250.3) is dark,
    // so level 250 falls halfway between 500 and 0.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        source[y * kSize + x] = std::hypot(x - 255.7, y - 256.2) <= kRadius ? 500 : 0;
    for (SegmentVolumeInfo* info : {&src, &dst}) {
      info->dims[0] = info->dims[1] = kSize;
      info->dims[2] = 1;
      info->spacing[0] = info->spacing[1] = info->spacing[2] = 1;
    }
    src.voxels = source.data();
    src.type = 1;
    dst.voxels = mask.data();
    dst.type = 3;
  }
};

// Lies on the right edge of the disc, at x = 505.7, still inside the 512 columns.
const float kSeed[3] = {static_cast<float>(255.7 + kRadius), 256.2f, 0};

void segmentWithTool(Slice& s, segmentTool& tool) {
  tool.segmentAtPointInfo(&s.src, &s.dst, kSeed, false, true, 250, 255);
  benchmark::DoNotOptimize(s.mask.data());
}

// The filters are new on each call; kept ones would see unchanged input and skip the work on the
// next Update. Building the image is part of the measured time.
int segmentWithVtk(Slice& s) {
  vtkImageData* image = segmentTool::makeImageData(&s.src);
  vtkNew<vtkContourFilter> contour;
  contour->SetInputData(image);
  contour->SetValue(0, 250);
  vtkNew<vtkPolyDataConnectivityFilter> region;
  region->SetInputConnection(contour->GetOutputPort());
  region->SetExtractionModeToClosestPointRegion();
  region->SetClosestPoint(kSeed[0], kSeed[1], kSeed[2]);
  vtkNew<vtkStripper> stripper;
  stripper->SetInputConnection(region->GetOutputPort());
  stripper->Update();
  // Counts the contour filter's output, before the closest region is picked out.
  const int points = static_cast<int>(contour->GetOutput()->GetNumberOfPoints());
  // Drops this function's reference only; the contour filter holds its own until it is destroyed
  // at return.
  image->Delete();
  return points;
}

void BM_ToolSlice(benchmark::State& state) {
  Slice s;
  segmentTool tool;
  for (auto _ : state) segmentWithTool(s, tool);
  state.counters["points"] = tool.storedCount();
}

void BM_VtkSlice(benchmark::State& state) {
  Slice s;
  int points = 0;
  for (auto _ : state) points = segmentWithVtk(s);
  state.counters["points"] = points;
}

// Both, interleaved, in one run: the median of the per-round ratios.
void BM_SliceRatio(benchmark::State& state) {
  Slice s;
  segmentTool tool;
  const auto ms = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    const double ours = ms([&] { segmentWithTool(s, tool); });
    const double reference = ms([&] { segmentWithVtk(s); });
    ratios.push_back(ours / reference);
  }
  std::sort(ratios.begin(), ratios.end());
  // With 15 rounds this is index 7, the middle value, so one disturbed round can't shift the
  // result much. At least one round must have run.
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["goal"] = 1.5;
}

void BM_Brush50(benchmark::State& state) {
  constexpr int kSlices = 300;
  std::vector<uint8_t> mask(static_cast<size_t>(kSize) * kSize * kSlices);
  SegmentVolumeInfo info{};
  info.voxels = mask.data();
  info.dims[0] = info.dims[1] = kSize;
  info.dims[2] = kSlices;
  info.spacing[0] = info.spacing[1] = info.spacing[2] = 1;
  info.type = 3;
  const float centre[3] = {256, 256, 150};
  for (auto _ : state) {
    // The ball spans 206 to 306 in x and y and 100 to 200 in z, so the volume's borders don't cut
    // it.
    segmentTool::brushAtPointInfo(&info, nullptr, centre, true, 2, 50);
    benchmark::DoNotOptimize(mask.data());
  }
  // The cube around the ball, 2 · 50 + 1 voxels a side, not the smaller number inside the radius.
  state.counters["voxels_per_call"] = 101.0 * 101 * 101;
}

}  // namespace

BENCHMARK(BM_ToolSlice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkSlice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliceRatio)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_Brush50)->Unit(benchmark::kMillisecond);
