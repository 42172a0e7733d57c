/*
 * Drives the GL state cache and checks that repeated settings are dropped while changed or
 * forgotten ones reach the GL. A ScopedGLCallLog records the calls made from its creation on, and
 * direct GL queries and the default StateBlock show the resulting state. The cache outlives a
 * single test, so most tests unbind what they bound or end with an invalidation. The last two
 * tests follow the depth and stencil clear: first the note that a box is already cleared, then the
 * window's clear that is held back until something may need it, checked by reading pixels.
 */
#include "engine/renderer/GLStateCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/renderer/RenderState.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/engine/renderer/RendererFixture.h"

namespace {

using ge::RenderState;
using zxtest::ScopedGLCallLog;

class GLStateCacheGl : public zxtest::RendererGl {};

TEST_F(GLStateCacheGl, UseProgramSkipsRepeatsUntilDeleted) {
  GLuint program = glCreateProgram();
  ScopedGLCallLog calls;
  ge::GL::useProgram(program);
  ge::GL::useProgram(program);
  EXPECT_EQ(1, calls.count("glUseProgram"));
  ge::GL::deleteProgram(program);
  EXPECT_EQ(1, calls.count("glDeleteProgram"));
  // A new program may get the same name; the cache must not skip it.
  ge::GL::useProgram(program);
  EXPECT_EQ(2, calls.count("glUseProgram"));
  // The program was current when it was deleted, so the GL only marked it for deletion; making 0
  // current lets it go.
  ge::GL::useProgram(0);
}

// The pair ONE, ZERO writes the source unchanged, which is the same as no blending, so the cache
// turns GL_BLEND off and sends no blend function. Another pair turns it on again. The default
// state block has to record both.
TEST_F(GLStateCacheGl, BlendOneZeroDisablesBlending) {
  RenderState::StateBlock* mirror = RenderState::StateBlock::getDefaultStateBlock();
  ASSERT_NE(nullptr, mirror);
  ScopedGLCallLog calls;
  ge::GL::blendFunc(GL_ONE, GL_ZERO);
  // The log writes enums in hex: 0x0BE2 is GL_BLEND, and 0x0302 and 0x0303 below are GL_SRC_ALPHA
  // and GL_ONE_MINUS_SRC_ALPHA.
  EXPECT_EQ(1, calls.count("glDisable(0x0BE2)"));
  EXPECT_EQ(0, calls.count("glBlendFunc"));
  EXPECT_FALSE(mirror->getBlend());
  EXPECT_TRUE(mirror->getBits() & RenderState::StateBlock::RS_BLEND);

  ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(1, calls.count("glEnable(0x0BE2)"));
  EXPECT_EQ(1, calls.count("glBlendFunc(0x0302,0x0303)"));
  EXPECT_TRUE(mirror->getBlend());
  EXPECT_EQ(GLenum(GL_SRC_ALPHA), mirror->getBlendSrc());
  EXPECT_EQ(GLenum(GL_ONE_MINUS_SRC_ALPHA), mirror->getBlendDst());

  ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(1, calls.count("glBlendFunc"));

  // Unlike blendFunc, this sends the cached pair even though it has not changed, so the blend
  // function is counted a second time. 0x8006 is GL_FUNC_ADD.
  ge::GL::blendResetToCache();
  EXPECT_EQ(1, calls.count("glBlendEquation(0x8006)"));
  EXPECT_EQ(2, calls.count("glBlendFunc(0x0302,0x0303)"));
  GLint src = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  EXPECT_EQ(GL_SRC_ALPHA, src);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

// After an invalidation no pair is cached: the reset sets the equation and applies nothing.
TEST_F(GLStateCacheGl, BlendResetAfterAnInvalidationAppliesNoPair) {
  // Gives the cache a pair to forget, so that the missing glBlendFunc below comes from the
  // invalidation.
  ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE);
  ge::GL::invalidateStateCache();
  ScopedGLCallLog calls;
  ge::GL::blendResetToCache();
  EXPECT_EQ(1, calls.count("glBlendEquation(0x8006)"));
  EXPECT_EQ(0, calls.count("glBlendFunc"));
  EXPECT_EQ(0, calls.count("glEnable(0x0BE2)") + calls.count("glDisable(0x0BE2)"));
}

TEST_F(GLStateCacheGl, TextureUnitsAreTrackedApart) {
  ScopedGLCallLog calls;
  // The same texture goes to units 3 and 0. A cache with one entry for all units would drop the
  // second bind. bindTexture2D works on unit 0, so the active unit has to change twice.
  ge::GL::bindTexture2DN(3, 77);
  ge::GL::bindTexture2D(77);
  EXPECT_EQ(2, calls.count("glBindTexture(0x0DE1,77)"));
  ASSERT_EQ(2, calls.count("glActiveTexture"));
  // The unit has to be selected before the bind, or the texture would land on whichever unit was
  // active. 0x84C3 is GL_TEXTURE3 and 0x84C0 is GL_TEXTURE0.
  EXPECT_EQ("glActiveTexture(0x84C3)", calls.calls()[0]);
  EXPECT_EQ(1, calls.count("glActiveTexture(0x84C0)"));
  EXPECT_EQ(unsigned(GL_TEXTURE0), ge::GL::TEST_activeTexture());
  // This query answers for the active unit, which is unit 0 at this point.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(77, bound);

  // Same texture again on either unit: nothing.
  ge::GL::bindTexture2DN(3, 77);
  ge::GL::bindTexture2D(77);
  EXPECT_EQ(2, calls.count("glBindTexture"));
  ge::GL::bindTexture2D(0);
  ge::GL::bindTexture2DN(3, 0);
}

TEST_F(GLStateCacheGl, DeletingATextureForgetsEveryUnitHoldingIt) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  ge::GL::bindTexture2DN(0, texture);
  ge::GL::bindTexture2DN(2, texture);
  // A different name on unit 1 shows that the deletion clears matching entries and leaves others
  // alone.
  ge::GL::bindTexture2DN(1, texture + 1000);
  ge::GL::deleteTexture(texture);
  // ~0u stands for an unknown binding. It matches no name bound here, so the next bind on that
  // unit is sent.
  EXPECT_EQ(~0u, ge::GL::TEST_boundTexture(0));
  EXPECT_EQ(~0u, ge::GL::TEST_boundTexture(2));
  EXPECT_EQ(texture + 1000, ge::GL::TEST_boundTexture(1));

