/*
 * Gathers coloured points, lines, triangles and quads from Detour's debug callbacks and draws them
 * with OpenGL. The begin, vertex and end calls fill vertices_ and add a range to primitives_ for
 * each finished pair, while draw merely queues a command and onDraw does the GL work once the
 * renderer runs it. The collected data therefore has to stay in place until that command has run,
 * so clear belongs after it and before the next shapes. dirtyBuffer_ links the two halves: a new
 * vertex sets it, and the next onDraw uploads the whole array and resets it.
 */
#include "engine/navmesh/NavMeshDebugDraw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/math/Mat4.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"

namespace ge {

namespace {

constexpr float kColourScaleNav = 1.0f / 255.0f;
constexpr int kNavStride = static_cast<int>(sizeof(NavMeshDebugDraw::V3F_C4F));
static_assert(sizeof(NavMeshDebugDraw::V3F_C4F) == 32, "vertex layout");

}  // namespace

NavMeshDebugDraw::NavMeshDebugDraw() {
  stateBlock_ = RenderState::StateBlock::create();
  if (stateBlock_) {
    stateBlock_->retain();
    stateBlock_->setCullFace(true);
    stateBlock_->setCullFaceSide(GL_BACK);
    stateBlock_->setDepthTest(true);
    stateBlock_->setBlend(true);
    stateBlock_->setBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  customCommand_.setTransparent(true);
  customCommand_.set3D(true);
}

NavMeshDebugDraw::~NavMeshDebugDraw() {
  if (stateBlock_) stateBlock_->release();
  if (vbo_) glDeleteBuffers(1, &vbo_);
}

void NavMeshDebugDraw::begin(duDebugDrawPrimitives prim, float size) {
  // A begin inside an open primitive is ignored, so the vertices that follow still join the first
  // one until end is called.
  if (open_) return;
  switch (prim) {
    case DU_DRAW_LINES:
      current_.type = GL_LINES;
      break;
    case DU_DRAW_TRIS:
    case DU_DRAW_QUADS:
      current_.type = GL_TRIANGLES;
      break;
    default:
      current_.type = GL_POINTS;
      break;
  }
  quads_ = prim == DU_DRAW_QUADS;
  // The depth setting is taken here, so a depthMask call between begin and end affects only later
  // primitives.
  current_.depthMask = currentDepthMask_;
  current_.start = static_cast<uint32_t>(vertices_.size());
  current_.end = current_.start;
  current_.size = size;
  open_ = true;
}

void NavMeshDebugDraw::pushVertex(float x, float y, float z, unsigned int color) {
  // The packed colour holds red in its lowest byte and alpha in its highest: 0x800000ff becomes r
  // = 1, g = b = 0 and a = 128/255, about 0.5.
  vertices_.push_back({x, y, z, 0.0f, (color & 0xff) * kColourScaleNav,
                       ((color >> 8) & 0xff) * kColourScaleNav,
                       ((color >> 16) & 0xff) * kColourScaleNav,
                       ((color >> 24) & 0xff) * kColourScaleNav});
  dirtyBuffer_ = true;
}

void NavMeshDebugDraw::vertex(float x, float y, float z, unsigned int color) {
  if (!open_) return;
  pushVertex(x, y, z, color);
  if (!quads_) return;
  // Every fourth vertex closes a quad a b c d: stored as triangles a b c and a c d.
  const size_t sent = vertices_.size() - current_.start;
  // A finished quad occupies six vertices, so the count modulo 6 reaches 4 exactly when a fourth
  // corner arrives. The first quad goes from 4 to 6 vertices, the second from 10 to 12.
  if (sent % 6 == 4) {
    const V3F_C4F a = vertices_[vertices_.size() - 4];
    const V3F_C4F c = vertices_[vertices_.size() - 2];
    const V3F_C4F d = vertices_.back();
    vertices_.pop_back();
    vertices_.push_back(a);
    vertices_.push_back(c);
    vertices_.push_back(d);
  }
}

void NavMeshDebugDraw::vertex(const float* pos, unsigned int color) {
  vertex(pos[0], pos[1], pos[2], color);
}

void NavMeshDebugDraw::vertex(const float* pos, unsigned int color, const float*) {
  (void)pos;
  (void)color;  // textured vertices are not drawn
}

void NavMeshDebugDraw::vertex(float, float, float, unsigned int, float, float) {}

void NavMeshDebugDraw::end() {
  if (!open_) return;
  size_t last = vertices_.size();
  if (quads_) {
    // An unfinished quad is dropped.
    const size_t sent = last - current_.start;
    // With 8 vertices sent, one whole quad (6) stays and the 2 loose corners go.
    const size_t whole = sent - sent % 6;
    vertices_.resize(current_.start + whole);
    last = vertices_.size();
  }
  current_.end = static_cast<uint32_t>(last);
  primitives_.push_back(current_);
  open_ = false;
  quads_ = false;
}

void NavMeshDebugDraw::clear() {
  vertices_.clear();
  primitives_.clear();
  open_ = false;
  quads_ = false;
}

void NavMeshDebugDraw::draw(Renderer* renderer) {
  customCommand_.init(0.0f, Mat4(), 8u);
  renderer_ = renderer;
  // The command refers to this object and is itself a member, so the object must outlive the
  // renderer's queue for the frame.
  customCommand_.func = [this] { onDraw(Mat4(), 0); };
  if (renderer) renderer->addCommand(&customCommand_);
}

void NavMeshDebugDraw::onDraw(const Mat4& transform, uint32_t) {
  if (program_ == nullptr) {
    if (GLProgramCache* cache = GLProgramCache::getInstance())
      program_ = cache->getGLProgram("ShaderPositionColor");
  }
  if (program_) {
    program_->use();
    program_->setUniformsForBuiltins(transform);
  }
  if (vbo_ == 0) glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_COLOR));
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, kNavStride,
                        reinterpret_cast<void*>(0));
  // Colour starts at byte 16 because the pad float follows the three position floats; the
  // static_assert above guards the 32-byte stride.
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_FLOAT, GL_FALSE, kNavStride,
                        reinterpret_cast<void*>(16));
  // The attribute pointers refer to the buffer object, not to its storage, so they stay valid when
  // glBufferData replaces the contents.
  if (dirtyBuffer_) {
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size()) * kNavStride,
                 vertices_.data(), GL_STATIC_DRAW);
    dirtyBuffer_ = false;
  }
  appliedWidths_.clear();
  for (const Primitive& p : primitives_) {
    // Depth writing differs per range, so it must be set before the bind below applies the block
    // to GL.
    if (stateBlock_) stateBlock_->setDepthWrite(p.depthMask);
    if (p.type == GL_LINES) {
      glLineWidth(p.size);
      appliedWidths_.push_back(p.size);
    }
    // The bind also returns states the block leaves alone (front face, depth function)
    // to the engine's defaults.
    if (stateBlock_) stateBlock_->bind();
    const GLsizei count = static_cast<GLsizei>(p.end - p.start);
    glDrawArrays(p.type, static_cast<GLint>(p.start), count);
    if (renderer_) {
      renderer_->addDrawnBatches(1);
      renderer_->addDrawnVertices(static_cast<uint64_t>(count));
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace ge
