/*
 * Gives the director its renderer, texture cache and default frame buffer. connectRenderer
 * registers one static services object, and the director's start, view, frame and reset steps then
 * arrive as calls on it. The three objects sit in file-level pointers that the services test
 * before use, so a step that comes before creation or after destruction does nothing or takes a
 * fallback. The create functions keep an object that already exists, which lets the director's
 * start and a late connectRenderer share them. What is made here is also published through the
 * linked pointers, and withdrawn from them before it is freed.
 */
#include "engine/renderer/RendererHooks.h"

#include <GL/gl.h>

#include <new>
#include <string>

#include "engine/platform/Director.h"
#include "engine/platform/DirectorServices.h"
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

// Main thread only. The director owns these through its render services below.
Renderer* s_renderer = nullptr;
TextureCache* s_textureCache = nullptr;
FrameBuffer* s_defaultFBO = nullptr;  // retained
bool s_connected = false;

// The renderer and texture cache the director owns are the ones commands reach.
void createRenderer() {
  // A failed allocation leaves null, which the services below accept. An existing renderer is kept
  // but linked again.
  if (!s_renderer) s_renderer = new (std::nothrow) Renderer();
  setLinkedRenderer(s_renderer);
}

void destroyRenderer() {
  // The link is cleared only while it still names this renderer: a program may have linked one of
  // its own.
  if (linkedRenderer() == s_renderer) setLinkedRenderer(nullptr);
  delete s_renderer;
  s_renderer = nullptr;
}

void createTextureCache() {
  // The cache is built on the director's scheduler, so without a director none is made.
  if (s_textureCache || !Director::exists()) return;
  s_textureCache = new (std::nothrow) TextureCache(Director::getInstance()->getScheduler());
  setLinkedTextureCache(s_textureCache);
}

void destroyTextureCache() {
  if (!s_textureCache) return;
  TextureCache* cache = s_textureCache;
  // Both pointers are cleared before the wait, so nothing can look the cache up while it shuts
  // down.
  s_textureCache = nullptr;
  if (linkedTextureCache() == cache) setLinkedTextureCache(nullptr);
  cache->waitForQuit();
  cache->release();
}

void createDefaultFrameBuffer(GLView* view) {
  if (s_defaultFBO || !view) return;
  s_defaultFBO = FrameBuffer::getOrCreateDefaultFBO(view);
  if (!s_defaultFBO) return;
  // This reference is the one destroyDefaultFrameBuffer gives back.
  s_defaultFBO->retain();
  // The setClearColor service reaches only a buffer that exists, so a colour set earlier is
  // fetched here.
  if (Director::exists()) s_defaultFBO->setClearColor(Director::getInstance()->getClearColor());
}

void destroyDefaultFrameBuffer() {
  if (!s_defaultFBO) return;
  FrameBuffer* fbo = s_defaultFBO;
  s_defaultFBO = nullptr;
  fbo->release();
}

// The director's renderer services.
class DirectorRenderServices : public RenderServices {
 public:
  void startDirector() override {
    createRenderer();
    createTextureCache();
    RenderState::initialize();
  }
  void stopDirector() override {
    destroyDefaultFrameBuffer();
    destroyRenderer();
  }
  // The renderer and default frame buffer outlive a reset, so restartDirector brings back only the
  // render state and the cache.
  void resetDirector() override {
    GL::invalidateStateCache();
    RenderState::finalize();
    destroyTextureCache();
  }
  void restartDirector() override {
    RenderState::initialize();
    createTextureCache();
  }
  void attachView(GLView* view) override {
    if (s_renderer) s_renderer->initGLView();
    createDefaultFrameBuffer(view);
  }
  void clear() override {
    if (s_renderer) {
      s_renderer->clear();
    } else {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      // The direct glClear bypasses the GL state cache, which therefore has to drop its note about
      // cleared depth and stencil.
      GL::forgetDepthStencilCleared();
    }
    FrameBuffer::clearAllFBOs();
  }
  void resetDrawCounters() override {
    if (!s_renderer) return;
    s_renderer->drawnBatches = 0;
    s_renderer->drawnVertices = 0;
  }
  void render() override {
    if (s_renderer) s_renderer->render();
  }
  void setDepthTest(bool on) override {
    if (s_renderer) s_renderer->setDepthTest(on);
  }
  void setClearColor(const Color4F& color) override {
    if (s_renderer) s_renderer->setClearColor(color);
    if (s_defaultFBO) s_defaultFBO->setClearColor(color);
  }
  void blendFunc(unsigned int src, unsigned int dst) override { GL::blendFunc(src, dst); }
  void markProjectionMatrixDirty() override { GL::setProjectionMatrixStateDirty(); }
  // The match is exact: "RGBA8888" in capitals, like other unlisted names, leaves the default as
  // it was.
  void setDefaultAlphaPixelFormat(const std::string& name) override {
    using PF = Texture2D::PixelFormat;
    if (name == "rgba8888")
      Texture2D::setDefaultAlphaPixelFormat(PF::RGBA8888);
    else if (name == "rgba4444")
      Texture2D::setDefaultAlphaPixelFormat(PF::RGBA4444);
    else if (name == "rgba5551")
      Texture2D::setDefaultAlphaPixelFormat(PF::RGB5A1);
  }
  unsigned long drawnBatches() const override {
    return s_renderer ? static_cast<unsigned long>(s_renderer->drawnBatches) : 0;
  }
  unsigned long drawnVertices() const override {
    return s_renderer ? static_cast<unsigned long>(s_renderer->drawnVertices) : 0;
  }
  void purgeCaches() override {
    DrawPrimitives::free();
    GLProgramCache::destroyInstance();
    GLProgramStateCache::destroyInstance();
  }
  void purgeUnusedResources() override {
    // Freeing a texture deletes its GL name, which needs the view's context.
    if (s_textureCache && Director::exists() && Director::getInstance()->getOpenGLView())
      s_textureCache->removeUnusedTextures();
  }
};

// Has no state of its own; being static, it outlives its registration.
DirectorRenderServices s_services;

}  // namespace

Renderer* getConnectedRenderer() { return s_renderer; }
TextureCache* getConnectedTextureCache() { return s_textureCache; }
FrameBuffer* getConnectedDefaultFrameBuffer() { return s_defaultFBO; }

void connectRenderer() {
  if (s_connected) return;
  s_connected = true;

  setRenderServices(&s_services);

  // A director made before the connection missed its init's steps.
  if (Director::exists()) {
    // Repeats startDirector and then attachView. The clear colour is copied because the director
    // had no services to pass it to when it was set. Without a view, the GL part waits for
    // attachView.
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

// Each destroy function does nothing when its object is already gone, so this works whether or not
// the director was reset and stopped first.
void disconnectRenderer() {
  if (!s_connected) return;
  s_connected = false;
  destroyTextureCache();
  destroyDefaultFrameBuffer();
  destroyRenderer();

  setRenderServices(nullptr);
}

}  // namespace ge
