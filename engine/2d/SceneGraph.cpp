/*
 * Joins the scene graph to the director, the renderer and the event dispatcher through two static
 * adapter objects. The director reaches scenes, caches and statistics labels through one of them,
 * while the renderer asks the other about cameras. Both are registered by address in
 * connectSceneGraph and withdrawn in disconnectSceneGraph. Work that draws fetches its target with
 * getRenderer at the moment of the call, so a renderer set later applies from the next visit on.
 */
#include "engine/2d/SceneGraph.h"

#include "engine/2d/AnimationCache.h"
#include "engine/2d/Camera.h"
#include "engine/2d/FontAtlasCache.h"
#include "engine/2d/FontFNT.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/2d/StatsDigitsImage.h"
#include "engine/2d/StatsLabels.h"
#include "engine/base/EventDispatcher.h"
#include "engine/platform/Director.h"
#include "engine/platform/DirectorServices.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/RendererLink.h"

namespace ge {

namespace {
// Neither retained nor deleted here, so its owner must reset it before destroying the renderer.
// Setting null brings back the linked renderer.
Renderer* s_renderer = nullptr;
}

Renderer* getRenderer() { return s_renderer ? s_renderer : linkedRenderer(); }
void setRenderer(Renderer* renderer) { s_renderer = renderer; }

namespace {

// The scene graph's cameras as the renderer's commands see them.
class SceneCameras : public RenderCameras {
 public:
  // Without a visiting camera the result is false and depth stays unwritten.
  bool visitingCameraDepth(const Mat4& modelView, float* depth) const override {
    const Camera* camera = Camera::getVisitingCamera();
    if (!camera) return false;
    *depth = camera->getDepthInView(modelView);
    return true;
  }
  bool defaultCameraView(const Vec3& world, Vec2* windowPoint, Rect* visible) const override {
    if (!Director::exists()) return false;
    Director* director = Director::getInstance();
    Scene* scene = director->getRunningScene();
    const Camera* camera = Camera::getVisitingCamera();
    // Only the running scene's default camera gets an answer. For another camera both outputs stay
    // unwritten, so the caller must test the result before reading them.
    if (!scene || !camera || camera != scene->getDefaultCamera()) return false;
    *windowPoint = camera->projectGL(world);
    *visible = Rect(director->getVisibleOrigin().x, director->getVisibleOrigin().y,
                    director->getVisibleSize().width, director->getVisibleSize().height);
    return true;
  }
};

const SceneCameras s_cameras;
StatsLabels* s_stats = nullptr;  // made at the first statistics frame

// The scene graph's services to the director.
class SceneGraphServices : public SceneServices {
 public:
  Ref* sceneRef(Scene* scene) override { return scene; }
  Ref* nodeRef(Node* node) override { return node; }
  void onEnter(Scene* scene) override { scene->onEnter(); }
  void onEnterTransitionDidFinish(Scene* scene) override { scene->onEnterTransitionDidFinish(); }
  void onExitTransitionDidStart(Scene* scene) override { scene->onExitTransitionDidStart(); }
  void onExit(Scene* scene) override { scene->onExit(); }
  void cleanup(Scene* scene) override { scene->cleanup(); }
  std::string sceneName(Scene* scene) override { return scene->getName(); }
  void renderScene(Scene* scene, float dt) override {
    // Stepping comes before rendering, so the frame shows the result of this dt's step.
    scene->stepPhysicsAndNavigation(dt);
    scene->render(getRenderer());
  }
  void visitNode(Node* node) override { node->visit(getRenderer(), Mat4(), 0); }
  void setDefaultViewport(const Rect& viewport) override { Camera::setDefaultViewport(viewport); }
  void drawStats(bool rebuild, const char* fps, const char* calls, const char* verts) override {
    if (!s_stats) s_stats = new StatsLabels();
    // A rebuild call ignores the three texts; they are used only on calls without the flag.
    if (rebuild)
      s_stats->rebuild();
    else
      s_stats->draw(getRenderer(), fps, calls, verts);
  }
  void releaseStats() override {
    if (s_stats) s_stats->release();
  }
  void statsImage(const unsigned char** data, size_t* length) override {
    *data = kStatsDigitsPng;
    *length = kStatsDigitsPngSize;
  }
  // FreeType stays up: a font atlas cached past the reset still closes its face on it.
  void purgeCaches() override {
    FontFNT::purgeCachedData();
    AnimationCache::destroyInstance();
    SpriteFrameCache::destroyInstance();
  }
  void purgeUnusedResources() override {
    FontFNT::purgeCachedData();
    FontAtlasCache::purgeCachedData();
    // The sweep of sprite frames needs a director with an OpenGL view; the two purges above run
    // regardless.
    if (Director::exists() && Director::getInstance()->getOpenGLView())
      SpriteFrameCache::getInstance()->removeUnusedSpriteFrames();
  }
};

SceneGraphServices s_services;

}  // namespace

void connectSceneGraph() {
  setSceneServices(&s_services);
  setRenderCameras(&s_cameras);
  if (EventDispatcher* dispatcher = getEventDispatcher()) {
    // Looks up the running scene on each call instead of capturing one, so a scene change needs no
    // new registration.
    dispatcher->setRunningSceneSource([]() -> EventScene* {
      if (!Director::exists()) return nullptr;
      return Director::getInstance()->getRunningScene();
    });
  }
}

void disconnectSceneGraph() {
  // The services are withdrawn before the labels are deleted, because a later drawStats would make
  // new ones.
  setSceneServices(nullptr);
  setRenderCameras(nullptr);
  delete s_stats;
  s_stats = nullptr;
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->setRunningSceneSource(nullptr);
}

}  // namespace ge
