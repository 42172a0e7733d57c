#pragma once
#include <vector>

#include "engine/math/Color.h"
#include "engine/math/Vec2.h"

namespace ge {

/// Immediate drawing of points, lines, polygons, circles and curves with one shared colour
/// and point size, outside the render queue: call them from a custom command's function.
/// Each call is one GL draw with the built-in "ShaderPosition_uColor" program and counts
/// one draw call and its vertices on the linked renderer. Main thread only.
namespace DrawPrimitives {

void init();
/// Releases the shared program; the next draw sets it up again.
void free();

void drawPoint(const Vec2& point);
void drawPoints(const Vec2* points, unsigned int numberOfPoints);
void drawLine(const Vec2& origin, const Vec2& destination);
void drawRect(const Vec2& origin, const Vec2& destination);
void drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& color);
void drawPoly(const Vec2* vertices, unsigned int numOfVertices, bool closePolygon);
void drawSolidPoly(const Vec2* poli, unsigned int numberOfPoints, const Color4F& color);
void drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                bool drawLineToCenter, float scaleX, float scaleY);
void drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                bool drawLineToCenter);
void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                     float scaleX, float scaleY);
void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned int segments);
void drawQuadBezier(const Vec2& origin, const Vec2& control, const Vec2& destination,
                    unsigned int segments);
void drawCubicBezier(const Vec2& origin, const Vec2& control1, const Vec2& control2,
                     const Vec2& destination, unsigned int segments);
/// Control points in order; indices outside the array are clamped to its ends.
void drawCardinalSpline(const std::vector<Vec2>& config, float tension, unsigned int segments);
void drawCatmullRom(const std::vector<Vec2>& points, unsigned int segments);

void setDrawColor4F(float r, float g, float b, float a);
void setDrawColor4B(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
/// Multiplied by the content scale factor.
void setPointSize(float pointSize);

/// The current colour (for tests and diagnostics).
Color4F TEST_drawColor();

}  // namespace DrawPrimitives
}  // namespace ge
