// Views against plain VTK in the same run (needs an X display). Goals:
// - slice steps (command 11) of a 512 x 512 x 300 volume through a render view against a
//   vtkImageSliceMapper + vtkImageSlice pipeline showing the same slices through the view's
//   camera (same size on screen, so the same pixels to draw): ratio at most 1.1;
// - a 256^3 phantom through the volume view: the interactive frame (command 135 with 0.1)
//   at most half the still frame (1.0). The "listed" pair applies the update rates the other
//   way round (0.001 for interactive, 60 for still) for comparison. BM_VolumePaired draws
//   both in one loop (argument 1: the rates the other way round).
#include <benchmark/benchmark.h>
#include <vtkCamera.h>
#include <vtkImageData.h>
#include <vtkImageProperty.h>
#include <vtkImageSlice.h>
#include <vtkImageSliceMapper.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSmartPointer.h>

#include <chrono>
#include <cmath>

#include "desktop/qPane/qPane/ArgumentBuffer.h"
#include "desktop/qPane/qPane/COpensView.h"
#include "desktop/qPane/qPane/CRenderEngine.h"
#include "desktop/qPane/qPane/CView2DImage.h"
#include "desktop/qPane/qPane/CViewData.h"
#include "desktop/qPane/qPane/HostViewRecord.h"
// X headers last: their macros clash with VTK's names.
#include <X11/Xlib.h>

namespace {

// Keeps the X server from resetting whenever the last window closes.
Display* const g_keepServer = XOpenDisplay(nullptr);

constexpr int kWindowSize = 512;

vtkImageData* make_volume(int nx, int ny, int nz, double sz) {
  auto* im = vtkImageData::New();
  im->SetDimensions(nx, ny, nz);
  im->SetSpacing(0.7, 0.7, sz);
  im->AllocateScalars(VTK_UNSIGNED_SHORT, 1);
  auto* p = static_cast<unsigned short*>(im->GetScalarPointer());
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const double r = std::hypot(x - nx / 2.0, y - ny / 2.0);
        const double b = std::hypot(r - nx / 8.0, z - nz / 2.0);
        *p++ = static_cast<unsigned short>((r < nx * 0.4 ? 1064 : 24) + (b < nx / 10.0 ? 1200 : 0) +
                                           (x * 7 + y * 3 + z) % 40);
      }
  return im;
}

CViewData* view_data(vtkImageData* image) {
  auto* d = new CViewData;
  image->Register(nullptr);
  d->SetValueShift(1024);
  d->SetImage(image);
  d->SetDefaultWindowLevel(400, 1064);
  d->AddRef();
  return d;
}

struct View {
  explicit View(unsigned long id = 901) : host{id, id + 1000, kWindowSize, kWindowSize} {}
  HostViewRecord host;
  COpensView* view = COpensView::Create(&host);
  CView2DImage* image = view->GetView();
  ~View() { COpensView::Destroy(view->GetViewId()); }
};

vtkImageData* big_volume() {
  static vtkImageData* const v = make_volume(512, 512, 300, 1.0);
  return v;
}

// The plain pipeline: the whole volume into a vtkImageSliceMapper, window and level on the
// property, no lookup table.
struct Plain {
  HostViewRecord host;
  CRenderEngine engine;
  vtkRenderWindow* window;
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  vtkSmartPointer<vtkImageSliceMapper> mapper = vtkSmartPointer<vtkImageSliceMapper>::New();
  vtkSmartPointer<vtkImageSlice> slice = vtkSmartPointer<vtkImageSlice>::New();

