#pragma once
#include <string>
#include <vector>

#include "engine/math/Vec2.h"
#include "engine/math/Vec4.h"
#include "engine/particle3d/ps/PSComponents.h"

namespace ge {

class GLProgramState;
class IndexBuffer;
class MeshCommand;
class Sprite3D;
class Texture2D;
class VertexBuffer;

/// Base of the renderers that build geometry of their own for every live particle: one
/// vertex buffer, one index buffer and one mesh command, sized from the quota at the first
/// draw; all live particles go out in one draw per frame and camera. It draws with its
/// own state block, which takes the renderer's depth flags once, in initRender, and the
/// technique's blend function at every draw. Main thread only.
class PSParticle3DEntityRender : public PSRender {
 public:
  /// 48 bytes: position at 0, texture coordinate at 12, colour at 32.
  struct VertexInfo {
    Vec3 position;
    Vec2 uv;
    float unused[3] = {0.0f, 0.0f, 0.0f};
    Vec4 color{0.0f, 0.0f, 0.0f, 0.0f};
  };

  bool initRender(const std::string& textureFile);

  Texture2D* getTexture() const { return texture_; }
  const std::string& getTextureFile() const { return textureFile_; }
  GLProgramState* getGLProgramState() const { return glProgramState_; }
  RenderState::StateBlock* getDrawStateBlock() const { return drawStateBlock_; }
  VertexBuffer* getVertexBuffer() const { return vertexBuffer_; }
  IndexBuffer* getIndexBuffer() const { return indexBuffer_; }
  MeshCommand* getMeshCommand() const { return meshCommand_; }
  const std::vector<VertexInfo>& getVertices() const { return vertices_; }
  /// Index count of the last frame's draw.
  size_t getDrawnIndexCount() const { return drawnIndexCount_; }

 protected:
  PSParticle3DEntityRender();
  ~PSParticle3DEntityRender() override;

  /// The visiting camera's world axes (x, y and z when no camera is visiting).
  static void cameraAxes(Vec3* right, Vec3* up, Vec3* backward);
  /// Uploads the used part and queues the draw.
  void submit(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system,
              const void* indexData, size_t vertexCount, size_t indexCount, bool wideIndices);

  MeshCommand* meshCommand_ = nullptr;
  RenderState::StateBlock* drawStateBlock_ = nullptr;
  Texture2D* texture_ = nullptr;
  GLProgramState* glProgramState_ = nullptr;
  IndexBuffer* indexBuffer_ = nullptr;
  VertexBuffer* vertexBuffer_ = nullptr;
  std::vector<VertexInfo> vertices_;
  std::vector<unsigned short> indices_;
  std::string textureFile_;
  size_t drawnIndexCount_ = 0;
};

/// "Billboard": one quad per particle, facing the camera or oriented in one of six ways,
/// with an atlas of rows by columns and a rotation of the quad or of its texture.
class PSParticle3DQuadRender : public PSParticle3DEntityRender {
 public:
  enum Type : int {
    POINT = 0,
    ORIENTED_COMMON = 1,
    ORIENTED_SELF = 2,
    ORIENTED_SHAPE = 3,
    PERPENDICULAR_COMMON = 4,
    PERPENDICULAR_SELF = 5
  };
  enum Origin : int {
    TOP_LEFT = 0,
    TOP_CENTER = 1,
    TOP_RIGHT = 2,
    CENTER_LEFT = 3,
    CENTER = 4,
    CENTER_RIGHT = 5,
    BOTTOM_LEFT = 6,
    BOTTOM_CENTER = 7,
    BOTTOM_RIGHT = 8
  };
  enum RotationType : int { TEXTURE_COORDS = 0, VERTEX = 1 };

  static PSParticle3DQuadRender* create(const std::string& textureFile = "");

  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;
  PSRender* clone() override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSParticle3DQuadRender>(this, PSParticleReach::Own);
  }
  void copyAttributesTo(PSParticle3DQuadRender* target);

  /// Culling goes off for the perpendicular types (both faces show), on for the others.
  void setBillboardType(Type type);
  Type getBillboardType() const { return billboardType_; }
  /// A count of 0 is refused (the atlas keeps its cells).
  void setTextureCoordsRows(unsigned short rows);
  unsigned short getTextureCoordsRows() const { return textureCoordsRows_; }
  void setTextureCoordsColumns(unsigned short columns);
  unsigned short getTextureCoordsColumns() const { return textureCoordsColumns_; }
  unsigned short getNumTextureCoords() const {
    return static_cast<unsigned short>(textureCoordsRows_ * textureCoordsColumns_);
  }
  /// Writes the particle's atlas cell into its texture rectangle.
  void selectTextureCoords(PSParticle3D* particle) const;

