/*
 * Draws simple shapes immediately through one shared uniform-colour program. The shape functions
 * gather vertices in client memory and hand them to draw(), where begin() prepares program,
 * uniforms and attribute state, glDrawArrays runs, and count() reports the work to the linked
 * renderer. Colour and point size are file-level state that holds until the next setter call.
 * begin() calls init() itself, so no set-up call is needed, and a draw after free() fetches the
 * program again.
 */
#include "engine/renderer/DrawPrimitives.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"

namespace ge {
namespace DrawPrimitives {
namespace {

bool s_initialized = false;
GLProgram* s_shader = nullptr;
int s_colorLocation = -1;
int s_pointSizeLocation = -1;
Color4F s_color(1.0f, 1.0f, 1.0f, 1.0f);
float s_pointSize = 1.0f;

void count(unsigned int vertices) {
  // Drawing also works with no renderer linked; the statistics are then skipped.
  if (Renderer* renderer = linkedRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(vertices);
  }
}

// Steps 1-5 of every draw; false when the program is missing.
bool begin(const Color4F& color, bool points) {
  // Cheap once set up; until the program is found, every draw tries again here.
  init();
  if (!s_shader) return false;
  GL::enableVertexAttribs(1u << GLProgram::VERTEX_ATTRIB_POSITION);
  // Uniform values go to the program in use, so it has to be made current before they are set.
  s_shader->use();
  s_shader->setUniformsForBuiltins();
  const float c[4] = {color.r, color.g, color.b, color.a};
  s_shader->setUniformLocationWith4fv(s_colorLocation, c, 1);
  if (points) s_shader->setUniformLocationWith1f(s_pointSizeLocation, s_pointSize);
  // With no buffer bound, glVertexAttribPointer takes its last argument as a client memory
  // address; with one bound it would be read as an offset into that buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

// Also with n = 0: the call is made and counted like any other.
void draw(GLenum mode, const Vec2* vertices, unsigned int n, const Color4F& color,
          bool points = false) {
  if (!begin(color, points)) return;
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 0, vertices);
  // GL has read the client array by the time this returns, so callers may free their vertices or
  // let them go out of scope right after draw().
  glDrawArrays(mode, 0, static_cast<GLsizei>(n));
  count(n);
}

// Circle vertices for i = 0..segments, then the centre; null when out of memory. With no
// segments the step is 2 pi / 0 and the one vertex is NaN, which rasterises nothing.
Vec2* circleVertices(const Vec2& center, float radius, float angle, unsigned int segments,
                     float scaleX, float scaleY) {
  // segments + 1 points on the ring plus the centre: 4 segments need 6 entries.
  auto* v = static_cast<Vec2*>(std::calloc(segments + 2, sizeof(Vec2)));
  if (!v) return nullptr;
  const float step = segments ? 2.0f * static_cast<float>(M_PI) / segments
                              : std::numeric_limits<float>::quiet_NaN();
  // The range includes i = segments, a full turn past i = 0, so the last ring point falls on the
  // first and a line strip closes without an extra vertex.
  for (unsigned int i = 0; i <= segments; ++i) {
    const float rads = step * i + angle;
    v[i].x = radius * std::cos(rads) * scaleX + center.x;
    v[i].y = radius * std::sin(rads) * scaleY + center.y;
  }
  v[segments + 1] = center;
  return v;
}

// Blends four neighbouring control points. At t = 0 the weights are 0, 1, 0, 0 and at t = 1 they
// are 0, 0, 1, 0, so the curve runs from p1 to p2, while p0 and p3 only shape its bend. A tension
// of 1 makes s zero and drops the outer points altogether.
Vec2 cardinalSplineAt(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& p3,
                      float tension, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float s = (1 - tension) / 2;
  const float b1 = s * ((-t3 + (2 * t2)) - t);
  const float b2 = s * (-t3 + t2) + (2 * t3 - 3 * t2 + 1);
  const float b3 = s * (t3 - 2 * t2 + t) + (-2 * t3 + 3 * t2);
  const float b4 = s * (t3 - t2);
  return Vec2(p0.x * b1 + p1.x * b2 + p2.x * b3 + p3.x * b4,
              p0.y * b1 + p1.y * b2 + p2.y * b3 + p3.y * b4);
}

}  // namespace

void init() {
  if (s_initialized) return;
  GLProgramCache* cache = GLProgramCache::getInstance();
  s_shader = cache ? cache->getGLProgram("ShaderPosition_uColor") : nullptr;
  // s_initialized stays false here, so a program added to the cache later is still picked up.
  if (!s_shader) return;
  // Holds a reference of its own, which free() gives back, so the pointer stays valid whatever the
  // cache does with its reference.
  s_shader->retain();
  s_colorLocation = s_shader->getUniformLocation("u_color");
  s_pointSizeLocation = s_shader->getUniformLocation("u_pointSize");
  s_initialized = true;
}

void free() {
  if (s_shader) s_shader->release();
  s_shader = nullptr;
  s_initialized = false;
}

void drawPoint(const Vec2& point) { draw(GL_POINTS, &point, 1, s_color, true); }

void drawPoints(const Vec2* points, unsigned int numberOfPoints) {
  draw(GL_POINTS, points, numberOfPoints, s_color, true);
}

void drawLine(const Vec2& origin, const Vec2& destination) {
  const Vec2 vertices[2] = {origin, destination};
  draw(GL_LINES, vertices, 2, s_color);
}

void drawRect(const Vec2& origin, const Vec2& destination) {
  // Four separate line draws, so one rectangle counts as four batches and eight vertices.
  drawLine(Vec2(origin.x, origin.y), Vec2(destination.x, origin.y));
  drawLine(Vec2(destination.x, origin.y), Vec2(destination.x, destination.y));
  drawLine(Vec2(destination.x, destination.y), Vec2(origin.x, destination.y));
  drawLine(Vec2(origin.x, destination.y), Vec2(origin.x, origin.y));
}

void drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& color) {
  // The corners go round the perimeter, as the triangle fan needs; listing them row by row would
  // make the two triangles overlap.
  const Vec2 vertices[4] = {origin, Vec2(destination.x, origin.y), destination,
                            Vec2(origin.x, destination.y)};
  drawSolidPoly(vertices, 4, color);
}

void drawPoly(const Vec2* vertices, unsigned int numOfVertices, bool closePolygon) {
  draw(closePolygon ? GL_LINE_LOOP : GL_LINE_STRIP, vertices, numOfVertices, s_color);
}

void drawSolidPoly(const Vec2* poli, unsigned int numberOfPoints, const Color4F& color) {
  draw(GL_TRIANGLE_FAN, poli, numberOfPoints, color);
}

void drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                bool drawLineToCenter, float scaleX, float scaleY) {
  // No segments: the line to the centre would start at a NaN point.
  if (!segments && drawLineToCenter) return;
  Vec2* v = circleVertices(center, radius, angle, segments, scaleX, scaleY);
  if (!v) return;
  // The centre sits right behind the ring, so one more vertex adds the closing line to it: with 4
  // segments, 6 vertices instead of 5.
  draw(GL_LINE_STRIP, v, segments + (drawLineToCenter ? 2 : 1), s_color);
  // The std:: is needed: a plain free would find this namespace's own free(), which takes no
  // argument.
  std::free(v);
}

void drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                bool drawLineToCenter) {
  drawCircle(center, radius, angle, segments, drawLineToCenter, 1.0f, 1.0f);
}

void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                     float scaleX, float scaleY) {
  Vec2* v = circleVertices(center, radius, angle, segments, scaleX, scaleY);
  if (!v) return;
  // The fan starts from the first ring point and leaves the centre unused; that fills the shape
  // because a circle, even a scaled one, is convex.
  draw(GL_TRIANGLE_FAN, v, segments + 1, s_color);
  std::free(v);
}

void drawSolidCircle(const Vec2& center, float radius, float angle, unsigned int segments) {
  drawSolidCircle(center, radius, angle, segments, 1.0f, 1.0f);
}

void drawQuadBezier(const Vec2& origin, const Vec2& control, const Vec2& destination,
                    unsigned int segments) {
  std::vector<Vec2> v(segments + 1);
  float t = 0.0f;
  // With 0 segments the loop is skipped, so 1.0f / segments is not evaluated and only the
  // destination is drawn.
  for (unsigned int i = 0; i < segments; ++i) {
    const float u = 1 - t;
    v[i].x = u * u * origin.x + 2.0f * u * t * control.x + t * t * destination.x;
    v[i].y = u * u * origin.y + 2.0f * u * t * control.y + t * t * destination.y;
    t += 1.0f / segments;
  }
  // t is a running sum and gathers rounding error, so the end point is set exactly instead of
  // being computed.
  v[segments] = destination;
  draw(GL_LINE_STRIP, v.data(), segments + 1, s_color);
}

