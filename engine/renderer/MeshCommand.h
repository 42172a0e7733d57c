#pragma once
#include <sys/types.h>

#include <cstdint>

#include "engine/math/Mat4.h"
#include "engine/math/Vec4.h"
#include "engine/renderer/RenderCommand.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;
class Material;

/// Draws an indexed 3D mesh from its own GL buffers, either through the passes of a
/// material or with a program state, render state block and texture. Consecutive mesh
/// commands of one material id share the set-up of the first. Nothing is owned.
class MeshCommand : public RenderCommand {
 public:
  MeshCommand();
  ~MeshCommand() override;

  void init(float globalOrder, Material* material, unsigned int vertexBuffer,
            unsigned int indexBuffer, unsigned int primitive, unsigned int indexFormat,
            ssize_t indexCount, const Mat4& mv, uint32_t flags);
  void init(float globalOrder, unsigned int textureID, GLProgramState* glProgramState,
            RenderState::StateBlock* stateBlock, unsigned int vertexBuffer,
            unsigned int indexBuffer, unsigned int primitive, unsigned int indexFormat,
            ssize_t indexCount, const Mat4& mv, uint32_t flags);

  void setDisplayColor(const Vec4& color) { displayColor_ = color; }
  void setMatrixPalette(const Vec4* matrixPalette) { matrixPalette_ = matrixPalette; }
  void setMatrixPaletteSize(int size) { matrixPaletteSize_ = size; }

  /// xxHash32 over texture, program-state pointer, buffers and blend factors.
  void genMaterialID(unsigned int texID, void* glProgramState, unsigned int vertexBuffer,
                     unsigned int indexBuffer, BlendFunc blend);
  uint32_t getMaterialID() const { return materialID_; }
  unsigned int getVAO() const { return vao_; }

  void preBatchDraw();
  void batchDraw();
  void postBatchDraw();
  void execute();

 private:
  void buildVAO();
  void releaseVAO();
  void applyRenderState();
  void draw();
  /// Each pass of the material's current technique: bound, drawn, unbound.
  void drawPasses();

  Vec4 displayColor_{1.0f, 1.0f, 1.0f, 1.0f};
  const Vec4* matrixPalette_ = nullptr;
  int matrixPaletteSize_ = 0;
  uint32_t materialID_ = 0;
  unsigned int vao_ = 0;
  unsigned int vertexBuffer_ = 0;
  unsigned int indexBuffer_ = 0;
  unsigned int primitive_ = 0;
  unsigned int indexFormat_ = 0;
  ssize_t indexCount_ = 0;
  Mat4 mv_;
  Material* material_ = nullptr;
  GLProgramState* glProgramState_ = nullptr;
  RenderState::StateBlock* stateBlock_ = nullptr;
  unsigned int textureID_ = 0;
};

}  // namespace ge
