#pragma once
#include <sys/types.h>

#include <cstdint>

#include "engine/math/Mat4.h"
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;

/// Quads drawn through the renderer's fixed quad indices, batched like triangles. A
/// program state with uniforms of its own makes the command skip batching.
class QuadCommand : public RenderCommand {
 public:
  QuadCommand();
  ~QuadCommand() override;

  /// quads are not owned; they must stay valid until the frame's render has finished.
  void init(float globalOrder, unsigned int textureID, GLProgramState* shader,
            const BlendFunc& blendType, V3F_C4B_T2F_Quad* quads, ssize_t quadCount,
            const Mat4& mv, uint32_t flags);
  void init(float globalOrder, unsigned int textureID, GLProgramState* shader,
            const BlendFunc& blendType, V3F_C4B_T2F_Quad* quads, ssize_t quadCount,
            const Mat4& mv);

  /// Texture, blend function, the program with its built-in uniforms, the state's uniforms.
  void useMaterial() const;

  uint32_t getMaterialID() const { return materialID_; }
  unsigned int getTextureID() const { return textureID_; }
  V3F_C4B_T2F_Quad* getQuads() const { return quads_; }
  ssize_t getQuadCount() const { return quadsCount_; }
  GLProgramState* getGLProgramState() const { return glProgramState_; }
  BlendFunc getBlendType() const { return blendType_; }
  const Mat4& getModelView() const { return mv_; }

 protected:
  void generateMaterialID();

  uint32_t materialID_ = 0;
  unsigned int textureID_ = 0;
  GLProgramState* glProgramState_ = nullptr;
  BlendFunc blendType_ = kBlendFuncDisable;
  V3F_C4B_T2F_Quad* quads_ = nullptr;
  ssize_t quadsCount_ = 0;
  Mat4 mv_;
};

}  // namespace ge
