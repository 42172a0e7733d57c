/*
 * Collects shapes as coloured vertices in three growing arrays, for triangles, points and lines,
 * and draws each non-empty array with a single GL call. Shape methods reserve room with ensure(),
 * write with push() and mark the array dirty; outlined curves and circles are first reduced to
 * points for drawPoly(), filled rectangles and circles to points for drawPolygon(). draw() queues
 * one command per array, and onDraw() uploads changed data when that command runs. Shapes stay and
 * are drawn again each frame until clear().
 */
#include "engine/2d/DrawNode.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/2d/PointArray.h"
#include "engine/2d/SceneGraph.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace ge {

namespace {

constexpr float kTwoPi = 6.2831855f;

// Truncates rather than rounds: 0.5 gives 127.5 and is stored as 127. Channels are expected within
// 0 to 1.
Color4B toBytes(const Color4F& c) {
  auto b = [](float v) { return static_cast<uint8_t>(static_cast<int>(v * 255)); };
  return Color4B(b(c.r), b(c.g), b(c.b), b(c.a));
}

// A quarter turn counter-clockwise: (1, 0) becomes (0, 1).
Vec2 perp(const Vec2& v) { return Vec2(-v.y, v.x); }

// A zero vector stays zero instead of dividing by zero, so coincident points give no direction.
Vec2 normalized(const Vec2& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y);
  return length > 0.0f ? Vec2(v.x / length, v.y / length) : Vec2(0, 0);
}

float dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }

}  // namespace

DrawNode* DrawNode::create() {
  auto* node = new DrawNode();
  if (node->init()) return static_cast<DrawNode*>(node->autorelease());
  delete node;
  return nullptr;
}

DrawNode::~DrawNode() {
  release(tri_);
  release(point_);
  release(line_);
}

// The array comes from realloc(), hence free(). A buffer that was never drawn has no GL name to
// delete.
void DrawNode::release(Buffer& buffer) {
  free(buffer.data);
  buffer.data = nullptr;
  if (buffer.vbo != 0) glDeleteBuffers(1, &buffer.vbo);
  buffer.vbo = 0;
}

bool DrawNode::init() {
  // Premultiplied blending: the source colour is added without being scaled by its alpha.
  blendFunc_ = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionLengthTexureColor]));
  if (!ensure(tri_, 512) || !ensure(point_, 64) || !ensure(line_, 256)) return false;
  tri_.dirty = point_.dirty = line_.dirty = true;
  return true;
}

// Makes room for n more vertices by at least doubling the array. With capacity 512 and 510 in use,
// 6 more give 512 + 512 = 1024, while 2000 more give 2512. On false nothing has changed, so
// callers simply drop the shape. May move the array, so no pointer into it may be kept across a
// call.
bool DrawNode::ensure(Buffer& buffer, int n) {
  if (n < 0) return false;
  if (static_cast<int64_t>(buffer.count) + n <= buffer.capacity) return true;
  const int64_t capacity = static_cast<int64_t>(buffer.capacity) + std::max(buffer.capacity, n);
  // Caps the array at 67,108,864 vertices, which keeps the narrowing to int below lossless.
  if (capacity > (int64_t(1) << 26)) return false;
  auto* data = static_cast<V2F_C4B_T2F*>(
      realloc(buffer.data, static_cast<size_t>(capacity) * sizeof(V2F_C4B_T2F)));
  if (data == nullptr) return false;  // the old vertices stay
  // Clears the new part because onDraw() uploads the full capacity, including vertices not written
  // yet.
  memset(data + buffer.capacity, 0,
         static_cast<size_t>(capacity - buffer.capacity) * sizeof(V2F_C4B_T2F));
  buffer.data = data;
  buffer.capacity = static_cast<int>(capacity);
  return true;
}

// Does not check for room; the caller must have reserved it with ensure().
void DrawNode::push(Buffer& buffer, const Vec2& position, const Color4B& color,
                    const Tex2F& tex) {
  V2F_C4B_T2F& v = buffer.data[buffer.count++];
  v.vertices = position;
  v.colors = color;
  v.texCoords = tex;
}

