/*
 * Wraps GL vertex and index buffers whose size is fixed at creation. Both classes follow the same
 * path: create builds the object, init checks the size and allocates uninitialised GL storage, and
 * the update methods clip the requested range and upload it. Each step binds its buffer and resets
 * the binding to 0 afterwards.
 */
#include "engine/renderer/VertexIndexBuffer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <climits>
#include <cstdint>
#include <new>

namespace ge {
namespace {

// Clips [begin, begin + count) to [0, total); @return false when nothing is left.
bool clip(int total, int* count, int* begin) {
  if (*begin < 0) *begin = 0;
  if (*begin >= total) return false;
  // The sum is taken in 64 bits so that a huge count cannot overflow. With total 100, begin 90 and
  // count 20, the count becomes 10.
  if (int64_t(*begin) + *count > total) *count = total - *begin;
  return *count > 0;
}

// A buffer's size in bytes must fit getSize's int: past it the product would wrap and the
// GL would get a wrong or negative size.
bool sizeFits(int unit, int count) { return int64_t(unit) * count <= INT_MAX; }

}  // namespace

VertexBuffer* VertexBuffer::create(int sizePerVertex, int vertexNumber, unsigned int usage) {
  auto* buffer = new (std::nothrow) VertexBuffer();
  if (buffer && buffer->init(sizePerVertex, vertexNumber, usage)) {
    buffer->autorelease();
    return buffer;
  }
  // Handles both failures: a null pointer from new, where delete does nothing, and an init that
  // returned false.
  delete buffer;
  return nullptr;
}

VertexBuffer::VertexBuffer() = default;

VertexBuffer::~VertexBuffer() {
  if (vbo_ && glIsBuffer(vbo_)) glDeleteBuffers(1, &vbo_);
}

bool VertexBuffer::init(int sizePerVertex, int vertexNumber, unsigned int usage) {
  if (sizePerVertex <= 0 || vertexNumber <= 0 || !sizeFits(sizePerVertex, vertexNumber))
    return false;
  // The fields must be set before glBufferData, because getSize multiplies them.
  sizePerVertex_ = sizePerVertex;
  vertexNumber_ = vertexNumber;
  usage_ = usage;
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(getSize()), nullptr, usage_);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

bool VertexBuffer::updateVertices(const void* vertices, int count, int begin) {
  if (!vertices || count <= 0) return false;
  // A begin at or past the end is not an error: nothing is written and the result is true.
  if (!clip(vertexNumber_, &count, &begin)) return true;
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  // The casts come before the multiplication, so the byte offset and length are computed in the
  // wider GL types.
  glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(begin) * sizePerVertex_,
                  static_cast<GLsizeiptr>(count) * sizePerVertex_, vertices);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  bytesUploaded_ += static_cast<long long>(count) * sizePerVertex_;
  return true;
}

IndexBuffer* IndexBuffer::create(IndexType type, int number, unsigned int usage) {
  auto* buffer = new (std::nothrow) IndexBuffer();
  if (buffer && buffer->init(type, number, usage)) {
    buffer->autorelease();
    return buffer;
  }
  delete buffer;
  return nullptr;
}

IndexBuffer::IndexBuffer() = default;

IndexBuffer::~IndexBuffer() {
  if (vbo_ && glIsBuffer(vbo_)) glDeleteBuffers(1, &vbo_);
}

bool IndexBuffer::init(IndexType type, int number, unsigned int usage) {
  if (number <= 0) return false;
  // type_ still has its default here, so the index size is taken from the argument and not from
  // getSizePerIndex.
  if (!sizeFits(type == IndexType::INDEX_TYPE_SHORT_16 ? 2 : 4, number)) return false;
  type_ = type;
  indexNumber_ = number;
  usage_ = usage;
  glGenBuffers(1, &vbo_);
  // This binding belongs to the current vertex-array object, so the bind and the later reset act
  // on whichever one is bound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(getSize()), nullptr, usage_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  return true;
}

bool IndexBuffer::updateIndices(const void* indices, int count, int begin) {
  if (!indices || count <= 0) return false;
  if (!clip(indexNumber_, &count, &begin)) return true;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vbo_);
  glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(begin) * getSizePerIndex(),
                  static_cast<GLsizeiptr>(count) * getSizePerIndex(), indices);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  return true;
}

}  // namespace ge
