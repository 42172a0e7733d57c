// Signed distances of 10,000 points along a path near a 500,000-triangle sphere: the mesh
// distance with its candidate cache against vtkImplicitPolyDataDistance (its locator
// built inside the timed run), in one run. Goal: ratio (ours / VTK) at most 2.
#include <benchmark/benchmark.h>
#include <vtkCellArray.h>
#include <vtkImplicitPolyDataDistance.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cmath>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "tests/desktop/qPane/qPane/numerics/meshFixtures.h"

namespace {

const std::vector<double>& mesh() {
  static const std::vector<double> m = [] {
    const double centre[3] = {0, 0, 0};
    return meshFixtures::sphere(10.0, centre, 500, 501);
  }();
  return m;
}

// A path around the sphere just outside and inside its surface.
std::vector<double> path() {
  std::vector<double> p;
  for (int i = 0; i < 10000; ++i) {
    const double a = 3.0 * i / 10000.0, r = 10.0 + 0.05 * std::sin(20 * a);
    p.insert(p.end(), {r * std::cos(a) * 0.8, r * std::sin(a) * 0.8, r * 0.6});
  }
  return p;
}

void BM_MeshSignedDistances(benchmark::State& state) {
  const std::vector<double>& m = mesh();
  const std::vector<double> points = path();
  CGeometryCalc calc;
  for (auto _ : state) {
    std::vector<double> work = points;
    calc.mesh_signed_distances(10000, static_cast<int>(m.size() / 9), work.data(), m.data(), 0.2,
                               10.0);
    benchmark::DoNotOptimize(work.data());
  }
}

void BM_VtkImplicitPolyDataDistance(benchmark::State& state) {
  const std::vector<double>& m = mesh();
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  auto pts = vtkSmartPointer<vtkPoints>::New();
  pts->SetDataTypeToDouble();
  auto polys = vtkSmartPointer<vtkCellArray>::New();
  for (size_t t = 0; t + 9 <= m.size(); t += 9) {
    vtkIdType ids[3];
    for (int k = 0; k < 3; ++k) ids[k] = pts->InsertNextPoint(&m[t + 3 * k]);
    polys->InsertNextCell(3, ids);
  }
  poly->SetPoints(pts);
  poly->SetPolys(polys);
  const std::vector<double> points = path();
  for (auto _ : state) {
    auto distance = vtkSmartPointer<vtkImplicitPolyDataDistance>::New();
    distance->SetInput(poly);
    double sum = 0.0;
    for (size_t i = 0; i < points.size(); i += 3) {
      double x[3] = {points[i], points[i + 1], points[i + 2]};
      sum += distance->EvaluateFunction(x);
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_MeshSignedDistances)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VtkImplicitPolyDataDistance)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