// Only the counts are reset; the arrays and GL buffers are kept for the next shapes.
void DrawNode::clear() {
  tri_.count = point_.count = line_.count = 0;
  tri_.dirty = point_.dirty = line_.dirty = true;
}

// ---- points and lines ------------------------------------------------------------------

void DrawNode::drawPoint(const Vec2& position, float pointSize, const Color4F& color) {
  if (!ensure(point_, 1)) return;
  // A point has no texture, so its size travels in the first texture coordinate.
  push(point_, position, toBytes(color), {pointSize, 0});
  point_.dirty = true;
}

void DrawNode::drawPoints(const Vec2* positions, unsigned int n, const Color4F& color) {
  drawPoints(positions, n, 1.0f, color);
}

void DrawNode::drawPoints(const Vec2* positions, unsigned int n, float pointSize,
                          const Color4F& color) {
  // The limit is tested before the cast to int. Room is reserved for the whole set at once, so
  // either all points are added or none.
  if (n == 0 || n > (1u << 24) || !ensure(point_, static_cast<int>(n))) return;
  const Color4B c = toBytes(color);
  for (unsigned int i = 0; i < n; ++i) push(point_, positions[i], c, {pointSize, 0});
  point_.dirty = true;
}

void DrawNode::drawLine(const Vec2& origin, const Vec2& destination, const Color4F& color) {
  if (!ensure(line_, 2)) return;
  const Color4B c = toBytes(color);
  push(line_, origin, c, {0, 0});
  push(line_, destination, c, {0, 0});
  line_.dirty = true;
}

void DrawNode::drawRect(const Vec2& o, const Vec2& d, const Color4F& color) {
  drawLine(Vec2(o.x, o.y), Vec2(d.x, o.y), color);
  drawLine(Vec2(d.x, o.y), Vec2(d.x, d.y), color);
  drawLine(Vec2(d.x, d.y), Vec2(o.x, d.y), color);
  drawLine(Vec2(o.x, d.y), Vec2(o.x, o.y), color);
}

void DrawNode::drawRect(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Vec2& p4,
                        const Color4F& color) {
  drawLine(p1, p2, color);
  drawLine(p2, p3, color);
  drawLine(p3, p4, color);
  drawLine(p4, p1, color);
}

// Lines are stored as independent pairs, so inner points appear twice: 4 points take 8 vertices
// when closed and 6 when open. A single open point needs 0 vertices and adds nothing.
void DrawNode::drawPoly(const Vec2* poli, unsigned int n, bool closePolygon,
                        const Color4F& color) {
  if (n == 0 || n > (1u << 24)) return;
  const int vertices = closePolygon ? 2 * static_cast<int>(n) : 2 * static_cast<int>(n) - 2;
  if (vertices <= 0 || !ensure(line_, vertices)) return;
  const Color4B c = toBytes(color);
  for (unsigned int i = 0; i + 1 < n; ++i) {
    push(line_, poli[i], c, {0, 0});
    push(line_, poli[i + 1], c, {0, 0});
  }
  if (closePolygon) {
    push(line_, poli[n - 1], c, {0, 0});
    push(line_, poli[0], c, {0, 0});
  }
  line_.dirty = true;
}

// Walks one full turn from angle, in radians, and stores segments + 1 points, the last falling on
// the first again. With drawLineToCenter the centre follows as one more point, and closing the
// polygon then adds the line back to the start.
void DrawNode::drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                          bool drawLineToCenter, float scaleX, float scaleY,
                          const Color4F& color) {
  if (segments == 0 || segments > (1u << 20)) return;
  std::vector<Vec2> points(segments + 2);
  const float step = kTwoPi / segments;
  for (unsigned int i = 0; i <= segments; ++i) {
    const float r = i * step + angle;
    points[i] = Vec2(radius * std::cos(r) * scaleX + center.x,
                     radius * std::sin(r) * scaleY + center.y);
  }
  unsigned int count = segments + 1;
  if (drawLineToCenter) points[count++] = center;
  drawPoly(points.data(), count, true, color);
}

void DrawNode::drawCircle(const Vec2& center, float radius, float angle, unsigned int segments,
                          bool drawLineToCenter, const Color4F& color) {
  drawCircle(center, radius, angle, segments, drawLineToCenter, 1.0f, 1.0f, color);
}

