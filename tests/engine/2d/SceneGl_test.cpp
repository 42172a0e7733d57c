#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/2d/Camera.h"
#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/2d/ClippingNode.h"
#include "engine/2d/ClippingProtocol.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Layer.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Scene3DSystem.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventCustom.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/base/EventTouch.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/engine/renderer/GLCallLog.h"
#include "tests/support/TestPaths.h"

namespace {

// The drawing fixture's window.
constexpr int kW = 128;
constexpr int kH = 96;

// Counts the nodes alive, so that a test can see every reference go at tear-down.
int s_liveNodes = 0;

template <class Base>
class Counted : public Base {
 public:
  Counted() { ++s_liveNodes; }
  ~Counted() override { --s_liveNodes; }
};

/// A render-window camera as the image viewers make it: its own flag and a viewport of its
/// own in window pixels.
class WindowCamera : public Counted<ge::Camera> {
 public:
  static WindowCamera* create(int flag, int x, int y, int w, int h) {
    auto* camera = new WindowCamera();
    camera->initOrthographic(kW, kH, -1024, 1024);
    camera->setCameraFlag(flag);
    camera->x_ = x;
    camera->y_ = y;
    camera->w_ = w;
    camera->h_ = h;
    camera->autorelease();
    return camera;
  }
  void applyViewport() override { glViewport(x_, y_, w_, h_); }
  void restore() override {
    if (log) log->push_back(getName());
  }
  std::vector<std::string>* log = nullptr;

 private:
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

class CountedLayerColor : public Counted<ge::LayerColor> {
 public:
  static CountedLayerColor* create(const ge::Color4B& c, float w, float h) {
    auto* layer = new CountedLayerColor();
    layer->initWithColor(c, w, h);
    layer->autorelease();
    return layer;
  }
};

// The drawing fixture with the director's own default projection, over scenes whose nodes
// are counted.
class SceneGl : public zxtest::DrawGlTest {
 protected:
  void SetUp() override {
    s_liveNodes = 0;
    DrawGlTest::SetUp();
    if (HasFatalFailure()) return;
    director->setProjection(ge::Director::Projection::DEFAULT);
  }

  void TearDown() override {
    DrawGlTest::TearDown();
    EXPECT_EQ(0, s_liveNodes) << "nodes still alive at tear-down";
  }

