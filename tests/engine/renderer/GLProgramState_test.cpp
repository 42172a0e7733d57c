/*
 * Tests GLProgramState, which holds uniform values, texture units and vertex attributes for a
 * program and sends them to GL when applied. Most tests build a state on a small shader pair, set
 * values by name or location, apply it and then look at the state cache's record of bound
 * textures, the log of GL calls or a drawn pixel. Others cover how states are shared and dropped
 * by GLProgramStateCache, cloned, bound to a node through a resolver, and built from shader files.
 */
#include "engine/renderer/GLProgramState.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/engine/renderer/RendererFixture.h"
#include "tests/support/TempDir.h"

namespace {

using ge::GLProgram;
using ge::GLProgramState;
using ge::GLProgramStateCache;
using zxtest::ScopedGLCallLog;

// Passes positions through without a matrix, so vertices are given in clip coordinates and apply()
// needs no meaningful transform.
const char* const kVertex = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
varying vec2 v_texCoord;
void main()
{
    gl_Position = a_position;
    v_texCoord = a_texCoord;
}
)";

// Texture times tint, plus the sum of three weights in blue, alpha times the lookup's.
const char* const kFragment = R"(
varying vec2 v_texCoord;
uniform sampler2D u_image;
uniform sampler2D u_lut;
uniform vec4 u_tint;
uniform float u_weights[3];
void main()
{
    vec4 c = texture2D(u_image, v_texCoord) * u_tint;
    c.b += u_weights[0] + u_weights[1] + u_weights[2];
    c.a *= texture2D(u_lut, v_texCoord).a;  // no texture: alpha 1
    gl_FragColor = c;
}
)";

// The image through a mask of its own.
const char* const kMaskFragment = R"(
varying vec2 v_texCoord;
uniform sampler2D u_image;
uniform sampler2D u_mask;
void main()
{
    gl_FragColor = texture2D(u_image, v_texCoord) * texture2D(u_mask, v_texCoord).a;
}
)";

// Starts each test without cached states or programs from the one before.
class ProgramStateGl : public zxtest::RendererGl {
 protected:
  void TearDown() override {
    // States refer to programs, so they are released before the program cache goes.
    GLProgramStateCache::destroyInstance();
    ge::GLProgramCache::destroyInstance();
    RendererGl::TearDown();
  }
  // Builds a new program on each call, independent of the program cache. EXPECT is used because
  // ASSERT cannot appear in a function that returns a value.
  GLProgram* program() {
    GLProgram* p = GLProgram::createWithByteArrays(kVertex, kFragment);
    EXPECT_NE(nullptr, p);
    return p;
  }
};

TEST_F(ProgramStateGl, StatesByKeyAreSharedPerProgram) {
  GLProgramState* a = GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTexture_uColor");
  GLProgramState* b = GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTexture_uColor");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  // Looking up by program and by key must reach the same shared state.
  EXPECT_EQ(a, GLProgramState::getOrCreateWithGLProgram(a->getGLProgram()));
  a->setUniformVec4("u_color", ge::Vec4(1, 2, 3, 4));
  // Set through a and read through b: both names lead to one set of values.
  ge::UniformValue* value = b->getUniformValue("u_color");
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(a->getUniformValue("u_color"), value);
  EXPECT_EQ(nullptr, GLProgramState::getOrCreateWithGLProgramName("NoSuchProgram"));
  EXPECT_EQ(nullptr, b->getUniformValue("u_nothing"));

  // The cache alone holds it: removing unused states drops it.
  EXPECT_EQ(1u, GLProgramStateCache::getInstance()->getStateCount());
  // An extra reference marks the state as used, so the first cleanup has to leave it. After the
  // release only the cache holds it and the second cleanup drops it; a and b must not be used from
  // then on.
  a->retain();
  GLProgramStateCache::getInstance()->removeUnusedGLProgramState();
  EXPECT_EQ(1u, GLProgramStateCache::getInstance()->getStateCount());
  a->release();
  GLProgramStateCache::getInstance()->removeUnusedGLProgramState();
  EXPECT_EQ(0u, GLProgramStateCache::getInstance()->getStateCount());
}