// Evaluates the curve at equal steps of t. From (0, 0) over control (1, 2) to (2, 0) with 2
// segments the points are (0, 0), (1, 1) and (2, 0). With 0 segments only the destination remains
// and nothing is drawn.
void DrawNode::drawQuadBezier(const Vec2& origin, const Vec2& control, const Vec2& destination,
                              unsigned int segments, const Color4F& color) {
  if (segments > (1u << 20)) return;
  std::vector<Vec2> points(segments + 1);
  float t = 0.0f;
  for (unsigned int i = 0; i < segments; ++i) {
    const float u = 1 - t;
    points[i] = Vec2(u * u * origin.x + 2.0f * u * t * control.x + t * t * destination.x,
                     u * u * origin.y + 2.0f * u * t * control.y + t * t * destination.y);
    t += 1.0f / segments;
  }
  // Set directly, since t is a running float sum and its rounding could make the curve miss its
  // end.
  points[segments] = destination;
  drawPoly(points.data(), segments + 1, false, color);
}

void DrawNode::drawCubicBezier(const Vec2& origin, const Vec2& control1, const Vec2& control2,
                               const Vec2& destination, unsigned int segments,
                               const Color4F& color) {
  if (segments > (1u << 20)) return;
  std::vector<Vec2> points(segments + 1);
  float t = 0.0f;
  for (unsigned int i = 0; i < segments; ++i) {
    const float u = 1 - t;
    // Weights of the four points, which add up to 1: at t = 0.5 they are 0.125, 0.375, 0.375 and
    // 0.125.
    const float a = std::pow(u, 3), b = 3.0f * u * u * t, c = 3.0f * u * t * t, d = t * t * t;
    points[i] = Vec2(a * origin.x + b * control1.x + c * control2.x + d * destination.x,
                     a * origin.y + b * control1.y + c * control2.y + d * destination.y);
    t += 1.0f / segments;
  }
  points[segments] = destination;
  drawPoly(points.data(), segments + 1, false, color);
}

void DrawNode::drawCardinalSpline(PointArray* config, float tension, unsigned int segments,
                                  const Color4F& color) {
  if (config == nullptr || segments == 0 || segments > (1u << 20)) return;
  const ssize_t m = config->count();
  if (m <= 0) return;
  // Clamps the index, so the first and last control points stand in for the neighbours missing at
  // the ends.
  auto point = [config, m](ssize_t i) {
    return config->getControlPointAtIndex(std::min<ssize_t>(m - 1, std::max<ssize_t>(0, i)));
  };
  std::vector<Vec2> points(segments + 1);
  // Each control point gets an equal share of the range 0 to 1. With 4 points the share is 0.25,
  // so dt = 0.375 gives p = 1 and lt = 0.5, halfway from point 1 to point 2.
  const float delta = 1.0f / static_cast<float>(m);
  for (unsigned int i = 0; i <= segments; ++i) {
    const float dt = static_cast<float>(i) / segments;
    ssize_t p;
    float lt;
    // The end is handled apart because dividing by delta would give p = m, one past the last
    // control point.
    if (dt == 1.0f) {
      p = m - 1;
      lt = 1.0f;
    } else {
      p = static_cast<ssize_t>(dt / delta);
      lt = (dt - delta * static_cast<float>(p)) / delta;
    }
    points[i] = geCardinalSplineAt(point(p - 1), point(p), point(p + 1), point(p + 2), tension, lt);
  }
  drawPoly(points.data(), segments + 1, false, color);
}

// ---- filled shapes ---------------------------------------------------------------------

void DrawNode::drawTriangle(const Vec2& p1, const Vec2& p2, const Vec2& p3,
                            const Color4F& color) {
  if (!ensure(tri_, 3)) return;
  const Color4B c = toBytes(color);
  push(tri_, p1, c, {0, 0});
  push(tri_, p2, c, {0, 0});
  push(tri_, p3, c, {0, 0});
  tri_.dirty = true;
}

