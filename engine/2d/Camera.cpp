/*
 * Combines a projection matrix with a view taken from the node's world transform, and converts
 * points between world and window through the product. The product is cached: the projection
 * setters mark it stale, and getViewMatrix does so when it finds that the node has moved. The
 * camera also registers itself with a scene on entering and leaves it on exit, and tells that
 * scene to reorder its cameras when the depth or the frame buffer changes. For drawing, it binds
 * its target, sets the viewport and hands the clearing to its brush.
 */
#include "engine/2d/Camera.h"

#include <cmath>
#include <cstring>

#include "engine/2d/CameraBackgroundBrush.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/renderer/FrameBuffer.h"
#include "engine/renderer/GLStateCache.h"

#include <GL/gl.h>

namespace ge {

Camera* Camera::visitingCamera_ = nullptr;
Rect Camera::defaultViewport_(0, 0, 1, 1);

Camera::Camera() {
  // A new camera clears depth to the far end, 1. The brush arrives autoreleased, so the camera
  // retains it and releases it in the destructor.
  clearBrush_ = CameraBackgroundBrush::createDepthBrush(1.0f);
  if (clearBrush_) clearBrush_->retain();
}

Camera::~Camera() {
  if (fbo_) fbo_->release();
  fbo_ = nullptr;
  if (clearBrush_) clearBrush_->release();
}

Camera* Camera::create() {
  Camera* camera = new Camera();
  camera->initDefault();
  camera->autorelease();
  // Cameras start at depth -1, so a default camera at 0 is drawn after the others that share its
  // target and kept that value.
  camera->setDepth(0);
  return camera;
}

Camera* Camera::createPerspective(float fieldOfView, float aspectRatio, float nearPlane,
                                  float farPlane) {
  Camera* camera = new Camera();
  camera->initPerspective(fieldOfView, aspectRatio, nearPlane, farPlane);
  camera->autorelease();
  return camera;
}

Camera* Camera::createOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane) {
  Camera* camera = new Camera();
  camera->initOrthographic(zoomX, zoomY, nearPlane, farPlane);
  camera->autorelease();
  return camera;
}

Camera* Camera::getDefaultCamera() {
  Scene* scene = Director::getInstance()->getRunningScene();
  return scene ? scene->getDefaultCamera() : nullptr;
}

bool Camera::initDefault() {
  Director* director = Director::getInstance();
  const Size& size = director->getWinSize();
  switch (director->getProjection()) {
    case Director::Projection::_3D: {
      // Places the eye where a 60-degree view just spans the window height at z 0. For a height of
      // 640 the eye is at about 553, and 2 × 553 × tan 30° is about 639 units, so one unit at z 0
      // is close to one window unit. The far plane lies half a height behind z 0.
      const float zEye = size.height / 1.1566f;
      initPerspective(60, size.width / size.height, 10, zEye + size.height / 2.0f);
      setPosition3D(Vec3(size.width / 2.0f, size.height / 2.0f, zEye));
      // The position has to be set first, because lookAt takes its direction from it.
      lookAt(Vec3(size.width / 2.0f, size.height / 2.0f, 0.0f), Vec3(0, 1, 0));
      break;
    }
    case Director::Projection::_2D:
      initOrthographic(size.width, size.height, -1024, 1024);
      setPosition3D(Vec3(0, 0, 0));
      setRotation3D(Vec3(0, 0, 0));
      break;
    default:
      break;
  }
  return true;
}

bool Camera::initPerspective(float fieldOfView, float aspectRatio, float nearPlane,
                             float farPlane) {
  fieldOfView_ = fieldOfView;
  aspectRatio_ = aspectRatio;
  nearPlane_ = nearPlane;
  farPlane_ = farPlane;
  Mat4::createPerspective(fieldOfView_, aspectRatio_, nearPlane_, farPlane_, &projection_);
  viewProjectionDirty_ = true;
  frustumDirty_ = true;
  return true;
}

bool Camera::initOrthographic(float zoomX, float zoomY, float nearPlane, float farPlane) {
  zoom_[0] = zoomX;
  zoom_[1] = zoomY;
  nearPlane_ = nearPlane;
  farPlane_ = farPlane;
  Mat4::createOrthographicOffCenter(0, zoom_[0], 0, zoom_[1], nearPlane_, farPlane_,
                                    &projection_);
  viewProjectionDirty_ = true;
  frustumDirty_ = true;
  return true;
}

