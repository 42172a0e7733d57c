#pragma once

#include <string>
#include <vector>

#include "engine/3d/AABB.h"
#include "engine/3d/Bundle3DData.h"
#include "engine/base/Ref.h"
#include "engine/base/Vector.h"
#include "engine/renderer/VertexAttribBinding.h"

namespace ge {

class IndexBuffer;
class MeshVertexData;
class VertexBuffer;
class VertexData;

/// The GPU index buffer of one mesh part, with its id and model-space box; the vertex
/// attribute bindings read its buffers and layout.
/// Threads: main (GL) thread only.
class MeshIndexData : public MeshAttribSource {
 public:
  /// Retains buffer (null for a part without indices); owner is not retained (it owns this).
  static MeshIndexData* create(const std::string& id, MeshVertexData* owner, IndexBuffer* buffer,
                               const AABB& aabb);

  VertexBuffer* getVertexBuffer() const;
  IndexBuffer* getIndexBuffer() const { return indexBuffer_; }
  MeshVertexData* getMeshVertexData() const { return meshVertexData_; }
  const AABB& getAABB() const { return aabb_; }
  const std::string& getId() const { return id_; }
  unsigned int getPrimitiveType() const { return primitiveType_; }

  unsigned int getVertexBufferName() const override;
  unsigned int getIndexBufferName() const override;
  int getSizePerVertex() const override;
  const std::vector<MeshVertexAttrib>& getVertexLayout() const override;

 protected:
  MeshIndexData() = default;
  ~MeshIndexData() override;

 private:
  IndexBuffer* indexBuffer_ = nullptr;
  MeshVertexData* meshVertexData_ = nullptr;
  AABB aabb_;
  std::string id_;
  unsigned int primitiveType_ = 4;  // GL_TRIANGLES
};

/// One model vertex list on the GPU: the interleaved vertex buffer, one stream per
/// attribute, and one index data per part. Filled once, never written again.
/// Threads: main (GL) thread only.
class MeshVertexData : public Ref {
 public:
  /// Uploads the whole vertices that the vertex floats' bytes hold. Null for a layout
  /// under 4 bytes, an unknown (negative) attribute slot, a negative attribute size, an
  /// index past the vertices, or a vertex buffer the renderer cannot make (no vertices).
  static MeshVertexData* create(const MeshData& record);

  /// First part (in part order) with that id; null when none.
  MeshIndexData* getMeshIndexDataById(const std::string& id) const;
  bool hasVertexAttrib(int attribute) const;

  VertexData* getVertexData() const { return vertexData_; }
  VertexBuffer* getVertexBuffer() const { return vertexBuffer_; }
  const std::vector<MeshVertexAttrib>& getAttribs() const { return attribs_; }
  int getMeshIndexDataCount() const { return static_cast<int>(indexDatas_.size()); }
  MeshIndexData* getMeshIndexDataByIndex(int index) const { return indexDatas_.at(index); }

 protected:
  MeshVertexData() = default;
  ~MeshVertexData() override;

 private:
  VertexData* vertexData_ = nullptr;
  VertexBuffer* vertexBuffer_ = nullptr;
  Vector<MeshIndexData*> indexDatas_;
  std::vector<MeshVertexAttrib> attribs_;
};

}  // namespace ge
