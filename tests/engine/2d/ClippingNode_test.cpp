/*
 * Renders small scenes with clipping nodes into a 128 x 96 window and checks single pixels to see
 * where content was let through. In most tests the clip sits between two probe nodes that record
 * the GL stencil and depth state while the render queue runs, and the two records must match, so a
 * clip that leaks state is caught even when the picture is right. The order is fixed: bracketed
 * builds the scene and sets the probes, showFrame draws it, and only then can pixels and recorded
 * states be read. Further tests cover nesting beyond the stencil's bits, a window without a
 * stencil buffer, and camera masks.
 */
#include "engine/2d/ClippingNode.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/2d/DrawNode.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/Texture2D.h"
#include "tests/engine/2d/DrawGlFixture.h"

namespace {

using ge::Color4B;
using ge::Color4F;
using ge::Vec2;

// Snapshot of the state a clip may change. It is compared field by field because the padding after
// the two one-byte flags has no defined content, which rules out a plain memory compare.
struct StencilDepthState {
  GLboolean stencilTest, depthWrite;
  GLint func, ref, valueMask, writeMask, fail, depthFail, depthPass;
  bool operator==(const StencilDepthState& o) const {
    return stencilTest == o.stencilTest && depthWrite == o.depthWrite && func == o.func &&
           ref == o.ref && valueMask == o.valueMask && writeMask == o.writeMask &&
           fail == o.fail && depthFail == o.depthFail && depthPass == o.depthPass;
  }
};

StencilDepthState readState() {
  // Zeroed first, so a query that fails and writes nothing still leaves a defined value.
  StencilDepthState s{};
  s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthWrite);
  // These queries report the front-face stencil state; the back-face state has names of its own
  // and is not compared.
  glGetIntegerv(GL_STENCIL_FUNC, &s.func);
  glGetIntegerv(GL_STENCIL_REF, &s.ref);
  glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.valueMask);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &s.writeMask);
  glGetIntegerv(GL_STENCIL_FAIL, &s.fail);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.depthFail);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.depthPass);
  return s;
}

/// Records the GL stencil and depth state when the renderer reaches it.
class StateProbe : public ge::Node {
 public:
  // The autorelease pool holds the only reference until a parent retains the probe, so it must be
  // added to a scene before the pool is drained.
  static StateProbe* create() {
    auto* probe = new StateProbe();
    probe->init();
    probe->autorelease();
    return probe;
  }
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override {
    command_.init(getGlobalZOrder(), transform, flags);
    // Runs when the renderer executes the queue, not when draw is called; reading the state in
    // draw itself would miss what the clip's commands do. It captures this, so the probe must
    // outlive the queue.
    command_.func = [this]() { states.push_back(readState()); };
    // The renderer is handed a pointer, which is why the command is a member and not a local.
    renderer->addCommand(&command_);
  }
  // Grows by one entry per drawn frame, so the last entry belongs to the latest frame.
  std::vector<StencilDepthState> states;

 private:
  ge::CustomCommand command_;
};

/// A textured quad over its content size, drawn with the plain texture program.
class TexturedQuad : public ge::Node {
 public:
  // The texture must not be null: it is retained here and released in the destructor, so the quad
  // keeps it alive on its own.
  static TexturedQuad* create(ge::Texture2D* texture, float w, float h) {
    auto* node = new TexturedQuad();
    node->init();
    node->texture_ = texture;
    texture->retain();
    node->setContentSize(ge::Size(w, h));
    node->autorelease();
    return node;
  }
  ~TexturedQuad() override { texture_->release(); }
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override {
    command_.init(getGlobalZOrder(), transform, flags);
    // The transform is captured by value because the reference passed to draw may be gone when the
    // queue runs.
    command_.func = [this, transform]() { onDraw(transform); };
    renderer->addCommand(&command_);
  }

