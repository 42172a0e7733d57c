// Geometry and bookkeeping of the scripted renderers, checked against values worked out by
// hand. A real window gives them their GL objects; nothing here looks at pixels.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "engine/2d/Node.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSBeamRender.h"
#include "engine/particle3d/ps/PSBillboardChain.h"
#include "engine/particle3d/ps/PSEntityRenders.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRendererTranslator.h"
#include "engine/particle3d/ps/PSRibbonTrailRender.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "engine/renderer/VertexIndexBuffer.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/particle3d/TestComponents.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSBillboardChain;
using ge::PSParticle3DQuadRender;
using ge::Vec2;
using ge::Vec3;
using ge::Vec4;
using pstest::ListEmitter;

constexpr float kRendPi = 3.14159265358979f;

// Compares component by component, so a failure names the axis that is off. The tolerance is
// absolute and suits coordinates of a few units; larger geometry needs a wider one passed in.
void expectNearVec(const Vec3& want, const Vec3& got, const std::string& what, float tol = 1e-5f) {
  EXPECT_NEAR(want.x, got.x, tol) << what;
  EXPECT_NEAR(want.y, got.y, tol) << what;
  EXPECT_NEAR(want.z, got.z, tol) << what;
}

// Tests build a system through technique(), drive it with startParticleSystem and update, then
// call the renderer's render directly and read back its vertices or counters. Whatever is put into
// held_ must carry one reference of its own, because TearDown releases each entry exactly once.
class RendererGeometryGl : public zxtest::DrawGlTest {
 protected:
  void TearDown() override {
    // Releases before the base teardown, so the systems are let go while the base fixture's set-up
    // is still in place.
    for (ge::Ref* r : held_) r->release();
    held_.clear();
    DrawGlTest::TearDown();
  }

  // A retained technique whose first frame emits one particle per position (no motion,
  // long lives), drawn by the renderer given.
  ge::PSParticleSystem3D* technique(unsigned int quota, const std::vector<Vec3>& positions, ge::PSRender* render,
                                    float size = 1.0f) {
    ge::PSParticleSystem3D* t = ge::PSParticleSystem3D::create();
    // This reference belongs to the fixture and is given back in TearDown. With it a test can
    // drain the pool or attach the system to a parent and still use the pointer to its end.
    t->retain();
    held_.push_back(t);
    t->setParticleQuota(quota);
    ListEmitter* emitter = ListEmitter::create();
    // One entry means one emitting frame, with as many particles as there are positions. The cast
    // limits a test to 65535 positions.
    emitter->counts = {static_cast<unsigned short>(positions.size())};
    emitter->positions = positions;
    emitter->size = size;
    // Far longer than the fractions of a second the tests simulate, so no particle expires unless
    // a test calls particleExpired itself.
    emitter->ttl = 1000.0f;
    t->addEmitter(emitter);
    t->setRender(render);
    return t;
  }
  std::vector<ge::Ref*> held_;
};

// ---- Billboards ----

struct QuadCase {
  const char* name;
  // Runs after the particle has been given its size and colour and just before the draw, so a case
  // may change the renderer, the particle or both.
  std::function<void(PSParticle3DQuadRender*, ge::PSParticle3D*)> setup;
  // Corners and texture coordinates share one order: lower left, lower right, upper left, upper
  // right, as seen before any turning.
  Vec3 corners[4];
  Vec2 uvs[4];
};

