#pragma once
#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/renderer/RenderTypes.h"
#include "tests/engine/renderer/RendererFixture.h"

namespace ge {
class GLProgramState;
class Renderer;
class Scheduler;
class TextureCache;
}  // namespace ge

namespace zxtest {

/// The glDrawElements calls the engine made since the last reset: their index counts.
/// The wrapper is defined in this test executable and forwards to libGL.
std::vector<int>& drawElementsCalls();

/// RendererGl plus a renderer (initGLView done), a scheduler and a texture cache, all
/// installed as the linked renderer services, and the built-in programs.
class DrawGl : public RendererGl {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// The program state of the built-in "ShaderPositionTextureColor_noMVP" (positions are
  /// used as clip coordinates: the projection is the identity).
  ge::GLProgramState* spriteState();
  /// A 1x1 RGBA texture of one colour (deleted in TearDown).
  GLuint solidTexture(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);

  ge::Renderer* renderer_ = nullptr;
  ge::Scheduler* scheduler_ = nullptr;
  ge::TextureCache* cache_ = nullptr;
};

/// Quad covering clip rectangle (x0, y0)-(x1, y1), white, texture coordinates 0..1
/// (v = 0 at the top, as sprites have them).
ge::V3F_C4B_T2F_Quad clipQuad(float x0, float y0, float x1, float y1);

}  // namespace zxtest
