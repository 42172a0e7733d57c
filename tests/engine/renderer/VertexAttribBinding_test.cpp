/*
 * Checks how a mesh's vertex layout becomes attribute pointers for a given program, and whether
 * binding them really draws. A hand-made mesh supplies buffers, layout and stride, the fixture
 * makes a program state from a key, and the binding joins the two. The results are checked as
 * stored values and, through one shared draw helper, as pixels, both with a vertex-array object
 * and with the attributes set up at each bind. The program caches and the GPU description are
 * shared between tests, so the teardown resets them.
 */
#include "engine/renderer/VertexAttribBinding.h"

#include <gtest/gtest.h>

#include "engine/platform/Configuration.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/RendererFixture.h"

namespace {

using ge::GLProgram;
using ge::GLProgramState;
using ge::MeshVertexAttrib;
using ge::VertexAttribBinding;

// Position, normal, texture coordinate: 32 bytes a vertex, in GL buffers.
class TestMesh : public ge::MeshAttribSource {
 public:
  explicit TestMesh(std::vector<MeshVertexAttrib> layout, int stride)
      : layout_(std::move(layout)), stride_(stride) {
    // A quad over the left half of clip space, normal +z.
    const float vertices[] = {
        -1, -1, 0, 0, 0, 1, 0, 0,  //
        0,  -1, 0, 0, 0, 1, 1, 0,  //
        -1, 1,  0, 0, 0, 1, 0, 1,  //
        0,  1,  0, 0, 0, 1, 1, 1,
    };
    const GLushort indices[] = {0, 1, 2, 2, 1, 3};
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    glGenBuffers(1, &ibo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    // The mesh only hands out buffer names, so both targets go back to 0: a draw works only if the
    // binding binds the buffers itself.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  }
  // Deleting the buffers needs a current GL context, so the last reference to a mesh must go
  // before the context does.
  ~TestMesh() override {
    glDeleteBuffers(1, &vbo_);
    glDeleteBuffers(1, &ibo_);
  }
  unsigned int getVertexBufferName() const override { return vbo_; }
  unsigned int getIndexBufferName() const override { return ibo_; }
  int getSizePerVertex() const override { return stride_; }
  const std::vector<MeshVertexAttrib>& getVertexLayout() const override { return layout_; }

 private:
  std::vector<MeshVertexAttrib> layout_;
  int stride_;
  GLuint vbo_ = 0, ibo_ = 0;
};

// The last number is the attribute's size in bytes, and offsets are its running sum: 0, 12, then
// 12 + 12 = 24. The full sum, 24 + 8 = 32, is the stride the tests pass.
const std::vector<MeshVertexAttrib> kLayout = {
    {3, GL_FLOAT, GLProgram::VERTEX_ATTRIB_POSITION, 12},
    {3, GL_FLOAT, GLProgram::VERTEX_ATTRIB_NORMAL, 12},
    {2, GL_FLOAT, GLProgram::VERTEX_ATTRIB_TEX_COORD, 8},
};

class VertexAttribBindingGl : public zxtest::RendererGl {
 protected:
  void TearDown() override {
    // The caches are emptied before the base fixture ends. Gathering the GPU information again
    // afterwards replaces the made-up description one test installs, which later tests would
    // otherwise inherit.
    ge::GLProgramStateCache::destroyInstance();
    ge::GLProgramCache::destroyInstance();
    RendererGl::TearDown();
    ge::Configuration::getInstance()->gatherGPUInfo();
  }
  GLProgramState* state(const char* key) {
    GLProgram* program = ge::GLProgramCache::getInstance()->getGLProgram(key);
    return program ? GLProgramState::create(program) : nullptr;
  }
  // Draws the mesh in green (times a white texture) and reads both halves.
  void drawAndCheck(VertexAttribBinding* binding, GLProgramState* s) {
    clear();
    if (!white_) white_ = makeTexture(1, 1, {255, 255, 255, 255});
    ge::GL::bindTexture2D(white_);
    s->setUniformVec4("u_color", ge::Vec4(0, 1, 0, 1));
    s->applyGLProgram(ge::Mat4());
    s->applyUniforms();
    // The binding supplies both the attributes and the index buffer; the null pointer in the draw
    // call is an offset of 0 into that index buffer.
    binding->bind();
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
    binding->unbind();
    // The quad spans x from -1 to 0, so the first sample lies inside it and the second in the
    // untouched right half.
    EXPECT_EQ(255, pixel(4, 8).g);
    EXPECT_EQ(0, pixel(12, 8).g);
  }
  GLuint white_ = 0;
};

TEST_F(VertexAttribBindingGl, LayoutGivesOffsetsStrideAndFlags) {
  TestMesh* mesh = new TestMesh(kLayout, 32);
  GLProgramState* s = state("Shader3DPositionNormalTexture");
  ASSERT_NE(nullptr, s);
  VertexAttribBinding* binding = VertexAttribBinding::create(mesh, s);
  ASSERT_NE(nullptr, binding);
  EXPECT_EQ(1u + 4u + 64u, binding->getVertexAttribsFlags());
  static const struct {
    const char* name;
    uintptr_t offset;
  } cases[] = {{"a_position", 0}, {"a_normal", 12}, {"a_texCoord", 24}};
  for (const auto& c : cases) {
    ge::VertexAttribValue* value = binding->getVertexAttribValue(c.name);
    ASSERT_NE(nullptr, value) << c.name;
    EXPECT_TRUE(value->isEnabled()) << c.name;
    EXPECT_EQ(c.offset, reinterpret_cast<uintptr_t>(value->getPointer())) << c.name;
    EXPECT_EQ(32, value->getStride()) << c.name;
  }
  EXPECT_NE(0u, binding->getVAO());

  // The same mesh and state give back the same binding, while a second state for the same program
  // gets one of its own.
  EXPECT_EQ(binding, VertexAttribBinding::create(mesh, s));
  VertexAttribBinding* other = VertexAttribBinding::create(mesh, state("Shader3DPositionNormalTexture"));
  EXPECT_NE(binding, other);
  mesh->release();
}

TEST_F(VertexAttribBindingGl, AttributesTheProgramLacksOnlyAdvanceTheOffset) {
  // "Shader3DPositionTexture" declares a_position and a_texCoord, not a_normal.
  TestMesh* mesh = new TestMesh(kLayout, 32);
  GLProgramState* s = state("Shader3DPositionTexture");
  VertexAttribBinding* binding = VertexAttribBinding::create(mesh, s);
  ASSERT_NE(nullptr, binding);
  EXPECT_EQ(nullptr, binding->getVertexAttribValue("a_normal"));
  EXPECT_EQ(1u + 4u, binding->getVertexAttribsFlags());
  // The normal is skipped but its 12 bytes still count: 12 + 12 = 24. Without them the texture
  // coordinate would be read from the normal.
  EXPECT_EQ(24u, reinterpret_cast<uintptr_t>(binding->getVertexAttribValue("a_texCoord")->getPointer()));
  drawAndCheck(binding, s);

  // The vertex-array object keeps what was captured at initialisation.
  binding->setVertexAttribPointer("a_position", 3, GL_FLOAT, false, 32,
                                  reinterpret_cast<const void*>(4));
  EXPECT_EQ(4u, reinterpret_cast<uintptr_t>(binding->getVertexAttribValue("a_position")->getPointer()));
  // Were offset 4 in use, each position would start at the old y: the corners become (-1, 0, 0)
  // and (1, 0, 0), a quad without area, and the left sample would stay dark.
  drawAndCheck(binding, s);
  mesh->release();
}

TEST_F(VertexAttribBindingGl, WithoutVertexArrayObjectsBindSetsUpEachTime) {
  ge::Configuration::GPUInfo noVAO;
  noVAO.extensions = "GL_ARB_texture_non_power_of_two";
  ge::Configuration::getInstance()->gatherGPUInfo(noVAO);
  // Guards the premise: with vertex-array support still reported, the rest would exercise the
  // other path.
  ASSERT_FALSE(ge::Configuration::getInstance()->supportsShareableVAO());

  TestMesh* mesh = new TestMesh(kLayout, 32);
  GLProgramState* s = state("Shader3DPosition");
  VertexAttribBinding* binding = VertexAttribBinding::create(mesh, s);
  ASSERT_NE(nullptr, binding);
  EXPECT_EQ(0u, binding->getVAO());
  drawAndCheck(binding, s);
  // Starts at -1 so that a query that writes nothing is not taken for an unbound buffer.
  GLint arrayBuffer = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
  EXPECT_EQ(0, arrayBuffer);
  ge::GL::enableVertexAttribs(0);
  mesh->release();
}

}  // namespace
