/*
 * Checks GLProgram from the text of its compile-time defines to the values it sends for the
 * built-in uniforms. The first two tests run without the renderer fixture; the others build real
 * programs from the shader strings below, then look at the program's tables, count logged GL calls
 * or read uniforms back from the GL. The built-in tests also depend on the director singleton,
 * whose frame count gives the time and whose matrix stack gives the projection, so their fixture
 * sets it up and ends it around each test.
 */
#include "engine/renderer/GLProgram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/math/Mat4.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/engine/renderer/RendererFixture.h"

namespace {

using ge::GLProgram;
using zxtest::ScopedGLCallLog;

// Entries are split at semicolons, so "A;" has a second, empty entry that still gives a "#define "
// line, while an empty list gives no text.
TEST(GLProgramDefines, OneDefineLinePerEntry) {
  static const struct {
    const char* list;
    const char* text;
  } cases[] = {
      {"", ""},
      {"USE_FOG", "#define USE_FOG\n"},
      {"MAX_BONES 4;USE_FOG", "#define MAX_BONES 4\n#define USE_FOG\n"},
      {"A;", "#define A\n#define \n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, ge::compileTimeDefinesText(c.list)) << '"' << c.list << '"';
}

// A true result means the value differs from what is stored for that location and has to be sent.
// The stored bytes are replaced then, so the same call made twice gives true and then false.
TEST(GLProgramValueCache, ComparesBytesPerLocation) {
  GLProgram* program = new GLProgram();
  const float one[4] = {1, 2, 3, 4};
  const float two[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(program->updateUniformLocation(3, one, sizeof(one)));
  EXPECT_FALSE(program->updateUniformLocation(3, one, sizeof(one)));
  // Longer value at the same location: changed, stored at 32 bytes.
  EXPECT_TRUE(program->updateUniformLocation(3, two, sizeof(two)));
  // The shorter value matches the first 16 of the 32 stored bytes.
  EXPECT_FALSE(program->updateUniformLocation(3, one, sizeof(one)));
  // The two zeros are equal as floats but differ in the sign bit, so a comparison of bytes reports
  // a change.
  const float negativeZero[1] = {-0.0f}, zero[1] = {0.0f};
  EXPECT_TRUE(program->updateUniformLocation(5, zero, 4));
  EXPECT_TRUE(program->updateUniformLocation(5, negativeZero, 4));
  // GL uses -1 for a uniform the program does not have. It is never reported as changed and leaves
  // no entry, so the count below is 2, for locations 3 and 5.
  EXPECT_FALSE(program->updateUniformLocation(-1, one, sizeof(one)));
  EXPECT_FALSE(program->updateUniformLocation(-1, one, sizeof(one)));
  EXPECT_EQ(2u, program->TEST_cachedUniformCount());
  program->reset();
  EXPECT_EQ(0u, program->TEST_cachedUniformCount());
  // This program was made with new, so the test gives up the reference itself.
  program->release();
}

// GE_MVPMatrix is used without being declared, so the program has to supply the declaration.
// Reading u_offsets[3] keeps the array active up to its fourth element, which is why its reported
// size is 4. GE_alpha_value is declared here although it has a predefined name, which lets the
// tests see that it stays out of the uniform table.
const char* const kVertex = R"(
attribute vec4 a_position;
attribute vec4 a_color;
attribute vec2 a_texcoord;
uniform vec4 u_offsets[4];
uniform float u_scale;
uniform float GE_alpha_value;
varying vec4 v_color;
void main()
{
    gl_Position = GE_MVPMatrix * a_position * u_scale + u_offsets[3] + vec4(a_texcoord, 0.0, 0.0);
    v_color = a_color * GE_alpha_value;
}
)";

// Samples GE_Texture1 and not GE_Texture0, so the slot of sampler 1 gets a real location and that
// of sampler 0 stays at -1.
const char* const kFragment = R"(
varying vec4 v_color;
void main()
{
    gl_FragColor = v_color * texture2D(GE_Texture1, vec2(0.5, 0.5));
}
)";

class GLProgramGl : public zxtest::RendererGl {};

TEST_F(GLProgramGl, TablesHoldOwnUniformsAndActiveAttributes) {
  GLProgram* program = GLProgram::createWithByteArrays(kVertex, kFragment);
  ASSERT_NE(nullptr, program);
  const ge::Uniform* offsets = program->getUniform("u_offsets");
  ASSERT_NE(nullptr, offsets);
  EXPECT_EQ(4, offsets->size);
  EXPECT_EQ(unsigned(GL_FLOAT_VEC4), offsets->type);
  EXPECT_EQ(program->getUniformLocation("u_offsets"), offsets->location);
  EXPECT_NE(nullptr, program->getUniform("u_scale"));
  EXPECT_EQ(nullptr, program->getUniform("GE_alpha_value"));
  EXPECT_EQ(nullptr, program->getUniform("GE_MVPMatrix"));
  // What remains is u_offsets and u_scale; the GE_ uniforms are active in the program but are not
  // listed.
  EXPECT_EQ(2u, program->getUniforms().size());

  // Predefined names sit at their fixed locations; a_texcoord is placed by the linker.
  ASSERT_NE(nullptr, program->getVertexAttrib("a_position"));
  EXPECT_EQ(0u, program->getVertexAttrib("a_position")->index);
  EXPECT_EQ(1u, program->getVertexAttrib("a_color")->index);
  ASSERT_NE(nullptr, program->getVertexAttrib("a_texcoord"));
  EXPECT_EQ(unsigned(program->getAttribLocation("a_texcoord")),
            program->getVertexAttrib("a_texcoord")->index);

  EXPECT_TRUE(program->usesMVP());
  EXPECT_FALSE(program->usesP());
  EXPECT_FALSE(program->usesTime());
  EXPECT_EQ(-1, program->getBuiltInUniformLocation(GLProgram::UNIFORM_SAMPLER0));
  EXPECT_NE(-1, program->getBuiltInUniformLocation(GLProgram::UNIFORM_SAMPLER1));
  // A sampler uniform starts at 0 after linking, so reading 1 shows that creating the program
  // pointed the sampler at unit 1. The -1 makes a query that writes nothing fail.
  GLint unit = -1;
  glGetUniformiv(program->getProgram(),
                 program->getBuiltInUniformLocation(GLProgram::UNIFORM_SAMPLER1), &unit);
  EXPECT_EQ(1, unit);

  // Once the program is linked the description gives 0 for both shader names, while the program
  // name is still a live one.
  const std::string description = program->getDescription();
  EXPECT_NE(std::string::npos, description.find("VertexShader = 0, FragmentShader = 0>"))
      << description;
  EXPECT_NE(std::string::npos,
            description.find("Program = " + std::to_string(program->getProgram())));
}

TEST_F(GLProgramGl, CompileFailureIsReportedAndGivesNull) {
  static const struct {
    const char* vertex;
    const char* fragment;
    const char* message;
  } cases[] = {
      {"void main() { gl_Position = undefinedThing; }", kFragment, "vertex shader does not compile"},
      {kVertex, "void main() { gl_FragColor = vec3(1.0); }", "fragment shader does not compile"},
      // Both compile; the fragment stage has no main.
      {"attribute vec4 a_position; void main() { gl_Position = a_position; }",
       "void notMain() { gl_FragColor = vec4(1.0); }", "program does not link"},
  };
  for (const auto& c : cases) {
    // The capture starts and ends within one case, so a message from an earlier case cannot
    // satisfy a later one.
    testing::internal::CaptureStderr();
    GLProgram* program = GLProgram::createWithByteArrays(c.vertex, c.fragment);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, program) << c.message;
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    // The GL's info log follows the message.
    EXPECT_GT(err.size(), std::strlen(c.message) + 12) << err;
  }
}

TEST_F(GLProgramGl, UnchangedUniformSendsNoSecondGlCall) {
  GLProgram* program = GLProgram::createWithByteArrays(kVertex, kFragment);
  ASSERT_NE(nullptr, program);
  program->use();
  const int scale = program->getUniformLocation("u_scale");
  const int offsets = program->getUniformLocation("u_offsets");
  const int alpha = program->getUniformLocation(GLProgram::kUniformAlphaTestValue);
  // With -1 the alpha calls below would be dropped and the count of glUniform1f would come out as
  // 1 instead of 2.
  ASSERT_NE(-1, alpha);
  const float one[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  const float two[8] = {0.25f, 0.5f, 0.75f, 1.0f, 9, 9, 9, 9};

  ScopedGLCallLog calls;
  // The second pass repeats the same values and must send nothing. The first sends 2 glUniform1f,
  // 1 glUniform4f and 1 matrix, as GE_MVPMatrix is the one built-in matrix this shader uses; that
  // makes the 4 calls counted under the common prefix.
  for (int frame = 0; frame < 2; ++frame) {
    program->setUniformLocationWith1f(scale, 2.0f);
    program->setUniformLocationWith1f(alpha, 0.5f);
    program->setUniformLocationWith4f(offsets, 1, 2, 3, 4);
    program->setUniformsForBuiltins(ge::Mat4());
  }
  EXPECT_EQ(2, calls.count("glUniform1f"));
  EXPECT_EQ(1, calls.count("glUniform4f"));
  EXPECT_EQ(1, calls.count("glUniformMatrix4fv"));
  EXPECT_EQ(4, calls.count("glUniform"));

  // The first call replaces 1, 2, 3, 4 and the second stores 32 bytes. The third matches the first
  // 16 of those, so two calls reach the GL and not three.
  program->setUniformLocationWith4fv(offsets, one, 1);
  program->setUniformLocationWith4fv(offsets, two, 2);
  program->setUniformLocationWith4fv(offsets, one, 1);
  EXPECT_EQ(2, calls.count("glUniform4fv"));
  program->setUniformLocationWith1f(scale, -0.0f);
  EXPECT_EQ(3, calls.count("glUniform1f"));
  program->setUniformLocationWith1f(-1, 3.0f);
  EXPECT_EQ(3, calls.count("glUniform1f"));

  GLfloat sent[4] = {};
  glGetUniformfv(program->getProgram(), offsets, sent);
  EXPECT_EQ(0.25f, sent[0]);
}

// The projection the built-ins read from the director.
ge::Mat4 g_projection;

// Reads each built-in that the tests below query. A uniform that does not contribute to the output
// may be dropped by the linker, and its location would then be -1.
const char* const kBuiltInsVertex = R"(
attribute vec4 a_position;
varying vec4 v_value;
void main()
{
    gl_Position = a_position;
    v_value = GE_Time + GE_SinTime + GE_CosTime + GE_Random01 + GE_MVMatrix[0] + GE_PMatrix[0] +
              GE_MVPMatrix[0] + vec4(GE_NormalMatrix[0], 0.0);
}
)";
// The varying has to reach gl_FragColor, or the linker could drop it together with the uniforms
// summed into it.
const char* const kBuiltInsFragment =
    "varying vec4 v_value; void main() { gl_FragColor = v_value; }";

// Sets the interval to 1/60 so that 60 frames make one second, and takes the director down before
// the base fixture, the reverse of SetUp.
class BuiltInsGl : public zxtest::RendererGl {
 protected:
  void SetUp() override {
    RendererGl::SetUp();
    director_ = ge::Director::getInstance();
    director_->setAnimationInterval(1.0f / 60);
  }
  void TearDown() override {
    director_->end();
    director_->mainLoop();
    RendererGl::TearDown();
  }
  ge::Director* director_ = nullptr;
  // glGetUniformfv writes as many floats as the uniform has, up to 16 for a 4x4 matrix, so the
  // buffer has that size first and is cut to n afterwards. The slot must be active in the program.
  std::vector<float> uniform(GLProgram* program, int slot, int n) {
    std::vector<float> v(16);
    glGetUniformfv(program->getProgram(), program->getBuiltInUniformLocation(slot), v.data());
    v.resize(n);
    return v;
  }
};

TEST_F(BuiltInsGl, TimeAdvancesByWholeFrames) {
  for (int i = 0; i < 60; ++i) director_->mainLoop();   // before the autoreleased program
  ASSERT_EQ(60u, director_->getTotalFrames());
  GLProgram* program = GLProgram::createWithByteArrays(kBuiltInsVertex, kBuiltInsFragment);
  ASSERT_NE(nullptr, program);
  ASSERT_TRUE(program->usesTime() && program->usesRandom() && program->usesNormal());
  program->use();
  program->setUniformsForBuiltins(ge::Mat4());
  // With t = 60 frames * 1/60 = 1, the time is (t/10, t, 2t, 4t). The sine and cosine vectors
  // below hold t/8, t/4 and t/2 in front of the sine or cosine of t itself.
  EXPECT_EQ((std::vector<float>{0.1f, 1, 2, 4}), uniform(program, GLProgram::UNIFORM_TIME, 4));
  EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.5f, std::sin(1.0f)}),
            uniform(program, GLProgram::UNIFORM_SIN_TIME, 4));
  EXPECT_EQ((std::vector<float>{0.125f, 0.25f, 0.5f, std::cos(1.0f)}),
            uniform(program, GLProgram::UNIFORM_COS_TIME, 4));
  for (float r : uniform(program, GLProgram::UNIFORM_RANDOM01, 4)) {
    EXPECT_GE(r, 0.0f);
    EXPECT_LT(r, 1.0f);
  }
}

