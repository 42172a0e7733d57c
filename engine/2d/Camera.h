#pragma once
#include "engine/2d/Node.h"
#include "engine/math/Frustum.h"

namespace ge {

class CameraBackgroundBrush;
namespace experimental {
class FrameBuffer;
}
class Scene;

/// The node through which a scene is drawn. Each frame the scene renders once per camera:
/// it loads the camera's view-projection, applies its viewport, clears with its background
/// brush and visits the tree while the camera is the process-wide visiting camera. A node
/// is drawn by a camera when its camera-flag list holds the camera's flag.
/// Main thread only; the visiting camera and the default viewport are process-wide.
class Camera : public Node {
 public:
  /// The default camera of a scene: initDefault, depth 0.
  static Camera* create();
  static Camera* createPerspective(float fieldOfView, float aspectRatio, float nearPlane,
                                   float farPlane);
  static Camera* createOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane);
  /// The running scene's default camera, or null.
  static Camera* getDefaultCamera();
  static const Camera* getVisitingCamera() { return visitingCamera_; }
  static void setVisitingCamera(Camera* camera) { visitingCamera_ = camera; }
  /// Viewport of cameras that draw to the window, in window frame-buffer pixels.
  static const Rect& getDefaultViewport() { return defaultViewport_; }
  static void setDefaultViewport(const Rect& viewport) { defaultViewport_ = viewport; }

  ~Camera() override;

  void onEnter() override;
  void onExit() override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  using Node::visit;
  virtual void lookAt(const Vec3& target, const Vec3& up = Vec3(0, 1, 0));
  virtual const Mat4& getViewMatrix() const;
  virtual void restore() {}
  virtual void applyViewport();

  bool initDefault();
  bool initPerspective(float fieldOfView, float aspectRatio, float nearPlane, float farPlane);
  bool initOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane);

  const Mat4& getProjectionMatrix() const { return projection_; }
  const Mat4& getViewProjectionMatrix() const;
  void setAdditionalProjection(const Mat4& mat);

  /// Window point (pixels, top-left origin; z 0 near .. 1 far) back to world space.
  Vec3 unproject(const Vec3& src) const;
  void unproject(const Size& viewport, const Vec3* src, Vec3* dst) const;
  /// Like unproject with a bottom-left origin.
  Vec3 unprojectGL(const Vec3& src) const;
  void unprojectGL(const Size& viewport, const Vec3* src, Vec3* dst) const;
  /// World point to window point, top-left origin.
  Vec2 project(const Vec3& src) const;
  /// World point to window point, bottom-left origin.
  Vec2 projectGL(const Vec3& src) const;
  /// False when the box lies wholly outside one of the frustum planes.
  bool isVisibleInFrustum(const Vec3& minCorner, const Vec3& maxCorner) const;
  float getDepthInView(const Mat4& transform) const;

  float getFOV() const { return fieldOfView_; }
  float getAspectRatio() const { return aspectRatio_; }
  float getNearPlane() const { return nearPlane_; }
  float getFarPlane() const { return farPlane_; }
  int getCameraFlag() const { return cameraFlag_; }
  void setCameraFlag(int flag) { cameraFlag_ = flag; }
  int8_t getDepth() const { return depth_; }
  void setDepth(int8_t depth);
  bool isViewProjectionUpdated() const { return viewProjectionUpdated_; }
  /// (fbo id or 127) × 256 + depth; cameras are drawn in ascending order.
  int getRenderOrder() const;

  /// Retains the frame buffer (null: the window's); marks the scene's camera order dirty.
  void setFrameBufferObject(experimental::FrameBuffer* fbo);
  experimental::FrameBuffer* getFrameBufferObject() const { return fbo_; }
  void setScene(Scene* scene);
  Scene* getSceneOfCamera() const { return scene_; }
  void applyFrameBufferObject();
  void apply();
  void clearBackground();
  /// Retains the brush; null means no clearing.
  void setBackgroundBrush(CameraBackgroundBrush* brush);
  CameraBackgroundBrush* getBackgroundBrush() const { return clearBrush_; }

 protected:
  Camera();

  Scene* scene_ = nullptr;
  Mat4 projection_;
  mutable Mat4 view_;
  mutable Mat4 viewInv_;
  mutable Mat4 viewProjection_;
  float fieldOfView_ = 0, zoom_[2] = {0, 0}, aspectRatio_ = 0, nearPlane_ = 0, farPlane_ = 0;
  mutable bool viewProjectionDirty_ = true;
  bool viewProjectionUpdated_ = false;
  int cameraFlag_ = 1;
  mutable Frustum frustum_;
  mutable bool frustumDirty_ = true;
  int8_t depth_ = -1;
  CameraBackgroundBrush* clearBrush_ = nullptr;
  float viewport_[4] = {0, 0, 1, 1};  // fractions of the frame buffer's pixel size
  experimental::FrameBuffer* fbo_ = nullptr;

  static Camera* visitingCamera_;
  static Rect defaultViewport_;
};

}  // namespace ge