void drawCubicBezier(const Vec2& origin, const Vec2& control1, const Vec2& control2,
                     const Vec2& destination, unsigned int segments) {
  std::vector<Vec2> v(segments + 1);
  float t = 0.0f;
  for (unsigned int i = 0; i < segments; ++i) {
    const float u = 1 - t;
    v[i].x = u * u * u * origin.x + 3.0f * u * u * t * control1.x + 3.0f * u * t * t * control2.x +
             t * t * t * destination.x;
    v[i].y = u * u * u * origin.y + 3.0f * u * u * t * control1.y + 3.0f * u * t * t * control2.y +
             t * t * t * destination.y;
    t += 1.0f / segments;
  }
  v[segments] = destination;
  draw(GL_LINE_STRIP, v.data(), segments + 1, s_color);
}

void drawCardinalSpline(const std::vector<Vec2>& config, float tension, unsigned int segments) {
  // 0 segments would read a point at 0 / 0, an empty array a point before its first.
  if (!segments || config.empty()) return;
  const int n = static_cast<int>(config.size());
  // Clamping repeats the end points, which gives the first and last stretch the outer neighbours
  // they lack.
  auto at = [&](int i) { return config[std::min(std::max(i, 0), n - 1)]; };
  std::vector<Vec2> v(segments + 1);
  for (unsigned int i = 0; i <= segments; ++i) {
    const float dt = static_cast<float>(i) / segments;
    int p;
    float lt;
    // floor(dt * n) would give n here, one past the last point, so the end is handled separately;
    // p + 1 clamps back to n - 1 and the curve finishes on the last point.
    if (dt == 1) {
      p = n - 1;
      lt = 1;
    } else {
      // p is the control point before the sample and lt the fraction of the way to the next. With
      // n = 4 and 8 segments, i = 3 gives dt = 0.375, p = 1 and lt = (0.375 - 0.25) * 4 = 0.5.
      p = static_cast<int>(std::floor(dt * n));
      lt = (dt - static_cast<float>(p) / n) * n;
    }
    v[i] = cardinalSplineAt(at(p - 1), at(p), at(p + 1), at(p + 2), tension, lt);
  }
  draw(GL_LINE_STRIP, v.data(), segments + 1, s_color);
}

void drawCatmullRom(const std::vector<Vec2>& points, unsigned int segments) {
  drawCardinalSpline(points, 0.5f, segments);
}

void setDrawColor4F(float r, float g, float b, float a) { s_color = Color4F(r, g, b, a); }

void setDrawColor4B(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  s_color = Color4F(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

// The scale factor is applied when the size is set, so a later change of the factor does not alter
// the stored size.
void setPointSize(float pointSize) { s_pointSize = pointSize * linkedContentScaleFactor(); }

Color4F TEST_drawColor() { return s_color; }

}  // namespace DrawPrimitives
}  // namespace ge
