#include "engine/renderer/GLStateCache.h"

#include <gtest/gtest.h>

#include <functional>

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
  ge::GL::useProgram(0);
}

TEST_F(GLStateCacheGl, BlendOneZeroDisablesBlending) {
  RenderState::StateBlock* mirror = RenderState::StateBlock::getDefaultStateBlock();
  ASSERT_NE(nullptr, mirror);
  ScopedGLCallLog calls;
  ge::GL::blendFunc(GL_ONE, GL_ZERO);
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

  ge::GL::blendResetToCache();
  EXPECT_EQ(1, calls.count("glBlendEquation(0x8006)"));
  EXPECT_EQ(2, calls.count("glBlendFunc(0x0302,0x0303)"));
  GLint src = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  EXPECT_EQ(GL_SRC_ALPHA, src);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(GLStateCacheGl, TextureUnitsAreTrackedApart) {
  ScopedGLCallLog calls;
  ge::GL::bindTexture2DN(3, 77);
  ge::GL::bindTexture2D(77);
  EXPECT_EQ(2, calls.count("glBindTexture(0x0DE1,77)"));
  ASSERT_EQ(2, calls.count("glActiveTexture"));
  EXPECT_EQ("glActiveTexture(0x84C3)", calls.calls()[0]);
  EXPECT_EQ(1, calls.count("glActiveTexture(0x84C0)"));
  EXPECT_EQ(unsigned(GL_TEXTURE0), ge::GL::TEST_activeTexture());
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
  ge::GL::bindTexture2DN(1, texture + 1000);
  ge::GL::deleteTexture(texture);
  EXPECT_EQ(~0u, ge::GL::TEST_boundTexture(0));
  EXPECT_EQ(~0u, ge::GL::TEST_boundTexture(2));
  EXPECT_EQ(texture + 1000, ge::GL::TEST_boundTexture(1));

  GLuint again = 0;
  glGenTextures(1, &again);  // GL hands the freed name out again
  ScopedGLCallLog calls;
  ge::GL::bindTexture2DN(0, again);
  ge::GL::bindTexture2DN(2, again);
  EXPECT_EQ(2, calls.count("glBindTexture"));
  ge::GL::deleteTexture(again);
  ge::GL::bindTexture2DN(1, 0);
}

TEST_F(GLStateCacheGl, VertexAttribArraysFollowTheMask) {
  ScopedGLCallLog calls;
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
  ge::GL::enableVertexAttribs(0);
  EXPECT_EQ(1, calls.count("glBindVertexArray(0)"));
  glDeleteVertexArrays(1, &vao);
}

TEST_F(GLStateCacheGl, FixedFunctionSettersDropRepeatsAndRecordTheState) {
  using Block = RenderState::StateBlock;
  Block* mirror = Block::getDefaultStateBlock();
  ASSERT_NE(nullptr, mirror);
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
    c.set(c.first);
    c.set(c.first);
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
  const size_t reads = calls.calls().size();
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
  ge::GL::setCullFace(false);
  ge::GL::setDepthWrite(false);
  ge::GL::setDepthFunc(GL_LESS);
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(GLStateCacheGl, InvalidateForgetsAllButTheActiveUnit) {
  ge::Director* director = ge::Director::getInstance();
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
  EXPECT_EQ(~0u, ge::GL::TEST_currentProgram());
  EXPECT_EQ(~0u, ge::GL::TEST_boundTexture(5));
  EXPECT_EQ(0u, ge::GL::TEST_vertexAttribFlags());
  EXPECT_EQ(0u, ge::GL::TEST_boundVAO());
  EXPECT_EQ(unsigned(GL_TEXTURE5), ge::GL::TEST_activeTexture());

  ScopedGLCallLog calls;
  ge::GL::useProgram(program);
  ge::GL::blendFunc(GL_SRC_ALPHA, GL_ONE);
  ge::GL::activeTexture(GL_TEXTURE5);
  EXPECT_EQ(1, calls.count("glUseProgram"));
  EXPECT_EQ(1, calls.count("glBlendFunc"));
  EXPECT_EQ(0, calls.count("glActiveTexture"));

  for (GLuint i = 0; i < 2; ++i) glDisableVertexAttribArray(i);
  ge::GL::invalidateStateCache();
  ge::GL::useProgram(0);
  ge::GL::deleteProgram(program);
  ge::GL::bindTexture2DN(5, 0);
}

}  // namespace
