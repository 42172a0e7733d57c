// The scripted renderers in a real window: what lands on which pixel, probed at points
// projected by hand.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "engine/3d/Mesh.h"
#include "engine/3d/Sprite3D.h"
#include "engine/particle3d/Particle3DRender.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/TextureCache.h"
#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/particle3d/ps/PSBeamRender.h"
#include "engine/particle3d/ps/PSEntityRenders.h"
#include "engine/particle3d/ps/PSMaterial.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"
#include "engine/particle3d/ps/PSRibbonTrailRender.h"
#include "engine/particle3d/ps/PSScriptCompiler.h"
#include "engine/particle3d/ps/PSTranslateManager.h"
#include "engine/platform/Director.h"
#include "engine/renderer/RenderState.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/particle3d/TestComponents.h"
#include "tests/engine/renderer/DrawFixture.h"
#include "tests/support/TestPaths.h"
#include "tests/engine/particle3d/CompileText.h"

namespace {

using ge::PSParticle3DQuadRender;
using ge::Vec3;
using ge::Vec4;
using pstest::ListEmitter;

constexpr float kPixPi = 3.14159265358979f;

// A 320 x 240 window with a perspective camera (flag 2) at z = 6 looking at the origin.
class RendererPixelsGl : public zxtest::DrawGlTest {
 protected:
  // The camera and atPoint() share these values; if they drifted apart, the probes would read the
  // wrong pixels.
  static constexpr float kEye = 6.0f;
  static constexpr float kFov = 60.0f;

  void SetUp() override {
    viewW = 320;
    viewH = 240;
    DrawGlTest::SetUp();
  }
  // The mirror is finalized after the base fixture has been torn down, and only in a test that
  // made it, so finalize() pairs with initialize().
  void TearDown() override {
    DrawGlTest::TearDown();
    if (mirrorMade_) ge::RenderState::finalize();
  }
  // State blocks reach GL through the mirror of the GL state, which the director's
  // renderer services make; this window builds its renderer itself.
  void useStateBlocks() {
    // A test that relies on a material's blend or depth state has to call this before its first
    // frame.
    ge::RenderState::initialize();
    mirrorMade_ = true;
  }
  bool mirrorMade_ = false;

  // The camera mask is changed recursively on the children the node has at this moment, so
  // techniques have to be added to their parent before this call.
  ge::Scene* sceneWith(ge::Node* node) {
    ge::Scene* scene = makeScene();
    ge::Camera* camera = ge::Camera::createPerspective(kFov, float(viewW) / viewH, 1, 100);
    camera->setCameraFlag(2);
    camera->setPosition3D(Vec3(0, 0, kEye));
    camera->lookAt(Vec3(0, 0, 0));
    scene->addChild(camera);
    node->removeCameraMask(1, true);
    node->addCameraMask(2, true);
    scene->addChild(node);
    return scene;
  }

  // Projects a world point by hand and reads the pixel there. Depth is measured from the eye, so z
  // matters: for (0.3, 0, 1) it is 5, and x becomes (1.299 * 0.3 / 5 + 1) * 160 = 172.5, truncated
  // to 172.
  Pixel atPoint(const Vec3& p) const {
    const float f = 1.0f / std::tan(kFov * kPixPi / 360.0f);
    const float aspect = float(viewW) / viewH;
    const float depth = kEye - p.z;
    return at(static_cast<int>((f / aspect * p.x / depth + 1) * 0.5f * viewW),
              static_cast<int>((f * p.y / depth + 1) * 0.5f * viewH));
  }

  // A technique whose first frame emits one still particle per position.
  ge::PSParticleSystem3D* technique(const std::vector<Vec3>& positions, const Vec4& colour, float size,
                                    ge::PSRender* render, ListEmitter** emitterOut = nullptr) {
    // One colour serves all the positions, and the quota of 8 is the upper limit for them. The
    // render argument may be null when the caller sets a renderer of another type itself. The
    // emitter handed back lets a test change its direction before the first update emits anything.
    ge::PSParticleSystem3D* t = ge::PSParticleSystem3D::create();
    t->setParticleQuota(8);
    ListEmitter* emitter = ListEmitter::create();
    emitter->counts = {static_cast<unsigned short>(positions.size())};
    emitter->positions = positions;
    emitter->colours = {colour};
    emitter->size = size;
    emitter->ttl = 1000.0f;
    t->addEmitter(emitter);
    t->setRender(render);
    if (emitterOut) *emitterOut = emitter;
    return t;
  }

