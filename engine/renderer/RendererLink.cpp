/*
 * Holds the pointers through which rendering code reaches the cameras, renderer, texture cache and
 * scheduler. None is owned, so whoever sets one must clear it before freeing the object. The
 * scheduler and content scale fall back on the director, which is asked only if it exists.
 */
#include "engine/renderer/RendererLink.h"

#include "engine/platform/Director.h"

namespace ge {
namespace {

// Main thread only.
const RenderCameras* s_cameras = nullptr;
Renderer* s_renderer = nullptr;
TextureCache* s_textureCache = nullptr;
Scheduler* s_scheduler = nullptr;

}  // namespace

void setRenderCameras(const RenderCameras* cameras) { s_cameras = cameras; }
const RenderCameras* getRenderCameras() { return s_cameras; }

void setLinkedRenderer(Renderer* renderer) { s_renderer = renderer; }
Renderer* linkedRenderer() { return s_renderer; }
void setLinkedTextureCache(TextureCache* cache) { s_textureCache = cache; }
TextureCache* linkedTextureCache() { return s_textureCache; }
void setLinkedScheduler(Scheduler* scheduler) { s_scheduler = scheduler; }

Scheduler* linkedScheduler() {
  if (s_scheduler) return s_scheduler;
  return Director::exists() ? Director::getInstance()->getScheduler() : nullptr;
}

float linkedContentScaleFactor() {
  return Director::exists() ? Director::getInstance()->getContentScaleFactor() : 1.0f;
}

}  // namespace ge
