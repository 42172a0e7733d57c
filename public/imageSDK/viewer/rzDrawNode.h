#pragma once
#include <cstdint>

#include "engine/2d/ClippingProtocol.h"
#include "engine/2d/Node.h"
#include "engine/math/Color.h"
#include "engine/math/Vec3.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace rzImageSDK {

/// One vertex: world position, colour bytes, texture coordinates (points keep their size in
/// u). 24 bytes, the layout handed to GL.
struct rzDrawVertex {
  ge::Vec3 position;
  ge::Color4B color;
  float u, v;
};
static_assert(sizeof(rzDrawVertex) == 24, "vertex layout the GL buffers expect");

/// Immediate-mode points, lines and triangles in 3D world coordinates, clipped to the
/// scissor rectangle of ClippingProtocol, with a line width and optional dashed lines.
/// Primitives accumulate until clear; each non-empty buffer is one draw call. It is drawn
/// only by the camera of the render window it is an actor node of.
///
/// Main thread only; the draw steps run in the renderer's pass on the same thread.
class rzDrawNode : public ge::Node, public ge::ClippingProtocol {
 public:
  /// Autoreleased; null when init fails.
  static rzDrawNode* create();
  ~rzDrawNode() override;

  bool init() override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;

  /// Empties every buffer and sets the line width back to 4; dashing stays.
  void clear();
  /// Dashed lines from now on.
  void setStipple() { stipple_ = true; }
  bool isStippled() const { return stipple_; }
  void setLineWidth(int width) { lineWidth_ = width; }
  int getLineWidth() const { return lineWidth_; }
  void setBlendFunc(const ge::BlendFunc& blend) { blendFunc_ = blend; }
  const ge::BlendFunc& getBlendFunc() const { return blendFunc_; }

  void drawPoint(const ge::Vec3& position, const ge::Color4F& color, float size);
  void drawPoints(const ge::Vec3* points, unsigned count, const ge::Color4F& color,
                  float size = 1.0f);
  void drawLine(const ge::Vec3& from, const ge::Vec3& to, const ge::Color4F& color);
  /// Segments between consecutive points, and last to first when closed.
  void drawPoly(const ge::Vec3* points, unsigned count, bool closed, const ge::Color4F& color);
  /// segments + 1 points centre + axis1 (r sx cos t) + axis2 (r sy sin t), closed; with
  /// lineToCenter the centre is the last point.
  void drawCircle(const ge::Vec3& centre, const ge::Vec3& axis1, const ge::Vec3& axis2,
                  unsigned segments, bool lineToCenter, float radius, float startAngle,
                  float scaleX, float scaleY, const ge::Color4F& color);
  void drawCircle(const ge::Vec3& centre, const ge::Vec3& axis1, const ge::Vec3& axis2,
                  unsigned segments, bool lineToCenter, float radius, float startAngle,
                  const ge::Color4F& color) {
    drawCircle(centre, axis1, axis2, segments, lineToCenter, radius, startAngle, 1, 1, color);
  }
  void drawQuadBezier(const ge::Vec3& origin, const ge::Vec3& control, const ge::Vec3& destination,
                      unsigned segments, const ge::Color4F& color);
  void drawCubicBezier(const ge::Vec3& origin, const ge::Vec3& control1, const ge::Vec3& control2,
                       const ge::Vec3& destination, unsigned segments, const ge::Color4F& color);
  void drawRect(const ge::Vec3& p1, const ge::Vec3& p2, const ge::Vec3& p3, const ge::Vec3& p4,
                const ge::Color4F& color);
  /// A fan of count - 2 triangles.
  void drawSolidPoly(const ge::Vec3* points, unsigned count, const ge::Color4F& color);
  void drawPolygon(const ge::Vec3* points, unsigned count, const ge::Color4F& color) {
    drawSolidPoly(points, count, color);
  }
  void drawSolidCircle(const ge::Vec3& centre, const ge::Vec3& axis1, const ge::Vec3& axis2,
                       unsigned segments, const ge::Color4F& color, float radius, float startAngle,
                       float scaleX, float scaleY);
  void drawSolidCircle(const ge::Vec3& centre, const ge::Vec3& axis1, const ge::Vec3& axis2,
                       unsigned segments, const ge::Color4F& color, float radius,
                       float startAngle) {
    drawSolidCircle(centre, axis1, axis2, segments, color, radius, startAngle, 1, 1);
  }
  void drawTriangle(const ge::Vec3& p1, const ge::Vec3& p2, const ge::Vec3& p3,
                    const ge::Color4F& color);

  // For tests and tools.
  int getTriangleVertexCount() const { return tri_.count; }
  int getPointVertexCount() const { return point_.count; }
  int getLineVertexCount() const { return line_.count; }
  int getTriangleCapacity() const { return tri_.capacity; }
  int getPointCapacity() const { return point_.capacity; }
  int getLineCapacity() const { return line_.capacity; }
  const rzDrawVertex* getLineVertices() const { return line_.data; }
  const rzDrawVertex* getPointVertices() const { return point_.data; }
  const rzDrawVertex* getTriangleVertices() const { return tri_.data; }
  /// The GL names of the triangle, point and line buffers, then of their vertex-array
  /// objects (0 until the buffer is first drawn, or without shareable ones).
  void TEST_glObjects(unsigned out[6]) const {
    const Buffer* buffers[3] = {&tri_, &point_, &line_};
    for (int i = 0; i < 3; ++i) out[i] = buffers[i]->vbo, out[3 + i] = buffers[i]->vao;
  }

 protected:
  rzDrawNode() = default;

 private:
  struct Buffer {
    rzDrawVertex* data = nullptr;
    int capacity = 0;
    int count = 0;
    bool dirty = true;
    unsigned vbo = 0;
    unsigned vao = 0;  // with shareable vertex-array objects
    ge::CustomCommand command;
  };
  enum class Pass { Triangles, Points, Lines };

  static bool reserve(Buffer& buffer, int n);
  static void push(Buffer& buffer, const ge::Vec3& position, const ge::Color4B& color,
                   float u = 0.0f);
  void onDraw(Pass pass, const ge::Mat4& transform);

  Buffer tri_, point_, line_;
  ge::BlendFunc blendFunc_ = {1u /*GL_ONE*/, 0x0303u /*GL_ONE_MINUS_SRC_ALPHA*/};
  int lineWidth_ = 4;
  bool stipple_ = false;
};

}  // namespace rzImageSDK
