#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <vector>

#include "tests/support/GLTestContext.h"

namespace ge {
class GLProgram;
}

namespace zxtest {

/// One RGBA pixel read back from the frame buffer.
struct Pixel {
  int r, g, b, a;
};

/// Context current, configuration filled from the driver, default render state block made,
/// state cache forgotten, and a small RGBA8 frame buffer bound as the draw target.
class RendererGl : public GlTest {
 protected:
  static constexpr int kSize = 16;

  void SetUp() override;
  void TearDown() override;

  /// A 2D texture with nearest filtering and clamping; rgba holds width x height texels,
  /// bottom row first. Deleted in TearDown.
  GLuint makeTexture(int width, int height, const std::vector<uint8_t>& rgba,
                     GLenum format = GL_RGBA);
  /// Clears the frame buffer to transparent black.
  void clear();
  Pixel pixel(int x, int y);

  GLuint fbo_ = 0;
  GLuint colour_ = 0;
  std::vector<GLuint> textures_;
};

/// Position, colour, texture coordinate, normal of one vertex of a test quad.
struct TestVertex {
  float x, y, z;
  uint8_t r, g, b, a;
  float u, v;
  float nx, ny, nz;
};

/// The four corners of a quad covering clip space (-1..1), one colour, texture
/// coordinates 0..1 (bottom left 0,0), normal +z.
std::vector<TestVertex> fullQuad(uint8_t r = 255, uint8_t g = 255, uint8_t b = 255,
                                 uint8_t a = 255);

/// Feeds the quad from client memory to the attribute locations of the engine (position
/// 0, colour 1, texture coordinate 2, normal 6) and draws it as a triangle strip with the
/// program, which must be current.
void drawQuad(const std::vector<TestVertex>& quad, GLenum mode = GL_TRIANGLE_STRIP);

/// Releases what the main thread's autorelease pool holds (as the end of a frame does).
void drainPool();

/// Byte value the GL stores for a float colour component (within rounding).
int toByte(float value);

}  // namespace zxtest
