/*
 * Carries the inputs of one draw from init to a later execute. Only pointers to the program state
 * and the primitive are kept, so both must stay alive until execute has run.
 */
#pragma once
#include <cstdint>

#include "engine/math/Mat4.h"
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;
class Primitive;

/// Draws one Primitive with a texture, blend function and program state (not owned).
class PrimitiveCommand : public RenderCommand {
 public:
  PrimitiveCommand();
  ~PrimitiveCommand() override;

  void init(float globalOrder, unsigned int textureID, GLProgramState* glProgramState,
            BlendFunc blendType, Primitive* primitive, const Mat4& mv, uint32_t flags);
  // Same as the overload above with flags of 0.
  void init(float globalOrder, unsigned int textureID, GLProgramState* glProgramState,
            BlendFunc blendType, Primitive* primitive, const Mat4& mv);

  void execute() const;

 private:
  unsigned int textureID_ = 0;
  GLProgramState* glProgramState_ = nullptr;
  BlendFunc blendType_ = kBlendFuncDisable;
  // While this is null, execute returns without changing any GL state.
  Primitive* primitive_ = nullptr;
  Mat4 mv_;
};

}  // namespace ge
