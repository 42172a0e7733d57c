/*
 * Draws particles as camera-facing quads and checks the result at three levels: the vertex and
 * index data, the pixels in a real window, and the number of indexed draws. The fixture builds a
 * technique whose emitter places particles at listed points, puts it in a scene seen by one
 * perspective camera, and projects world points by hand to find the pixel to read. A technique has
 * to be started before an update or a frame emits its particles. The last test covers the model
 * renderer's reference count and its handling of a file that is not there.
 */
#include "engine/particle3d/Particle3DRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/particle3d/TestComponents.h"
#include "tests/engine/renderer/DrawFixture.h"

namespace {

using ge::Vec3;
using ge::Vec4;
using pstest::ListEmitter;

constexpr float kPi = 3.14159265358979f;

// A 320 x 240 window with a perspective camera (flag 2) at z = 6 looking at the origin.
class QuadRenderGl : public zxtest::DrawGlTest {
 protected:
  // Both the camera set-up and the hand projection read these two values, so changing them here
  // keeps the probes aligned with the picture.
  static constexpr float kEye = 6.0f;
  static constexpr float kFov = 60.0f;

  void SetUp() override {
    viewW = 320;
    viewH = 240;
    DrawGlTest::SetUp();
  }

  ge::Scene* sceneWith(ge::Node* node) {
    ge::Scene* scene = makeScene();
    // The cast keeps the aspect at 320 / 240 = 1.333; integer division would give 1 and stretch
    // the image.
    ge::Camera* camera = ge::Camera::createPerspective(kFov, float(viewW) / viewH, 1, 100);
    camera->setCameraFlag(2);
    camera->setPosition3D(Vec3(0, 0, kEye));
    camera->lookAt(Vec3(0, 0, 0));
    scene->addChild(camera);
    // The node and its children move from camera flag 1 to flag 2, so this camera draws them and
    // one with flag 1 does not.
    node->removeCameraMask(1, true);
    node->addCameraMask(2, true);
    scene->addChild(node);
    return scene;
  }

  // Window pixel of a world point, projected by hand.
  ge::Vec2 project(const Vec3& p) const {
    // This is the cotangent of half the field of view, about 1.732 for 60 degrees. The point (2,
    // 0, 0) has depth 6, so x becomes (1.299 * 2 / 6 + 1) * 160 = 229.3 and y stays at the centre,
    // 120.
    const float f = 1.0f / std::tan(kFov * kPi / 360.0f);
    const float aspect = float(viewW) / viewH;
    const float depth = kEye - p.z;
    return ge::Vec2((f / aspect * p.x / depth + 1) * 0.5f * viewW, (f * p.y / depth + 1) * 0.5f * viewH);
  }
  Pixel atPoint(const Vec3& p) const {
    const ge::Vec2 w = project(p);
    return at(static_cast<int>(w.x), static_cast<int>(w.y));
  }