  explicit Plain(unsigned long id) : host{id, id + 1000, kWindowSize, kWindowSize} {
    window = engine.GetRenderWindow(&host);
    window->AddRenderer(renderer);
    mapper->SetInputData(big_volume());
    mapper->SetOrientationToZ();
    slice->SetMapper(mapper);
    slice->GetProperty()->SetColorWindow(400);
    slice->GetProperty()->SetColorLevel(1064);
    slice->GetProperty()->SetInterpolationTypeToLinear();
    renderer->AddViewProp(slice);
  }
  ~Plain() {
    window->RemoveRenderer(renderer);
    engine.ReleaseRenderWindow(&host);
  }
  // The view's camera, so that both draw the slice at the same size on screen.
  void LookAs(const View& v) {
    vtkCamera* from = v.image->GetRenderWindow()->GetRenderers()->GetFirstRenderer()
                          ->GetActiveCamera();
    vtkCamera* to = renderer->GetActiveCamera();
    to->ParallelProjectionOn();
    to->SetPosition(from->GetPosition());
    to->SetFocalPoint(from->GetFocalPoint());
    to->SetViewUp(from->GetViewUp());
    to->SetParallelScale(from->GetParallelScale());
    renderer->ResetCameraClippingRange(big_volume()->GetBounds());
  }
};

// An axial view of the big volume; the first slice drawn.
void show_big_volume(View& v, CViewData* data) {
  v.image->SetViewData(data, true);
  v.image->CreateImageStack();
  v.view->Execute(127, nullptr);  // fixed axial frame, as the reference
  v.view->Execute(2, nullptr);
  v.view->Render();
}

// One step of each pipeline, out of line so that callgrind counts them apart.
[[gnu::noinline]] void view_step(View& v, int slice) {
  ArgumentBuffer b;
  b.PushInt(slice);
  v.view->Execute(11, &b);
  v.view->Render();
}

[[gnu::noinline]] void plain_step(Plain& p, int slice) {
  p.mapper->SetSliceNumber(slice);
  p.window->Render();
}

int next_slice(int slice) { return (slice + 7) % 300; }

void BM_SliceStepView(benchmark::State& state) {
  View v;
  CViewData* data = view_data(big_volume());
  show_big_volume(v, data);
  int slice = 0;
  for (auto _ : state) {
    view_step(v, slice);
    slice = next_slice(slice);
  }
  v.image->SetViewData(nullptr, false);
  data->Release();
}
BENCHMARK(BM_SliceStepView)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SliceStepPlainVtk(benchmark::State& state) {
  Plain p(902);
  {
    View v;  // only for its camera
    CViewData* data = view_data(big_volume());
    show_big_volume(v, data);
    p.LookAs(v);
    v.image->SetViewData(nullptr, false);
    data->Release();
  }
  int slice = 0;
  for (auto _ : state) {
    plain_step(p, slice);
    slice = next_slice(slice);
  }
}
BENCHMARK(BM_SliceStepPlainVtk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The view and the plain pipeline side by side, both on the first slice.
struct Pair {
  View v;
  CViewData* data = view_data(big_volume());
  Plain p;
  explicit Pair(unsigned long id) : p(id) {
    show_big_volume(v, data);
    p.LookAs(v);
    plain_step(p, 0);
  }
  ~Pair() {
    v.image->SetViewData(nullptr, false);
    data->Release();
  }
};

// Both pipelines in one loop, a view step and a plain step in turn, each timed on its own:
// the machine's load drifts between the two benchmarks above, not within one pair. The
// counter "ratio" is the view's total time over the plain pipeline's.
void BM_SliceStepPaired(benchmark::State& state) {
  Pair pair(903);
  using Clock = std::chrono::steady_clock;
  Clock::duration viewTime{}, plainTime{};
  int slice = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    view_step(pair.v, slice);
    const auto t1 = Clock::now();
    plain_step(pair.p, slice);
    const auto t2 = Clock::now();
    viewTime += t1 - t0;
    plainTime += t2 - t1;
    slice = next_slice(slice);
  }
  state.counters["ratio"] =
      plainTime.count() > 0 ? static_cast<double>(viewTime.count()) / plainTime.count() : 0.0;
}
BENCHMARK(BM_SliceStepPaired)->Unit(benchmark::kMillisecond)->MinTime(4.0);

