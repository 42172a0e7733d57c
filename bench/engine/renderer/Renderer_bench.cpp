// Needs an X display (DISPLAY=:77 on the shared machine).
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "engine/math/Mat4.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"

namespace {

// Measures two renderer paths, drawing many small quads and re-uploading a 16-bit texture, each
// against direct GL code. Every benchmark starts with setUpGL, which makes the context, the
// off-screen target and the shared g_renderer once for the process. The quad benchmarks build
// identical scenes from a fixed seed, and the upload benchmarks alternate between two slices so
// that the data changes each frame. Iterations end with glFinish to include the GPU's work. Where
// code binds textures with raw GL calls, the engine's state cache is invalidated afterwards, since
// it cannot see those calls.
constexpr int kQuads = 10000;
constexpr int kTarget = 256;

// Set by setUpGL and usable only after that has returned true; it is kept until the process ends.
ge::Renderer* g_renderer = nullptr;

// One hidden window's context, an RGBA frame buffer bound, the engine's GL services set up.
bool setUpGL() {
  static bool ready = false;
  static bool tried = false;
  if (tried) return ready;
  // Marked before the attempt, so a failure is final: later benchmarks get false at once instead
  // of opening another window.
  tried = true;
  if (!glfwInit()) return false;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(kTarget, kTarget, "bench", nullptr, nullptr);
  if (!window) return false;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  GLuint colour = 0, fbo = 0;
  glGenTextures(1, &colour);
  glBindTexture(GL_TEXTURE_2D, colour);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTarget, kTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               nullptr);
  glGenFramebuffers(1, &fbo);
  // This binding is left in place, so drawing goes to the 256 x 256 texture, not to the hidden
  // window.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  glViewport(0, 0, kTarget, kTarget);
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::Configuration::getInstance()->gatherGPUInfo();
  ge::RenderState::initialize();
  // The texture binds above bypassed the engine's cache, which must forget what it assumed before
  // the renderer is used.
  ge::GL::invalidateStateCache();
  g_renderer = new ge::Renderer();
  g_renderer->initGLView();
  ge::setLinkedRenderer(g_renderer);
  ready = true;
  return true;
}

GLuint whiteTexture() {
  static GLuint texture = 0;
  if (!texture) {
    const uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    // Only level 0 exists, and GL's default minifying filter expects mipmaps; without this the
    // texture would be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    ge::GL::invalidateStateCache();
  }
  return texture;
}

// 10,000 small quads (2 x 2 pixels) at fixed random places, each with its own transform.
struct Scene {
  std::vector<ge::V3F_C4B_T2F_Quad> quads;
  std::vector<ge::Mat4> transforms;
  Scene() : quads(kQuads), transforms(kQuads) {
    std::mt19937 rnd(301);
    // The upper limit leaves room for the quad itself: 0.98 plus a side of 0.015625 stays below
    // the clip edge at 1.
    std::uniform_real_distribution<float> pos(-1.0f, 0.98f);
    const ge::Color4B colour(200, 100, 50, 255);
    for (int i = 0; i < kQuads; ++i) {
      // Clip space is 2 units wide over 256 pixels, so one pixel is 2 / 256 and two pixels are
      // 0.015625.
      const float s = 2.0f / kTarget * 2;
      quads[i].bl = {ge::Vec3(0, 0, 0), colour, {0, 1}};
      quads[i].br = {ge::Vec3(s, 0, 0), colour, {1, 1}};
      quads[i].tl = {ge::Vec3(0, s, 0), colour, {0, 0}};
      quads[i].tr = {ge::Vec3(s, s, 0), colour, {1, 0}};
      ge::Mat4::createTranslation(pos(rnd), pos(rnd), 0, &transforms[i]);
    }
  }
};