  GLuint again = 0;
  glGenTextures(1, &again);  // GL hands the freed name out again
  ScopedGLCallLog calls;
  // If a unit still held the old entry, the reused name would look already bound and the new
  // texture would never be bound there.
  ge::GL::bindTexture2DN(0, again);
  ge::GL::bindTexture2DN(2, again);
  EXPECT_EQ(2, calls.count("glBindTexture"));
  ge::GL::deleteTexture(again);
  ge::GL::bindTexture2DN(1, 0);
}

TEST_F(GLStateCacheGl, VertexAttribArraysFollowTheMask) {
  ScopedGLCallLog calls;
  // Bit i of the mask stands for attribute i, so 7 enables 0, 1 and 2. Going from 7 to 1 below
  // changes bits 1 and 2 alone, which gives two disables and no further enable.
  ge::GL::enableVertexAttribs(7);
  ge::GL::enableVertexAttribs(7);
  EXPECT_EQ(3, calls.count("glEnableVertexAttribArray"));
  EXPECT_EQ(0, calls.count("glDisableVertexAttribArray"));
  ge::GL::enableVertexAttribs(1);
  EXPECT_EQ(3, calls.count("glEnableVertexAttribArray"));
  EXPECT_EQ(1, calls.count("glDisableVertexAttribArray(1)"));
  EXPECT_EQ(1, calls.count("glDisableVertexAttribArray(2)"));
  EXPECT_EQ(2, calls.count("glDisableVertexAttribArray"));
  GLint enabled = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(1, enabled);
  glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(0, enabled);
  ge::GL::enableVertexAttribs(0);
}

