#pragma once
#include <DebugDraw.h>

#include <cstdint>
#include <vector>

#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/RenderState.h"

namespace ge {

class GLProgram;
class Mat4;
class Renderer;

/// Collects what Detour's debug utilities draw in a frame (one vertex array, one range per
/// begin/end pair with its own primitive, line width and depth-write setting) and draws the
/// ranges through the render queue as one transparent 3D command with its own state block
/// (back faces culled, depth test, alpha blending), left bound after the draw. Quads become
/// two triangles each. Main thread only; the GL buffer is made at the first draw.
class NavMeshDebugDraw : public duDebugDraw {
 public:
  struct V3F_C4F {
    float x, y, z, pad;
    float r, g, b, a;
  };
  struct Primitive {
    unsigned int type = 0;  // GL_POINTS, GL_LINES or GL_TRIANGLES
    bool depthMask = true;
    uint32_t start = 0;
    uint32_t end = 0;
    float size = 1.0f;
  };

  NavMeshDebugDraw();
  ~NavMeshDebugDraw() override;

  void depthMask(bool state) override { currentDepthMask_ = state; }
  void texture(bool) override {}
  void begin(duDebugDrawPrimitives prim, float size = 1.0f) override;
  void vertex(const float* pos, unsigned int color) override;
  void vertex(float x, float y, float z, unsigned int color) override;
  void vertex(const float* pos, unsigned int color, const float* uv) override;
  void vertex(float x, float y, float z, unsigned int color, float u, float v) override;
  void end() override;

  /// Drops the frame's vertices and finished primitives, and closes an open primitive.
  void clear();
  void draw(Renderer* renderer);

  const std::vector<V3F_C4F>& vertices() const { return vertices_; }
  const std::vector<Primitive>& primitives() const { return primitives_; }
  bool hasOpenPrimitive() const { return open_; }
  /// The line widths and depth-write settings the last draw applied, in primitive order.
  const std::vector<float>& appliedLineWidths() const { return appliedWidths_; }

 private:
  void onDraw(const Mat4& transform, uint32_t flags);
  void pushVertex(float x, float y, float z, unsigned int color);

  std::vector<V3F_C4F> vertices_;
  std::vector<Primitive> primitives_;
  Primitive current_;
  bool open_ = false;
  bool quads_ = false;  // the open primitive takes quads
  GLProgram* program_ = nullptr;
  CustomCommand customCommand_;
  Renderer* renderer_ = nullptr;
  bool currentDepthMask_ = true;
  unsigned int vbo_ = 0;
  bool dirtyBuffer_ = true;
  RenderState::StateBlock* stateBlock_ = nullptr;  // retained: cull, depth and blend
  std::vector<float> appliedWidths_;
};

}  // namespace ge
