#include "engine/renderer/RendererHooks.h"

#include <GL/gl.h>

#include <functional>
#include <new>
#include <string>

#include "engine/base/Director.h"
#include "engine/base/EngineHooks.h"
#include "engine/renderer/DrawPrimitives.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/RenderState.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererLink.h"
#include "engine/renderer/Texture2D.h"
#include "engine/renderer/TextureCache.h"

namespace ge {

using experimental::FrameBuffer;

namespace {

// Main thread only. The director owns these through the hooks below.
Renderer* s_renderer = nullptr;
TextureCache* s_textureCache = nullptr;
FrameBuffer* s_defaultFBO = nullptr;  // retained
bool s_connected = false;
// The purge slots may already hold another subsystem's step; ours runs after it.
std::function<void()> s_previousPurgeCaches;
std::function<void()> s_previousPurgeUnused;

Renderer* linkRenderer() { return s_renderer; }
TextureCache* linkTextureCache() { return s_textureCache; }
Scheduler* linkScheduler() {
  return Director::exists() ? Director::getInstance()->getScheduler() : nullptr;
}
float linkContentScale() {
  return Director::exists() ? Director::getInstance()->getContentScaleFactor() : 1.0f;
}

void createRenderer() {
  if (!s_renderer) s_renderer = new (std::nothrow) Renderer();
}

void destroyRenderer() {
  delete s_renderer;
  s_renderer = nullptr;
}

void createTextureCache() {
  if (s_textureCache || !Director::exists()) return;
  s_textureCache = new (std::nothrow) TextureCache(Director::getInstance()->getScheduler());
}

void destroyTextureCache() {
  if (!s_textureCache) return;
  TextureCache* cache = s_textureCache;
  s_textureCache = nullptr;
  cache->waitForQuit();
  cache->release();
}

void createDefaultFrameBuffer(GLView* view) {
  if (s_defaultFBO || !view) return;
  s_defaultFBO = FrameBuffer::getOrCreateDefaultFBO(view);
  if (!s_defaultFBO) return;
  s_defaultFBO->retain();
  if (Director::exists()) s_defaultFBO->setClearColor(Director::getInstance()->getClearColor());
}

void destroyDefaultFrameBuffer() {
  if (!s_defaultFBO) return;
  FrameBuffer* fbo = s_defaultFBO;
  s_defaultFBO = nullptr;
  fbo->release();
}

void setDefaultAlphaPixelFormat(const std::string& name) {
  using PF = Texture2D::PixelFormat;
  if (name == "rgba8888")
    Texture2D::setDefaultAlphaPixelFormat(PF::RGBA8888);
  else if (name == "rgba4444")
    Texture2D::setDefaultAlphaPixelFormat(PF::RGBA4444);
  else if (name == "rgba5551")
    Texture2D::setDefaultAlphaPixelFormat(PF::RGB5A1);
}

void purgeRendererCaches() {
  if (s_previousPurgeCaches) s_previousPurgeCaches();
  DrawPrimitives::free();
  GLProgramCache::destroyInstance();
  GLProgramStateCache::destroyInstance();
}

void purgeUnusedTextures() {
  if (s_previousPurgeUnused) s_previousPurgeUnused();
  if (s_textureCache && Director::exists() && Director::getInstance()->getOpenGLView())
    s_textureCache->removeUnusedTextures();
}

}  // namespace

Renderer* getConnectedRenderer() { return s_renderer; }
TextureCache* getConnectedTextureCache() { return s_textureCache; }
FrameBuffer* getConnectedDefaultFrameBuffer() { return s_defaultFBO; }

void connectRenderer() {
  if (s_connected) return;
  s_connected = true;

  RendererLink link = getRendererLink();
  link.renderer = linkRenderer;
  link.textureCache = linkTextureCache;
  link.scheduler = linkScheduler;
  link.contentScaleFactor = linkContentScale;
  setRendererLink(link);

  EngineHooks& h = engineHooks();
  h.createDirectorServices = createRenderer;
  h.destroyDirectorServices = destroyRenderer;
  h.rendererClear = [] {
    if (s_renderer) {
      // Counters cover one frame: what the scene, the overlays and the last render draw.
      s_renderer->drawnBatches = 0;
      s_renderer->drawnVertices = 0;
      s_renderer->clear();
    } else {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    FrameBuffer::clearAllFBOs();
  };
  h.rendererRender = [] {
    if (s_renderer) s_renderer->render();
  };
  h.rendererInitGLView = [](GLView*) {
    if (s_renderer) s_renderer->initGLView();
  };
  h.setDepthTest = [](bool on) {
    if (s_renderer) s_renderer->setDepthTest(on);
  };
  h.setClearColor = [](const Color4F& color) {
    if (s_renderer) s_renderer->setClearColor(color);
    if (s_defaultFBO) s_defaultFBO->setClearColor(color);
  };
  h.blendFunc = [](unsigned int src, unsigned int dst) { GL::blendFunc(src, dst); };
  h.markProjectionMatrixDirty = [] { GL::setProjectionMatrixStateDirty(); };
  h.invalidateStateCache = [] { GL::invalidateStateCache(); };
  h.renderStateInitialize = [] { RenderState::initialize(); };
  h.renderStateFinalize = [] { RenderState::finalize(); };
  h.createTextureCache = createTextureCache;
  h.destroyTextureCache = destroyTextureCache;
  h.createDefaultFrameBuffer = createDefaultFrameBuffer;
  h.destroyDefaultFrameBuffer = destroyDefaultFrameBuffer;
  h.setDefaultAlphaPixelFormat = setDefaultAlphaPixelFormat;
  h.setPVRImagesHavePremultipliedAlpha = [](bool on) {
    Texture2D::PVRImagesHavePremultipliedAlpha(on);
  };
  h.drawnBatches = []() -> unsigned long {
    return s_renderer ? static_cast<unsigned long>(s_renderer->drawnBatches) : 0;
  };
  h.drawnVertices = []() -> unsigned long {
    return s_renderer ? static_cast<unsigned long>(s_renderer->drawnVertices) : 0;
  };
  s_previousPurgeCaches = h.purgeSubsystemCaches;
  h.purgeSubsystemCaches = purgeRendererCaches;
  s_previousPurgeUnused = h.purgeUnusedResources;
  h.purgeUnusedResources = purgeUnusedTextures;

  // A director made before the connection missed its init's steps.
  if (Director::exists()) {
    Director* director = Director::getInstance();
    createRenderer();
    createTextureCache();
    RenderState::initialize();
    if (s_renderer) s_renderer->setClearColor(director->getClearColor());
    if (GLView* view = director->getOpenGLView()) {
      if (s_renderer) s_renderer->initGLView();
      createDefaultFrameBuffer(view);
    }
  }
}

void disconnectRenderer() {
  if (!s_connected) return;
  s_connected = false;
  destroyTextureCache();
  destroyDefaultFrameBuffer();
  destroyRenderer();

  EngineHooks& h = engineHooks();
  h.createDirectorServices = nullptr;
  h.destroyDirectorServices = nullptr;
  h.rendererClear = nullptr;
  h.rendererRender = nullptr;
  h.rendererInitGLView = nullptr;
  h.setDepthTest = nullptr;
  h.setClearColor = nullptr;
  h.blendFunc = nullptr;
  h.markProjectionMatrixDirty = nullptr;
  h.invalidateStateCache = nullptr;
  h.renderStateInitialize = nullptr;
  h.renderStateFinalize = nullptr;
  h.createTextureCache = nullptr;
  h.destroyTextureCache = nullptr;
  h.createDefaultFrameBuffer = nullptr;
  h.destroyDefaultFrameBuffer = nullptr;
  h.setDefaultAlphaPixelFormat = nullptr;
  h.setPVRImagesHavePremultipliedAlpha = nullptr;
  h.drawnBatches = nullptr;
  h.drawnVertices = nullptr;
  h.purgeSubsystemCaches = s_previousPurgeCaches;
  h.purgeUnusedResources = s_previousPurgeUnused;
  s_previousPurgeCaches = nullptr;
  s_previousPurgeUnused = nullptr;

  RendererLink link = getRendererLink();
  link.renderer = nullptr;
  link.textureCache = nullptr;
  link.scheduler = nullptr;
  link.contentScaleFactor = nullptr;
  setRendererLink(link);
}

}  // namespace ge
