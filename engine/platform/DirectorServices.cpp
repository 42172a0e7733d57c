/*
 * Keeps one unowned pointer per layer (render, scene, action) for main-thread use; the getters
 * hand back null while nothing is registered, and sceneServices() sends its pointer through
 * requireService for callers that cannot go on without it.
 */
#include "engine/platform/DirectorServices.h"

#include "engine/base/Service.h"

namespace ge {
namespace {

// Main thread only.
RenderServices* s_render = nullptr;
SceneServices* s_scene = nullptr;
ActionServices* s_action = nullptr;

}  // namespace

void setRenderServices(RenderServices* services) { s_render = services; }
void setSceneServices(SceneServices* services) { s_scene = services; }
void setActionServices(ActionServices* services) { s_action = services; }
RenderServices* getRenderServices() { return s_render; }
SceneServices* getSceneServices() { return s_scene; }
ActionServices* getActionServices() { return s_action; }

SceneServices& sceneServices() {
  return requireService(s_scene, "scene services (connectSceneGraph)");
}

}  // namespace ge
