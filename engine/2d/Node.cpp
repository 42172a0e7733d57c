/*
 * Computes node geometry and transforms, walks the tree for drawing and answers hit tests. Setters
 * store a value and raise three flags that are cleared separately: one for the local matrix, one
 * for its inverse, and one telling the next visit that something moved. The matrices are rebuilt
 * only when read, while visit merges the node's own changes with the parent's flags and hands the
 * result to the children. Rotation is held twice, in degrees and as a quaternion, so code that
 * changes one form must update the other.
 */
#include "engine/2d/Node.h"

#include <cmath>

#include "engine/2d/Camera.h"
#include "engine/2d/ComponentContainer.h"
#include "engine/2d/NodeActionLink.h"
#include "engine/2d/Scene.h"
#include "engine/2d/SceneGraph.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/Touch.h"
#include "engine/platform/Director.h"
#include "engine/platform/EventDispatcherHooks.h"
#include "engine/renderer/GLProgramState.h"

namespace ge {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
// An absolute tolerance, the spacing of floats just above 1. It absorbs rounding only for small
// values such as anchors and normalized positions; between two sizes of 1 or more, fuzzyEqual
// amounts to an exact comparison.
constexpr float kEpsilon = 1.1920929e-7f;

bool fuzzyEqual(float a, float b) { return std::fabs(a - b) < kEpsilon; }

AffineTransform affineFromMat4(const Mat4& m) {
  // Keeps the x and y parts of the first two columns and of the translation. Depth is dropped, so
  // a turn about x or y survives only as a flattened shape.
  return AffineTransformMake(m.m[0], m.m[1], m.m[4], m.m[5], m.m[12], m.m[13]);
}

}  // namespace