// A unit belongs to a sampler name for the life of the state. Setting u_image again replaces the
// texture but keeps unit 4, and u_lut stays on 5.
TEST_F(ProgramStateGl, SamplersGetUnitsAfterTheBuiltInOnes) {
  GLProgramState* state = GLProgramState::create(program());
  ASSERT_NE(nullptr, state);
  state->setUniformTexture("u_image", 11);
  state->setUniformTexture("u_lut", 12);
  state->setUniformTexture("u_image", 13);
  EXPECT_EQ(4u, state->getUniformValue("u_image")->getTextureUnit());
  EXPECT_EQ(13u, state->getUniformValue("u_image")->getTextureId());
  EXPECT_EQ(5u, state->getUniformValue("u_lut")->getTextureUnit());

  // A new program keeps the names' units; a new name takes the next free one, never
  // GE_Texture1's unit nor one an earlier name holds.
  GLProgram* masked = GLProgram::createWithByteArrays(kVertex, kMaskFragment);
  ASSERT_NE(nullptr, masked);
  state->setGLProgram(masked);
  EXPECT_EQ(6, state->TEST_nextTextureUnit());
  // Setting by location must find the same unit as setting by name.
  state->setUniformTexture(state->getGLProgram()->getUniformLocation("u_image"), 21);
  state->setUniformTexture("u_mask", 22);
  EXPECT_EQ(4u, state->getUniformValue("u_image")->getTextureUnit());
  // Unit 5 is still reserved for u_lut although the new program has no such sampler, so u_mask
  // gets 6.
  EXPECT_EQ(6u, state->getUniformValue("u_mask")->getTextureUnit());

  ScopedGLCallLog calls;
  state->applyUniforms();
  EXPECT_EQ(21u, ge::GL::TEST_boundTexture(4));
  EXPECT_EQ(22u, ge::GL::TEST_boundTexture(6));
  // 0x84C4 is GL_TEXTURE0 + 4, the unit of u_image; it must be selected once only.
  EXPECT_EQ(1, calls.count("glActiveTexture(0x84C4)"));
}

TEST_F(ProgramStateGl, ATextureObjectGivesItsGlName) {
  GLProgramState* state = GLProgramState::create(program());
  ASSERT_NE(nullptr, state);
  auto* texture = new ge::Texture2D();
  const unsigned char rgba[4] = {1, 2, 3, 4};
  ASSERT_TRUE(texture->initWithData(rgba, 4, ge::Texture2D::PixelFormat::RGBA8888, 1, 1,
                                    ge::Size(1, 1)));
  ASSERT_NE(0u, texture->getName());
  state->setUniformTexture("u_image", texture);
  // Covers the overload that takes a location, which has to read the GL name from the texture
  // object just like the one that takes a name.
  state->setUniformTexture(state->getGLProgram()->getUniformLocation("u_lut"), texture);
  for (const char* name : {"u_image", "u_lut"})
    EXPECT_EQ(texture->getName(), state->getUniformValue(name)->getTextureId()) << name;
  EXPECT_EQ(5u, state->getUniformValue("u_lut")->getTextureUnit());
  // No texture: the value stays as it was.
  state->setUniformTexture("u_image", static_cast<ge::Texture2D*>(nullptr));
  EXPECT_EQ(texture->getName(), state->getUniformValue("u_image")->getTextureId());
  texture->release();
}

// Units 4 to 15 give twelve places. The thirteenth sampler must be refused with a message instead
// of taking unit 16.
TEST_F(ProgramStateGl, AStateHasTwelveSamplerUnits) {
  std::string fragment;
  for (int i = 0; i < 13; ++i) fragment += "uniform sampler2D s" + std::to_string(i) + ";\n";
  fragment += "void main() { vec4 c = vec4(0.0);\n";
  // Each sampler adds to the output, because a linker may remove uniforms that do not affect the
  // result.
  for (int i = 0; i < 13; ++i) fragment += "c += texture2D(s" + std::to_string(i) + ", vec2(0.5));\n";
  fragment += "gl_FragColor = c; }\n";
  GLProgram* p = GLProgram::createWithByteArrays(kVertex, fragment.c_str());
  ASSERT_NE(nullptr, p);
  GLProgramState* state = GLProgramState::create(p);
  for (int i = 0; i < 12; ++i) state->setUniformTexture("s" + std::to_string(i), 100 + i);
  // The twelfth sampler gets 4 + 11 = 15, the last unit available.
  EXPECT_EQ(15u, state->getUniformValue("s11")->getTextureUnit());
  testing::internal::CaptureStderr();
  state->setUniformTexture("s12", 200);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("s12"));
  // The refused sampler has a value, but no texture was stored in it.
  EXPECT_EQ(0u, state->getUniformValue("s12")->getTextureId());
  state->applyUniforms();  // must stay within the 16 units the state cache tracks
  // Sampler i holds texture 100 + i on unit 4 + i, so unit n must have texture 96 + n.
  for (int unit = 4; unit < 16; ++unit) EXPECT_EQ(96u + unit, ge::GL::TEST_boundTexture(unit));
}

