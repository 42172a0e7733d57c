/*
 * Holds a range of vertices, optionally indexed, and draws it with GL. The range starts out as
 * zero elements, so setCount has to be called before draw shows anything; the program must already
 * be in use.
 */
#include "engine/renderer/Primitive.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <new>

#include "engine/renderer/VertexIndexBuffer.h"
#include "engine/renderer/VertexIndexData.h"

namespace ge {

Primitive* Primitive::create(VertexData* verts, IndexBuffer* indices, int type) {
  auto* primitive = new (std::nothrow) Primitive();
  if (primitive && primitive->init(verts, indices, type)) {
    primitive->autorelease();
    return primitive;
  }
  delete primitive;
  return nullptr;
}

Primitive::Primitive() = default;

Primitive::~Primitive() {
  if (verts_) verts_->release();
  if (indices_) indices_->release();
}

// Each new object is retained before the old one is released, so passing the same object again
// cannot destroy it.
bool Primitive::init(VertexData* verts, IndexBuffer* indices, int type) {
  if (!verts) return false;
  verts->retain();
  if (verts_) verts_->release();
  verts_ = verts;
  if (indices) indices->retain();
  if (indices_) indices_->release();
  indices_ = indices;
  type_ = type;
  return true;
}

void Primitive::draw() {
  if (!verts_) return;
  verts_->use();
  if (indices_) {
    const GLenum type = indices_->getType() == IndexBuffer::IndexType::INDEX_TYPE_SHORT_16
                            ? GL_UNSIGNED_SHORT
                            : GL_UNSIGNED_INT;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices_->getVBO());
    // With indices, start_ counts indices while GL wants a byte offset: start 6 with 2-byte
    // indices gives 12. start_ must not be negative.
    glDrawElements(static_cast<GLenum>(type_), count_, type,
                   reinterpret_cast<const void*>(
                       static_cast<uintptr_t>(start_) * indices_->getSizePerIndex()));
  } else {
    glDrawArrays(static_cast<GLenum>(type_), start_, count_);
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace ge
