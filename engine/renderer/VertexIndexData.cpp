/*
 * Keeps one vertex buffer and its attribute description per semantic, and points the GL at all of
 * them in use. Each stored buffer is retained by setStream and released when it is replaced,
 * removed or the object is destroyed.
 */
#include "engine/renderer/VertexIndexData.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <new>

#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/VertexIndexBuffer.h"

namespace ge {

VertexData* VertexData::create() {
  auto* data = new (std::nothrow) VertexData();
  if (data) data->autorelease();
  return data;
}

VertexData::VertexData() = default;

VertexData::~VertexData() {
  for (auto& entry : vertexStreams_) entry.second.first->release();
}

bool VertexData::setStream(VertexBuffer* buffer, const VertexStreamAttribute& stream) {
  if (!buffer) return false;
  auto it = vertexStreams_.find(stream.semantic);
  // Retaining before the old buffer is released keeps a buffer alive when the same one is set
  // again.
  buffer->retain();
  if (it != vertexStreams_.end()) {
    it->second.first->release();
    it->second = {buffer, stream};
  } else {
    vertexStreams_[stream.semantic] = {buffer, stream};
  }
  return true;
}

void VertexData::removeStream(int semantic) {
  auto it = vertexStreams_.find(semantic);
  if (it == vertexStreams_.end()) return;
  it->second.first->release();
  vertexStreams_.erase(it);
}

const VertexStreamAttribute* VertexData::getStreamAttribute(int semantic) const {
  auto it = vertexStreams_.find(semantic);
  return it == vertexStreams_.end() ? nullptr : &it->second.second;
}

// The buffer is returned without an extra retain.
VertexBuffer* VertexData::getStreamBuffer(int semantic) const {
  auto it = vertexStreams_.find(semantic);
  return it == vertexStreams_.end() ? nullptr : it->second.first;
}

void VertexData::use() {
  uint32_t flags = 0;
  // The semantic doubles as attribute index and bit position, so it must lie in 0 to 31; semantics
  // 0 and 2 give flags 5.
  for (const auto& entry : vertexStreams_) flags |= 1u << entry.first;
  GL::enableVertexAttribs(flags);
  for (const auto& entry : vertexStreams_) {
    VertexBuffer* buffer = entry.second.first;
    const VertexStreamAttribute& a = entry.second.second;
    // glVertexAttribPointer records the buffer bound at that moment, so each stream binds its own
    // first.
    glBindBuffer(GL_ARRAY_BUFFER, buffer->getVBO());
    glVertexAttribPointer(static_cast<GLuint>(a.semantic), a.size, static_cast<GLenum>(a.type),
                          a.normalize ? GL_TRUE : GL_FALSE, buffer->getSizePerVertex(),
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset)));
  }
}

}  // namespace ge
