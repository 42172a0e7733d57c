// Render states judged by the pixels they leave: culling, blending after another blend,
// depth test and depth writes, drawn through state blocks with the mirror of the GL state.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/math/Mat4.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "tests/engine/renderer/RendererFixture.h"

namespace {

using PixBlock = ge::RenderState::StateBlock;

// Material, technique and pass alike: a render state with a parent.
class PixRenderState : public ge::RenderState {};

class RenderStatePixelsGl : public zxtest::RendererGl {
 protected:
  void SetUp() override {
    RendererGl::SetUp();
    if (HasFatalFailure()) return;
    glGenRenderbuffers(1, &depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    ASSERT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), glCheckFramebufferStatus(GL_FRAMEBUFFER));
    program_ = ge::GLProgramCache::getInstance()->getGLProgram("ShaderPositionColor");
    ASSERT_NE(nullptr, program_);
    program_->use();
    program_->setUniformsForBuiltins(ge::Mat4());
    clearAll();
  }
  void TearDown() override {
    PixBlock::invalidate(PixBlock::RS_ALL_ONES);
    ge::GLProgramCache::destroyInstance();
    if (depth_) glDeleteRenderbuffers(1, &depth_);
    RendererGl::TearDown();
  }

  // Colour to transparent black, depth to far, with writes allowed through the cache.
  void clearAll() {
    ge::GL::setDepthWrite(true);
    glClearDepth(1.0);
    clear();
    glClear(GL_DEPTH_BUFFER_BIT);
  }

  // A quad over the whole target at clip depth z; counter-clockwise unless clockwise.
  void quad(uint8_t r, uint8_t g, uint8_t b, float z = 0, bool clockwise = false) {
    auto q = zxtest::fullQuad(r, g, b, 255);
    for (auto& v : q) v.z = z;
    if (clockwise) std::swap(q[1], q[2]);
    zxtest::drawQuad(q);
  }

  zxtest::Pixel centre() { return pixel(kSize / 2, kSize / 2); }

  GLuint depth_ = 0;
  ge::GLProgram* program_ = nullptr;
};

#define EXPECT_RGB(p, R, G, B, what)                                                  \
  EXPECT_TRUE(p.r == (R) && p.g == (G) && p.b == (B))                                 \
      << what << ": got " << p.r << "," << p.g << "," << p.b << " want " << (R) << "," \
      << (G) << "," << (B)

TEST_F(RenderStatePixelsGl, CullFaceOnAMaterialCullsItsMesh) {
  static const struct {
    bool cull;
    GLenum side;
    bool clockwise;
    bool drawn;
  } cases[] = {
      {false, GL_BACK, false, true},          {false, GL_FRONT_AND_BACK, true, true},
      {true, GL_BACK, false, true},           {true, GL_BACK, true, false},
      {true, GL_FRONT, false, false},         {true, GL_FRONT, true, true},
      {true, GL_FRONT_AND_BACK, false, false}, {true, GL_FRONT_AND_BACK, true, false},
  };
  for (const auto& c : cases) {
    const std::string what = "cull " + std::to_string(c.cull) + " side " +
                             std::to_string(c.side) + " clockwise " + std::to_string(c.clockwise);
    auto* material = new PixRenderState();
    auto* pass = new PixRenderState();
    pass->setParent(material);
    material->getStateBlock()->setCullFace(c.cull);
    material->getStateBlock()->setCullFaceSide(c.side);
    clearAll();
    pass->bind();
    quad(255, 0, 255, 0, c.clockwise);
    PixBlock::restore(0);
    const zxtest::Pixel p = centre();
    if (c.drawn)
      EXPECT_RGB(p, 255, 0, 255, what);
    else
      EXPECT_RGB(p, 0, 0, 0, what);
    pass->release();
    material->release();
  }
}