namespace {

// A zero vector comes back unchanged, which avoids a division by zero.
Vec3 normalized(const Vec3& v) {
  const float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return n == 0 ? v : Vec3(v.x / n, v.y / n, v.z / n);
}

Vec3 crossOf(const Vec3& a, const Vec3& b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

}  // namespace

// Builds the camera's axes as the columns of a rotation. z points from the target back to the
// camera, because a camera looks along its own negative z; y is recomputed, so up need not be
// perpendicular to the view, only not parallel to it. From (0,0,10) towards the origin with up
// (0,1,0), the axes come out as x (1,0,0), y (0,1,0), z (0,0,1), which is no rotation.
void Camera::lookAt(const Vec3& target, const Vec3& up) {
  const Vec3 u = normalized(up);
  const Vec3 pos = getPosition3D();
  const Vec3 z = normalized(Vec3(pos.x - target.x, pos.y - target.y, pos.z - target.z));
  const Vec3 x = normalized(crossOf(u, z));
  const Vec3 y = normalized(crossOf(z, x));
  Mat4 rotation;
  rotation.m[0] = x.x; rotation.m[1] = x.y; rotation.m[2] = x.z; rotation.m[3] = 0;
  rotation.m[4] = y.x; rotation.m[5] = y.y; rotation.m[6] = y.z; rotation.m[7] = 0;
  rotation.m[8] = z.x; rotation.m[9] = z.y; rotation.m[10] = z.z; rotation.m[11] = 0;
  Quaternion quat;
  Quaternion::createFromRotationMatrix(rotation, &quat);
  quat.normalize();
  setRotationQuat(quat);
}

const Mat4& Camera::getViewMatrix() const {
  const Mat4 world = getNodeToWorldTransform();
  // The world matrix is compared with the one last inverted, so the inverse is computed again only
  // after the node or an ancestor has moved.
  if (std::memcmp(world.m, viewInv_.m, sizeof world.m) != 0) {
    viewProjectionDirty_ = true;
    frustumDirty_ = true;
    viewInv_ = world;
    view_ = world.getInversed();
  }
  return view_;
}

const Mat4& Camera::getViewProjectionMatrix() const {
  // Must run before the flag is tested, since it is what notices a moved camera and sets the flag.
  getViewMatrix();
  if (viewProjectionDirty_) {
    viewProjectionDirty_ = false;
    Mat4::multiply(projection_, view_, &viewProjection_);
  }
  return viewProjection_;
}

void Camera::setAdditionalProjection(const Mat4& mat) {
  // With mat on the left it acts on points already projected. Repeated calls accumulate until one
  // of the init methods replaces the projection.
  projection_ = mat * projection_;
  viewProjectionDirty_ = true;
  getViewProjectionMatrix();
}

Vec2 Camera::project(const Vec3& src) const {
  const Size& size = Director::getInstance()->getWinSize();
  Vec4 clip;
  const Mat4& vp = getViewProjectionMatrix();
  vp.transformVector(Vec4(src.x, src.y, src.z, 1.0f), &clip);
  const float ndcX = clip.x / clip.w, ndcY = clip.y / clip.w;
  // The y axis is flipped for the top-left origin. In a 960 × 640 window, a normalised (0.5, 0.5)
  // gives x 720 and y 160; projectGL gives y 480 for the same point.
  return Vec2((ndcX + 1.0f) * 0.5f * size.width, (1.0f - (ndcY + 1.0f) * 0.5f) * size.height);
}

Vec2 Camera::projectGL(const Vec3& src) const {
  const Size& size = Director::getInstance()->getWinSize();
  Vec4 clip;
  getViewProjectionMatrix().transformVector(Vec4(src.x, src.y, src.z, 1.0f), &clip);
  const float ndcX = clip.x / clip.w, ndcY = clip.y / clip.w;
  return Vec2((ndcX + 1.0f) * 0.5f * size.width, (ndcY + 1.0f) * 0.5f * size.height);
}

namespace {

// Takes window fractions from 0 to 1, stretches them to -1 .. 1 and applies the inverse
// view-projection. The division by w undoes the perspective; a zero w leaves the result undivided.
Vec3 unprojectNormalized(const Mat4& viewProjection, float sx, float sy, float sz) {
  Vec4 screen(sx * 2.0f - 1.0f, sy * 2.0f - 1.0f, sz * 2.0f - 1.0f, 1.0f);
  viewProjection.getInversed().transformVector(screen, &screen);
  if (screen.w != 0.0f) {
    screen.x /= screen.w;
    screen.y /= screen.w;
    screen.z /= screen.w;
  }
  return Vec3(screen.x, screen.y, screen.z);
}

}  // namespace

Vec3 Camera::unproject(const Vec3& src) const {
  Vec3 dst;
  unproject(Director::getInstance()->getWinSize(), &src, &dst);
  return dst;
}

// Reverses project: at height 640, y 160 becomes (640 - 160) / 640 = 0.75, which is 0.5 in
// normalised coordinates.
void Camera::unproject(const Size& viewport, const Vec3* src, Vec3* dst) const {
  *dst = unprojectNormalized(getViewProjectionMatrix(), src->x / viewport.width,
                             (viewport.height - src->y) / viewport.height, src->z);
}

Vec3 Camera::unprojectGL(const Vec3& src) const {
  Vec3 dst;
  unprojectGL(Director::getInstance()->getWinSize(), &src, &dst);
  return dst;
}

void Camera::unprojectGL(const Size& viewport, const Vec3* src, Vec3* dst) const {
  *dst = unprojectNormalized(getViewProjectionMatrix(), src->x / viewport.width,
                             src->y / viewport.height, src->z);
}

bool Camera::isVisibleInFrustum(const Vec3& minCorner, const Vec3& maxCorner) const {
  if (frustumDirty_) {
    frustum_.initFrustum(getViewProjectionMatrix());
    frustumDirty_ = false;
  }
  return !frustum_.outsideOfFrustum(minCorner, maxCorner);
}

float Camera::getDepthInView(const Mat4& transform) const {
  const Mat4 v = getNodeToWorldTransform().getInversed();
  const float* t = transform.m;
  // This is the z row of the view matrix applied to the node's translation, negated so that points
  // in front of the camera are positive. An unrotated camera at z 100 sees a node at z 0 at depth
  // 100.
  return -(v.m[2] * t[12] + v.m[6] * t[13] + v.m[10] * t[14] + v.m[14]);
}

void Camera::setDepth(int8_t depth) {
  if (depth_ == depth) return;
  depth_ = depth;
  if (scene_) scene_->setCameraOrderDirty();
}

int Camera::getRenderOrder() const {
  // A depth of -128 .. 127 fits in the step of 256, so depth never outweighs the target. Buffer 1
  // at depth 0 gives 256 and the window at depth -1 gives 32511, so buffers with ids below 127 are
  // drawn before the window.
  return (fbo_ ? static_cast<int>(fbo_->getFID()) : 127) * 256 + static_cast<int>(depth_);
}

void Camera::setFrameBufferObject(experimental::FrameBuffer* fbo) {
  // Retaining before releasing keeps the buffer alive when the same one is set again.
  if (fbo) fbo->retain();
  if (fbo_) fbo_->release();
  fbo_ = fbo;
  if (scene_) scene_->setCameraOrderDirty();
}

// Leaves the old scene before joining the new one, so the camera is registered with one scene at a
// time. The scene is not retained here.
void Camera::setScene(Scene* scene) {
  if (scene_ == scene) return;
  if (scene_) {
    scene_->removeCamera(this);
    scene_ = nullptr;
  }
  if (scene) {
    scene_ = scene;
    scene->addCamera(this);
  }
}

void Camera::onEnter() {
  // A scene already chosen through setScene is kept; otherwise the camera joins the one it sits
  // in.
  if (scene_ == nullptr) {
    if (Scene* scene = getScene()) setScene(scene);
  }
  Node::onEnter();
}

void Camera::onExit() {
  setScene(nullptr);
  Node::onExit();
}

void Camera::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  // Taken before Node::visit runs, so it reports a transform change that was pending when this
  // visit began.
  viewProjectionUpdated_ = transformUpdated_;
  Node::visit(renderer, parentTransform, parentFlags);
}

