#pragma once

namespace ge {

class Mat4;
class Rect;
class Renderer;
class Scheduler;
class TextureCache;
class Vec2;
class Vec3;

/// What the renderer's commands ask of the scene graph's cameras. The scene graph registers
/// its implementation (connectSceneGraph); while none is registered no camera is being
/// visited. Main thread only.
class RenderCameras {
 public:
  virtual ~RenderCameras() = default;
  /// @return false when no camera is being visited; else *depth is the camera's depth of
  /// the model-view matrix in view space.
  virtual bool visitingCameraDepth(const Mat4& modelView, float* depth) const = 0;
  /// @return false when there is no running scene or the camera being visited is not its
  /// default camera; else *visible is the director's visible rectangle and *windowPoint
  /// the camera's projection of world to GL window coordinates.
  virtual bool defaultCameraView(const Vec3& world, Vec2* windowPoint, Rect* visible) const = 0;
};

/// Registers the cameras (not owned); null unregisters them.
void setRenderCameras(const RenderCameras* cameras);
/// The registered cameras, or null.
const RenderCameras* getRenderCameras();

/// The renderer and texture cache that commands, atlases and textures reach: the
/// director's (connectRenderer) or ones a program sets itself; null when none (draws are
/// then not counted). Not owned. Main thread only.
void setLinkedRenderer(Renderer* renderer);
Renderer* linkedRenderer();
void setLinkedTextureCache(TextureCache* cache);
TextureCache* linkedTextureCache();
/// The scheduler set here, else the director's; null without either.
void setLinkedScheduler(Scheduler* scheduler);
Scheduler* linkedScheduler();
/// The director's content scale; 1 without a director.
float linkedContentScaleFactor();

}  // namespace ge