// A square of side 2r made of two triangles. The texture coordinates run from -1 to 1 across it,
// so their length is 1 exactly on the circle of radius r.
void DrawNode::drawDot(const Vec2& p, float r, const Color4F& color) {
  if (!ensure(tri_, 6)) return;
  const Color4B c = toBytes(color);
  push(tri_, Vec2(p.x - r, p.y - r), c, {-1, -1});
  push(tri_, Vec2(p.x - r, p.y + r), c, {-1, 1});
  push(tri_, Vec2(p.x + r, p.y + r), c, {1, 1});
  push(tri_, Vec2(p.x - r, p.y - r), c, {-1, -1});
  push(tri_, Vec2(p.x + r, p.y + r), c, {1, 1});
  push(tri_, Vec2(p.x + r, p.y - r), c, {1, -1});
  tri_.dirty = true;
}

// Builds six triangles: two for the body and two for a square cap at each end, reaching radius
// beyond the end point. When a equals b both directions are zero, and the triangles collapse to
// nothing.
void DrawNode::drawSegment(const Vec2& a, const Vec2& b, float radius, const Color4F& color) {
  if (!ensure(tri_, 18)) return;
  const Color4B c = toBytes(color);
  const Vec2 n = normalized(perp(b - a));
  // Points from b back towards a. For a = (0, 0), b = (10, 0) and radius 2, n is (0, 1) and t is
  // (-1, 0), so q0 and q1 lie at x = 12 and q6 and q7 at x = -2.
  const Vec2 t = perp(n);
  const Vec2 nw = n * radius, tw = t * radius;
  const Vec2 q0 = b - nw - tw, q1 = b + nw - tw, q2 = b - nw, q3 = b + nw;
  const Vec2 q4 = a - nw, q5 = a + nw, q6 = a - nw + tw, q7 = a + nw + tw;
  auto tex = [](const Vec2& v) { return Tex2F{v.x, v.y}; };
  const Vec2 mn = -n;
  // The coordinates are ±n along the body and add ±t at the cap corners, so their length is 0 on
  // the centre line and 1 along the body's edges.
  push(tri_, q0, c, tex(mn - t)), push(tri_, q1, c, tex(n - t)), push(tri_, q2, c, tex(mn));
  push(tri_, q3, c, tex(n)), push(tri_, q1, c, tex(n - t)), push(tri_, q2, c, tex(mn));
  push(tri_, q3, c, tex(n)), push(tri_, q4, c, tex(mn)), push(tri_, q2, c, tex(mn));
  push(tri_, q3, c, tex(n)), push(tri_, q4, c, tex(mn)), push(tri_, q5, c, tex(n));
  push(tri_, q6, c, tex(t - n)), push(tri_, q4, c, tex(mn)), push(tri_, q5, c, tex(n));
  push(tri_, q6, c, tex(t - n)), push(tri_, q7, c, tex(n + t)), push(tri_, q5, c, tex(n));
  tri_.dirty = true;
}

