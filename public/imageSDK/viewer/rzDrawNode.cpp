/*
 * Collects points, lines and filled shapes as coloured vertices in three CPU buffers and draws
 * them with OpenGL, one draw call for each buffer that is not empty. The shape methods turn their
 * input into points, lines or triangles, ask reserve() for room and then append with push(), which
 * marks the buffer dirty. draw() only queues commands with the renderer; onDraw() does the GL work
 * when a command runs, creating the GPU objects on first use and uploading a buffer only when it
 * is dirty. Shapes stay from frame to frame until clear().
 */
#include "public/imageSDK/viewer/rzDrawNode.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/2d/SceneGraph.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace rzImageSDK {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// 2^26 vertices per buffer. With count and n both held to this limit, their sum is at most 2^27,
// so the int arithmetic in reserve() cannot overflow.
constexpr int kMaxVertices = 1 << 26;

// Fractions are cut off, not rounded: 0.5 gives 127. Components must lie in 0 to 1, as nothing
// clamps them: 1.1 becomes 280, which a byte holds as 24.
ge::Color4B toBytes(const ge::Color4F& c) {
  auto b = [](float v) { return static_cast<uint8_t>(static_cast<int>(v * 255)); };
  return ge::Color4B(b(c.r), b(c.g), b(c.b), b(c.a));
}

const char* programKey(int type) { return ge::GLProgramCache::kBuiltInKeys[type]; }

// The points of drawCircle and drawSolidCircle.
std::vector<ge::Vec3> circlePoints(const ge::Vec3& centre, const ge::Vec3& axis1,
                                   const ge::Vec3& axis2, unsigned count, unsigned segments,
                                   float radius, float startAngle, float sx, float sy) {
  // `segments` sets the angle step and `count` how many points are made, so a caller can ask for
  // one more to return to the start. With 4 segments the points lie a quarter turn apart, from
  // startAngle in radians.
  std::vector<ge::Vec3> points;
  // An empty result tells the callers to draw nothing; the test also comes before the division by
  // `segments`.
  if (segments == 0 || segments > (1u << 20)) return points;
  // One place more than needed, for the centre that drawCircle() may append.
  points.reserve(count + 1);
  const double step = kTwoPi / segments;
  for (unsigned i = 0; i < count; ++i) {
    const double t = step * i + startAngle;
    points.push_back(centre + axis1 * static_cast<float>(radius * sx * std::cos(t)) +
                     axis2 * static_cast<float>(radius * sy * std::sin(t)));
  }
  return points;
}

}  // namespace

rzDrawNode* rzDrawNode::create() {
  rzDrawNode* node = new rzDrawNode();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  // The caller gets no reference of its own: to keep the node it must retain it or give it to a
  // parent.
  node->autorelease();
  return node;
}

// The vertices come from realloc, hence free. The GL names are still 0 if the buffer was never
// drawn; otherwise the GL context has to be current here.
rzDrawNode::~rzDrawNode() {
  for (Buffer* b : {&tri_, &point_, &line_}) {
    std::free(b->data);
    b->data = nullptr;
    if (b->vbo != 0) glDeleteBuffers(1, &b->vbo);
    if (b->vao != 0) glDeleteVertexArrays(1, &b->vao);
  }
}

bool rzDrawNode::init() {
  if (!ge::Node::init()) return false;
  // This blending takes colours as already multiplied by their alpha, and toBytes() does not
  // multiply them.
  blendFunc_ = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
  setGLProgramState(ge::GLProgramState::getOrCreateWithGLProgramName(
      programKey(ge::GLProgramCache::kShaderType_PositionLengthTexureColor)));
  if (!reserve(tri_, 512) || !reserve(point_, 64) || !reserve(line_, 256)) return false;
  // The GPU buffers are made and filled at the first draw, inside the GL context.
  tri_.dirty = point_.dirty = line_.dirty = true;
  removeCameraMask(1, true);
  return true;
}

// Makes room for n more vertices without changing count. Capacity grows by itself or by n,
// whichever is larger: 512 full but for two places, asked for 3, becomes 1024; 64 asked for 100
// becomes 164. On false the buffer is unchanged, so a caller can simply drop its shape.
bool rzDrawNode::reserve(Buffer& buffer, int n) {
  if (n < 0 || n > kMaxVertices) return false;
  if (buffer.capacity >= buffer.count + n) return true;
  const int capacity = buffer.capacity + std::max(buffer.capacity, n);
  if (capacity > kMaxVertices) return false;
  auto* data = static_cast<rzDrawVertex*>(
      std::realloc(buffer.data, static_cast<size_t>(capacity) * sizeof(rzDrawVertex)));
  if (!data) return false;  // the old vertices stay
  // onDraw() uploads the whole capacity, not just the used part, so the new tail must hold defined
  // values.
  std::fill(data + buffer.capacity, data + capacity, rzDrawVertex{});
  buffer.data = data;
  buffer.capacity = capacity;
  return true;
}