 private:
  void onDraw(const ge::Mat4& transform) {
    ge::GLProgram* program = ge::GLProgramCache::getInstance()->getGLProgram(
        ge::GLProgramCache::kBuiltInKeys[ge::GLProgramCache::kShaderType_PositionTextureColor]);
    ASSERT_NE(nullptr, program);
    // The program must be current before its uniforms are set, since glUniform calls write to the
    // program in use.
    program->use();
    program->setUniformsForBuiltins(transform);
    const float w = getContentSize().width, h = getContentSize().height;
    const GLfloat pos[] = {0, 0, w, 0, w, h, 0, h};
    const GLfloat tex[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const GLubyte col[] = {255, 255, 255, 255, 255, 255, 255, 255,
                           255, 255, 255, 255, 255, 255, 255, 255};
    ge::GL::bindTexture2D(texture_->getName());
    // With no buffer bound, the attribute pointers below are read as addresses in client memory;
    // with one bound they would be taken as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ge::GL::bindVAO(0);
    ge::GL::enableVertexAttribs((1u << ge::GLProgram::VERTEX_ATTRIB_POSITION) |
                                (1u << ge::GLProgram::VERTEX_ATTRIB_COLOR) |
                                (1u << ge::GLProgram::VERTEX_ATTRIB_TEX_COORD));
    glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 0, pos);
    glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0,
                          col);
    glVertexAttribPointer(ge::GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, 0, tex);
    // The fan over corners 0 to 3 gives triangles 0-1-2 and 0-2-3. The local arrays are read
    // during this call, so they need not live longer.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  }
  ge::Texture2D* texture_ = nullptr;
  ge::CustomCommand command_;
};

ge::DrawNode* solidRect(float x0, float y0, float x1, float y1) {
  ge::DrawNode* node = ge::DrawNode::create();
  node->drawSolidRect(Vec2(x0, y0), Vec2(x1, y1), Color4F(1, 1, 1, 1));
  return node;
}

class ClippingNodeGl : public zxtest::DrawGlTest {
 protected:
  // The clipping node between two probes, which must see the same state.
  ge::Scene* bracketed(ge::ClippingNode* clip) {
    ge::Scene* scene = makeScene();
    before = StateProbe::create();
    after = StateProbe::create();
    // Local orders -1, 0 and 1 queue the probes just before and after the clip, as long as all
    // three share one global order.
    scene->addChild(before, -1);
    scene->addChild(clip, 0);
    scene->addChild(after, 1);
    return scene;
  }
  // Call after showFrame. Equal counts mean both probes drew in the same frames, so their last
  // entries can be compared; the check for emptiness comes first because back() needs an element.
  void expectStateKept() {
    ASSERT_FALSE(before->states.empty());
    ASSERT_EQ(before->states.size(), after->states.size());
    EXPECT_TRUE(before->states.back() == after->states.back());
  }
  // Not retained: the scene owns the probes, and each call of bracketed replaces both pointers.
  StateProbe* before = nullptr;
  StateProbe* after = nullptr;
};

TEST_F(ClippingNodeGl, RectangleClipAndItsInverse) {
  for (bool inverted : {false, true}) {
    ge::ClippingNode* clip = ge::ClippingNode::create(solidRect(32, 24, 96, 72));
    clip->setInverted(inverted);
    // The layer fills the window, so the clip alone decides which pixels turn red.
    clip->addChild(ge::LayerColor::create(Color4B(255, 0, 0, 255), kW, kH));
    showFrame(bracketed(clip));
    // Pixels are read with the origin at the bottom left, as in the scene, so node coordinates
    // serve directly. (95,71) is the last pixel inside the rectangle that ends at 96,72.
    static const struct { int x, y; bool inside; } points[] = {
        {64, 48, true}, {33, 25, true}, {95, 71, true},
        {30, 48, false}, {64, 74, false}, {5, 5, false}, {120, 90, false}};
    for (const auto& p : points) {
      // For example (30,48) lies outside: it is black in the normal run and red in the inverted
      // one. The stencil is white, so if it were drawn in colour the inverted run would find red
      // inside the rectangle.
      const bool shown = p.inside != inverted;
      EXPECT_EQ(shown ? 255 : 0, at(p.x, p.y).r)
          << (inverted ? "inverted " : "") << p.x << "," << p.y;
    }
    expectStateKept();
  }
}

