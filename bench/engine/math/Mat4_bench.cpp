// Mat4 products and point transforms over 1,000,000 elements, each loop run
// once with ge::Mat4 and once with the same loop written with GLM, in the
// same executable and with the same compiler flags.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>

#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"

namespace {

// The benchmarks come in pairs, one loop on the engine's types and one on GLM's, both fed the same
// numbers so that only the arithmetic and storage differ. The inputs are built on first use from
// fixed seeds and shared by the later benchmarks. Each loop writes to separate output arrays,
// which no loop reads as input, so the running order does not change the values computed. Setup
// stays ahead of the timed loops.
constexpr size_t kElements = 1000000;

// Holds each input twice with equal values. The four matrix arrays alone take at least 256 MB (4 x
// 1,000,000 x 64 bytes), so the full-size loops measure memory traffic as well as arithmetic.
struct Data {
  std::vector<ge::Mat4> mats, outMats;
  std::vector<glm::mat4> glmMats, glmOutMats;
  std::vector<ge::Vec3> points, outPoints;
  std::vector<glm::vec3> glmPoints, glmOutPoints;
  ge::Mat4 view;
  glm::mat4 glmView;

  Data()
      : mats(kElements), outMats(kElements), glmMats(kElements), glmOutMats(kElements),
        points(kElements), outPoints(kElements), glmPoints(kElements), glmOutPoints(kElements) {
    std::mt19937 rng(301);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (float& v : view.m) v = u(rng);
    // Copies by flat index. GLM stores its columns one after another, so m[12] to m[14] land in
    // its fourth column.
    for (int k = 0; k < 16; ++k) (&glmView[0][0])[k] = view.m[k];
    for (size_t i = 0; i < kElements; ++i) {
      // One draw goes to both matrices; a second call of u would give them different values.
      for (int k = 0; k < 16; ++k) mats[i].m[k] = (&glmMats[i][0][0])[k] = u(rng);
      points[i].set(u(rng), u(rng), u(rng));
      // Read back from the stored point, because C++ leaves open the order in which the three
      // draws above are evaluated.
      glmPoints[i] = glm::vec3(points[i].x, points[i].y, points[i].z);
    }
  }
};

// Built at the first call and kept until exit. Callers fetch it before their timed loop, so that
// the filling is not measured.
Data& data() {
  static Data d;
  return d;
}

std::vector<ge::Vec4>& vec4s() {
  static std::vector<ge::Vec4> v = [] {
    std::vector<ge::Vec4> r(kElements);
    std::mt19937 rng(302);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (ge::Vec4& e : r) e.set(u(rng), u(rng), u(rng), u(rng));
    return r;
  }();
  return v;
}

void BM_Mat4Multiply_ge(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (size_t i = 0; i < kElements; ++i) ge::Mat4::multiply(d.view, d.mats[i], &d.outMats[i]);
    // Together with the clobber below, makes the compiler treat the results as read, so it cannot
    // drop the stores.
    benchmark::DoNotOptimize(d.outMats.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_Mat4Multiply_glm(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (size_t i = 0; i < kElements; ++i) d.glmOutMats[i] = d.glmView * d.glmMats[i];
    benchmark::DoNotOptimize(d.glmOutMats.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_TransformPoint_ge(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (size_t i = 0; i < kElements; ++i) d.view.transformPoint(d.points[i], &d.outPoints[i]);
    benchmark::DoNotOptimize(d.outPoints.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_TransformPoint_glm(benchmark::State& state) {
  Data& d = data();
  for (auto _ : state) {
    for (size_t i = 0; i < kElements; ++i)
      d.glmOutPoints[i] = glm::vec3(d.glmView * glm::vec4(d.glmPoints[i], 1.0f));
    benchmark::DoNotOptimize(d.glmOutPoints.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_TransformVec4_ge(benchmark::State& state) {
  Data& d = data();
  std::vector<ge::Vec4>& in = vec4s();
  // Allocated and zeroed before the loop, so the timed passes do not pay for first touching its
  // memory.
  std::vector<ge::Vec4> out(kElements);
  for (auto _ : state) {
    for (size_t i = 0; i < kElements; ++i) d.view.transformVector(in[i], &out[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

void BM_TransformVec4_glm(benchmark::State& state) {
  Data& d = data();
  std::vector<ge::Vec4>& in = vec4s();
  std::vector<glm::vec4> glmIn(kElements), out(kElements);
  // The GLM input is converted outside the timed loop from the same vectors the engine's loop
  // reads.
  for (size_t i = 0; i < kElements; ++i) glmIn[i] = glm::vec4(in[i].x, in[i].y, in[i].z, in[i].w);
  for (auto _ : state) {
    for (size_t i = 0; i < kElements; ++i) out[i] = d.glmView * glmIn[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}

// Products of matrices already in cache: the arithmetic alone.
void BM_Mat4MultiplyChain_ge(benchmark::State& state) {
  Data& d = data();
  // 4096 matrices of 64 bytes are 256 KB read and as much written, and every iteration goes over
  // the same ones.
  const size_t n = 4096;
  for (auto _ : state) {
    // Stays equal to the view for the whole loop, so no product waits for the one before it. It is
    // the right operand here, where the full-size loop has the view on the left.
    ge::Mat4 acc = d.view;
    for (size_t i = 0; i < n; ++i) ge::Mat4::multiply(d.mats[i], acc, &d.outMats[i]);
    benchmark::DoNotOptimize(d.outMats.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Mat4MultiplyChain_glm(benchmark::State& state) {
  Data& d = data();
  const size_t n = 4096;
  for (auto _ : state) {
    const glm::mat4 acc = d.glmView;
    for (size_t i = 0; i < n; ++i) d.glmOutMats[i] = d.glmMats[i] * acc;
    benchmark::DoNotOptimize(d.glmOutMats.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_Mat4Multiply_ge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat4Multiply_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformPoint_ge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformPoint_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformVec4_ge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformVec4_glm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mat4MultiplyChain_ge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mat4MultiplyChain_glm)->Unit(benchmark::kMicrosecond);
