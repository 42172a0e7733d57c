/*
 * Keeps what one atlas draw needs until the renderer runs it: init stores the program, blend
 * function, atlas and matrix, and execute applies them and draws the quads. The pointers are
 * borrowed, so program and atlas must outlive the call to execute.
 */
#include "engine/renderer/BatchCommand.h"

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureAtlas.h"

namespace ge {

BatchCommand::BatchCommand() { type_ = Type::BATCH_COMMAND; }
BatchCommand::~BatchCommand() = default;

void BatchCommand::init(float globalOrder, GLProgram* shader, BlendFunc blendType,
                        TextureAtlas* textureAtlas, const Mat4& modelViewTransform,
                        uint32_t flags) {
  RenderCommand::init(globalOrder, modelViewTransform, flags);
  // A missing atlas or texture gives name 0; execute then still draws, with no texture bound.
  textureID_ = textureAtlas && textureAtlas->getTexture() ? textureAtlas->getTexture()->getName() : 0;
  shader_ = shader;
  blendType_ = blendType;
  textureAtlas_ = textureAtlas;
  mv_ = modelViewTransform;
}

void BatchCommand::init(float globalOrder, GLProgram* shader, BlendFunc blendType,
                        TextureAtlas* textureAtlas, const Mat4& modelViewTransform) {
  init(globalOrder, shader, blendType, textureAtlas, modelViewTransform, 0);
}

void BatchCommand::execute() {
  if (!shader_ || !textureAtlas_) return;
  shader_->use();
  // Uniform values go to the program in use, so use() comes first.
  shader_->setUniformsForBuiltins(mv_);
  GL::bindTexture2D(textureID_);
  GL::blendFunc(blendType_.src, blendType_.dst);
  textureAtlas_->drawQuads();
}

}  // namespace ge