void Camera::applyFrameBufferObject() {
  if (fbo_)
    fbo_->applyFBO();
  else
    experimental::FrameBuffer::applyDefaultFBO();
}

void Camera::apply() {
  applyFrameBufferObject();
  applyViewport();
}

void Camera::applyViewport() {
  if (fbo_) {
    // The fractions scale to the buffer's size: the default 0, 0, 1, 1 covers all of a 512 × 256
    // buffer. Without a buffer they are not used, and the shared default viewport applies as it
    // stands, in pixels.
    const float w = static_cast<float>(fbo_->getWidth());
    const float h = static_cast<float>(fbo_->getHeight());
    glViewport(static_cast<GLint>(viewport_[0] * w), static_cast<GLint>(viewport_[1] * h),
               static_cast<GLsizei>(w * viewport_[2]), static_cast<GLsizei>(h * viewport_[3]));
    return;
  }
  const Rect& vp = defaultViewport_;
  glViewport(static_cast<GLint>(vp.origin.x), static_cast<GLint>(vp.origin.y),
             static_cast<GLsizei>(vp.size.width), static_cast<GLsizei>(vp.size.height));
}

void Camera::clearBackground() {
  if (clearBrush_) clearBrush_->drawBackground(this);
}

void Camera::setBackgroundBrush(CameraBackgroundBrush* brush) {
  if (brush) brush->retain();
  if (clearBrush_) clearBrush_->release();
  clearBrush_ = brush;
}

}  // namespace ge