  ge::Scene* makeScene() {
    ge::Scene* scene = new Counted<ge::Scene>();
    scene->init();
    scene->autorelease();
    return scene;
  }
};

TEST_F(SceneGl, ColourLayerThroughDefaultAndSecondCamera) {
  ge::Scene* scene = makeScene();
  scene->addChild(CountedLayerColor::create(ge::Color4B(255, 0, 0, 255), kW, kH));
  // Seen only by the window camera, which draws into the lower-left 32 x 24 pixels.
  CountedLayerColor* green = CountedLayerColor::create(ge::Color4B(0, 255, 0, 255), kW, kH);
  green->removeCameraMask(1, false);
  green->addCameraMask(2, false);
  scene->addChild(green);
  WindowCamera* camera = WindowCamera::create(2, 0, 0, 32, 24);
  scene->addChild(camera);
  showFrame(scene);

  static const struct { int x, y; int r, g; } cases[] = {
      {5, 5, 0, 255},    {31, 23, 0, 255},  // inside the window camera's viewport
      {32, 5, 255, 0},   {5, 24, 255, 0},   // just outside it
      {100, 80, 255, 0}, {127, 95, 255, 0},
  };
  for (const auto& c : cases) {
    const Pixel p = at(c.x, c.y);
    EXPECT_EQ(c.r, p.r) << c.x << "," << c.y;
    EXPECT_EQ(c.g, p.g) << c.x << "," << c.y;
    EXPECT_EQ(0, p.b) << c.x << "," << c.y;
  }
  EXPECT_EQ(2u, scene->getCameras().size());
}

// A clear layer blended by its alpha changes no pixel, so it is not drawn; its children
// are, and a clear layer of another blend still draws (adding its colour).
// A colour layer takes the shared state of the colour program when it is made.
TEST_F(SceneGl, ColourLayerHasItsProgramStateOnceMade) {
  ge::LayerColor* layer = CountedLayerColor::create(ge::Color4B(1, 2, 3, 4), 10, 10);
  ge::GLProgram* program = ge::GLProgramCache::getInstance()->getGLProgram(
      ge::GLProgramCache::kBuiltInKeys[ge::GLProgramCache::kShaderType_PositionColor_noMVP]);
  ASSERT_NE(nullptr, program);
  ASSERT_NE(nullptr, layer->getGLProgramState());
  EXPECT_EQ(ge::GLProgramState::getOrCreateWithGLProgram(program), layer->getGLProgramState());
  drainPool();
}

// A clear layer is drawn like any other (one batch, four vertices), whatever its blend.
TEST_F(SceneGl, ClearLayerIsDrawnAndCountedWithItsChildren) {
  static const struct {
    ge::BlendFunc blend;
    unsigned batches;  // red, the clear layer, green
    int r, g, b;       // outside the green child
  } cases[] = {
      {{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, 3, 255, 0, 0},
      {{GL_ONE, GL_ONE}, 3, 255, 0, 255},
  };
  for (const auto& c : cases) {
    ge::Scene* scene = makeScene();
    scene->addChild(CountedLayerColor::create(ge::Color4B(255, 0, 0, 255), kW, kH));
    CountedLayerColor* clear = CountedLayerColor::create(ge::Color4B(0, 0, 255, 0), kW, kH);
    clear->setBlendFunc(c.blend);
    clear->addChild(CountedLayerColor::create(ge::Color4B(0, 255, 0, 255), kW / 2, kH / 2));
    scene->addChild(clear);
    showFrame(scene);
    renderer->drawnBatches = renderer->drawnVertices = 0;  // one more frame's count
    director->mainLoop();
    drainPool();
    EXPECT_EQ(c.batches, renderer->drawnBatches) << c.blend.src;
    EXPECT_EQ(4u * c.batches, renderer->drawnVertices) << c.blend.src;
    const Pixel outside = at(100, 80), inside = at(10, 10);
    EXPECT_EQ(c.r, outside.r) << c.blend.src;
    EXPECT_EQ(c.g, outside.g) << c.blend.src;
    EXPECT_EQ(c.b, outside.b) << c.blend.src;
    EXPECT_EQ(0, inside.r);
    EXPECT_EQ(255, inside.g);
  }
}

// A layer drawn without blending when that gives the same pixels: opaque under a blend by
// the source's alpha (premultiplied or not). Each case over a red layer, alpha included.
TEST_F(SceneGl, LayersOverRedGiveTheirBlendsResult) {
  static const struct {
    ge::BlendFunc blend;
    GLubyte opacity;
    int r, g, b, a;
  } cases[] = {
      {{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, 255, 0, 0, 200, 255},
      {{GL_ONE, GL_ONE_MINUS_SRC_ALPHA}, 255, 0, 0, 200, 255},
      {{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, 128, 127, 0, 100, 191},  // alpha blended too
      {{GL_ONE, GL_ONE}, 255, 255, 0, 200, 255},  // opaque but adding
  };
  for (const auto& c : cases) {
    ge::Scene* scene = makeScene();
    scene->addChild(ge::LayerColor::create(ge::Color4B(255, 0, 0, 255), kW, kH));
    ge::LayerColor* layer = ge::LayerColor::create(ge::Color4B(0, 0, 200, c.opacity), kW, kH);
    layer->setBlendFunc(c.blend);
    scene->addChild(layer);
    showFrame(scene);
    const Pixel p = at(kW / 2, kH / 2);
    const std::string what = std::to_string(c.blend.src) + "," + std::to_string(c.blend.dst) +
                             " opacity " + std::to_string(c.opacity);
    EXPECT_NEAR(c.r, p.r, 1) << what;
    EXPECT_EQ(c.g, p.g) << what;
    EXPECT_NEAR(c.b, p.b, 1) << what;
    EXPECT_NEAR(c.a, p.a, 1) << what;
  }
}

TEST_F(SceneGl, GradientCornersMatchTheFormula) {
  static const struct { float vx, vy; } vectors[] = {{0, -1}, {1, 0}, {1, 1}};
  for (const auto& v : vectors) {
    ge::Scene* scene = makeScene();
    const ge::Color4B start(255, 0, 0, 255), end(0, 0, 255, 255);
    ge::LayerGradient* gradient = ge::LayerGradient::create(start, end, ge::Vec2(v.vx, v.vy));
    gradient->setContentSize(ge::Size(kW, kH));
    scene->addChild(gradient);
    if (director->getRunningScene())
      director->replaceScene(scene);
    showFrame(scene);
    // The corner colours are an affine function of position, so each pixel centre has the
    // interpolated value of the formula's corners.
    const ge::Color4F* corners = gradient->getSquareColors();  // bl, br, tl, tr
    auto expectAt = [&](int x, int y) {
      const float fx = (x + 0.5f) / kW, fy = (y + 0.5f) / kH;
      const float red = corners[0].r + (corners[1].r - corners[0].r) * fx +
                        (corners[2].r - corners[0].r) * fy;
      const float blue = corners[0].b + (corners[1].b - corners[0].b) * fx +
                         (corners[2].b - corners[0].b) * fy;
      const Pixel p = at(x, y);
      EXPECT_NEAR(red * 255, p.r, 1.0) << v.vx << "," << v.vy << " at " << x << "," << y;
      EXPECT_NEAR(blue * 255, p.b, 1.0) << v.vx << "," << v.vy << " at " << x << "," << y;
    };
    expectAt(0, 0);
    expectAt(kW - 1, 0);
    expectAt(0, kH - 1);
    expectAt(kW - 1, kH - 1);
    expectAt(kW / 2, kH / 3);
  }
  // The formula itself: (0, -1) red on top, (1, 0) red on the left, (1, 1) red bottom-left.
  ge::LayerGradient* g = ge::LayerGradient::create(ge::Color4B(255, 0, 0, 255),
                                                    ge::Color4B(0, 0, 255, 255));
  static const struct {
    float vx, vy;
    float reds[4];  // bottom-left, bottom-right, top-left, top-right
  } table[] = {{0, -1, {0, 0, 1, 1}},
               {1, 0, {1, 0, 1, 0}},
               {1, 1, {1, 0.5f, 0.5f, 0}},
               {0, 0, {1, 1, 1, 1}}};
  for (const auto& t : table) {
    g->setVector(ge::Vec2(t.vx, t.vy));
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(t.reds[i], g->getSquareColors()[i].r, 1e-5) << t.vx << "," << t.vy << " " << i;
      EXPECT_NEAR(t.vx == 0 && t.vy == 0 ? 0 : 1 - t.reds[i], g->getSquareColors()[i].b, 1e-5);
    }
  }
  g->setVector(ge::Vec2(0, -1));
  g->setOpacity(128);
  EXPECT_NEAR(128 / 255.0f, g->getSquareColors()[2].a, 1e-5);
  g->setEndOpacity(100);
  EXPECT_NEAR(100 * (128 / 255.0f) / 255.0f, g->getSquareColors()[0].a, 1e-5);
}

TEST_F(SceneGl, NegativeGlobalZDrawnInTheFirstDefaultPassOnly) {
  ge::Scene* scene = makeScene();
  std::vector<std::string> log;
  scene->getDefaultCamera()->setVisible(false);
  // Sorted by depth: A, B, C; passes run B, C, A.
  WindowCamera* a = WindowCamera::create(1, 0, 0, kW, kH);
  WindowCamera* b = WindowCamera::create(2, 0, 0, kW, kH);
  WindowCamera* c = WindowCamera::create(1, 0, 0, kW, kH);
  a->setDepth(-3);
  b->setDepth(-2);
  c->setDepth(-1);
  a->setName("A");
  b->setName("B");
  c->setName("C");
  for (WindowCamera* cam : {a, b, c}) {
    cam->log = &log;
    scene->addChild(cam);
  }
  struct Marker : public Counted<ge::Node> {
    ge::CustomCommand command;
    std::vector<std::string>* log = nullptr;
    void draw(ge::Renderer* r, const ge::Mat4& t, uint32_t f) override {
      command.init(-1.0f, t, f);
      command.func = [this] {
        log->push_back("negative in " + ge::Camera::getVisitingCamera()->getName());
      };
      r->addCommand(&command);
    }
  };
  Marker* marker = new Marker();
  marker->log = &log;
  marker->addCameraMask(2, false);
  marker->autorelease();
  scene->addChild(marker);
  director->runWithScene(scene);
  director->mainLoop();  // the scene becomes the running one and renders
  std::string joined;
  for (const auto& item : log) joined += item + ";";
  EXPECT_EQ("B;negative in C;C;A;", joined);
}

// A scene system that logs its debug draws against the camera passes.
class LoggingSystem : public ge::Scene3DSystem {
 public:
  LoggingSystem(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {
    autorelease();
  }
  void sceneStep(float) override {}
  void sceneDraw(ge::Renderer*, ge::Camera* camera) override {
    log_->push_back(name_ + " with " + camera->getName());
  }
  bool isSceneDebugDrawEnabled() const override { return enabled; }
  bool enabled = true;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST_F(SceneGl, DebugViewsDrawInTheirCamerasPassOrOnceAfterThePasses) {
  ge::Scene* scene = makeScene();
  std::vector<std::string> log;
  scene->getDefaultCamera()->setVisible(false);
  WindowCamera* a = WindowCamera::create(1, 0, 0, kW, kH);
  WindowCamera* b = WindowCamera::create(2, 0, 0, kW, kH);
  WindowCamera* c = WindowCamera::create(1, 0, 0, kW, kH);
  a->setDepth(-3);
  b->setDepth(-2);
  c->setDepth(-1);
  a->setName("A");
  b->setName("B");
  c->setName("C");
  for (WindowCamera* cam : {a, b, c}) {
    cam->log = &log;
    scene->addChild(cam);
  }
  auto* world = new LoggingSystem("world", &log);
  auto* mesh = new LoggingSystem("mesh", &log);
  scene->setPhysics3DWorld(world);
  scene->setNavMesh(mesh);
  scene->setNavMeshDebugCamera(b);
  director->runWithScene(scene);

  struct Case {
    ge::Camera* debugCamera;
    bool enabled;
    const char* passes;
  };
  // Passes run B, C, A; A is the last default camera of the frame.
  const Case cases[] = {
      {nullptr, true, "mesh with B;B;C;A;world with A;"},
      {b, true, "mesh with B;B;C;A;world with B;"},
      {nullptr, false, "mesh with B;B;C;A;"},
  };
  for (const Case& item : cases) {
    scene->setPhysics3DDebugCamera(item.debugCamera);
    world->enabled = item.enabled;
    log.clear();
    director->mainLoop();
    std::string joined;
    for (const auto& entry : log) joined += entry + ";";
    EXPECT_EQ(item.passes, joined) << "debug camera " << (item.debugCamera ? "B" : "none");
  }
  scene->setPhysics3DDebugCamera(nullptr);
}

TEST_F(SceneGl, DepthBrushLeavesGlStateAsFound) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  ge::Camera* camera = scene->getDefaultCamera();
  static const struct { bool depthTest; GLenum func; GLboolean mask; } cases[] = {
      {false, GL_LEQUAL, GL_FALSE}, {true, GL_GREATER, GL_TRUE}, {true, GL_LESS, GL_FALSE}};
  for (const auto& c : cases) {
    // Through the state cache, as the engine changes these states.
    ge::GL::setDepthTest(c.depthTest);
    ge::GL::setDepthFunc(c.func);
    ge::GL::setDepthWrite(c.mask == GL_TRUE);
    glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    camera->clearBackground();
    EXPECT_EQ(c.depthTest, glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(static_cast<GLint>(c.func), func);
    GLboolean mask = 2;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(c.mask, mask);
    GLboolean colour[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(GL_TRUE, colour[i]) << i;
    GLint stencil = 0;
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencil);
    EXPECT_EQ(0xFF, stencil & 0xFF);
  }
  // Every depth value of the viewport is the brush's depth; the colour stays.
  ge::GL::setDepthTest(false);
  glClearColor(0, 0, 1, 1);
  glClearDepth(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ge::Camera::setDefaultViewport(ge::Rect(0, 0, kW, kH));
  camera->apply();
  camera->clearBackground();
  std::vector<float> depth(kW * kH);
  glReadPixels(0, 0, kW, kH, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  EXPECT_NEAR(1.0f, depth[0], 1e-5);
  EXPECT_NEAR(1.0f, depth[kW * kH - 1], 1e-5);
  unsigned char px[4];
  glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(255, px[2]);
  EXPECT_EQ(0, px[0]);

  // A colour brush paints its colour opaque.
  camera->setBackgroundBrush(
      ge::CameraBackgroundBrush::createColorBrush(ge::Color4F(1, 0, 0, 0.5f), 1.0f));
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::COLOR,
            camera->getBackgroundBrush()->getBrushType());
  camera->clearBackground();
  glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(255, px[0]);
  EXPECT_EQ(0, px[2]);
  EXPECT_EQ(255, px[3]);
}

// Both depth brushes hold the clear program's shared state from their start and draw with
// it, their own depth in its "depth"; a scissor box in force stays.
TEST_F(SceneGl, DepthBrushesDrawWithTheSharedClearProgram) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  ge::Camera* camera = scene->getDefaultCamera();
  ge::GLProgram* clear = ge::GLProgramCache::getInstance()->getGLProgram(
      ge::GLProgramCache::kBuiltInKeys[ge::GLProgramCache::kShaderType_CameraClear]);
  ASSERT_NE(nullptr, clear);
  ge::GLProgramState* shared = ge::GLProgramState::getOrCreateWithGLProgram(clear);
  ge::CameraBackgroundBrush* brushes[] = {
      ge::CameraBackgroundBrush::createDepthBrush(0.25f),
      ge::CameraBackgroundBrush::createColorBrush(ge::Color4F(0, 1, 0, 1), 0.25f)};
  for (ge::CameraBackgroundBrush* brush : brushes) {
    const int type = static_cast<int>(brush->getBrushType());
    EXPECT_EQ(shared, brush->getGLProgramState()) << type;
    camera->setBackgroundBrush(brush);
    ge::GL::useProgram(0);
    ge::GL::forgetDepthStencilCleared();
    glEnable(GL_SCISSOR_TEST);
    glScissor(2, 3, 40, 30);
    camera->clearBackground();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLint>(clear->getProgram()), current) << type;
    GLfloat depth = -1;
    glGetUniformfv(clear->getProgram(), glGetUniformLocation(clear->getProgram(), "depth"), &depth);
    EXPECT_FLOAT_EQ(0.25f, depth) << type;
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << type;
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(2, box[0]) << type;
    EXPECT_EQ(40, box[2]) << type;
    glDisable(GL_SCISSOR_TEST);
  }
}

TEST_F(SceneGl, DepthBrushWritesItsDepthOnlyInsideTheClipRange) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  ge::Camera* camera = scene->getDefaultCamera();
  ge::Camera::setDefaultViewport(ge::Rect(0, 0, kW, kH));
  // The brush's depth in clip space, and the window depth it leaves (0.25 where it writes none).
  static const struct { float brush, window; } cases[] = {
      {1.0f, 1.0f}, {0.0f, 0.5f}, {-1.0f, 0.0f}, {1.5f, 0.25f}, {-2.0f, 0.25f}};
  for (const auto& c : cases) {
    ge::GL::setDepthTest(false);
    ge::GL::setDepthWrite(true);
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    ge::GL::forgetDepthStencilCleared();
    camera->setBackgroundBrush(ge::CameraBackgroundBrush::createDepthBrush(c.brush));
    camera->apply();
    camera->clearBackground();
    float depth[2] = {-1, -1};
    glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth[0]);
    glReadPixels(kW - 1, kH - 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth[1]);
    EXPECT_NEAR(c.window, depth[0], 1e-5) << c.brush;
    EXPECT_NEAR(c.window, depth[1], 1e-5) << c.brush;
  }
}

// The depth brush writes depth alone: the stencil keeps what was in it.
TEST_F(SceneGl, DepthBrushLeavesTheStencil) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  ge::Camera* camera = scene->getDefaultCamera();
  ge::Camera::setDefaultViewport(ge::Rect(0, 0, kW, kH));
  ge::GL::setDepthTest(false);
  ge::GL::setDepthWrite(true);
  glStencilMask(0xFF);
  glClearDepth(0.25);
  glClearStencil(5);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glClearStencil(0);
  ge::GL::forgetDepthStencilCleared();
  camera->setBackgroundBrush(ge::CameraBackgroundBrush::createDepthBrush(0.0f));
  camera->apply();
  camera->clearBackground();
  GLubyte stencil = 0;
  float depth = -1;
  glReadPixels(kW / 2, kH / 2, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
  glReadPixels(kW / 2, kH / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  EXPECT_EQ(5, stencil);
  EXPECT_NEAR(0.5f, depth, 1e-5);
}

// Runs a function in a command of its own, in the passes of the cameras its mask names.
class CommandNode : public Counted<ge::Node> {
 public:
  static CommandNode* create(unsigned short cameraMask, std::function<void()> func) {
    auto* node = new CommandNode();
    node->init();
    node->removeCameraMask(1, false);
    node->addCameraMask(cameraMask, false);
    node->func_ = std::move(func);
    node->autorelease();
    return node;
  }
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override {
    command_.init(getGlobalZOrder(), transform, flags);
    command_.func = func_;
    renderer->addCommand(&command_);
  }

 private:
  std::function<void()> func_;
  ge::CustomCommand command_;
};

// A quad over the viewport at a clip depth, through the state cache's depth test.
void drawDepthQuad(float z) {
  ge::GL::useProgram(0);
  ge::GL::setDepthTest(true);
  ge::GL::setDepthWrite(true);
  ge::GL::setDepthFunc(GL_ALWAYS);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_TRIANGLE_STRIP);
  glVertex3f(-1, -1, z);
  glVertex3f(1, -1, z);
  glVertex3f(-1, 1, z);
  glVertex3f(1, 1, z);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  ge::GL::setDepthFunc(GL_LEQUAL);
  ge::GL::setDepthTest(false);
}

// Two window cameras over one frame: the second pass starts from its brush's depth whatever
// the first pass drew, and the brush clears again only when the first pass may have changed
// depth or stencil. The brush writes no stencil: a clip's plane stays as its pass left it.
TEST_F(SceneGl, EachPassStartsFromClearedDepthWithoutNeedlessClears) {
  static const struct {
    const char* what;
    int firstViewport[4];
    std::function<void(ge::Scene*)> firstPass;  // what the first pass draws
    int clears;                                 // depth clears after the first brush
    float depth;                                // then, at (10, 10)
    int stencil;
  } cases[] = {
      {"colour only", {0, 0, kW, kH},
       [](ge::Scene* scene) {
         auto* layer = CountedLayerColor::create(ge::Color4B(0, 0, 255, 255), kW, kH);
         layer->removeCameraMask(1, false);
         layer->addCameraMask(4, false);
         scene->addChild(layer);
       },
       0, 1.0f, 0},
      {"a depth test", {0, 0, kW, kH},
       [](ge::Scene* scene) {
         scene->addChild(CommandNode::create(4, [] { drawDepthQuad(-0.5f); }));
       },
       1, 1.0f, 0},
      {"a stencil clip", {0, 0, kW, kH},
       [](ge::Scene* scene) {
         ge::DrawNode* stencil = ge::DrawNode::create();
         stencil->drawSolidRect(ge::Vec2(0, 0), ge::Vec2(64, 48), ge::Color4F(1, 1, 1, 1));
         ge::ClippingNode* clip = ge::ClippingNode::create(stencil);
         clip->addChild(CountedLayerColor::create(ge::Color4B(0, 255, 0, 255), kW, kH));
         clip->removeCameraMask(1, true);
         clip->addCameraMask(4, true);
         scene->addChild(clip);
       },
       1, 1.0f, 1},
      {"another clear stencil", {0, 0, kW, kH},
       [](ge::Scene* scene) {
         scene->addChild(CommandNode::create(4, [] { glClearStencil(1); }));
       },
       1, 1.0f, 0},
      {"a smaller viewport", {0, 0, 64, 48}, [](ge::Scene*) {}, 1, 1.0f, 0},
  };
  for (const auto& c : cases) {
    ge::Scene* scene = makeScene();
    scene->getDefaultCamera()->setVisible(false);
    // Sorted by depth, second then first; passes run first, then second.
    WindowCamera* second = WindowCamera::create(2, 0, 0, kW, kH);
    WindowCamera* first = WindowCamera::create(4, c.firstViewport[0], c.firstViewport[1],
                                               c.firstViewport[2], c.firstViewport[3]);
    second->setDepth(-2);
    first->setDepth(-1);
    scene->addChild(second);
    scene->addChild(first);
    // The first pass's clear is made before its commands; the log covers what follows.
    scene->addChild(CommandNode::create(4, [] { zxtest::GLCallLog::start(); }), -100);
    c.firstPass(scene);
    int clears = -1;
    float depth = -1;
    GLint stencil = -1;
    scene->addChild(CommandNode::create(2, [&] {
      zxtest::GLCallLog::stop();
      clears = 0;
      for (const std::string& call : zxtest::GLCallLog::calls())
        if (call.rfind("glClear(", 0) == 0 &&
            (std::stoul(call.substr(8), nullptr, 16) & GL_DEPTH_BUFFER_BIT) != 0)
          ++clears;
      ge::GL::applyPendingDepthStencilClear();
      glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
      glReadPixels(10, 10, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
      glClearStencil(0);  // for the next frame's first pass
    }));
    if (director->getRunningScene()) director->replaceScene(scene);
    showFrame(scene);
    EXPECT_EQ(c.clears, clears) << c.what;
    EXPECT_NEAR(c.depth, depth, 1e-5) << c.what;
    EXPECT_EQ(c.stencil, stencil) << c.what;
  }
}

TEST_F(SceneGl, HitTestThroughTheCameraRoundTrips) {
  ge::Scene* scene = makeScene();
  ge::LayerColor* target = CountedLayerColor::create(ge::Color4B(255, 255, 255, 255), 40, 20);
  target->setPosition(30, 50);
  target->setRotation(20);
  scene->addChild(target);
  showFrame(scene);
  const ge::Camera* camera = scene->getDefaultCamera();
  static const struct { float x, y; bool inside; } cases[] = {
      {5, 5, true}, {35, 15, true}, {0.5f, 0.5f, true}, {39.5f, 19.5f, true}, {41, 10, false},
      {-2, 3, false}, {20, 21, false}};
  for (const auto& c : cases) {
    // Node point to window pixels (top-left origin) and back through the camera's ray.
    const ge::Vec2 world = target->convertToWorldSpace(ge::Vec2(c.x, c.y));
    const ge::Vec2 screen = camera->project(ge::Vec3(world.x, world.y, 0));
    ge::Vec3 hit;
    const bool inside = target->hitTest(screen, camera, &hit);
    EXPECT_EQ(c.inside, inside) << c.x << "," << c.y;
    EXPECT_NEAR(c.x, hit.x, 1e-2) << c.x << "," << c.y;
    EXPECT_NEAR(c.y, hit.y, 1e-2) << c.x << "," << c.y;
  }
  ge::Vec3 unused;
  EXPECT_FALSE(target->hitTest(ge::Vec2(40, 40), nullptr, &unused));
  // The near and far unprojections of one pixel lie on one ray through the eye.
  const ge::Vec3 nearPoint = camera->unprojectGL(ge::Vec3(10, 10, 0));
  const ge::Vec3 farPoint = camera->unprojectGL(ge::Vec3(10, 10, 1));
  const ge::Vec3 eye = camera->getPosition3D();
  const float t = (nearPoint.z - eye.z) / (farPoint.z - eye.z);
  EXPECT_NEAR(eye.x + (farPoint.x - eye.x) * t, nearPoint.x, 1e-2);
  EXPECT_NEAR(eye.y + (farPoint.y - eye.y) * t, nearPoint.y, 1e-2);
}

// A drawing node that clips its own command, as sprites and the viewers' draw nodes do.
class ClippedNode : public Counted<ge::Node>, public ge::ClippingProtocol {
 public:
  void draw(ge::Renderer* renderer, const ge::Mat4& t, uint32_t f) override {
    beginClipping(renderer, getGlobalZOrder());
    command_.init(getGlobalZOrder(), t, f);
    command_.func = [this] {
      scissorOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
      glGetIntegerv(GL_SCISSOR_BOX, box);
    };
    renderer->addCommand(&command_);
    endClipping(renderer, getGlobalZOrder());
  }
  bool scissorOn = false;
  GLint box[4] = {0, 0, 0, 0};

 private:
  ge::CustomCommand command_;
};

TEST_F(SceneGl, ClippingBracketsTheNodesCommandsInItsRenderGroup) {
  static const float globalZs[] = {0, 3, -2};
  for (float z : globalZs) {
    ge::Scene* scene = makeScene();
    ClippedNode* node = new ClippedNode();
    node->autorelease();
    node->setGlobalZOrder(z);
    node->setClippingRect(ge::Rect(10, 20, 30, 40));
    scene->addChild(node);
    if (director->getRunningScene()) director->replaceScene(scene);
    showFrame(scene);
    EXPECT_TRUE(node->scissorOn) << "global z " << z;
    EXPECT_EQ(10, node->box[0]) << "global z " << z;
    EXPECT_EQ(20, node->box[1]) << "global z " << z;
    EXPECT_EQ(30, node->box[2]) << "global z " << z;
    EXPECT_EQ(40, node->box[3]) << "global z " << z;
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST)) << "global z " << z;
  }
}

TEST_F(SceneGl, DefaultCameraProjectsTheWindowCentre) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  const ge::Camera* camera = scene->getDefaultCamera();
  EXPECT_EQ(camera, ge::Camera::getDefaultCamera());
  const ge::Vec2 centre = camera->project(ge::Vec3(kW / 2.0f, kH / 2.0f, 0));
  const ge::Vec2 centreGL = camera->projectGL(ge::Vec3(kW / 2.0f, kH / 2.0f, 0));
  EXPECT_NEAR(kW / 2.0f, centre.x, 1e-3);
  EXPECT_NEAR(kH / 2.0f, centre.y, 1e-3);
  EXPECT_NEAR(kH / 2.0f, centreGL.y, 1e-3);
  const ge::Vec2 low = camera->project(ge::Vec3(kW / 2.0f, kH / 4.0f, 0));
  const ge::Vec2 lowGL = camera->projectGL(ge::Vec3(kW / 2.0f, kH / 4.0f, 0));
  // The eye distance h / 1.1566 puts the z = 0 plane within a tenth of a pixel of the
  // window; project counts from the top, projectGL from the bottom.
  EXPECT_LT(lowGL.y, kH / 2.0f);
  EXPECT_GT(low.y, kH / 2.0f);
  EXPECT_NEAR(kH / 4.0f, lowGL.y, 0.1);
  EXPECT_NEAR(kH - lowGL.y, low.y, 1e-3);
}

TEST_F(SceneGl, SkyBoxBrushPaintsTheCubeAndLeavesItsState) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  const std::string face = zxtest::sourceDir() + "/tests/engine/renderer/data/texels8x8.png";
  EXPECT_EQ(nullptr, ge::CameraBackgroundBrush::createSkyboxBrush(face, face, face, face, face,
                                                                  face + ".missing"));
  ge::CameraBackgroundSkyBoxBrush* brush =
      ge::CameraBackgroundBrush::createSkyboxBrush(face, face, face, face, face, face);
  ASSERT_NE(nullptr, brush);
  EXPECT_EQ(ge::CameraBackgroundBrush::BrushType::SKYBOX, brush->getBrushType());
  ge::Camera* camera = scene->getDefaultCamera();
  camera->setBackgroundBrush(brush);
  ge::GL::setDepthTest(false);
  ge::GL::setCullFace(false);
  ge::GL::setBlend(true);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  camera->apply();
  camera->clearBackground();
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // The whole window shows the cube: no pixel keeps the clear colour.
  std::vector<unsigned char> rgba(kW * kH * 4);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  int cleared = 0;
  for (int i = 0; i < kW * kH; ++i)
    if (rgba[i * 4] == 0 && rgba[i * 4 + 1] == 0 && rgba[i * 4 + 2] == 0 && rgba[i * 4 + 3] == 0)
      ++cleared;
  EXPECT_EQ(0, cleared);
  ge::RenderState::StateBlock* state = ge::RenderState::StateBlock::getDefaultStateBlock();
  if (state) {
    EXPECT_TRUE(state->getDepthTest());
    EXPECT_FALSE(state->getBlend());
  }
  camera->setBackgroundBrush(ge::CameraBackgroundBrush::createDepthBrush(1));
  ge::GL::setCullFace(false);
  ge::GL::setBlend(true);
}

