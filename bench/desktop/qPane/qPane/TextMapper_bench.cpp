// Twenty changing texts per frame drawn through the locked text mapper and through VTK's
// own text mapper, each on its own offscreen window of the same size, timed in the same
// run (needs an X display). Goal: ratio (locked / VTK) at most 1.1.
#include <benchmark/benchmark.h>
#include <vtkActor2D.h>
#include <vtkCoordinate.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkTextMapper.h>
#include <vtkTextProperty.h>
#include <vtkXOpenGLRenderWindow.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "desktop/qPane/qPane/vtkOpenGLMacTextMapper.h"
// X headers last: their macros clash with VTK's names.
#include <X11/Xlib.h>

namespace {

// Keeps the X server from resetting whenever the last window closes.
Display* const g_keepServer = XOpenDisplay(nullptr);

constexpr int kTexts = 20;

// A window with kTexts text actors on mappers of type Mapper.
template <class Mapper>
struct TextScene {
  TextScene() {
    window->SetShowWindow(false);
    window->OffScreenRenderingOn();
    window->SetMultiSamples(0);
    window->SetSize(400, 300);
    window->AddRenderer(renderer);
    for (int i = 0; i < kTexts; ++i) {
      auto mapper = vtkSmartPointer<Mapper>::New();
      mapper->GetTextProperty()->SetFontSize(12 + i % 4);
      auto actor = vtkSmartPointer<vtkActor2D>::New();
      actor->SetMapper(mapper);
      actor->GetPositionCoordinate()->SetCoordinateSystemToDisplay();
      actor->SetDisplayPosition(10 + 190 * (i % 2), 10 + 14 * (i / 2));
      renderer->AddViewProp(actor);
      mappers.push_back(mapper);
    }
  }
  void frame(int k) {
    for (int i = 0; i < kTexts; ++i) {
      const std::string text = "HU " + std::to_string(k * 37 + i * 11) + " at " + std::to_string(i);
      mappers[i]->SetInput(text.c_str());
    }
    window->Render();
  }
  vtkSmartPointer<vtkXOpenGLRenderWindow> window = vtkSmartPointer<vtkXOpenGLRenderWindow>::New();
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  std::vector<vtkSmartPointer<Mapper>> mappers;
};

template <class Mapper>
void BM_TextFrames(benchmark::State& state) {
  TextScene<Mapper> scene;
  int k = 0;
  for (auto _ : state) scene.frame(k++);
  state.SetItemsProcessed(state.iterations() * kTexts);
}

// Both, interleaved, in one run: the median of the per-round ratios (10 frames a round).
void BM_TextRatio(benchmark::State& state) {
  TextScene<vtkOpenGLMacTextMapper> ours;
  TextScene<vtkTextMapper> reference;
  const auto ms = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  int k = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    const auto run = [&](auto& scene) {
      return ms([&] {
        for (int f = 0; f < 10; ++f) scene.frame(k + f);
      });
    };
    // Alternating which goes first cancels what one run leaves the next (caches, clocks).
    double a, b;
    if (oursFirst) {
      a = run(ours);
      b = run(reference);
    } else {
      b = run(reference);
      a = run(ours);
    }
    oursFirst = !oursFirst;
    k += 10;
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio"] = ratios[ratios.size() / 2];
  state.counters["goal"] = 1.1;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_TextFrames, vtkOpenGLMacTextMapper)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TextFrames, vtkTextMapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRatio)->Unit(benchmark::kMillisecond)->Iterations(31);
