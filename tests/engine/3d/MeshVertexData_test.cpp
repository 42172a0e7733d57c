/*
 * Builds vertex and index buffers from small hand-made MeshData records and checks the result
 * through the GL objects. quad() supplies a valid record with a chosen number of parts, ids and
 * boxes, and each test changes the one thing it is about before passing it to create. The checks
 * cover attribute offsets, the pairing of parts with ids and boxes by position, lookup by id, and
 * the layouts and indices for which create returns null. The fixture clears the main autorelease
 * pool after each test, so pointers from create are good within their own test.
 */
#include "engine/3d/MeshVertexData.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "engine/renderer/VertexIndexData.h"
#include "tests/support/GLTestContext.h"

namespace {

using ge::GLProgram;
using ge::MeshData;
using ge::MeshVertexAttrib;

MeshVertexAttrib attrib(int slot, int components) {
  MeshVertexAttrib a;
  a.size = components;
  a.type = GL_FLOAT;
  a.vertexAttrib = slot;
  // Four bytes per float component. Offsets and the vertex stride are built from this size, not
  // from the component count, which the last test uses by setting the two apart.
  a.attribSizeBytes = components * 4;
  return a;
}

// Four vertices of position, normal and texture coordinate; x runs 0..3.
MeshData quad(int parts, int ids, int boxes) {
  // The three counts are independent, so a record can have fewer ids or boxes than parts. parts
  // may be at most 3, the number of index lists below.
  MeshData record;
  record.attributes = {attrib(GLProgram::VERTEX_ATTRIB_POSITION, 3),
                       attrib(GLProgram::VERTEX_ATTRIB_NORMAL, 3),
                       attrib(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2)};
  for (int v = 0; v < 4; ++v) {
    record.vertices.insert(record.vertices.end(), {float(v), float(v % 2), 0, 0, 0, 1, 0, 0});
  }
  const std::vector<std::vector<uint16_t>> lists = {{0, 1, 2}, {1, 2, 3}, {0, 3, 1}};
  for (int p = 0; p < parts; ++p) record.partIndices.push_back(lists[p]);
  // The second id and those after it are all "head"; a test that needs three different ids has to
  // rename the third itself.
  for (int i = 0; i < ids; ++i) record.partIds.push_back(i == 0 ? "body" : "head");
  for (int b = 0; b < boxes; ++b) {
    // These boxes are much wider than the vertices: box 1 starts at x = -11, while vertex x runs
    // from 0 to 3. The minimum x therefore tells a stored box from a computed one.
    record.partBoxes.emplace_back(ge::Vec3(-b - 10.0f, 0, 0), ge::Vec3(b + 10.0f, 1, 1));
  }
  return record;
}

class MeshVertexDataGl : public zxtest::GlTest {
 protected:
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

TEST_F(MeshVertexDataGl, StreamsFollowTheLayoutAndPartsTakeIdsAndBoxes) {
  ge::MeshVertexData* data = ge::MeshVertexData::create(quad(3, 2, 3));
  ASSERT_NE(nullptr, data);
  // 12 + 12 + 8 bytes make a stride of 32, and four such vertices make the 128 bytes uploaded.
  EXPECT_EQ(32, data->getVertexBuffer()->getSizePerVertex());
  EXPECT_EQ(4, data->getVertexBuffer()->getVertexNumber());
  EXPECT_EQ(128, data->getVertexBuffer()->TEST_bytesUploaded());
  const int slots[] = {GLProgram::VERTEX_ATTRIB_POSITION, GLProgram::VERTEX_ATTRIB_NORMAL,
                       GLProgram::VERTEX_ATTRIB_TEX_COORD};
  // Each offset is the sum of the sizes before it: 0, then 12, then 12 + 12 = 24.
  const int offsets[] = {0, 12, 24};
  for (int i = 0; i < 3; ++i) {
    const ge::VertexStreamAttribute* stream = data->getVertexData()->getStreamAttribute(slots[i]);
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(offsets[i], stream->offset);
    EXPECT_TRUE(data->hasVertexAttrib(slots[i]));
  }
  EXPECT_FALSE(data->hasVertexAttrib(GLProgram::VERTEX_ATTRIB_BLEND_WEIGHT));

  ASSERT_EQ(3, data->getMeshIndexDataCount());
  EXPECT_EQ("body", data->getMeshIndexDataByIndex(0)->getId());
  EXPECT_EQ("head", data->getMeshIndexDataByIndex(1)->getId());
  // Three parts but two ids: the third part gets an empty id and can be found under it, whereas an
  // unknown id gives null.
  EXPECT_EQ("", data->getMeshIndexDataByIndex(2)->getId());
  EXPECT_EQ(data->getMeshIndexDataByIndex(2), data->getMeshIndexDataById(""));
  EXPECT_EQ(nullptr, data->getMeshIndexDataById("tail"));
  for (int i = 0; i < 3; ++i) {
    ge::MeshIndexData* part = data->getMeshIndexDataByIndex(i);
    EXPECT_FLOAT_EQ(-i - 10.0f, part->getAABB()._min.x);  // the stored boxes
    EXPECT_EQ(3, part->getIndexBuffer()->getIndexNumber());
    // The parts have index buffers of their own but share the mesh's vertex buffer.
    EXPECT_EQ(data->getVertexBuffer(), part->getVertexBuffer());
    EXPECT_EQ(4u, part->getPrimitiveType());
  }
}

TEST_F(MeshVertexDataGl, AnIdSharedByPartsAnswersTheFirst) {
  MeshData record = quad(3, 3, 3);
  // The empty id is given explicitly here and is looked up like any other. twin names parts 1 and
  // 2, and the lookup answers part 1.
  record.partIds = {"", "twin", "twin"};
  ge::MeshVertexData* data = ge::MeshVertexData::create(record);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(data->getMeshIndexDataByIndex(0), data->getMeshIndexDataById(""));
  EXPECT_EQ(data->getMeshIndexDataByIndex(1), data->getMeshIndexDataById("twin"));
}

TEST_F(MeshVertexDataGl, BoxesAreComputedForEveryPartWhenAnyIsMissing) {
  // With two boxes for three parts the stored ones are dropped as well: part 0 would start at -10
  // if its box were used, but 0 is expected.
  for (int boxes : {0, 2}) {
    ge::MeshVertexData* data = ge::MeshVertexData::create(quad(3, 0, boxes));
    ASSERT_NE(nullptr, data);
    // Parts use vertices 0..2, 1..3 and {0, 1, 3}: x from 0 to 2, 1 to 3, 0 to 3.
    const float minX[] = {0, 1, 0}, maxX[] = {2, 3, 3};
    for (int i = 0; i < 3; ++i) {
      const ge::AABB& box = data->getMeshIndexDataByIndex(i)->getAABB();
      EXPECT_FLOAT_EQ(minX[i], box._min.x) << boxes << " boxes, part " << i;
      EXPECT_FLOAT_EQ(maxX[i], box._max.x) << boxes << " boxes, part " << i;
    }
  }
}

TEST_F(MeshVertexDataGl, PartWithoutIndicesKeepsItsPlaceWithoutABuffer) {
  MeshData record = quad(3, 3, 3);
  record.partIds[2] = "tail";
  // Part 1 loses its indices but keeps its id and box. Removing it from the list instead would
  // shift tail to index 1 and break the pairing by position.
  record.partIndices[1].clear();
  ge::MeshVertexData* data = ge::MeshVertexData::create(record);
  ASSERT_NE(nullptr, data);
  ASSERT_EQ(3, data->getMeshIndexDataCount());
  ge::MeshIndexData* empty = data->getMeshIndexDataById("head");
  ASSERT_EQ(data->getMeshIndexDataByIndex(1), empty);
  // Code that draws parts has to expect a null index buffer here; the buffer name reads as 0 in
  // that case.
  EXPECT_EQ(nullptr, empty->getIndexBuffer());
  EXPECT_EQ(0u, empty->getIndexBufferName());
  // The stored box of part 1, at -1 - 10, is still used, since there are as many boxes as parts.
  EXPECT_FLOAT_EQ(-11.0f, empty->getAABB()._min.x);
  EXPECT_EQ(3, data->getMeshIndexDataById("tail")->getIndexBuffer()->getIndexNumber());
}

TEST_F(MeshVertexDataGl, RefusesUnusableLayoutsAndIndices) {
  MeshData empty = quad(1, 0, 0);
  empty.attributes.clear();
  EXPECT_EQ(nullptr, ge::MeshVertexData::create(empty));
  MeshData unknown = quad(1, 0, 0);
  // A slot of -1 in any one attribute is enough to refuse the record, even though the attributes
  // around it are usable.
  unknown.attributes[1].vertexAttrib = -1;
  EXPECT_EQ(nullptr, ge::MeshVertexData::create(unknown));
  MeshData past = quad(1, 0, 0);
  // The vertices are numbered 0 to 3, so 4 is the first index out of range.
  past.partIndices[0][2] = 4;
  EXPECT_EQ(nullptr, ge::MeshVertexData::create(past));
}

TEST_F(MeshVertexDataGl, EmptyAttributesAndLayoutsOfPartFloatsAreKept) {
  // A 0-byte colour between position and normal: it takes the normal's offset.
  MeshData zero = quad(1, 0, 0);
  // With no components its size is 0 bytes, so the stride stays 32 and the normal's offset stays
  // 12.
  zero.attributes.insert(zero.attributes.begin() + 1, attrib(GLProgram::VERTEX_ATTRIB_COLOR, 0));
  ge::MeshVertexData* data = ge::MeshVertexData::create(zero);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(32, data->getVertexBuffer()->getSizePerVertex());
  EXPECT_EQ(12, data->getVertexData()->getStreamAttribute(GLProgram::VERTEX_ATTRIB_COLOR)->offset);
  EXPECT_EQ(12, data->getVertexData()->getStreamAttribute(GLProgram::VERTEX_ATTRIB_NORMAL)->offset);

  // Six bytes a vertex: 32 floats make 32 vertices of room (32 / (6 / 4)), of which the
  // 128 bytes fill 21 whole ones: 126 bytes go up, none from past the floats.
  MeshData half = quad(1, 0, 0);
  half.attributes = {attrib(GLProgram::VERTEX_ATTRIB_POSITION, 1)};
  half.attributes[0].attribSizeBytes = 6;
  data = ge::MeshVertexData::create(half);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(6, data->getVertexBuffer()->getSizePerVertex());
  EXPECT_EQ(32, data->getVertexBuffer()->getVertexNumber());
  EXPECT_EQ(126, data->getVertexBuffer()->TEST_bytesUploaded());
  // Room for all 32 vertices, 192 bytes. The fill value makes sure that a read-back which wrote
  // nothing cannot pass as a match.
  std::vector<unsigned char> stored(6 * 32, 0xEE);
  glBindBuffer(GL_ARRAY_BUFFER, data->getVertexBuffer()->getVBO());
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(stored.size()), stored.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Compares just the 126 uploaded bytes; the rest of the buffer was never filled from the record,
  // so its content is not defined by it.
  EXPECT_EQ(0, std::memcmp(stored.data(), half.vertices.data(), 126));
}

}  // namespace
