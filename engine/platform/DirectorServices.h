#pragma once
#include <cstddef>
#include <string>

namespace ge {

class Color4F;
class GLView;
class Node;
class Rect;
class Ref;
class Scene;

/// What the director and the GL view need of the renderer (with its GL state cache, render
/// state, frame buffers and texture cache). The renderer registers its implementation
/// (connectRenderer); while none is registered the director draws nothing and clears the
/// window's frame buffer with its clear colour itself. Main thread only.
class RenderServices {
 public:
  virtual ~RenderServices() = default;
  /// The director's init, after its scheduler exists: the renderer, the texture cache on
  /// the director's scheduler, the render state.
  virtual void startDirector() = 0;
  /// The director's destructor, after its scheduler is gone: the default frame buffer and
  /// the renderer.
  virtual void stopDirector() = 0;
  /// The director's reset: invalidates the state cache, finalises the render state, stops
  /// the texture cache's loader thread and destroys the cache.
  virtual void resetDirector() = 0;
  /// The director's restart, after its reset: the render state and the texture cache again.
  virtual void restartDirector() = 0;
  /// The director got its GL view: initialise the renderer, make the default frame buffer.
  virtual void attachView(GLView* view) = 0;
  /// Renderer::clear and FrameBuffer::clearAllFBOs.
  virtual void clear() = 0;
  /// The renderer's counters of draw calls and drawn vertices start again at 0 (the
  /// director does it before it renders a running scene).
  virtual void resetDrawCounters() {}
  /// Draws what is still queued.
  virtual void render() = 0;
  virtual void setDepthTest(bool on) = 0;
  virtual void setClearColor(const Color4F& color) = 0;
  /// Blend factors through the GL state cache.
  virtual void blendFunc(unsigned int src, unsigned int dst) = 0;
  virtual void markProjectionMatrixDirty() = 0;
  /// The configuration's "ge.x.texture.pixel_format_for_png" text.
  virtual void setDefaultAlphaPixelFormat(const std::string& name) = 0;
  virtual unsigned long drawnBatches() const = 0;
  virtual unsigned long drawnVertices() const = 0;
  /// The director's reset, after the scene graph's: drawing primitives, the program and
  /// program-state caches.
  virtual void purgeCaches() = 0;
  /// The director's purge, after the scene graph's: with a GL view, the textures nothing
  /// holds.
  virtual void purgeUnusedResources() = 0;
};

/// What the director and the GL view need of the scene graph: the scene lifecycle,
/// references and names, the per-frame render of the running scene and the notification
/// node, the cameras' default viewport, the statistics labels and the scene graph's
/// caches. The scene graph registers its implementation (connectSceneGraph); running a
/// scene or setting a notification node without it aborts. Main thread only.
class SceneServices {
 public:
  virtual ~SceneServices() = default;
  /// The scene (or node) as a Ref, so that the director can retain and release it.
  virtual Ref* sceneRef(Scene* scene) = 0;
  virtual Ref* nodeRef(Node* node) = 0;
  virtual void onEnter(Scene* scene) = 0;
  virtual void onEnterTransitionDidFinish(Scene* scene) = 0;
  virtual void onExitTransitionDidStart(Scene* scene) = 0;
  virtual void onExit(Scene* scene) = 0;
  virtual void cleanup(Scene* scene) = 0;
  virtual std::string sceneName(Scene* scene) = 0;
  /// Steps physics and navigation by dt and renders the scene (once per camera) into the
  /// render queues.
  virtual void renderScene(Scene* scene, float dt) = 0;
  /// Visits a node above every scene with the identity transform and flags 0.
  virtual void visitNode(Node* node) = 0;
  /// The cameras' default viewport, in framebuffer pixels.
  virtual void setDefaultViewport(const Rect& viewport) = 0;
  /// Statistics labels: rebuild them (when asked) with the given texts, else set the texts
  /// that changed (null when unchanged); then draw them.
  virtual void drawStats(bool rebuild, const char* fps, const char* calls,
                         const char* verts) = 0;
  virtual void releaseStats() = 0;
  /// The labels' glyph strip, a PNG held in the program (none by default).
  virtual void statsImage(const unsigned char** data, size_t* length) {
    *data = nullptr;
    *length = 0;
  }
  /// The director's reset: bitmap-font data, the animation and sprite-frame caches.
  virtual void purgeCaches() = 0;
  /// The director's purge: font caches and, with a GL view, the sprite frames nothing holds.
  virtual void purgeUnusedResources() = 0;
};

/// What the director needs of the action layer: the per-frame update of the action manager
/// and the transition scenes. The action layer registers its implementation
/// (connectActions); while none is registered no actions run, no scene is a transition and
/// an animated popScene shows the lower scene at once. Main thread only.
class ActionServices {
 public:
  virtual ~ActionServices() = default;
  virtual void updateActions(float dt) = 0;
  virtual bool isTransition(Scene* scene) = 0;
  /// A horizontal flip transition of the given length onto the scene (autoreleased).
  virtual Scene* createFlipXTransition(float seconds, Scene* scene) = 0;
};

/// Registers a layer's services (not owned); null unregisters them.
void setRenderServices(RenderServices* services);
void setSceneServices(SceneServices* services);
void setActionServices(ActionServices* services);
/// The registered services, or null.
RenderServices* getRenderServices();
SceneServices* getSceneServices();
ActionServices* getActionServices();
/// The registered scene services; aborts with a message when none is registered.
SceneServices& sceneServices();

}  // namespace ge
