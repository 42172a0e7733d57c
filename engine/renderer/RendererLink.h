#pragma once

namespace ge {

class Mat4;
class Rect;
class Renderer;
class Scheduler;
class TextureCache;
class Vec2;
class Vec3;

/// What the renderer's classes read of the director and of the scene graph's cameras.
/// The director installs the hooks when it starts; a hook left null reads as: no renderer
/// (draws are not counted), no texture cache, no scheduler, content scale 1, no camera
/// being visited. Main thread only.
///
/// The camera hooks stand in for the scene graph until it exists: `visitingCameraDepth`
/// answers for the camera being visited, `defaultCameraView` for the running scene's
/// default camera.
struct RendererLink {
  Renderer* (*renderer)() = nullptr;
  TextureCache* (*textureCache)() = nullptr;
  Scheduler* (*scheduler)() = nullptr;
  float (*contentScaleFactor)() = nullptr;
  /// @return false when no camera is being visited; else *depth is the camera's depth of
  /// the model-view matrix in view space.
  bool (*visitingCameraDepth)(const Mat4& modelView, float* depth) = nullptr;
  /// @return false when there is no running scene or the camera being visited is not its
  /// default camera; else *visible is the director's visible rectangle and *windowPoint
  /// the camera's projection of world to GL window coordinates.
  bool (*defaultCameraView)(const Vec3& world, Vec2* windowPoint, Rect* visible) = nullptr;
};

/// Installs the hooks (copied); pass a default-constructed link to remove them.
void setRendererLink(const RendererLink& link);
const RendererLink& getRendererLink();

/// The hooks with their defaults applied.
Renderer* linkedRenderer();
TextureCache* linkedTextureCache();
Scheduler* linkedScheduler();
float linkedContentScaleFactor();

}  // namespace ge
