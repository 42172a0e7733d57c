/*
 * Draws with the engine's built-in GL programs and compares pixels read back with colours computed
 * on the CPU. Each fixture starts from a fresh GLProgramCache. prepare() makes a program current
 * with identity matrices and a 2x2 texture on unit 0; a test then sets its own uniforms, draws,
 * and hands the expected colour to expectPixel(). The fixtures build on one another, adding
 * table-driven draws, light uniforms and configuration reloads. Cache and configuration are shared
 * singletons, so teardown destroys them where a later test would otherwise inherit their state.
 * Further tests cover program lookup, reference counts and the light macros.
 */
#include "engine/renderer/GLProgramCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "engine/base/EventDispatcher.h"
#include "engine/math/Mat4.h"
#include "engine/math/Vec4.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "tests/engine/renderer/RendererFixture.h"
#include "tests/support/TempDir.h"

namespace {

using ge::GLProgram;
using ge::GLProgramCache;
using ge::GLProgramState;
using ge::Vec4;
using zxtest::Pixel;
using zxtest::toByte;

// 2x2 texture, bottom row first: (0,0) (1,0) / (0,1) (1,1).
const uint8_t kTexels[4][4] = {
    {200, 100, 50, 255},
    {10, 20, 30, 40},
    {255, 0, 0, 128},
    {0, 0, 255, 0},
};
// The four channels differ, so an expected colour changes if a program swaps two of them or drops
// the vertex alpha.
const uint8_t kVertexColour[4] = {255, 128, 64, 200};

// CPU copy of an unfiltered lookup in kTexels. For (0.25, 0.75) the column is 0 and the row 1, so
// entry 2 is taken: 255, 0, 0, 128. Coordinates are neither wrapped nor clamped: anything below
// 0.5 falls in the first column or row, the rest in the second.
Vec4 texel(float u, float v) {
  const int col = u < 0.5f ? 0 : 1;
  const int row = v < 0.5f ? 0 : 1;
  const uint8_t* t = kTexels[row * 2 + col];
  return Vec4(t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f);
}

Vec4 vertexColour() {
  return Vec4(kVertexColour[0] / 255.0f, kVertexColour[1] / 255.0f, kVertexColour[2] / 255.0f,
              kVertexColour[3] / 255.0f);
}

// Multiplies component by component, as GLSL does for two vec4 values.
Vec4 mul(const Vec4& a, const Vec4& b) { return Vec4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }

// Same formula as the GLSL built-in, for the distance field labels. With edges 0.46 and 0.54 an
// alpha of 128/255 gives t = 0.525 and a result of about 0.537. The edges must differ, since their
// distance is the divisor.
float smoothstep(float e0, float e1, float x) {
  float t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

// An empty want stands for a pixel the draw left alone, either discarded or not covered, and is
// compared with transparent black. A test therefore has to clear() before drawing if it expects
// nothing at some pixel.
void expectPixel(const std::optional<Vec4>& want, const Pixel& got, const std::string& what) {
  const Pixel w = want ? Pixel{toByte(want->x), toByte(want->y), toByte(want->z), toByte(want->w)}
                       : Pixel{0, 0, 0, 0};
  // Rounding to 8 bits may differ a little between the GPU and toByte, so each channel may be off
  // by up to 2 steps.
  const int tolerance = 2;
  EXPECT_TRUE(std::abs(w.r - got.r) <= tolerance && std::abs(w.g - got.g) <= tolerance &&
              std::abs(w.b - got.b) <= tolerance && std::abs(w.a - got.a) <= tolerance)
      << what << ": want " << w.r << "," << w.g << "," << w.b << "," << w.a << " got " << got.r
      << "," << got.g << "," << got.b << "," << got.a;
}

// Gives each test a newly built cache and the kTexels texture. The fixtures below inherit
// prepare() and set4f() from here.
class ProgramCacheGl : public zxtest::RendererGl {
 protected:
  void SetUp() override {
    RendererGl::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // code below would go on to make a texture after the base setup had failed.
    if (HasFatalFailure()) return;
    std::vector<uint8_t> rgba;
    // Flattens the rows in table order. GL takes the first row of an upload as the bottom one,
    // which is why texel() maps small v to row 0.
    for (const auto& t : kTexels) rgba.insert(rgba.end(), t, t + 4);
    texture_ = makeTexture(2, 2, rgba);
    cache_ = GLProgramCache::getInstance();
    ASSERT_NE(nullptr, cache_);
  }
  void TearDown() override {
    // Goes before the base teardown, the reverse of SetUp, so the programs are dropped while the
    // base fixture is still up.
    GLProgramCache::destroyInstance();
    RendererGl::TearDown();
  }

  // Current program, built-ins from identity matrices, texture on unit 0.
  GLProgram* prepare(const std::string& key) {
    // An unknown or dropped key gives null, which is passed on; callers check it before touching
    // the program.
    GLProgram* program = cache_->getGLProgram(key);
    if (!program) return nullptr;
    program->use();
    // With identity matrices the vertex positions are already clip coordinates, so a quad from -1
    // to 1 covers the frame buffer for programs with and without a matrix.
    program->setUniformsForBuiltins(ge::Mat4());
    // Binding through the state cache rather than with glBindTexture keeps the cache's record of
    // unit 0 in step with GL.
    ge::GL::bindTexture2DN(0, texture_);
    return program;
  }
  // Writes to the program in use, so prepare() has to run first.
  void set4f(GLProgram* p, const char* name, const Vec4& v) {
    p->setUniformLocationWith4f(p->getUniformLocation(name), v.x, v.y, v.z, v.w);
  }

  // Borrowed from the singleton. A test that destroys the instance has to fetch the pointer again
  // before using it.
  GLProgramCache* cache_ = nullptr;
  GLuint texture_ = 0;
};

TEST_F(ProgramCacheGl, BuildsEveryBuiltInProgramAndLinksIt) {
  // The enum's end value doubles as the number of programs, so one that failed to build would make
  // the count fall short.
  EXPECT_EQ(size_t(GLProgramCache::kShaderType_MAX), cache_->getProgramCount());
  for (const char* key : GLProgramCache::kBuiltInKeys) {
    GLProgram* program = cache_->getGLProgram(key);
    ASSERT_NE(nullptr, program) << key;
    GLint linked = GL_FALSE;
    glGetProgramiv(program->getProgram(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(GL_TRUE, linked) << key;
    EXPECT_FALSE(program->getVertexAttribs().empty()) << key;
  }
  // Looking up an unknown key returns null.
  EXPECT_EQ(nullptr, cache_->getGLProgram("ShaderNoSuchThing"));
  // Attribute names are part of the interface other code binds by.
  EXPECT_EQ(2u, cache_->getGLProgram("ShaderPositionLengthTextureColor")
                    ->getVertexAttrib("a_texcoord")
                    ->index);
  EXPECT_NE(nullptr, cache_->getGLProgram("Shader3DSkinPositionTexture")->getUniform("u_matrixPalette"));
  // Each joint takes three vec4 rows, so 180 entries hold 60 joints.
  EXPECT_EQ(180, cache_->getGLProgram("Shader3DSkinPositionTexture")->getUniform("u_matrixPalette")->size);
  // GL reports -1 for a uniform the linked program does not have.
  EXPECT_NE(-1, cache_->getGLProgram("ShaderPositionTextureColorAlphaTest")
                    ->getUniformLocation(GLProgram::kUniformAlphaTestValue));
}

// A program drawn over the whole frame buffer from the test quad: the expected colour at a
// pixel is computed from its texture coordinate (u, v).
struct DrawCase {
  const char* key;
  // May be null when the program needs nothing beyond what prepare() sets. Otherwise it runs after
  // prepare(), while the program is current.
  std::function<void(GLProgram*, ProgramCacheGl*)> uniforms;
  // Returns no value where the program is expected to discard the fragment.
  std::function<std::optional<Vec4>(float u, float v)> expect;
  bool circleCoordinates = false;  // texture coordinates -1..1 instead of 0..1
};

// Makes set4f public, because the lambdas in the case table are not members and could not call the
// protected one. They receive a ProgramCacheGl pointer and cast it down to this class, which is
// valid because run() passes itself.
class ProgramDrawGl : public ProgramCacheGl {
 public:
  using ProgramCacheGl::set4f;
  // Draws one case and samples it at several pixels. The ASSERT leaves only this function, so a
  // missing program ends its own case and the caller's loop goes on with the next.
  void run(const DrawCase& c) {
    clear();
    GLProgram* program = prepare(c.key);
    ASSERT_NE(nullptr, program) << c.key;
    if (c.uniforms) c.uniforms(program, this);
    auto quad = zxtest::fullQuad(kVertexColour[0], kVertexColour[1], kVertexColour[2],
                                 kVertexColour[3]);
    // Stretches the coordinates from 0..1 to -1..1, placing the origin at the middle of the quad.
    // The expected coordinates below need the same mapping.
    if (c.circleCoordinates)
      for (auto& v : quad) {
        v.u = v.u * 2 - 1;
        v.v = v.v * 2 - 1;
      }
    zxtest::drawQuad(quad);
    // The first four points lie in different texels. In circle coordinates (0, 0) maps to -0.9375
    // on both axes, about 1.33 from the origin and so outside the unit circle, while the other
    // five fall inside.
    static const int kPoints[][2] = {{4, 4}, {12, 4}, {4, 12}, {12, 12}, {0, 0}, {8, 8}};
    for (const auto& p : kPoints) {
      // Fragments are shaded at pixel centres, hence the half. On the 16-pixel side, pixel 4 gives
      // 4.5 / 16 = 0.28 and pixel 12 gives 0.78, well away from the texel border at 0.5.
      float u = (p[0] + 0.5f) / kSize, v = (p[1] + 0.5f) / kSize;
      if (c.circleCoordinates) {
        u = u * 2 - 1;
        v = v * 2 - 1;
      }
      expectPixel(c.expect(u, v), pixel(p[0], p[1]),
                  std::string(c.key) + " at " + std::to_string(p[0]) + "," + std::to_string(p[1]));
    }
  }
};

// Each entry pairs a program key with its uniforms and a CPU version of its colour formula. The
// helper lambdas ahead of the table cover settings and formulas that several programs share.
TEST_F(ProgramDrawGl, EachProgramComputesItsColour) {
  const Vec4 uColor(0.5f, 0.25f, 1.0f, 0.75f);
  const Vec4 effect(0.0f, 1.0f, 0.0f, 1.0f);
  const Vec4 textColour(1.0f, 0.5f, 0.0f, 0.8f);
  auto setColor = [uColor](GLProgram* p, ProgramCacheGl* t) {
    static_cast<ProgramDrawGl*>(t)->set4f(p, "u_color", uColor);
  };
  // Returns a setter bound to one threshold, so the same program can appear in the table with
  // different thresholds.
  auto alphaTest = [](float threshold) {
    return [threshold](GLProgram* p, ProgramCacheGl*) {
      p->setUniformLocationWith1f(p->getUniformLocation(GLProgram::kUniformAlphaTestValue),
                                  threshold);
    };
  };
  // Must be given the same threshold as the matching alphaTest(). The comparison includes
  // equality: alpha 0 is dropped at threshold 0. At 0.5 the alphas 0 and 40/255 are dropped, while
  // 128/255, about 0.502, just passes.
  auto alphaTested = [](float threshold) {
    return [threshold](float u, float v) -> std::optional<Vec4> {
      const Vec4 t = texel(u, v);
      if (t.w <= threshold) return std::nullopt;
      return mul(t, vertexColour());
    };
  };
  // The textured 3D programs are expected to sample with v reversed: at pixel row 4, v = 0.28
  // becomes 0.72 and the lookup moves to the other texel row.
  auto flipped = [](float u, float v) { return texel(u, 1.0f - v); };

  const DrawCase cases[] = {
      {"ShaderPositionTextureColor", nullptr,
       [](float u, float v) { return mul(texel(u, v), vertexColour()); }},
      {"ShaderPositionTextureColor_noMVP", nullptr,
       [](float u, float v) { return mul(texel(u, v), vertexColour()); }},
      // Threshold 0 discards the texel whose alpha is exactly 0; 0.5 the one of 40/255.
      {"ShaderPositionTextureColorAlphaTest", alphaTest(0.0f), alphaTested(0.0f)},
      {"ShaderPositionTextureColorAlphaTest", alphaTest(0.5f), alphaTested(0.5f)},
      {"ShaderPositionTextureColorAlphaTest_NoMV", alphaTest(0.5f), alphaTested(0.5f)},
      {"ShaderPositionColor", nullptr, [](float, float) { return vertexColour(); }},
      {"ShaderPositionColorTexAsPointsize", nullptr, [](float, float) { return vertexColour(); }},
      {"ShaderPositionColor_noMVP", nullptr, [](float, float) { return vertexColour(); }},
      {"ShaderPositionTexture", nullptr, [](float u, float v) { return texel(u, v); }},
      {"ShaderPositionTexture_uColor", setColor,
       [uColor](float u, float v) { return mul(texel(u, v), uColor); }},
      {"ShaderPositionTextureA8Color", nullptr,
       [](float u, float v) {
         // Only the texture's alpha counts here; its red, green and blue must not reach the
         // result.
         const Vec4 c = vertexColour();
         return Vec4(c.x, c.y, c.z, c.w * texel(u, v).w);
       }},
      {"ShaderPosition_uColor", setColor, [uColor](float, float) { return uColor; }},
      {"ShaderPositionLengthTextureColor", nullptr,
       [](float u, float v) -> std::optional<Vec4> {
         // The texture coordinate is a position relative to the circle's centre, and fragments
         // beyond radius 1 are discarded.
         if (std::sqrt(u * u + v * v) > 1.0f) return std::nullopt;
         const Vec4 c = vertexColour();
         // The colour comes out multiplied by its alpha: with alpha 200, red 255 turns into 200
         // and green 128 into about 100.
         return Vec4(c.x * c.w, c.y * c.w, c.z * c.w, c.w);
       },
       true},
      {"ShaderLabelDFNormal",
       [textColour](GLProgram* p, ProgramCacheGl* t) {
         static_cast<ProgramDrawGl*>(t)->set4f(p, "u_textColor", textColour);
       },
       [textColour](float u, float v) {
         // The texel's alpha is a distance, and the narrow step around 0.5 makes the glyph edge.
         // An alpha of 128/255 gives 0.537, times the text alpha 0.8 is 0.43, before the vertex
         // alpha is applied.
         const float alpha = smoothstep(0.46f, 0.54f, texel(u, v).w) * textColour.w;
         return mul(vertexColour(), Vec4(textColour.x, textColour.y, textColour.z, alpha));
       }},
      {"ShaderLabelDFGlow",
       [textColour, effect](GLProgram* p, ProgramCacheGl* t) {
         static_cast<ProgramDrawGl*>(t)->set4f(p, "u_textColor", textColour);
         static_cast<ProgramDrawGl*>(t)->set4f(p, "u_effectColor", effect);
       },
       [textColour, effect](float u, float v) {
         const float d = texel(u, v).w;
         const float alpha = smoothstep(0.46f, 0.54f, d);
         // The glow uses a wider step on the square root of the distance, so it starts further out
         // than the glyph: it is above 0 once the distance passes 0.25. For 128/255 it gives about
         // 0.377 against 0.537 for the glyph, and the larger one sets the final alpha.
         const float mu = smoothstep(0.5f, 1.0f, std::sqrt(d));
         // Blends from the effect colour at alpha 0 to the text colour at alpha 1, in the alpha
         // channel too.
         const Vec4 colour(effect.x * (1 - alpha) + textColour.x * alpha,
                           effect.y * (1 - alpha) + textColour.y * alpha,
                           effect.z * (1 - alpha) + textColour.z * alpha,
                           effect.w * (1 - alpha) + textColour.w * alpha);
         return mul(vertexColour(),
                    Vec4(colour.x, colour.y, colour.z, std::max(alpha, mu) * colour.w));
       }},
      {"ShaderUIGrayScale", nullptr,
       [](float u, float v) {
         const Vec4 c = texel(u, v);
         // The weights add up to 1, so white stays white. The pure red texel turns into 0.2126 *
         // 255, about 54, in the three colour channels, and alpha is left as it was.
         const float grey = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
         return Vec4(grey, grey, grey, c.w);
       }},
      {"ShaderLabelNormal",
       [textColour](GLProgram* p, ProgramCacheGl* t) {
         static_cast<ProgramDrawGl*>(t)->set4f(p, "u_textColor", textColour);
       },
       [textColour](float u, float v) {
         // Glyph coverage comes from the texel's alpha alone and scales only the resulting alpha,
         // not the colour.
         return mul(vertexColour(),
                    Vec4(textColour.x, textColour.y, textColour.z, textColour.w * texel(u, v).w));
       }},
      {"ShaderLabelOutline",
       [textColour, effect](GLProgram* p, ProgramCacheGl* t) {
         static_cast<ProgramDrawGl*>(t)->set4f(p, "u_textColor", textColour);
         static_cast<ProgramDrawGl*>(t)->set4f(p, "u_effectColor", effect);
       },
       [textColour, effect](float u, float v) -> std::optional<Vec4> {
         const Vec4 t = texel(u, v);
         // Two masks share one texture: alpha holds the glyph's fill and red its outline.
         const float font = t.w, outline = t.x;
         // A fragment goes only when both masks are 0, as in the blue texel (0, 0, 255, 0). The
         // texel (10, 20, 30, 40) is kept, faintly visible.
         if (font + outline <= 0) return std::nullopt;
         const Vec4 colour(textColour.x * font + effect.x * (1 - font),
                           textColour.y * font + effect.y * (1 - font),
                           textColour.z * font + effect.z * (1 - font),
                           textColour.w * font + effect.w * (1 - font));
         // The stronger mask sets the opacity: for texel (255, 0, 0, 128) the outline is 1 and the
         // fill about 0.5, so the blended colour keeps its full alpha.
         return mul(vertexColour(),
                    Vec4(colour.x, colour.y, colour.z, std::max(font, outline) * colour.w));
       }},
      {"Shader3DPosition", setColor, [uColor](float, float) { return uColor; }},
      {"Shader3DPositionTexture", setColor,
       [uColor, flipped](float u, float v) { return mul(flipped(u, v), uColor); }},
      {"Shader3DParticleTexture", setColor,
       [uColor, flipped](float u, float v) {
         return mul(mul(flipped(u, v), vertexColour()), uColor);
       }},
      {"Shader3DParticleColor", setColor,
       [uColor](float, float) { return mul(vertexColour(), uColor); }},
      {"ShaderCameraClear",
       [](GLProgram* p, ProgramCacheGl*) {
         // Depth does not enter the expected colour below; this case checks the colour output
         // alone.
         p->setUniformLocationWith1f(p->getUniformLocation("depth"), 0.25f);
       },
       [](float, float) {
         const Vec4 c = vertexColour();
         // Alpha is written as 1 whatever the vertex holds, here 200.
         return Vec4(c.x, c.y, c.z, 1.0f);
       }},
  };
  for (const DrawCase& c : cases) run(c);
}

// The two programs take their point size from different places: one from the first texture
// coordinate, the other from u_pointSize. Both are given 6, so the same pixels are checked for
// each.
TEST_F(ProgramCacheGl, PointSizeFromTextureCoordinateOrUniform) {
  // Without this state desktop GL ignores the size written by the vertex shader and uses the fixed
  // glPointSize value. It is switched off at the end because it belongs to the context, not to the
  // program.
  glEnable(GL_PROGRAM_POINT_SIZE);
  for (const char* key : {"ShaderPositionColorTexAsPointsize", "ShaderPosition_uColor"}) {
    clear();
    GLProgram* program = prepare(key);
    ASSERT_NE(nullptr, program) << key;
    set4f(program, "u_color", Vec4(1, 1, 1, 1));
    program->setUniformLocationWith1f(program->getUniformLocation("u_pointSize"), 6.0f);
    std::vector<zxtest::TestVertex> point = {{0, 0, 0, 255, 255, 255, 255, 6, 0, 0, 0, 1}};
    zxtest::drawQuad(point, GL_POINTS);
    // A 6-pixel point around the centre (8, 8) covers 5..10.
    EXPECT_EQ(255, pixel(6, 6).r) << key;
    // Pixels 10 and 11 straddle the upper edge of the point: the square reaches from 8 - 3 = 5 to
    // 8 + 3 = 11, so pixel 10 is the last one inside.
    EXPECT_EQ(255, pixel(10, 10).r) << key;
    EXPECT_EQ(0, pixel(4, 4).r) << key;
    EXPECT_EQ(0, pixel(11, 11).r) << key;
  }
  glDisable(GL_PROGRAM_POINT_SIZE);
}

// Checks that a vertex is moved by the joint its index names and that blending ends at the first
// zero weight. Position tells the two joints apart: joint 1 squeezes the quad into the left half,
// while joint 0 would throw it elsewhere.
TEST_F(ProgramCacheGl, SkinnedProgramsBlendPaletteRows) {
  for (const char* key : {"Shader3DSkinPositionTexture", "Shader3DSkinPositionNormalTexture"}) {
    clear();
    GLProgram* program = prepare(key);
    ASSERT_NE(nullptr, program) << key;
    set4f(program, "u_color", Vec4(1, 1, 1, 1));
    // Full white ambient light leaves the texture colour unchanged. The other light colours are
    // not set and GL starts uniforms at 0, so they add nothing in the lit variant.
    program->setUniformLocationWith3f(program->getUniformLocation("u_AmbientLightSourceColor"),
                                      1, 1, 1);
    program->setUniformLocationWith3f(program->getUniformLocation("u_SpotLightSourceDirection"),
                                      0, 0, -1);
    program->setUniformLocationWith3f(program->getUniformLocation("u_DirLightSourceDirection"),
                                      0, 0, -1);
    // Joint 1 halves x and moves it left: x' = 0.5 x - 0.5 (only the left half is drawn).
    // Joint 0 is garbage that must not count: its weight is 0 after the first.
    std::vector<float> palette(180 * 4, 0.0f);
    // Three rows of four floats, the last of each row being the translation. The first row reads
    // x' = 0.5 * x - 0.5; the other two leave y and z alone.
    const float joint1[12] = {0.5f, 0, 0, -0.5f, 0, 1, 0, 0, 0, 0, 1, 0};
    // Joint n starts at float 12 * n, so joint 1 follows directly after the twelve values of joint
    // 0.
    std::copy(joint1, joint1 + 12, palette.begin() + 12);
    for (int i = 0; i < 12; ++i) palette[i] = 7.0f;
    program->setUniformLocationWith4fv(program->getUniformLocation("u_matrixPalette"),
                                       palette.data(), 180);
    // The weights and indices are set as constant attribute values instead of arrays. GL uses such
    // a value for each vertex as long as no array is enabled at that location.
    const GLint weight = program->getAttribLocation("a_blendWeight");
    const GLint index = program->getAttribLocation("a_blendIndex");
    ASSERT_GE(weight, 0);
    ASSERT_GE(index, 0);
    glVertexAttrib4f(weight, 1, 0, 1, 1);  // a zero second weight stops the blend
    // The first weight refers to joint 1 and the other three to joint 0. The third and fourth
    // weights are 1, so a blend that ran on past the zero would add joint 0's sevens and shift the
    // quad.
    glVertexAttrib4f(index, 1, 0, 0, 0);
    zxtest::drawQuad(zxtest::fullQuad());
    // Pixel (2, 4): x' = -0.6875 -> x = -0.375 -> u = 0.31; v = 0.28 flipped 0.72.
    const Vec4 t = texel(0.31f, 0.72f);
    expectPixel(t, pixel(2, 4), key);
    // The squeezed quad ends at x' = 0.5 * 1 - 0.5 = 0. Pixel 12 lies at x' = 0.56, so it must
    // keep the cleared colour.
    expectPixel(std::nullopt, pixel(12, 4), std::string(key) + " right half");
  }
}

// Lit programs with the default limits (one light of each kind).
class LitProgramGl : public ProgramCacheGl {
 protected:
  // Sets the values that combinedAtCentre() assumes. The two have to change together, or the
  // expected colour no longer describes this light setup.
  void setLights(GLProgram* p) {
    set4f(p, "u_color", Vec4(0.5f, 1.0f, 0.8f, 1.0f));
    auto set3 = [p](const char* name, float x, float y, float z) {
      p->setUniformLocationWith3f(p->getUniformLocation(name), x, y, z);
    };
    set3("u_AmbientLightSourceColor", 0.2f, 0.1f, 0.0f);
    set3("u_DirLightSourceColor", 0.5f, 0.5f, 0.5f);
    // Points straight at the quad, against a normal along +Z, so the diffuse factor is 1 and the
    // full 0.5 is added to each channel.
    set3("u_DirLightSourceDirection", 0, 0, -1);
    // A point light 0.5 in front of the quad's centre with range 1.
    set3("u_PointLightSourceColor", 0.0f, 0.4f, 0.0f);
    set3("u_PointLightSourcePosition", 0, 0, 0.5f);
    p->setUniformLocationWith1f(p->getUniformLocation("u_PointLightSourceRangeInverse"), 1.0f);
    // A spot light, far away and dark.
    set3("u_SpotLightSourceColor", 0, 0, 0);
    // Its colour is 0, so whatever distance and cone factor the program computes, this light adds
    // nothing.
    set3("u_SpotLightSourcePosition", 0, 0, 10);
    set3("u_SpotLightSourceDirection", 0, 0, -1);
    // Cosines shrink as angles grow, so the inner cone has the larger value of the two.
    p->setUniformLocationWith1f(p->getUniformLocation("u_SpotLightSourceInnerAngleCos"), 0.9f);
    p->setUniformLocationWith1f(p->getUniformLocation("u_SpotLightSourceOuterAngleCos"), 0.8f);
    p->setUniformLocationWith1f(p->getUniformLocation("u_SpotLightSourceRangeInverse"), 0.01f);
  }
  // Combined light at the centre pixel (8, 8): ambient + directional 0.5 + point light
  // straight above at distance 0.5 (attenuation 1 - 0.25).
  static Vec4 combinedAtCentre(float ex, float ey) {
    // Vector from the shaded point on the z = 0 plane to the point light at (0, 0, 0.5). Pixel 8
    // is not exactly the middle: ex and ey are 0.0625, which makes the length about 0.508 instead
    // of 0.5.
    const float dx = -ex, dy = -ey, dz = 0.5f;
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Falls off with the squared distance over the range. The range is 1, so the length needs no
    // scaling: 1 - 0.258 gives about 0.742.
    const float att = std::min(std::max(1.0f - len * len, 0.0f), 1.0f);
    // dz / len is the cosine between the light vector and the +Z normal, about 0.985 here, which
    // makes the diffuse factor about 0.731.
    const float diffuse = std::max(dz / len, 0.0f) * att;
    // Only green gets the point light, 0.4 * 0.731, for a total near 0.892. Red is 0.7 and blue
    // 0.5.
    return Vec4(0.2f + 0.5f, 0.1f + 0.5f + 0.4f * diffuse, 0.0f + 0.5f, 1.0f);
  }
};

// The light sum is multiplied by u_color, and for the textured program also by the texel.
// Comparing a single pixel near the centre is enough, as the point light is strongest there.
TEST_F(LitProgramGl, LightsAddToTheAmbientColour) {
  for (const char* key : {"Shader3DPositionNormal", "Shader3DPositionNormalTexture"}) {
    clear();
    GLProgram* program = prepare(key);
    ASSERT_NE(nullptr, program) << key;
    setLights(program);
    zxtest::drawQuad(zxtest::fullQuad());
    // Clip coordinate of the centre of pixel 8: 8.5 / 16 * 2 - 1 = 0.0625.
    const float e = (8 + 0.5f) / kSize * 2 - 1;
    Vec4 want = mul(Vec4(0.5f, 1.0f, 0.8f, 1.0f), combinedAtCentre(e, e));
    // Pixel 8 has u = v = 0.53, and v is reversed to 0.47, so the lookup gives the texel (10, 20,
    // 30, 40).
    if (std::string(key) == "Shader3DPositionNormalTexture")
      want = mul(texel(0.53f, 1.0f - 0.53f), want);
    expectPixel(want, pixel(8, 8), key);
  }
}

// A printf format that takes the directional, point and spot limits in that order. Any literal
// percent sign added to this text has to be doubled.
const char* const kLightsPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>metadata</key>
  <dict><key>format</key><integer>1</integer></dict>
  <key>data</key>
  <dict>
    <key>ge.x.3d.max_dir_light_in_shader</key><integer>%d</integer>
    <key>ge.x.3d.max_point_light_in_shader</key><integer>%d</integer>
    <key>ge.x.3d.max_spot_light_in_shader</key><integer>%d</integer>
  </dict>
</dict>
</plist>
)";

// Adds an event dispatcher and a way to load new light limits, so that a cache already built can
// react to a configuration change.
class ConfigReloadGl : public LitProgramGl {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which builds the cache: the cache listens for the event
    // that announces a loaded configuration, and it needs a dispatcher to register with.
    ge::connectEventDispatcher()->setEnabled(true);
    LitProgramGl::SetUp();
  }
  void TearDown() override {
    // The cache goes first, while the dispatcher it registered with is still connected.
    LitProgramGl::TearDown();
    ge::disconnectEventDispatcher();
    // Later tests build with the default light limits again.
    ge::Configuration::destroyInstance();
  }
  // Writes a configuration with the given limits and loads it, which makes a live cache rebuild
  // its lit programs before the call returns. The ASSERTs leave only this function, so the calling
  // test would still continue.
  void loadLights(int dir, int point, int spot) {
    char text[1024];
    std::snprintf(text, sizeof(text), kLightsPlist, dir, point, spot);
    const std::string path = dir_.file("lights.plist");
    ASSERT_TRUE(zxtest::writeFile(path, text));
    // Keys already in the dictionary keep their values: start from a fresh configuration.
    ge::Configuration::destroyInstance();
    ge::Configuration::getInstance()->gatherGPUInfo();
    ge::Configuration::getInstance()->loadConfigFile(path);
    // Confirms that the file was really read; otherwise the checks on rebuilt programs would run
    // against the old limits.
    ASSERT_EQ(point, ge::Configuration::getInstance()->getMaxPointLightsInShader());
  }
  // Owns the directory for the whole test. A second loadLights() writes to the same path again.
  zxtest::TempDir dir_;
};

// Goes from the default limits to no lights and then to several. Code that holds a GLProgram
// pointer must be able to keep it through both changes, while the GL program behind it is
// replaced.
TEST_F(ConfigReloadGl, LoadingTheConfigurationRebuildsTheLitProgramsInPlace) {
  EXPECT_TRUE(ge::getEventDispatcher()->hasEventListener("config_file_loaded"));
  const char* const kLit[] = {"Shader3DPositionNormal", "Shader3DPositionNormalTexture",
                              "Shader3DSkinPositionNormalTexture"};
  GLProgram* before[3];
  GLuint names[3];
  for (int i = 0; i < 3; ++i) {
    before[i] = cache_->getGLProgram(kLit[i]);
    ASSERT_NE(nullptr, before[i]);
    // The GL name is saved next to the object's address, since after the reload one has to differ
    // and the other has to stay.
    names[i] = before[i]->getProgram();
  }
  // Serves as a control: it does not depend on the light limits, so a reload must not rebuild it.
  GLProgram* unlit = cache_->getGLProgram("Shader3DPositionTexture");
  const GLuint unlitName = unlit->getProgram();

  loadLights(0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(before[i], cache_->getGLProgram(kLit[i])) << kLit[i];
    EXPECT_NE(names[i], before[i]->getProgram()) << kLit[i];
    // reset forgets the old GL program without deleting it.
    EXPECT_TRUE(glIsProgram(names[i])) << kLit[i];
    GLint linked = GL_FALSE;
    glGetProgramiv(before[i]->getProgram(), GL_LINK_STATUS, &linked);
    EXPECT_EQ(GL_TRUE, linked) << kLit[i];
    // With a limit of 0 the program has no light uniforms, so the lookup gives -1.
    EXPECT_EQ(-1, before[i]->getUniformLocation("u_DirLightSourceColor")) << kLit[i];
    EXPECT_EQ(-1, before[i]->getUniformLocation("u_PointLightSourcePosition")) << kLit[i];
    // The record of a uniform the rebuilt program lacks stays, without a location.
    const ge::Uniform* gone = before[i]->getUniform("u_DirLightSourceColor");
    ASSERT_NE(nullptr, gone) << kLit[i];
    EXPECT_EQ(-1, gone->location) << kLit[i];
  }
  EXPECT_EQ(unlitName, unlit->getProgram());

  // Without lights: u_color alone, times the texture for the textured program.
  for (const char* key : {"Shader3DPositionNormal", "Shader3DPositionNormalTexture"}) {
    clear();
    // The rebuilt GL program has to be made current and given its uniforms again; values set in
    // the old one do not carry over.
    GLProgram* program = prepare(key);
    set4f(program, "u_color", Vec4(0.5f, 1.0f, 0.8f, 1.0f));
    zxtest::drawQuad(zxtest::fullQuad());
    Vec4 want(0.5f, 1.0f, 0.8f, 1.0f);
    // Pixel (4, 4) has u = v = 0.28, and reversing v leads to the texel (255, 0, 0, 128).
    if (std::string(key) == "Shader3DPositionNormalTexture") want = mul(texel(0.25f, 0.75f), want);
    expectPixel(want, pixel(4, 4), key);
  }

  // Going back up from zero shows that the uniform records left without a location are filled in
  // again.
  loadLights(2, 3, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(before[i], cache_->getGLProgram(kLit[i])) << kLit[i];
    const ge::Uniform* point = before[i]->getUniform("u_PointLightSourcePosition");
    ASSERT_NE(nullptr, point) << kLit[i];
    // The uniform is an array with one entry per point light, so its size equals the configured
    // limit of 3.
    EXPECT_EQ(3, point->size) << kLit[i];
  }
}

// A failed rebuild must remove the program from the cache instead of leaving an unusable one, with
// a message naming its key. Programs without lights stay available.
TEST_F(ConfigReloadGl, ALitProgramThatNoLongerBuildsIsReportedAndDropped) {
  // More directional lights than the GL has uniform space for.
  testing::internal::CaptureStderr();
  loadLights(3000, 1, 1);
  // Ends the capture started before the load; it has to be read before the second capture below
  // begins.
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* key : {"Shader3DPositionNormal", "Shader3DPositionNormalTexture",
                          "Shader3DSkinPositionNormalTexture"}) {
    EXPECT_EQ(nullptr, cache_->getGLProgram(key)) << key;
    EXPECT_NE(std::string::npos, err.find(std::string("\"") + key + "\" is left out")) << err;
  }
  EXPECT_NE(nullptr, cache_->getGLProgram("Shader3DPositionTexture"));
  // The three lit programs are gone from the count as well, not merely stored as null.
  EXPECT_EQ(size_t(GLProgramCache::kShaderType_MAX - 3), cache_->getProgramCount());

  // A cache built with those limits leaves them out from the start.
  GLProgramCache::destroyInstance();
  testing::internal::CaptureStderr();
  // The old pointer died with the destroyed instance, so it is replaced here. The limits of 3000
  // are still in the configuration and apply to this first build too.
  cache_ = GLProgramCache::getInstance();
  const std::string firstBuild = testing::internal::GetCapturedStderr();
  EXPECT_EQ(size_t(GLProgramCache::kShaderType_MAX - 3), cache_->getProgramCount());
  EXPECT_NE(std::string::npos, firstBuild.find("\"Shader3DPositionNormal\" is left out"));
  EXPECT_NE(std::string::npos, firstBuild.find("does not link")) << firstBuild;
}

TEST_F(ProgramCacheGl, SkyboxSamplesTheCubeMapAlongThePosition) {
  GLuint cube = 0;
  glGenTextures(1, &cube);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
  const uint8_t faces[6][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                               {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
  // GL numbers the face targets consecutively as +X, -X, +Y, -Y, +Z, -Z, so the colours above are
  // listed in that order.
  for (int f = 0; f < 6; ++f)
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA, 1, 1, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, faces[f]);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  // The raw glBindTexture calls above went past the state cache. Its records have to be dropped,
  // or a later bind could be skipped as already done.
  ge::GL::invalidateStateCache();

  // Through a program state: the cube sampler gets unit 4 and is bound there.
  GLProgramState* state = GLProgramState::create(cache_->getGLProgram("Shader3DSkybox"));
  ASSERT_NE(nullptr, state);
  state->setUniformTexture("u_Env", cube);
  // The alpha of 0.5 shows up in each expected pixel, which proves that u_color takes part in the
  // result.
  state->setUniformVec4("u_color", Vec4(1, 1, 1, 0.5f));
  state->setUniformMat4("u_cameraRot", ge::Mat4());
  state->apply(ge::Mat4());
  EXPECT_EQ(cube, ge::GL::TEST_boundTexture(4));
  zxtest::drawQuad(zxtest::fullQuad());
  // Direction (x, y, 0): +X on the right, -X left, +Y top, -Y bottom.
  expectPixel(Vec4(1, 0, 0, 0.5f), pixel(15, 8), "+X");
  // Pixel (0, 8) lies at x = -0.94 and y = 0.06. The component with the largest magnitude picks
  // the cube face, so this is clearly -X.
  expectPixel(Vec4(0, 1, 0, 0.5f), pixel(0, 8), "-X");
  expectPixel(Vec4(0, 0, 1, 0.5f), pixel(8, 15), "+Y");
  expectPixel(Vec4(1, 1, 0, 0.5f), pixel(8, 0), "-Y");
  // Unbinds through the state cache before the texture is deleted, so unit 4 is not left recorded
  // with a dead name.
  ge::GL::bindTextureN(4, 0, GL_TEXTURE_CUBE_MAP);
  ge::GL::deleteTexture(cube);
}

// Draws twice with the same light: first without an alpha map, then with an alpha map and a light
// map added.
TEST_F(ProgramCacheGl, TerrainBlendsDetailLayersByTheAlphaMap) {
  GLProgram* program = prepare("Shader3DTerrain");
  ASSERT_NE(nullptr, program);
  auto loc = [program](const char* name) { return program->getUniformLocation(name); };
  // The vector is deliberately not of unit length: against a normal along +Z its length of 0.5
  // becomes the light factor.
  program->setUniformLocationWith3f(loc("u_lightDir"), 0, 0, -0.5f);
  program->setUniformLocationWith1i(loc("u_has_light_map"), 0);

  // Without an alpha map: texture 0 times the unclamped light factor 0.5, alpha included.
  program->setUniformLocationWith1i(loc("u_has_alpha"), 0);
  zxtest::drawQuad(zxtest::fullQuad());
  const Vec4 t = texel(0.25f, 0.25f);
  // The texel (200, 100, 50, 255) is halved to about (100, 50, 25, 128).
  expectPixel(Vec4(t.x * 0.5f, t.y * 0.5f, t.z * 0.5f, t.w * 0.5f), pixel(4, 4), "one layer");

  // Alpha map (1, 0, 0, 1): layer 0 only, opaque; a light map halves green.
  const GLuint alphaMap = makeTexture(1, 1, {255, 0, 0, 255});
  const GLuint lightMap = makeTexture(1, 1, {255, 128, 255, 255});
  ge::GL::bindTexture2DN(0, texture_);
  ge::GL::bindTexture2DN(1, alphaMap);
  ge::GL::bindTexture2DN(2, lightMap);
  // The sampler values must match the units bound just above: 1 for the alpha map and 2 for the
  // light map, with the detail texture on unit 0.
  program->setUniformLocationWith1i(loc("u_alphaMap"), 1);
  program->setUniformLocationWith1i(loc("u_lightMap"), 2);
  program->setUniformLocationWith1i(loc("u_has_alpha"), 1);
  program->setUniformLocationWith1i(loc("u_has_light_map"), 1);
  // A repeat of 1 leaves the coordinates unscaled, so the same texel t as in the first draw is
  // expected.
  const float sizes[4] = {1, 1, 1, 1};
  program->setUniformLocationWith1fv(loc("u_detailSize"), sizes, 4);
  clear();
  zxtest::drawQuad(zxtest::fullQuad());
  // Red stays 100 and blue 25, green drops from 50 to 25 through the light map, and alpha is now 1
  // instead of half.
  expectPixel(Vec4(t.x * 0.5f, t.y * 0.5f * (128 / 255.0f), t.z * 0.5f, 1.0f), pixel(4, 4),
              "alpha-mapped layers");
}

// Follows the reference counts as an entry is stored again, replaced and cleared. The cache must
// give back exactly the one reference it took.
TEST_F(ProgramCacheGl, AddGLProgramHoldsOneReference) {
  GLProgram* stored = cache_->getGLProgram("ShaderPositionColor");
  const unsigned int count = stored->getReferenceCount();
  // Storing the program already held under this key must not change its count, nor destroy it on
  // the way.
  cache_->addGLProgram(stored, "ShaderPositionColor");
  EXPECT_EQ(count, stored->getReferenceCount());

  GLProgram* other = new GLProgram();
  // Without this extra reference the replacement below could free the program, and reading its
  // count afterwards would touch dead memory.
  stored->retain();
  cache_->addGLProgram(other, "ShaderPositionColor");
  EXPECT_EQ(count - 1 + 1, stored->getReferenceCount());  // the cache let go, we hold one
  // One reference from new and one taken by the cache.
  EXPECT_EQ(2u, other->getReferenceCount());
  EXPECT_EQ(other, cache_->getGLProgram("ShaderPositionColor"));
  // Storing null releases the held program, and the key then looks up as null.
  cache_->addGLProgram(nullptr, "ShaderPositionColor");
  EXPECT_EQ(nullptr, cache_->getGLProgram("ShaderPositionColor"));
  EXPECT_EQ(1u, other->getReferenceCount());
  // Gives back the test's own references, the one from new and the one from retain().
  other->release();
  stored->release();
}

// Compares the exact text, spaces and line breaks included, with the default limit of one light of
// each kind.
TEST_F(ProgramCacheGl, LightMacrosFollowTheConfiguration) {
  EXPECT_EQ(
      "\n#define MAX_DIRECTIONAL_LIGHT_NUM 1 \n\n#define MAX_POINT_LIGHT_NUM 1 \n\n#define "
      "MAX_SPOT_LIGHT_NUM 1 \n",
      cache_->getShaderMacrosForLights());
}

}  // namespace
