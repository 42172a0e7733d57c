#pragma once
#include "engine/base/Ref.h"

namespace ge {

/// A GL array buffer of fixed vertex count; data goes straight to the GL (no copy is
/// kept). Main thread only.
class VertexBuffer : public Ref {
 public:
  /// Autoreleased; null when sizePerVertex or vertexNumber is 0 (or negative), or their
  /// product is more than INT_MAX bytes.
  static VertexBuffer* create(int sizePerVertex, int vertexNumber, unsigned int usage);

  /// Writes count vertices from begin (negative begin counts as 0; the count is cut at the
  /// end). @return false for null vertices or count <= 0.
  bool updateVertices(const void* vertices, int count, int begin);

  int getSizePerVertex() const { return sizePerVertex_; }
  int getVertexNumber() const { return vertexNumber_; }
  int getSize() const { return sizePerVertex_ * vertexNumber_; }
  unsigned int getVBO() const { return vbo_; }
  /// Bytes handed to the GL by updateVertices since creation (after clipping).
  long long TEST_bytesUploaded() const { return bytesUploaded_; }

 protected:
  VertexBuffer();
  ~VertexBuffer() override;
  bool init(int sizePerVertex, int vertexNumber, unsigned int usage);

  unsigned int vbo_ = 0;
  int sizePerVertex_ = 0;
  int vertexNumber_ = 0;
  unsigned int usage_ = 0;
  long long bytesUploaded_ = 0;
};

/// A GL element array buffer of 16- or 32-bit indices. Main thread only.
class IndexBuffer : public Ref {
 public:
  enum class IndexType { INDEX_TYPE_SHORT_16 = 0, INDEX_TYPE_UINT_32 = 1 };

  /// Autoreleased; null when number <= 0 or the size is more than INT_MAX bytes.
  static IndexBuffer* create(IndexType type, int number, unsigned int usage);

  /// As VertexBuffer::updateVertices, in indices.
  bool updateIndices(const void* indices, int count, int begin);

  IndexType getType() const { return type_; }
  int getSizePerIndex() const { return type_ == IndexType::INDEX_TYPE_SHORT_16 ? 2 : 4; }
  int getIndexNumber() const { return indexNumber_; }
  int getSize() const { return getSizePerIndex() * indexNumber_; }
  unsigned int getVBO() const { return vbo_; }

 protected:
  IndexBuffer();
  ~IndexBuffer() override;
  bool init(IndexType type, int number, unsigned int usage);

  unsigned int vbo_ = 0;
  IndexType type_ = IndexType::INDEX_TYPE_SHORT_16;
  int indexNumber_ = 0;
  unsigned int usage_ = 0;
};

}  // namespace ge
