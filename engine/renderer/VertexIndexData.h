#pragma once
#include <map>
#include <utility>

#include "engine/base/Ref.h"

namespace ge {

class IndexBuffer;
class VertexBuffer;

/// How one vertex attribute is read from a buffer.
struct VertexStreamAttribute {
  bool normalize = false;
  int offset = 0;    // bytes from the start of a vertex
  int semantic = 0;  // the vertex attribute index it feeds
  int type = 0;      // GL component type
  int size = 0;      // components
};

/// Vertex streams by semantic; holds a reference on each buffer. Main thread only.
class VertexData : public Ref {
 public:
  static VertexData* create();

  /// @return false for a null buffer; replaces a stream of the same semantic.
  bool setStream(VertexBuffer* buffer, const VertexStreamAttribute& stream);
  void removeStream(int semantic);
  /// Null when there is no such stream.
  const VertexStreamAttribute* getStreamAttribute(int semantic) const;
  VertexBuffer* getStreamBuffer(int semantic) const;
  int getVertexStreamCount() const { return static_cast<int>(vertexStreams_.size()); }

  /// Enables exactly the streams' attributes and points each at its buffer.
  void use();

 protected:
  VertexData();
  ~VertexData() override;

  std::map<int, std::pair<VertexBuffer*, VertexStreamAttribute>> vertexStreams_;
};

}  // namespace ge