// rand() of 2^31 - 128 and above is 1.0 once rounded to float: GE_Random01 stays below it.
TEST_F(BuiltInsGl, RandomValuesStayBelowOneForTheLargestDraws) {
  GLProgram* program = GLProgram::createWithByteArrays(kBuiltInsVertex, kBuiltInsFragment);
  ASSERT_NE(nullptr, program);
  const unsigned kSeed = 10;  // reaches such a draw early in glibc's sequence
  std::srand(kSeed);
  // Counts the draws ahead of the first large one. The limit in the loop ends the search on a C
  // library whose rand() does not reach that high, and the assertion then fails.
  long before = 0;
  int high = 0;
  while ((high = std::rand()) < 2147483520 && before < 100000000) ++before;
  ASSERT_GE(high, 2147483520) << "no draw that large";
  // Seeding again and repeating the same number of draws leaves the large one as the next result
  // of rand(), which setUniformsForBuiltins takes. A call to rand() in between would shift the
  // sequence.
  std::srand(kSeed);
  for (long i = 0; i < before; ++i) std::rand();
  program->use();
  program->setUniformsForBuiltins(ge::Mat4());
  const std::vector<float> r = uniform(program, GLProgram::UNIFORM_RANDOM01, 4);
  // The expected value is the largest float below 1, which is 1 - 2^-24.
  EXPECT_EQ(std::nextafter(1.0f, 0.0f), r[0]) << "rand() " << high;
  for (float v : r) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
}

