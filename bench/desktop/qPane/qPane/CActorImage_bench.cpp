// The 2D path against plain VTK in the same run. Goals: ratio (ours / reference) at most 1.2
// for both:
// - an oblique slice (512 columns) with window and level of a 512 x 512 x 300 volume
//   through the image actor (oblique reslice, resample, its colour table) against
//   vtkImageReslice + vtkImageMapToColors with a vtkLookupTable;
// - mapping a 512 x 512 slice of unsigned shorts to RGBA through CLookupTableWrapper against
//   vtkLookupTable with the same 256 entries.
#include <benchmark/benchmark.h>
#include <vtkImageData.h>
#include <vtkImageMapToColors.h>
#include <vtkImageMapper3D.h>
#include <vtkImageReslice.h>
#include <vtkImageSlice.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "desktop/qPane/CommonData/ConfigMgr.h"
#include "desktop/qPane/qPane/CActorImage.h"
#include "desktop/qPane/qPane/CLookupTableWrapper.h"
#include "desktop/qPane/qPane/CViewData.h"

namespace {

constexpr int kN = 512, kSlices = 300;
constexpr double kWindow = 400, kLevel = 1064;

vtkImageData* volume() {
  // Built once, on first use, and kept until the process ends. Both paths read this one volume,
  // and their constructors call volume() first, so the slow fill stays outside the timed loops.
  static vtkImageData* const image = [] {
    auto* im = vtkImageData::New();
    im->SetDimensions(kN, kN, kSlices);
    im->SetSpacing(0.7, 0.7, 1.0);
    im->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
    auto* p = static_cast<unsigned short*>(im->GetScalarPointer());
    // A fixed seed gives the same noise in every run.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(0, 40);
    for (int z = 0; z < kSlices; ++z)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          // Inside radius 60 the values are 2264 to 2304, out to radius 200 they are 1064 to 1104,
          // and beyond that 0 to 40. With the window covering 864 to 1264, the core is above it,
          // the ring inside it and the rest below.
          const double r = std::hypot(x - 256.0, y - 256.0);
          *p++ = static_cast<unsigned short>((r < 200 ? 1064 : 0) + (r < 60 ? 1200 : 0) + noise(rng));
        }
    return im;
  }();
  return image;
}

// Two planes through the centre, tilted 20 and 25 degrees, used in turn.
void plane(int i, double origin[3], double x[3], double y[3], double n[3]) {
  auto t = vtkSmartPointer<vtkTransform>::New();
  // Even i gives 25 degrees and odd i gives 20. The plane must change between runs, because a VTK
  // pipeline whose inputs are unchanged does not execute again and the timing would show only the
  // check.
  t->RotateX(i % 2 ? 20 : 25);
  vtkMatrix4x4* m = t->GetMatrix();
  for (int r = 0; r < 3; ++r) {
    // The columns of a rotation matrix are the rotated axes, so x, y and n come out as
    // perpendicular unit vectors. Turning about X leaves x at (1, 0, 0).
    x[r] = m->GetElement(r, 0);
    y[r] = m->GetElement(r, 1);
    n[r] = m->GetElement(r, 2);
  }
  // The centre is half the distance between the first and last voxel: 511 / 2 * 0.7 in the plane
  // and 299 / 2 * 1.0 along the slices.
  origin[0] = 255.5 * 0.7, origin[1] = 255.5 * 0.7, origin[2] = 149.5;
}

vtkSmartPointer<vtkLookupTable> greyTable() {
  auto t = vtkSmartPointer<vtkLookupTable>::New();
  t->SetNumberOfTableValues(256);
  for (int i = 0; i < 256; ++i) t->SetTableValue(i, i / 255.0, i / 255.0, i / 255.0, 1.0);
  // The range is 864 to 1264, so each of the 256 entries covers about 1.56 values.
  t->SetTableRange(kLevel - kWindow / 2, kLevel + kWindow / 2);
  return t;
}

struct ActorPath {
  CViewData* data = new CViewData;
  CActorImage actor;
  vtkProp* prop;
  vtkSmartPointer<vtkImageMapToColors> colours = vtkSmartPointer<vtkImageMapToColors>::New();
  ActorPath() {
    // The extra reference is taken before the view data gets the pointer, so a release on that
    // side cannot destroy the static volume that later benchmarks use again.
    volume()->Register(nullptr);
    data->SetImage(volume());
    data->SetDefaultWindowLevel(kWindow, kLevel);
    data->AddRef();
    actor.SetData(data);
    prop = actor.GetProp();
    actor.EnterObliqueMode();
    // What the slice mapper does with the table at render time.
    actor.GetLookupTable()->SetRange(kLevel - kWindow / 2, kLevel + kWindow / 2);
    colours->SetLookupTable(actor.GetLookupTable());
    colours->SetOutputFormatToRGBA();
    // Taps the input of the actor's own slice mapper, so Update() pulls the actor's pipeline
    // without a renderer. The connection is read once, here, after EnterObliqueMode; a pipeline
    // swapped in later would not be followed.
    colours->SetInputConnection(
        vtkImageSlice::SafeDownCast(prop)->GetMapper()->GetInputConnection(0, 0));
  }
  ~ActorPath() {
    // The destructor body runs before the members are destroyed, so the actor still exists while
    // these two references are given up.
    prop->Delete();
    data->Release();
  }
  void run(int i) {
    double o[3], x[3], y[3], n[3];
    plane(i, o, x, y, n);
    actor.SetSlicePlane(o, x, y, n);
    colours->Update();
    benchmark::DoNotOptimize(colours->GetOutput()->GetScalarPointer());
  }
};

