#pragma once
#include "engine/base/Ref.h"

namespace ge {

class IndexBuffer;
class VertexData;

/// Vertex data, an optional index buffer, a range and a GL primitive type; holds
/// references on both. Main thread only.
class Primitive : public Ref {
 public:
  /// Autoreleased; null for null vertex data.
  static Primitive* create(VertexData* verts, IndexBuffer* indices, int type);

  VertexData* getVertexData() const { return verts_; }
  IndexBuffer* getIndexData() const { return indices_; }
  int getType() const { return type_; }
  void setStart(int start) { start_ = start; }
  int getStart() const { return start_; }
  void setCount(int count) { count_ = count; }
  int getCount() const { return count_; }

  /// Indexed from byte offset start x index size, or glDrawArrays without indices.
  void draw();

 protected:
  Primitive();
  ~Primitive() override;
  bool init(VertexData* verts, IndexBuffer* indices, int type);

  VertexData* verts_ = nullptr;
  IndexBuffer* indices_ = nullptr;
  int start_ = 0;
  int count_ = 0;
  int type_ = 0;
};

}  // namespace ge