Node* Node::create() {
  Node* node = new Node();
  if (!node->init()) {
    // Deleted directly because the node has not been given to the autorelease pool yet.
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

Node::Node() {
  director_ = Director::getInstance();
  scheduler_ = director_->getScheduler();
  if (scheduler_) scheduler_->retain();
  if (NodeActions* actions = getNodeActions()) {
    actionManager_ = actions->defaultManager();
    // The manager is used through an opaque pointer, so asRef supplies the counted object. This
    // retain is matched by the release in the destructor, as are those of the scheduler and the
    // dispatcher.
    if (actionManager_) actions->asRef(actionManager_)->retain();
  }
  eventDispatcher_ = ge::getEventDispatcher();
  if (eventDispatcher_) eventDispatcher_->retain();
}

Node::~Node() {
  if (physicsBody_) setPhysicsBody(nullptr);
  if (userObject_) userObject_->release();
  if (glProgramState_) glProgramState_->release();
  if (componentContainer_) {
    removeAllComponents();
    delete componentContainer_;
    componentContainer_ = nullptr;
  }
  // For each service the node's registrations go first and the reference second: the release may
  // drop the last reference, and anything left registered would point at a destroyed node.
  if (actionManager_) {
    nodeActions().removeAllActionsFromTarget(actionManager_, this);
    nodeActions().asRef(actionManager_)->release();
  }
  if (scheduler_) {
    scheduler_->unscheduleAllForTarget(this);
    scheduler_->release();
  }
  if (eventDispatcher_) {
    eventDispatcher_->removeEventListenersForTarget(this);
    eventDispatcher_->release();
  }
  // A child retained elsewhere outlives this node and must not keep a pointer to it.
  for (Node* child : children_) child->parent_ = nullptr;
  // children_ releases what it still holds.
}

// ---- Geometry ---------------------------------------------------------------------------

void Node::setScaleX(float scaleX) {
  if (scaleX_ == scaleX) return;
  scaleX_ = scaleX;
  markTransformDirty();
  markPhysicsTransformChanged();
}

void Node::setScaleY(float scaleY) {
  if (scaleY_ == scaleY) return;
  scaleY_ = scaleY;
  markTransformDirty();
  markPhysicsTransformChanged();
}

void Node::setScaleZ(float scaleZ) {
  if (scaleZ_ == scaleZ) return;
  scaleZ_ = scaleZ;
  // Unlike the x and y scales, depth scale is not reported to the physics world, which is 2D.
  markTransformDirty();
}

void Node::setScale(float scale) {
  if (scaleX_ == scale && scaleY_ == scale && scaleZ_ == scale) return;
  scaleX_ = scaleY_ = scaleZ_ = scale;
  markTransformDirty();
  markPhysicsTransformChanged();
}

void Node::setScale(float scaleX, float scaleY) {
  if (scaleX_ == scaleX && scaleY_ == scaleY) return;
  scaleX_ = scaleX;
  scaleY_ = scaleY;
  markTransformDirty();
  markPhysicsTransformChanged();
}

void Node::setPosition(float x, float y) {
  if (position_.x == x && position_.y == y) return;
  position_.x = x;
  position_.y = y;
  markTransformDirty();
  markPhysicsTransformChanged();
  // An explicit position takes over from the normalized one. processParentFlags therefore writes
  // position_ directly when it resolves a normalized position; going through this setter would end
  // that mode.
  usingNormalizedPosition_ = false;
}

void Node::getPosition(float* x, float* y) const {
  *x = position_.x;
  *y = position_.y;
}

void Node::setPositionNormalized(const Vec2& position) {
  if (fuzzyEqual(normalizedPosition_.x, position.x) &&
      fuzzyEqual(normalizedPosition_.y, position.y))
    return;
  normalizedPosition_ = position;
  usingNormalizedPosition_ = true;
  markPhysicsTransformChanged();
  normalizedPositionDirty_ = true;
  markTransformDirty();
}

void Node::setPosition3D(const Vec3& position) {
  setPositionZ(position.z);
  setPosition(position.x, position.y);
}

void Node::setPositionZ(float positionZ) {
  if (positionZ_ == positionZ) return;
  positionZ_ = positionZ;
  markTransformDirty();
}

void Node::setSkewX(float skewX) {
  if (skewX_ == skewX) return;
  skewX_ = skewX;
  markTransformDirty();
}

void Node::setSkewY(float skewY) {
  if (skewY_ == skewY) return;
  skewY_ = skewY;
  markTransformDirty();
}

void Node::setAnchorPoint(const Vec2& point) {
  if (fuzzyEqual(point.x, anchorPoint_.x) && fuzzyEqual(point.y, anchorPoint_.y)) return;
  anchorPoint_ = point;
  anchorPointInPoints_ = Vec2(contentSize_.width * point.x, contentSize_.height * point.y);
  markTransformDirty();
}

void Node::setContentSize(const Size& size) {
  if (fuzzyEqual(size.width, contentSize_.width) && fuzzyEqual(size.height, contentSize_.height))
    return;
  contentSize_ = size;
  // The anchor in points is derived from size and fraction, so both setContentSize and
  // setAnchorPoint must refresh it. A 200 by 100 node with anchor (0.5, 0.5) gets (100, 50).
  anchorPointInPoints_ =
      Vec2(contentSize_.width * anchorPoint_.x, contentSize_.height * anchorPoint_.y);
  markTransformDirty();
  contentSizeDirty_ = true;
}

void Node::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  // A hidden node returns from visit before it reads the parent's flags, so it may have missed
  // moves of its ancestors. Marking it dirty makes the next visit recompute its model-view matrix.
  if (visible_) markTransformDirty();
}

void Node::setRotation(float rotation) {
  if (rotationZ_X_ == rotation) return;
  rotationZ_X_ = rotationZ_Y_ = rotation;
  markTransformDirty();
  markPhysicsTransformChanged();
  updateRotationQuat();
}

void Node::setRotation3D(const Vec3& rotation) {
  if (rotationX_ == rotation.x && rotationY_ == rotation.y && rotationZ_X_ == rotation.z) return;
  markTransformDirty();
  rotationX_ = rotation.x;
  rotationY_ = rotation.y;
  rotationZ_X_ = rotationZ_Y_ = rotation.z;
  updateRotationQuat();
}

void Node::setRotationQuat(const Quaternion& quat) {
  rotationQuat_ = quat;
  // The angles are derived from the quaternion here, the reverse of the other rotation setters. A
  // later call to one of those rebuilds the quaternion from these angles.
  updateRotation3D();
  markTransformDirty();
}

void Node::setRotationSkewX(float rotationX) {
  if (rotationZ_X_ == rotationX) return;
  rotationZ_X_ = rotationX;
  markTransformDirty();
  updateRotationQuat();
}

void Node::setRotationSkewY(float rotationY) {
  if (rotationZ_Y_ == rotationY) return;
  rotationZ_Y_ = rotationY;
  markTransformDirty();
  updateRotationQuat();
}

void Node::updateRotationQuat() {
  const float hx = rotationX_ * 0.5f * kDegToRad;
  const float hy = rotationY_ * 0.5f * kDegToRad;
  // Z counts clockwise in degrees, hence the minus sign: a rotation of 90 gives a half angle of
  // −45 degrees, so z is about −0.707 and w about 0.707. When the two Z angles differ no single
  // rotation describes them, so Z is left out here and getNodeToParentTransform applies it.
  const float hz = rotationZ_X_ == rotationZ_Y_ ? rotationZ_X_ * -0.5f * kDegToRad : 0.0f;
  const float cx = std::cos(hx), sx = std::sin(hx);
  const float cy = std::cos(hy), sy = std::sin(hy);
  const float cz = std::cos(hz), sz = std::sin(hz);
  rotationQuat_.x = cz * sx * cy - sz * cx * sy;
  rotationQuat_.y = cz * cx * sy + sz * sx * cy;
  rotationQuat_.z = sz * cx * cy - cz * sx * sy;
  rotationQuat_.w = cz * cx * cy + sz * sx * sy;
}

void Node::updateRotation3D() {
  const float x = rotationQuat_.x, y = rotationQuat_.y, z = rotationQuat_.z,
              w = rotationQuat_.w;
  rotationX_ = std::atan2(2.f * (y * z + x * w), 1.f - 2.f * (x * x + y * y)) * kRadToDeg;
  float sy = 2.f * (y * w - x * z);
  // Rounding can push the value slightly past ±1, where asin would return NaN.
  sy = sy < -1.f ? -1.f : (sy > 1.f ? 1.f : sy);
  rotationY_ = std::asin(sy) * kRadToDeg;
  rotationZ_X_ = -std::atan2(2.f * (x * y + w * z), 1.f - 2.f * (z * z + y * y)) * kRadToDeg;
  rotationZ_Y_ = rotationZ_X_;
}

void Node::setIgnoreAnchorPointForPosition(bool ignore) {
  if (ignore == ignoreAnchorPointForPosition_) return;
  ignoreAnchorPointForPosition_ = ignore;
  markTransformDirty();
}

// ---- Transforms -------------------------------------------------------------------------

const Mat4& Node::getNodeToParentTransform() const {
  if (!transformDirty_) return transform_;
  float x = position_.x, y = position_.y;
  const float z = positionZ_;
  if (ignoreAnchorPointForPosition_) {
    // In this mode the position names the node's origin instead of its anchor, so the anchor
    // offset is added to cancel the subtraction made further on.
    x += anchorPointInPoints_.x;
    y += anchorPointInPoints_.y;
  }
  const bool needsSkew = skewX_ != 0 || skewY_ != 0;
  const Vec2 scaledAnchor(anchorPointInPoints_.x * scaleX_, anchorPointInPoints_.y * scaleY_);
  const bool anchorZero = anchorPointInPoints_.x == 0 && anchorPointInPoints_.y == 0;
  if (!needsSkew && !anchorZero) {
    // Without skew this cancels the scaled anchor added to the translation below, leaving
    // position, then rotation, then the shift back by the scaled anchor. With position (100, 50),
    // anchor (10, 20) in points, scale 2 and no rotation, the matrix translates by (80, 10), and
    // the anchor lands on 80 + 20 = 100 and 10 + 40 = 50.
    x -= scaledAnchor.x;
    y -= scaledAnchor.y;
  }
  Mat4 translation;
  Mat4::createTranslation(x + scaledAnchor.x, y + scaledAnchor.y, z, &translation);
  Mat4::createRotation(rotationQuat_, &transform_);
  // The quaternion carries no Z turn in this case. It is applied from the left, after the turns
  // about x and y, with each axis using its own angle.
  if (rotationZ_X_ != rotationZ_Y_) {
    const float a = rotationZ_X_ * kDegToRad;
    const float b = rotationZ_Y_ * kDegToRad;
    const float cosA = std::cos(a), sinA = std::sin(a);
    const float cosB = std::cos(b), sinB = std::sin(b);
    float* m = transform_.m;
    for (int col = 0; col < 3; ++col) {
      // Both old values are read first, since each result needs the pair.
      const float m0 = m[col * 4], m1 = m[col * 4 + 1];
      m[col * 4] = cosB * m0 - std::sin(-a) * m1;
      m[col * 4 + 1] = std::sin(-b) * m0 + cosA * m1;
      (void)sinA;
      (void)sinB;
    }
  }
  transform_ = translation * transform_;
  Mat4 back;
  Mat4::createTranslation(-scaledAnchor.x, -scaledAnchor.y, 0, &back);
  transform_ = transform_ * back;
  float* m = transform_.m;
  // Scaling whole columns applies the scale in node space, before the rotation. The translation in
  // m[12] to m[14] stays as it is.
  if (scaleX_ != 1.f) { m[0] *= scaleX_; m[1] *= scaleX_; m[2] *= scaleX_; }
  if (scaleY_ != 1.f) { m[4] *= scaleY_; m[5] *= scaleY_; m[6] *= scaleY_; }
  if (scaleZ_ != 1.f) { m[8] *= scaleZ_; m[9] *= scaleZ_; m[10] *= scaleZ_; }
  if (needsSkew) {
    Mat4 skew;
    // The tangents shear one axis by the other: a skewX of 45 adds tan 45 = 1 times y to x, so (0,
    // 10) moves to (10, 10) before scale and rotation.
    skew.m[1] = std::tan(skewY_ * kDegToRad);
    skew.m[4] = std::tan(skewX_ * kDegToRad);
    transform_ = transform_ * skew;
    if (!anchorZero) {
      const float ax = anchorPointInPoints_.x, ay = anchorPointInPoints_.y;
      m[12] += -m[0] * ax - m[4] * ay;
      m[13] += -m[1] * ax - m[5] * ay;
    }
  }
  // Multiplied on the right, so it acts on node-space points before the node's own transform does.
  if (useAdditionalTransform_) transform_ = transform_ * additionalTransform_;
  transformDirty_ = false;
  return transform_;
}

AffineTransform Node::getNodeToParentAffineTransform() const {
  return affineFromMat4(getNodeToParentTransform());
}

Mat4 Node::getNodeToParentTransform(Node* ancestor) const {
  Mat4 t = getNodeToParentTransform();
  // Climbs from the parent and stops before ancestor, giving a matrix into ancestor's space. With
  // null, or a node that is not above this one, it runs to the root and gives the world transform.
  for (Node* p = parent_; p != nullptr && p != ancestor; p = p->getParent())
    t = p->getNodeToParentTransform() * t;
  return t;
}

AffineTransform Node::getNodeToParentAffineTransform(Node* ancestor) const {
  AffineTransform t = getNodeToParentAffineTransform();
  for (Node* p = parent_; p != nullptr && p != ancestor; p = p->getParent())
    t = AffineTransformConcat(t, p->getNodeToParentAffineTransform());
  return t;
}

void Node::setNodeToParentTransform(const Mat4& transform) {
  // The given matrix bypasses position, rotation and scale. It lasts until a setter marks the
  // transform dirty, after which the next read rebuilds it from those fields.
  transform_ = transform;
  transformDirty_ = false;
  transformUpdated_ = true;
}

const Mat4& Node::getParentToNodeTransform() const {
  if (inverseDirty_) {
    inverse_ = getNodeToParentTransform().getInversed();
    inverseDirty_ = false;
  }
  return inverse_;
}

AffineTransform Node::getParentToNodeAffineTransform() const {
  return affineFromMat4(getParentToNodeTransform());
}

Mat4 Node::getNodeToWorldTransform() const { return getNodeToParentTransform(nullptr); }

AffineTransform Node::getNodeToWorldAffineTransform() const {
  return getNodeToParentAffineTransform(nullptr);
}

// Inverted afresh on each call, unlike the cached inverse to the parent, because the product
// depends on every ancestor.
Mat4 Node::getWorldToNodeTransform() const { return getNodeToWorldTransform().getInversed(); }

AffineTransform Node::getWorldToNodeAffineTransform() const {
  return AffineTransformInvert(getNodeToWorldAffineTransform());
}

void Node::setAdditionalTransform(const Mat4* additional) {
  if (additional == nullptr) {
    useAdditionalTransform_ = false;
  } else {
    additionalTransform_ = *additional;
    useAdditionalTransform_ = true;
  }
  markTransformDirty();
}

void Node::setAdditionalTransform(const AffineTransform& t) {
  Mat4 m;
  // Only the 2D entries are written; the rest keep what a default Mat4 holds.
  m.m[0] = t.a; m.m[1] = t.b; m.m[4] = t.c; m.m[5] = t.d; m.m[12] = t.tx; m.m[13] = t.ty;
  setAdditionalTransform(&m);
}

void Node::setTransformDirtyRecursively() {
  for (Node* child : children_) child->setTransformDirtyRecursively();
  markTransformDirty();
}

void Node::updateTransform() {
  for (Node* child : children_) child->updateTransform();
}

// ---- Coordinates ------------------------------------------------------------------------

Vec2 Node::convertToNodeSpace(const Vec2& worldPoint) const {
  Vec3 p;
  getWorldToNodeTransform().transformVector(worldPoint.x, worldPoint.y, 0, 1, &p);
  return Vec2(p.x, p.y);
}

Vec2 Node::convertToWorldSpace(const Vec2& nodePoint) const {
  Vec3 p;
  getNodeToWorldTransform().transformVector(nodePoint.x, nodePoint.y, 0, 1, &p);
  return Vec2(p.x, p.y);
}

Vec2 Node::convertToNodeSpaceAR(const Vec2& worldPoint) const {
  const Vec2 p = convertToNodeSpace(worldPoint);
  return Vec2(p.x - anchorPointInPoints_.x, p.y - anchorPointInPoints_.y);
}

Vec2 Node::convertToWorldSpaceAR(const Vec2& nodePoint) const {
  return convertToWorldSpace(
      Vec2(nodePoint.x + anchorPointInPoints_.x, nodePoint.y + anchorPointInPoints_.y));
}

Vec2 Node::convertToWindowSpace(const Vec2& nodePoint) const {
  return director_->convertToUI(convertToWorldSpace(nodePoint));
}

Vec2 Node::convertTouchToNodeSpace(Touch* touch) const {
  return convertToNodeSpace(touch->getLocation());
}

Vec2 Node::convertTouchToNodeSpaceAR(Touch* touch) const {
  return convertToNodeSpaceAR(touch->getLocation());
}

Rect Node::getBoundingBox() const {
  return RectApplyAffineTransform(Rect(0, 0, contentSize_.width, contentSize_.height),
                                  getNodeToParentAffineTransform());
}

Scene* Node::getScene() const {
  // A node without a parent gets null here, as does one whose topmost ancestor is not a Scene.
  if (!parent_) return nullptr;
  const Node* root = parent_;
  while (root->getParent()) root = root->getParent();
  return dynamic_cast<Scene*>(const_cast<Node*>(root));
}

// ---- Visit ------------------------------------------------------------------------------

uint32_t Node::processParentFlags(const Mat4& parentTransform, uint32_t parentFlags) {
  if (physicsBody_ && updateTransformFromPhysics_)
    syncTransformFromPhysicsBody(parentTransform, parentFlags);
  if (usingNormalizedPosition_ && parent_ &&
      ((parentFlags & FLAGS_CONTENT_SIZE_DIRTY) || normalizedPositionDirty_)) {
    // Resolved before the flags are gathered, because markTransformDirty sets transformUpdated_,
    // which is read just below. A normalized (0.5, 0.25) in a 200 by 100 parent becomes (100, 25).
    const Size& s = parent_->getContentSize();
    position_.x = normalizedPosition_.x * s.width;
    position_.y = normalizedPosition_.y * s.height;
    markTransformDirty();
    normalizedPositionDirty_ = false;
  }
  uint32_t flags = parentFlags;
  flags |= transformUpdated_ ? FLAGS_TRANSFORM_DIRTY : 0;
  flags |= contentSizeDirty_ ? FLAGS_CONTENT_SIZE_DIRTY : 0;
  // A change in the parent's flags reaches the whole visited subtree this way. With no flag set
  // the matrix of the previous visit is reused.
  if (flags & FLAGS_DIRTY_MASK) modelViewTransform_ = parentTransform * getNodeToParentTransform();
  // While the physics world pushes transforms the next visit must still see the change.
  if (updateTransformFromPhysics_) {
    transformUpdated_ = false;
    contentSizeDirty_ = false;
  }
  return flags;
}

ssize_t Node::visitNegative(Vector<Node*>& list, ssize_t index, Renderer* renderer,
                            const Mat4& transform, uint32_t flags) {
  for (; index < list.size(); ++index) {
    Node* node = list.at(index);
    if (node == nullptr || node->getLocalZOrder() >= 0) break;
    node->visit(renderer, transform, flags);
  }
  return index;
}

void Node::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!visible_ || !isVisitableByVisitingCamera()) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  const bool visibleByCamera = isVisitableByVisitingCamera();
  if (!children_.empty()) {
    // Sorting must come first: visitNegative stops at the first child with a local Z of 0 or more,
    // so the negative ones have to lead the list. They are drawn behind this node, and the loop
    // after draw continues from the returned index.
    sortAllChildren();
    ssize_t i = visitNegative(children_, 0, renderer, modelViewTransform_, flags);
    if (visibleByCamera) draw(renderer, modelViewTransform_, flags);
    for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);
  } else if (visibleByCamera) {
    draw(renderer, modelViewTransform_, flags);
  }
  director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void Node::visit() {
  // The flag 1 is FLAGS_TRANSFORM_DIRTY, which forces the model-view matrix to be computed from
  // the current top of the stack.
  visit(getRenderer(),
        director_->getMatrix(Director::MatrixStackType::MATRIX_STACK_MODELVIEW), 1);
}

