#pragma once
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;
class IndexBuffer;
class MeshCommand;
class ParticleSystem3D;
class Renderer;
class Sprite3D;
class Texture2D;
class VertexBuffer;

/// Renderer base of the 3D particle systems: a state block (blending on, culling and depth
/// off until a kind applies its settings), visibility toggled by start and stop, and the
/// last scale the system reported. Main thread only.
class Particle3DRender : public Ref {
 public:
  Particle3DRender();
  ~Particle3DRender() override;

  virtual void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) = 0;
  virtual void notifyStart() { visible_ = true; }
  virtual void notifyStop() { visible_ = false; }
  virtual void notifyRescaled(const Vec3& scale) { rendererScale_ = scale; }

  void setDepthTest(bool on);
  void setDepthWrite(bool on);
  void setBlendFunc(const BlendFunc& blendFunc);
  /// The target shares this renderer's state block and takes its flags.
  void copyAttributesTo(Particle3DRender* target);

  bool isVisible() const { return visible_; }
  void setVisible(bool visible) { visible_ = visible; }
  const Vec3& getRendererScale() const { return rendererScale_; }
  bool isDepthTest() const { return depthTest_; }
  bool isDepthWrite() const { return depthWrite_; }
  RenderState::StateBlock* getStateBlock() const { return stateBlock_; }

  ParticleSystem3D* particleSystem = nullptr;

 protected:
  RenderState::StateBlock* stateBlock_ = nullptr;
  bool visible_ = true;
  Vec3 rendererScale_{1.0f, 1.0f, 1.0f};
  bool depthTest_ = true;
  bool depthWrite_ = false;
};

/// Draws every live particle of the system's pool as a camera-facing quad: one vertex and
/// one index buffer sized from the quota at the first draw, one mesh command per frame.
class Particle3DQuadRender : public Particle3DRender {
 public:
  /// 48-byte vertex: position at 0, texture coordinate at 12, colour at 32.
  struct Vertex {
    Vec3 position;
    float u, v;
    float unused[3];
    float r, g, b, a;
  };
  static_assert(sizeof(Vertex) == 48, "particle vertex layout");

  static Particle3DQuadRender* create(const std::string& textureFile = "");
  bool initQuadRender(const std::string& textureFile);

  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;

  Texture2D* getTexture() const { return texture_; }
  GLProgramState* getGLProgramState() const { return programState_; }
  VertexBuffer* getVertexBuffer() const { return vertexBuffer_; }
  IndexBuffer* getIndexBuffer() const { return indexBuffer_; }
  const std::vector<Vertex>& getVertices() const { return vertices_; }
  const std::vector<unsigned short>& getIndices() const { return indices_; }
  MeshCommand* getMeshCommand() const { return meshCommand_; }

 protected:
  Particle3DQuadRender() = default;
  ~Particle3DQuadRender() override;

  MeshCommand* meshCommand_ = nullptr;
  Texture2D* texture_ = nullptr;
  GLProgramState* programState_ = nullptr;
  IndexBuffer* indexBuffer_ = nullptr;
  VertexBuffer* vertexBuffer_ = nullptr;
  std::vector<Vertex> vertices_;
  std::vector<unsigned short> indices_;
  // Indices already in the index buffer: they depend on the quad's place only, so a frame
  // uploads just those past this count.
  size_t uploadedIndices_ = 0;
};

/// Draws every live particle as one model sprite, scaled to the particle's dimensions.
class Particle3DModelRender : public Particle3DRender {
 public:
  /// Not autoreleased, unlike the other kinds: the caller owns the one reference.
  static Particle3DModelRender* create(const std::string& modelFile,
                                       const std::string& textureFile = "");

  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;

  const std::vector<Sprite3D*>& getModels() const { return models_; }
  const Vec3& getModelSize() const { return modelSize_; }

 protected:
  Particle3DModelRender() = default;
  ~Particle3DModelRender() override;

  std::vector<Sprite3D*> models_;
  std::string modelFile_;
  std::string textureFile_;
  Vec3 modelSize_{1.0f, 1.0f, 1.0f};
};

}  // namespace ge
