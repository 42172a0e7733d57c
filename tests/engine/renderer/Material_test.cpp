/*
 * Writes shaders, an image and material files to a temporary directory, loads the materials, and
 * checks both the loaded objects and the pixels they draw. The fixture prepares the shared files
 * before each test, and drawQuadWith sends one quad through the renderer with whichever technique
 * is current, so a test picks its technique, texture or target first and reads a pixel afterwards.
 * Where a pass may be skipped, the renderer's drawnBatches count is read as well. The materials
 * are not released by the tests; they are left to the pool drain in TearDown.
 */
#include "engine/renderer/Material.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/platform/Image.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/MaterialTarget.h"
#include "engine/renderer/MeshCommand.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"
#include "engine/math/Vec4.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Material;

const char kVertex[] = "attribute vec4 a_position;\nvoid main() { gl_Position = a_position; }\n";
// Green is overwritten with u_time, so one pixel shows both uniforms: with u_color 1,0,0,1, a
// white texture and u_time 0.5, the result is (1, 0.5, 0, 1).
const char kFragment[] =
    "uniform vec4 u_color;\n"
    "uniform float u_time;\n"
    "uniform sampler2D u_tex;\n"
    "void main() {\n"
    "  vec4 c = u_color * texture2D(u_tex, vec2(0.5));\n"
    "  c.g = u_time;\n"
    "  gl_FragColor = c;\n"
    "}\n";