  Origin origin = CENTER;
  RotationType rotationType = TEXTURE_COORDS;
  Vec3 commonDirection{0.0f, 0.0f, 1.0f};
  Vec3 commonUpVector{0.0f, 1.0f, 0.0f};

 protected:
  PSParticle3DQuadRender() = default;

 private:
  Type billboardType_ = POINT;
  unsigned short textureCoordsRows_ = 1;
  unsigned short textureCoordsColumns_ = 1;
  float textureCoordsRowStep_ = 1.0f;
  float textureCoordsColStep_ = 1.0f;
};

/// "Box": an axis-aligned box per particle, sized by its width, height and depth.
class PSParticle3DBoxRender : public PSParticle3DEntityRender {
 public:
  /// Boxes addressable by 16-bit indices (8 vertices each).
  static constexpr unsigned int kMaxBoxes = 65536 / 8;

  static PSParticle3DBoxRender* create(const std::string& textureFile = "");
  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;
  PSRender* clone() override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSParticle3DBoxRender>(this, PSParticleReach::Own);
  }
  /// The twelve triangles of each of `boxes` boxes (at most kMaxBoxes).
  void buildIndices(unsigned int boxes);
  const std::vector<unsigned short>& getIndices() const { return indices_; }

 protected:
  PSParticle3DBoxRender() = default;
};

/// "Sphere": a sphere of rings and segments per particle, turned with its orientation and
/// sized by its width. Indices are 32-bit, so every quota slot is addressable.
class PSSphereRender : public PSParticle3DEntityRender {
 public:
  /// Sphere slots made at most, whatever the quota.
  static constexpr unsigned int kMaxSpheres = 4096;

  static PSSphereRender* create(const std::string& textureFile = "");
  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;
  PSRender* clone() override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSSphereRender>(this, PSParticleReach::Own);
  }
  /// The unit sphere's vertices and the indices of `spheres` slots.
  void buildBuffers(unsigned int spheres);

  unsigned short getNumberOfRings() const { return numberOfRings_; }
  unsigned short getNumberOfSegments() const { return numberOfSegments_; }
  size_t verticesPerSphere() const { return size_t(numberOfRings_ + 1) * (numberOfSegments_ + 1); }
  size_t indicesPerSphere() const { return size_t(numberOfRings_) * (numberOfSegments_ + 1) * 6; }
  const std::vector<VertexInfo>& getTemplateVertices() const { return templateVertices_; }
  const std::vector<unsigned int>& getSphereIndices() const { return sphereIndices_; }

 protected:
  PSSphereRender() = default;

 private:
  unsigned short numberOfRings_ = 16;
  unsigned short numberOfSegments_ = 16;
  std::vector<VertexInfo> templateVertices_;  // one sphere, shared by every slot
  std::vector<unsigned int> sphereIndices_;
};

/// "Entity": a model sprite per particle, made for every quota slot at the first draw and
/// scaled to the particle's dimensions. create and clone are not autoreleased: the caller
/// owns the one reference.
class PSParticle3DModelRender : public PSRender {
 public:
  static PSParticle3DModelRender* create(const std::string& modelFile, const std::string& textureFile = "");
  void render(Renderer* renderer, const Mat4& transform, ParticleSystem3D* system) override;
  PSRender* clone() override;
  PSParticleReach particleReach() const override {
    return psKindReach<PSParticle3DModelRender>(this, PSParticleReach::Own);
  }

  const std::vector<Sprite3D*>& getSprites() const { return sprites_; }
  const std::string& getModelFile() const { return modelFile_; }
  const std::string& getModelTextureFile() const { return modelTextureFile_; }
  const Vec3& getSpriteSize() const { return spriteSize_; }

 protected:
  PSParticle3DModelRender();
  ~PSParticle3DModelRender() override;

 private:
  std::vector<Sprite3D*> sprites_;
  std::string modelFile_;
  std::string modelTextureFile_;
  Vec3 spriteSize_;
};

}  // namespace ge
