// Frame of a scripted technique with 10,000 live quads (update, vertex build, upload and
// one draw) against a loop that moves the same particles and fills and uploads the same
// buffers. Needs an X display (a hidden window's GL context).
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/Particle3DRender.h"
#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace {

// Times one frame of a particle technique and, beside it, a plain loop over arrays that does
// comparable moving and quad filling. Both benchmarks first call benchGLReady, which sets up the
// shared GL context once and gives the same answer to later callers. The scripted run performs an
// update before its timed loop so that the initial burst is not measured, and its argument decides
// how far each frame goes. The reference run uploads its buffers but issues no draw.
constexpr int kParticles = 10000;
constexpr float kDt = 1.0f / 60.0f;

// Emits every particle in the first frame, each with its own direction; they live long.
class BenchEmitter : public ge::PSEmitter {
 public:
  // Hands out pending once and then zeroes it: the first call returns 10000 and later calls return
  // 0, so the burst is not repeated. The count has to fit an unsigned short, which ends at 65535.
  unsigned short computeRequestedCount(float) override {
    const unsigned short n = pending;
    pending = 0;
    return n;
  }
  // The base class runs first, so the direction, lifetime and size set afterwards are the ones
  // that stay.
  void initialiseParticle(ge::PSParticle3D* p) override {
    PSEmitter::initialiseParticle(p);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    p->direction = ge::Vec3(unit(random), unit(random), unit(random));
    p->timeToLive = p->totalTimeToLive = 1e9f;
    // Small quads: the comparison is about the processor's work, not the rasteriser's.
    p->width = p->height = 0.01f;
  }
  unsigned short pending = kParticles;
  std::mt19937 random{15};
};

bool benchGLReady() {
  // The static initialiser runs once per process, so a failed attempt is remembered too and is not
  // retried by the next benchmark.
  static bool ready = [] {
    // A hidden window's context; it lives until the process ends.
    if (!glfwInit()) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    if (!window) {
      std::fprintf(stderr, "no GL context (is DISPLAY set?)\n");
      return false;
    }
    // The context must be current before the engine setup that follows, because GL calls act on
    // the current context.
    glfwMakeContextCurrent(window);
    ge::Configuration::getInstance()->gatherGPUInfo();
    ge::RenderState::initialize();
    ge::GL::invalidateStateCache();
    return true;
  }();
  return ready;
}

// Arg 0: whole frame; 1: update only; 2: update and vertex build, nothing queued.
void BM_ScriptedQuadFrame(benchmark::State& state) {
  const int64_t part = state.range(0);
  if (!benchGLReady()) {
    state.SkipWithError("no GL context");
    return;
  }
  auto* renderer = new ge::Renderer();
  renderer->initGLView();
  ge::PSParticleSystem3D* technique = ge::PSParticleSystem3D::create();
  // This reference keeps the technique alive through the loop; it is given back after the loop,
  // before the pool is cleared and the renderer deleted.
  technique->retain();
  technique->setParticleQuota(kParticles);
  auto* emitter = new BenchEmitter();
  technique->addEmitter(emitter);
  emitter->release();
  technique->setRender(ge::Particle3DQuadRender::create());
  technique->startParticleSystem();
  // Takes the emission burst out of the timing. Without it the first measured iteration would also
  // pay for initialising 10,000 particles.
  technique->update(kDt);
  const ge::Mat4 identity;
  for (auto _ : state) {
    technique->update(kDt);
    if (part == 1) continue;
    // A null renderer makes draw stop after building vertices, so subtracting the times of
    // arguments 1 and 2 gives the cost of the build.
    technique->draw(part == 2 ? nullptr : renderer, identity, 0);
    if (part == 2) continue;
    renderer->render();
    // GL may return before the work is done; waiting here charges each frame's GPU work to its own
    // iteration.
    glFinish();
  }
  state.counters["alive"] = technique->getAliveParticleCount();
  technique->release();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  delete renderer;
}

void BM_ReferenceMoveAndFill(benchmark::State& state) {
  if (!benchGLReady()) {
    state.SkipWithError("no GL context");
    return;
  }
  struct Moving {
    ge::Vec3 position, direction;
  };
  std::vector<Moving> particles(kParticles);
  std::mt19937 random(15);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (Moving& m : particles) m.direction = ge::Vec3(unit(random), unit(random), unit(random));
  using Vertex = ge::Particle3DQuadRender::Vertex;
  std::vector<Vertex> vertices(4 * kParticles);
  std::vector<unsigned short> indices(6 * kParticles);
  ge::VertexBuffer* vb = ge::VertexBuffer::create(sizeof(Vertex), 4 * kParticles, 0x88E4);
  ge::IndexBuffer* ib =
      ge::IndexBuffer::create(ge::IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 6 * kParticles, 0x88E4);
  vb->retain();
  ib->retain();
  // Half extents: 0.005 either side of the centre gives the same 0.01 quad size that BenchEmitter
  // sets.
  const ge::Vec3 right(0.005f, 0, 0), up(0, 0.005f, 0);
  for (auto _ : state) {
    for (size_t k = 0; k < particles.size(); ++k) {
      Moving& m = particles[k];
      m.position += m.direction * kDt;
      Vertex* v = &vertices[4 * k];
      v[0].position = m.position - right - up;
      v[1].position = m.position + right - up;
      v[2].position = m.position - right + up;
      v[3].position = m.position + right + up;
      // The two low bits of c pick the corner, in the order the positions were written: c = 2
      // gives u = 0, v = 1, the upper left one.
      for (int c = 0; c < 4; ++c) {
        v[c].u = float(c & 1);
        v[c].v = float(c >> 1);
        v[c].r = v[c].g = v[c].b = v[c].a = 1.0f;
      }
      // Each quad owns four consecutive vertices and is cut along the diagonal from b to b + 3.
      // For k = 1 the indices are 4, 5, 7 and 4, 7, 6. The largest index is 39999, which still
      // fits 16 bits; more than 16384 quads would not.
      const auto b = static_cast<unsigned short>(4 * k);
      unsigned short* i = &indices[6 * k];
      i[0] = b;
      i[1] = static_cast<unsigned short>(b + 1);
      i[2] = static_cast<unsigned short>(b + 3);
      i[3] = b;
      i[4] = static_cast<unsigned short>(b + 3);
      i[5] = static_cast<unsigned short>(b + 2);
    }
    vb->updateVertices(vertices.data(), static_cast<int>(vertices.size()), 0);
    ib->updateIndices(indices.data(), static_cast<int>(indices.size()), 0);
    glFinish();
    benchmark::DoNotOptimize(vertices.data());
  }
  vb->release();
  ib->release();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}

BENCHMARK(BM_ReferenceMoveAndFill)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptedQuadFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