void BM_EngineBatchedQuads(benchmark::State& state) {
  if (!setUpGL()) {
    state.SkipWithError("no GL context (set DISPLAY)");
    return;
  }
  Scene scene;
  // The renderer is given pointers to these commands, so the vector is sized once and must not be
  // reallocated between addCommand and render.
  std::vector<ge::QuadCommand> commands(kQuads);
  ge::GLProgramState* program =
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP");
  const GLuint texture = whiteTexture();
  const ge::BlendFunc blend = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
  for (auto _ : state) {
    // Reset each frame, so the draws counter reports the last frame alone and not a sum over
    // iterations.
    g_renderer->drawnBatches = 0;
    for (int i = 0; i < kQuads; ++i) {
      // All commands share order, texture, program and blend function, which is what lets
      // neighbouring quads be merged into few draws.
      commands[i].init(0, texture, program, blend, &scene.quads[i], 1, scene.transforms[i]);
      g_renderer->addCommand(&commands[i]);
    }
    g_renderer->render();
    glFinish();
  }
  state.counters["draws"] = static_cast<double>(g_renderer->drawnBatches);
}
BENCHMARK(BM_EngineBatchedQuads)->Unit(benchmark::kMicrosecond);

// The same work by hand: transform the quads into one vertex buffer, one draw.
void BM_HandWrittenQuadLoop(benchmark::State& state) {
  if (!setUpGL()) {
    state.SkipWithError("no GL context (set DISPLAY)");
    return;
  }
  Scene scene;
  ge::GLProgramState* program =
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP");
  const GLuint texture = whiteTexture();
  std::vector<ge::V3F_C4B_T2F_Quad> verts(kQuads);
  std::vector<unsigned short> indices(kQuads * 6);
  for (int i = 0; i < kQuads; ++i) {
    // Four vertices per quad, with the two triangles sharing the edge b + 1 to b + 2: quad 1 gives
    // 4, 5, 6 and 7, 6, 5. The last vertex is 39999, within 16 bits.
    const unsigned short b = static_cast<unsigned short>(i * 4);
    const unsigned short q[6] = {b, static_cast<unsigned short>(b + 1),
                                 static_cast<unsigned short>(b + 2),
                                 static_cast<unsigned short>(b + 3),
                                 static_cast<unsigned short>(b + 2),
                                 static_cast<unsigned short>(b + 1)};
    std::memcpy(&indices[i * 6], q, sizeof(q));
  }
  GLuint buffers[2];
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  // The indices are the same in every frame, so they are uploaded once, outside the timing.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, indices.size() * 2, indices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  for (auto _ : state) {
    for (int i = 0; i < kQuads; ++i) {
      // Works on a fresh copy; transforming the scene's own quads would add the translation again
      // in every iteration.
      verts[i] = scene.quads[i];
      const float* m = scene.transforms[i].m;
      for (ge::V3F_C4B_T2F* v : {&verts[i].tl, &verts[i].bl, &verts[i].tr, &verts[i].br}) {
        // All three coordinates are read before any is written, because each result depends on the
        // original x, y and z. The matrix is column-major, with the translation in m[12] to m[14].
        const float x = v->vertices.x, y = v->vertices.y, z = v->vertices.z;
        v->vertices.x = m[0] * x + m[4] * y + m[8] * z + m[12];
        v->vertices.y = m[1] * x + m[5] * y + m[9] * z + m[13];
        v->vertices.z = m[2] * x + m[6] * y + m[10] * z + m[14];
      }
    }
    ge::GL::bindTexture2D(texture);
    ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The vertices are already transformed on the CPU, so the program gets the identity matrix.
    program->apply(ge::Mat4::IDENTITY);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, verts.size() * sizeof(verts[0]), verts.data(), GL_DYNAMIC_DRAW);
    // The mask has bits 0, 1 and 2 set, for the three attributes described next.
    ge::GL::enableVertexAttribs(7);
    // A vertex takes 24 bytes: 12 of position, 4 of colour and 8 of texture coordinates, hence
    // offsets 0, 12 and 16. These calls record the array buffer bound at the time, so it must be
    // bound first. Colour bytes are normalised, 200 becoming about 0.78.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24, reinterpret_cast<void*>(12));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(16));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    // With an element buffer bound, the null pointer means offset 0 in that buffer.
    glDrawElements(GL_TRIANGLES, kQuads * 6, GL_UNSIGNED_SHORT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();
  }
  glDeleteBuffers(2, buffers);
}
BENCHMARK(BM_HandWrittenQuadLoop)->Unit(benchmark::kMicrosecond);

