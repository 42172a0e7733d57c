/*
 * Checks how a state block records which render states differ from the engine defaults, and how
 * binding and restoring turn those records into GL calls. The first tests need no GL context and
 * look at the bits and values after setters or material text. The later ones run on a fixture that
 * brings GL to the engine defaults, then compare three things: GL's own state, the logged calls,
 * and the shared default block, called the mirror here, which follows what GL currently has. Calls
 * are counted from the point where a log object is created, so its position in a test decides what
 * is measured.
 */
#include "engine/renderer/RenderState.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/engine/renderer/RendererFixture.h"

namespace {

using Block = ge::RenderState::StateBlock;
using ge::RenderState;
using zxtest::ScopedGLCallLog;

// A render state with a settable parent (materials, techniques and passes derive alike).
class TestRenderState : public RenderState {
 public:
  TestRenderState() = default;
};

// Keeps one reference to a new block for the length of a scope. A pointer taken from get() or
// through the arrow is covered by that reference until the holder is destroyed.
class OwnedBlock {
 public:
  OwnedBlock() : block_(Block::create()) { block_->retain(); }
  ~OwnedBlock() { block_->release(); }
  Block* operator->() const { return block_; }
  Block* get() const { return block_; }

 private:
  Block* block_;
};

TEST(RenderStateBlock, NewBlockHasEngineDefaultsAndNoBits) {
  OwnedBlock block;
  EXPECT_EQ(0, block->getBits());
  EXPECT_FALSE(block->getCullFace());
  EXPECT_TRUE(block->getDepthTest());
  EXPECT_FALSE(block->getDepthWrite());
  EXPECT_EQ(GLenum(GL_LESS), block->getDepthFunction());
  EXPECT_TRUE(block->getBlend());
  EXPECT_EQ(GLenum(GL_ONE), block->getBlendSrc());
  EXPECT_EQ(GLenum(GL_ZERO), block->getBlendDst());
  // A bit says that the value differs from the default, not that a setter ran: depth test is
  // already true, so this leaves the bits at 0, while false sets the bit.
  block->setDepthTest(true);
  EXPECT_EQ(0, block->getBits());
  block->setDepthTest(false);
  EXPECT_EQ(Block::RS_DEPTH_TEST, block->getBits());
}

TEST(RenderStateBlock, SetStateFromMaterialText) {
  static const struct {
    const char* key;
    const char* value;
    int64_t bits;
    const char* what;
  } cases[] = {
      {"cullFaceSide", "front", Block::RS_CULL_FACE_SIDE, "side upper-cased"},
      {"cullFaceSide", "sideways", 0, "unknown side is BACK"},
      {"blend", "TRUE", Block::RS_BLEND, "only exact true enables"},
      {"blend", "true", 0, "enabled is the default"},
      {"depthFunc", "lequal", Block::RS_DEPTH_FUNC, "function upper-cased"},
      {"depthFunc", "whenever", 0, "unknown function is LESS"},
      {"blendSrc", "one", 0, "ONE with ZERO is the default pair"},
      {"blendSrc", "src_alpha", Block::RS_BLEND_FUNC, "factor upper-cased"},
      {"blendDst", "nonsense", Block::RS_BLEND_FUNC, "unknown factor is ONE"},
      {"frontFace", "cw", Block::RS_FRONT_FACE, "winding"},
      {"cullFace", "true", Block::RS_CULL_FACE, "culling on"},
      {"depthWrite", "true", Block::RS_DEPTH_WRITE, "writes on"},
      {"depthTest", "false", Block::RS_DEPTH_TEST, "test off"},
      {"Blend", "false", 0, "keys are case-sensitive"},
  };
  // A new block for each row keeps one row's bits out of the next. The whole mask is compared, so
  // a stray extra bit fails as well as a missing one.
  for (const auto& c : cases) {
    OwnedBlock block;
    block->setState(c.key, c.value);
    EXPECT_EQ(c.bits, block->getBits()) << c.key << "=" << c.value << " (" << c.what << ")";
  }

  OwnedBlock block;
  block->setState("cullFaceSide", "front");
  EXPECT_EQ(GLenum(GL_FRONT), block->getCullFaceSide());
  // A valid function goes in first so that the unknown one has something to undo: both the value
  // and the bit must return to the default.
  block->setState("depthFunc", "GEQUAL");
  block->setState("depthFunc", "nope");
  EXPECT_EQ(GLenum(GL_LESS), block->getDepthFunction());
  EXPECT_FALSE(block->getBits() & Block::RS_DEPTH_FUNC);
  // The fallback for an unknown destination is ONE, not the default ZERO. The pair becomes ONE,
  // ONE, which is why the table expects the blend function bit for this input.
  block->setState("blendDst", "nonsense");
  EXPECT_EQ(GLenum(GL_ONE), block->getBlendDst());
  block->setState("blendSrc", "one_minus_constant_alpha");
  EXPECT_EQ(GLenum(GL_ONE_MINUS_CONSTANT_ALPHA), block->getBlendSrc());
}

class RenderStateGl : public zxtest::RendererGl {
 protected:
  // The base fixture leaves depth test and blending off, but a new block has both on. Without
  // these calls GL and the mirror would disagree from the start, and a bind could skip a call that
  // GL needs.
  void SetUp() override {
    RendererGl::SetUp();
    // Put GL at the engine defaults the mirror starts from.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LESS);
    glEnable(GL_BLEND);
  }
  void TearDown() override {
    // Has to come before the base TearDown, which finalizes the render state.
    Block::invalidate(Block::RS_ALL_ONES);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    RendererGl::TearDown();
  }
};

TEST_F(RenderStateGl, RestoreBringsADisabledDepthTestBackOnce) {
  OwnedBlock block;
  block->setDepthTest(false);
  block->bind();
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  Block* mirror = Block::getDefaultStateBlock();
  EXPECT_TRUE(mirror->getBits() & Block::RS_DEPTH_TEST);

  ScopedGLCallLog calls;
  Block::restore(0);
  EXPECT_EQ(1, calls.count("glEnable(0x0B71)"));
  EXPECT_FALSE(mirror->getBits() & Block::RS_DEPTH_TEST);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  // The size is taken after the glIsEnabled query, so that query cannot be mistaken for work of
  // the second restore. With the bit cleared there is nothing left to undo.
  const size_t before = calls.calls().size();
  Block::restore(0);
  EXPECT_EQ(before, calls.calls().size());
}

TEST_F(RenderStateGl, BindingTheSameBlockTwiceCallsGlOnce) {
  OwnedBlock block;
  block->setCullFace(true);
  block->setCullFaceSide(GL_FRONT);
  block->setDepthWrite(true);
  block->setDepthFunction(GL_GEQUAL);
  ScopedGLCallLog calls;
  block->bind();
  const size_t first = calls.calls().size();
  // Four states differ from the defaults, giving one call each: enable culling, cull side, depth
  // mask and depth function.
  EXPECT_EQ(4u, first);
  block->bind();
  EXPECT_EQ(first, calls.calls().size());
  GLboolean writes = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
  EXPECT_EQ(GL_TRUE, writes);
  GLint func = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  EXPECT_EQ(GL_GEQUAL, func);
}

TEST_F(RenderStateGl, PassOverridesTechniqueOverridesMaterial) {
  TestRenderState* material = new TestRenderState();
  TestRenderState* technique = new TestRenderState();
  TestRenderState* pass = new TestRenderState();
  technique->setParent(material);
  pass->setParent(technique);
  // getTopmost walks up the parents and returns the state directly below its argument. Null gives
  // the root, the material gives the technique, and the pass itself gives null because nothing in
  // the chain lies below it.
  EXPECT_EQ(material, pass->getTopmost(nullptr));
  EXPECT_EQ(technique, pass->getTopmost(material));
  EXPECT_EQ(pass, pass->getTopmost(technique));
  EXPECT_EQ(nullptr, pass->getTopmost(pass));

  // Material and pass disagree on depth writes, so the result shows which one wins; the depth
  // function and blending are each set at one level and must come through from there.
  material->getStateBlock()->setDepthFunction(GL_LEQUAL);
  material->getStateBlock()->setDepthWrite(false);
  technique->getStateBlock()->setBlend(false);
  pass->getStateBlock()->setDepthWrite(true);

  // An earlier draw left culling on; nobody in this chain sets it.
  OwnedBlock earlier;
  earlier->setCullFace(true);
  earlier->bind();
  ASSERT_TRUE(glIsEnabled(GL_CULL_FACE));

  ScopedGLCallLog calls;
  pass->bind();
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  GLboolean writes = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
  EXPECT_EQ(GL_TRUE, writes);
  GLint func = 0;
  glGetIntegerv(GL_DEPTH_FUNC, &func);
  EXPECT_EQ(GL_LEQUAL, func);
  // 0x0203 is GL_LEQUAL. One call means the inherited value is sent once, although three blocks
  // are involved in the bind.
  EXPECT_EQ(1, calls.count("glDepthFunc(0x0203)"));

  pass->release();
  technique->release();
  material->release();
}

TEST_F(RenderStateGl, BlendingOffWinsOverTheBlockFactors) {
  OwnedBlock block;
  block->setBlend(false);
  // Setting factors after switching blending off must not switch it on again; the factors are
  // still recorded in the mirror.
  block->setBlendFunc(GL_SRC_ALPHA, GL_ONE);
  block->bind();
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  Block* mirror = Block::getDefaultStateBlock();
  EXPECT_FALSE(mirror->getBlend());
  EXPECT_EQ(GLenum(GL_SRC_ALPHA), mirror->getBlendSrc());
  ScopedGLCallLog calls;
  block->bind();
  // The message is evaluated only when the check fails, so element 0 is read only when the list
  // has one.
  EXPECT_TRUE(calls.calls().empty()) << calls.calls()[0];
}

TEST_F(RenderStateGl, EnableDepthWriteRecordsItInTheMirror) {
  Block* mirror = Block::getDefaultStateBlock();
  ScopedGLCallLog calls;
  Block::enableDepthWrite();
  Block::enableDepthWrite();
  EXPECT_EQ(1, calls.count("glDepthMask(1)"));
  EXPECT_TRUE(mirror->getDepthWrite());
  // The mirror holds the new value but not the bit. Restore goes by the bits, so it sees nothing
  // to undo and writes stay enabled.
  EXPECT_FALSE(mirror->getBits() & Block::RS_DEPTH_WRITE);
  Block::restore(0);
  EXPECT_EQ(0, calls.count("glDepthMask(0)")) << "a later restore leaves writes on";
  GLboolean writes = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
  EXPECT_EQ(GL_TRUE, writes);
}

// Each state some block left changed goes back to its default on restore, once.
TEST_F(RenderStateGl, RestoreBringsEveryChangedStateBack) {
  static const struct {
    const char* name;
    void (*set)(Block*);
    const char* call;  // the restoring call
  } cases[] = {
      {"front face", [](Block* b) { b->setFrontFace(GL_CW); }, "glFrontFace(0x0901)"},
      {"cull side", [](Block* b) { b->setCullFaceSide(GL_FRONT); }, "glCullFace(0x0405)"},
      {"depth func", [](Block* b) { b->setDepthFunction(GL_GEQUAL); }, "glDepthFunc(0x0201)"},
      {"cull on", [](Block* b) { b->setCullFace(true); }, "glDisable(0x0B44)"},
  };
  // The expected calls carry the default values: 0x0901 is GL_CCW, 0x0405 GL_BACK, 0x0201 GL_LESS
  // and 0x0B44 GL_CULL_FACE. The log starts after bind(), so the call that made the change is not
  // counted.
  for (const auto& k : cases) {
    OwnedBlock block;
    k.set(block.get());
    block->bind();
    ScopedGLCallLog calls;
    Block::restore(0);
    EXPECT_EQ(1, calls.count(k.call)) << k.name;
    EXPECT_EQ(0, Block::getDefaultStateBlock()->getBits()) << k.name;
  }
}

}  // namespace
