// Views against plain VTK in the same run (needs an X display), in interleaved rounds of
// fixed frame counts timed on the wall clock (rzRounds.h). Goals:
// - slice steps (command 11) of a 512 x 512 x 300 volume through a render view against a
//   vtkImageSliceMapper + vtkImageSlice pipeline showing the same slices through the view's
//   camera (same size on screen, so the same pixels to draw): ratio at most 1.1;
// - a 256^3 phantom through the volume view: the interactive frame (command 135 with 0.1)
//   at most half the still frame (1.0). Command 135 gives a factor below 1 the desired
//   update rate 0.001 and the others 60; argument 1 applies them the other way round (60
//   for interactive, 0.001 for still) for comparison.
//   zxbench_qpane_views --benchmark_filter=Rounds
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
#include <string>

#include "rzRounds.h"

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

constexpr int kRounds = 7;

// Mean wall milliseconds of n calls.
template <typename Step>
double meanMs(int n, Step step) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) step();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n;
}

// The view's slice steps against the plain pipeline's, 20 steps a measurement.
void BM_SliceStepRounds(benchmark::State& state) {
  Pair pair(903);
  int viewSlice = 0, plainSlice = 0;
  for (auto _ : state) {
    const auto measured = rzbench::interleave(
        kRounds,
        [&] {
          return meanMs(20, [&] {
            plain_step(pair.p, plainSlice);
            plainSlice = next_slice(plainSlice);
          });
        },
        {{"view", [&] {
            return meanMs(20, [&] {
              view_step(pair.v, viewSlice);
              viewSlice = next_slice(viewSlice);
            });
          }}});
    rzbench::report(state, "slice steps of 512 x 512 x 300 in 512 x 512",
                    "vtkImageSliceMapper and vtkImageSlice", {{"view", nullptr}}, measured,
                    rzbench::Goal{1.1, true}, "ms");
  }
}
BENCHMARK(BM_SliceStepRounds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
    if (listed) v.image->GetRenderWindow()->SetDesiredUpdateRate(quality < 1 ? 60.0 : 0.001);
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

// The interactive frame against the still one, 2 frames a measurement and 5 rounds (a still
// frame takes seconds on a busy machine); argument 1 applies the rates the other way round.
void BM_VolumeRounds(benchmark::State& state) {
  const bool listed = state.range(0) != 0;
  VolumeView interactive(905, 0.1, listed), still(906, 1.0, listed);
  interactive.Frame();  // the first frame of each sets its sample distances up
  still.Frame();
  for (auto _ : state) {
    const auto measured =
        rzbench::interleave(5, [&] { return meanMs(2, [&] { still.Frame(); }); },
                            {{"interactive", [&] { return meanMs(2, [&] { interactive.Frame(); }); }}});
    rzbench::report(state,
                    std::string("volume frames of a 256^3 phantom, interactive (0.1) against "
                                "still (1.0)") +
                        (listed ? ", update rates the other way round" : ""),
                    "the still frame", {{"interactive", nullptr}}, measured,
                    rzbench::Goal{0.5, true}, "ms");
  }
}
BENCHMARK(BM_VolumeRounds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1);

}  // namespace