constexpr int kSlice = 512;

std::vector<uint16_t> slice(int seed) {
  std::vector<uint16_t> s(kSlice * kSlice);
  // The cast keeps the low 16 bits, so values wrap: with seed 1, element 9363 is 65542 and is
  // stored as 6. Slices from seeds 1 and 2 differ in every element.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint16_t>(i * 7 + seed);
  return s;
}

// A 16-bit slice per frame through the texture, as the image viewers upload it.
void BM_EngineSliceUpload(benchmark::State& state) {
  if (!setUpGL()) {
    state.SkipWithError("no GL context (set DISPLAY)");
    return;
  }
  const std::vector<uint16_t> a = slice(1), b = slice(2);
  auto* texture = new ge::Texture2D();
  int frame = 0;
  for (auto _ : state) {
    // Even frames use a and odd frames b, so no upload repeats the data already in the texture.
    const std::vector<uint16_t>& s = (frame++ & 1) ? b : a;
    // The same texture object is initialised again each frame without releasing its GL name,
    // unlike in BM_NewTexturePerSlice. At two bytes per pixel a slice is 524,288 bytes.
    texture->initWithData(s.data(), kSlice * kSlice * 2, ge::Texture2D::PixelFormat::AI88, kSlice,
                          kSlice, ge::Size(kSlice, kSlice));
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * kSlice * kSlice * 2);
  texture->release();
}
BENCHMARK(BM_EngineSliceUpload)->Unit(benchmark::kMicrosecond);

// For comparison: a new GL name for every slice (what a full re-upload costs).
void BM_NewTexturePerSlice(benchmark::State& state) {
  if (!setUpGL()) {
    state.SkipWithError("no GL context (set DISPLAY)");
    return;
  }
  const std::vector<uint16_t> a = slice(1), b = slice(2);
  auto* texture = new ge::Texture2D();
  int frame = 0;
  for (auto _ : state) {
    const std::vector<uint16_t>& s = (frame++ & 1) ? b : a;
    // Dropping the GL name first forces the next initialisation to generate a new one and allocate
    // its storage.
    texture->releaseGLTexture();
    texture->initWithData(s.data(), kSlice * kSlice * 2, ge::Texture2D::PixelFormat::AI88, kSlice,
                          kSlice, ge::Size(kSlice, kSlice));
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * kSlice * kSlice * 2);
  texture->release();
}
BENCHMARK(BM_NewTexturePerSlice)->Unit(benchmark::kMicrosecond);

void BM_BareTexSubImage2D(benchmark::State& state) {
  if (!setUpGL()) {
    state.SkipWithError("no GL context (set DISPLAY)");
    return;
  }
  const std::vector<uint16_t> a = slice(1), b = slice(2);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Storage is allocated once, before the timing; the loop only overwrites its contents, which
  // makes this the baseline for the two engine uploads.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, kSlice, kSlice, 0, GL_LUMINANCE_ALPHA,
               GL_UNSIGNED_BYTE, a.data());
  int frame = 0;
  for (auto _ : state) {
    const std::vector<uint16_t>& s = (frame++ & 1) ? b : a;
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kSlice, kSlice, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                    s.data());
    glFinish();
  }
  state.SetBytesProcessed(state.iterations() * kSlice * kSlice * 2);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  ge::GL::invalidateStateCache();
}
BENCHMARK(BM_BareTexSubImage2D)->Unit(benchmark::kMicrosecond);

}  // namespace