TEST_F(BuiltInsGl, MatricesAndNormalMatrix) {
  GLProgram* program = GLProgram::createWithByteArrays(kBuiltInsVertex, kBuiltInsFragment);
  ASSERT_NE(nullptr, program);
  ge::Mat4::createOrthographicOffCenter(0, 100, 0, 50, -1, 1, &g_projection);
  director_->loadMatrix(ge::Director::MatrixStackType::MATRIX_STACK_PROJECTION, g_projection);
  ge::Mat4 modelView;
  // The translation is there to show that it has no effect on the normal matrix: the scale of 2,
  // 4, 8 alone gives 0.5, 0.25, 0.125.
  modelView.translate(5, 6, 7);
  modelView.scale(ge::Vec3(2, 4, 8));
  program->use();
  program->setUniformsForBuiltins(modelView);

  const ge::Mat4 mvp = g_projection * modelView;
  EXPECT_EQ(std::vector<float>(mvp.m, mvp.m + 16),
            uniform(program, GLProgram::UNIFORM_MVP_MATRIX, 16));
  EXPECT_EQ(std::vector<float>(modelView.m, modelView.m + 16),
            uniform(program, GLProgram::UNIFORM_MV_MATRIX, 16));
  EXPECT_EQ(std::vector<float>(g_projection.m, g_projection.m + 16),
            uniform(program, GLProgram::UNIFORM_P_MATRIX, 16));
  // Inverse transpose of the scale without translation.
  EXPECT_EQ((std::vector<float>{0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f}),
            uniform(program, GLProgram::UNIFORM_NORMAL_MATRIX, 9));

  // A singular model-view: the transposed translation-free matrix is sent.
  ge::Mat4 singular(1, 2, 0, 9, 0, 0, 0, 9, 3, 0, 0, 9, 0, 0, 0, 1);
  program->setUniformsForBuiltins(singular);
  // The upper 3x3 part has the rows (1, 2, 0), (0, 0, 0) and (3, 0, 0), so its determinant is 0
  // and it has no inverse. Sent transposed, column by column, it reads as those rows in turn,
  // without the 9s of the translation.
  EXPECT_EQ((std::vector<float>{1, 2, 0, 0, 0, 0, 3, 0, 0}),
            uniform(program, GLProgram::UNIFORM_NORMAL_MATRIX, 9));
  g_projection = ge::Mat4();
}

