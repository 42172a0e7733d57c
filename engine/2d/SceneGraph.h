#pragma once
#include <functional>

namespace ge {

class Renderer;

/// The renderer the scene graph queues into (null until the renderer is connected).
Renderer* getRenderer();
void setRenderer(Renderer* renderer);

/// What the scene's camera passes ask of the renderer. Until the renderer fills them the
/// passes only visit: the calls do nothing. Main thread only.
struct SceneRendererLink {
  std::function<void(Renderer*, bool)> setDrawNegativeGlobalZ;
  std::function<void(Renderer*)> render;
};
SceneRendererLink& sceneRendererLink();
void rendererSetDrawNegativeGlobalZ(Renderer* renderer, bool draw);
void rendererRender(Renderer* renderer);

/// Connects the scene graph to the director's frame loop (EngineHooks: scene lifecycle,
/// references, names, the per-frame render and the notification node, the cameras'
/// default viewport) and gives the event dispatcher the running scene and its cameras.
/// Call once on the main thread after connectEventDispatcher and before the first frame.
void connectSceneGraph();
/// Empties the scene-graph hooks again.
void disconnectSceneGraph();

}  // namespace ge
