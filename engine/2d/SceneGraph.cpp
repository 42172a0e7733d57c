#include "engine/2d/SceneGraph.h"

#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/2d/StatsLabels.h"
#include "engine/base/Director.h"
#include "engine/base/EngineHooks.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventDispatcherHooks.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/renderer/DirectorLink.h"
#include "engine/renderer/RendererLink.h"

namespace ge {

namespace {
Renderer* s_renderer = nullptr;
}

Renderer* getRenderer() { return s_renderer ? s_renderer : linkedRenderer(); }
void setRenderer(Renderer* renderer) { s_renderer = renderer; }

namespace {

bool visitingCameraDepth(const Mat4& modelView, float* depth) {
  const Camera* camera = Camera::getVisitingCamera();
  if (!camera) return false;
  *depth = camera->getDepthInView(modelView);
  return true;
}

bool defaultCameraView(const Vec3& world, Vec2* windowPoint, Rect* visible) {
  if (!Director::exists()) return false;
  Director* director = Director::getInstance();
  Scene* scene = director->getRunningScene();
  const Camera* camera = Camera::getVisitingCamera();
  if (!scene || !camera || camera != scene->getDefaultCamera()) return false;
  *windowPoint = camera->projectGL(world);
  *visible = Rect(director->getVisibleOrigin().x, director->getVisibleOrigin().y,
                  director->getVisibleSize().width, director->getVisibleSize().height);
  return true;
}

const Mat4& projectionTop() {
  return Director::getInstance()->getMatrix(Director::MatrixStackType::MATRIX_STACK_PROJECTION);
}

const Mat4& modelViewTop() {
  return Director::getInstance()->getMatrix(Director::MatrixStackType::MATRIX_STACK_MODELVIEW);
}

unsigned int totalFrames() { return Director::getInstance()->getTotalFrames(); }
double animationInterval() { return Director::getInstance()->getAnimationInterval(); }
void resetMatrixStacks() { Director::getInstance()->resetMatrixStack(); }

void* addCustomListener(const std::string& name, std::function<void()> callback, int priority) {
  EventDispatcher* dispatcher = getEventDispatcher();
  if (!dispatcher) return nullptr;
  EventListenerCustom* listener =
      EventListenerCustom::create(name, [callback](EventCustom*) { callback(); });
  if (!listener) return nullptr;
  dispatcher->addEventListenerWithFixedPriority(listener, priority);
  return listener;
}

void removeListener(void* handle) {
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->removeEventListener(static_cast<EventListener*>(handle));
}

bool s_installedDirectorLink = false;
StatsLabels* s_stats = nullptr;

void drawStats(bool rebuild, const char* fps, const char* calls, const char* verts) {
  if (!s_stats) s_stats = new StatsLabels();
  if (rebuild)
    s_stats->rebuild();
  else
    s_stats->draw(getRenderer(), fps, calls, verts);
}

}  // namespace

void connectSceneGraph() {
  // The programs read the projection the camera passes load into the director's stacks.
  if (!getDirectorLink().projectionTop) {
    DirectorLink dl;
    dl.projectionTop = projectionTop;
    dl.modelViewTop = modelViewTop;
    dl.totalFrames = totalFrames;
    dl.animationInterval = animationInterval;
    dl.resetMatrixStacks = resetMatrixStacks;
    dl.addCustomEventListener = addCustomListener;
    dl.removeEventListener = removeListener;
    setDirectorLink(dl);
    s_installedDirectorLink = true;
  }
  EngineHooks& h = engineHooks();
  h.sceneRef = [](Scene* s) -> Ref* { return s; };
  h.nodeRef = [](Node* n) -> Ref* { return n; };
  h.onEnter = [](Scene* s) { s->onEnter(); };
  h.onEnterTransitionDidFinish = [](Scene* s) { s->onEnterTransitionDidFinish(); };
  h.onExitTransitionDidStart = [](Scene* s) { s->onExitTransitionDidStart(); };
  h.onExit = [](Scene* s) { s->onExit(); };
  h.cleanup = [](Scene* s) { s->cleanup(); };
  h.isTransition = [](Scene*) { return false; };  // no transition scenes yet
  h.sceneName = [](Scene* s) { return s->getName(); };
  h.renderScene = [](Scene* s, float dt) {
    s->stepPhysicsAndNavigation(dt);
    s->render(getRenderer());
  };
  h.visitNode = [](Node* n) { n->visit(getRenderer(), Mat4(), 0); };
  h.setDefaultViewport = [](const Rect& viewport) { Camera::setDefaultViewport(viewport); };
  h.drawStats = drawStats;
  h.releaseStats = [] {
    if (s_stats) s_stats->release();
  };
  RendererLink link = getRendererLink();
  link.visitingCameraDepth = visitingCameraDepth;
  link.defaultCameraView = defaultCameraView;
  setRendererLink(link);
  if (EventDispatcher* dispatcher = getEventDispatcher()) {
    dispatcher->setRunningSceneSource([]() -> EventScene* {
      if (!Director::exists()) return nullptr;
      return Director::getInstance()->getRunningScene();
    });
  }
}

void disconnectSceneGraph() {
  EngineHooks& h = engineHooks();
  h.sceneRef = nullptr;
  h.nodeRef = nullptr;
  h.onEnter = nullptr;
  h.onEnterTransitionDidFinish = nullptr;
  h.onExitTransitionDidStart = nullptr;
  h.onExit = nullptr;
  h.cleanup = nullptr;
  h.isTransition = nullptr;
  h.sceneName = nullptr;
  h.renderScene = nullptr;
  h.visitNode = nullptr;
  h.setDefaultViewport = nullptr;
  h.drawStats = nullptr;
  h.releaseStats = nullptr;
  delete s_stats;
  s_stats = nullptr;
  if (s_installedDirectorLink) {
    setDirectorLink(DirectorLink());
    s_installedDirectorLink = false;
  }
  RendererLink link = getRendererLink();
  link.visitingCameraDepth = nullptr;
  link.defaultCameraView = nullptr;
  setRendererLink(link);
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->setRunningSceneSource(nullptr);
}

}  // namespace ge