TEST_F(ClippingNodeGl, TexturedStencilWithAlphaThreshold) {
  // 2 x 1 texture: left texel opaque, right texel transparent.
  const unsigned char texels[] = {255, 255, 255, 255, 255, 255, 255, 0};
  auto* texture = new ge::Texture2D();
  ASSERT_TRUE(texture->initWithData(texels, sizeof(texels), ge::Texture2D::PixelFormat::RGBA8888,
                                    2, 1, ge::Size(2, 1)));
  // Nearest sampling keeps a hard edge between the texels, which falls at x = 32 + 64 / 2 = 64.
  texture->setAliasTexParameters();
  for (float threshold : {1.0f, 0.05f}) {
    TexturedQuad* stencil = TexturedQuad::create(texture, 64, 48);
    stencil->setPosition(32, 24);
    ge::ClippingNode* clip = ge::ClippingNode::create(stencil);
    clip->setAlphaThreshold(threshold);
    clip->addChild(ge::LayerColor::create(Color4B(0, 255, 0, 255), kW, kH));
    showFrame(bracketed(clip));
    EXPECT_EQ(255, at(40, 48).g) << "opaque half, threshold " << threshold;
    // The clear half has alpha 0: below the 0.05 threshold it is dropped from the stencil, while
    // at threshold 1 the whole quad counts.
    EXPECT_EQ(threshold < 1 ? 0 : 255, at(88, 48).g) << "clear half, threshold " << threshold;
    EXPECT_EQ(0, at(10, 48).g) << "outside, threshold " << threshold;
    expectStateKept();
    // Alpha testing is not part of StencilDepthState, so it is checked apart; left on, it would
    // discard fragments of later draws.
    GLboolean alphaTest = glIsEnabled(GL_ALPHA_TEST);
    EXPECT_EQ(GL_FALSE, alphaTest);
  }
  // Drops the test's own reference; quads still alive hold theirs.
  texture->release();
}

TEST_F(ClippingNodeGl, NestedClipsIntersect) {
  ge::ClippingNode* outer = ge::ClippingNode::create(solidRect(16, 16, 80, 80));
  ge::ClippingNode* inner = ge::ClippingNode::create(solidRect(48, 8, 112, 64));
  inner->addChild(ge::LayerColor::create(Color4B(0, 0, 255, 255), kW, kH));
  outer->addChild(inner);
  showFrame(bracketed(outer));
  // The rectangles overlap in 48,16 - 80,64, and only there may blue appear.
  static const struct { int x, y; bool shown; const char* where; } points[] = {
      {60, 40, true, "both"},    {30, 40, false, "outer only"}, {100, 40, false, "inner only"},
      {60, 72, false, "outer only, top"}, {60, 12, false, "inner only, bottom"},
      {5, 90, false, "neither"}};
  for (const auto& p : points) EXPECT_EQ(p.shown ? 255 : 0, at(p.x, p.y).b) << p.where;
  // The mask holds a level's own bit and those below it: 1 for the outer clip, 2 + 1 = 3 for the
  // inner, which thus tests both planes.
  EXPECT_EQ(3, inner->getMaskLayerLE());
  EXPECT_EQ(1, outer->getMaskLayerLE());
  // The layer count is static; -1 means every level entered was left again, so the next clip
  // starts at the first plane.
  EXPECT_EQ(-1, ge::ClippingNode::getStencilLayer());
  expectStateKept();
}

