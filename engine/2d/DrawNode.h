#pragma once
#include <cstdint>

#include "engine/2d/Node.h"
#include "engine/math/Color.h"
#include "engine/math/Vec2.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class PointArray;

/// One vertex of a draw node: position, colour, texture coordinates (20 bytes).
struct V2F_C4B_T2F {
  Vec2 vertices;
  Color4B colors;
  Tex2F texCoords;
};
static_assert(sizeof(V2F_C4B_T2F) == 20, "vertex layout the GL buffers expect");

/// Draws points, lines and anti-aliased filled shapes given in node space. Vertices are
/// built when a primitive is added and kept in three buffers (triangles, points, lines),
/// each drawn with one custom command per frame and uploaded only after a change.
/// GL buffers are made at the first draw. Main thread only.
class DrawNode : public Node {
 public:
  static DrawNode* create();
  ~DrawNode() override;

  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  bool init() override;

  void clear();
  const BlendFunc& getBlendFunc() const { return blendFunc_; }
  void setBlendFunc(const BlendFunc& blendFunc) { blendFunc_ = blendFunc; }
  void setLineWidth(int lineWidth) { lineWidth_ = lineWidth; }
  int getLineWidth() const { return lineWidth_; }

  void drawPoint(const Vec2& position, float pointSize, const Color4F& color);
  void drawPoints(const Vec2* positions, unsigned int numberOfPoints, const Color4F& color);
  void drawPoints(const Vec2* positions, unsigned int numberOfPoints, float pointSize,
                  const Color4F& color);

  void drawLine(const Vec2& origin, const Vec2& destination, const Color4F& color);
  void drawRect(const Vec2& origin, const Vec2& destination, const Color4F& color);
  void drawRect(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Vec2& p4,
                const Color4F& color);
  void drawPoly(const Vec2* poli, unsigned int numberOfPoints, bool closePolygon,
                const Color4F& color);
  /// segments 0 draws nothing.
  void drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                  bool drawLineToCenter, float scaleX, float scaleY, const Color4F& color);
  void drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                  bool drawLineToCenter, const Color4F& color);
  void drawQuadBezier(const Vec2& origin, const Vec2& control, const Vec2& destination,
                      unsigned int segments, const Color4F& color);
  void drawQuadraticBezier(const Vec2& origin, const Vec2& control, const Vec2& destination,
                           unsigned int segments, const Color4F& color) {
    drawQuadBezier(origin, control, destination, segments, color);
  }
  void drawCubicBezier(const Vec2& origin, const Vec2& control1, const Vec2& control2,
                       const Vec2& destination, unsigned int segments, const Color4F& color);

  /// Through the control points; out-of-range neighbours repeat the first or last point.
  void drawCardinalSpline(PointArray* config, float tension, unsigned int segments,
                          const Color4F& color);
  void drawCatmullRom(PointArray* points, unsigned int segments, const Color4F& color) {
    drawCardinalSpline(points, 0.5f, segments, color);
  }

  void drawDot(const Vec2& pos, float radius, const Color4F& color);
  void drawSegment(const Vec2& from, const Vec2& to, float radius, const Color4F& color);
  /// Every point of the outline is kept with its whole mitre; only a corner that turns
  /// exactly back on itself has none (it keeps its edge's normal), so no vertex is NaN.
  void drawPolygon(const Vec2* verts, int count, const Color4F& fillColor, float borderWidth,
                   const Color4F& borderColor);
  void drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& color);
  void drawSolidPoly(const Vec2* poli, unsigned int numberOfPoints, const Color4F& color);
  void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                       float scaleX, float scaleY, const Color4F& color);
  void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                       const Color4F& color);
  void drawTriangle(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Color4F& color);

  // Buffers, for tests and tools: vertices in use and capacities.
  int getTriangleVertexCount() const { return tri_.count; }
  int getPointVertexCount() const { return point_.count; }
  int getLineVertexCount() const { return line_.count; }
  int getTriangleCapacity() const { return tri_.capacity; }
  int getPointCapacity() const { return point_.capacity; }
  int getLineCapacity() const { return line_.capacity; }
  const V2F_C4B_T2F* getTriangleVertices() const { return tri_.data; }
  const V2F_C4B_T2F* getLineVertices() const { return line_.data; }
  const V2F_C4B_T2F* getPointVertices() const { return point_.data; }
  /// Makes room for n more triangle vertices.
  bool ensureTriangleCapacity(int n) { return ensure(tri_, n); }

 protected:
  DrawNode() = default;

 private:
  struct Buffer {
    V2F_C4B_T2F* data = nullptr;
    int capacity = 0;
    int count = 0;
    bool dirty = false;
    unsigned int vbo = 0;
    int uploadedCapacity = 0;
    CustomCommand command;
  };
  enum class Pass { Triangles, Points, Lines };

  static bool ensure(Buffer& buffer, int n);
  static void release(Buffer& buffer);
  void push(Buffer& buffer, const Vec2& position, const Color4B& color, const Tex2F& tex);
  void onDraw(Pass pass, const Mat4& transform, uint32_t flags);

  Buffer tri_, point_, line_;
  BlendFunc blendFunc_ = {1u /*GL_ONE*/, 0x0303u /*GL_ONE_MINUS_SRC_ALPHA*/};
  int lineWidth_ = 2;
};

}  // namespace ge
