/*
 * Checks vertex and index buffers from creation to drawing: which sizes are accepted, how partial
 * updates are cut to the buffer, and how a stream and an index range reach the screen. Contents
 * are read back from GL instead of being trusted from the return value, and the draw is judged by
 * a pixel and by the recorded draw calls. The tests use raw GL beside the engine's own calls, so
 * they put bindings back or drop the engine's cached state afterwards.
 */
#include "engine/renderer/VertexIndexData.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Primitive.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "tests/engine/renderer/DrawFixture.h"

namespace {

using ge::IndexBuffer;
using ge::VertexBuffer;

class VertexDataGl : public zxtest::DrawGl {};

// Reads the whole buffer as floats, so its byte size should be a multiple of four. The array
// binding is left at 0.
std::vector<float> readBack(VertexBuffer* vb) {
  std::vector<float> out(vb->getSize() / sizeof(float));
  glBindBuffer(GL_ARRAY_BUFFER, vb->getVBO());
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, vb->getSize(), out.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return out;
}

TEST_F(VertexDataGl, CreationLimitsAndSizes) {
  EXPECT_EQ(nullptr, VertexBuffer::create(24, 0, GL_STATIC_DRAW));
  EXPECT_EQ(nullptr, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, -1,
                                         GL_STATIC_DRAW));
  // The size is in bytes: six indices take 6 x 4 = 24 as 32-bit values and 6 x 2 = 12 as 16-bit
  // ones.
  EXPECT_EQ(24, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_UINT_32, 6,
                                    GL_STATIC_DRAW)->getSize());
  EXPECT_EQ(12, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 6,
                                    GL_STATIC_DRAW)->getSize());
}

// Sizes past 2 GiB do not fit the int size: such a buffer is refused, not made with a
// wrapped size (65536 x 65537 would wrap to 65536 bytes, 2^31 to a negative one).
TEST_F(VertexDataGl, BuffersLargerThanTheirSizeTypeAreRefused) {
  EXPECT_EQ(nullptr, VertexBuffer::create(65536, 65537, GL_STATIC_DRAW));
  // This case and the two index buffers below all come to exactly 2^31 bytes, one more than an int
  // can hold: 2^16 x 2^15, 4 x 2^29 and 2 x 2^30.
  EXPECT_EQ(nullptr, VertexBuffer::create(1 << 16, 1 << 15, GL_STATIC_DRAW));
  EXPECT_EQ(nullptr, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_UINT_32, 1 << 29,
                                         GL_STATIC_DRAW));
  EXPECT_EQ(nullptr, IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 1 << 30,
                                         GL_STATIC_DRAW));
  // The refusal has to come before GL is asked for storage; a wrapped negative size would leave an
  // error here.
  EXPECT_EQ(GL_NO_ERROR, glGetError());
}

TEST_F(VertexDataGl, UpdatesAreClippedToTheBuffer) {
  VertexBuffer* vb = VertexBuffer::create(4, 100, GL_DYNAMIC_DRAW);
  ASSERT_NE(nullptr, vb);
  const std::vector<float> zeros(100, 0.0f);
  vb->updateVertices(zeros.data(), 100, 0);
  const std::vector<float> threes(50, 3.0f);
  // Only 100 - 50 = 50 floats fit, just what the source holds. Adding the start to INT_MAX would
  // overflow an int, so the cut must not depend on that sum.
  EXPECT_TRUE(vb->updateVertices(threes.data(), INT_MAX, 50)) << "cut at the end";
  const std::vector<float> ones(10, 1.0f);
  // Five of the ten values fit, at 95 to 99, over the threes written before.
  EXPECT_TRUE(vb->updateVertices(ones.data(), 10, 95));
  const std::vector<float> twos(2, 2.0f);
  // A negative start counts as 0 and the count stays whole: both values land, at 0 and 1, and
  // element 2 keeps its zero.
  EXPECT_TRUE(vb->updateVertices(twos.data(), 2, -3));
  EXPECT_FALSE(vb->updateVertices(nullptr, 2, 0));
  EXPECT_FALSE(vb->updateVertices(twos.data(), 0, 0));
  EXPECT_TRUE(vb->updateVertices(twos.data(), 2, 100)) << "nothing to write is no failure";
  EXPECT_EQ(GL_NO_ERROR, glGetError());
  const std::vector<float> got = readBack(vb);
  EXPECT_EQ(2.0f, got[0]);
  EXPECT_EQ(2.0f, got[1]);
  EXPECT_EQ(0.0f, got[2]);
  EXPECT_EQ(0.0f, got[49]);
  EXPECT_EQ(3.0f, got[50]);
  EXPECT_EQ(3.0f, got[94]);
  EXPECT_EQ(1.0f, got[95]);
  EXPECT_EQ(1.0f, got[99]);
}

TEST_F(VertexDataGl, StreamsAndPrimitiveDraw) {
  ge::VertexData* data = ge::VertexData::create();
  VertexBuffer* first = VertexBuffer::create(24, 4, GL_STATIC_DRAW);
  VertexBuffer* second = VertexBuffer::create(12, 4, GL_STATIC_DRAW);
  ge::VertexStreamAttribute position;
  position.semantic = 0;
  position.size = 3;
  position.type = GL_FLOAT;
  ASSERT_TRUE(data->setStream(first, position));
  // Both streams use semantic 0, so the second buffer replaces the first and the count stays at 1.
  // Its 12 bytes a vertex match the three packed floats uploaded below.
  ASSERT_TRUE(data->setStream(second, position));
  EXPECT_EQ(1, data->getVertexStreamCount());
  EXPECT_EQ(second, data->getStreamBuffer(0));
  EXPECT_FALSE(data->setStream(nullptr, position));

  // A quad over the target, drawn from indices 6.. of a 16-bit buffer.
  const float positions[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  second->updateVertices(positions, 4, 0);
  // The six nines point past the four vertices; a draw that ignored the start would not use the
  // quad's indices. Starting at 6 means a byte offset of 6 x 2 = 12.
  const unsigned short indices[] = {9, 9, 9, 9, 9, 9, 0, 1, 2, 3, 2, 1};
  IndexBuffer* ib =
      IndexBuffer::create(IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 12, GL_STATIC_DRAW);
  ib->updateIndices(indices, 12, 0);
  ge::Primitive* primitive = ge::Primitive::create(data, ib, GL_TRIANGLES);
  ASSERT_NE(nullptr, primitive);
  EXPECT_EQ(nullptr, ge::Primitive::create(nullptr, ib, GL_TRIANGLES));
  primitive->setStart(6);
  primitive->setCount(6);
  GLuint program = 0;
  {
    const char* vs = "attribute vec4 p; void main() { gl_Position = p; }";
    const char* fs = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }";
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(f, 1, &fs, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    // Ties the shader's input to location 0, the semantic of the stream; it takes effect only at
    // the link that follows. The stream gives three components and GL fills in w = 1.
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
  }
  glUseProgram(program);
  primitive->draw();
  glUseProgram(0);
  glDeleteProgram(program);
  // The program was switched by raw GL calls, so what the engine remembers of the GL state may no
  // longer hold.
  ge::GL::invalidateStateCache();
  EXPECT_EQ(255, pixel(8, 8).b);
  // One entry of 6: a single indexed draw, with the count set on the primitive and not the
  // buffer's 12.
  EXPECT_EQ(std::vector<int>({6}), zxtest::drawElementsCalls());
}

}  // namespace
