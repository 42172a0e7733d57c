/*
 * Draws a 3D view inside a layout widget with two cameras that are moved, turned and zoomed
 * together: the scene camera for the actors and the background plane, the overlay camera for nodes
 * drawn on top. A new size or position leads to updateCameras, which fits both projections to the
 * window's rectangle, and visit repeats the fit when the world transform has changed. In the scene
 * camera's pass draw queues a clear of that rectangle, less the part an actor has reported as
 * covered. The camera moves read the scene camera's viewport, compute a new pose from it, write
 * both cameras and then post kMsgCameraChanged.
 */
#include "public/imageSDK/viewer/rzRenderWindowBase.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Renderer.h"
#include "public/imageSDK/viewer/rzMessages.h"
#include "public/imageSDK/viewer/rzNodeSprite.h"
#include "public/kyui/KyNotificationCenter.h"
#include "public/kyui/KyNotificationData.h"

namespace rzImageSDK {

namespace {

constexpr float kFieldOfView = 60.0f;
constexpr float kNear = 100.0f;
constexpr float kFar = 5000.0f;
const char* const kBlackPlane = "imageSDK/black22.png";
const char* const kWhitePlane = "imageSDK/white22.png";

KyUI::KyNotificationCenter* centre() { return KyUI::KyNotificationCenter::getInstance(); }

// Compares pointers without touching the node and erases one entry, so a node listed twice stays
// listed once.
void eraseFirst(std::vector<ge::Node*>& list, const ge::Node* node) {
  auto it = std::find(list.begin(), list.end(), node);
  if (it != list.end()) list.erase(it);
}

}  // namespace

// The window comes back autoreleased: a caller that wants to keep it must retain it or give it a
// parent.
rzRenderWindowBase* rzRenderWindowBase::create() {
  rzRenderWindowBase* window = new rzRenderWindowBase();
  if (!window->init()) {
    delete window;
    return nullptr;
  }
  window->autorelease();
  return window;
}

rzRenderWindowBase::~rzRenderWindowBase() {
  if (KyUI::KyNotificationCenter* c = centre()) c->removeObserver(this);
}

// Forgets the pointers without releasing anything; init hands both cameras to the child list.
void rzRenderWindowBase::clearReferences() {
  sceneCamera_ = nullptr;
  overlayCamera_ = nullptr;
}

bool rzRenderWindowBase::init() {
  referenceLength_ = 1.0f;
  lastFrame_ = 0;
  // The cameras come before the layout's init so that a virtual call from there into
  // setContentSize or setPosition, which use both, finds them.
  sceneCamera_ = rzCamera::create();
  overlayCamera_ = rzCamera::create();
  if (!sceneCamera_ || !overlayCamera_) return false;
  addChild(sceneCamera_);
  addChild(overlayCamera_);
  overlayCamera_->useLookAtView();
  if (!KyUI::KyLayout::init()) return false;
  // Overlay nodes are drawn after the scene camera's pass, which holds the window's plane.
  sceneCamera_->setDepth(1);
  overlayCamera_->setDepth(2);
  setClippingType(ClippingType::SCISSOR);
  setClippingEnabled(true);
  scaleBar_ = rzNodeSprite::create();
  if (!scaleBar_) return false;
  addActorNode(scaleBar_);
  // True means that the actors show and the plane lies behind them; false brings the plane in
  // front to blank the window.
  visibleFlag_ = true;
  scaleBar_->setTexture(kBlackPlane);
  scaleBar_->setAnchorPoint(ge::Vec2(0, 0));
  whiteFlag_ = false;
  return true;
}

void rzRenderWindowBase::cleanup() {
  KyUI::KyLayout::cleanup();
  if (KyUI::KyNotificationCenter* c = centre()) c->removeObserver(this);
}

void rzRenderWindowBase::getCameraFocusAndUp(ge::Vec3* focus, ge::Vec3* up) const {
  const rzViewport viewport = sceneCamera_->getViewport();
  *focus = viewport.focus;
  *up = viewport.up;
}

// ---- Node lists -------------------------------------------------------------------------

void rzRenderWindowBase::addActorNode(ge::Node* node) {
  if (!node) return;
  addChild(node);
  // Flag 1 stands for a camera that has no flag of its own yet. The node then waits in the list,
  // and onEnter gives it the mask through assignFlag.
  if (sceneCamera_->getCameraFlag() != 1) node->addCameraMask(sceneCamera_->getCameraFlag(), true);
  actorNodes_.push_back(node);
}

// The node leaves the list in either case, but is detached, with cleanup, only while this window
// is its parent.
void rzRenderWindowBase::removeActorNode(ge::Node* node) {
  if (!node) return;
  eraseFirst(actorNodes_, node);
  if (node->getParent() == this) removeChild(node, true);
}

// The node does not become a child here, and the list holds a bare pointer: the caller keeps the
// node alive and calls removeOverlayNode before it goes away.
void rzRenderWindowBase::addOverlayNode(ge::Node* node) {
  if (!node) return;
  if (overlayCamera_->getCameraFlag() != 1)
    node->addCameraMask(overlayCamera_->getCameraFlag(), true);
  overlayNodes_.push_back(node);
}

void rzRenderWindowBase::removeOverlayNode(ge::Node* node) { eraseFirst(overlayNodes_, node); }

void rzRenderWindowBase::removeAllOverlayNodes() { overlayNodes_.clear(); }

// ---- Placement --------------------------------------------------------------------------

void rzRenderWindowBase::updateCameras() {
  // Kept for visit, which compares it with the current transform to notice a move.
  fittedTransform_ = getNodeToWorldTransform();
  fitted_ = true;
  const float x0 = fittedTransform_.m[12], y0 = fittedTransform_.m[13];
  const float w = contentSize_.width, h = contentSize_.height;
  const ge::Size& win = ge::Director::getInstance()->getWinSize();
  // An engine window without a size counts as 1 by 1, which keeps the divisions below finite.
  const float W = win.width > 0 ? win.width : 1.0f, H = win.height > 0 ? win.height : 1.0f;
  ge::Mat4 scale, mapping;
  ge::Mat4::createScale(w / W, h / H, 1.0f, &scale);
  // Scales the view's -1..1 range to the window's share of the screen, then shifts it into place.
  // With W = 1000, w = 400 and x0 = 100 the scale is 0.4 and the shift 0.4 + 0.2 - 1 = -0.4, so -1
  // lands on -0.8 (x = 100) and +1 on 0 (x = 500).
  ge::Mat4::createTranslation(w / W + 2 * x0 / W - 1, h / H + 2 * y0 / H - 1, 0, &mapping);
  mapping = mapping * scale;
  for (rzCamera* camera : {sceneCamera_, overlayCamera_})
    camera->setProjection(mapping, kFieldOfView, w, h, kNear, kFar);
  updateScaleBar();
}

void rzRenderWindowBase::setContentSize(const ge::Size& size) {
  KyUI::KyLayout::setContentSize(size);
  // A collapsed window keeps its last projection, since the fit needs a real width and height.
  if (size.width > 1 && size.height > 1) {
    updateCameras();
    postPlaced();
  }
}

void rzRenderWindowBase::setPosition(const ge::Vec2& position) {
  // The widget's setPosition ends in the node's (x, y) form, which comes back here.
  if (placing_) {
    ge::Node::setPosition(position.x, position.y);
    return;
  }
  placing_ = true;
  KyUI::KyLayout::setPosition(position);
  placing_ = false;
  // Setting the unchanged size again refits the cameras at the new place and posts
  // kMsgWindowPlaced. The copy keeps the argument from being a reference to the member that is
  // being set.
  const ge::Size size = contentSize_;
  setContentSize(size);
  // setContentSize stays silent for such a small window, so the move is announced here.
  if (size.width < 1 || size.height < 1) postPlaced();
}

void rzRenderWindowBase::postPlaced() {
  auto* data = new KyUI::KyNotificationData();
  data->setObject(this);
  data->setNotificationKey(getNotificationKey(), getNotificationKeyObject());
  centre()->postNotification(this, kMsgWindowPlaced, data, nullptr, false);
  // Gives up the reference that new returned.
  data->release();
}

// Gives the camera the lowest flag from 2 upwards that no camera of the scene uses, then adds it
// to the nodes that lack it. With flags 1, 2 and 3 taken the camera gets 4. Without a scene the
// flag stays 1 and the nodes are left alone until a later call. A flag once assigned is kept, so
// entering again adds no second mask.
void rzRenderWindowBase::assignFlag(rzCamera* camera, const std::vector<ge::Node*>& nodes) {
  ge::Scene* scene = getScene();
  if (camera->getCameraFlag() == 1 && scene) {
    const std::vector<ge::Camera*>& cameras = scene->getCameras();
    int flag = 2;
    while (std::any_of(cameras.begin(), cameras.end(),
                       [flag](const ge::Camera* c) { return c->getCameraFlag() == flag; }))
      ++flag;
    camera->setCameraFlag(flag);
  }
  if (camera->getCameraFlag() == 1) return;
  for (ge::Node* node : nodes) {
    const std::vector<int>& flags = node->getCameraFlags();
    if (std::find(flags.begin(), flags.end(), camera->getCameraFlag()) == flags.end())
      node->addCameraMask(camera->getCameraFlag(), true);
  }
}

void rzRenderWindowBase::onEnter() {
  KyUI::KyLayout::onEnter();
  // The lists catch up here with nodes that were added while the cameras still had flag 1.
  assignFlag(sceneCamera_, actorNodes_);
  assignFlag(overlayCamera_, overlayNodes_);
}

// ---- Drawing ----------------------------------------------------------------------------

bool rzRenderWindowBase::isVisitableByVisitingCamera() const {
  // The window also has to be visited for its own two cameras, even if its own mask does not match
  // them; otherwise visit would return early and the actors and overlay nodes would never be
  // reached.
  if (KyUI::KyLayout::isVisitableByVisitingCamera()) return true;
  const ge::Camera* camera = ge::Camera::getVisitingCamera();
  return camera && (camera->getCameraFlag() == sceneCamera_->getCameraFlag() ||
                    camera->getCameraFlag() == overlayCamera_->getCameraFlag());
}

void rzRenderWindowBase::visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
                               uint32_t parentFlags) {
  if (!visible_ || !isVisitableByVisitingCamera()) return;
  // A separate fitted mark: a window fitted at the engine window's origin has the identity
  // as its stored transform and must still refit when it moves.
  if (fitted_) {
    // Compared on every visit because a moved ancestor calls none of this window's setters. The
    // comparison is bitwise, so the slightest change refits.
    const ge::Mat4 world = parent_ ? parent_->getNodeToWorldTransform() * getNodeToParentTransform()
                                   : getNodeToParentTransform();
    if (std::memcmp(world.m, fittedTransform_.m, sizeof world.m) != 0) updateCameras();
  }
  // The plane is drawn only to blank the window; while the actors show, the clear queued by draw
  // fills the background instead.
  if (scaleBar_) scaleBar_->ge::Node::setVisible(!visibleFlag_);
  KyUI::KyLayout::visit(renderer, parentTransform, parentFlags);
  ge::Director* director = ge::Director::getInstance();
  // The window is visited once for each camera that accepts it, so the frame number limits
  // kMsgWindowDrawn to the first visit of a frame.
  if (director->getTotalFrames() != lastFrame_) {
    lastFrame_ = director->getTotalFrames();
    centre()->postNotification(this, kMsgWindowDrawn, nullptr, this, true);
  }
}