// An additive block, then a replacing one over the same pixels: the second must replace,
// whether or not the first was unbound (restored) before it.
TEST_F(RenderStatePixelsGl, ReplacingBlendAfterAnAdditiveOneReplaces) {
  static const struct {
    bool unbindBetween;
    bool twice;  // the whole sequence drawn two times in a row
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    const std::string what =
        std::string(c.unbindBetween ? "unbound" : "not unbound") + (c.twice ? " twice" : "");
    PixBlock* additive = PixBlock::create();
    additive->retain();
    additive->setBlendFunc(GL_ONE, GL_ONE);
    PixBlock* replacing = PixBlock::create();
    replacing->retain();
    replacing->setBlendFunc(GL_ONE, GL_ZERO);
    for (int round = 0; round < (c.twice ? 2 : 1); ++round) {
      clearAll();
      quad(200, 0, 0);  // red under everything
      additive->bind();
      quad(0, 0, 100);
      zxtest::Pixel p = centre();
      EXPECT_RGB(p, 200, 0, 100, what + ": the additive draw adds");
      if (c.unbindBetween) PixBlock::restore(0);
      replacing->bind();
      quad(0, 150, 0);
      p = centre();
      EXPECT_RGB(p, 0, 150, 0, what + ": the (ONE, ZERO) draw replaces");
      PixBlock::restore(0);
    }
    additive->release();
    replacing->release();
  }
}

// Depth test and depth writes, as the renderer's 3D queue starts them (test and writes on).
TEST_F(RenderStatePixelsGl, DepthTestAndWriteFlagsApply) {
  static const struct {
    bool nearWrites;  // the near quad's block writes depth
    bool farTests;    // the far quad's block tests depth
    bool farShows;
  } cases[] = {
      {true, true, false},
      {true, false, true},
      {false, true, true},
      {false, false, true},
  };
  for (const auto& c : cases) {
    const std::string what = std::string("near writes ") + (c.nearWrites ? "on" : "off") +
                             ", far tests " + (c.farTests ? "on" : "off");
    clearAll();
    ge::GL::setDepthTest(true);
    ge::GL::setDepthWrite(true);
    PixBlock* nearBlock = PixBlock::create();
    nearBlock->retain();
    nearBlock->setDepthWrite(c.nearWrites);
    PixBlock* farBlock = PixBlock::create();
    farBlock->retain();
    farBlock->setDepthTest(c.farTests);
    farBlock->setDepthWrite(true);
    nearBlock->bind();
    quad(255, 0, 0, -0.5f);
    farBlock->bind();
    quad(0, 255, 0, 0.5f);
    PixBlock::restore(0);
    const zxtest::Pixel p = centre();
    if (c.farShows)
      EXPECT_RGB(p, 0, 255, 0, what);
    else
      EXPECT_RGB(p, 255, 0, 0, what);
    nearBlock->release();
    farBlock->release();
  }
}

// Two passes at one depth with a (LEQUAL) depth function: the later one lands; with the
// default LESS it is rejected by the first one's depth.
TEST_F(RenderStatePixelsGl, DepthFunctionDecidesBetweenEqualDepths) {
  for (GLenum func : {GLenum(GL_LEQUAL), GLenum(GL_LESS)}) {
    clearAll();
    ge::GL::setDepthTest(true);
    PixBlock* first = PixBlock::create();
    first->retain();
    first->setDepthWrite(true);
    first->setDepthFunction(func);
    PixBlock* second = PixBlock::create();
    second->retain();
    second->setDepthWrite(true);
    second->setDepthFunction(func);
    first->bind();
    quad(255, 0, 0, 0.25f);
    second->bind();
    quad(0, 0, 255, 0.25f);
    PixBlock::restore(0);
    const zxtest::Pixel p = centre();
    if (func == GL_LEQUAL)
      EXPECT_RGB(p, 0, 0, 255, "LEQUAL");
    else
      EXPECT_RGB(p, 255, 0, 0, "LESS");
    first->release();
    second->release();
  }
}

}  // namespace
