#pragma once
#include <sys/types.h>

#include <cstdint>

#include "engine/math/Mat4.h"
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;

/// Textured, coloured triangles in the renderer's vertex format, batched on the processor
/// with every neighbouring command of the same material id.
class TrianglesCommand : public RenderCommand {
 public:
  /// Not owned; must stay valid until the frame's render has finished.
  struct Triangles {
    V3F_C4B_T2F* verts = nullptr;
    unsigned short* indices = nullptr;
    ssize_t vertCount = 0;
    ssize_t indexCount = 0;
  };

  TrianglesCommand();
  ~TrianglesCommand() override;

  /// The index count is rounded down to a multiple of 3. The material id is recomputed
  /// only when texture, blend function or program state change.
  void init(float globalOrder, unsigned int textureID, GLProgramState* glProgramState,
            BlendFunc blendType, const Triangles& triangles, const Mat4& mv, uint32_t flags);
  void init(float globalOrder, unsigned int textureID, GLProgramState* glProgramState,
            BlendFunc blendType, const Triangles& triangles, const Mat4& mv);

  /// Binds texture and blend function, then applies the program state.
  void useMaterial() const;

  uint32_t getMaterialID() const { return materialID_; }
  unsigned int getTextureID() const { return textureID_; }
  const Triangles& getTriangles() const { return triangles_; }
  ssize_t getVertexCount() const { return triangles_.vertCount; }
  ssize_t getIndexCount() const { return triangles_.indexCount; }
  const V3F_C4B_T2F* getVertices() const { return triangles_.verts; }
  const unsigned short* getIndices() const { return triangles_.indices; }
  GLProgramState* getGLProgramState() const { return glProgramState_; }
  BlendFunc getBlendType() const { return blendType_; }
  const Mat4& getModelView() const { return mv_; }

 protected:
  void generateMaterialID();

  uint32_t materialID_ = 0;
  unsigned int textureID_ = 0;
  GLProgramState* glProgramState_ = nullptr;
  BlendFunc blendType_ = kBlendFuncDisable;
  Triangles triangles_;
  Mat4 mv_;
};

/// The material id shared by triangles and quad commands: xxHash32 (seed 0) over program
/// name, texture, blend source, blend destination; 0 when the state has own uniforms.
uint32_t computeBatchMaterialID(const GLProgramState* state, unsigned int texture,
                                BlendFunc blend);

}  // namespace ge