TEST_F(ProgramStateGl, ApplyDrawsWithValuesAndSkipsUnchangedOnes) {
  GLProgramState* state = GLProgramState::create(program());
  ASSERT_NE(nullptr, state);
  const GLuint image = makeTexture(1, 1, {200, 100, 0, 255});
  state->setUniformTexture("u_image", image);
  state->setUniformVec4("u_tint", ge::Vec4(0.5f, 1.0f, 1.0f, 1.0f));
  float weights[3] = {0.1f, 0.1f, 0.1f};
  state->setUniformFloatv("u_weights", 3, weights);
  // The attribute pointers set below refer to this memory, so the quad has to outlive the draw.
  auto quad = zxtest::fullQuad();
  state->setVertexAttribPointer("a_position", 3, GL_FLOAT, false, sizeof(zxtest::TestVertex),
                                &quad[0].x);
  state->setVertexAttribPointer("a_texCoord", 2, GL_FLOAT, false, sizeof(zxtest::TestVertex),
                                &quad[0].u);
  state->setVertexAttribPointer("a_nothing", 2, GL_FLOAT, false, 0, nullptr);
  // The two attributes sit at indices 0 and 2, which makes the flags 1 + 4 = 5. The unknown
  // a_nothing adds neither a bit nor an entry.
  EXPECT_EQ((1u << 0) | (1u << 2), state->getVertexAttribsFlags());
  EXPECT_EQ(2u, state->getVertexAttribCount());

  // Started after the setup, so the log holds only what apply() and the draw send.
  ScopedGLCallLog calls;
  state->apply(ge::Mat4());
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  EXPECT_EQ(1, calls.count("glUniform1fv"));
  EXPECT_EQ(1, calls.calls().end() - std::find_if(calls.calls().begin(), calls.calls().end(),
                                                  [](const std::string& c) {
                                                    return c.find("glUniform1fv(") == 0;
                                                  }) > 0);
  const zxtest::Pixel p = pixel(8, 8);
  // Red is 200 * 0.5 = 100 and green 100 * 1. Blue comes from the weights alone: 0.3 * 255 = 76.5.
  EXPECT_NEAR(100, p.r, 1);
  EXPECT_NEAR(100, p.g, 1);
  EXPECT_NEAR(77, p.b, 1);

  // Same values again: no uniform call. The array changed in place: one call.
  state->apply(ge::Mat4());
  EXPECT_EQ(1, calls.count("glUniform1fv"));
  EXPECT_EQ(1, calls.count("glUniform4f"));
  // The state reads the caller's array at each apply, so a change made in place is noticed without
  // another setter call. The array must therefore stay alive as long as the state is applied.
  weights[2] = 0.5f;
  state->apply(ge::Mat4());
  EXPECT_EQ(2, calls.count("glUniform1fv"));
  bool sentThree = false;
  // The logged call ends with the element count, so this looks for an upload of all three weights
  // rather than the changed one.
  for (const std::string& c : calls.calls()) sentThree |= c.find("glUniform1fv(") == 0 && c.find(",3)") != std::string::npos;
  EXPECT_TRUE(sentThree);
}

// A state without vertex attributes must leave the enabled ones alone instead of clearing them:
// bit 5, set beforehand, has to survive.
TEST_F(ProgramStateGl, NoEnabledAttributeAppliesNothing) {
  GLProgramState* state = GLProgramState::create(program());
  ge::GL::enableVertexAttribs(1u << 5);
  ScopedGLCallLog calls;
  state->applyAttributes(true);
  EXPECT_TRUE(calls.calls().empty());
  EXPECT_EQ(1u << 5, ge::GL::TEST_vertexAttribFlags());
  // Attribute flags are shared through the state cache, so they are put back for the next test.
  ge::GL::enableVertexAttribs(0);
}