void Node::draw(Renderer*, const Mat4&, uint32_t) {}

void Node::draw() { draw(getRenderer(), modelViewTransform_, 1); }

// ---- Cameras and hit tests --------------------------------------------------------------

void Node::addCameraMask(int flag, bool applyChildren) {
  cameraFlags_.push_back(flag);
  if (applyChildren)
    for (Node* child : children_) child->addCameraMask(flag, true);
}

void Node::removeCameraMask(int flag, bool applyChildren) {
  // One entry goes per call, so a flag added twice must be removed twice.
  for (auto it = cameraFlags_.begin(); it != cameraFlags_.end(); ++it) {
    if (*it == flag) {
      cameraFlags_.erase(it);
      break;
    }
  }
  if (applyChildren)
    for (Node* child : children_) child->removeCameraMask(flag, true);
}

bool Node::isVisitableByVisitingCamera() const {
  const Camera* camera = Camera::getVisitingCamera();
  if (!camera) return true;
  const int flag = static_cast<int>(static_cast<uint16_t>(camera->getCameraFlag()));
  // Flags are compared as whole values, not as bit masks. If none matches, the subtree is
  // searched, so a parent is still visited for the sake of a matching descendant.
  for (int f : cameraFlags_)
    if (f == flag) return true;
  if (!hasDescendants_) return false;
  for (Node* child : children_)
    if (child->isVisitableByVisitingCamera()) return true;
  return false;
}