// Each case states the four corners as position ± right * width/2 ± up * height/2. With width 2
// and height 1 a swapped axis or a forgotten half shows in the numbers, for example (-1, -0.5, 0)
// for the first corner.
TEST_F(RendererGeometryGl, BillboardCornersAndTextureCoordinates) {
  // One particle at the origin, width 2 and height 1; no visiting camera, so right is x,
  // up is y and backward is z.
  const QuadCase cases[] = {
      {"centre", [](PSParticle3DQuadRender*, ge::PSParticle3D*) {},
       {Vec3(-1, -0.5f, 0), Vec3(1, -0.5f, 0), Vec3(-1, 0.5f, 0), Vec3(1, 0.5f, 0)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"top left origin", [](PSParticle3DQuadRender* r, ge::PSParticle3D*) { r->origin = PSParticle3DQuadRender::TOP_LEFT; },
       {Vec3(0, -1, 0), Vec3(2, -1, 0), Vec3(0, 0, 0), Vec3(2, 0, 0)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"texture turned a quarter", [](PSParticle3DQuadRender*, ge::PSParticle3D* p) { p->textureRotation = kRendPi / 2; },
       {Vec3(-1, -0.5f, 0), Vec3(1, -0.5f, 0), Vec3(-1, 0.5f, 0), Vec3(1, 0.5f, 0)},
       {Vec2(0, 1), Vec2(0, 0), Vec2(1, 1), Vec2(1, 0)}},
      {"quad turned a quarter",
       [](PSParticle3DQuadRender* r, ge::PSParticle3D* p) {
         // With VERTEX the same textureRotation field turns the corners and leaves the texture
         // coordinates alone. A quarter turn takes (x, y) to (y, -x), so the corner (-1, -0.5)
         // lands on (-0.5, 1).
         r->rotationType = PSParticle3DQuadRender::VERTEX;
         p->textureRotation = kRendPi / 2;
       },
       {Vec3(-0.5f, 1, 0), Vec3(-0.5f, -1, 0), Vec3(0.5f, 1, 0), Vec3(0.5f, -1, 0)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"oriented self along y",
       [](PSParticle3DQuadRender* r, ge::PSParticle3D* p) {
         r->setBillboardType(PSParticle3DQuadRender::ORIENTED_SELF);
         // The length of 3 must not stretch the quad. Up is the normalized direction (0, 1, 0),
         // which gives the same corners as the centred case.
         p->direction = Vec3(0, 3, 0);
       },
       {Vec3(-1, -0.5f, 0), Vec3(1, -0.5f, 0), Vec3(-1, 0.5f, 0), Vec3(1, 0.5f, 0)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"oriented self without direction",
       [](PSParticle3DQuadRender* r, ge::PSParticle3D* p) {
         r->setBillboardType(PSParticle3DQuadRender::ORIENTED_SELF);
         // With no direction there is no axis to build the quad on, so all four corners collapse
         // onto the particle. The vertices and the six indices are still written, which keeps
         // later quads at their places in the buffer.
         p->direction = Vec3(0, 0, 0);
       },
       {Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0), Vec3(0, 0, 0)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"oriented shape: up from the orientation's axis part",
       [](PSParticle3DQuadRender* r, ge::PSParticle3D* p) {
         r->setBillboardType(PSParticle3DQuadRender::ORIENTED_SHAPE);
         // The axis part (0.6, 0, 0) is normalized to x before use. With right and up both along x
         // the first corner is -1 - 0.5 = -1.5 and the last 1 + 0.5 = 1.5, so the quad is flat.
         p->orientation = ge::Quaternion(0.6f, 0, 0, 0.8f);
       },
       // right = y x z = x, up = x: both along x.
       {Vec3(-1.5f, 0, 0), Vec3(0.5f, 0, 0), Vec3(-0.5f, 0, 0), Vec3(1.5f, 0, 0)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"perpendicular to its own direction x",
       [](PSParticle3DQuadRender* r, ge::PSParticle3D* p) {
         r->setBillboardType(PSParticle3DQuadRender::PERPENDICULAR_SELF);
         // The length of 4 drops out by normalizing. Right is -z, so the left-hand corners, at
         // minus one times right, have z = +1.
         p->direction = Vec3(4, 0, 0);
       },
       // right = y x x = -z, up = x x -z = y.
       {Vec3(0, -0.5f, 1), Vec3(0, -0.5f, -1), Vec3(0, 0.5f, 1), Vec3(0, 0.5f, -1)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
      {"perpendicular to x",
       [](PSParticle3DQuadRender* r, ge::PSParticle3D*) {
         r->setBillboardType(PSParticle3DQuadRender::PERPENDICULAR_COMMON);
         // Here the axis comes from the renderer and is shared by its particles; the particle's
         // own direction is not set by this case.
         r->commonDirection = Vec3(1, 0, 0);
       },
       // right = y x (1, 0, 0) = (0, 0, -1), up = y.
       {Vec3(0, -0.5f, 1), Vec3(0, -0.5f, -1), Vec3(0, 0.5f, 1), Vec3(0, 0.5f, -1)},
       {Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)}},
  };
  for (const QuadCase& c : cases) {
    // A fresh renderer and system for each case, since the setups change the type, origin and
    // rotation mode and would otherwise carry over into the next one.
    PSParticle3DQuadRender* render = PSParticle3DQuadRender::create();
    ge::PSParticleSystem3D* t = technique(4, {Vec3(0, 0, 0)}, render);
    t->startParticleSystem();
    t->update(0.01f);
    // Fatal on purpose: front() on an empty active list is undefined.
    ASSERT_EQ(1, t->getAliveParticleCount());
    auto* p = static_cast<ge::PSParticle3D*>(t->getParticlePool().getActiveList().front());
    p->width = 2.0f;
    p->height = 1.0f;
    p->color = Vec4(0.25f, 0.5f, 0.75f, 1.0f);
    c.setup(render, p);
    // The identity transform and the particle at the origin make the vertices read as plain
    // offsets from the particle.
    render->render(nullptr, ge::Mat4(), t);
    const auto& v = render->getVertices();
    ASSERT_EQ(4u, v.size()) << c.name;
    for (int k = 0; k < 4; ++k) {
      expectNearVec(c.corners[k], v[k].position, std::string(c.name) + " corner " + std::to_string(k));
      EXPECT_NEAR(c.uvs[k].x, v[k].uv.x, 1e-5f) << c.name << " u " << k;
      EXPECT_NEAR(c.uvs[k].y, v[k].uv.y, 1e-5f) << c.name << " v " << k;
      // Exact comparison works because 0.5 has an exact float form and the colour is expected to
      // reach the vertex unchanged.
      EXPECT_EQ(0.5f, v[k].color.y) << c.name;
    }
    // Two triangles of three indices for the one live quad, although the quota is 4.
    EXPECT_EQ(6u, render->getDrawnIndexCount()) << c.name;
  }
}

// Frames count along the top row first. In a 2 x 2 atlas frame 0 is the upper left cell, with u
// from 0 to 0.5 and v from 0.5 to 1, and frame 2 lies directly below it.
TEST_F(RendererGeometryGl, BillboardIndicesAndTheAtlasCells) {
  PSParticle3DQuadRender* render = PSParticle3DQuadRender::create();
  render->setTextureCoordsRows(2);
  render->setTextureCoordsColumns(2);
  EXPECT_EQ(4, render->getNumTextureCoords());
  ge::PSParticleSystem3D* t = technique(8, {Vec3(), Vec3(), Vec3(), Vec3()}, render);
  t->startParticleSystem();
  t->update(0.01f);
  ASSERT_EQ(4, t->getAliveParticleCount());
  // Frames are handed out in active list order, the order in which the quads are written, so
  // particle k has frame k and owns vertices 4k to 4k + 3.
  unsigned short frame = 0;
  std::vector<ge::PSParticle3D*> particles;
  for (ge::Particle3D* p : t->getParticlePool().getActiveList()) {
    particles.push_back(static_cast<ge::PSParticle3D*>(p));
    particles.back()->textureFrame = frame++;
  }
  render->render(nullptr, ge::Mat4(), t);
  const struct {
    Vec2 lb, rt;
  } cells[] = {{Vec2(0, 0.5f), Vec2(0.5f, 1)}, {Vec2(0.5f, 0.5f), Vec2(1, 1)}, {Vec2(0, 0), Vec2(0.5f, 0.5f)},
               {Vec2(0.5f, 0), Vec2(1, 0.5f)}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cells[k].lb, particles[k]->uvLeftBottom) << "frame " << k;
    EXPECT_EQ(cells[k].rt, particles[k]->uvRightTop) << "frame " << k;
    // Vertex 4k is the lower left corner and 4k + 3 the upper right, so these two pin down the
    // cell's opposite ends in the vertex data as well as in the particle.
    EXPECT_EQ(cells[k].lb.x, render->getVertices()[4 * k].uv.x);
    EXPECT_EQ(cells[k].rt.y, render->getVertices()[4 * k + 3].uv.y);
  }
  // Four live quads of six indices. The buffers below are sized by the quota of 8 instead: 8 * 6 =
  // 48 indices and 8 * 4 = 32 vertices.
  EXPECT_EQ(24u, render->getDrawnIndexCount());
  ASSERT_NE(nullptr, render->getIndexBuffer());
  EXPECT_EQ(48, render->getIndexBuffer()->getIndexNumber());
  EXPECT_EQ(32, render->getVertexBuffer()->getVertexNumber());

  // A count of 0 leaves the atlas as it was.
  render->setTextureCoordsColumns(0);
  render->setTextureCoordsRows(0);
  EXPECT_EQ(2, render->getTextureCoordsColumns());
  EXPECT_EQ(2, render->getTextureCoordsRows());
}

// The renderer has two sets of state: its own depth flags and the draw state block used for
// drawing. Depth goes into the block at initialization, blending at each draw, and culling
// whenever the billboard type is set.
TEST_F(RendererGeometryGl, BillboardCullingFollowsTheTypeAndTheDrawnBlockKeepsItsStartDepth) {
  PSParticle3DQuadRender* render = PSParticle3DQuadRender::create();
  EXPECT_TRUE(render->getDrawStateBlock()->getCullFace());
  render->setBillboardType(PSParticle3DQuadRender::PERPENDICULAR_SELF);
  // A quad perpendicular to a direction does not turn towards the camera and may show its back, so
  // culling has to be off for both perpendicular types.
  EXPECT_FALSE(render->getDrawStateBlock()->getCullFace());
  render->setBillboardType(PSParticle3DQuadRender::PERPENDICULAR_COMMON);
  EXPECT_FALSE(render->getDrawStateBlock()->getCullFace());
  // Going back to a type that faces the viewer must switch culling on again; the setter writes the
  // flag in both directions.
  render->setBillboardType(PSParticle3DQuadRender::ORIENTED_COMMON);
  EXPECT_TRUE(render->getDrawStateBlock()->getCullFace());

  ge::PSParticleSystem3D* t = technique(2, {Vec3()}, render);
  t->setBlendFunc({GL_ONE, GL_ONE});
  t->startParticleSystem();
  t->update(0.01f);
  // Depth flags set after initRender reach the base renderer only; the blend comes from
  // the technique at every draw.
  render->setDepthTest(false);
  render->setDepthWrite(true);
  render->render(nullptr, ge::Mat4(), t);
  EXPECT_FALSE(render->isDepthTest());
  EXPECT_TRUE(render->isDepthWrite());
  // The block still has depth testing on and depth writing off, the reverse of what the two
  // setters above asked for.
  EXPECT_TRUE(render->getDrawStateBlock()->getDepthTest());
  EXPECT_FALSE(render->getDrawStateBlock()->getDepthWrite());
  EXPECT_EQ(unsigned(GL_ONE), render->getDrawStateBlock()->getBlendDst());
}

// clone returns the base type, so the casts check that the copy is of the same kind, and the
// getters check that it took the settings over. The values chosen differ from the defaults
// wherever a lost copy would otherwise go unseen.
TEST_F(RendererGeometryGl, ClonesKeepTheirKindsSettings) {
  PSParticle3DQuadRender* quad = PSParticle3DQuadRender::create();
  quad->setBillboardType(PSParticle3DQuadRender::ORIENTED_SELF);
  quad->origin = PSParticle3DQuadRender::BOTTOM_RIGHT;
  quad->setTextureCoordsColumns(4);
  quad->commonUpVector = Vec3(1, 0, 0);
  quad->renderType = "Billboard";
  quad->setDepthWrite(true);
  auto* q = dynamic_cast<PSParticle3DQuadRender*>(quad->clone());
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(PSParticle3DQuadRender::ORIENTED_SELF, q->getBillboardType());
  EXPECT_EQ(PSParticle3DQuadRender::BOTTOM_RIGHT, q->origin);
  EXPECT_EQ(4, q->getTextureCoordsColumns());
  EXPECT_EQ(Vec3(1, 0, 0), q->commonUpVector);
  EXPECT_EQ("Billboard", q->renderType);
  EXPECT_TRUE(q->isDepthWrite());

  ge::PSBeamRender* beam = ge::PSBeamRender::create("beam.png");
  beam->setNumberOfSegments(7);
  beam->setJump(true);
  beam->setUseVertexColours(true);
  auto* b = dynamic_cast<ge::PSBeamRender*>(beam->clone());
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(7u, b->getNumberOfSegments());
  EXPECT_TRUE(b->getJump());
  EXPECT_TRUE(b->getUseVertexColours());
  EXPECT_EQ("beam.png", b->getTextureFile());

  ge::PSRibbonTrailRender* trail = ge::PSRibbonTrailRender::create();
  trail->setMaxChainElements(4);
  trail->setColourChange(Vec4(0, 0, 0, 1));
  auto* r = dynamic_cast<ge::PSRibbonTrailRender*>(trail->clone());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(4u, r->getMaxChainElements());
  EXPECT_EQ(Vec4(0, 0, 0, 1), r->getColourChange());
  // The length was not set above, so this is the default coming through the clone.
  EXPECT_EQ(400.0f, r->getTrailLength());

  ge::PSParticle3DModelRender* model = ge::PSParticle3DModelRender::create("m.g3b", "t.png");
  auto* m = dynamic_cast<ge::PSParticle3DModelRender*>(model->clone());
  ASSERT_NE(nullptr, m);
  EXPECT_EQ("m.g3b", m->getModelFile());
  EXPECT_EQ("t.png", m->getModelTextureFile());
  // Draining would destroy anything whose only reference is the pool's. Both objects must come
  // through with a count of exactly 1, and that one is the caller's to release below.
  drainPool();  // neither the model renderer nor its clone is the pool's
  EXPECT_EQ(1u, model->getReferenceCount());
  EXPECT_EQ(1u, m->getReferenceCount());
  model->release();
  m->release();
  EXPECT_NE(nullptr, dynamic_cast<ge::PSSphereRender*>(ge::PSSphereRender::create()->clone()));
  EXPECT_NE(nullptr, dynamic_cast<ge::PSParticle3DBoxRender*>(ge::PSParticle3DBoxRender::create()->clone()));
}

// ---- Boxes and spheres ----

TEST_F(RendererGeometryGl, ThreeBoxesGive24VerticesAnd108Indices) {
  ge::PSParticle3DBoxRender* render = ge::PSParticle3DBoxRender::create();
  // The quota of 5 exceeds the three particles, so live counts and quota-sized data can be told
  // apart. The front particle is the first position, (1, 2, 3).
  ge::PSParticleSystem3D* t = technique(5, {Vec3(1, 2, 3), Vec3(), Vec3()}, render);
  t->startParticleSystem();
  t->update(0.01f);
  auto* p = static_cast<ge::PSParticle3D*>(t->getParticlePool().getActiveList().front());
  p->width = 2;
  p->height = 4;
  p->depth = 6;
  render->render(nullptr, ge::Mat4(), t);
  EXPECT_EQ(108u, render->getDrawnIndexCount());
  // The index data covers the whole quota, written once.
  ASSERT_EQ(180u, render->getIndices().size());
  // A box has 8 vertices and 36 indices, so box 1 starts at index 36 and vertex 8. Its first face
  // is the pattern 0, 2, 3, 0, 1, 2 moved up by 8.
  const std::vector<unsigned short> second(render->getIndices().begin() + 36, render->getIndices().begin() + 42);
  EXPECT_EQ((std::vector<unsigned short>{8, 10, 11, 8, 9, 10}), second);
  // Box 4 starts at vertex 4 * 8 = 32, and 179 is the last of 5 * 36 indices.
  EXPECT_EQ(33, render->getIndices()[179]);  // the last of box 4: b + 1
  // The centre is (1, 2, 3) and the half sizes are also (1, 2, 3). Corner 0 takes minus x, minus y
  // and plus z, giving (0, 0, 6); corner 7 is the opposite one, (2, 4, 0).
  expectNearVec(Vec3(0, 0, 6), render->getVertices()[0].position, "box corner 0");
  expectNearVec(Vec3(2, 4, 0), render->getVertices()[7].position, "box corner 7");
  EXPECT_NEAR(0.75f, render->getVertices()[0].uv.y, 1e-6f);

  // A quota past what 16-bit indices address stops at that many boxes.
  ge::PSParticle3DBoxRender* big = ge::PSParticle3DBoxRender::create();
  big->buildIndices(ge::ParticleSystem3D::kMaxParticleQuota);
  EXPECT_EQ(size_t(ge::PSParticle3DBoxRender::kMaxBoxes) * 36, big->getIndices().size());
  unsigned short highest = 0;
  for (unsigned short i : big->getIndices()) highest = std::max(highest, i);
  // The last box uses the whole 16-bit range: 65536 vertices at 8 a box make 8192 boxes, the last
  // vertex being 8191 * 8 + 7 = 65535. One box more would wrap to the first vertices.
  EXPECT_EQ(65535, highest);
}

// The size of 3 is a diameter, so each vertex must lie 1.5 from its particle. 289 is 17 * 17 grid
// vertices, and 1632 is 272 quads of six indices.
TEST_F(RendererGeometryGl, ASphereHas289VerticesAnd1632IndicesOnItsSurface) {
  ge::PSSphereRender* render = ge::PSSphereRender::create();
  ge::PSParticleSystem3D* t = technique(3, {Vec3(1, 1, 1), Vec3(-4, 0, 0)}, render, 3.0f);
  t->startParticleSystem();
  t->update(0.01f);
  render->render(nullptr, ge::Mat4(), t);
  EXPECT_EQ(289u, render->verticesPerSphere());
  EXPECT_EQ(1632u, render->indicesPerSphere());
  EXPECT_EQ(2u * 1632u, render->getDrawnIndexCount());
  ASSERT_NE(nullptr, render->getIndexBuffer());
  // Indices are 32 bits wide because 289 vertices a sphere leave the 16-bit range after 226
  // spheres (226 * 289 = 65314).
  EXPECT_EQ(4, render->getIndexBuffer()->getSizePerIndex());
  EXPECT_EQ(3 * 1632, render->getIndexBuffer()->getIndexNumber());
  for (size_t j = 0; j < 289; ++j) {
    // The first 289 vertices belong to the first particle and the next 289 to the second, so the
    // two spheres are checked side by side in one loop.
    const Vec3 d = render->getVertices()[j].position - Vec3(1, 1, 1);
    ASSERT_NEAR(1.5f, d.length(), 1e-4f) << j;
    const Vec3 e = render->getVertices()[289 + j].position - Vec3(-4, 0, 0);
    ASSERT_NEAR(1.5f, e.length(), 1e-4f) << j;
  }
  // Every index of every slot names a vertex of that slot.
  const auto& idx = render->getSphereIndices();
  // Integer division gives the slot from either side: index 1632 opens slot 1 and must name a
  // vertex from 289 to 577. An index that missed its slot's offset would tie two spheres together.
  for (size_t k = 0; k < idx.size(); ++k) ASSERT_EQ(k / 1632, idx[k] / 289) << k;
  // Poles and texture coordinates of the first ring.
  expectNearVec(Vec3(1, 2.5f, 1), render->getVertices()[0].position, "north pole");
  EXPECT_NEAR(1.0f, render->getVertices()[0].uv.y, 1e-6f);
}

// ---- Billboard chain ----

PSBillboardChain::Element chainElement(float x, float width = 1.0f) {
  // x serves as both the position and the texture coordinate, so a test can recognize an element
  // by either. The colour is red so that it stands out from the default white of the vertices.
  return PSBillboardChain::Element(Vec3(x, 0, 0), width, x, Vec4(1, 0, 0, 1), ge::Quaternion());
}

// Each chain is a ring filled downwards: a new element goes into the slot before the head, and
// element i is read i slots after the head, wrapping at the end.
TEST_F(RendererGeometryGl, ChainRingBuffer) {
  PSBillboardChain chain("c", "", 4, 2, true, true, true);
  // A reference into the chain, so the checks below see head and tail move without fetching the
  // segment again.
  const auto& seg = chain.getSegment(1);
  EXPECT_EQ(PSBillboardChain::SEGMENT_EMPTY, seg.head);
  chain.addElement(1, chainElement(0));
  // The first element goes into the last slot, 4 - 1 = 3, and is head and tail at once.
  EXPECT_EQ(3u, seg.head);
  EXPECT_EQ(3u, seg.tail);
  EXPECT_EQ(1u, chain.getElementCount(1));
  for (int k = 1; k <= 4; ++k) chain.addElement(1, chainElement(float(k)));
  // Five added into four slots: the oldest (0) is gone, newest first.
  EXPECT_EQ(4u, chain.getElementCount(1));
  // Elements 1, 2 and 3 fill slots 2, 1 and 0. Element 4 wraps to slot 3, overwriting 0 and
  // pushing the tail to slot 2. Reading from the head gives 4, 3, 2, 1.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(4.0f - i, chain.getElement(1, i).position.x) << i;
  chain.removeTailElement(1);
  EXPECT_EQ(3u, chain.getElementCount(1));
  EXPECT_EQ(2.0f, chain.getElement(1, 2).position.x);
  chain.clearChain(1);
  EXPECT_EQ(0u, chain.getElementCount(1));
  // Removing from an empty chain must leave it empty and not move the tail.
  chain.removeTailElement(1);
  EXPECT_EQ(PSBillboardChain::SEGMENT_EMPTY, seg.head);
  chain.addElement(1, chainElement(7));
  chain.removeTailElement(1);
  // Taking away the only element must restore the empty mark; otherwise head equal to tail would
  // still count as one element.
  EXPECT_EQ(PSBillboardChain::SEGMENT_EMPTY, seg.head);
  // The two chains share storage but not state: the work on chain 1 has left chain 0 empty.
  EXPECT_EQ(0u, chain.getElementCount(0));
  // Chain indices out of range are ignored.
  chain.addElement(2, chainElement(1));
  // Reading a chain that does not exist still returns an element, one of width 0.
  EXPECT_EQ(0.0f, chain.getElement(9, 0).width);
  // On an empty chain the slots count from head SEGMENT_EMPTY, wrapped: element 1 is slot
  // 0, which the first element added (in slot 3) sees as its next one.
  chain.updateElement(0, 1, chainElement(9));
  EXPECT_EQ(9.0f, chain.getElement(0, 1).position.x);
  chain.addElement(0, chainElement(5));
  EXPECT_EQ(5.0f, chain.getElement(0, 0).position.x);
  EXPECT_EQ(9.0f, chain.getElement(0, 1).position.x);
}

TEST_F(RendererGeometryGl, ChainVerticesAndIndices) {
  PSBillboardChain chain("c", "", 3, 2, true, false, true);
  // A single element draws nothing.
  chain.addElement(0, chainElement(0, 2));
  // Triangles join neighbouring elements, so the first one appears only with the second element.
  chain.updateIndices();
  EXPECT_EQ(0u, chain.getWrittenIndexCount());
  // Camera on +z: a chain along x gets its width along y.
  chain.addElement(0, chainElement(1, 2));
  chain.addElement(0, chainElement(2, 2));
  ge::Mat4 camera;
  // Element 14 is the z translation of a column-major matrix, which puts the eye at (0, 0, 10).
  camera.m[14] = 10.0f;
  chain.updateVertices(camera);
  chain.updateIndices();
  ASSERT_EQ(12u, chain.getWrittenIndexCount());
  // Head in slot 0 (x = 2), then slot 1 (x = 1), then the tail in slot 2 (x = 0).
  const std::vector<unsigned short> want = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
  EXPECT_EQ(want, std::vector<unsigned short>(chain.getIndices().begin(), chain.getIndices().begin() + 12));
  const auto& v = chain.getVertices();
  // Tangent at the head is next - head = -x; offset = normalize(-x cross +z) = +y.
  expectNearVec(Vec3(2, -1, 0), v[0].position, "head low");
  // A width of 2 puts the two vertices one unit to either side of the element.
  expectNearVec(Vec3(2, 1, 0), v[1].position, "head high");
  // TCD_U with the range (0, 1): (texCoord, 0) and (texCoord, 1).
  EXPECT_EQ(Vec2(2, 0), v[0].uv);
  EXPECT_EQ(Vec2(2, 1), v[1].uv);
  // Without vertex colours every vertex stays white.
  EXPECT_EQ(Vec4(1, 1, 1, 1), v[0].colour);
  EXPECT_EQ(Vec4(1, 1, 1, 1), v[5].colour);
}

// Elements times chains times six must stay within 65536, whatever is asked for. The cases cover a
// product that fits (60000), one far beyond it, many chains, one very long chain, and zero
// elements, which must still leave at least one.
TEST_F(RendererGeometryGl, ChainCountsStayWithinSixteenBitIndices) {
  const struct {
    size_t elements, chains;
  } cases[] = {{10, 1000}, {100000, 1000}, {20, 16383}, {65536, 1}, {0, 5}};
  for (const auto& c : cases) {
    PSBillboardChain chain("c", "", 20, 1, true, true, true);
    chain.setChainCount(c.chains);
    chain.setMaxElements(c.elements);
    EXPECT_LE(6 * chain.getMaxElements() * chain.getChainCount(), 65536u) << c.elements << " x " << c.chains;
    EXPECT_GE(chain.getMaxElements(), 1u);
    // Adds one element more than a ring holds, so each ring has wrapped before the indices are
    // built.
    for (size_t i = 0; i < chain.getChainCount(); ++i)
      for (size_t k = 0; k < chain.getMaxElements() + 1; ++k) chain.addElement(i, chainElement(float(k)));
    chain.updateVertices(ge::Mat4());
    chain.updateIndices();
    // An index at or past the vertex count would make the draw read outside the vertex data.
    for (size_t k = 0; k < chain.getWrittenIndexCount(); ++k)
      ASSERT_LT(chain.getIndices()[k], chain.getVertices().size()) << c.elements << " x " << c.chains;
  }
  PSBillboardChain fits("c", "", 20, 1, true, true, true);
  // 1000 chains with the initial 20 elements would need 120000 indices, and only the next call
  // brings that down to 60000. The checks below require that this passing state does not cut the
  // chain count for good.
  fits.setChainCount(1000);
  fits.setMaxElements(10);
  EXPECT_EQ(1000u, fits.getChainCount());
  EXPECT_EQ(10u, fits.getMaxElements());
}

// ---- Ribbon trail ----

TEST_F(RendererGeometryGl, RibbonTrailHandsOutChainsInOrder) {
  // Ten elements a chain and three chains, one fewer than the nodes used here, so the last node
  // finds none free.
  ge::PSRibbonTrail trail("t", "", 10, 3, true, true);
  ge::Node* nodes[4];
  for (ge::Node*& n : nodes) {
    n = ge::Node::create();
    n->retain();
  }
  for (int i = 0; i < 3; ++i) trail.trackNode(nodes[i]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(size_t(i), trail.getChainIndexOfNode(nodes[i]));
  // No free chain: nothing happens.
  trail.trackNode(nodes[3]);
  // SEGMENT_EMPTY also stands for a node without a chain. Check for it before using the result as
  // a chain index.
  EXPECT_EQ(PSBillboardChain::SEGMENT_EMPTY, trail.getChainIndexOfNode(nodes[3]));
  trail.untrackNode(nodes[1]);
  EXPECT_EQ(0u, trail.getElementCount(1));
  trail.trackNode(nodes[3]);
  // The chain given up by node 1 goes to the next node tracked, while the chains of the other
  // nodes stay as they were.
  EXPECT_EQ(1u, trail.getChainIndexOfNode(nodes[3]));
  EXPECT_EQ(2u, trail.getElementCount(1)) << "a new trail starts with two elements";
  for (ge::Node* n : nodes) n->release();
}

// The head sits at the node and the elements behind it are pinned one segment length apart. An
// update moves the head and, for each full segment covered, leaves a pin and starts a new head.
TEST_F(RendererGeometryGl, RibbonTrailAddsOneElementPerSegmentLength) {
  ge::PSRibbonTrail trail("t", "", 10, 1, true, true);
  trail.setTrailLength(10.0f);  // segments of 1
  ge::Node* node = ge::Node::create();
  node->retain();
  trail.trackNode(node);
  ASSERT_EQ(2u, trail.getElementCount(0));
  node->setPosition3D(Vec3(0.5f, 0, 0));
  // Half a segment is too short for a new pin, so only the head moves and the count stays at 2.
  trail.updateTrail(0, node);
  EXPECT_EQ(2u, trail.getElementCount(0));
  EXPECT_EQ(0.5f, trail.getElement(0, 0).position.x) << "the head follows the node";
  // 2.5 segments from the element behind the head: pins at 1 and 2, the head at 2.5.
  node->setPosition3D(Vec3(2.5f, 0, 0));
  trail.updateTrail(0, node);
  ASSERT_EQ(4u, trail.getElementCount(0));
  EXPECT_NEAR(2.5f, trail.getElement(0, 0).position.x, 1e-5f);
  EXPECT_NEAR(2.0f, trail.getElement(0, 1).position.x, 1e-5f);
  EXPECT_NEAR(1.0f, trail.getElement(0, 2).position.x, 1e-5f);
  EXPECT_NEAR(0.0f, trail.getElement(0, 3).position.x, 1e-5f);
  // A jump far beyond the trail ends (the ring is full) and the trail keeps about its length.
  node->setPosition3D(Vec3(1e6f, 0, 0));
  trail.updateTrail(0, node);
  // The ring holds 10 elements, so the million segments between the old and the new position
  // cannot all be laid; the head must still end exactly on the node.
  EXPECT_EQ(10u, trail.getElementCount(0));
  EXPECT_EQ(1e6f, trail.getElement(0, 0).position.x);
  // Far from the origin a segment length no longer moves a pin: no endless loop either.
  node->setPosition3D(Vec3(1e9f, 0, 0));
  trail.resetTrail(0, node);
  // 1024 is a multiple of that spacing, so the position is exact and can be compared with
  // equality.
  node->setPosition3D(Vec3(1e9f + 1024.0f, 0, 0));
  trail.updateTrail(0, node);
  EXPECT_EQ(1e9f + 1024.0f, trail.getElement(0, 0).position.x);
  // A zero trail length makes no endless loop.
  trail.setTrailLength(0.0f);
  node->setPosition3D(Vec3(5, 5, 5));
  trail.updateTrail(0, node);
  EXPECT_EQ(Vec3(5, 5, 5), trail.getElement(0, 0).position);
  node->release();
}

// One fade clock for every trail: looked at before each call's time is added, past half a
// second it fades by that call's time. With dt 0.1: the 7th call fades, then every 6th.
TEST_F(RendererGeometryGl, RibbonTrailsFadeByACallsTimeOnASharedHalfSecondClock) {
  // The clock is shared by all trails and outlives them. It is set to zero here, and again at the
  // end, so that neither this test nor a later one starts part way through a period.
  ge::PSRibbonTrail::TEST_resetFadeClock();
  auto trailWithFade = [](ge::Node* node) {
    auto* t = new ge::PSRibbonTrail("t", "", 10, 1, true, true);
    // The width has to be set before trackNode, since the first elements are created there and
    // take the initial width.
    t->setInitialWidth(0, 10.0f);
    t->setWidthChange(0, 4.0f);
    t->setColourChange(0, 0, 0, 0, 0.25f);
    t->trackNode(node);
    return std::unique_ptr<ge::PSRibbonTrail>(t);
  };
  ge::Node* node = ge::Node::create();
  node->retain();
  std::unique_ptr<ge::PSRibbonTrail> trail = trailWithFade(node);
  std::vector<int> fades;
  for (int call = 1; call <= 19; ++call) {
    // Element 1 is the one behind the head. The node stands still and no element is added, so a
    // change of width here can only come from fading.
    const float before = trail->getElement(0, 1).width;
    trail->frameUpdate(0.1f);
    const float after = trail->getElement(0, 1).width;
    if (after != before) {
      fades.push_back(call);
      EXPECT_NEAR(0.4f, before - after, 1e-5f) << "call " << call;  // 4 per second x 0.1
    }
  }
  // Call 7 finds the clock at 0.6, call 6 having found 0.5, which is not past the limit. It fades,
  // restarts the clock and adds its 0.1, so the clock is at 0.6 again when call 13 looks.
  EXPECT_EQ((std::vector<int>{7, 13, 19}), fades);
  // Each fade takes 0.25 * 0.1 = 0.025 from the alpha, and there were three.
  EXPECT_NEAR(1.0f - 3 * 0.025f, trail->getElement(0, 1).colour.w, 1e-5f);

  // A second trail advances the same clock.
  ge::PSRibbonTrail::TEST_resetFadeClock();
  ge::Node* other = ge::Node::create();
  other->retain();
  std::unique_ptr<ge::PSRibbonTrail> second = trailWithFade(other);
  for (int call = 0; call < 3; ++call) {
    trail->frameUpdate(0.1f);
    second->frameUpdate(0.1f);
  }
  // Six calls of 0.1 between the two trails. The last one looked at 0.5, so nothing has restarted
  // the clock yet.
  EXPECT_NEAR(0.6f, ge::PSRibbonTrail::getFadeClock(), 1e-5f);

  // Never below 0, never out of [0, 1].
  for (int call = 0; call < 400; ++call) second->frameUpdate(0.1f);
  const PSBillboardChain::Element gone = second->getElement(0, 1);
  EXPECT_EQ(0.0f, gone.width);
  EXPECT_EQ(0.0f, gone.colour.w);
  // Red has a change of 0 and keeps its full value while the alpha runs out.
  EXPECT_EQ(1.0f, gone.colour.x);
  // The trails are destroyed before the references to the nodes they track are given up.
  trail.reset();
  second.reset();
  node->release();
  other->release();
  ge::PSRibbonTrail::TEST_resetFadeClock();
}

// ---- Beam ----

TEST_F(RendererGeometryGl, BeamTargetsLieOnThirdsAndGlideByTheElapsedFraction) {
  ge::PSBeamRender* beam = ge::PSBeamRender::create();
  // Two segments place the inner points at 1/3 and 2/3 of the way from the system to the particle
  // at x = 3, which gives x = 1 and x = 2.
  beam->setNumberOfSegments(2);
  // Deviation would scatter the points around those places; 0 makes them exact.
  beam->setDeviation(0.0f);
  beam->setJump(true);
  ge::PSParticleSystem3D* t = technique(4, {Vec3(3, 0, 0)}, beam);
  t->startParticleSystem();
  t->update(0.016f);
  ASSERT_NE(nullptr, beam->getBillboardChain());
  EXPECT_EQ(4u, beam->getBillboardChain()->getChainCount());
  EXPECT_EQ(10u, beam->getBillboardChain()->getMaxElements());
  auto* p = static_cast<ge::PSParticle3D*>(t->getParticlePool().getActiveList().front());
  auto* data = static_cast<ge::PSParticle3DBeamVisualData*>(p->visualData);
  ASSERT_NE(nullptr, data);
  // One data object is set aside for each particle of the quota, and the single live particle has
  // taken one of the four.
  EXPECT_EQ(3u, beam->getFreeVisualDataCount());
  t->update(0.016f);
  expectNearVec(Vec3(1, 0, 0), data->targetPoints[0], "first third");
  expectNearVec(Vec3(2, 0, 0), data->targetPoints[1], "second third");
  expectNearVec(Vec3(1, 0, 0), data->segmentPoints[0], "jumped");

  // Gliding covers the elapsed fraction of the way.
  beam->setJump(false);
  data->segmentPoints[0] = Vec3(0, 0, 0);
  data->timeSinceLastUpdate = 1.0f;
  // The point starts at 0 and its target is at 1. A step of 0.016 covers that fraction of the
  // distance and leaves it at x = 0.016.
  beam->updateParticle(p, 0.016f, true);
  expectNearVec(Vec3(0.016f, 0, 0), data->segmentPoints[0], "glide");

  // Elements along the spline, the last short of the particle.
  beam->render(nullptr, ge::Mat4(), t);
  // Element 0 is the system's own position, where the beam starts.
  EXPECT_EQ(0.0f, beam->getBillboardChain()->getElement(data->chainIndex, 0).position.x);
  EXPECT_LT(beam->getBillboardChain()->getElement(data->chainIndex, 9).position.x, 3.0f);
  EXPECT_GT(beam->getBillboardChain()->getElement(data->chainIndex, 9).position.x, 2.0f);

  // Hostile segment counts stop at the point arrays' size.
  beam->setNumberOfSegments(1000);
  // 100 is the upper limit for segments, which keeps the loops over targetPoints and segmentPoints
  // inside their arrays.
  EXPECT_EQ(100u, beam->getNumberOfSegments());
  beam->setDeviation(5.0f);
  data->timeSinceLastUpdate = -1.0f;
  beam->updateParticle(p, 0.016f, true);
  beam->render(nullptr, ge::Mat4(), t);

  // Expiry hands the data back and hides its beam.
  beam->particleExpired(t, p);
  // The particle must let go of the data, because the renderer may give the same object to another
  // particle.
  EXPECT_EQ(nullptr, p->visualData);
  EXPECT_EQ(4u, beam->getFreeVisualDataCount());
  // The chain keeps its elements and is hidden by a width of 0. Reading data here works because
  // the object has gone back to the renderer's free list and has not been destroyed.
  EXPECT_EQ(0.0f, beam->getBillboardChain()->getElement(data->chainIndex, 3).width);
}

// ---- Translator ----

class RendererScript {
 public:
  // body holds the renderer block, and technique holds lines that go ahead of it, such as a quota
  // or an emitter. file is the script path the compiler is told; the text itself comes from the
  // arguments.
  explicit RendererScript(const std::string& body, const std::string& file = "fx/scripts/a.pss",
                          const std::string& technique = "") {
    const std::string text = "system s {\n technique t {\n" + technique + body + "\n }\n}\n";
    pstest::compileText(text, file, nodes_);
    system_ = ge::PSParticleSystem3D::create();
    system_->retain();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system_, &nodes_);
    // Picks the child system out of the translated tree. technique_ is a borrowed pointer that
    // lives as long as system_, so a test must not keep it beyond the RendererScript.
    for (ge::Node* child : system_->getChildren())
      if (auto* t = dynamic_cast<ge::PSParticleSystem3D*>(child)) technique_ = t;
  }
  ~RendererScript() {
    system_->release();
    // The node list holds raw pointers that the compile step filled in, so it has to be freed by
    // hand.
    ge::psDeleteAbstractNodes(nodes_);
  }
  template <class T>
  T* render() const {
    // Null can mean that there is no technique, that it has no renderer, or that the renderer is
    // of another kind. Use technique() to tell them apart.
    return technique_ ? dynamic_cast<T*>(technique_->getRender()) : nullptr;
  }
  ge::PSParticleSystem3D* technique() const { return technique_; }

 private:
  ge::PSAbstractNodeList nodes_;
  ge::PSParticleSystem3D* system_ = nullptr;
  ge::PSParticleSystem3D* technique_ = nullptr;
};

TEST_F(RendererGeometryGl, TranslatorPathsAndKinds) {
  // The texture folder is a sibling of the script's folder: the file name and its folder are
  // dropped and textures/ is added. With nothing to drop, as for a.pss, textures/ alone is left.
  EXPECT_EQ("fx/textures/", ge::PSRendererTranslator::textureFolderFor("fx/scripts/a.pss"));
  EXPECT_EQ("/a/b/textures/", ge::PSRendererTranslator::textureFolderFor("/a/b/scripts/fire.pss"));
  EXPECT_EQ("textures/", ge::PSRendererTranslator::textureFolderFor("a.pss"));
  EXPECT_EQ("textures/", ge::PSRendererTranslator::textureFolderFor("scripts/a.pss"));
  EXPECT_EQ("ball.g3b", ge::PSRendererTranslator::modelFileFor("ball.obj"));
  EXPECT_EQ("ball.g3b", ge::PSRendererTranslator::modelFileFor("ball.mesh"));
  // Everything after the last dot is replaced. Without a dot nothing is kept in front, so the
  // result is the bare extension.
  EXPECT_EQ("g3b", ge::PSRendererTranslator::modelFileFor("ball"));

  {
    RendererScript s("renderer Billboard {\n}\n");
    auto* quad = s.render<PSParticle3DQuadRender>();
    ASSERT_NE(nullptr, quad);
    EXPECT_EQ("", quad->renderType) << "no material, no type";
    EXPECT_FALSE(quad->appliesSystemRotation());
    EXPECT_EQ(nullptr, quad->getTexture());
    EXPECT_EQ(PSParticle3DQuadRender::POINT, quad->getBillboardType());
  }
  {
    RendererScript s(
        "renderer Billboard {\n billboard_type perpendicular_self\n billboard_origin top_left bottom_right\n"
        " common_direction 1 0 0\n common_up_vector 0 0\n texture_coords_rows 65537\n"
        " texture_coords_columns 0\n billboard_rotation_type vertex\n sorting true\n}\n");
    auto* quad = s.render<PSParticle3DQuadRender>();
    ASSERT_NE(nullptr, quad);
    EXPECT_EQ(PSParticle3DQuadRender::PERPENDICULAR_SELF, quad->getBillboardType());
    EXPECT_FALSE(quad->getDrawStateBlock()->getCullFace());
    // A property with the wrong number of values is skipped as a whole and the default stays; the
    // properties after it are still read.
    EXPECT_EQ(PSParticle3DQuadRender::CENTER, quad->origin) << "two values are skipped";
    EXPECT_EQ(Vec3(1, 0, 0), quad->commonDirection);
    EXPECT_EQ(Vec3(0, 1, 0), quad->commonUpVector) << "two numbers are skipped";
    EXPECT_EQ(1, quad->getTextureCoordsRows());
    EXPECT_EQ(1, quad->getTextureCoordsColumns()) << "0 is refused";
    EXPECT_EQ(PSParticle3DQuadRender::VERTEX, quad->rotationType);
  }
  {
    // 65536 has no place in a 16-bit count, where it would turn into 0 columns. The valid row
    // count next to it must still be taken.
    RendererScript s("renderer Billboard {\n texture_coords_columns 65536\n texture_coords_rows 3\n}\n");
    auto* quad = s.render<PSParticle3DQuadRender>();
    ASSERT_NE(nullptr, quad);
    EXPECT_EQ(1, quad->getTextureCoordsColumns()) << "65536 is refused";
    EXPECT_EQ(3, quad->getTextureCoordsRows());
  }
  {
    // A repeated property replaces the earlier value, and the .obj name is turned into the .g3b
    // file that is loaded.
    RendererScript s("renderer Entity {\n mesh_name first.obj\n mesh_name ball.obj\n}\n");
    auto* model = s.render<ge::PSParticle3DModelRender>();
    ASSERT_NE(nullptr, model);
    EXPECT_EQ("ball.g3b", model->getModelFile());
    EXPECT_TRUE(model->appliesSystemRotation());
  }
  {
    // Wobble is unknown, and so is billboard, because kinds are matched with their case. Neither
    // may replace or remove the Box set before them.
    RendererScript s("renderer Box {\n}\n renderer Wobble {\n}\n renderer billboard {\n}\n");
    EXPECT_NE(nullptr, s.render<ge::PSParticle3DBoxRender>()) << "unknown kinds keep the renderer";
  }
  {
    RendererScript s("renderer Entity {\n}\n");
    // An Entity that names no mesh leaves the technique without any renderer.
    EXPECT_EQ(nullptr, s.technique()->getRender());
  }
  {
    RendererScript s(
        "renderer Beam {\n beam_update_interval 0.5\n beam_deviation 7\n number_of_segments 1000\n"
        " beam_jump_segments true\n beam_texcoord_direction tcd_u\n beam_vertex_colours true\n max_elements 30\n}\n");
    auto* beam = s.render<ge::PSBeamRender>();
    ASSERT_NE(nullptr, beam);
    EXPECT_TRUE(beam->appliesSystemRotation());
    EXPECT_EQ(0.5f, beam->getUpdateInterval());
    EXPECT_EQ(7.0f, beam->getDeviation());
    EXPECT_EQ(100u, beam->getNumberOfSegments());
    EXPECT_TRUE(beam->getJump());
    EXPECT_EQ(PSBillboardChain::TCD_U, beam->getTexCoordDirection());
    EXPECT_TRUE(beam->getUseVertexColours());
    EXPECT_EQ(30u, beam->getMaxChainElements());
  }
  {
    // Colours are taken only with all four numbers. The later properties show that a rejected one
    // does not stop the rest of the block.
    RendererScript s("renderer RibbonTrail {\n initial_colour 1 0 0\n colour_change 0.1 0.2 0.3 0.4\n"
                     " ribbontrail_width 3\n random_initial_colour false\n}\n");
    auto* trail = s.render<ge::PSRibbonTrailRender>();
    ASSERT_NE(nullptr, trail);
    EXPECT_EQ(Vec4(1, 1, 1, 1), trail->getInitialColour()) << "three numbers are ignored";
    EXPECT_EQ(Vec4(0.1f, 0.2f, 0.3f, 0.4f), trail->getColourChange());
    EXPECT_EQ(3.0f, trail->getTrailWidth());
    EXPECT_FALSE(trail->getRandomInitialColour());
  }
  {
    RendererScript s("renderer RibbonTrail {\n ribbontrail_initial_colour 1 0 0 1\n}\n");
    EXPECT_EQ(Vec4(1, 0, 0, 1), s.render<ge::PSRibbonTrailRender>()->getInitialColour());
  }
}

TEST_F(RendererGeometryGl, RibbonTrailRendererLengthsAndRibbons) {
  ge::Node* parent = ge::Node::create();
  parent->retain();
  held_.push_back(parent);
  ge::PSRibbonTrailRender* render = ge::PSRibbonTrailRender::create();
  render->setTrailLength(400.0f);
  // The quota of 3 decides how many chains and data objects are prepared; the two particles leave
  // one object free. 400 over the default ten elements gives the element length of 40.
  ge::PSParticleSystem3D* t = technique(3, {Vec3(1, 0, 0), Vec3(2, 0, 0)}, render);
  parent->addChild(t);
  t->startParticleSystem();
  t->update(0.01f);
  ge::PSRibbonTrail* trail = render->getRibbonTrail();
  ASSERT_NE(nullptr, trail);
  EXPECT_EQ(400.0f, trail->getTrailLength());
  EXPECT_EQ(40.0f, trail->getElementLength());
  EXPECT_EQ(3u, trail->getChainCount());
  EXPECT_EQ(3u, render->getAllVisualData().size());
  for (size_t i = 0; i < 3; ++i) {
    // Red is random within [0, 1), while the alpha is fixed at 1 so that a trail starts opaque.
    const Vec4 c = trail->getInitialColour(i);
    EXPECT_EQ(1.0f, c.w);
    EXPECT_GE(c.x, 0.0f);
    EXPECT_LT(c.x, 1.0f);
  }
  render->render(nullptr, ge::Mat4(), t);
  EXPECT_EQ(1u, render->getFreeVisualDataCount());
  auto* p = static_cast<ge::PSParticle3D*>(t->getParticlePool().getActiveList().front());
  auto* data = static_cast<ge::PSRibbonTrailVisualData*>(p->visualData);
  ASSERT_NE(nullptr, data);
  EXPECT_TRUE(data->visible);
  const size_t chain = trail->getChainIndexOfNode(data->node);
  // An untracked node would give SEGMENT_EMPTY here, which is far above 3 and must not be used as
  // a chain index.
  ASSERT_LT(chain, 3u);
  EXPECT_EQ(2u, trail->getElementCount(chain));
  // The trail advances once per live particle: three calls of 1/8 s a frame; the clock is
  // past half a second at the third call of the second frame, which fades by its 1/8 s.
  ge::PSRibbonTrail::TEST_resetFadeClock();
  trail->setColourChange(chain, 0, 0, 0, 1);
  auto frames = [&](int n) {
    // The three calls find the clock at 0, 0.125 and 0.25 in the first frame and at 0.375, 0.5 and
    // 0.625 in the second. Only 0.625 is past the limit, so a single fade takes 1 * 0.125 from the
    // alpha and leaves 0.875.
    for (int frame = 0; frame < n; ++frame)
      for (int k = 0; k < 3; ++k) render->updateParticle(p, 0.125f, k == 0);
  };
  frames(1);
  EXPECT_EQ(1.0f, trail->getElement(chain, 1).colour.w);
  frames(1);
  EXPECT_NEAR(0.875f, trail->getElement(chain, 1).colour.w, 1e-4f);
  ge::PSRibbonTrail::TEST_resetFadeClock();
  // Expiry hides the ribbon; the data stays with the particle.
  render->particleExpired(t, p);
  EXPECT_FALSE(data->visible);
  EXPECT_EQ(0u, trail->getElementCount(chain));
  // Unlike the beam, which clears the pointer on expiry, the ribbon leaves its data with the
  // particle, hidden and with an emptied chain.
  EXPECT_EQ(data, p->visualData);
  // Rescaling resets every chain's width from the renderer's own width.
  render->notifyRescaled(Vec3(2, 3, 1));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(10.0f, trail->getInitialWidth(i));
  // The set length of 400 times the 3 in the scale.
  EXPECT_EQ(1200.0f, trail->getTrailLength());
  // Stopping tears the run down; no particle keeps a pointer to gone data.
  t->stopParticleSystem();
  t->unprepare();
  EXPECT_EQ(nullptr, render->getRibbonTrail());
  // Particles may be in either list once the system has stopped, so both are searched for pointers
  // to the destroyed data.
  for (ge::Particle3D* q : t->getParticlePool().getActiveList())
    EXPECT_EQ(nullptr, static_cast<ge::PSParticle3D*>(q)->visualData);
  for (ge::Particle3D* q : t->getParticlePool().getFreeList())
    EXPECT_EQ(nullptr, static_cast<ge::PSParticle3D*>(q)->visualData);
}

TEST_F(RendererGeometryGl, HostileCountsDrawWithoutWritingPastABuffer) {
  // max_elements x quota far past 16 bits, 1,000 segments, atlas counts 0 and 65536.
  RendererScript beam("renderer Beam {\n max_elements 4000000\n number_of_segments 1000\n beam_deviation 1\n}\n",
                      "fx/scripts/a.pss", " visual_particle_quota 16383\n emitter Point p {\n emission_rate 500\n}\n");
  // The velocity moves the particles, so their trails lay new elements instead of standing with
  // the first two.
  RendererScript trail("renderer RibbonTrail {\n max_elements 70000\n}\n", "fx/scripts/a.pss",
                       " visual_particle_quota 16383\n emitter Point p {\n emission_rate 500\n velocity 50\n}\n");
  RendererScript quad("renderer Billboard {\n texture_coords_columns 0\n texture_coords_rows 65536\n}\n",
                      "fx/scripts/a.pss", " emitter Point p {\n emission_rate 500\n}\n");
  for (RendererScript* s : {&beam, &trail, &quad}) {
    ge::PSParticleSystem3D* t = s->technique();
    ASSERT_NE(nullptr, t);
    t->startParticleSystem();
    // Five frames of 0.05 s at 500 a second emit about 125 particles, with a draw after each
    // update while the chains are still growing.
    for (int f = 0; f < 5; ++f) {
      t->update(0.05f);
      t->getRender()->render(nullptr, ge::Mat4(), t);
    }
    EXPECT_GT(t->getAliveParticleCount(), 0);
    t->stopParticleSystem();
  }
  ge::PSBeamRender* b = beam.render<ge::PSBeamRender>();
  ASSERT_NE(nullptr, b);
  // Stopping alone keeps the chain, so it can still be inspected; it is unprepare, not called
  // here, that tears a run down.
  ASSERT_NE(nullptr, b->getBillboardChain());
  // Cutting the elements is not enough here: 16383 chains of a single element would already need
  // 98298 indices, so the chain count has to come down too.
  EXPECT_LE(6 * b->getBillboardChain()->getChainCount() * b->getBillboardChain()->getMaxElements(), 65536u);
}

}  // namespace
