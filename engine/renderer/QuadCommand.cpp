/*
 * Prepares a batch of quads for the renderer and binds the GL state they need. init stores the
 * draw data and, when the material inputs change, derives the id; useMaterial later applies the
 * same inputs.
 */
#include "engine/renderer/QuadCommand.h"

#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/TrianglesCommand.h"

namespace ge {

QuadCommand::QuadCommand() { type_ = Type::QUAD_COMMAND; }
QuadCommand::~QuadCommand() = default;

void QuadCommand::init(float globalOrder, unsigned int textureID, GLProgramState* shader,
                       const BlendFunc& blendType, V3F_C4B_T2F_Quad* quads, ssize_t quadCount,
                       const Mat4& mv, uint32_t flags) {
  RenderCommand::init(globalOrder, mv, flags);
  quadsCount_ = quadCount;
  quads_ = quads;
  mv_ = mv;
  // Commands are set up again every frame, so the material id is recomputed only when one of its
  // three inputs differs.
  if (textureID_ != textureID || blendType_ != blendType || glProgramState_ != shader) {
    textureID_ = textureID;
    blendType_ = blendType;
    glProgramState_ = shader;
    generateMaterialID();
  }
}

void QuadCommand::init(float globalOrder, unsigned int textureID, GLProgramState* shader,
                       const BlendFunc& blendType, V3F_C4B_T2F_Quad* quads, ssize_t quadCount,
                       const Mat4& mv) {
  init(globalOrder, textureID, shader, blendType, quads, quadCount, mv, 0);
}

// A state with its own uniforms gets id 0 and skips batching, as the id is computed without regard
// to uniform values.
void QuadCommand::generateMaterialID() {
  skipBatching_ = false;
  if (glProgramState_ && glProgramState_->getUniformCount() > 0) {
    skipBatching_ = true;
    materialID_ = 0;
    return;
  }
  materialID_ = computeBatchMaterialID(glProgramState_, textureID_, blendType_);
}

void QuadCommand::useMaterial() const {
  GL::bindTexture2D(textureID_);
  GL::blendFunc(blendType_.src, blendType_.dst);
  // The program goes first because GL uniforms are set on the program in use.
  if (glProgramState_) {
    glProgramState_->applyGLProgram(mv_);
    glProgramState_->applyUniforms();
  }
}

}  // namespace ge