// Does not check capacity: reserve() must have succeeded for all the vertices about to be pushed.
// Reserving them together also means that a shape goes in whole or not at all.
void rzDrawNode::push(Buffer& buffer, const ge::Vec3& position, const ge::Color4B& color, float u) {
  buffer.data[buffer.count++] = rzDrawVertex{position, color, u, 0.0f};
  buffer.dirty = true;
}

// Keeps the memory and the GPU objects for the next shapes. The line width returns to 4, so a
// width of one's own has to be set after this call; stipple_ is left as it is.
void rzDrawNode::clear() {
  tri_.count = point_.count = line_.count = 0;
  tri_.dirty = point_.dirty = line_.dirty = true;
  lineWidth_ = 4;
}

// ---- primitives ---------------------------------------------------------------------------

void rzDrawNode::drawPoint(const ge::Vec3& position, const ge::Color4F& color, float size) {
  // The point size travels in the first texture coordinate, where the shader used for points reads
  // it.
  if (reserve(point_, 1)) push(point_, position, toBytes(color), size);
}

void rzDrawNode::drawPoints(const ge::Vec3* points, unsigned count, const ge::Color4F& color,
                            float size) {
  // The upper bound is tested before the cast, so a huge unsigned count cannot turn into a
  // negative int.
  if (count == 0 || count > static_cast<unsigned>(kMaxVertices) ||
      !reserve(point_, static_cast<int>(count)))
    return;
  const ge::Color4B c = toBytes(color);
  for (unsigned i = 0; i < count; ++i) push(point_, points[i], c, size);
}

void rzDrawNode::drawLine(const ge::Vec3& from, const ge::Vec3& to, const ge::Color4F& color) {
  if (!reserve(line_, 2)) return;
  const ge::Color4B c = toBytes(color);
  push(line_, from, c);
  push(line_, to, c);
}

// Each edge is stored as its own pair of vertices for GL_LINES: 4 points give 6 vertices open and
// 8 closed. A closed polygon of one point is accepted and gives one edge of no length.
void rzDrawNode::drawPoly(const ge::Vec3* points, unsigned count, bool closed,
                          const ge::Color4F& color) {
  if (count < (closed ? 1u : 2u) || count > static_cast<unsigned>(kMaxVertices / 2)) return;
  if (!reserve(line_, static_cast<int>(closed ? 2 * count : 2 * (count - 1)))) return;
  const ge::Color4B c = toBytes(color);
  for (unsigned i = 0; i + 1 < count; ++i) {
    push(line_, points[i], c);
    push(line_, points[i + 1], c);
  }
  if (closed) {
    push(line_, points[count - 1], c);
    push(line_, points[0], c);
  }
}

void rzDrawNode::drawCircle(const ge::Vec3& centre, const ge::Vec3& axis1, const ge::Vec3& axis2,
                            unsigned segments, bool lineToCenter, float radius, float startAngle,
                            float scaleX, float scaleY, const ge::Color4F& color) {
  // The extra point falls on the first one again. With lineToCenter, the closing edges of
  // drawPoly() therefore run out to the centre and back along the same radius; without it, the
  // closing edge has practically no length.
  std::vector<ge::Vec3> points = circlePoints(centre, axis1, axis2, segments + 1, segments, radius,
                                              startAngle, scaleX, scaleY);
  if (points.empty()) return;
  if (lineToCenter) points.push_back(centre);
  drawPoly(points.data(), static_cast<unsigned>(points.size()), true, color);
}

void rzDrawNode::drawQuadBezier(const ge::Vec3& origin, const ge::Vec3& control,
                                const ge::Vec3& destination, unsigned segments,
                                const ge::Color4F& color) {
  if (segments == 0 || segments > (1u << 20)) return;
  std::vector<ge::Vec3> points;
  // t stops one step short of 1 and the destination is added as given, so the curve ends exactly
  // there. With 2 segments the middle point weighs the three inputs 0.25, 0.5 and 0.25.
  for (unsigned i = 0; i < segments; ++i) {
    const float t = static_cast<float>(i) / segments, u = 1 - t;
    points.push_back(origin * (u * u) + control * (2 * u * t) + destination * (t * t));
  }
  points.push_back(destination);
  drawPoly(points.data(), static_cast<unsigned>(points.size()), false, color);
}

