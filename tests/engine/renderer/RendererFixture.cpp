/*
 * Builds and takes down the off-screen GL environment for the renderer tests, and supplies helpers
 * to make textures, draw a quad and read pixels back. SetUp initialises the render state before
 * any drawing and ends with a cleared frame buffer as the target; TearDown undoes this while the
 * context is still there. Much of the code calls GL directly, behind the engine's state cache, so
 * the cache is invalidated after such stretches to stop it from skipping a call that is needed.
 */
#include "tests/engine/renderer/RendererFixture.h"

#include <cmath>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"

namespace zxtest {

void RendererGl::SetUp() {
  GlTest::SetUp();
  // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
  // here before GL is used.
  if (HasFatalFailure()) return;
  pinLoadedLibraries();
  ge::Configuration::getInstance()->gatherGPUInfo();
  ge::RenderState::initialize();
  ge::GL::invalidateStateCache();
  ge::GL::bindVAO(0);

  glGenTextures(1, &colour_);
  glBindTexture(GL_TEXTURE_2D, colour_);
  // Null data allocates storage with undefined contents; the clear() at the end of SetUp gives the
  // pixels their first known value.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
  ASSERT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
  glViewport(0, 0, kSize, kSize);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glBindTexture(GL_TEXTURE_2D, 0);
  ge::GL::invalidateStateCache();
  clear();
}

void RendererGl::TearDown() {
  // Pooled objects are released first, while the render state and the GL context they may use
  // still exist.
  drainPool();
  for (GLuint texture : textures_) ge::GL::deleteTexture(texture);
  textures_.clear();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (colour_) glDeleteTextures(1, &colour_);
  fbo_ = colour_ = 0;
  ge::GL::enableVertexAttribs(0);
  ge::GL::useProgram(0);
  ge::RenderState::finalize();
  ge::GL::invalidateStateCache();
}

GLuint RendererGl::makeTexture(int width, int height, const std::vector<uint8_t>& rgba,
                               GLenum format) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Rows are tightly packed. With the default alignment of 4, a row of three RGB texels would be
  // read as 12 bytes instead of 9.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format,
               GL_UNSIGNED_BYTE, rgba.data());
  // The default minifying filter needs mipmaps; with the single level uploaded here the texture
  // would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The binds above went around the state cache.
  ge::GL::invalidateStateCache();
  textures_.push_back(texture);
  return texture;
}

void RendererGl::clear() {
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
}

// GL counts rows from the bottom, so (0, 0) is the bottom left pixel.
Pixel RendererGl::pixel(int x, int y) {
  uint8_t p[4] = {};
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  return {p[0], p[1], p[2], p[3]};
}

std::vector<TestVertex> fullQuad(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return {
      {-1, -1, 0, r, g, b, a, 0, 0, 0, 0, 1},
      {1, -1, 0, r, g, b, a, 1, 0, 0, 0, 1},
      {-1, 1, 0, r, g, b, a, 0, 1, 0, 0, 1},
      {1, 1, 0, r, g, b, a, 1, 1, 0, 0, 1},
  };
}

void drawQuad(const std::vector<TestVertex>& quad, GLenum mode) {
  const GLsizei stride = sizeof(TestVertex);
  const auto* base = reinterpret_cast<const uint8_t*>(quad.data());
  // Bit n enables location n, so the mask is 0x47 for locations 0, 1, 2 and 6.
  ge::GL::enableVertexAttribs((1u << 0) | (1u << 1) | (1u << 2) | (1u << 6));
  // With no buffer bound, the pointers below are client memory addresses rather than buffer
  // offsets. The quad must stay alive until glDrawArrays returns.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, base + offsetof(TestVertex, x));
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + offsetof(TestVertex, r));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, base + offsetof(TestVertex, u));
  glVertexAttribPointer(6, 3, GL_FLOAT, GL_FALSE, stride, base + offsetof(TestVertex, nx));
  glDrawArrays(mode, 0, static_cast<GLsizei>(quad.size()));
}

void drainPool() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

// Clamps first, then rounds halves upward: 0.5 gives 127.5 and so 128, and 1.7 gives 255.
int toByte(float value) {
  if (value < 0) value = 0;
  if (value > 1) value = 1;
  return static_cast<int>(std::lround(value * 255.0f));
}

}  // namespace zxtest
