#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "engine/math/Color.h"
#include "engine/math/Rect.h"

namespace ge {

class GLView;
class Node;
class Ref;
class Scene;
class Touch;

/// The connection points between the frame loop (director, GL view, desktop window) and
/// the subsystems built on top of it: scene graph, renderer with its GL state cache and
/// texture cache, actions, and events. Each subsystem fills its own slots once, on the
/// main thread, before the first frame; an empty slot means "not connected" and the
/// frame loop skips that step. Main thread only.
struct EngineHooks {
  // ---- Per-director services ----------------------------------------------------------
  /// Called by the director's init after the scheduler exists: make the services the
  /// director owns (action manager, event dispatcher with the four director events,
  /// renderer, console).
  std::function<void()> createDirectorServices;
  /// Called by the director's destructor after the default frame buffer is gone: destroy
  /// what createDirectorServices made.
  std::function<void()> destroyDirectorServices;

  // ---- Scene graph: Scene, Node, TransitionScene -------------------------------------
  /// The scene (or node) as a Ref, so that the director can retain and release it.
  std::function<Ref*(Scene*)> sceneRef;
  std::function<Ref*(Node*)> nodeRef;
  std::function<void(Scene*)> onEnter;
  std::function<void(Scene*)> onEnterTransitionDidFinish;
  std::function<void(Scene*)> onExitTransitionDidStart;
  std::function<void(Scene*)> onExit;
  std::function<void(Scene*)> cleanup;
  std::function<bool(Scene*)> isTransition;
  std::function<std::string(Scene*)> sceneName;
  /// A horizontal flip transition of the given length onto the scene (autoreleased).
  std::function<Scene*(float seconds, Scene* scene)> createFlipXTransition;
  /// Steps physics and navigation by dt, zeroes the renderer's counters, renders the
  /// scene (once per camera) into the render queues.
  std::function<void(Scene*, float dt)> renderScene;
  /// Visits a node above every scene with the identity transform and flags 0.
  std::function<void(Node*)> visitNode;
  /// The cameras' default viewport, in framebuffer pixels.
  std::function<void(const Rect&)> setDefaultViewport;
  /// Everything the director's reset frees of other subsystems: bitmap-font and font
  /// atlas caches, FreeType, drawing primitives, animation and sprite-frame caches, the
  /// program and program-state caches, the asynchronous task pool.
  std::function<void()> purgeSubsystemCaches;
  /// Font caches, and with a GL view the sprite frames and textures nothing holds.
  std::function<void()> purgeUnusedResources;

  // ---- Renderer, GL state cache, render state, frame buffers, texture cache ---------
  /// Renderer::clear followed by FrameBuffer::clearAllFBOs; the renderer's frame counters
  /// start again at 0. When empty, the director clears the window's frame buffer with the
  /// clear colour itself.
  std::function<void()> rendererClear;
  /// Draws what is still queued.
  std::function<void()> rendererRender;
  std::function<void(GLView*)> rendererInitGLView;
  std::function<void(bool)> setDepthTest;
  std::function<void(const Color4F&)> setClearColor;
  /// Blend factors through the GL state cache.
  std::function<void(unsigned int src, unsigned int dst)> blendFunc;
  std::function<void()> markProjectionMatrixDirty;
  std::function<void()> invalidateStateCache;
  std::function<void()> renderStateInitialize;
  std::function<void()> renderStateFinalize;
  std::function<void()> createTextureCache;
  /// Stops the loader thread and destroys the texture cache.
  std::function<void()> destroyTextureCache;
  std::function<void(GLView*)> createDefaultFrameBuffer;
  std::function<void()> destroyDefaultFrameBuffer;
  /// The configuration's "ge.x.texture.pixel_format_for_png" text.
  std::function<void(const std::string&)> setDefaultAlphaPixelFormat;
  std::function<void(bool)> setPVRImagesHavePremultipliedAlpha;
  std::function<unsigned long()> drawnBatches;
  std::function<unsigned long()> drawnVertices;
  /// Statistics labels: rebuild them (when asked) with the given texts, else set the texts
  /// that changed (null when unchanged); then draw them.
  std::function<void(bool rebuild, const char* fps, const char* calls, const char* verts)>
      drawStats;
  /// Releases the statistics labels.
  std::function<void()> releaseStats;

  // ---- Actions ------------------------------------------------------------------------
  std::function<void(float dt)> updateActions;

  // ---- Events -------------------------------------------------------------------------
  /// A custom event by name, with the director as user data.
  std::function<void(const char* name, void* userData)> dispatchCustomEvent;
  std::function<void(bool)> setTouchDispatchEnabled;
  std::function<void(bool)> setEventDispatcherEnabled;
  std::function<void()> removeAllEventListeners;
  /// A new touch holding one reference.
  std::function<Touch*()> createTouch;
  std::function<void(Touch*, int id, float x, float y)> setTouchInfo;
  std::function<void(Touch*)> releaseTouch;
  /// One touch event; code 0 began, 1 moved, 2 ended, 3 cancelled.
  std::function<void(int code, const std::vector<Touch*>& touches)> dispatchTouches;
  /// Mouse event; type 1 down, 2 up, 3 move, 4 scroll. Cursor in design units, y up.
  std::function<void(int type, float x, float y, int button, float scrollX, float scrollY)>
      dispatchMouse;
  std::function<void(int keyCode, bool pressed)> dispatchKeyboard;
  std::function<void()> imeDeleteBackward;
  std::function<void(const char* text, size_t length)> imeInsertText;
};

/// The process-wide hooks.
EngineHooks& engineHooks();

}  // namespace ge