// Replaces a file of the same name. The close flushes the text, so a loader called next reads all
// of it.
void write(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

class MaterialGl : public zxtest::DrawGl {
 protected:
  void SetUp() override {
    DrawGl::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so the failure has to
    // be looked for here before going on.
    if (HasFatalFailure()) return;
    write(dir_.file("m.vert"), kVertex);
    write(dir_.file("m.frag"), kFragment);
    // 4 by 4 pixels of four bytes, 64 in all. Every byte is 255, so sampling the image multiplies
    // u_color by one.
    std::vector<unsigned char> white(4 * 4 * 4, 255);
    auto* image = new ge::Image();
    ASSERT_TRUE(image->initWithRawData(white.data(), 64, 4, 4, 8));
    ASSERT_TRUE(image->saveToFile(dir_.file("white.png"), false));
    image->release();
    // Used by both techniques. It ends in a newline so that uniform lines or the closing brace can
    // follow directly.
    const std::string shader = "      vertexShader = " + dir_.file("m.vert") +
                               "\n      fragmentShader = " + dir_.file("m.frag") + "\n";
    // Each oddity serves a check: a variable defined outside the material, a renderState inside a
    // technique rather than a pass, TRUE in capitals, an unknown wrap value, and in the second
    // technique a namespace standing before the shader.
    write(dir_.file("two.material"),
          "${red} = 1,0,0,1\n"
          "anything box {\n"
          "  technique lit {\n"
          "    renderState {\n"
          "      depthTest = false\n"
          "    }\n"
          "    pass {\n"
          "      shader {\n" + shader +
          "        u_color = ${red}\n"
          "        u_time = 0.5\n"
          "        sampler u_tex {\n"
          "          path = " + dir_.file("white.png") + "\n"
          "          mipmap = TRUE\n"
          "          wrapS = bogus\n"
          "        }\n"
          "      }\n"
          "    }\n"
          "  }\n"
          "  technique plain {\n"
          "    pass {\n"
          "      other {\n"
          "      }\n"
          "      shader {\n" + shader +
          "      }\n"
          "    }\n"
          "  }\n"
          "}\n");
  }
  void TearDown() override {
    // Comes before the base TearDown, so that pooled objects are let go while what the base
    // fixture set up is still there.
    zxtest::drainPool();
    DrawGl::TearDown();
  }

  // A quad over the whole target drawn with the material's current technique through a
  // mesh command; its position array is attribute 0.
  void drawQuadWith(Material* m) {
    // Corners in clip space, which the vertex shader passes on unchanged: bottom left, bottom
    // right, top left, top right.
    const float positions[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    // Both triangles wind counter-clockwise and share the edge between corners 1 and 2.
    const unsigned short indices[] = {0, 1, 2, 3, 2, 1};
    ge::VertexBuffer* vb = ge::VertexBuffer::create(12, 4, GL_STATIC_DRAW);
    ge::IndexBuffer* ib = ge::IndexBuffer::create(
        ge::IndexBuffer::IndexType::INDEX_TYPE_SHORT_16, 6, GL_STATIC_DRAW);
    // On failure this leaves the helper only; the calling test carries on to its own checks.
    ASSERT_TRUE(vb && ib);
    vb->updateVertices(positions, 4, 0);
    ib->updateIndices(indices, 6, 0);
    ge::GL::enableVertexAttribs(1);
    glBindBuffer(GL_ARRAY_BUFFER, vb->getVBO());
    // The pointer call records the buffer bound at that moment, so the unbinding after it does no
    // harm. The stride of 12 bytes is three floats.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ge::MeshCommand mesh;
    mesh.init(0, m, vb->getVBO(), ib->getVBO(), GL_TRIANGLES, GL_UNSIGNED_SHORT, 6,
              ge::Mat4::IDENTITY, 0);
    mesh.setSkipBatching(true);
    mesh.setTransparent(false);
    // The renderer is given the address of a local, so render() has to run before this function
    // returns.
    renderer_->addCommand(&mesh);
    renderer_->render();
  }

  zxtest::TempDir dir_;
};

// The node a material draws for, as the scene graph's nodes are.
class TargetNode : public ge::MaterialTarget {
 public:
  ge::GLProgramState* getTargetProgramState() const override { return state; }
  // While this is null the node offers no program for a pass to borrow.
  ge::GLProgramState* state = nullptr;
};

TEST_F(MaterialGl, FileWithTwoTechniquesVariablesAndSampler) {
  Material* m = Material::createWithFilename(dir_.file("two.material"));
  ASSERT_NE(nullptr, m);
  // The name comes from the id after the header word; the word itself, "anything", is accepted as
  // it is.
  EXPECT_EQ("box", m->getName());
  ASSERT_EQ(2, m->getTechniqueCount());
  // The first technique in the file is current after loading.
  EXPECT_EQ("lit", m->getTechnique()->getName());
  m->setTechnique("plain");
  EXPECT_EQ("plain", m->getTechnique()->getName());
  // An unknown name leaves the current technique as it was.
  m->setTechnique("nothing");
  EXPECT_EQ("plain", m->getTechnique()->getName());

  // A technique's renderState sets the material's block.
  EXPECT_FALSE(m->getStateBlock()->getDepthTest());
  // The bit tells a state that was set to false from one that was not set at all, which the value
  // alone cannot.
  EXPECT_TRUE(m->getStateBlock()->getBits() & ge::RenderState::StateBlock::RS_DEPTH_TEST);

  ge::Pass* lit = m->getTechniqueByName("lit")->getPassByIndex(0);
  ASSERT_NE(nullptr, lit);
  ASSERT_NE(nullptr, lit->getGLProgramState());
  ge::Pass* plain = m->getTechniqueByName("plain")->getPassByIndex(0);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(nullptr, plain->getGLProgramState()) << "another namespace before the shader";

  // The sampler asked for mipmaps in capitals: mipmapped, with the mipmap default filter,
  // and the unknown wrap value falls back to clamping.
  ge::Texture2D* white = cache_->addImage(dir_.file("white.png"));
  ASSERT_NE(nullptr, white);
  EXPECT_TRUE(white->hasMipmaps());
  GLint minFilter = 0, wrapS = 0;
  glBindTexture(GL_TEXTURE_2D, white->getName());
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The raw glBindTexture calls went past the state cache. Without this, the draw below could
  // trust a stale record and leave out a bind it needs.
  ge::GL::invalidateStateCache();
  EXPECT_EQ(GL_LINEAR_MIPMAP_NEAREST, minFilter);
  EXPECT_EQ(GL_CLAMP_TO_EDGE, wrapS);

  // Draw the lit pass through a mesh command: u_color * white, green from u_time.
  m->setTechnique("lit");
  drawQuadWith(m);
  const zxtest::Pixel p = pixel(8, 8);
  EXPECT_EQ(255, p.r);
  // 0.5 * 255 is 127.5, which may be stored as 127 or 128, hence the tolerance.
  EXPECT_NEAR(128, p.g, 1);
  EXPECT_EQ(0, p.b);
  EXPECT_EQ(1u, renderer_->drawnBatches);

  Material* copy = m->clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ("lit", copy->getTechnique()->getName());
  // The copy has the same technique selected but owns separate technique objects, so changing one
  // material's techniques leaves the other's alone.
  EXPECT_NE(m->getTechnique(), copy->getTechnique());
  EXPECT_FALSE(copy->getStateBlock()->getDepthTest());
}

TEST_F(MaterialGl, PassWithoutItsOwnProgramDrawsWithTheTargets) {
  Material* m = Material::createWithFilename(dir_.file("two.material"));
  ASSERT_NE(nullptr, m);
  m->setTechnique("plain");
  ASSERT_EQ(nullptr, m->getTechnique()->getPassByIndex(0)->getGLProgramState());

  // No target: the pass has nothing to draw with and is skipped.
  drawQuadWith(m);
  EXPECT_EQ(0u, renderer_->drawnBatches);
  // Zero alpha means the pixel was left as cleared; a black one drawn opaque would read 255.
  EXPECT_EQ(0, pixel(8, 8).a);

  ge::GLProgramState* state =
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPosition_uColor");
  ASSERT_NE(nullptr, state);
  // Blue appears nowhere in the material file, so a blue pixel can only come from the target's
  // program state.
  state->setUniformVec4("u_color", ge::Vec4(0, 0, 1, 1));
  TargetNode node;
  node.state = state;
  m->setTarget(&node);
  // The target is set on the material alone, and the pass reports it as its own.
  EXPECT_EQ(&node, m->getTechnique()->getPassByIndex(0)->getTarget());
  drawQuadWith(m);
  EXPECT_EQ(1u, renderer_->drawnBatches);
  const zxtest::Pixel p = pixel(8, 8);
  EXPECT_EQ(0, p.r);
  EXPECT_EQ(255, p.b);
  // The material's state came with it: its technique turned the depth test off.
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  // A copy draws for no node until it is given one.
  Material* copy = m->clone();
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(nullptr, copy->getTarget());
  // The earlier draw left the count at 1 and may have left blue pixels too, so the count starts
  // again from zero to show that the copy drew nothing.
  renderer_->drawnBatches = 0;
  drawQuadWith(copy);
  EXPECT_EQ(0u, renderer_->drawnBatches);
  // The node is a local of this test while the material may live until the pool drain in TearDown,
  // so the material must not keep pointing at it.
  m->setTarget(nullptr);
}

// The material loader turns an absent file into null, although the properties reader underneath
// gives an empty tree for one.
TEST_F(MaterialGl, UnresolvablePathGivesNull) {
  EXPECT_EQ(nullptr, Material::createWithFilename(dir_.file("none.material")));
}

TEST_F(MaterialGl, PassesDrawWithTheirOwnRenderStateTexture) {
  // GE_Texture0 is used without a declaration, so the engine has to supply one when it compiles
  // the shader.
  write(dir_.file("t.frag"), "void main() { gl_FragColor = texture2D(GE_Texture0, vec2(0.5)); }\n");
  write(dir_.file("t.material"),
        "material t {\n  technique {\n    pass {\n      shader {\n"
        "        vertexShader = " + dir_.file("m.vert") + "\n"
        "        fragmentShader = " + dir_.file("t.frag") + "\n      }\n    }\n  }\n}\n");
  // Makes a one-pixel texture under the given key. The image is released once the texture exists;
  // the texture stays with the cache and callers do not release it. EXPECT is used because ASSERT
  // cannot return from a lambda that yields a value.
  auto texture = [&](const char* key, unsigned char r, unsigned char g, unsigned char b) {
    const unsigned char rgba[4] = {r, g, b, 255};
    auto* image = new ge::Image();
    EXPECT_TRUE(image->initWithRawData(rgba, 4, 1, 1, 8));
    ge::Texture2D* t = cache_->addImage(image, key);
    image->release();
    return t;
  };
  ge::Texture2D* red = texture("red", 255, 0, 0);
  ge::Texture2D* green = texture("green", 0, 255, 0);
  ASSERT_TRUE(red && green);
  Material* m = Material::createWithFilename(dir_.file("t.material"));
  ASSERT_NE(nullptr, m);
  ge::Pass* pass = m->getTechnique()->getPassByIndex(0);

  // The steps build on one another and must keep this order: the copy in the third is expected to
  // be green because the second gave the pass its green texture.
  static const struct {
    const char* step;
    int r, g;
  } steps[] = {{"the material's texture", 0, 0}, {"the pass's own texture", 0, 255},
               {"a copy of the material", 0, 255}};
  m->setTexture(red);
  Material* drawn = m;
  for (const auto& s : steps) {
    if (std::string(s.step) == "the pass's own texture") pass->setTexture(green);
    if (std::string(s.step) == "a copy of the material") drawn = m->clone();
    ASSERT_NE(nullptr, drawn);
    // No texture bound in between: a pass without one of its own samples nothing, as the
    // material's texture is not its own.
    ge::GL::bindTexture2D(0);
    drawQuadWith(drawn);
    const zxtest::Pixel p = pixel(8, 8);
    EXPECT_EQ(s.r, p.r) << s.step;
    EXPECT_EQ(s.g, p.g) << s.step;
  }
}

}  // namespace