TEST_F(SceneGl, FrameBufferCamerasUseTheirTargetsSize) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  ge::Camera* camera = ge::Camera::createOrthographic(kW, kH, -1, 1);
  camera->setDepth(5);  // after the default camera while both draw to the window
  scene->addChild(camera);
  ASSERT_NE(camera, scene->getCameras().front());
  ge::experimental::FrameBuffer* fbo = ge::experimental::FrameBuffer::create(3, 1024, 768);
  ASSERT_NE(nullptr, fbo);
  camera->setFrameBufferObject(fbo);
  EXPECT_EQ(3 * 256 + 5, camera->getRenderOrder());
  // Sorted before the default camera (frame buffer 3 < 127) once its target is set.
  EXPECT_EQ(camera, scene->getCameras().front());
  camera->apply();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(0, viewport[0]);
  EXPECT_EQ(0, viewport[1]);
  EXPECT_EQ(1024, viewport[2]);
  EXPECT_EQ(768, viewport[3]);
  camera->setFrameBufferObject(nullptr);
  camera->apply();
  glGetIntegerv(GL_VIEWPORT, viewport);
  const ge::Rect& def = ge::Camera::getDefaultViewport();
  EXPECT_EQ(static_cast<GLint>(def.size.width), viewport[2]);
  EXPECT_EQ(kW, viewport[2]);
  EXPECT_EQ(kH, viewport[3]);
}

