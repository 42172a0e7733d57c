/*
 * Turns the commands queued during a frame into GL draws, merging neighbouring quads and triangles
 * into shared buffers. addCommand files commands into queues; render sorts them, visits queue 0,
 * enters other queues through group commands and then empties them all. Quad and triangle vertices
 * are moved to eye space on the CPU and gathered until another kind of command, a full buffer or
 * the end of a sub-queue has them drawn, with one GL draw for a run of equal material. Meshes
 * batch separately through lastBatchedMeshCommand_. initGLView must have run, or render only
 * discards the commands.
 */
#include "engine/renderer/Renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/math/Mat4.h"
#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/platform/Configuration.h"
#include "engine/renderer/BatchCommand.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/GLStateCacheInternal.h"
#include "engine/renderer/GroupCommand.h"
#include "engine/renderer/MeshCommand.h"
#include "engine/renderer/PrimitiveCommand.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TrianglesCommand.h"

namespace ge {
namespace {

constexpr int kQuadCapacity = Renderer::VBO_SIZE / 4;

// The offsets refer to whichever buffer is bound to GL_ARRAY_BUFFER at the call, so the vertex
// buffer must be bound first. A bound vertex array remembers them; without one, drawBatch sets
// them again for each batch.
void setVertexPointers() {
  const GLsizei stride = sizeof(V3F_C4B_T2F);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(V3F_C4B_T2F, vertices)));
  glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void*>(offsetof(V3F_C4B_T2F, colors)));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<const void*>(offsetof(V3F_C4B_T2F, texCoords)));
}

// Eye-space position: first three components of m x (p, 1).
inline void transformPosition(const Mat4& m, Vec3* p) {
  // Copied first because p is overwritten component by component while all three are still needed.
  const float x = p->x, y = p->y, z = p->z;
  p->x = m.m[0] * x + m.m[4] * y + m.m[8] * z + m.m[12];
  p->y = m.m[1] * x + m.m[5] * y + m.m[9] * z + m.m[13];
  p->z = m.m[2] * x + m.m[6] * y + m.m[10] * z + m.m[14];
}

bool haveVAO() { return Configuration::getInstance()->supportsShareableVAO(); }

}  // namespace

Renderer::Renderer() {
  groupCommandManager_ = new GroupCommandManager(this);
  commandGroupStack_.push_back(0);
  renderGroups_.emplace_back();
  batchedTriangles_.reserve(BATCH_QUADCOMMAND_RESERVED_SIZE);
  batchedQuads_.reserve(BATCH_QUADCOMMAND_RESERVED_SIZE);
  std::memset(indices_, 0, sizeof(indices_));
  std::memset(quadIndices_, 0, sizeof(quadIndices_));
}

Renderer::~Renderer() {
  renderGroups_.clear();
  groupCommandManager_->release();
  if (glViewAssigned_) {
    glDeleteBuffers(2, triangleBuffers_.vbo);
    glDeleteBuffers(2, quadBuffers_.vbo);
    if (haveVAO()) {
      glDeleteVertexArrays(1, &triangleBuffers_.vao);
      glDeleteVertexArrays(1, &quadBuffers_.vao);
      GL::bindVAO(0);
    }
  }
}

void Renderer::initGLView() {
  // A new view brings a new context: what the cache knows of bindings, depth, blend and
  // cull may be another context's. Forgotten before the buffers below are bound.
  GL::invalidateBindings();
  GL::invalidateFixedFunctionState();
  // Each quad's corners, stored tl, bl, tr, br, become two triangles of the same winding: quad 0
  // gives 0,1,2 and 3,2,1, quad 1 gives 4,5,6 and 7,6,5. With 16,384 quads the last base is 65,532
  // and the highest index 65,535, the most a 16-bit index can hold.
  for (int i = 0; i < kQuadCapacity; ++i) {
    const unsigned short base = static_cast<unsigned short>(i * 4);
    unsigned short* q = quadIndices_ + i * 6;
    q[0] = base;
    q[1] = base + 1;
    q[2] = base + 2;
    q[3] = base + 3;
    q[4] = base + 2;
    q[5] = base + 1;
  }
  setupBuffer();
  glViewAssigned_ = true;
}