// A clear colour layer as stencil at threshold 1 (no alpha test) still writes the plane
// where it covers.
TEST_F(ClippingNodeGl, ClearLayerStencilClipsToItsRectangle) {
  ge::LayerColor* stencil = ge::LayerColor::create(Color4B(0, 0, 0, 0), 64, 48);
  stencil->setPosition(32, 24);
  ge::ClippingNode* clip = ge::ClippingNode::create(stencil);
  clip->addChild(ge::LayerColor::create(Color4B(255, 0, 0, 255), kW, kH));
  showFrame(bracketed(clip));
  EXPECT_EQ(255, at(64, 48).r) << "inside the clear layer";
  EXPECT_EQ(0, at(10, 10).r) << "outside it";
  expectStateKept();
}

TEST_F(ClippingNodeGl, ClipAtANonZeroGlobalOrderStillClips) {
  ge::ClippingNode* clip = ge::ClippingNode::create(solidRect(32, 24, 96, 72));
  clip->addChild(ge::LayerColor::create(Color4B(255, 0, 0, 255), kW, kH));
  // At order 5 the clip's commands run after both probes, which stay at 0, so they no longer
  // bracket it and only pixels are checked.
  clip->setGlobalZOrder(5);
  showFrame(bracketed(clip));
  EXPECT_EQ(255, at(64, 48).r);
  EXPECT_EQ(0, at(5, 5).r);
}

TEST_F(ClippingNodeGl, NestingDeeperThanTheStencilBitsStaysBalanced) {
  // Ten levels on an 8-bit stencil: the two innermost have no plane, so their stencils
  // (red, over 40,30 - 90,60) draw nothing and do not clip; the outer eight still do.
  ge::ClippingNode* outer = ge::ClippingNode::create(solidRect(8, 8, 120, 88));
  ge::ClippingNode* parent = outer;
  for (int level = 1; level < 10; ++level) {
    ge::DrawNode* stencil = solidRect(8, 8, 120, 88);
    // The outer node is level 0, so levels 8 and 9 are the ninth and tenth.
    if (level >= 8) {
      stencil = ge::DrawNode::create();
      stencil->drawSolidRect(Vec2(40, 30), Vec2(90, 60), Color4F(1, 0, 0, 1));
    }
    ge::ClippingNode* inner = ge::ClippingNode::create(stencil);
    parent->addChild(inner);
    parent = inner;
  }
  // The content spans x 0 to 30, clear of the inner stencils: it shows at (20,48) only if those do
  // not clip, and anything at (64,45) must come from a stencil drawn in colour.
  auto* content = ge::LayerColor::create(Color4B(0, 255, 0, 255), 30, kH);
  content->setPosition(0, 0);
  parent->addChild(content);
  showFrame(bracketed(outer));
  EXPECT_EQ(255, at(20, 48).g) << "inside the outer eight, outside the inner stencils";
  EXPECT_EQ(0, at(2, 2).g) << "outside the outer eight";
  EXPECT_EQ(0, at(64, 45).r) << "an inner stencil drawn in colour";
  EXPECT_EQ(0, at(64, 45).g);
  EXPECT_EQ(-1, ge::ClippingNode::getStencilLayer());
  expectStateKept();
}

