/*
 * Issues the GL calls for one indexed mesh. A command is filled by one of the init overloads and
 * then drawn either alone with execute, or in a batch with preBatchDraw, batchDraw and
 * postBatchDraw in that order. A set material_ decides the path throughout: its passes do their
 * own binding, so the batch set-up and clean-up return early. Without a material the vertex set-up
 * comes from a vertex array object where supported, else from plain buffer bindings.
 */
#include "engine/renderer/MeshCommand.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <xxhash.h>

#include <cstring>

#include "engine/platform/Configuration.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Material.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"

namespace ge {
namespace {

bool haveVAO() { return Configuration::getInstance()->supportsShareableVAO(); }

// Counts indices, not distinct vertices. Without a linked renderer the draw still happens and goes
// uncounted.
void countDraw(ssize_t indexCount) {
  if (Renderer* renderer = linkedRenderer()) {
    renderer->addDrawnBatches(1);
    renderer->addDrawnVertices(static_cast<uint64_t>(indexCount));
  }
}

}  // namespace

MeshCommand::MeshCommand() { type_ = Type::MESH_COMMAND; }

MeshCommand::~MeshCommand() { releaseVAO(); }

// Stores plain pointers and buffer names, so the material and buffers must stay alive until the
// command has been drawn.
void MeshCommand::init(float globalOrder, Material* material, unsigned int vertexBuffer,
                       unsigned int indexBuffer, unsigned int primitive, unsigned int indexFormat,
                       ssize_t indexCount, const Mat4& mv, uint32_t flags) {
  RenderCommand::init(globalOrder, mv, flags);
  globalOrder_ = globalOrder;
  material_ = material;
  vertexBuffer_ = vertexBuffer;
  indexBuffer_ = indexBuffer;
  primitive_ = primitive;
  indexFormat_ = indexFormat;
  indexCount_ = indexCount;
  mv_ = mv;
  is3D_ = true;
}

void MeshCommand::init(float globalOrder, unsigned int textureID, GLProgramState* glProgramState,
                       RenderState::StateBlock* stateBlock, unsigned int vertexBuffer,
                       unsigned int indexBuffer, unsigned int primitive, unsigned int indexFormat,
                       ssize_t indexCount, const Mat4& mv, uint32_t flags) {
  RenderCommand::init(globalOrder, mv, flags);
  globalOrder_ = globalOrder;
  textureID_ = textureID;
  glProgramState_ = glProgramState;
  stateBlock_ = stateBlock;
  vertexBuffer_ = vertexBuffer;
  indexBuffer_ = indexBuffer;
  primitive_ = primitive;
  indexFormat_ = indexFormat;
  indexCount_ = indexCount;
  mv_ = mv;
  is3D_ = true;
}

void MeshCommand::genMaterialID(unsigned int texID, void* glProgramState,
                                unsigned int vertexBuffer, unsigned int indexBuffer,
                                BlendFunc blend) {
  // Packed by hand as 4 + 8 + 16 = 28 bytes. A struct could put padding between the 4-byte texture
  // and the 8-byte pointer, and its undefined bytes would make equal inputs hash differently.
  unsigned char bytes[28];
  const uint32_t tex = texID;
  const uint64_t state = reinterpret_cast<uintptr_t>(glProgramState);
  const uint32_t rest[4] = {vertexBuffer, indexBuffer, blend.src, blend.dst};
  std::memcpy(bytes, &tex, 4);
  std::memcpy(bytes + 4, &state, 8);
  std::memcpy(bytes + 12, rest, 16);
  materialID_ = XXH32(bytes, sizeof(bytes), 0);
}

void MeshCommand::buildVAO() {
  releaseVAO();
  glGenVertexArrays(1, &vao_);
  GL::bindVAO(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  const uint32_t flags = glProgramState_ ? glProgramState_->getVertexAttribsFlags() : 0;
  // Stops once no higher bit is left: flags 5 (binary 101) enables attributes 0 and 2 and ends at
  // i = 3.
  for (unsigned int i = 0; flags >> i; ++i)
    if (flags & (1u << i)) glEnableVertexAttribArray(i);
  if (glProgramState_) glProgramState_->applyAttributes(false);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  // The vertex array object records the index buffer binding, so it must be unbound before that
  // binding is cleared, or it would lose its index buffer.
  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void MeshCommand::releaseVAO() {
  if (vao_) {
    glDeleteVertexArrays(1, &vao_);
    vao_ = 0;
    // GL drops the binding itself when the bound object is deleted; going through the GL wrapper
    // as well keeps later binds from relying on the old name.
    GL::bindVAO(0);
  }
}

void MeshCommand::applyRenderState() {
  GL::bindTexture2D(textureID_);
  if (stateBlock_) stateBlock_->bind();
}

void MeshCommand::draw() {
  glDrawElements(primitive_, static_cast<GLsizei>(indexCount_), indexFormat_, nullptr);
  countDraw(indexCount_);
}

// Needs a non-null material_. Each pass that binds is a draw of its own in the statistics: two
// passes over 36 indices count as 2 batches and 72 vertices.
void MeshCommand::drawPasses() {
  Technique* technique = material_->getTechnique();
  if (!technique) return;
  for (Pass* pass : technique->getPasses()) {
    if (!pass->bind(mv_)) continue;  // nothing to draw it with
    draw();
    pass->unbind();
  }
}

void MeshCommand::preBatchDraw() {
  if (material_) return;
  // The vertex array object is built on first use and kept for later batches; the destructor frees
  // it.
  if (haveVAO()) {
    if (!vao_) buildVAO();
    GL::bindVAO(vao_);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    if (glProgramState_) glProgramState_->applyAttributes(true);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  }
}

void MeshCommand::batchDraw() {
  if (material_) {
    drawPasses();
    return;
  }
  if (glProgramState_) glProgramState_->applyGLProgram(mv_);
  applyRenderState();
  draw();
}

void MeshCommand::postBatchDraw() {
  if (material_) return;
  // Tests vao_ to undo whichever of the two set-ups preBatchDraw made.
  if (vao_) {
    GL::bindVAO(0);
  } else {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  RenderState::StateBlock::restore(0);
}

// Draws without a vertex array object. The buffers are bound first because GL attribute pointers
// refer to the array buffer bound at the time they are set.
void MeshCommand::execute() {
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  if (material_) {
    drawPasses();
  } else {
    if (glProgramState_) glProgramState_->apply(mv_);
    applyRenderState();
    draw();
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

}  // namespace ge
