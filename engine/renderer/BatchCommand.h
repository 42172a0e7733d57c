#pragma once
#include <cstdint>

#include "engine/math/Mat4.h"
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgram;
class TextureAtlas;

/// Draws all quads of a texture atlas with one call.
class BatchCommand : public RenderCommand {
 public:
  BatchCommand();
  ~BatchCommand() override;

  /// The texture is the atlas texture's GL name at this moment. Nothing is retained.
  void init(float globalOrder, GLProgram* shader, BlendFunc blendType, TextureAtlas* textureAtlas,
            const Mat4& modelViewTransform, uint32_t flags);
  void init(float globalOrder, GLProgram* shader, BlendFunc blendType, TextureAtlas* textureAtlas,
            const Mat4& modelViewTransform);

  void execute();

 private:
  unsigned int textureID_ = 0;
  GLProgram* shader_ = nullptr;
  BlendFunc blendType_ = kBlendFuncDisable;
  TextureAtlas* textureAtlas_ = nullptr;
  Mat4 mv_;
};

}  // namespace ge
