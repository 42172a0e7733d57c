#include "engine/2d/SceneGraph.h"

#include "engine/2d/Camera.h"
#include "engine/2d/Scene.h"
#include "engine/base/Director.h"
#include "engine/base/EngineHooks.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventDispatcherHooks.h"

namespace ge {

namespace {
Renderer* s_renderer = nullptr;
}

Renderer* getRenderer() { return s_renderer; }
void setRenderer(Renderer* renderer) { s_renderer = renderer; }

SceneRendererLink& sceneRendererLink() {
  static SceneRendererLink link;
  return link;
}

void rendererSetDrawNegativeGlobalZ(Renderer* renderer, bool draw) {
  if (sceneRendererLink().setDrawNegativeGlobalZ)
    sceneRendererLink().setDrawNegativeGlobalZ(renderer, draw);
}

void rendererRender(Renderer* renderer) {
  if (sceneRendererLink().render) sceneRendererLink().render(renderer);
}

void connectSceneGraph() {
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
  if (EventDispatcher* dispatcher = getEventDispatcher())
    dispatcher->setRunningSceneSource(nullptr);
}

}  // namespace ge