TEST_F(GLStateCacheGl, VertexArrayObjectsBindOnceAndZeroBeforeAttribs) {
  ASSERT_TRUE(ge::Configuration::getInstance()->supportsShareableVAO());
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  ScopedGLCallLog calls;
  ge::GL::bindVAO(vao);
  ge::GL::bindVAO(vao);
  EXPECT_EQ(1, calls.count("glBindVertexArray"));
  // Enabled arrays belong to the bound vertex array object, so the cache binds 0 first; otherwise
  // the change would go into vao. This happens even though the mask of 0 asks for no array.
  ge::GL::enableVertexAttribs(0);
  EXPECT_EQ(1, calls.count("glBindVertexArray(0)"));
  glDeleteVertexArrays(1, &vao);
}

TEST_F(GLStateCacheGl, FixedFunctionSettersDropRepeatsAndRecordTheState) {
  using Block = RenderState::StateBlock;
  Block* mirror = Block::getDefaultStateBlock();
  ASSERT_NE(nullptr, mirror);
  // Returns a function instead of a value, so the GL is asked when a case is checked and not when
  // the table is built.
  auto enabled = [](GLenum cap) { return [cap] { return glIsEnabled(cap) == GL_TRUE ? 1 : 0; }; };
  auto integer = [](GLenum name) {
    return [name] {
      GLint value = 0;
      glGetIntegerv(name, &value);
      return static_cast<int>(value);
    };
  };
  auto depthMask = [] {
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    return mask == GL_TRUE ? 1 : 0;
  };
  // Each row holds a setter, two values for it and the exact call expected for each value. The gl
  // function reads the state from the GL and recorded reads it from the default state block; both
  // must give the second value at the end.
  const struct {
    const char* what;
    std::function<void(int)> set;
    int first, second;
    const char* firstCall;
    const char* secondCall;
    std::function<int()> gl;
    std::function<int()> recorded;
  } cases[] = {
      {"depth test", [](int v) { ge::GL::setDepthTest(v); }, 1, 0, "glEnable(0x0B71)",
       "glDisable(0x0B71)", enabled(GL_DEPTH_TEST),
       [mirror] { return int(mirror->getDepthTest()); }},
      {"depth write", [](int v) { ge::GL::setDepthWrite(v); }, 1, 0, "glDepthMask(1)",
       "glDepthMask(0)", depthMask, [mirror] { return int(mirror->getDepthWrite()); }},
      {"depth func", [](int v) { ge::GL::setDepthFunc(v); }, GL_LEQUAL, GL_ALWAYS,
       "glDepthFunc(0x0203)", "glDepthFunc(0x0207)", integer(GL_DEPTH_FUNC),
       [mirror] { return int(mirror->getDepthFunction()); }},
      {"blend", [](int v) { ge::GL::setBlend(v); }, 0, 1, "glDisable(0x0BE2)", "glEnable(0x0BE2)",
       enabled(GL_BLEND), [mirror] { return int(mirror->getBlend()); }},
      {"cull", [](int v) { ge::GL::setCullFace(v); }, 1, 0, "glEnable(0x0B44)",
       "glDisable(0x0B44)", enabled(GL_CULL_FACE), [mirror] { return int(mirror->getCullFace()); }},
      {"cull side", [](int v) { ge::GL::setCullFaceSide(v); }, GL_FRONT, GL_BACK,
       "glCullFace(0x0404)", "glCullFace(0x0405)", integer(GL_CULL_FACE_MODE),
       [mirror] { return int(mirror->getCullFaceSide()); }},
      {"front face", [](int v) { ge::GL::setFrontFace(v); }, GL_CW, GL_CCW,
       "glFrontFace(0x0900)", "glFrontFace(0x0901)", integer(GL_FRONT_FACE),
       [mirror] { return int(mirror->getFrontFace()); }},
  };
  for (const auto& c : cases) {
    ScopedGLCallLog calls;
    // The first value must not be one the cache already holds on entry, or this call would be
    // dropped as a repeat and nothing would be logged.
    c.set(c.first);
    c.set(c.first);
    // The log must hold exactly one entry, so the setter neither repeats the call nor asks the GL
    // anything; the assertion also guards the index below.
    ASSERT_EQ(1u, calls.calls().size()) << c.what;
    EXPECT_EQ(c.firstCall, calls.calls()[0]) << c.what;
    c.set(c.second);
    c.set(c.second);
    ASSERT_EQ(2u, calls.calls().size()) << c.what;
    EXPECT_EQ(c.secondCall, calls.calls()[1]) << c.what;
    EXPECT_EQ(c.second, c.gl()) << c.what;
    EXPECT_EQ(c.second, c.recorded()) << c.what;
  }
  // Each forgotten state reaches the GL again, even with the value it had.
  ge::GL::invalidateFixedFunctionState();
  ScopedGLCallLog calls;
  // Sends the value each state already has, so without the invalidation this loop would log
  // nothing. Seven rows give seven calls.
  for (const auto& c : cases) c.set(c.second);
  EXPECT_EQ(7u, calls.calls().size());
}

