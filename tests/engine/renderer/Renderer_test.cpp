/*
 * Drives the renderer with hand-made commands and checks the result in two ways: the index counts
 * of the glDrawElements calls, which show how commands were batched, and pixels read back, which
 * show what reached the target. A test initialises commands, queues them with addCommand and calls
 * render(), which sorts, merges and draws them and leaves the queues empty. Commands and the
 * vertex data they point to belong to the test and must live until render() returns. The recorded
 * draw counts add up over several renders, so tests that render repeatedly clear them in between.
 */
#include "engine/renderer/Renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/math/Rect.h"
#include "engine/math/Size.h"
#include "engine/math/Vec4.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/GroupCommand.h"
#include "engine/renderer/QuadCommand.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TrianglesCommand.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/engine/renderer/GLCallLog.h"

namespace {

using ge::BlendFunc;
using ge::CustomCommand;
using ge::Mat4;
using ge::QuadCommand;
using ge::TrianglesCommand;
using ge::V3F_C4B_T2F_Quad;
using zxtest::drawElementsCalls;

const BlendFunc kAlphaBlend = {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
// The corners are stored as top left, bottom left, top right, bottom right. The two triangles are
// therefore 0-1-2 and 3-2-1, sharing the diagonal between bottom left and top right.
const unsigned short kQuadIndices[6] = {0, 1, 2, 3, 2, 1};

// A sprite: one quad as a triangles command, as the scene graph's sprites draw.
struct Sprite {
  // The command points into this member, so a sprite has to stay alive and in place until the
  // frame is rendered.
  V3F_C4B_T2F_Quad quad;
  TrianglesCommand command;
  void init(float x0, float y0, float x1, float y1, GLuint texture, ge::GLProgramState* state,
            float order = 0, BlendFunc blend = kAlphaBlend) {
    quad = zxtest::clipQuad(x0, y0, x1, y1);
    TrianglesCommand::Triangles t;
    // The quad is passed as an array of four vertices starting at its first corner, which relies
    // on the corners lying one after another in memory.
    t.verts = &quad.tl;
    t.indices = const_cast<unsigned short*>(kQuadIndices);
    t.vertCount = 4;
    t.indexCount = 6;
    command.init(order, texture, state, blend, t, Mat4::IDENTITY);
  }
};

// A separate class in this unnamed namespace, not the zxtest fixture of the same name.
class RendererGl : public zxtest::DrawGl {};

TEST_F(RendererGl, SameMaterialSpritesShareOneDrawOfTwelveIndices) {
  const GLuint red = solidTexture(255, 0, 0);
  const GLuint blue = solidTexture(0, 0, 255);
  Sprite a, b, c;
  // The two sprites fill opposite quarters. On a target 16 pixels wide, clip -1..0 covers pixels 0
  // to 7 and 0..1 covers 8 to 15, so 3 and 12 lie well inside.
  a.init(-1, -1, 0, 0, red, spriteState());
  b.init(0, 0, 1, 1, red, spriteState());
  // An id of 0 is what a command that cannot batch gets, so two equal zeros would prove nothing
  // about sharing.
  ASSERT_NE(0u, a.command.getMaterialID());
  EXPECT_EQ(a.command.getMaterialID(), b.command.getMaterialID());
  renderer_->addCommand(&a.command);
  renderer_->addCommand(&b.command);
  renderer_->render();
  EXPECT_EQ(std::vector<int>({12}), drawElementsCalls());
  EXPECT_EQ(1u, renderer_->drawnBatches);
  EXPECT_EQ(12u, renderer_->drawnVertices);
  EXPECT_EQ(255, pixel(3, 3).r);    // bottom left quarter
  EXPECT_EQ(255, pixel(12, 12).r);  // top right quarter
  EXPECT_EQ(0, pixel(12, 3).a);     // nothing drawn there

  // A third sprite with another texture needs a second call.
  drawElementsCalls().clear();
  // Blue is queued last, so the two red sprites stay neighbours and still merge: 2 x 6 = 12
  // indices, then 6 for blue.
  c.init(0, -1, 1, 0, blue, spriteState());
  a.init(-1, -1, 0, 0, red, spriteState());
  b.init(0, 0, 1, 1, red, spriteState());
  renderer_->addCommand(&a.command);
  renderer_->addCommand(&b.command);
  renderer_->addCommand(&c.command);
  renderer_->render();
  EXPECT_EQ(std::vector<int>({12, 6}), drawElementsCalls());
  EXPECT_EQ(255, pixel(12, 3).b);
}

TEST_F(RendererGl, ARepeatedFrameSendsAndReadsNoFixedFunctionState) {
  const GLuint red = solidTexture(255, 0, 0);
  // Goes through the state cache rather than plain GL, so the cache knows these values and the
  // renderer has no need to query or send them.
  ge::GL::setDepthTest(false);
  ge::GL::setDepthWrite(false);
  ge::GL::setCullFace(false);
  auto frame = [&](int* stateCalls) {
    clear();
    Sprite a;
    a.init(-1, -1, 1, 1, red, spriteState());
    renderer_->addCommand(&a.command);
    // The log begins after the clear and the queueing, so only calls made by render() are counted.
    zxtest::ScopedGLCallLog calls;
    renderer_->render();
    *stateCalls = 0;
    // These are prefixes: "glDepth" takes in both the mask and the function. The last two are
    // queries, counted because reading state back from GL is also meant to be avoided.
    for (const char* prefix : {"glEnable(", "glDisable(", "glDepth", "glBlendFunc", "glCullFace",
                               "glIsEnabled", "glGetBooleanv"})
      *stateCalls += calls.count(prefix);
  };
  int first = 0, second = 0;
  frame(&first);
  EXPECT_EQ(255, pixel(8, 8).r);
  EXPECT_LE(1, first) << "blending is switched on once";
  frame(&second);
  EXPECT_EQ(255, pixel(8, 8).r);
  EXPECT_EQ(0, second) << "the queue's save and restore and the 2D state are all known";
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(RendererGl, MaterialIdFollowsTextureProgramAndBlend) {
  const GLuint red = solidTexture(255, 0, 0);
  Sprite a, b;
  a.init(-1, -1, 1, 1, red, spriteState());
  const uint32_t id = a.command.getMaterialID();
  a.init(-1, -1, 1, 1, red, spriteState());  // unchanged: same id
  EXPECT_EQ(id, a.command.getMaterialID());
  // Only the destination factor differs from the first sprite, and that alone must give another
  // id.
  b.init(-1, -1, 1, 1, red, spriteState(), 0, {GL_SRC_ALPHA, GL_ONE});
  EXPECT_NE(id, b.command.getMaterialID());
}

TEST_F(RendererGl, IndexCountIsRoundedDownToTriangles) {
  Sprite s;
  s.init(-1, -1, 1, 1, solidTexture(0, 255, 0), spriteState());
  TrianglesCommand::Triangles t = s.command.getTriangles();
  // 8 indices hold two whole triangles, so 8 / 3 * 3 = 6 are kept and the last two dropped.
  t.indexCount = 8;
  s.command.init(0, s.command.getTextureID(), spriteState(), kAlphaBlend, t, Mat4::IDENTITY);
  EXPECT_EQ(6, s.command.getIndexCount());
}

// 16,385 quads of one material: the buffer holds 16,384, so the last one goes in a second
// draw, whether it arrives in the same command or in a command of its own.
TEST_F(RendererGl, QuadsBeyondTheBatchBufferDrawInTwoCalls) {
  const GLuint green = solidTexture(0, 255, 0);
  for (bool oneCommand : {true, false}) {
    SCOPED_TRACE(oneCommand ? "one command" : "two commands");
    drawElementsCalls().clear();
    clear();
    // Every quad but the last is outside clip space; the last covers the right half.
    std::vector<V3F_C4B_T2F_Quad> quads(16385, zxtest::clipQuad(2, 2, 3, 3));
    // This is the one visible quad, and it falls past the buffer's capacity. A green right half
    // therefore proves that the second draw used the right vertices.
    quads.back() = zxtest::clipQuad(0, -1, 1, 1);
    QuadCommand first, second;
    if (oneCommand) {
      first.init(0, green, spriteState(), kAlphaBlend, quads.data(), 16385, Mat4::IDENTITY);
      renderer_->addCommand(&first);
    } else {
      first.init(0, green, spriteState(), kAlphaBlend, quads.data(), 16384, Mat4::IDENTITY);
      // Starts at element 16384, the last quad, so both variants draw the same data and differ
      // only in how it is split into commands.
      second.init(0, green, spriteState(), kAlphaBlend, quads.data() + 16384, 1, Mat4::IDENTITY);
      renderer_->addCommand(&first);
      renderer_->addCommand(&second);
    }
    renderer_->render();
    // The first draw is a full buffer of 16384 * 6 = 98304 indices, the second the remaining quad.
    EXPECT_EQ(std::vector<int>({16384 * 6, 6}), drawElementsCalls());
    EXPECT_EQ(255, pixel(12, 8).g);
    EXPECT_EQ(0, pixel(3, 8).a);
  }
}

TEST_F(RendererGl, OversizeTrianglesCommandDrawsInPartsWithoutOverflow) {
  // 70,000 vertices and 105,000 indices: over both batch limits.
  const GLuint green = solidTexture(0, 255, 0);
  std::vector<ge::V3F_C4B_T2F> verts(70000, zxtest::clipQuad(2, 2, 3, 3).tl);
  // Triangles made of index 0 three times have no area. They cover no pixels, even though vertex 0
  // becomes a corner of the target below.
  std::vector<unsigned short> indices(105000, 0);
  const V3F_C4B_T2F_Quad q = zxtest::clipQuad(-1, -1, 1, 1);
  verts[69996] = q.tl;
  verts[69997] = q.bl;
  verts[69998] = q.tr;
  verts[69999] = q.br;
  // The last six indices cover the target; they refer to vertices past 65,535 only
  // through their low 16 bits, so point them at the start instead.
  verts[0] = q.tl;
  verts[1] = q.bl;
  verts[2] = q.tr;
  verts[3] = q.br;
  // The visible quad sits in the last six indices, 104994 to 104999, so the pixel check fails if
  // the tail of the command is lost.
  for (int i = 0; i < 6; ++i) indices[105000 - 6 + i] = kQuadIndices[i];
  TrianglesCommand cmd;
  TrianglesCommand::Triangles t;
  t.verts = verts.data();
  t.indices = indices.data();
  t.vertCount = static_cast<ssize_t>(verts.size());
  t.indexCount = static_cast<ssize_t>(indices.size());
  cmd.init(0, green, spriteState(), kAlphaBlend, t, Mat4::IDENTITY);
  renderer_->addCommand(&cmd);
  renderer_->render();
  int total = 0;
  for (int count : drawElementsCalls()) total += count;
  // Where the command is split is left open; the parts must add up to all indices and there must
  // be two of them. 105,000 is 6,696 more than the 98,304 that a full batch of quads uses.
  EXPECT_EQ(105000, total);
  EXPECT_EQ(2u, drawElementsCalls().size());
  EXPECT_EQ(255, pixel(8, 8).g);
}

TEST_F(RendererGl, NegativeGlobalOrderDrawsFirstAndOnlyInItsPass) {
  const GLuint red = solidTexture(255, 0, 0);
  const GLuint green = solidTexture(0, 255, 0);
  Sprite back, front;
  for (bool drawNegative : {true, false}) {
    SCOPED_TRACE(drawNegative ? "flag set" : "flag clear");
    clear();
    // Queued front first: the negative order still puts the red one underneath.
    front.init(-1, -1, 0, 1, green, spriteState(), 0);
    back.init(-1, -1, 1, 1, red, spriteState(), -1);
    renderer_->addCommand(&front.command);
    renderer_->addCommand(&back.command);
    renderer_->setDrawNegativeGlobalZ(drawNegative);
    renderer_->render();
    EXPECT_EQ(255, pixel(3, 8).g);
    if (drawNegative)
      EXPECT_EQ(255, pixel(12, 8).r);
    else
      EXPECT_EQ(0, pixel(12, 8).a) << "discarded, not drawn later";
  }
  // Nothing survives a render: the next pass starts empty.
  clear();
  renderer_->setDrawNegativeGlobalZ(true);
  // The round before discarded a negative command with the flag clear. Rendering now with the flag
  // set would show it if it were still queued.
  renderer_->render();
  EXPECT_EQ(0, pixel(12, 8).a);
}

TEST_F(RendererGl, GroupOrderAndThreeDimensionalSorting) {
  std::vector<std::string> order;
  // Sized once and not grown afterwards, because the renderer is given the addresses of the
  // elements.
  std::vector<CustomCommand> commands(7);
  struct Case {
    const char* name;
    float globalOrder;
    bool is3D;
    bool transparent;
    float depth;
  };
  // Submission order.
  const Case cases[] = {
      {"zero", 0, false, true, 0},          {"near", 0, true, true, 1},
      {"opaque1", 0, true, false, 0},       {"far", 0, true, true, 9},
      {"positive", 2, false, true, 0},      {"opaque2", 0, true, false, 0},
      {"negative", -3, false, true, 0},
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    const Case& c = cases[i];
    commands[i].init(c.globalOrder);
    commands[i].set3D(c.is3D);
    commands[i].setTransparent(c.transparent);
    commands[i].setDepth(c.depth);
    // The capture of c refers to the entry in cases, not to a loop copy, so it is still valid when
    // render() calls the function.
    commands[i].func = [&order, &c] { order.push_back(c.name); };
    renderer_->addCommand(&commands[i]);
  }
  // Global order comes first: -3, then 0, then 2. Within 0, opaque 3D commands run in submission
  // order, then transparent 3D ones by falling depth (9 before 1), then the 2D command.
  renderer_->render();
  EXPECT_EQ(std::vector<std::string>(
                {"negative", "opaque1", "opaque2", "far", "near", "zero", "positive"}),
            order);
}

TEST_F(RendererGl, TransparentThreeDimensionalCommandsBlendFarToNear) {
  // Two half-transparent layers in 3D: the near (green) one must be blended last.
  const GLuint red = solidTexture(255, 0, 0, 128);
  const GLuint green = solidTexture(0, 255, 0, 128);
  Sprite nearer, farther;
  nearer.init(-1, -1, 1, 1, green, spriteState());
  farther.init(-1, -1, 1, 1, red, spriteState());
  nearer.command.set3D(true);
  nearer.command.setDepth(1);
  farther.command.set3D(true);
  farther.command.setDepth(5);
  // Queued in the wrong order on purpose, so that only the depth sort can put the far layer down
  // first.
  renderer_->addCommand(&nearer.command);
  renderer_->addCommand(&farther.command);
  renderer_->render();
  const zxtest::Pixel p = pixel(8, 8);
  EXPECT_GT(p.g, p.r) << "near layer on top: " << p.r << "," << p.g;
  // Red is laid over black as 128. Green then adds 128 and keeps 127/255 of the red, about 64. In
  // the opposite order the two values would be swapped.
  EXPECT_NEAR(128, p.g, 2);
  EXPECT_NEAR(64, p.r, 2);
}

TEST_F(RendererGl, ThreeDimensionalFlagFromInitFlagsAndCamera) {
  CustomCommand c;
  // Set before init() so that the check can tell a kept depth from one that was reset or computed.
  c.setDepth(7);
  c.init(0, Mat4::IDENTITY, ge::RenderCommand::kFlagRenderAs3D);
  EXPECT_TRUE(c.is3D());
  EXPECT_EQ(7.0f, c.getDepth()) << "no camera visited: depth kept";
  // A visiting camera whose view depth is the model-view's distance along -z.
  struct DepthCamera : ge::RenderCameras {
    bool visitingCameraDepth(const Mat4& mv, float* depth) const override {
      *depth = -mv.m[14];
      return true;
    }
    bool defaultCameraView(const ge::Vec3&, ge::Vec2*, ge::Rect*) const override { return false; }
  } camera;
  // The camera is a local object held by pointer, so it has to be unregistered before the test
  // ends.
  ge::setRenderCameras(&camera);
  Mat4 mv;
  // Element 14 of the matrix is the z translation, here -4, so the camera reports a depth of 4.
  Mat4::createTranslation(0, 0, -4, &mv);
  c.init(0, mv, ge::RenderCommand::kFlagRenderAs3D);
  EXPECT_EQ(4.0f, c.getDepth());
  // The camera is still registered, but without the 3D flag the depth is reset to 0 instead of
  // being taken from it.
  c.init(0, mv, 0);
  EXPECT_FALSE(c.is3D());
  EXPECT_EQ(0.0f, c.getDepth());
  ge::setRenderCameras(nullptr);
}

TEST_F(RendererGl, GroupCommandDrawsItsQueueInPlace) {
  std::vector<std::string> order;
  CustomCommand before, inside, after;
  ge::GroupCommand group;
  const int id = group.getRenderQueueID();
  EXPECT_GT(id, 0);
  before.init(0);
  inside.init(0);
  after.init(0);
  before.func = [&] { order.push_back("before"); };
  inside.func = [&] { order.push_back("inside"); };
  after.func = [&] { order.push_back("after"); };
  group.init(0);
  EXPECT_EQ(id, group.getRenderQueueID()) << "re-initialised group keeps its queue";
  renderer_->addCommand(&before);
  renderer_->addCommand(&group);
  // Commands added between push and pop go to the group's own queue. They run when the renderer
  // reaches the group command, not at the point where they were added.
  renderer_->pushGroup(group.getRenderQueueID());
  renderer_->addCommand(&inside);
  renderer_->popGroup();
  renderer_->addCommand(&after);
  renderer_->render();
  EXPECT_EQ(std::vector<std::string>({"before", "inside", "after"}), order);
}

// A program state with uniforms of its own never batches: each quad command is drawn alone,
// even right after quads of the same texture and blend.
TEST_F(RendererGl, QuadCommandWithOwnUniformsIsDrawnAlone) {
  const GLuint red = solidTexture(255, 0, 0);
  ge::GLProgramState* own =
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTexture_uColor");
  ASSERT_NE(nullptr, own);
  // Without a uniform of its own the program state would be able to batch, and the checks below
  // would test nothing.
  ASSERT_GT(own->getUniformCount(), 0u);
  own->setUniformVec4("u_color", ge::Vec4(1, 1, 1, 1));
  V3F_C4B_T2F_Quad quads[3] = {zxtest::clipQuad(-1, -1, 0, 0), zxtest::clipQuad(0, 0, 1, 1),
                               zxtest::clipQuad(-1, 0, 0, 1)};
  QuadCommand a, b, c;
  a.init(0, red, spriteState(), kAlphaBlend, &quads[0], 1, Mat4::IDENTITY);
  b.init(0, red, spriteState(), kAlphaBlend, &quads[1], 1, Mat4::IDENTITY);
  c.init(0, red, own, kAlphaBlend, &quads[2], 1, Mat4::IDENTITY);
  EXPECT_TRUE(c.isSkipBatching());
  EXPECT_EQ(0u, c.getMaterialID());
  // The same arguments again: an init() that finds nothing changed must not lose the flag.
  c.init(0, red, own, kAlphaBlend, &quads[2], 1, Mat4::IDENTITY);
  EXPECT_TRUE(c.isSkipBatching()) << "kept on an unchanged re-init";
  renderer_->addCommand(&a);
  renderer_->addCommand(&b);
  renderer_->addCommand(&c);
  renderer_->render();
  // a and b merge into 12 indices. c shares their texture and blend but has another program state,
  // so it adds a call of 6.
  EXPECT_EQ(std::vector<int>({12, 6}), drawElementsCalls());
  EXPECT_EQ(255, pixel(3, 12).r) << "the third quad was drawn";

  // Skipping batching with the same material id as its neighbours: still a draw of its own.
  drawElementsCalls().clear();
  QuadCommand d;
  a.init(0, red, spriteState(), kAlphaBlend, &quads[0], 1, Mat4::IDENTITY);
  b.init(0, red, spriteState(), kAlphaBlend, &quads[1], 1, Mat4::IDENTITY);
  c.init(0, red, spriteState(), kAlphaBlend, &quads[2], 1, Mat4::IDENTITY);
  d.init(0, red, spriteState(), kAlphaBlend, &quads[0], 1, Mat4::IDENTITY);
  // Set after init(), which also decides this flag.
  c.setSkipBatching(true);
  ASSERT_EQ(a.getMaterialID(), c.getMaterialID());
  for (QuadCommand* q : {&a, &b, &c, &d}) renderer_->addCommand(q);
  renderer_->render();
  // a and b merge and c is drawn alone. d has the material of the first two, but c lies between
  // them, so it needs a third call.
  EXPECT_EQ(std::vector<int>({12, 6, 6}), drawElementsCalls());
}

TEST_F(RendererGl, AQuadCommandWithoutQuadsStillCutsTheRun) {
  const GLuint red = solidTexture(255, 0, 0);
  const GLuint blue = solidTexture(0, 0, 255);
  ge::GLProgramState* own =
      ge::GLProgramState::getOrCreateWithGLProgramName("ShaderPositionTexture_uColor");
  ASSERT_NE(nullptr, own);
  V3F_C4B_T2F_Quad quads[2] = {zxtest::clipQuad(-1, -1, 0, 0), zxtest::clipQuad(0, 0, 1, 1)};
  // Between two quads of one material, an empty command of another material, or one that
  // skips batching, ends the first draw.
  static const struct {
    const char* what;
    bool skips;
  } cases[] = {{"another material", false}, {"skips batching", true}};
  for (const auto& c : cases) {
    drawElementsCalls().clear();
    clear();
    QuadCommand a, empty, b;
    a.init(0, red, spriteState(), kAlphaBlend, &quads[0], 1, Mat4::IDENTITY);
    // The empty command passes no quads at all. With the program state that has uniforms it skips
    // batching; with the blue texture it only has another material.
    if (c.skips)
      empty.init(0, red, own, kAlphaBlend, nullptr, 0, Mat4::IDENTITY);
    else
      empty.init(0, blue, spriteState(), kAlphaBlend, nullptr, 0, Mat4::IDENTITY);
    EXPECT_EQ(c.skips, empty.isSkipBatching()) << c.what;
    b.init(0, red, spriteState(), kAlphaBlend, &quads[1], 1, Mat4::IDENTITY);
    renderer_->addCommand(&a);
    renderer_->addCommand(&empty);
    renderer_->addCommand(&b);
    renderer_->render();
    // Without the empty command in between, the two quads would merge into a single draw of 12.
    EXPECT_EQ(std::vector<int>({6, 6}), drawElementsCalls()) << c.what;
    EXPECT_EQ(255, pixel(3, 3).r) << c.what;
    EXPECT_EQ(255, pixel(12, 12).r) << c.what << ": the second quad has its own texture again";
  }
}

TEST_F(RendererGl, TrianglesWithoutIndicesDrawNothingButTakeTheirVertices) {
  const GLuint red = solidTexture(255, 0, 0);
  Sprite bare, sprite;
  bare.init(-1, -1, 0, 0, red, spriteState());
  TrianglesCommand::Triangles t = bare.command.getTriangles();
  // The four vertices stay in the command, only the indices go.
  t.indexCount = 0;
  bare.command.init(0, red, spriteState(), kAlphaBlend, t, Mat4::IDENTITY);
  renderer_->addCommand(&bare.command);
  renderer_->render();
  EXPECT_TRUE(drawElementsCalls().empty()) << "alone it is dropped at the end";

  // Before a sprite: the sprite's indices point past the bare vertices, at its own.
  bare.command.init(0, red, spriteState(), kAlphaBlend, t, Mat4::IDENTITY);
  sprite.init(0, 0, 1, 1, red, spriteState());
  renderer_->addCommand(&bare.command);
  renderer_->addCommand(&sprite.command);
  renderer_->render();
  // If the bare command's vertices take places 0 to 3, the sprite's start at 4 and its indices
  // become 4, 5, 6, 7, 6, 5. Unshifted ones would light the bottom left quarter instead.
  EXPECT_EQ(std::vector<int>({6}), drawElementsCalls());
  EXPECT_EQ(255, pixel(12, 12).r);
  EXPECT_EQ(0, pixel(3, 3).a) << "the bare vertices are not drawn";
}

TEST_F(RendererGl, VisibilityWithoutTheDefaultCameraIsTrue) {
  EXPECT_TRUE(renderer_->checkVisibility(Mat4::IDENTITY, ge::Size(10, 10)));
  // Default camera: the projection is the identity, the visible area 0..100.
  struct DefaultCamera : ge::RenderCameras {
    bool visitingCameraDepth(const Mat4&, float*) const override { return false; }
    bool defaultCameraView(const ge::Vec3& world, ge::Vec2* point,
                           ge::Rect* visible) const override {
      *point = ge::Vec2(world.x, world.y);
      *visible = ge::Rect(0, 0, 100, 100);
      return true;
    }
  } camera;
  ge::setRenderCameras(&camera);
  Mat4 at;
  // The translation places a corner of the 10 x 10 box, so its centre lies 5 further on and may be
  // up to 5 outside the area, edges included. x = -15 gives -10, hidden; -10 gives -5, visible;
  // 100 gives 105, visible; 106 gives 111, hidden.
  static const struct { float x, y; bool visible; } cases[] = {
      {50, 50, true}, {-15, 50, false}, {-10, 50, true},  // centre -5 within the 5 margin
      {100, 100, true}, {106, 50, false},
  };
  for (const auto& c : cases) {
    Mat4::createTranslation(c.x, c.y, 0, &at);
    EXPECT_EQ(c.visible, renderer_->checkVisibility(at, ge::Size(10, 10))) << c.x << "," << c.y;
  }
  // Takes back the pointer to the local camera before it goes out of scope.
  ge::setRenderCameras(nullptr);
}

TEST_F(RendererGl, EmptyFrameDrawsNothingAndKeepsGLFlags) {
  // Culling is switched on so that an empty render which reset the GL flags would be noticed.
  ge::GL::setCullFace(true);
  renderer_->render();
  EXPECT_TRUE(drawElementsCalls().empty());
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  // Puts the flag back so that culling does not carry over into later tests.
  ge::GL::setCullFace(false);
}

TEST_F(RendererGl, ClearUsesTheClearColourAndLeavesDepthWritesOff) {
  renderer_->setClearColor(ge::Color4F(0, 0, 1, 1));
  renderer_->clear();
  EXPECT_EQ(255, pixel(5, 5).b);
  // Starts as the opposite of the expected value, so a query that wrote nothing would fail the
  // check.
  GLboolean depthWrite = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
  EXPECT_EQ(GL_FALSE, depthWrite);
}

}  // namespace