void rzDrawNode::drawCubicBezier(const ge::Vec3& origin, const ge::Vec3& control1,
                                 const ge::Vec3& control2, const ge::Vec3& destination,
                                 unsigned segments, const ge::Color4F& color) {
  if (segments == 0 || segments > (1u << 20)) return;
  std::vector<ge::Vec3> points;
  // Same scheme as the quadratic curve; at t = 0.5 the weights are 0.125, 0.375, 0.375 and 0.125.
  for (unsigned i = 0; i < segments; ++i) {
    const float t = static_cast<float>(i) / segments, u = 1 - t;
    points.push_back(origin * (u * u * u) + control1 * (3 * u * u * t) +
                     control2 * (3 * u * t * t) + destination * (t * t * t));
  }
  points.push_back(destination);
  drawPoly(points.data(), static_cast<unsigned>(points.size()), false, color);
}

void rzDrawNode::drawRect(const ge::Vec3& p1, const ge::Vec3& p2, const ge::Vec3& p3,
                          const ge::Vec3& p4, const ge::Color4F& color) {
  drawLine(p1, p2, color);
  drawLine(p2, p3, color);
  drawLine(p3, p4, color);
  drawLine(p4, p1, color);
}

// Fills a fan around points[0]: 4 points give the triangles 0-1-2 and 0-2-3. The outline must be
// convex, or at least wholly visible from the first point, or the fan covers area outside it.
void rzDrawNode::drawSolidPoly(const ge::Vec3* points, unsigned count, const ge::Color4F& color) {
  if (count < 3 || count > static_cast<unsigned>(kMaxVertices / 3)) return;
  if (!reserve(tri_, static_cast<int>(3 * (count - 2)))) return;
  const ge::Color4B c = toBytes(color);
  for (unsigned i = 0; i + 2 < count; ++i) {
    push(tri_, points[0], c);
    push(tri_, points[i + 1], c);
    push(tri_, points[i + 2], c);
  }
}

void rzDrawNode::drawSolidCircle(const ge::Vec3& centre, const ge::Vec3& axis1,
                                 const ge::Vec3& axis2, unsigned segments, const ge::Color4F& color,
                                 float radius, float startAngle, float scaleX, float scaleY) {
  const std::vector<ge::Vec3> points =
      circlePoints(centre, axis1, axis2, segments, segments, radius, startAngle, scaleX, scaleY);
  // An empty list, or 1 or 2 segments, falls under the minimum of three points there and draws
  // nothing.
  drawSolidPoly(points.data(), static_cast<unsigned>(points.size()), color);
}

void rzDrawNode::drawTriangle(const ge::Vec3& p1, const ge::Vec3& p2, const ge::Vec3& p3,
                              const ge::Color4F& color) {
  if (!reserve(tri_, 3)) return;
  const ge::Color4B c = toBytes(color);
  push(tri_, p1, c);
  push(tri_, p2, c);
  push(tri_, p3, c);
}

// ---- drawing -----------------------------------------------------------------------------

void rzDrawNode::draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) {
  if (!renderer) return;
  beginClipping(renderer, getGlobalZOrder());
  const struct {
    Buffer* buffer;
    Pass pass;
  } passes[] = {{&tri_, Pass::Triangles}, {&point_, Pass::Points}, {&line_, Pass::Lines}};
  // Commands are added in the order triangles, points, lines, which puts outlines after fills at
  // the same global Z.
  for (const auto& p : passes) {
    if (p.buffer->count <= 0) continue;
    p.buffer->command.init(getGlobalZOrder(), transform, flags);
    const Pass pass = p.pass;
    // The transform is copied, but the command lives in the buffer and its function holds `this`:
    // the node must live until the renderer has run it. The vertices are those present at that
    // moment.
    p.buffer->command.func = [this, pass, transform]() { onDraw(pass, transform); };
    renderer->addCommand(&p.buffer->command);
  }
  endClipping(renderer, getGlobalZOrder());
}

