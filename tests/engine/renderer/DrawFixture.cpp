/*
 * Builds the engine services a drawing test needs on top of the GL fixture and takes them down
 * again in dependency order. SetUp creates the objects and then links them; TearDown releases
 * them, clears the links and destroys the program caches before the base fixture goes. The
 * glDrawElements wrapper at the end feeds the list that SetUp empties for each test.
 */
#include "tests/engine/renderer/DrawFixture.h"

#include <dlfcn.h>

#include "engine/base/Scheduler.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextureCache.h"

namespace zxtest {
namespace {

ge::Renderer* s_renderer = nullptr;
ge::Scheduler* s_scheduler = nullptr;
ge::TextureCache* s_cache = nullptr;

}  // namespace

std::vector<int>& drawElementsCalls() {
  static std::vector<int> calls;
  return calls;
}

void DrawGl::SetUp() {
  RendererGl::SetUp();
  // A fatal failure in the base SetUp only returns from that function, so it has to be checked
  // here before anything is built on it.
  if (HasFatalFailure()) return;
  pinLoadedLibraries();
  renderer_ = new ge::Renderer();
  renderer_->initGLView();
  scheduler_ = new ge::Scheduler();
  cache_ = new ge::TextureCache(scheduler_);
  s_renderer = renderer_;
  s_scheduler = scheduler_;
  s_cache = cache_;
  ge::setLinkedRenderer(s_renderer);
  ge::setLinkedScheduler(s_scheduler);
  ge::setLinkedTextureCache(s_cache);
  drawElementsCalls().clear();
}

void DrawGl::TearDown() {
  pinLoadedLibraries();
  drainPool();
  // cache_ is still null when SetUp returned early. Otherwise the cache goes before the scheduler
  // it was constructed with.
  if (cache_) {
    cache_->waitForQuit();
    cache_->release();
  }
  drainPool();
  if (scheduler_) scheduler_->release();
  delete renderer_;
  cache_ = nullptr;
  scheduler_ = nullptr;
  renderer_ = nullptr;
  ge::setLinkedRenderer(nullptr);
  ge::setLinkedTextureCache(nullptr);
  ge::setLinkedScheduler(nullptr);
  ge::setRenderCameras(nullptr);
  ge::GLProgramStateCache::destroyInstance();
  ge::GLProgramCache::destroyInstance();
  RendererGl::TearDown();
}

ge::GLProgramState* DrawGl::spriteState() {
  return ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTextureColor_noMVP");
}

GLuint DrawGl::solidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return makeTexture(1, 1, {r, g, b, a});
}

ge::V3F_C4B_T2F_Quad clipQuad(float x0, float y0, float x1, float y1) {
  ge::V3F_C4B_T2F_Quad q;
  const ge::Color4B white(255, 255, 255, 255);
  q.tl = {ge::Vec3(x0, y1, 0), white, {0, 0}};
  q.bl = {ge::Vec3(x0, y0, 0), white, {0, 1}};
  q.tr = {ge::Vec3(x1, y1, 0), white, {1, 0}};
  q.br = {ge::Vec3(x1, y0, 0), white, {1, 1}};
  return q;
}

}  // namespace zxtest

extern "C" void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  using Fn = void (*)(GLenum, GLsizei, GLenum, const void*);
  // RTLD_NEXT finds the next definition after this executable's own, so the wrapper does not call
  // itself; the static keeps the lookup to one.
  static Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glDrawElements"));
  zxtest::drawElementsCalls().push_back(count);
  fn(mode, count, type, indices);
}