void Renderer::setupBuffer() {
  if (haveVAO())
    setupVBOAndVAO();
  else
    setupVBO();
}

void Renderer::setupVBOAndVAO() {
  struct Batch {
    BatchBuffers* buffers;
    const void* verts;
    const void* indices;
  };
  const Batch batches[2] = {{&triangleBuffers_, verts_, indices_},
                            {&quadBuffers_, quadVerts_, quadIndices_}};
  for (const Batch& b : batches) {
    unsigned int* vbo = b.buffers->vbo;
    glGenVertexArrays(1, &b.buffers->vao);
    GL::bindVAO(b.buffers->vao);
    glGenBuffers(2, vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(V3F_C4B_T2F) * VBO_SIZE, b.verts, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    setVertexPointers();
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(unsigned short) * INDEX_VBO_SIZE, b.indices,
                 GL_STATIC_DRAW);
  }
  // The vertex array goes first: the element buffer binding belongs to it, and unbinding that
  // buffer while the array is bound would leave it without indices.
  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void Renderer::setupVBO() {
  glGenBuffers(2, triangleBuffers_.vbo);
  glGenBuffers(2, quadBuffers_.vbo);
  mapBuffers();
}

void Renderer::mapBuffers() {
  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, triangleBuffers_.vbo[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof(verts_), verts_, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, quadBuffers_.vbo[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quadVerts_), quadVerts_, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, triangleBuffers_.vbo[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices_), indices_, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadBuffers_.vbo[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(quadIndices_), quadIndices_, GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void Renderer::addCommand(RenderCommand* command) {
  addCommand(command, commandGroupStack_.back());
}

// A null command or an unknown queue is dropped without notice. The command is read only later, so
// it must still be alive when render reaches it.
void Renderer::addCommand(RenderCommand* command, int renderQueue) {
  if (!command || renderQueue < 0 || static_cast<size_t>(renderQueue) >= renderGroups_.size())
    return;
  renderGroups_[renderQueue].push_back(command);
}

void Renderer::pushGroup(int renderQueueID) { commandGroupStack_.push_back(renderQueueID); }

void Renderer::popGroup() {
  // The main queue stays at the bottom of the stack.
  if (commandGroupStack_.size() > 1) commandGroupStack_.pop_back();
}

int Renderer::createRenderQueue() {
  renderGroups_.emplace_back();
  return static_cast<int>(renderGroups_.size()) - 1;
}

// All queues are sorted up front because a group command may lead into another one mid-walk.
// Without a view nothing is drawn, yet the queues are emptied and the frame still counts, so
// commands do not pile up.
void Renderer::render() {
  isRendering_ = true;
  if (glViewAssigned_) {
    for (RenderQueue& queue : renderGroups_) queue.sort();
    visitRenderQueue(renderGroups_[0]);
  }
  clean();
  ++renderCount_;
  isRendering_ = false;
}

void Renderer::clean() {
  for (RenderQueue& queue : renderGroups_) queue.clear();
  batchedTriangles_.clear();
  batchedQuads_.clear();
  filledVertex_ = 0;
  filledIndex_ = 0;
  numberQuads_ = 0;
  lastMaterialID_ = 0;
  lastBatchedMeshCommand_ = nullptr;
}

void Renderer::clear() {
  // glClear leaves the depth buffer alone while depth writes are masked, so they are on for the
  // clear and off again after it.
  GL::setDepthWrite(true);
  glClearColor(clearColor_.r, clearColor_.g, clearColor_.b, clearColor_.a);
  glClear(GL_COLOR_BUFFER_BIT);
  GL::clearDepthStencilWhenUsed(true, false);
  GL::setDepthWrite(false);
}

void Renderer::setDepthTest(bool enable) {
  if (enable) {
    glClearDepth(1.0);
    GL::setDepthTest(true);
    // With GL_LEQUAL, something drawn later at the same depth still shows, which GL_LESS would
    // reject. The flag set below makes setRenderState2D turn on both the test and the writes.
    GL::setDepthFunc(GL_LEQUAL);
  } else {
    GL::setDepthTest(false);
  }
  isDepthTestFor2D_ = enable;
}

void Renderer::setRenderState(bool depthTest, bool depthWrite, bool blend) {
  GL::setDepthTest(depthTest);
  GL::setDepthWrite(depthWrite);
  GL::setBlend(blend);
}

void Renderer::setRenderState2D() {
  setRenderState(isDepthTestFor2D_, isDepthTestFor2D_, true);
}

void Renderer::visitGroup(std::vector<RenderCommand*>& commands) {
  for (RenderCommand* command : commands) processRenderCommand(command);
  // Nothing may stay pending here: the caller next changes or restores depth and blend state,
  // which would then apply to the late draws.
  flush();
}

// Draws negative global Z, opaque 3D, transparent 3D, zero and then positive, setting state only
// for sub-queues that hold something. Group commands make this recursive, so the saved state is
// restored at the end for the queue that was interrupted.
void Renderer::visitRenderQueue(RenderQueue& queue) {
  queue.saveRenderState();
  auto& negative = queue.getSubQueue(RenderQueue::GLOBALZ_NEG);
  if (drawNegativeGlobalZ_ && !negative.empty()) {
    setRenderState2D();
    visitGroup(negative);
  }
  auto& opaque = queue.getSubQueue(RenderQueue::OPAQUE_3D);
  if (!opaque.empty()) {
    setRenderState(true, true, false);
    visitGroup(opaque);
  }
  auto& transparent = queue.getSubQueue(RenderQueue::TRANSPARENT_3D);
  if (!transparent.empty()) {
    // Transparent items are tested against the opaque depth but write none, so one does not hide
    // another that is drawn after it.
    setRenderState(true, false, true);
    visitGroup(transparent);
  }
  auto& zero = queue.getSubQueue(RenderQueue::GLOBALZ_ZERO);
  if (!zero.empty()) {
    setRenderState2D();
    visitGroup(zero);
  }
  auto& positive = queue.getSubQueue(RenderQueue::GLOBALZ_POS);
  if (!positive.empty()) {
    setRenderState2D();
    visitGroup(positive);
  }
  queue.restoreRenderState();
}

void Renderer::processRenderCommand(RenderCommand* command) {
  switch (command->getType()) {
    case RenderCommand::Type::QUAD_COMMAND:
      processQuadCommand(static_cast<QuadCommand*>(command));
      break;
    case RenderCommand::Type::TRIANGLES_COMMAND:
      processTrianglesCommand(static_cast<TrianglesCommand*>(command));
      break;
    case RenderCommand::Type::CUSTOM_COMMAND:
      flush();
      static_cast<CustomCommand*>(command)->execute();
      break;
    case RenderCommand::Type::BATCH_COMMAND:
      flush();
      static_cast<BatchCommand*>(command)->execute();
      break;
    case RenderCommand::Type::PRIMITIVE_COMMAND:
      flush();
      static_cast<PrimitiveCommand*>(command)->execute();
      break;
    case RenderCommand::Type::GROUP_COMMAND: {
      flush();
      // Queue 0 is the main queue, never a group's: a group made without a linked renderer
      // holds it and draws nothing.
      const int id = static_cast<GroupCommand*>(command)->getRenderQueueID();
      if (id > 0 && static_cast<size_t>(id) < renderGroups_.size())
        visitRenderQueue(renderGroups_[id]);
      break;
    }
    case RenderCommand::Type::MESH_COMMAND: {
      // Only 2D work is flushed, so a mesh run survives from one mesh to the next. For materials
      // A, A, B the calls are pre, draw and draw for the two As, post on the first A, then pre and
      // draw for B, whose post comes with flush3D. A mesh that skips batching ends the run and
      // executes alone.
      flush2D();
      auto* cmd = static_cast<MeshCommand*>(command);
      if (!cmd->isSkipBatching() && lastBatchedMeshCommand_ &&
          lastBatchedMeshCommand_->getMaterialID() == cmd->getMaterialID()) {
        cmd->batchDraw();
        break;
      }
      if (lastBatchedMeshCommand_) {
        lastBatchedMeshCommand_->postBatchDraw();
        lastBatchedMeshCommand_ = nullptr;
      }
      if (cmd->isSkipBatching()) {
        cmd->execute();
      } else {
        cmd->preBatchDraw();
        cmd->batchDraw();
        lastBatchedMeshCommand_ = cmd;
      }
      break;
    }
    default:
      break;
  }
}

void Renderer::processQuadCommand(QuadCommand* cmd) {
  flush3D();
  if (filledIndex_ > 0) {
    drawBatchedTriangles();
    lastMaterialID_ = 0;
  }
  // A command without quads still takes its place among the pending ones: it cuts the run
  // (and, skipping batching, draws what came before it). One of more quads than the buffer
  // holds is drawn in parts of at most 16,384.
  const ssize_t total = cmd->getQuads() ? std::max<ssize_t>(cmd->getQuadCount(), 0) : 0;
  ssize_t first = 0;
  // With 40,000 quads and an empty buffer, the passes take 16,384, 16,384 and 7,232; the second
  // and third first draw the full buffer, and the last 7,232 stay pending for the next command to
  // join. The body also runs once for a count of 0, adding a part without indices.
  do {
    const ssize_t count = std::min<ssize_t>(total - first, kQuadCapacity);
    if (cmd->isSkipBatching() || numberQuads_ + count > kQuadCapacity) drawBatchedQuads();
    batchedQuads_.push_back({cmd, cmd->getMaterialID(), count * 6});
    fillQuads(cmd, first, count);
    if (cmd->isSkipBatching()) drawBatchedQuads();
    first += count;
  } while (first < total);
}

void Renderer::processTrianglesCommand(TrianglesCommand* cmd) {
  flush3D();
  if (numberQuads_ > 0) {
    drawBatchedQuads();
    lastMaterialID_ = 0;
  }
  if (cmd->getVertexCount() > VBO_SIZE || cmd->getIndexCount() > INDEX_VBO_SIZE) {
    drawBatchedTriangles();
    drawOversizeTriangles(cmd);
    return;
  }
  if (cmd->getVertexCount() < 0 || cmd->getIndexCount() < 0) return;
  if (cmd->isSkipBatching() || filledVertex_ + cmd->getVertexCount() > VBO_SIZE ||
      filledIndex_ + cmd->getIndexCount() > INDEX_VBO_SIZE)
    drawBatchedTriangles();
  const int indicesBefore = filledIndex_;
  fillVerticesAndIndices(cmd);
  // The difference is what was really copied: 0 for a command without an index array, whatever
  // count it reports.
  batchedTriangles_.push_back({cmd, cmd->getMaterialID(), filledIndex_ - indicesBefore});
  if (cmd->isSkipBatching()) drawBatchedTriangles();
}

void Renderer::drawOversizeTriangles(TrianglesCommand* cmd) {
  // Larger than the batch buffer: draw it in parts, each vertex copied once per index
  // that uses it, so that every part fits the buffer whatever its indices refer to.
  const ssize_t vertCount = cmd->getVertexCount();
  const ssize_t indexCount = cmd->getIndexCount();
  const V3F_C4B_T2F* verts = cmd->getVertices();
  const unsigned short* indices = cmd->getIndices();
  if (!verts || !indices || vertCount <= 0) return;
  // Rounded down to whole triangles: 65,536 vertices give parts of 65,535, so no triangle is split
  // between two draws. 100,000 indices become parts of 65,535 and 34,465.
  constexpr ssize_t kPart = (VBO_SIZE / 3) * 3;
  const Mat4& mv = cmd->getModelView();
  for (ssize_t first = 0; first < indexCount; first += kPart) {
    const ssize_t count = std::min(indexCount - first, kPart);
    for (ssize_t i = 0; i < count; ++i) {
      const unsigned short index = indices[first + i];
      // An index past the vertex array falls back to vertex 0 instead of reading beyond it.
      verts_[i] = verts[index < vertCount ? index : 0];
      transformPosition(mv, &verts_[i].vertices);
      indices_[i] = static_cast<unsigned short>(i);
    }
    filledVertex_ = static_cast<int>(count);
    filledIndex_ = static_cast<int>(count);
    batchedTriangles_.push_back({cmd, cmd->getMaterialID(), count});
    drawBatchedTriangles();
  }
}

// Applying the model-view here lets quads with different transforms share one draw. The caller
// must have made room, as nothing is checked. Only the copy is transformed, so the command's own
// quads stay as they were.
void Renderer::fillQuads(const QuadCommand* cmd, ssize_t first, ssize_t count) {
  if (count <= 0) return;
  const Mat4& mv = cmd->getModelView();
  V3F_C4B_T2F* out = quadVerts_ + numberQuads_ * 4;
  std::memcpy(static_cast<void*>(out), cmd->getQuads() + first, sizeof(V3F_C4B_T2F_Quad) * count);
  for (ssize_t i = 0; i < count * 4; ++i) transformPosition(mv, &out[i].vertices);
  numberQuads_ += static_cast<int>(count);
}

void Renderer::fillVerticesAndIndices(const TrianglesCommand* cmd) {
  const Mat4& mv = cmd->getModelView();
  const ssize_t vertCount = cmd->getVertexCount();
  V3F_C4B_T2F* out = verts_ + filledVertex_;
  if (vertCount > 0 && cmd->getVertices()) {
    std::memcpy(static_cast<void*>(out), cmd->getVertices(), sizeof(V3F_C4B_T2F) * vertCount);
    for (ssize_t i = 0; i < vertCount; ++i) transformPosition(mv, &out[i].vertices);
  }
  const ssize_t indexCount = cmd->getIndexCount();
  const unsigned short* in = cmd->getIndices();
  // Indices count from the command's own first vertex: with 100 vertices already in the buffer,
  // its index 2 becomes 102.
  const unsigned short offset = static_cast<unsigned short>(filledVertex_);
  if (in)
    for (ssize_t i = 0; i < indexCount; ++i)
      indices_[filledIndex_ + i] = static_cast<unsigned short>(in[i] + offset);
  filledVertex_ += static_cast<int>(vertCount);
  filledIndex_ += in ? static_cast<int>(indexCount) : 0;
}

void Renderer::drawBatchedTriangles() {
  if (filledVertex_ <= 0 || filledIndex_ <= 0 || batchedTriangles_.empty()) return;
  drawBatch(triangleBuffers_, verts_, filledVertex_, indices_, filledIndex_, &batchedTriangles_);
  filledVertex_ = 0;
  filledIndex_ = 0;
}

void Renderer::drawBatchedQuads() {
  if (numberQuads_ <= 0 || batchedQuads_.empty()) return;
  // No indices are passed, since the fixed pattern from initGLView already sits in the element
  // buffer; triangle indices differ between batches and are uploaded each time.
  drawBatch(quadBuffers_, quadVerts_, numberQuads_ * 4, nullptr, 0, &batchedQuads_);
  numberQuads_ = 0;
}

void Renderer::drawBatch(const BatchBuffers& buffers, const V3F_C4B_T2F* verts, int vertexCount,
                         const unsigned short* indices, int indexCount,
                         std::vector<BatchPart>* parts) {
  const bool vao = haveVAO();
  const GLsizeiptr bytes = static_cast<GLsizeiptr>(sizeof(V3F_C4B_T2F)) * vertexCount;
  if (vao) {
    // Orphan the old storage and map the new: no wait for draws still reading it.
    GL::bindVAO(buffers.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vbo[0]);
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
    void* buffer = glMapBuffer(GL_ARRAY_BUFFER, GL_WRITE_ONLY);
    if (buffer) std::memcpy(buffer, verts, bytes);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    // The vertex array's attribute pointers keep their own reference to the buffer, so unbinding
    // it here does not detach it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, buffers.vbo[0]);
    glBufferData(GL_ARRAY_BUFFER, bytes, verts, GL_DYNAMIC_DRAW);
    GL::enableVertexAttribs(kVertexAttribFlagPosColorTex);
    setVertexPointers();
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers.vbo[1]);
  if (indices)
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(unsigned short) * indexCount, indices,
                 GL_STATIC_DRAW);

  ssize_t start = 0;
  ssize_t length = 0;
  // A run grows until the material changes: parts of 6 and 12 indices with material A, then 6 with
  // B, give a draw of 18 from index 0 and one of 6 from index 18. lastMaterialID_ carries over
  // from the previous batch, so a first part with the same ID goes on without calling useMaterial.
  // MATERIAL_ID_DO_NOT_BATCH parts never join the run before them.
  for (const BatchPart& part : *parts) {
    if (part.materialID == MATERIAL_ID_DO_NOT_BATCH || part.materialID != lastMaterialID_) {
      drawRun(&start, &length);
      if (part.command->getType() == RenderCommand::Type::QUAD_COMMAND)
        static_cast<QuadCommand*>(part.command)->useMaterial();
      else
        static_cast<TrianglesCommand*>(part.command)->useMaterial();
      lastMaterialID_ = part.materialID;
    }
    length += part.indexCount;
  }
  drawRun(&start, &length);
  if (vao) {
    GL::bindVAO(0);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  parts->clear();
}

// start counts indices while GL wants bytes, so a run from index 18 begins at byte 36.
// drawnVertices adds up indices, so a quad counts 6, not 4. An empty run, as before the first
// material, draws nothing.
void Renderer::drawRun(ssize_t* start, ssize_t* length) {
  if (*length <= 0) return;
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(*length), GL_UNSIGNED_SHORT,
                 reinterpret_cast<const void*>(*start * sizeof(unsigned short)));
  ++drawnBatches;
  drawnVertices += *length;
  *start += *length;
  *length = 0;
}

void Renderer::flush() {
  flush2D();
  flush3D();
}

void Renderer::flush2D() {
  flushQuads();
  flushTriangles();
}

void Renderer::flush3D() {
  if (lastBatchedMeshCommand_) {
    lastBatchedMeshCommand_->postBatchDraw();
    lastBatchedMeshCommand_ = nullptr;
  }
}

void Renderer::flushQuads() {
  if (numberQuads_ > 0) {
    drawBatchedQuads();
    // Forgetting the ID lets the next batch apply its material again even when it is the same one,
    // since other commands may have changed the program or textures meanwhile.
    lastMaterialID_ = 0;
  }
}

void Renderer::flushTriangles() {
  if (filledIndex_ > 0) {
    drawBatchedTriangles();
    lastMaterialID_ = 0;
  }
}

// Tests a box by its centre alone: the visible area is widened by the box's half extents, and the
// projected centre must lie in it, edges included. Without cameras or a default camera view the
// box counts as visible, so it is drawn rather than lost.
bool Renderer::checkVisibility(const Mat4& transform, const Size& size) {
  const RenderCameras* cameras = getRenderCameras();
  if (!cameras) return true;
  const float hw0 = size.width * 0.5f;
  const float hh0 = size.height * 0.5f;
  Vec3 centre(hw0, hh0, 0.0f);
  transformPosition(transform, &centre);
  Vec2 screen;
  Rect visible;
  if (!cameras->defaultCameraView(centre, &screen, &visible)) return true;
  const float* m = transform.m;
  // Takes the farther reach of the two diagonals along each axis. A box of 100 by 50 turned by 90
  // degrees has m[0] = 0, m[1] = 1, m[4] = -1 and m[5] = 0, giving hw = 25 and hh = 50, so the
  // area grows by 50 in width and 100 in height.
  const float hw = std::max(std::fabs(hw0 * m[0] + hh0 * m[4]), std::fabs(hw0 * m[0] - hh0 * m[4]));
  const float hh = std::max(std::fabs(hw0 * m[1] + hh0 * m[5]), std::fabs(hw0 * m[1] - hh0 * m[5]));
  visible.origin.x -= hw;
  visible.origin.y -= hh;
  visible.size.width += hw * 2;
  visible.size.height += hh * 2;
  return screen.x >= visible.getMinX() && screen.x <= visible.getMaxX() &&
         screen.y >= visible.getMinY() && screen.y <= visible.getMaxY();
}

}  // namespace ge