// Fills the outline as a fan of triangles around verts[0], which covers the shape correctly when
// it is convex, then lays the border over it. Two points have no fill but can still have a border.
void DrawNode::drawPolygon(const Vec2* verts, int count, const Color4F& fillColor,
                           float borderWidth, const Color4F& borderColor) {
  if (count < 2 || count > (1 << 22) || verts == nullptr) return;
  const bool outline = borderWidth > 0.0f && borderColor.a > 0.0f;

  const int m = count;
  const bool border = outline;
  const int fillVertices = count >= 3 ? 3 * (count - 2) : 0;
  // Two triangles for each edge. A bordered square thus needs 6 + 24 = 30 vertices. The limit on
  // count keeps this sum within int.
  const int borderVertices = border ? 6 * m : 0;
  if (fillVertices + borderVertices == 0 || !ensure(tri_, fillVertices + borderVertices)) return;

  const Color4B fill = toBytes(fillColor);
  for (int i = 0; i + 2 < count; ++i) {
    push(tri_, verts[0], fill, {0, 0});
    push(tri_, verts[i + 1], fill, {0, 0});
    push(tri_, verts[i + 2], fill, {0, 0});
  }
  if (border) {
    struct Corner {
      Vec2 offset;
      Vec2 normal;
    };
    std::vector<Corner> corners(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
      // Adding m before the remainder wraps the predecessor of corner 0 to the last corner.
      const Vec2 a = verts[(i - 1 + m) % m], b = verts[i], c = verts[(i + 1) % m];
      // Unit normals of the edges that arrive at and leave this corner.
      const Vec2 e1 = normalized(perp(b - a)), e2 = normalized(perp(c - b));
      // Dividing the sum of the normals by 1 plus their dot product gives an offset that lies 1
      // away from both edges, so the band keeps its width through the corner. Normals (0, 1) and
      // (-1, 0) have dot product 0, which gives the offset (-1, 1).
      const double denominator = static_cast<double>(dot(e1, e2)) + 1.0;
      const Vec2 sum = e1 + e2;
      // An outline that turns exactly back on itself has no mitre (0 / 0): the band
      // keeps the edge's normal there.
      const Vec2 offset = denominator != 0.0
                              ? Vec2(static_cast<float>(sum.x / denominator),
                                     static_cast<float>(sum.y / denominator))
                              : e2;
      corners[i] = {offset, e2};
    }
    const Color4B c = toBytes(borderColor);
    for (int i = 0; i < m; ++i) {
      const int j = (i + 1) % m;
      const Vec2 en = corners[i].normal;
      // The band reaches borderWidth to both sides of the outline, so it is twice that wide in
      // total. Which side the inner points lie on depends on the winding: for counter-clockwise
      // corners they fall outside the shape.
      const Vec2 inner0 = verts[i] - corners[i].offset * borderWidth;
      const Vec2 inner1 = verts[j] - corners[j].offset * borderWidth;
      const Vec2 outer0 = verts[i] + corners[i].offset * borderWidth;
      const Vec2 outer1 = verts[j] + corners[j].offset * borderWidth;
      // Opposite normals on the two sides make the interpolated coordinates 0 on the outline and
      // of length 1 at the band's edges.
      const Tex2F in{-en.x, -en.y}, out{en.x, en.y};
      push(tri_, inner0, c, in), push(tri_, inner1, c, in), push(tri_, outer1, c, out);
      push(tri_, inner0, c, in), push(tri_, outer0, c, out), push(tri_, outer1, c, out);
    }
  }
  tri_.dirty = true;
}

void DrawNode::drawSolidRect(const Vec2& o, const Vec2& d, const Color4F& color) {
  const Vec2 verts[] = {Vec2(o.x, o.y), Vec2(d.x, o.y), Vec2(d.x, d.y), Vec2(o.x, d.y)};
  drawPolygon(verts, 4, color, 0.0f, Color4F(0, 0, 0, 0));
}

void DrawNode::drawSolidPoly(const Vec2* poli, unsigned int n, const Color4F& color) {
  // Tested while still unsigned, so a huge n cannot turn negative in the cast.
  if (n > (1u << 22)) return;
  drawPolygon(poli, static_cast<int>(n), color, 0.0f, Color4F(0, 0, 0, 0));
}

void DrawNode::drawSolidCircle(const Vec2& center, float radius, float angle,
                               unsigned int segments, float scaleX, float scaleY,
                               const Color4F& color) {
  if (segments == 0 || segments > (1u << 20)) return;
  // Unlike the outlined circle, the first point is not repeated, because the fan needs only
  // distinct corners. Fewer than 3 segments enclose no area and add nothing.
  std::vector<Vec2> points(segments);
  const float step = kTwoPi / segments;
  for (unsigned int i = 0; i < segments; ++i) {
    const float r = i * step + angle;
    points[i] = Vec2(radius * std::cos(r) * scaleX + center.x,
                     radius * std::sin(r) * scaleY + center.y);
  }
  drawPolygon(points.data(), static_cast<int>(segments), color, 0.0f, Color4F(0, 0, 0, 0));
}

void DrawNode::drawSolidCircle(const Vec2& center, float radius, float angle,
                               unsigned int segments, const Color4F& color) {
  drawSolidCircle(center, radius, angle, segments, 1.0f, 1.0f, color);
}

// ---- drawing ---------------------------------------------------------------------------

