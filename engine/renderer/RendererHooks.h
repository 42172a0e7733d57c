#pragma once

namespace ge {

class Renderer;
namespace experimental {
class FrameBuffer;
}
class TextureCache;

/// Connects the renderer to the director's frame loop: registers the renderer's services
/// (RenderServices: renderer, GL state cache, render state, frame buffers, texture cache);
/// the renderer and texture cache it makes become the linked ones (RendererLink).
///
/// The director's init then makes the renderer and the texture cache (on the director's
/// scheduler), its GL view initialises the renderer and makes the default frame buffer,
/// every pass clears the renderer and all frame buffers and draws the queues, and its
/// reset stops the texture cache's loader thread and destroys the cache.
/// When the director already exists, what its init would have made is made at once.
/// Main thread only; call before the director is first used.
void connectRenderer();
/// Unregisters the services and frees what a still-living director left (renderer,
/// texture cache, default frame buffer). Call after the director's purge.
void disconnectRenderer();

/// The director's renderer, texture cache and default frame buffer; null when not made.
Renderer* getConnectedRenderer();
TextureCache* getConnectedTextureCache();
experimental::FrameBuffer* getConnectedDefaultFrameBuffer();

}  // namespace ge
