/*
 * Turns a record of float vertices, attributes and index lists into GPU buffers: one vertex buffer
 * shared by all parts and an index buffer for each part that has indices. The record is checked
 * before any buffer is made; then streams, vertices and parts are set up in record order. The
 * vertex data holds its parts, while each part points back without retaining, which avoids a
 * reference cycle. Whoever uses a part must therefore keep the vertex data alive.
 */
#include "engine/3d/MeshVertexData.h"

#include "engine/3d/Bundle3D.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "engine/renderer/VertexIndexData.h"

namespace ge {

namespace {
constexpr unsigned int kStaticDraw = 35044;  // GL_STATIC_DRAW
}  // namespace

MeshIndexData* MeshIndexData::create(const std::string& id, MeshVertexData* owner,
                                     IndexBuffer* buffer, const AABB& aabb) {
  auto* data = new MeshIndexData();
  data->id_ = id;
  data->meshVertexData_ = owner;
  data->indexBuffer_ = buffer;
  // Null is valid and means a part without indices; getIndexBufferName then gives 0.
  if (buffer != nullptr) buffer->retain();
  data->aabb_ = aabb;
  data->autorelease();
  return data;
}

MeshIndexData::~MeshIndexData() {
  if (indexBuffer_ != nullptr) indexBuffer_->release();
}

VertexBuffer* MeshIndexData::getVertexBuffer() const {
  return meshVertexData_ != nullptr ? meshVertexData_->getVertexBuffer() : nullptr;
}

unsigned int MeshIndexData::getVertexBufferName() const {
  VertexBuffer* buffer = getVertexBuffer();
  return buffer != nullptr ? buffer->getVBO() : 0;
}

unsigned int MeshIndexData::getIndexBufferName() const {
  return indexBuffer_ != nullptr ? indexBuffer_->getVBO() : 0;
}

int MeshIndexData::getSizePerVertex() const {
  VertexBuffer* buffer = getVertexBuffer();
  return buffer != nullptr ? buffer->getSizePerVertex() : 0;
}

const std::vector<MeshVertexAttrib>& MeshIndexData::getVertexLayout() const {
  // The function returns a reference, so the case without an owner needs an empty list that
  // outlives the call.
  static const std::vector<MeshVertexAttrib> kNone;
  return meshVertexData_ != nullptr ? meshVertexData_->getAttribs() : kNone;
}

MeshVertexData* MeshVertexData::create(const MeshData& record) {
  const int perVertexSize = record.getPerVertexSize();
  // Under 4 bytes the vertex count below divides by zero; a slot outside the table or a
  // negative size would point the GL outside the buffer.
  if (perVertexSize < 4) return nullptr;
  for (const MeshVertexAttrib& attrib : record.attributes) {
    if (attrib.vertexAttrib < 0 || attrib.attribSizeBytes < 0) return nullptr;
  }
  // A trailing incomplete vertex is dropped: 20 floats at 32 bytes per vertex give 20 / 8 = 2
  // vertices, so index 1 passes the check below and index 2 is refused.
  const int vertexCount = static_cast<int>(record.vertices.size()) / (perVertexSize / 4);
  // The GL reads whatever an index names: every index must name a vertex.
  for (const std::vector<uint16_t>& indices : record.partIndices) {
    for (uint16_t index : indices) {
      if (index >= vertexCount) return nullptr;
    }
  }
  VertexBuffer* vertexBuffer = VertexBuffer::create(perVertexSize, vertexCount, kStaticDraw);
  if (vertexBuffer == nullptr) return nullptr;

  auto* data = new MeshVertexData();
  data->autorelease();
  vertexBuffer->retain();
  data->vertexBuffer_ = vertexBuffer;
  data->vertexData_ = VertexData::create();
  data->vertexData_->retain();
  // Attributes lie back to back, so each offset is the sum of the sizes before it: sizes 12, 12
  // and 8 give offsets 0, 12 and 24.
  int offset = 0;
  for (const MeshVertexAttrib& attrib : record.attributes) {
    VertexStreamAttribute stream;
    stream.normalize = false;
    stream.offset = offset;
    stream.semantic = attrib.vertexAttrib;
    stream.type = static_cast<int>(attrib.type);
    stream.size = attrib.size;
    data->vertexData_->setStream(vertexBuffer, stream);
    offset += attrib.attribSizeBytes;
  }
  data->attribs_ = record.attributes;
  // The same count reached from bytes: 20 floats are 80 bytes, and 80 / 32 gives 2 whole vertices.
  const int uploaded = static_cast<int>(record.vertices.size() * sizeof(float)) /
                       vertexBuffer->getSizePerVertex();
  vertexBuffer->updateVertices(record.vertices.data(), uploaded, 0);

  const size_t parts = record.partIndices.size();
  // Stored boxes are used only when their number matches the parts. Otherwise every box is
  // computed, since a list of another length cannot be paired with the parts by index.
  const bool storedBoxes = record.partBoxes.size() == parts;
  for (size_t i = 0; i < parts; ++i) {
    const std::vector<uint16_t>& indices = record.partIndices[i];
    // A part without indices gets no buffer (the renderer makes none of 0 indices); it
    // draws nothing and its siblings stay.
    IndexBuffer* indexBuffer = IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16,
                                                   static_cast<int>(indices.size()), kStaticDraw);
    if (indexBuffer != nullptr)
      indexBuffer->updateIndices(indices.data(), static_cast<int>(indices.size()), 0);
    // A part beyond the stored ids gets an empty id but keeps its place in the order.
    const std::string id = i < record.partIds.size() ? record.partIds[i] : std::string();
    const AABB box = storedBoxes ? record.partBoxes[i]
                                 : Bundle3D::calculateAABB(record.vertices, perVertexSize, indices);
    data->indexDatas_.pushBack(MeshIndexData::create(id, data, indexBuffer, box));
  }
  return data;
}

MeshVertexData::~MeshVertexData() {
  if (vertexData_ != nullptr) vertexData_->release();
  if (vertexBuffer_ != nullptr) vertexBuffer_->release();
}

// The first match wins, so a later part with the same id is not found this way.
MeshIndexData* MeshVertexData::getMeshIndexDataById(const std::string& id) const {
  for (MeshIndexData* indexData : indexDatas_) {
    if (indexData->getId() == id) return indexData;
  }
  return nullptr;
}

bool MeshVertexData::hasVertexAttrib(int attribute) const {
  for (const MeshVertexAttrib& attrib : attribs_) {
    if (attrib.vertexAttrib == attribute) return true;
  }
  return false;
}

}  // namespace ge
