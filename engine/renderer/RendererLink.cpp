#include "engine/renderer/RendererLink.h"

namespace ge {
namespace {

RendererLink s_link;

}  // namespace

void setRendererLink(const RendererLink& link) { s_link = link; }
const RendererLink& getRendererLink() { return s_link; }

Renderer* linkedRenderer() { return s_link.renderer ? s_link.renderer() : nullptr; }
TextureCache* linkedTextureCache() {
  return s_link.textureCache ? s_link.textureCache() : nullptr;
}
Scheduler* linkedScheduler() { return s_link.scheduler ? s_link.scheduler() : nullptr; }
float linkedContentScaleFactor() {
  return s_link.contentScaleFactor ? s_link.contentScaleFactor() : 1.0f;
}

}  // namespace ge
