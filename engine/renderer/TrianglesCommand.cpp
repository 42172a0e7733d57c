/*
 * Holds one draw of indexed triangles together with the texture, blend function and program state
 * it needs. init stores these and refreshes the material id through computeBatchMaterialID, and
 * useMaterial later puts the same values into effect for drawing.
 */
#include "engine/renderer/TrianglesCommand.h"

#include <xxhash.h>

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"

namespace ge {

uint32_t computeBatchMaterialID(const GLProgramState* state, unsigned int texture,
                                BlendFunc blend) {
  // The hash covers no uniform values, so it could not tell apart two states that differ only in
  // those.
  if (state && state->getUniformCount() > 0) return 0;
  // A missing state or program counts as program 0 and is still hashed.
  const uint32_t program = state && state->getGLProgram() ? state->getGLProgram()->getProgram() : 0;
  const uint32_t words[4] = {program, texture, blend.src, blend.dst};
  return XXH32(words, sizeof(words), 0);
}

TrianglesCommand::TrianglesCommand() { type_ = Type::TRIANGLES_COMMAND; }
TrianglesCommand::~TrianglesCommand() = default;

void TrianglesCommand::init(float globalOrder, unsigned int textureID,
                            GLProgramState* glProgramState, BlendFunc blendType,
                            const Triangles& triangles, const Mat4& mv, uint32_t flags) {
  RenderCommand::init(globalOrder, mv, flags);
  triangles_ = triangles;
  // Only the command's own copy is trimmed: 8 indices become 6.
  if (triangles_.indexCount % 3 != 0) triangles_.indexCount -= triangles_.indexCount % 3;
  mv_ = mv;
  if (textureID_ != textureID || blendType_ != blendType || glProgramState_ != glProgramState) {
    textureID_ = textureID;
    blendType_ = blendType;
    // The pointer is kept without a retain, so the caller must keep the state alive until
    // useMaterial has run.
    glProgramState_ = glProgramState;
    generateMaterialID();
  }
}

void TrianglesCommand::init(float globalOrder, unsigned int textureID,
                            GLProgramState* glProgramState, BlendFunc blendType,
                            const Triangles& triangles, const Mat4& mv) {
  init(globalOrder, textureID, glProgramState, blendType, triangles, mv, 0);
}

void TrianglesCommand::generateMaterialID() {
  materialID_ = computeBatchMaterialID(glProgramState_, textureID_, blendType_);
}

void TrianglesCommand::useMaterial() const {
  GL::bindTexture2D(textureID_);
  GL::blendFunc(blendType_.src, blendType_.dst);
  if (glProgramState_) glProgramState_->apply(mv_);
}

}  // namespace ge