// The copies of token act as a counter for live callbacks: each stored copy of the lambda holds
// one reference, so use_count() shows when a state has let go of its own.
TEST_F(ProgramStateGl, CloneCopiesValuesAndOwnsItsCallbacks) {
  auto token = std::make_shared<int>(0);
  int calls = 0;
  {
    GLProgramState* state = GLProgramState::create(program());
    // Keeps the state alive until its explicit release further down.
    state->retain();
    state->setUniformCallback("u_tint", [token, &calls](GLProgram* p, ge::Uniform* u) {
      ++calls;
      p->setUniformLocationWith4f(u->location, 1, 1, 1, 1);
    });
    state->setUniformTexture("u_lut", 7);
    int node = 0;
    // The address of an int serves as the node pointer; it is only stored and compared here, never
    // read as a node.
    state->setNodeBinding(reinterpret_cast<ge::Node*>(&node));
    GLProgramState* copy = state->clone();
    copy->retain();
    // The node binding belongs to the original and is not carried over, unlike the program, values
    // and units checked next.
    EXPECT_EQ(nullptr, copy->getNodeBinding());
    EXPECT_EQ(state->getGLProgram(), copy->getGLProgram());
    EXPECT_EQ(4u, copy->getUniformValue("u_lut")->getTextureUnit());
    EXPECT_EQ(ge::UniformValue::Type::CALLBACK_FN, copy->getUniformValue("u_tint")->getType());
    // The local variable, the original's callback and the clone's own copy make 3.
    EXPECT_EQ(3, token.use_count());
    copy->applyUniforms();
    state->applyUniforms();
    EXPECT_EQ(2, calls);
    state->release();
    // The pool may still hold a reference after release(), so the state is destroyed only once the
    // pool is drained. The clone's callback then remains valid, leaving a count of 2.
    zxtest::drainPool();
    EXPECT_EQ(2, token.use_count());
    copy->release();
    zxtest::drainPool();
  }
  EXPECT_EQ(1, token.use_count());
}

// Resolves one binding name and counts how often it is asked to. Nothing registers it explicitly:
// constructing it is enough for states to find it.
struct CountingResolver : GLProgramState::AutoBindingResolver {
  int resolved = 0;
  bool resolveAutoBinding(GLProgramState* state, ge::Node*, const std::string& uniform,
                          const std::string& binding) override {
    // Returning false reports the binding as not handled, and the uniform is left untouched.
    if (binding != "WORLD_TINT") return false;
    ++resolved;
    state->setUniformVec4(uniform, ge::Vec4(1, 0, 0, 1));
    return true;
  }
};

TEST_F(ProgramStateGl, AutoBindingsWaitForAResolverAndANode) {
  GLProgramState* state = GLProgramState::create(program());
  // Neither a node nor a resolver exists yet, so the pair is only remembered.
  state->setParameterAutoBinding("u_tint", "WORLD_TINT");
  int nodeA = 0, nodeB = 0;
  state->setNodeBinding(reinterpret_cast<ge::Node*>(&nodeA));  // no resolver yet
  EXPECT_EQ(1u, state->getAutoBindings().size());
  CountingResolver resolver;
  // Binding a node goes through the remembered pairs again, and this time the resolver answers.
  state->setNodeBinding(reinterpret_cast<ge::Node*>(&nodeB));
  EXPECT_EQ(reinterpret_cast<ge::Node*>(&nodeB), state->getNodeBinding());
  EXPECT_EQ(1, resolver.resolved);
  state->setParameterAutoBinding("u_tint", "WORLD_TINT");  // bound: resolved at once
  EXPECT_EQ(2, resolver.resolved);
}

// States built from the same files are separate objects, so their values do not mix, but they
// share one compiled program stored in the program cache.
TEST_F(ProgramStateGl, ShaderFilesBuildOneProgramForPrivateStates) {
  zxtest::TempDir dir;
  ASSERT_TRUE(zxtest::writeFile(dir.file("v.vsh"), kVertex));
  ASSERT_TRUE(zxtest::writeFile(dir.file("f.fsh"), kFragment));
  // The undeclared name oops makes the compilation fail.
  ASSERT_TRUE(zxtest::writeFile(dir.file("bad.fsh"), "void main() { gl_FragColor = oops; }"));
  ge::GLProgramCache* cache = ge::GLProgramCache::getInstance();
  const size_t builtIns = cache->getProgramCount();

  GLProgramState* a = GLProgramState::getOrCreateWithShaders(dir.file("v.vsh"), dir.file("f.fsh"), "");
  GLProgramState* b = GLProgramState::getOrCreateWithShaders(dir.file("v.vsh"), dir.file("f.fsh"), "");
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->getGLProgram(), b->getGLProgram());
  // The cache key is the vertex path, the fragment path and the defines joined with plus signs;
  // the defines are empty here, so the key ends with a plus.
  EXPECT_EQ(a->getGLProgram(), cache->getGLProgram(dir.file("v.vsh") + "+" + dir.file("f.fsh") + "+"));
  EXPECT_EQ(builtIns + 1, cache->getProgramCount());

  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr,
            GLProgramState::getOrCreateWithShaders(dir.file("v.vsh"), dir.file("bad.fsh"), "X 1"));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("fragment shader does not compile"));
  // The failed build must not leave an entry behind, so the count stays at one above the built-in
  // programs.
  EXPECT_EQ(builtIns + 1, cache->getProgramCount());
}

}  // namespace