TEST_F(GLProgramGl, ResetForgetsGlObjectsButKeepsTables) {
  GLProgram* program = GLProgram::createWithByteArrays(kVertex, kFragment);
  ASSERT_NE(nullptr, program);
  program->use();
  program->setUniformLocationWith1f(program->getUniformLocation("u_scale"), 1.0f);
  // Taken before the reset, which sets the program's own copy to 0 without deleting the GL object.
  // The test needs the name to check that the object still exists and to delete it at the end.
  const GLuint name = program->getProgram();
  program->reset();
  EXPECT_EQ(0u, program->getProgram());
  // After a reset the slots read 0, not the -1 of an inactive uniform, so a slot's value no longer
  // tells whether the shader uses it.
  for (int slot = 0; slot < GLProgram::UNIFORM_MAX; ++slot)
    EXPECT_EQ(0, program->getBuiltInUniformLocation(slot)) << slot;
  EXPECT_EQ(0u, program->TEST_cachedUniformCount());
  EXPECT_NE(nullptr, program->getUniform("u_scale"));
  EXPECT_TRUE(program->usesMVP()) << "the flags stay";
  EXPECT_FALSE(program->usesNormal());
  EXPECT_TRUE(glIsProgram(name));
  ge::GL::deleteProgram(name);
}

}  // namespace