// Overlay nodes are children only during the visit; taken out without cleanup so that
// their timers and observers survive between frames.
void rzRenderWindowBase::onBeforeVisit(ge::Renderer*, const ge::Mat4&, uint32_t) {
  for (ge::Node* node : overlayNodes_) addChild(node);
}

void rzRenderWindowBase::onAfterVisit() {
  // Walks the same list as onBeforeVisit, so the list must not change during the visit: a node
  // taken off it in between would stay a child.
  for (ge::Node* node : overlayNodes_) removeChild(node, false);
}

// Behind the content the plane only fills the window with its colour: a clear of the
// window's rectangle does that at a fraction of the cost of a textured quad. It goes where
// the plane's commands would: a 3D command at global order 0 under the window's own scissor,
// first of the transparent 3D group, ahead of the sprites that draw over it there.
void rzRenderWindowBase::draw(ge::Renderer* renderer, const ge::Mat4&, uint32_t) {
  // The 3D commands run before the layout's own scissor command, which would bring a moved
  // rectangle to the children only then: they get it here, in every pass.
  clearRect_ = getClippingRect();
  if (!visibleFlag_ || !renderer || ge::Camera::getVisitingCamera() != sceneCamera_) return;
  // Forgets the last pass's cover. An actor can still report one after this point, because
  // clearAroundCover reads it when the command runs, not when it is queued.
  coverNoted_ = false;
  clearCommand_.init(0);
  clearCommand_.set3D(true);
  clearCommand_.setDepth(std::numeric_limits<float>::max());
  // Colour and rectangle are copied and so belong to this pass, while the cover is read through
  // the window. The window, which also owns the command, must therefore live until the renderer
  // has run it.
  clearCommand_.func = [this, white = whiteFlag_, r = clearRect_] {
    GLfloat previous[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    const GLfloat c = white ? 1.0f : 0.0f;
    glClearColor(c, c, c, 1.0f);
    glEnable(GL_SCISSOR_TEST);
    if (ge::GLView* view = ge::Director::getInstance()->getOpenGLView())
      view->setScissorInPoints(r.origin.x, r.origin.y, r.size.width, r.size.height);
    clearAroundCover();
    glDisable(GL_SCISSOR_TEST);
    // The clear colour is global GL state; later clears expect the one that was set before.
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
  };
  renderer->addCommand(&clearCommand_);
}

// Takes a rectangle in the viewport's -1..1 coordinates, lower corner first. The first valid one
// of a pass wins and later ones are ignored. The caller must really paint all of it opaquely,
// since the clear leaves those pixels as they are.
void rzRenderWindowBase::noteOpaqueCover(float x0, float y0, float x1, float y1) {
  if (coverNoted_ || ge::Camera::getVisitingCamera() != sceneCamera_) return;
  if (!(x0 < x1) || !(y0 < y1)) return;  // also false for NaN
  cover_[0] = x0, cover_[1] = y0, cover_[2] = x1, cover_[3] = y1;
  coverNoted_ = true;
}

// Splits what is left of box (x, y, width, height) around inner (x0, y0, x1, y1, ends exclusive)
// into up to four strips that do not overlap. Box {0, 0, 100, 80} with inner {10, 20, 60, 80}
// gives {0, 0, 100, 20}, {0, 20, 10, 60} and {60, 20, 40, 60}, and nothing above. Returns 0 when
// inner covers the box and -1 when the two do not meet.
int rzRenderWindowBase::boxesAround(const int box[4], const int inner[4], int out[4][4]) {
  const int bx0 = box[0], by0 = box[1], bx1 = box[0] + box[2], by1 = box[1] + box[3];
  const int ix0 = std::max(inner[0], bx0), iy0 = std::max(inner[1], by0);
  const int ix1 = std::min(inner[2], bx1), iy1 = std::min(inner[3], by1);
  if (ix0 >= ix1 || iy0 >= iy1) return -1;
  int n = 0;
  auto add = [&](int x0, int y0, int x1, int y1) {
    if (x0 < x1 && y0 < y1) {
      out[n][0] = x0, out[n][1] = y0, out[n][2] = x1 - x0, out[n][3] = y1 - y0;
      ++n;
    }
  };
  add(bx0, by0, bx1, iy0);  // below, the box's width
  add(bx0, iy1, bx1, by1);  // above
  add(bx0, iy0, ix0, iy1);  // left, between them
  add(ix1, iy0, bx1, iy1);  // right
  return n;
}

void rzRenderWindowBase::clearAroundCover() {
  if (!coverNoted_) {
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  // Read back from GL because draw set the scissor in points, while the strips need framebuffer
  // pixels.
  GLint box[4] = {0, 0, 0, 0}, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The pixels the cover's rasterising writes: those whose centres lie inside it, here by at
  // least a sixteenth of a pixel, more than the rasteriser's snapping of the corners and
  // the rounding between its transform and this one.
  const float margin = 0.5f - 1.0f / 16;
  // The first pixel of an edge whose centre is inside, and the one past the last.
  const auto pixel = [&](float ndc, int axis, float shift) {
    // The clamp keeps the cast within int range for covers far outside the view. With margin
    // 0.4375 a left edge at 50.5 gives ceil(50.0625) = 51: pixel 50, whose centre lies right on
    // the edge, is still cleared. A right edge at 150 gives ceil(149.4375) = 150, so 149 is the
    // last pixel left out.
    const float at = viewport[axis] + (ndc * 0.5f + 0.5f) * static_cast<float>(viewport[axis + 2]);
    return static_cast<int>(std::ceil(std::max(-1e8f, std::min(1e8f, at)) + shift));
  };
  const int inner[4] = {pixel(cover_[0], 0, -margin), pixel(cover_[1], 1, -margin),
                        pixel(cover_[2], 0, margin - 1.0f), pixel(cover_[3], 1, margin - 1.0f)};
  const int ibox[4] = {box[0], box[1], box[2], box[3]};
  int boxes[4][4];
  const int n = boxesAround(ibox, inner, boxes);
  // A cover outside the box hides nothing, so the whole box is cleared. With n = 0 the loop below
  // clears nothing, as the cover fills the box.
  if (n < 0) {
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  for (int i = 0; i < n; ++i) {
    glScissor(boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glScissor(box[0], box[1], box[2], box[3]);
}

// ---- Cameras ----------------------------------------------------------------------------

void rzRenderWindowBase::setCameraPosition(const ge::Vec3& position) {
  // Both cameras move before refresh, so an override that reads the view there finds them in step.
  // The plane follows because its place is computed from the camera.
  sceneCamera_->setPosition3D(position);
  overlayCamera_->setPosition3D(position);
  refresh();
  updateScaleBar();
}

void rzRenderWindowBase::setCameraLookAt(const ge::Vec3& focus, const ge::Vec3& up) {
  sceneCamera_->lookAt(focus, up);
  overlayCamera_->lookAt(focus, up);
  refresh();
  updateScaleBar();
}

// Unlike setCameraPosition and setCameraLookAt, this neither refreshes nor moves the plane.
void rzRenderWindowBase::setCameraFocus(const ge::Vec3& focus) {
  sceneCamera_->setFocus(focus);
  overlayCamera_->setFocus(focus);
}

void rzRenderWindowBase::moveCamera(const ge::Vec3& position, const ge::Vec3& focus,
                                    const ge::Vec3& up) {
  // Position first with the old focus, then the new focus: both cameras take the same path.
  setCameraPosition(position);
  // refresh has already run once with the new position and the old focus, so its overrides must
  // cope with that passing view.
  setCameraLookAt(focus, up);
}

ge::Vec3 rzRenderWindowBase::screenToWorld(const ge::Vec3& window) const {
  return sceneCamera_->screenToWorld(window);
}

ge::Vec3 rzRenderWindowBase::screenToWorldAtFar(float x, float y) const {
  return sceneCamera_->screenToWorldAtFar(x, y);
}

ge::Vec3 rzRenderWindowBase::worldToScreen(const ge::Vec3& world) const {
  return sceneCamera_->worldToScreen(world);
}

ge::Vec2 rzRenderWindowBase::worldToScreenPoint(const ge::Vec3& world) const {
  return sceneCamera_->worldToScreenPoint(world);
}

void rzRenderWindowBase::getPickRay(const ge::Vec2& worldPoint, ge::Vec3* origin,
                                    ge::Vec3* direction) {
  const ge::Vec2 local = convertToNodeSpace(worldPoint);
  sceneCamera_->getPickRay(local, origin, direction);
}

// The base has no surface to hit, so panByPixels does nothing until a subclass overrides this.
bool rzRenderWindowBase::pickPoint(const ge::Vec2&, ge::Vec3*) { return false; }

// Cancels the earlier post first, so a burst of camera moves does not pile up notifications.
void rzRenderWindowBase::postCameraChanged() {
  centre()->cancelNotification(this, kMsgCameraChanged, this);
  centre()->postNotification(this, kMsgCameraChanged, nullptr, this, false);
}

// Has no effect on a perspective camera, whose zoom is its distance. It posts nothing and leaves
// the plane as it is, unlike zoomBy.
void rzRenderWindowBase::setZoom(float zoom) {
  if (sceneCamera_->usesPerspective()) return;
  sceneCamera_->setZoom(zoom);
  overlayCamera_->setZoom(zoom);
}

// Magnifies by the factor relative to the current view: with 2, a perspective camera 600 from the
// focus moves to 300, and otherwise a zoom of 1 becomes 0.5. Zero is ignored because it is a
// divisor.
void rzRenderWindowBase::zoomBy(float factor) {
  if (factor == 0.0f) return;
  const rzViewport v = sceneCamera_->getViewport();
  if (sceneCamera_->usesPerspective()) {
    setCameraPosition(v.focus - v.direction * (v.distance / factor));
  } else {
    sceneCamera_->setZoom(sceneCamera_->getZoom() / factor);
    overlayCamera_->setZoom(overlayCamera_->getZoom() / factor);
    updateScaleBar();
  }
  postCameraChanged();
}

// Sets an absolute scale, the inverse of getScale: with a referenceLength_ of 1, scale 2 gives a
// distance or zoom of 0.5, which getScale reads back as 1 / 0.5 = 2. No kMsgCameraChanged is
// posted here.
void rzRenderWindowBase::setScale(float scale) {
  if (scale == 0.0f) return;
  if (sceneCamera_->usesPerspective()) {
    const rzViewport v = sceneCamera_->getViewport();
    setCameraPosition(v.focus - v.direction * (referenceLength_ / scale));
  } else {
    sceneCamera_->setZoom(referenceLength_ / scale);
    overlayCamera_->setZoom(referenceLength_ / scale);
    updateScaleBar();
  }
}

float rzRenderWindowBase::getScale() const {
  const rzViewport& v = sceneCamera_->getViewport();
  const float d = sceneCamera_->usesPerspective() ? v.distance : v.zoom;
  return d != 0.0f ? referenceLength_ / d : 0.0f;
}

// Turns a pixel move into world lengths by picking (50, 50) and the points dx and dy away from it.
// A length has no sign, so the sign is taken from dx and dy: with dx = -20 and picks 4 units
// apart, x is -4. If a pick fails, the camera stays put.
void rzRenderWindowBase::panByPixels(float dx, float dy) {
  ge::Vec3 a, b;
  const ge::Vec2 A(50, 50);
  if (!pickPoint(A, &a) || !pickPoint(ge::Vec2(50 + dx, 50), &b)) return;
  float x = (a - b).length();
  if (dx <= 0) x = -x;
  if (!pickPoint(ge::Vec2(50, 50 + dy), &b)) return;
  float y = (a - b).length();
  if (dy <= 0) y = -y;
  panBy(x, y);
}

void rzRenderWindowBase::panBy(float dx, float dy) {
  const rzViewport v = sceneCamera_->getViewport();
  // Position and focus get the same offset, which keeps direction and distance. A positive dy
  // moves the camera against its up vector.
  const ge::Vec3 offset = v.right * dx - v.up * dy;
  moveCamera(v.position + offset, v.focus + offset, v.up);
  postCameraChanged();
}

// Shifts the point along the view direction into the plane through the focus, writes it back to
// the caller and centres on it at the old distance. Focus (0, 0, 10), direction (0, 0, 1) and
// point (3, 4, 7) give (3, 4, 10). With a zero direction the point is left unchanged.
void rzRenderWindowBase::centerOn(ge::Vec3* point) {
  const rzViewport v = sceneCamera_->getViewport();
  const float len2 = v.direction.lengthSquared();
  if (len2 == 0.0f) return;
  *point = *point + v.direction * ((v.focus - *point).dot(v.direction) / len2);
  moveCamera(*point - v.direction * v.distance, *point, v.up);
  postCameraChanged();
}

// Looks at the same focus from the opposite side with the same up vector, which swaps left and
// right.
void rzRenderWindowBase::flipHorizontal() {
  const rzViewport v = sceneCamera_->getViewport();
  setCameraPosition(v.focus + v.direction * v.distance);
  postCameraChanged();
}

// Going to the opposite side and negating up together swap top and bottom, while left and right
// stay.
void rzRenderWindowBase::flipVertical() {
  const rzViewport v = sceneCamera_->getViewport();
  setCameraPosition(v.focus + v.direction * v.distance);
  setCameraLookAt(v.focus, -v.up);
  postCameraChanged();
}

// Swings the camera around the focus at constant distance, in the plane of direction and up. The
// angle is in radians: a quarter turn puts it at focus - up * distance.
void rzRenderWindowBase::orbitVertical(float angle) {
  const rzViewport v = sceneCamera_->getViewport();
  setCameraPosition(v.focus -
                    (v.direction * std::cos(angle) + v.up * std::sin(angle)) * v.distance);
  postCameraChanged();
}

// The same swing in the plane of direction and right; a quarter turn ends at focus + right *
// distance.
void rzRenderWindowBase::orbitHorizontal(float angle) {
  const rzViewport v = sceneCamera_->getViewport();
  setCameraPosition(v.focus -
                    (v.direction * std::cos(angle) - v.right * std::sin(angle)) * v.distance);
  postCameraChanged();
}

// Turns the up vector about the view direction and leaves position and focus alone; after a
// quarter turn up is the old -right.
void rzRenderWindowBase::roll(float angle) {
  const rzViewport v = sceneCamera_->getViewport();
  setCameraLookAt(v.focus, v.up * std::cos(angle) - v.right * std::sin(angle));
  postCameraChanged();
}

// ---- The plane --------------------------------------------------------------------------

void rzRenderWindowBase::setVisible(bool visible) {
  // Leaves the node's own visible_ alone, so a blanked window is still visited, refitted and
  // reported as drawn; just the plane changes sides.
  if (visible == visibleFlag_) return;
  visibleFlag_ = visible;
  updateScaleBar();
}

void rzRenderWindowBase::setScaleBarWhite(bool white) {
  if (white == whiteFlag_ || !scaleBar_) return;
  // draw uses the same flag for its clear colour, so the background matches the plane whichever of
  // them is drawn.
  whiteFlag_ = white;
  scaleBar_->ge::Sprite::setTexture(white ? kWhitePlane : kBlackPlane);
  updateScaleBar();
}

void rzRenderWindowBase::updateScaleBar() {
  if (!scaleBar_) return;
  const rzViewport& v = sceneCamera_->getViewport();
  const float w = contentSize_.width, h = contentSize_.height;
  // Close to the far plane, behind the actors, or close to the near plane, in front of them.
  const float d = visibleFlag_ ? 0.999f : 0.001f;
  const ge::Vec3 p1 = screenToWorld(ge::Vec3(0, h, d));
  const ge::Vec3 p2 = screenToWorld(ge::Vec3(w, h, d));
  const ge::Vec3 p3 = screenToWorld(ge::Vec3(w, 0, d));
  ge::Mat4 m;
  const ge::Vec3 down = -v.up;
  // The plane starts at the window's (0, h) corner and its y axis runs against up, towards y = 0.
  const ge::Vec3 columns[3] = {v.right, down, v.direction};
  for (int c = 0; c < 3; ++c) {
    m.m[c * 4 + 0] = columns[c].x;
    m.m[c * 4 + 1] = columns[c].y;
    m.m[c * 4 + 2] = columns[c].z;
  }
  m.m[12] = p1.x, m.m[13] = p1.y, m.m[14] = p1.z;
  scaleBar_->setTransformMatrix(m);
  // The edges are measured in world units at depth d, so in a perspective view the far plane gets
  // a larger scale than the near one and both fill the window.
  scaleBar_->setScaleX((p2 - p1).length() / 21.99f);
  scaleBar_->setScaleY((p3 - p2).length() / 21.99f);
  // Commands go in visit order: in front of the actors when it blanks the window.
  scaleBar_->setLocalZOrder(visibleFlag_ ? -1 : 1 << 30);
}

}  // namespace rzImageSDK