  // A technique of quota particles drawn by a quad renderer; the first frame emits the
  // positions given, which then stay (no motion, long lives).
  ge::PSParticleSystem3D* technique(unsigned int quota, const std::vector<Vec3>& positions,
                                    const std::vector<Vec4>& colours, float size,
                                    ge::Particle3DQuadRender** renderOut) {
    // The count list has one entry, the number of positions, so the quota must be at least that
    // large for all of them to appear. The renderer handed back through renderOut is borrowed from
    // the technique, and a null renderOut is allowed.
    ge::PSParticleSystem3D* t = ge::PSParticleSystem3D::create();
    t->setParticleQuota(quota);
    ListEmitter* emitter = ListEmitter::create();
    emitter->counts = {static_cast<unsigned short>(positions.size())};
    emitter->positions = positions;
    emitter->colours = colours;
    emitter->size = size;
    emitter->ttl = 1000.0f;
    t->addEmitter(emitter);
    ge::Particle3DQuadRender* render = ge::Particle3DQuadRender::create();
    t->setRender(render);
    if (renderOut) *renderOut = render;
    return t;
  }
};

TEST_F(QuadRenderGl, BuffersFollowTheQuotaUploadsFollowTheLiveParticles) {
  ge::Particle3DQuadRender* render = nullptr;
  ge::PSParticleSystem3D* t = technique(10, {Vec3(-1, 0, 0), Vec3(0, 0, 0), Vec3(1, 0, 0)}, {}, 2.0f, &render);
  t->startParticleSystem();
  t->update(0.1f);
  ASSERT_EQ(3, t->getAliveParticleCount());
  // Calling render() directly, with no renderer and an identity transform, fills the buffers
  // without a frame or a scene.
  render->render(nullptr, ge::Mat4(), t);
  ASSERT_NE(nullptr, render->getVertexBuffer());
  // Buffers are sized by quota: 10 particles give 10 * 4 = 40 vertices and 10 * 6 = 60 indices.
  // The CPU arrays hold the 3 live ones only, 12 vertices and 18 indices.
  EXPECT_EQ(40, render->getVertexBuffer()->getVertexNumber());
  EXPECT_EQ(48, render->getVertexBuffer()->getSizePerVertex());
  EXPECT_EQ(60, render->getIndexBuffer()->getIndexNumber());
  EXPECT_EQ(12u, render->getVertices().size());
  EXPECT_EQ(18u, render->getIndices().size());
  // With no texture set, the renderer has to pick the program that uses colour alone.
  EXPECT_EQ(nullptr, render->getTexture());
  EXPECT_EQ(ge::GLProgramCache::getInstance()->getGLProgram("Shader3DParticleColor"),
            render->getGLProgramState()->getGLProgram());
  // Without a visiting camera the quad axes are x and y: width 2 and height 2 give corners
  // one unit away; the indices make two triangles per quad.
  const auto& v = render->getVertices();
  // Four vertices per particle make v[4] the first corner of the particle at the origin, and v[11]
  // the last corner of the one at x = 1, hence 1 + 1 = 2.
  EXPECT_EQ(Vec3(-1, -1, 0), v[4].position);
  EXPECT_EQ(Vec3(2, 1, 0), v[11].position);
  EXPECT_EQ(0.0f, v[4].u);
  EXPECT_EQ(1.0f, v[7].v);
  // The pattern 0, 1, 3, 0, 3, 2 is shifted by 4 for the second quad; both triangles share the
  // diagonal from its first corner to its last.
  const std::vector<unsigned short> second = {4, 5, 7, 4, 7, 6};
  EXPECT_EQ(second, std::vector<unsigned short>(render->getIndices().begin() + 6,
                                                 render->getIndices().begin() + 12));
  // Stopped, nothing is drawn until started again.
  render->notifyStop();
  EXPECT_FALSE(render->isVisible());
  render->notifyStart();
  EXPECT_TRUE(render->isVisible());
}

TEST_F(QuadRenderGl, ThreeQuadsCoverTheirProjectedPixelsWithOneDrawPerTechnique) {
  ge::PSParticleSystem3D* top = ge::PSParticleSystem3D::create();
  top->addChild(technique(8, {Vec3(-2, 0, 0), Vec3(0, 0, 0), Vec3(2, 0, 0)},
                          {Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1), Vec4(0, 0, 1, 1)}, 1.0f, nullptr));
  top->addChild(technique(8, {Vec3(-2, 1.5f, 0), Vec3(0, 1.5f, 0), Vec3(2, 1.5f, 0)},
                          {Vec4(1, 1, 0, 1)}, 0.5f, nullptr));
  top->startParticleSystem();
  ge::Scene* scene = sceneWith(top);
  showFrame(scene);
  if (HasFatalFailure()) return;

  // Size 1 reaches 0.5 from the centre, so 0.42 is inside and 0.6 outside. The upper row has size
  // 0.5 and ends at 2 + 0.25, so x = 2.35 is black.
  struct Probe {
    Vec3 point;
    int r, g, b;
  } probes[] = {
      {Vec3(-2, 0, 0), 255, 0, 0},      {Vec3(0, 0, 0), 0, 255, 0},     {Vec3(2, 0, 0), 0, 0, 255},
      {Vec3(0.42f, 0.42f, 0), 0, 255, 0}, {Vec3(-0.42f, -0.42f, 0), 0, 255, 0},
      {Vec3(0.6f, 0, 0), 0, 0, 0},      {Vec3(0, 0.6f, 0), 0, 0, 0},    {Vec3(-1, 0, 0), 0, 0, 0},
      {Vec3(2, 1.5f, 0), 255, 255, 0},  {Vec3(2.35f, 1.5f, 0), 0, 0, 0},
  };
  for (const Probe& p : probes) {
    const Pixel px = atPoint(p.point);
    EXPECT_NEAR(p.r, px.r, 3) << p.point.x << "," << p.point.y;
    EXPECT_NEAR(p.g, px.g, 3) << p.point.x << "," << p.point.y;
    EXPECT_NEAR(p.b, px.b, 3) << p.point.x << "," << p.point.y;
  }

