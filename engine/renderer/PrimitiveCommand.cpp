/*
 * Draws a Primitive under a given texture, blend function and program state. init records the
 * inputs without touching GL; execute then sets the state, lets the primitive draw itself and
 * reports the draw to the linked renderer, if there is one.
 */
#include "engine/renderer/PrimitiveCommand.h"

#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Primitive.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"

namespace ge {

PrimitiveCommand::PrimitiveCommand() { type_ = Type::PRIMITIVE_COMMAND; }
PrimitiveCommand::~PrimitiveCommand() = default;

void PrimitiveCommand::init(float globalOrder, unsigned int textureID,
                            GLProgramState* glProgramState, BlendFunc blendType,
                            Primitive* primitive, const Mat4& mv, uint32_t flags) {
  RenderCommand::init(globalOrder, mv, flags);
  // Primitive and matrix are stored on every call, outside the comparison below, which covers just
  // the texture, blend function and program state.
  primitive_ = primitive;
  mv_ = mv;
  if (textureID_ != textureID || blendType_ != blendType || glProgramState_ != glProgramState) {
    textureID_ = textureID;
    blendType_ = blendType;
    glProgramState_ = glProgramState;
  }
}

void PrimitiveCommand::init(float globalOrder, unsigned int textureID,
                            GLProgramState* glProgramState, BlendFunc blendType,
                            Primitive* primitive, const Mat4& mv) {
  init(globalOrder, textureID, glProgramState, blendType, primitive, mv, 0);
}

void PrimitiveCommand::execute() const {
  if (!primitive_) return;
  GL::bindTexture2D(textureID_);
  GL::blendFunc(blendType_.src, blendType_.dst);
  // Applied before the draw, since Primitive::draw sets up vertices and indices but no program.
  if (glProgramState_) glProgramState_->apply(mv_);
  primitive_->draw();
  if (Renderer* renderer = linkedRenderer()) {
    renderer->addDrawnBatches(1);
    // For an indexed primitive this is the number of indices.
    renderer->addDrawnVertices(static_cast<uint64_t>(primitive_->getCount()));
  }
}

}  // namespace ge