TEST_F(GLStateCacheGl, StateIsReadFromTheGlOnlyOnceAfterAnInvalidation) {
  glEnable(GL_CULL_FACE);  // behind the cache, as foreign code would
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_GEQUAL);
  ge::GL::invalidateStateCache();
  ScopedGLCallLog calls;
  EXPECT_TRUE(ge::GL::isCullFaceEnabled());
  EXPECT_TRUE(ge::GL::isDepthWriteEnabled());
  EXPECT_FALSE(ge::GL::isDepthTestEnabled());
  EXPECT_EQ(unsigned(GL_GEQUAL), ge::GL::getDepthFunc());
  // The number of calls after the first round of questions. It must stay the same through the loop
  // below and through a setter given the value that was read.
  const size_t reads = calls.calls().size();
  // 0x0B44 is GL_CULL_FACE and 0x0B72 is GL_DEPTH_WRITEMASK.
  EXPECT_EQ(1, calls.count("glIsEnabled(0x0B44)"));
  EXPECT_EQ(1, calls.count("glGetBooleanv(0x0B72)"));
  for (int i = 0; i < 3; ++i) {
    ge::GL::isCullFaceEnabled();
    ge::GL::isDepthWriteEnabled();
    ge::GL::isDepthTestEnabled();
  }
  EXPECT_EQ(reads, calls.calls().size()) << "read once, then remembered";
  ge::GL::setCullFace(true);
  EXPECT_EQ(reads, calls.calls().size()) << "what was read counts as set";
  // These differ from the values read above, so they reach the GL and also undo the settings made
  // directly at the start.
  ge::GL::setCullFace(false);
  ge::GL::setDepthWrite(false);
  ge::GL::setDepthFunc(GL_LESS);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(GLStateCacheGl, InvalidateForgetsAllButTheActiveUnit) {
  ge::Director* director = ge::Director::getInstance();
  // Leaves the model-view stack with an extra level and a top that is not the identity, so a reset
  // of the stacks can be seen.
  director->pushMatrix(ge::Director::MatrixStackType::MATRIX_STACK_MODELVIEW);
  ge::Mat4 moved;
  moved.translate(1, 2, 3);
  director->loadMatrix(ge::Director::MatrixStackType::MATRIX_STACK_MODELVIEW, moved);

  GLuint program = glCreateProgram();
  ge::GL::useProgram(program);
  ge::GL::bindTexture2DN(5, 9);
  ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE);
  ge::GL::enableVertexAttribs(3);
  ge::GL::invalidateStateCache();

  // The director's matrix stacks are reset too.
  EXPECT_TRUE(
      director->getMatrix(ge::Director::MatrixStackType::MATRIX_STACK_MODELVIEW).equalsIdentity());
  director->end();
  director->mainLoop();
  // Program and textures become ~0u, which matches no real name and so forces the next call
  // through. The attribute mask and the vertex array object go to 0 instead.
  EXPECT_EQ(~0u, ge::GL::TEST_currentProgram());
  EXPECT_EQ(~0u, ge::GL::TEST_boundTexture(5));
  EXPECT_EQ(0u, ge::GL::TEST_vertexAttribFlags());
  EXPECT_EQ(0u, ge::GL::TEST_boundVAO());
  EXPECT_EQ(unsigned(GL_TEXTURE5), ge::GL::TEST_activeTexture());

  ScopedGLCallLog calls;
  ge::GL::useProgram(program);
  ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE);
  // The active unit is still remembered as 5, so this is dropped while the program and the blend
  // pair are sent again.
  ge::GL::activeTexture(GL_TEXTURE5);
  EXPECT_EQ(1, calls.count("glUseProgram"));
  EXPECT_EQ(1, calls.count("glBlendFunc"));
  EXPECT_EQ(0, calls.count("glActiveTexture"));

  // Attributes 0 and 1 were enabled through the mask 3, but the cache's mask is 0 since the
  // invalidation. Asking it for 0 would find no bit to clear, so they are disabled directly.
  for (GLuint i = 0; i < 2; ++i) glDisableVertexAttribArray(i);
  ge::GL::invalidateStateCache();
  ge::GL::useProgram(0);
  ge::GL::deleteProgram(program);
  ge::GL::bindTexture2DN(5, 0);
}

