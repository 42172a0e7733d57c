/*
 * Buffers debug lines on the CPU and draws them later in one call. drawLine appends two vertices
 * and marks the buffer dirty; draw queues a command whose callback, onDraw, uploads a dirty buffer
 * and issues the draw. The lines are read when that command runs, so the drawer must still exist
 * then, and a clear before it leaves nothing to show. With a vertex array object the attribute
 * layout is recorded once at construction; without one it is set again on each draw.
 */
#include "engine/physics/Physics3DDebugDrawer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "engine/math/Mat4.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"

namespace ge {

namespace {

constexpr int kStride3D = static_cast<int>(sizeof(Physics3DDebugDrawer::V3F_V4F));
static_assert(sizeof(Physics3DDebugDrawer::V3F_V4F) == 32, "vertex layout");

// Colour starts at byte 16, past three position floats and the 4-byte pad. Both pointers refer to
// the buffer bound at the time of the call, so vbo_ must be bound first.
void setDebugLinePointers() {
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, kStride3D,
                        reinterpret_cast<void*>(0));
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_FLOAT, GL_FALSE, kStride3D,
                        reinterpret_cast<void*>(16));
}

bool shareableVaoFor3DLines() {
  Configuration* config = Configuration::getInstance();
  return config != nullptr && config->supportsShareableVAO();
}

}  // namespace

Physics3DDebugDrawer::Physics3DDebugDrawer() : blendSrc_(GL_ONE), blendDst_(GL_ZERO) {
  if (GLProgramCache* cache = GLProgramCache::getInstance())
    program_ = cache->getGLProgram("ShaderPositionColor");
  ensureCapacity(512);
  if (shareableVaoFor3DLines()) {
    glGenVertexArrays(1, &vao_);
    // Bound before the attribute setup so that the array object records it.
    GL::bindVAO(vao_);
  }
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bufferCapacity_) * kStride3D,
               buffer_.data(), GL_STREAM_DRAW);
  if (vao_) {
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_COLOR);
  } else {
    // Without a vertex-array object the arrays are global: enable them through the
    // attribute cache so it still knows what is on.
    GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                            (1u << GLProgram::VERTEX_ATTRIB_COLOR));
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  }
  setDebugLinePointers();
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (vao_) GL::bindVAO(0);
}

Physics3DDebugDrawer::~Physics3DDebugDrawer() {
  if (vbo_) glDeleteBuffers(1, &vbo_);
  vbo_ = 0;
  if (vao_) {
    // Unbound through the state cache first, so the cache does not go on naming a deleted array.
    GL::bindVAO(0);
    glDeleteVertexArrays(1, &vao_);
  }
  vao_ = 0;
}

// Growth at least doubles the capacity: with 512 of 512 vertices used, asking for 2 more gives
// 1024.
void Physics3DDebugDrawer::ensureCapacity(int count) {
  if (bufferCount_ + count <= bufferCapacity_) return;
  bufferCapacity_ += std::max(bufferCapacity_, count);
  buffer_.resize(static_cast<size_t>(bufferCapacity_));
}

void Physics3DDebugDrawer::drawLine(const btVector3& from, const btVector3& to,
                                    const btVector3& color) {
  ensureCapacity(2);
  // Taken after ensureCapacity, because a resize can move the array.
  V3F_V4F* v = &buffer_[static_cast<size_t>(bufferCount_)];
  v[0] = {from.x(), from.y(), from.z(), 0.0f, color.x(), color.y(), color.z(), 1.0f};
  v[1] = {to.x(), to.y(), to.z(), 0.0f, color.x(), color.y(), color.z(), 1.0f};
  bufferCount_ += 2;
  dirty_ = true;
}

void Physics3DDebugDrawer::drawContactPoint(const btVector3& pointOnB, const btVector3& normalOnB,
                                            btScalar distance, int, const btVector3& color) {
  // A negative distance, meaning penetration, draws against the normal: normal (0, 1, 0) with -0.2
  // ends 0.2 below the point.
  drawLine(pointOnB, pointOnB + normalOnB * distance, color);
}

void Physics3DDebugDrawer::draw(Renderer* renderer) {
  const Mat4 identity;
  customCommand_.init(0.0f, identity, 0);
  renderer_ = renderer;
  customCommand_.func = [this] { onDraw(Mat4(), 0); };
  if (renderer) renderer->addCommand(&customCommand_);
}

void Physics3DDebugDrawer::onDraw(const Mat4& transform, uint32_t) {
  if (program_) {
    program_->use();
    program_->setUniformsForBuiltins(transform);
  }
  GL::setDepthTest(true);
  GL::blendFunc(blendSrc_, blendDst_);
  // clear can leave this flag alone: a count of zero draws nothing, and the next drawLine sets it.
  if (dirty_) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // Replaces the whole store at the current capacity, so growth of buffer_ needs no separate
    // step; only bufferCount_ vertices are drawn from it.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bufferCapacity_) * kStride3D,
                 buffer_.data(), GL_STREAM_DRAW);
    dirty_ = false;
  }
  if (vao_) {
    GL::bindVAO(vao_);
  } else {
    GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                            (1u << GLProgram::VERTEX_ATTRIB_COLOR));
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    setDebugLinePointers();
  }
  glDrawArrays(GL_LINES, 0, bufferCount_);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (vao_) GL::bindVAO(0);
  if (renderer_) {
    renderer_->addDrawnBatches(1);
    renderer_->addDrawnVertices(static_cast<uint64_t>(bufferCount_));
  }
  GL::setDepthTest(false);
}

}  // namespace ge