  // One indexed draw per technique per frame, of 6 indices per live particle, on top of
  // what the scene draws without them.
  auto frameDraws = [this] {
    // The log is cleared just before one loop pass, so the returned copy holds the index counts of
    // that frame alone.
    zxtest::drawElementsCalls().clear();
    director->mainLoop();
    drainPool();
    return zxtest::drawElementsCalls();
  };
  std::vector<ge::PSParticleSystem3D*> techniques;
  for (ge::Node* child : top->getChildren()) techniques.push_back(static_cast<ge::PSParticleSystem3D*>(child));
  // A frame with both techniques disabled gives the baseline; each one then has to add a single
  // draw of 3 * 6 = 18 indices.
  for (ge::PSParticleSystem3D* t : techniques) t->setEnabled(false);
  std::vector<int> expected = frameDraws();
  for (ge::PSParticleSystem3D* t : techniques) t->setEnabled(true);
  expected.push_back(18);
  expected.push_back(18);
  std::vector<int> drawn = frameDraws();
  // Sorting makes the comparison independent of the order in which the draws were issued.
  std::sort(expected.begin(), expected.end());
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(expected, drawn);
}

// Corners are p - hr - hu, p + hr - hu, p - hr + hu and p + hr + hu, summed from the
// left, to the last bit, also along a rolled camera's axes.
TEST_F(QuadRenderGl, QuadCornersAreTheParticleLessOrPlusTheHalfAxesInThatOrder) {
  ge::Particle3DQuadRender* render = nullptr;
  const Vec3 p(0.3f, -0.7f, 0.1f);
  ge::PSParticleSystem3D* t = technique(2, {p}, {}, 1.3f, &render);
  t->startParticleSystem();
  ge::Scene* scene = sceneWith(t);
  ge::Camera* camera = nullptr;
  for (ge::Node* child : scene->getChildren())
    if (auto* c = dynamic_cast<ge::Camera*>(child)) camera = c;
  ASSERT_NE(nullptr, camera);
  // Rolling the camera by 0.5 radians turns its right and up axes away from x and y, so each half
  // axis has both an x and a y part.
  camera->lookAt(Vec3(0, 0, 0), Vec3(std::sin(0.5f), std::cos(0.5f), 0));
  showFrame(scene);
  if (HasFatalFailure()) return;
  ASSERT_EQ(4u, render->getVertices().size());
  const ge::Mat4 world = camera->getNodeToWorldTransform();
  // The first column of the camera's world matrix is its right axis and the second its up axis;
  // each is scaled to half the particle size.
  const Vec3 hr = Vec3(world.m[0], world.m[1], world.m[2]) * (1.3f * 0.5f);
  const Vec3 hu = Vec3(world.m[4], world.m[5], world.m[6]) * (1.3f * 0.5f);
  const Vec3 expected[4] = {p - hr - hu, p + hr - hu, p - hr + hu, p + hr + hu};
  bool orderShows = false;
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(expected[c], render->getVertices()[c].position) << "corner " << c;
    // The same corner is summed with the up axis first. Float addition is not associative, so the
    // last bits can differ; at least one corner must show that, or the exact comparison above
    // would prove nothing about order.
    const Vec3 other = c < 2 ? (p - hu) + (c == 0 ? -hr : hr) : (p + hu) + (c == 2 ? -hr : hr);
    orderShows = orderShows || !(other == expected[c]);
  }
  EXPECT_TRUE(orderShows) << "the case does not tell the two orders apart";
}

TEST_F(QuadRenderGl, ModelRendererBelongsToItsCallerAndRetriesAMissingModel) {
  ge::Particle3DModelRender* render = ge::Particle3DModelRender::create("no/such/model.obj");
  ASSERT_NE(nullptr, render);
  // Draining would drop an autoreleased reference, so the count of 1 that remains is the one this
  // test releases at the end.
  drainPool();
  EXPECT_EQ(1u, render->getReferenceCount()) << "the creation reference is the caller's";
  ge::PSParticleSystem3D* t = ge::PSParticleSystem3D::create();
  t->retain();
  t->setParticleQuota(2);
  render->render(nullptr, ge::Mat4(), t);
  render->render(nullptr, ge::Mat4(), t);
  EXPECT_TRUE(render->getModels().empty());
  t->release();
  render->release();
}

}  // namespace