// A noted depth-stencil clear holds for boxes inside it with the same values, until a depth
// test, another clear or an invalidation may have changed what it left.
TEST_F(GLStateCacheGl, ANotedDepthStencilClearHoldsUntilSomethingMayChangeIt) {
  // A box is x, y, width and height. That is why {2, 3, kSize, 5} reaches out of this one: 2 +
  // kSize lies past its right edge.
  const int full[4] = {0, 0, kSize, kSize};
  // Each row runs between after a clear of the full box to depth 1 and stencil 0 has been noted,
  // then asks about its own box and values.
  static const struct {
    const char* what;
    int box[4];
    float depth;
    int stencil;
    std::function<void()> between;
    bool holds;
  } cases[] = {
      {"the same box and values", {0, 0, kSize, kSize}, 1.0f, 0, [] {}, true},
      {"a box inside", {2, 3, 4, 5}, 1.0f, 0, [] {}, true},
      {"a box reaching out", {2, 3, kSize, 5}, 1.0f, 0, [] {}, false},
      {"a box below the origin", {-1, 0, 4, 4}, 1.0f, 0, [] {}, false},
      {"another depth", {0, 0, kSize, kSize}, 0.5f, 0, [] {}, false},
      {"another stencil", {0, 0, kSize, kSize}, 1.0f, 1, [] {}, false},
      {"blending and culling changed", {0, 0, kSize, kSize}, 1.0f, 0,
       [] {
         ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         ge::GL::setCullFace(true);
         ge::GL::setCullFace(false);
         ge::GL::setDepthWrite(true);
       },
       true},
      {"the depth test on and off again", {0, 0, kSize, kSize}, 1.0f, 0,
       [] {
         // A draw made while the test was on could have written depth, so turning it off again
         // does not bring the note back.
         ge::GL::setDepthTest(true);
         ge::GL::setDepthTest(false);
       },
       false},
      {"the stencil test on", {0, 0, kSize, kSize}, 1.0f, 0, [] { glEnable(GL_STENCIL_TEST); },
       false},
      {"another framebuffer bound", {0, 0, kSize, kSize}, 1.0f, 0,
       [] { glBindFramebuffer(GL_FRAMEBUFFER, 0); }, false},
      {"forgotten", {0, 0, kSize, kSize}, 1.0f, 0, [] { ge::GL::forgetDepthStencilCleared(); },
       false},
      {"the cache invalidated", {0, 0, kSize, kSize}, 1.0f, 0,
       [] { ge::GL::invalidateStateCache(); }, false},
      {"the fixed-function state forgotten", {0, 0, kSize, kSize}, 1.0f, 0,
       [] { ge::GL::invalidateFixedFunctionState(); }, false},
  };
  for (const auto& c : cases) {
    ge::GL::setDepthTest(false);
    ge::GL::noteDepthStencilCleared(full, 1.0f, 0);
    c.between();
    // The stencil test and framebuffer rows change the GL directly, past the cache's setters, so
    // this answer cannot rest on the cache's own values alone.
    EXPECT_EQ(c.holds, ge::GL::isDepthStencilCleared(c.box, c.depth, c.stencil)) << c.what;
    // Undoes those direct changes, so the next row starts with the stencil test off and the
    // fixture's framebuffer bound.
    glDisable(GL_STENCIL_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  }
  // Nothing is noted while a test is on, or for an empty box.
  ge::GL::setDepthTest(true);
  ge::GL::noteDepthStencilCleared(full, 1.0f, 0);
  // Off again before asking, so that the false below comes from the missing note and not from the
  // test being on.
  ge::GL::setDepthTest(false);
  EXPECT_FALSE(ge::GL::isDepthStencilCleared(full, 1.0f, 0));
  glEnable(GL_STENCIL_TEST);
  ge::GL::noteDepthStencilCleared(full, 1.0f, 0);
  glDisable(GL_STENCIL_TEST);
  EXPECT_FALSE(ge::GL::isDepthStencilCleared(full, 1.0f, 0));
  const int empty[4] = {0, 0, 0, kSize};
  ge::GL::noteDepthStencilCleared(empty, 1.0f, 0);
  EXPECT_FALSE(ge::GL::isDepthStencilCleared(empty, 1.0f, 0));
  ge::GL::invalidateStateCache();
}

// The window's depth and stencil at a pixel, read back.
struct DepthStencil {
  // The -1 values lie outside what a depth or stencil read gives, so a read that writes nothing
  // shows up in the comparison.
  float depth = -1;
  GLint stencil = -1;
};
// Reads from the framebuffer bound at the time, so the window has to be bound. The reads go
// straight to the GL and do not set off a clear that is waiting, which lets the tests see the
// contents before and after it is sent.
DepthStencil depthStencilAt(int x, int y) {
  DepthStencil d;
  glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d.depth);
  glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_INT, &d.stencil);
  return d;
}