[[gnu::noinline]] void counted_steps(Pair& pair, int n) {
  int slice = 0;
  for (int i = 0; i < n; ++i) {
    view_step(pair.v, slice);
    plain_step(pair.p, slice);
    slice = next_slice(slice);
  }
}

// A fixed number of pairs after a warm-up, for instruction counts (rasterising on the
// calling thread; the dump taken at the end holds the steps, worker threads included):
//   LP_NUM_THREADS=0 valgrind --tool=callgrind --dump-before='*counted_steps*'
//     zxbench_qpane_views --benchmark_filter=Counted
// then the inclusive counts of view_step and plain_step (callgrind_annotate --inclusive=yes).
void BM_SliceStepCounted(benchmark::State& state) {
  Pair pair(904);
  for (int i = 0; i < 3; ++i) {
    view_step(pair.v, 150 + i);
    plain_step(pair.p, 150 + i);
  }
  for (auto _ : state) counted_steps(pair, 40);
}
BENCHMARK(BM_SliceStepCounted)->Unit(benchmark::kMillisecond)->Iterations(1);

vtkImageData* phantom() {
  static vtkImageData* const p = make_volume(256, 256, 256, 0.7);
  return p;
}

// The phantom in a volume view at a quality (the factor of command 135); listed: apply
// the rates the other way round.
struct VolumeView {
  View v;
  CViewData* data = view_data(phantom());
  VolumeView(unsigned long id, double quality, bool listed) : v(id) {
    v.image->SetViewData(data, true);
    v.view->Execute(120, nullptr);
    ArgumentBuffer q;
    q.PushDouble(quality);
    v.view->Execute(135, &q);
    if (listed) v.image->GetRenderWindow()->SetDesiredUpdateRate(quality < 1 ? 0.001 : 60.0);
    ArgumentBuffer blend;
    blend.PushInt(2);
    v.view->Execute(134, &blend);
  }
  ~VolumeView() {
    v.image->SetViewData(nullptr, false);
    data->Release();
  }
  // Rotated a little, then drawn.
  void Frame() {
    ArgumentBuffer r;
    r.PushDouble(3);
    r.PushDouble(0);
    v.view->Execute(17, &r);
    v.view->Render();
  }
};

void volume_frames(benchmark::State& state, double quality, bool listed) {
  VolumeView view(901, quality, listed);
  for (auto _ : state) view.Frame();
}

void BM_VolumeInteractive(benchmark::State& s) { volume_frames(s, 0.1, false); }
void BM_VolumeStill(benchmark::State& s) { volume_frames(s, 1.0, false); }
void BM_VolumeInteractiveListed(benchmark::State& s) { volume_frames(s, 0.1, true); }
void BM_VolumeStillListed(benchmark::State& s) { volume_frames(s, 1.0, true); }
BENCHMARK(BM_VolumeInteractive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VolumeStill)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VolumeInteractiveListed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VolumeStillListed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An interactive and a still view in one loop, a frame of each in turn, each timed on its
// own (the load drifts between the benchmarks above). Counter "ratio": interactive over
// still; argument 1 applies the rates the other way round.
void BM_VolumePaired(benchmark::State& state) {
  const bool listed = state.range(0) != 0;
  VolumeView interactive(905, 0.1, listed), still(906, 1.0, listed);
  interactive.Frame();  // the first frame of each sets its sample distances up
  still.Frame();
  using Clock = std::chrono::steady_clock;
  Clock::duration interactiveTime{}, stillTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    interactive.Frame();
    const auto t1 = Clock::now();
    still.Frame();
    const auto t2 = Clock::now();
    interactiveTime += t1 - t0;
    stillTime += t2 - t1;
  }
  state.counters["ratio"] = stillTime.count() > 0 ? static_cast<double>(interactiveTime.count()) /
                                                        stillTime.count()
                                                  : 0.0;
}
BENCHMARK(BM_VolumePaired)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