  // A lit probe has to show the expected colour, an unlit one the black background.
  struct Probe {
    Vec3 point;
    bool lit;
  };
  // Lit channels may be off by 3 of 255 to allow for rounding, while an unlit pixel has to be
  // exactly black. Alpha is not compared; the text in what identifies the failing case.
  void expectProbes(const std::vector<Probe>& probes, const Vec4& colour, const std::string& what) {
    for (const Probe& p : probes) {
      const Pixel px = atPoint(p.point);
      if (p.lit) {
        EXPECT_NEAR(colour.x * 255, px.r, 3) << what << " at " << p.point.x << "," << p.point.y;
        EXPECT_NEAR(colour.y * 255, px.g, 3) << what << " at " << p.point.x << "," << p.point.y;
        EXPECT_NEAR(colour.z * 255, px.b, 3) << what << " at " << p.point.x << "," << p.point.y;
      } else {
        EXPECT_EQ(0, px.r + px.g + px.b) << what << " at " << p.point.x << "," << p.point.y;
      }
    }
  }
};

TEST_F(RendererPixelsGl, BillboardTypesFaceWhereTheyShould) {
  // One red particle, 1 wide and 3 high, at the origin.
  const float s = std::sqrt(0.5f);
  // With half extents 0.5 and 1.5, the upright quad covers (0, 1.2) and (0.4, -1.3) but not x =
  // 1.0 or y = 1.7. When the quad is oriented along its own direction, x, the long side lies flat:
  // x = 1.2 is lit and y = 1.2 dark.
  const struct {
    const char* name;
    std::function<void(PSParticle3DQuadRender*)> setup;
    Vec3 direction;
    std::vector<Probe> probes;
  } cases[] = {
      {"point", [](PSParticle3DQuadRender*) {}, Vec3(1, 0, 0),
       {{Vec3(0, 1.2f, 0), true}, {Vec3(0.4f, -1.3f, 0), true}, {Vec3(1.0f, 0, 0), false}, {Vec3(0, 1.7f, 0), false}}},
      {"oriented self along x",
       [](PSParticle3DQuadRender* r) { r->setBillboardType(PSParticle3DQuadRender::ORIENTED_SELF); }, Vec3(1, 0, 0),
       {{Vec3(1.2f, 0, 0), true}, {Vec3(-1.3f, 0.4f, 0), true}, {Vec3(0, 1.2f, 0), false}, {Vec3(1.7f, 0, 0), false}}},
      {"perpendicular, facing the camera, sheared up",
       [s](PSParticle3DQuadRender* r) {
         r->setBillboardType(PSParticle3DQuadRender::PERPENDICULAR_COMMON);
         r->commonDirection = Vec3(0, 0, 1);
         // The up vector is the unit diagonal, s being about 0.707. The probe (1.0, 0.9) lies 1.9
         // * 0.707 = 1.34 along it, within the half height of 1.5, while (-0.4, 1.3) is well off
         // to the side.
         r->commonUpVector = Vec3(s, s, 0);
       },
       Vec3(1, 0, 0),
       {{Vec3(1.0f, 0.9f, 0), true}, {Vec3(-1.0f, -0.9f, 0), true}, {Vec3(-0.4f, 1.3f, 0), false},
        {Vec3(1.0f, -0.2f, 0), false}}},
      {"perpendicular, facing away: both faces draw",
       [s](PSParticle3DQuadRender* r) {
         r->setBillboardType(PSParticle3DQuadRender::PERPENDICULAR_COMMON);
         // Only the sign of the facing direction differs from the case before. The quad shows its
         // back to the camera and would vanish if back faces were culled.
         r->commonDirection = Vec3(0, 0, -1);
         r->commonUpVector = Vec3(s, s, 0);
       },
       Vec3(1, 0, 0), {{Vec3(1.0f, 0.9f, 0), true}, {Vec3(-0.4f, 1.3f, 0), false}}},
  };
  const Vec4 red(1, 0, 0, 1);
  for (const auto& c : cases) {
    PSParticle3DQuadRender* render = PSParticle3DQuadRender::create();
    c.setup(render);
    ListEmitter* emitter = nullptr;
    ge::PSParticleSystem3D* t = technique({Vec3()}, red, 1.0f, render, &emitter);
    // A zero direction makes the particle start without motion; the direction under test is
    // written onto it after emission.
    emitter->direction = Vec3(0, 0, 0);
    ge::PSParticleSystem3D* top = ge::PSParticleSystem3D::create();
    top->addChild(t);
    top->startParticleSystem();
    ge::Scene* scene = sceneWith(top);
    // Starting the parent has started the technique too, so this update emits the particle by
    // hand. It has to exist before the loop below can give it its shape and direction, which the
    // emitter would otherwise decide.
    t->update(0.01f);
    for (ge::Particle3D* p : t->getParticlePool().getActiveList()) {
      p->width = 1.0f;
      p->height = 3.0f;
      static_cast<ge::PSParticle3D*>(p)->direction = c.direction;
    }
    t->setEnabled(true);
    showFrame(scene);
    if (HasFatalFailure()) return;
    expectProbes(c.probes, red, c.name);
  }
}

// The beam joins the origin, where the system stands, to the particle at x = 2. Points between the
// two ends are lit, while x = -0.5 and x = 2.5 lie beyond them and stay black.
TEST_F(RendererPixelsGl, ABeamRunsFromTheSystemToItsParticle) {
  ge::PSBeamRender* beam = ge::PSBeamRender::create();
  // Without deviation the beam is a straight line, so fixed probes on the x axis can hit it.
  beam->setDeviation(0.0f);
  beam->setJump(true);
  // The particle's green has to reach the beam's vertices, as the probes compare against that
  // colour.
  beam->setUseVertexColours(true);
  ge::PSParticleSystem3D* t = technique({Vec3(2, 0, 0)}, Vec4(0, 1, 0, 1), 1.0f, beam);
  t->setDefaultWidth(0.4f);
  ge::PSParticleSystem3D* top = ge::PSParticleSystem3D::create();
  top->addChild(t);
  top->startParticleSystem();
  showFrame(sceneWith(top));
  if (HasFatalFailure()) return;
  ASSERT_NE(nullptr, beam->getBillboardChain());
  expectProbes({{Vec3(0.2f, 0, 0), true},
                {Vec3(1.0f, 0, 0), true},
                {Vec3(1.6f, 0.05f, 0), true},
                {Vec3(1.0f, 0.5f, 0), false},
                {Vec3(-0.5f, 0, 0), false},
                {Vec3(2.5f, 0, 0), false}},
               Vec4(0, 1, 0, 1), "beam");
}

// The particle moves from x = -2 at one unit per second for 100 * 0.02 = 2 seconds and ends near x
// = 0. The trail covers the path behind it: -1.5 and -0.3 are lit, while 0.5 is ahead of the
// particle and -2.6 lies before its start.
TEST_F(RendererPixelsGl, ATrailFollowsItsParticle) {
  ge::PSRibbonTrailRender* trail = ge::PSRibbonTrailRender::create();
  // Random colours and colour change are both off, so the trail keeps the exact blue that the
  // probes expect.
  trail->setRandomInitialColour(false);
  trail->setInitialColour(Vec4(0, 0, 1, 1));
  trail->setColourChange(Vec4(0, 0, 0, 0));
  // The allowed length of 3 exceeds the 2 units travelled, so the tail still reaches back to the
  // starting point.
  trail->setTrailLength(3.0f);
  trail->setTrailWidth(0.4f);
  ListEmitter* emitter = nullptr;
  ge::PSParticleSystem3D* t = technique({Vec3(-2, 0, 0)}, Vec4(0, 0, 1, 1), 1.0f, trail, &emitter);
  emitter->direction = Vec3(1, 0, 0);
  ge::PSParticleSystem3D* top = ge::PSParticleSystem3D::create();
  top->addChild(t);
  top->startParticleSystem();
  ge::Scene* scene = sceneWith(top);
  // Frames of a known length, each followed by the renderer's node move, then a stop of
  // the scene's own clock: the system stays where the loop left it.
  t->update(0.01f);
  // Rendering in every step lets the trail pick up each new particle position; updates alone would
  // move the particle without the renderer seeing its path.
  for (int f = 0; f < 100; ++f) {
    trail->render(nullptr, ge::Mat4(), t);
    t->update(0.02f);
  }
  ASSERT_EQ(1, t->getAliveParticleCount());
  const Vec3 at = t->getParticlePool().getActiveList().front()->position;
  EXPECT_NEAR(0.0f, at.x, 0.05f);
  // Without the pause, the frame shown next would advance the particle by the real elapsed time
  // and shift the ends of the trail.
  top->pauseParticleSystem();
  showFrame(scene);
  if (HasFatalFailure()) return;
  expectProbes({{Vec3(-0.3f, 0, 0), true},
                {Vec3(-1.5f, 0, 0), true},
                {Vec3(-1.5f, 0.5f, 0), false},
                {Vec3(0.5f, 0, 0), false},
                {Vec3(-2.6f, 0, 0), false}},
               Vec4(0, 0, 1, 1), "trail");
}

// The material's blend function, through a script, on the pixels: two overlapping quads.
// The material's depth flags reach the renderer but not the block it draws with, which
// keeps those of its start (test on, no writes): with a replacing material the quad drawn
// last covers the overlap, the nearer one or not.
TEST_F(RendererPixelsGl, MaterialBlendIsApplied) {
  // Materials are registered in a shared cache and looked up by name, so the name given here has
  // to match the one written into the script.
  auto material = [](const std::string& name, ge::BlendFunc blend, bool depthTest, bool depthWrite) {
    ge::PSMaterial* m = ge::PSMaterial::create();
    m->name = name;
    m->blendFunc = blend;
    m->depthTest = depthTest;
    m->depthWrite = depthWrite;
    ge::PSMaterialCache::Instance()->addMaterial(m);
  };
  // Factors ONE and ONE add the new colour to what is there, so red plus green gives yellow. ONE
  // and ZERO drop the old colour, leaving the last quad drawn.
  material("pixels_additive", {GL_ONE, GL_ONE}, false, false);
  material("pixels_replace_depth", {GL_ONE, GL_ZERO}, true, true);

  // Runs a script through the whole chain: text to syntax nodes, nodes to a system, after which
  // the nodes are deleted. The technique returned is still a child of the system and null if the
  // cast fails, so the caller checks it, and retains it before detaching it.
  auto scripted = [](const std::string& materialName) {
    ge::PSAbstractNodeList nodes;
    const std::string text = "system s {\n technique t {\n material " + materialName +
                             "\n visual_particle_quota 4\n renderer Billboard {\n}\n }\n}\n";
    pstest::compileText(text, "pixels/scripts/m.pss", nodes);
    ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create();
    ge::PSTranslateManager::Instance()->translateParticleSystem(system, &nodes);
    ge::psDeleteAbstractNodes(nodes);
    ge::PSParticleSystem3D* technique = nullptr;
    for (ge::Node* child : system->getChildren()) technique = dynamic_cast<ge::PSParticleSystem3D*>(child);
    return std::make_pair(system, technique);
  };
  // A red quad at z = 1 and a green one behind it at z = 0, both 2 x 2: added by the
  // material's blend function, in either order, they make yellow; replacing, the one drawn
  // last shows.
  const struct {
    const char* materialName;
    bool greenFirst;
    // In the replacing case with red first, red at z = 1 leaves no depth behind, so the green quad
    // farther away still passes the test and overwrites it. With the order turned round, red ends
    // on top.
    Vec4 overlap;
    bool depth;  // the material's depth test and writes
  } cases[] = {
      {"pixels_additive", false, Vec4(1, 1, 0, 1), false},
      {"pixels_additive", true, Vec4(1, 1, 0, 1), false},
      {"pixels_replace_depth", false, Vec4(0, 1, 0, 1), true},
      {"pixels_replace_depth", true, Vec4(1, 0, 0, 1), true},
  };
  useStateBlocks();
  for (const auto& c : cases) {
    ge::PSParticleSystem3D* top = ge::PSParticleSystem3D::create();
    const Vec3 zs[2] = {Vec3(0, 0, 1), Vec3(0.5f, 0, 0)};
    const Vec4 colours[2] = {Vec4(1, 0, 0, 1), Vec4(0, 1, 0, 1)};
    for (int n = 0; n < 2; ++n) {
      // The index picks both position and colour, so swapping it changes the drawing order but not
      // where either quad stands.
      const int k = c.greenFirst ? 1 - n : n;
      auto made = scripted(c.materialName);
      ASSERT_NE(nullptr, made.second);
      auto* render = dynamic_cast<PSParticle3DQuadRender*>(made.second->getRender());
      ASSERT_NE(nullptr, render);
      EXPECT_EQ("Billboard", render->renderType);
      // Detaching drops the old parent's reference, so the technique is retained across the move;
      // once the new parent holds it, that extra reference is released.
      made.second->retain();
      made.second->removeFromParentAndCleanup(false);
      ListEmitter* emitter = ListEmitter::create();
      emitter->counts = {1};
      emitter->positions = {zs[k]};
      emitter->colours = {colours[k]};
      emitter->size = 2.0f;
      emitter->ttl = 1000.0f;
      made.second->addEmitter(emitter);
      top->addChild(made.second);
      made.second->release();
    }
    top->startParticleSystem();
    showFrame(sceneWith(top));
    if (HasFatalFailure()) return;
    for (ge::Node* child : top->getChildren()) {
      auto* r = static_cast<PSParticle3DQuadRender*>(static_cast<ge::PSParticleSystem3D*>(child)->getRender());
      EXPECT_EQ(c.depth, r->isDepthTest());
      EXPECT_EQ(c.depth, r->isDepthWrite());
      EXPECT_TRUE(r->getDrawStateBlock()->getDepthTest());
      EXPECT_FALSE(r->getDrawStateBlock()->getDepthWrite());
    }
    // Where only the nearer quad is (left), and where they overlap (right of centre).
    expectProbes({{Vec3(-0.7f, 0, 1), true}}, Vec4(1, 0, 0, 1), std::string(c.materialName) + " front only");
    // Seen from the eye at z = 6, x = 0.3 at z = 1 lines up with 0.36 at z = 0, inside the green
    // quad's span of -0.5 to 1.5. The probe before it, x = -0.7, lines up with -0.84, which green
    // does not reach.
    expectProbes({{Vec3(0.3f, 0, 1), true}}, c.overlap,
                 std::string(c.materialName) + (c.greenFirst ? " green first" : "") + " overlap");
  }
}

// "mesh_name ball.obj" loads ball.g3b (the model writer's file under that name): one sprite
// per quota slot at the first draw, each live particle drawn through its own sprite.
TEST_F(RendererPixelsGl, AnEntityRendererDrawsTheModelFileOfItsMeshName) {
  // mkdtemp() writes the folder's final name over the X characters, so this has to be a writable
  // array and not a pointer to a literal.
  char folder[] = "/tmp/zx_entity_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  {
    // The inner block closes both streams at its end, so the copy is flushed to disk before the
    // model is loaded.
    std::ifstream in(zxtest::binaryPath(ZX_PARTICLE_MODELS) + "/model_0.6.g3b", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::ofstream out(std::string(folder) + "/ball.g3b", std::ios::binary);
    out << in.rdbuf();
  }
  ge::PSAbstractNodeList nodes;
  const std::string text = std::string("system s {\n technique t {\n visual_particle_quota 3\n renderer Entity {\n") +
                           " mesh_name \"" + folder + "/ball.obj\"\n }\n }\n}\n";
  pstest::compileText(text, "entity.pss", nodes);
  ge::PSParticleSystem3D* top = ge::PSParticleSystem3D::create();
  ge::PSTranslateManager::Instance()->translateParticleSystem(top, &nodes);
  ge::psDeleteAbstractNodes(nodes);
  ge::PSParticleSystem3D* t = nullptr;
  for (ge::Node* child : top->getChildren()) t = dynamic_cast<ge::PSParticleSystem3D*>(child);
  ASSERT_NE(nullptr, t);
  auto* model = dynamic_cast<ge::PSParticle3DModelRender*>(t->getRender());
  ASSERT_NE(nullptr, model);
  // The script names ball.obj, but the renderer has to hold the path with the g3b ending, the only
  // file that exists in the folder.
  EXPECT_EQ(std::string(folder) + "/ball.g3b", model->getModelFile());
  // The script defines no emitter, so one is added by hand; a single particle against a quota of 3
  // separates the sprite count from the live count.
  ListEmitter* emitter = ListEmitter::create();
  emitter->counts = {1};
  emitter->positions = {Vec3(0, 0, 0)};
  emitter->size = 2.0f;
  emitter->ttl = 1000.0f;
  t->addEmitter(emitter);
  top->startParticleSystem();
  ge::Scene* scene = sceneWith(top);
  showFrame(scene);
  if (HasFatalFailure()) return;
  EXPECT_EQ(3u, model->getSprites().size()) << "one sprite per quota slot";
  EXPECT_TRUE(model->isVisible());
  // The one live particle adds the model's draws to the frame.
  zxtest::drawElementsCalls().clear();
  director->mainLoop();
  drainPool();
  // The model's own number of draws is not fixed here; the frame only has to make more of them
  // than the same frame with the technique disabled.
  const size_t withModel = zxtest::drawElementsCalls().size();
  t->setEnabled(false);
  zxtest::drawElementsCalls().clear();
  director->mainLoop();
  drainPool();
  EXPECT_GT(withModel, zxtest::drawElementsCalls().size());
  // The file goes first, because a directory can be removed only when it is empty.
  std::remove((std::string(folder) + "/ball.g3b").c_str());
  std::remove(folder);

  // A model file that does not load draws nothing and hides the renderer.
  ge::PSParticle3DModelRender* missing = ge::PSParticle3DModelRender::create(std::string(folder) + "/none.g3b");
  // The technique takes its own reference, so the renderer outlives the release that follows and
  // can still be inspected.
  ge::PSParticleSystem3D* other = technique({Vec3()}, Vec4(1, 1, 1, 1), 1.0f, missing);
  missing->release();  // the creation reference was ours
  other->startParticleSystem();
  // This emits one live particle, so the empty result below comes from the missing file and not
  // from having nothing to draw.
  other->update(0.01f);
  missing->render(nullptr, ge::Mat4(), other);
  EXPECT_TRUE(missing->getSprites().empty());
  EXPECT_FALSE(missing->isVisible());
}

// Both model renderers hand their texture file to every model they make, an empty one
// too: the models' meshes then take the engine's stand-in texture. Neither create is
// autoreleased.
TEST_F(RendererPixelsGl, ModelRenderersGiveEveryModelTheirTextureFileEvenAnEmptyOne) {
  const std::string file = zxtest::binaryPath(ZX_PARTICLE_MODELS) + "/model_0.6.g3b";
  ge::Particle3DModelRender* base = ge::Particle3DModelRender::create(file);
  ge::PSParticle3DModelRender* scripted = ge::PSParticle3DModelRender::create(file);
  ASSERT_TRUE(base && scripted);
  // After the drain a count of 1 shows that no pending autorelease held either renderer, which is
  // why both are released by hand once their techniques hold them.
  drainPool();
  EXPECT_EQ(1u, base->getReferenceCount());
  EXPECT_EQ(1u, scripted->getReferenceCount());
  // The base renderer is set separately, so technique() gets null for it here.
  ge::PSParticleSystem3D* forBase = technique({Vec3(-1, 0, 0)}, Vec4(1, 1, 1, 1), 1.0f, nullptr);
  forBase->setRender(base);
  ge::PSParticleSystem3D* forScripted = technique({Vec3(1, 0, 0)}, Vec4(1, 1, 1, 1), 1.0f, scripted);
  base->release();
  scripted->release();
  ge::Node* both = ge::Node::create();
  both->addChild(forBase);
  both->addChild(forScripted);
  // The parent is a plain node with no run state, so each technique is started on its own.
  forBase->startParticleSystem();
  forScripted->startParticleSystem();
  showFrame(sceneWith(both));
  if (HasFatalFailure()) return;
  ge::Texture2D* dummy = ge::linkedTextureCache()->getTextureForKey("/dummyTexture");
  ASSERT_NE(nullptr, dummy);
  std::vector<ge::Sprite3D*> sprites(base->getModels().begin(), base->getModels().end());
  sprites.insert(sprites.end(), scripted->getSprites().begin(), scripted->getSprites().end());
  // Each technique has a quota of 8 and one live particle; 16 sprites in total show that models
  // are made per quota slot.
  ASSERT_EQ(16u, sprites.size());
  for (ge::Sprite3D* sprite : sprites) {
    // A sprite without meshes would skip the loop below and pass without checking any texture.
    ASSERT_GT(sprite->getMeshCount(), 0);
    for (int m = 0; m < sprite->getMeshCount(); ++m) EXPECT_EQ(dummy, sprite->getMeshByIndex(m)->getTexture());
  }
  // A copied technique holds its renderer's clone alone.
  ge::PSParticleSystem3D* copy = forScripted->clone();
  ASSERT_NE(nullptr, copy);
  // The copy is retained before the drain so that it survives it. Any temporary reference to the
  // cloned renderer is gone afterwards, and the count of 1 is the copy's own.
  copy->retain();
  drainPool();
  ASSERT_NE(nullptr, copy->getRender());
  EXPECT_NE(static_cast<ge::Particle3DRender*>(scripted), copy->getRender());
  EXPECT_EQ(1u, copy->getRender()->getReferenceCount());
  copy->release();
}

}  // namespace