// Known contents in the window's depth and stencil, then the clear values of the next clear.
void fillWindowDepthStencil(double depth, int stencil) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The scissor box and both write masks limit glClear, so they are opened first to fill the whole
  // buffers.
  glDisable(GL_SCISSOR_TEST);
  glStencilMask(0xFF);
  ge::GL::setDepthWrite(true);
  glClearDepth(depth);
  glClearStencil(stencil);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glClearDepth(1.0);
  glClearStencil(0);
}

// The window's clear of depth and stencil waits until something may use them, then leaves
// what an immediate clear would have left; a clear that is not of whole buffers goes at once.
TEST_F(GLStateCacheGl, TheWindowsDepthStencilClearWaitsUntilUsed) {
  static const struct {
    const char* what;
    std::function<void()> then;
    bool sent;
  } triggers[] = {
      {"the depth test on", [] { ge::GL::setDepthTest(true); }, true},
      {"a depth or stencil use", [] { ge::GL::depthOrStencilUsed(); }, true},
      {"the cache invalidated", [] { ge::GL::invalidateStateCache(); }, true},
      {"the fixed-function state forgotten", [] { ge::GL::invalidateFixedFunctionState(); }, true},
      {"a reader's apply", [] { ge::GL::applyPendingDepthStencilClear(); }, true},
      {"blending and the depth test off", [] {
         ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE);
         ge::GL::setDepthTest(false);
       }, false},
      {"a noted clear forgotten", [] { ge::GL::forgetDepthStencilCleared(); }, false},
  };
  for (const auto& t : triggers) {
    // Makes turning the depth test on a real change in the first row, where a repeat would be
    // dropped.
    ge::GL::setDepthTest(false);
    fillWindowDepthStencil(0.25, 7);
    ge::GL::clearDepthStencilWhenUsed(true, true);
    const int box[4] = {0, 0, 4, 4};
    // The waiting clear already counts as done with depth 1 and stencil 0, although the buffers
    // still hold 0.25 and 7.
    EXPECT_TRUE(ge::GL::isDepthStencilCleared(box, 1.0f, 0)) << t.what;
    DepthStencil d = depthStencilAt(1, 1);
    EXPECT_NEAR(0.25f, d.depth, 1e-5) << t.what << ": not sent yet";
    EXPECT_EQ(7, d.stencil) << t.what << ": not sent yet";
    t.then();
    d = depthStencilAt(1, 1);
    EXPECT_NEAR(t.sent ? 1.0f : 0.25f, d.depth, 1e-5) << t.what;
    EXPECT_EQ(t.sent ? 0 : 7, d.stencil) << t.what;
    ge::GL::setDepthTest(false);
    // In the rows that send nothing the clear may still be waiting; it is sent here so that it
    // cannot overwrite the contents filled in for the next row.
    ge::GL::applyPendingDepthStencilClear();
  }

  // What the sending leaves as it found: clear values, masks, scissor, binding.
  fillWindowDepthStencil(0.25, 7);
  ge::GL::clearDepthStencilWhenUsed(true, true);
  // Everything changed from here on comes after the clear was asked for. The clear must still use
  // depth 1 and stencil 0 on the whole window, and then put these later settings back.
  glClearDepth(0.5);
  glClearStencil(3);
  glStencilMask(0x0F);
  ge::GL::setDepthWrite(false);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 1, 1);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  ge::GL::applyPendingDepthStencilClear();
  // The starting values differ from the expected ones, so a query that writes nothing makes its
  // check fail.
  GLfloat clearDepth = 0;
  GLint clearStencil = 0, stencilMask = 0, bound = 0;
  GLboolean depthMask = GL_TRUE;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &clearStencil);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  EXPECT_FLOAT_EQ(0.5f, clearDepth);
  EXPECT_EQ(3, clearStencil);
  EXPECT_EQ(0x0F, stencilMask & 0xFF);
  EXPECT_EQ(GL_FALSE, depthMask);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(static_cast<GLint>(fbo_), bound);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  DepthStencil d = depthStencilAt(5, 5);  // outside that scissor box too
  EXPECT_NEAR(1.0f, d.depth, 1e-5);
  EXPECT_EQ(0, d.stencil);

  // What glClear would not clear whole goes at once, as glClear gives it.
  static const struct {
    const char* what;
    std::function<void()> setUp;
    DepthStencil before;  // at (1, 1), before anything uses them
    DepthStencil sent;    // at (5, 5), once sent
  } partial[] = {
      {"inside a scissor box", [] {
         glEnable(GL_SCISSOR_TEST);
         glScissor(0, 0, 2, 2);
       }, {1.0f, 0}, {0.25f, 7}},
      {"some stencil bits", [] { glStencilMask(0x0F); }, {0.25f, 0}, {1.0f, 0}},
      {"without depth writes", [] { ge::GL::setDepthWrite(false); }, {0.25f, 7}, {0.25f, 0}},
  };
  // Depth and stencil are judged apart. With the stencil mask 0x0F the 7 becomes 0 at once while
  // depth waits at 0.25 and is sent as 1. Without depth writes, depth keeps 0.25 for good and the
  // stencil waits at 7 until it is sent as 0. With the scissor box both go at once, so (1, 1) is
  // cleared and (5, 5) keeps 0.25 and 7.
  for (const auto& c : partial) {
    fillWindowDepthStencil(0.25, 7);
    c.setUp();
    ge::GL::clearDepthStencilWhenUsed(true, true);
    d = depthStencilAt(1, 1);
    EXPECT_NEAR(c.before.depth, d.depth, 1e-5) << c.what;
    EXPECT_EQ(c.before.stencil, d.stencil) << c.what;
    glDisable(GL_SCISSOR_TEST);
    ge::GL::applyPendingDepthStencilClear();
    d = depthStencilAt(5, 5);
    EXPECT_NEAR(c.sent.depth, d.depth, 1e-5) << c.what << ", once sent";
    EXPECT_EQ(c.sent.stencil, d.stencil) << c.what << ", once sent";
    glStencilMask(0xFF);
  }
  // The fixture's framebuffer is bound again before the invalidation, and no clear is left waiting
  // since the loop sent each one.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  ge::GL::invalidateStateCache();
}

}  // namespace