namespace {

Rect hitRect(const Size& size, float scaleX, float scaleY) {
  Rect rect(0, 0, size.width, size.height);
  if (scaleX > 1) {
    // Half of the growth goes to each side, keeping the area centred: width 100 at scale 1.5 gives
    // d = 25, so x runs from −25 to 125. Factors of 1 or less change nothing.
    const float d = static_cast<float>((scaleX - 1.0) * size.width * 0.5);
    rect.origin.x -= d;
    rect.size.width += 2 * d;
  }
  if (scaleY > 1) {
    const float d = static_cast<float>((scaleY - 1.0) * size.height * 0.5);
    rect.origin.y -= d;
    rect.size.height += 2 * d;
  }
  return rect;
}

bool rectContains(const Rect& r, float x, float y) {
  return x >= r.origin.x && x <= r.origin.x + r.size.width && y >= r.origin.y &&
         y <= r.origin.y + r.size.height;
}

Vec3 sub(const Vec3& a, const Vec3& b) { return Vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

}  // namespace

bool Node::hitTest(const Vec2& worldPoint) const {
  if (!isVisitableByVisitingCamera()) return false;
  const Vec2 local = convertToNodeSpace(worldPoint);
  return rectContains(hitRect(contentSize_, hitAreaScaleX_, hitAreaScaleY_), local.x, local.y);
}

bool Node::hitTest(const Vec2& point, const Camera* camera, Vec3* hitPosition) const {
  if (!isVisitableByVisitingCamera()) return false;
  const Rect rect = hitRect(contentSize_, hitAreaScaleX_, hitAreaScaleY_);
  return isScreenPointInRect(point, camera, getWorldToNodeTransform(), rect, hitPosition);
}

bool isScreenPointInRect(const Vec2& point, const Camera* camera, const Mat4& worldToNode,
                         const Rect& rect, Vec3* hitPosition) {
  if (!camera || rect.size.width <= 0 || rect.size.height <= 0) return false;
  // Depths −1 and 1 give the near and far ends of the line under the screen point. Both are moved
  // into node space, where the rectangle lies in the plane z = 0.
  Vec3 pn = camera->unproject(Vec3(point.x, point.y, -1.0f));
  Vec3 pf = camera->unproject(Vec3(point.x, point.y, 1.0f));
  worldToNode.transformVector(pn.x, pn.y, pn.z, 1, &pn);
  worldToNode.transformVector(pf.x, pf.y, pf.z, 1, &pf);
  const Vec3 d = sub(pf, pn);
  const Vec3 e(rect.origin.x, rect.origin.y, 0);
  const Vec3 a(rect.origin.x + rect.size.width, rect.origin.y, 0);
  const Vec3 b(rect.origin.x, rect.origin.y + rect.size.height, 0);
  const Vec3 n = cross(sub(a, e), sub(b, e));
  const float dn = dot(n, d);
  // The line runs parallel to the plane, so there is no single meeting point and the division
  // below would fail.
  if (dn == 0) return false;
  // Solves for the point where the line crosses the plane. With pn.z = 10 and pf.z = −30, d.z is
  // −40 and t is 0.25, a quarter of the way from near to far.
  const float t = (dot(n, e) - dot(n, pn)) / dn;
  const Vec3 p(pn.x + d.x * t, pn.y + d.y * t, pn.z + d.z * t);
  // Written before the bounds test, so a miss beside the rectangle also reports its point; the
  // earlier false returns leave it untouched.
  if (hitPosition) *hitPosition = p;
  return rectContains(rect, p.x, p.y);
}

}  // namespace ge
