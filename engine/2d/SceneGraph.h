#pragma once
#include <functional>

namespace ge {

class Renderer;

/// The renderer the scene graph queues into: the one set here, else the renderer linked
/// to the director (RendererLink), else null (visits then queue nothing).
Renderer* getRenderer();
void setRenderer(Renderer* renderer);

/// Connects the scene graph to the director's frame loop (registers its SceneServices:
/// scene lifecycle, references, names, the per-frame render and the notification node, the
/// cameras' default viewport, the scene graph's caches), gives the event dispatcher the
/// running scene and its cameras, and answers the renderer's questions about the visiting
/// and the default camera.
/// Call once on the main thread after connectEventDispatcher and before the first frame.
void connectSceneGraph();
/// Unregisters the scene services and the camera answers again.
void disconnectSceneGraph();

}  // namespace ge