void DrawNode::draw(Renderer* renderer, const Mat4& transform, uint32_t flags) {
  if (renderer == nullptr) return;
  if (getGLProgramState() == nullptr)  // made before the GL context existed
    setGLProgramState(GLProgramState::getOrCreateWithGLProgramName(
        GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionLengthTexureColor]));
  const struct {
    Buffer* buffer;
    Pass pass;
  } passes[] = {{&tri_, Pass::Triangles}, {&point_, Pass::Points}, {&line_, Pass::Lines}};
  // Each array owns its command, so all three can be queued in the same frame.
  for (const auto& p : passes) {
    if (p.buffer->count <= 0) continue;
    p.buffer->command.init(getGlobalZOrder(), transform, flags);
    const Pass pass = p.pass;
    // The transform is copied into the callback, but the vertices are read when it runs, so shapes
    // added after queuing are drawn too.
    p.buffer->command.func = [this, pass, transform, flags]() { onDraw(pass, transform, flags); };
    renderer->addCommand(&p.buffer->command);
  }
}

// Points use their own cached program, which takes the size from the texture coordinate; triangles
// and lines use the node's program.
void DrawNode::onDraw(Pass pass, const Mat4& transform, uint32_t) {
  Buffer& buffer = pass == Pass::Triangles ? tri_ : pass == Pass::Points ? point_ : line_;
  GLProgram* program =
      pass == Pass::Points
          ? GLProgramCache::getInstance()->getGLProgram(
                GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_PositionColorTextureAsPointsize])
          : getGLProgram();
  if (program == nullptr || buffer.data == nullptr) return;  // nothing can be drawn
  program->use();
  program->setUniformsForBuiltins(transform);
  GL::blendFunc(blendFunc_.src, blendFunc_.dst);

  if (buffer.vbo == 0) glGenBuffers(1, &buffer.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
  // Uploads only after a change. Code that writes vertices must set dirty, or the GL buffer keeps
  // the old contents while the count has already moved on. The 20 bytes are 8 of position, 4 of
  // colour and 8 of texture coordinates, matching the offsets 0, 8 and 12 below.
  if (buffer.dirty || buffer.uploadedCapacity != buffer.capacity) {
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer.capacity) * 20, buffer.data,
                 GL_STREAM_DRAW);
    buffer.uploadedCapacity = buffer.capacity;
    buffer.dirty = false;
  }
  // The attribute pointers set below would otherwise be recorded in whatever vertex array object
  // is still bound.
  GL::bindVAO(0);
  // The length program names its coordinates "a_texcoord"; take whatever slot it got.
  int texSlot = program->getAttribLocation("a_texCoord");
  if (texSlot < 0) texSlot = program->getAttribLocation("a_texcoord");
  uint32_t attribs = (1u << GLProgram::VERTEX_ATTRIB_POSITION) | (1u << GLProgram::VERTEX_ATTRIB_COLOR);
  // A slot of -1 means the program has no such attribute, and a shift by 32 or more would be
  // undefined.
  if (texSlot >= 0 && texSlot < 32) attribs |= 1u << texSlot;
  GL::enableVertexAttribs(attribs);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 20,
                        reinterpret_cast<void*>(0));
  // Normalised, so the bytes 0 to 255 reach the shader as 0 to 1.
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20,
                        reinterpret_cast<void*>(8));
  if (texSlot >= 0)
    glVertexAttribPointer(static_cast<GLuint>(texSlot), 2, GL_FLOAT, GL_FALSE, 20,
                          reinterpret_cast<void*>(12));
  if (pass == Pass::Triangles) {
    glDrawArrays(GL_TRIANGLES, 0, buffer.count);
  } else if (pass == Pass::Points) {
    // Lets the vertex shader set each point's size; without it GL would use one fixed size for
    // all. Switched off again so that other point drawing is unaffected.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glDrawArrays(GL_POINTS, 0, buffer.count);
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
  } else {
    glLineWidth(static_cast<GLfloat>(lineWidth_));
    glDrawArrays(GL_LINES, 0, buffer.count);
  }
  // Unbound so that later code passing client memory pointers does not have them taken as offsets
  // into this buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (Renderer* renderer = getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(buffer.count);
  }
}

}  // namespace ge