// Past bit 30 a level has no bit at all: no shift overflows, its stencil draws nothing and
// the levels below it still clip.
TEST_F(ClippingNodeGl, LevelsPastThirtyTestTheLevelsBelowThem) {
  ge::ClippingNode* outer = ge::ClippingNode::create(solidRect(8, 8, 120, 88));
  ge::ClippingNode* parent = outer;
  std::vector<ge::ClippingNode*> levels{outer};
  for (int level = 1; level < 33; ++level) {
    ge::DrawNode* stencil = ge::DrawNode::create();
    stencil->drawSolidRect(Vec2(40, 30), Vec2(90, 60), Color4F(1, 0, 0, 1));
    // Levels 0 to 7 get the wide rectangle, one for each of the eight stencil bits; deeper ones
    // keep the small red one.
    if (level < 8) stencil = solidRect(8, 8, 120, 88);
    ge::ClippingNode* inner = ge::ClippingNode::create(stencil);
    parent->addChild(inner);
    levels.push_back(inner);
    parent = inner;
  }
  auto* content = ge::LayerColor::create(Color4B(0, 255, 0, 255), 30, kH);
  parent->addChild(content);
  showFrame(bracketed(outer));
  EXPECT_EQ(255, at(20, 48).g);
  EXPECT_EQ(0, at(2, 2).g);
  EXPECT_EQ(0, at(64, 45).r);
  // Level 30 has bits 0 to 30 set, 0x7FFFFFFF, and level 29 one fewer. Level 32 has no bit to add,
  // so its mask stays that of level 30.
  EXPECT_EQ(0x7FFFFFFF, levels[30]->getMaskLayerLE());
  EXPECT_EQ(0x7FFFFFFF, levels[32]->getMaskLayerLE());
  EXPECT_EQ(0x3FFFFFFF, levels[29]->getMaskLayerLE());
  EXPECT_EQ(-1, ge::ClippingNode::getStencilLayer());
  expectStateKept();
}

// A window without a stencil buffer, where every stencil test passes: neither the plane's
// clearing quad nor the stencil paints the window, and nothing is clipped.
class ClippingWithoutStencilGl : public ClippingNodeGl {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which passes it on when it creates the context.
    stencilBits = 0;
    ClippingNodeGl::SetUp();
    ge::StencilClip::TEST_forgetStencilBits();
  }
  void TearDown() override {
    ClippingNodeGl::TearDown();
    // A count remembered from this window must not reach a later test whose window has a stencil.
    ge::StencilClip::TEST_forgetStencilBits();
  }
};

TEST_F(ClippingWithoutStencilGl, NothingIsPaintedAndNothingClipped) {
  GLint bits = -1;
  glGetIntegerv(GL_STENCIL_BITS, &bits);
  // The context attributes are only a request. The initial -1 makes a failed query skip as well,
  // instead of passing for zero bits.
  if (bits != 0) GTEST_SKIP() << "the display gave a stencil buffer anyway";
  ge::DrawNode* stencil = ge::DrawNode::create();
  stencil->drawSolidRect(Vec2(32, 24), Vec2(96, 72), Color4F(1, 0, 0, 1));
  ge::ClippingNode* clip = ge::ClippingNode::create(stencil);
  auto* content = ge::LayerColor::create(Color4B(0, 0, 255, 255), 16, 16);
  clip->addChild(content);
  showFrame(bracketed(clip));
  // (8,8) is in the content but outside the stencil's rectangle, so a working clip would leave it
  // black.
  EXPECT_EQ((std::vector<int>{0, 0, 255}), (std::vector<int>{at(8, 8).r, at(8, 8).g, at(8, 8).b}))
      << "the content, unclipped";
  EXPECT_EQ(0, at(64, 48).r) << "the stencil in colour";
  EXPECT_EQ(0, at(100, 80).r + at(100, 80).g + at(100, 80).b) << "the clearing quad in white";
  EXPECT_EQ(-1, ge::ClippingNode::getStencilLayer());
}

// The stencil is handed to create, not added as a child, so the clip has to pass mask changes on
// to it itself. No frame is drawn here.
TEST_F(ClippingNodeGl, CameraMasksReachTheStencil) {
  ge::DrawNode* stencil = solidRect(0, 0, 1, 1);
  ge::ClippingNode* clip = ge::ClippingNode::create(stencil);
  clip->addCameraMask(2, false);
  EXPECT_EQ(clip->getCameraFlags(), stencil->getCameraFlags());
  clip->removeCameraMask(2, false);
  EXPECT_EQ(clip->getCameraFlags(), stencil->getCameraFlags());
}

}  // namespace
