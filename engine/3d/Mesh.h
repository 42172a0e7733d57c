#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/3d/AABB.h"
#include "engine/base/Ref.h"
#include "engine/math/Vec4.h"
#include "engine/renderer/MeshCommand.h"
#include "engine/renderer/MeshVertexAttrib.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class GLProgramState;
class Material;
class MeshIndexData;
class MeshVertexData;
class MeshSkin;
class Pass;
class Renderer;
class Scene;
class Texture2D;

/// One drawable part of a 3D model: an index range of a shared vertex buffer, an
/// optional skin, a texture, a material and the render command queued each frame.
/// Threads: main (GL) thread only.
class Mesh : public Ref {
 public:
  using IndexArray = std::vector<uint16_t>;
  /// Visit flag of nodes drawn in the 3D queues.
  static constexpr uint32_t FLAGS_RENDER_AS_3D = 8;

  /// Always a mesh (autoreleased).
  static Mesh* create(const std::string& name, MeshIndexData* indexData, MeshSkin* skin = nullptr);
  /// One part over the vertices; null when the vertex data cannot be made.
  static Mesh* create(const std::vector<float>& vertices, int perVertexSizeInFloat,
                      const IndexArray& indices, const std::vector<MeshVertexAttrib>& attribs);
  /// Interleaves position, normal (when given) and texture coordinate (when given).
  static Mesh* create(const std::vector<float>& positions, const std::vector<float>& normals,
                      const std::vector<float>& texs, const IndexArray& indices);

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  bool isVisible() const { return visible_; }
  void setVisible(bool visible);
  /// Null takes the cached transparent 1x1 "/dummyTexture".
  void setTexture(Texture2D* texture);
  void setTexture(const std::string& path);
  Texture2D* getTexture() const { return texture_; }
  void setSkin(MeshSkin* skin);
  MeshSkin* getSkin() const { return skin_; }
  void setMeshIndexData(MeshIndexData* indexData);
  MeshIndexData* getMeshIndexData() const { return meshIndexData_; }
  void setMaterial(Material* material);
  Material* getMaterial() const { return material_; }
  /// Wraps the state in a new material.
  void setGLProgramState(GLProgramState* state);
  /// The first pass's state of the current technique; null without material.
  GLProgramState* getGLProgramState() const;
  void setBlendFunc(const BlendFunc& blend);
  const BlendFunc& getBlendFunc() const { return blend_; }
  void setTransparent(bool transparent) { transparent_ = transparent; }
  void setForce2DQueue(bool force) { force2DQueue_ = force; }
  const AABB& getAABB() const { return aabb_; }
  void setVisibleChanged(const std::function<void()>& callback) { visibleChanged_ = callback; }

  unsigned int getVertexBuffer() const;
  unsigned int getIndexBuffer() const;
  unsigned int getPrimitiveType() const;
  unsigned int getIndexFormat() const { return 0x1403; }  // GL_UNSIGNED_SHORT
  ssize_t getIndexCount() const;
  int getVertexSizeInBytes() const;
  bool hasVertexAttrib(int attrib) const;
  ssize_t getMeshVertexAttribCount() const;
  const MeshVertexAttrib& getMeshVertexAttribute(int index) const;
  const MeshCommand& getMeshCommand() const { return meshCommand_; }

  /// Queues the mesh (nothing when invisible). Depth writes are on for every draw;
  /// forceDepthWrite is not used.
  void draw(Renderer* renderer, float globalZOrder, const Mat4& transform, uint32_t flags,
            unsigned int lightMask, const Vec4& color, bool forceDepthWrite);

  void calculateAABB();

 protected:
  Mesh() = default;
  ~Mesh() override;
  void bindMeshCommand();
  void setLightUniforms(Pass* pass, Scene* scene, const Vec4& color, unsigned int lightMask);

 private:
  Texture2D* texture_ = nullptr;
  MeshSkin* skin_ = nullptr;
  bool visible_ = true;
  bool transparent_ = false;
  bool force2DQueue_ = false;
  std::string name_;
  MeshCommand meshCommand_;
  MeshIndexData* meshIndexData_ = nullptr;
  // Retained: the vertex list made for a mesh built from arrays, which nothing else owns.
  MeshVertexData* arraysVertexData_ = nullptr;
  BlendFunc blend_{0x0302, 0x0303};  // GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA
  Material* material_ = nullptr;
  AABB aabb_;
  std::function<void()> visibleChanged_;
};

}  // namespace ge