struct VtkPath {
  vtkSmartPointer<vtkImageReslice> reslice = vtkSmartPointer<vtkImageReslice>::New();
  vtkSmartPointer<vtkImageMapToColors> colours = vtkSmartPointer<vtkImageMapToColors>::New();
  vtkSmartPointer<vtkMatrix4x4> axes = vtkSmartPointer<vtkMatrix4x4>::New();
  VtkPath() {
    reslice->SetInputData(volume());
    reslice->SetInterpolationModeToCubic();
    reslice->SetOutputDimensionality(2);
    reslice->SetOutputSpacing(0.7, 0.7, 0.7);
    // The filter keeps this matrix by pointer, which lets run() change the plane by editing axes
    // in place.
    reslice->SetResliceAxes(axes);
    colours->SetLookupTable(greyTable());
    colours->SetOutputFormatToRGBA();
    colours->SetInputConnection(reslice->GetOutputPort());
  }
  void run(int i) {
    double o[3], x[3], y[3], n[3];
    plane(i, o, x, y, n);
    // Columns 0 to 2 hold the slice's two directions and its normal, column 3 its origin. The
    // bottom row stays 0, 0, 0, 1 from the identity matrix.
    for (int r = 0; r < 3; ++r) {
      axes->SetElement(r, 0, x[r]);
      axes->SetElement(r, 1, y[r]);
      axes->SetElement(r, 2, n[r]);
      axes->SetElement(r, 3, o[r]);
    }
    // The reslice notices the edit through the matrix's modification time; without a newer one,
    // Update() would hand back the previous slice.
    axes->Modified();
    colours->Update();
    benchmark::DoNotOptimize(colours->GetOutput()->GetScalarPointer());
  }
};

template <typename F>
double ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ObliqueSliceActor(benchmark::State& state) {
  ActorPath path;
  int i = 0;
  for (auto _ : state) path.run(i++);
}

void BM_ObliqueSliceVtk(benchmark::State& state) {
  VtkPath path;
  int i = 0;
  for (auto _ : state) path.run(i++);
}

// Both, interleaved: the median of the per-round ratios.
void BM_ObliqueSliceRatio(benchmark::State& state) {
  ActorPath ours;
  VtkPath reference;
  // The first execution, with its allocations, happens outside the rounds. It uses plane 1 because
  // the loop starts with plane 0, so the first timed round still has a new plane to compute.
  ours.run(1);
  reference.run(1);
  std::vector<double> ratios;
  int i = 0;
  for (auto _ : state) {
    // Both sides get the same i, and it advances only after both have run, so each ratio compares
    // the same plane.
    const double a = ms([&] { ours.run(i); });
    const double b = ms([&] { reference.run(i); });
    ratios.push_back(a / b);
    ++i;
  }
  std::sort(ratios.begin(), ratios.end());
  // With 15 rounds this is element 7, the middle one, so a few disturbed rounds do not move the
  // result. It needs at least one round.
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["goal"] = 1.2;
}

struct Mapping {
  std::vector<unsigned short> slice = std::vector<unsigned short>(kN * kN);
  std::vector<unsigned char> out = std::vector<unsigned char>(4 * kN * kN);
  // Take adopts the reference that New() returns; plain assignment would add a second one and leak
  // the table.
  vtkSmartPointer<CLookupTableWrapper> ours = vtkSmartPointer<CLookupTableWrapper>::Take(CLookupTableWrapper::New());
  vtkSmartPointer<vtkLookupTable> reference = greyTable();
  Mapping() {
    std::mt19937 rng(5);
    // About a sixth of these values fall inside 864 to 1264. The others lie below or above, so
    // clamping to the end colours is timed as well.
    std::uniform_int_distribution<int> d(0, 2400);
    for (auto& v : slice) v = static_cast<unsigned short>(d(rng));
    for (int i = 0; i < 256; ++i) ours->SetTableValue(i, i / 255.0, i / 255.0, i / 255.0, 1.0);
    ours->SetTableRange(kLevel - kWindow / 2, kLevel + kWindow / 2);
  }
  void mapOurs() {
    // The 1 is the step between input values and the 4 asks for RGBA, which is why out holds four
    // bytes per pixel.
    ours->MapScalarsThroughTable2(slice.data(), out.data(), VTK_UNSIGNED_SHORT, kN * kN, 1, 4);
    benchmark::DoNotOptimize(out.data());
  }
  void mapReference() {
    reference->MapScalarsThroughTable2(slice.data(), out.data(), VTK_UNSIGNED_SHORT, kN * kN, 1, 4);
    benchmark::DoNotOptimize(out.data());
  }
};

void BM_MapOurs(benchmark::State& state) {
  Mapping m;
  for (auto _ : state) m.mapOurs();
}

void BM_MapVtkLookupTable(benchmark::State& state) {
  Mapping m;
  for (auto _ : state) m.mapReference();
}

void BM_MapRatio(benchmark::State& state) {
  Mapping m;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double a = ms([&] { m.mapOurs(); });
    const double b = ms([&] { m.mapReference(); });
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  // With 200 rounds this is element 100, the upper of the two middle values.
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["goal"] = 1.2;
}

}  // namespace

BENCHMARK(BM_ObliqueSliceActor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObliqueSliceVtk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObliqueSliceRatio)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_MapOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapVtkLookupTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapRatio)->Unit(benchmark::kMicrosecond)->Iterations(200);