TEST_F(SceneGl, ProjectionChangeReinitialisesTheDefaultCamera) {
  ge::Scene* scene = makeScene();
  showFrame(scene);
  ge::Camera* camera = scene->getDefaultCamera();
  EXPECT_NEAR(60, camera->getFOV(), 1e-6);
  director->setProjection(ge::Director::Projection::_2D);
  EXPECT_FLOAT_EQ(-1024, camera->getNearPlane());
  EXPECT_FLOAT_EQ(1, camera->getProjectionMatrix().m[15]);  // orthographic
  EXPECT_EQ(0, camera->getPosition3D().z);
  director->setProjection(ge::Director::Projection::_3D);
  EXPECT_FLOAT_EQ(10, camera->getNearPlane());
  EXPECT_NEAR(kH / 1.1566f, camera->getPosition3D().z, 1e-3);
}

class TouchLayer : public Counted<ge::Layer> {
 public:
  static TouchLayer* create() {
    auto* layer = new TouchLayer();
    layer->init();
    layer->autorelease();
    return layer;
  }
  bool onTouchBegan(ge::Touch*, ge::Event*) override {
    seenBy = ge::Camera::getVisitingCamera();
    return true;
  }
  const ge::Camera* seenBy = nullptr;
};

TEST_F(SceneGl, TouchesReachLayersThroughTheVisibleCameras) {
  ge::Scene* scene = makeScene();
  TouchLayer* layer = TouchLayer::create();
  layer->setTouchMode(1);
  layer->setTouchEnabled(true);
  scene->addChild(layer);
  showFrame(scene);
  ASSERT_TRUE(layer->isRunning());
  ge::EventDispatcher* dispatcher = ge::getEventDispatcher();
  ASSERT_NE(nullptr, dispatcher);
  ge::Touch* touch = new ge::Touch();
  touch->setTouchInfo(1, 10, 10);
  ge::EventTouch began;
  began.setEventCode(ge::EventTouch::EventCode::BEGAN);
  began.setTouches({touch});
  dispatcher->dispatchEvent(&began);
  EXPECT_EQ(scene->getDefaultCamera(), layer->seenBy);
  EXPECT_EQ(nullptr, ge::Camera::getVisitingCamera());  // cleared after the event
  ge::EventTouch ended;
  ended.setEventCode(ge::EventTouch::EventCode::ENDED);
  ended.setTouches({touch});
  dispatcher->dispatchEvent(&ended);
  touch->release();
}

}  // namespace
