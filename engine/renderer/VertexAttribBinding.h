#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/renderer/MeshVertexAttrib.h"
#include "engine/renderer/GLProgramState.h"

namespace ge {

/// What a vertex attribute binding reads of one mesh part: the GL names of its vertex and
/// index buffers, the size of one vertex and the layout. The 3D layer's mesh index data
/// provides it.
class MeshAttribSource : public Ref {
 public:
  virtual unsigned int getVertexBufferName() const = 0;
  virtual unsigned int getIndexBufferName() const = 0;
  virtual int getSizePerVertex() const = 0;
  virtual const std::vector<MeshVertexAttrib>& getVertexLayout() const = 0;

 protected:
  MeshAttribSource() = default;
};

/// Connects the vertex layout of one mesh part to the attributes of one program state;
/// with vertex-array objects the whole set-up is captured once. Shared per (mesh part,
/// program state) pair. Main thread only.
class VertexAttribBinding : public Ref {
 public:
  /// The live binding of this pair, or a new autoreleased one; null when the GL reports no
  /// vertex attributes or out of memory.
  static VertexAttribBinding* create(MeshAttribSource* meshIndexData,
                                     GLProgramState* glProgramState);

  bool init(MeshAttribSource* meshIndexData, GLProgramState* glProgramState);

  void bind();
  void unbind();

  void setVertexAttribPointer(const std::string& name, int size, unsigned int type,
                              bool normalized, int stride, const void* pointer);
  uint32_t getVertexAttribsFlags() const { return vertexAttribsFlags_; }
  VertexAttribValue* getVertexAttribValue(const std::string& name);
  unsigned int getVAO() const { return handle_; }

 private:
  VertexAttribBinding() = default;
  ~VertexAttribBinding() override;

  unsigned int handle_ = 0;
  MeshAttribSource* meshIndexData_ = nullptr;
  GLProgramState* glProgramState_ = nullptr;
  std::unordered_map<std::string, VertexAttribValue> attributes_;
  uint32_t vertexAttribsFlags_ = 0;
};

}  // namespace ge