void rzDrawNode::onDraw(Pass pass, const ge::Mat4& transform) {
  Buffer& buffer = pass == Pass::Triangles ? tri_ : pass == Pass::Points ? point_ : line_;
  // Triangles use the node's own program, so replacing that one changes the fills only; points and
  // lines take theirs from the cache.
  ge::GLProgram* program =
      pass == Pass::Triangles
          ? getGLProgram()
          : ge::GLProgramCache::getInstance()->getGLProgram(
                programKey(pass == Pass::Points
                               ? ge::GLProgramCache::kShaderType_PositionColorTextureAsPointsize
                               : ge::GLProgramCache::kShaderType_PositionLengthTexureColor));
  if (!program || !buffer.data) return;
  program->use();
  program->setUniformsForBuiltins(transform);
  ge::GL::blendFunc(blendFunc_.src, blendFunc_.dst);
  // The attribute is looked up under both spellings; -1 means the shader has none and its setup is
  // skipped. Slots from 32 up are dropped because they do not fit the 32-bit mask below.
  int texSlot = program->getAttribLocation("a_texCoord");
  if (texSlot < 0) texSlot = program->getAttribLocation("a_texcoord");
  if (texSlot >= 32) texSlot = -1;
  // The attribute layout: position, colour bytes, texture coordinates; 24-byte stride.
  auto pointAttributes = [texSlot]() {
    // The offsets refer to the buffer bound to GL_ARRAY_BUFFER at the time of the call, so the vbo
    // must be bound first. They have to agree with rzDrawVertex: 12 bytes of position, 4 of
    // colour, 8 of texture coordinates.
    glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, 24,
                          reinterpret_cast<void*>(0));
    glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24,
                          reinterpret_cast<void*>(12));
    if (texSlot >= 0)
      glVertexAttribPointer(static_cast<GLuint>(texSlot), 2, GL_FLOAT, GL_FALSE, 24,
                            reinterpret_cast<void*>(16));
  };
  const ge::Configuration* config = ge::Configuration::getInstance();
  const bool vao = config && config->supportsShareableVAO();
  // Done once per buffer; later draws only bind the array object, which remembers the enabled
  // attributes and their layout.
  if (vao && buffer.vao == 0) {
    // The buffer and its layout are kept in a vertex-array object of the buffer's own.
    glGenVertexArrays(1, &buffer.vao);
    ge::GL::bindVAO(buffer.vao);
    if (buffer.vbo == 0) glGenBuffers(1, &buffer.vbo);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer.capacity) * sizeof(rzDrawVertex),
                 buffer.data, GL_STREAM_DRAW);
    buffer.dirty = false;
    glEnableVertexAttribArray(ge::GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(ge::GLProgram::VERTEX_ATTRIB_COLOR);
    if (texSlot >= 0) glEnableVertexAttribArray(static_cast<GLuint>(texSlot));
    pointAttributes();
  } else if (vao) {
    ge::GL::bindVAO(buffer.vao);
  } else {
    ge::GL::bindVAO(0);
    if (buffer.vbo == 0) glGenBuffers(1, &buffer.vbo);
  }
  // Needed with an array object too: that does not record the GL_ARRAY_BUFFER binding, which the
  // upload below writes to.
  glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
  if (buffer.dirty) {
    // Gives the GPU buffer a new size each time, so growth in reserve() needs no handling of its
    // own.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer.capacity) * sizeof(rzDrawVertex),
                 buffer.data, GL_STREAM_DRAW);
    buffer.dirty = false;
  }
  if (!vao) {
    // Without an array object the attribute state is shared with other drawing, so it is set again
    // on every draw.
    uint32_t attribs = (1u << ge::GLProgram::VERTEX_ATTRIB_POSITION) |
                       (1u << ge::GLProgram::VERTEX_ATTRIB_COLOR);
    if (texSlot >= 0) attribs |= 1u << texSlot;
    ge::GL::enableVertexAttribs(attribs);
    pointAttributes();
  }
  if (pass == Pass::Triangles) {
    glDrawArrays(GL_TRIANGLES, 0, buffer.count);
  } else if (pass == Pass::Points) {
    // Lets the vertex shader set the size of each point; switched off again so that other drawing
    // is not affected.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glDrawArrays(GL_POINTS, 0, buffer.count);
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
  } else {
    if (stipple_) {
      // Each pattern bit covers two pixels, giving dashes of two on and two off.
      glLineStipple(2, 0x5555);
      glEnable(GL_LINE_STIPPLE);
    }
    glLineWidth(static_cast<GLfloat>(lineWidth_));
    glDrawArrays(GL_LINES, 0, buffer.count);
    if (stipple_) glDisable(GL_LINE_STIPPLE);
  }
  // Unbound so that later attribute calls elsewhere do not alter this buffer's recorded layout.
  if (vao) ge::GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (ge::Renderer* renderer = ge::getRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(buffer.count);
  }
}

}  // namespace rzImageSDK
