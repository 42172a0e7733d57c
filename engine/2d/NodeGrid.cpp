/*
 * Queues the drawing of a grid, a target and the children as one render group. During visit the
 * commands go out in a fixed order: grid begin, target, children with the node's own draw among
 * them, grid end. The begin and end callbacks reach the grid only when the renderer runs them, so
 * they test again whether it is active. Target and grid are retained by their setters and released
 * in the destructor.
 */
#include "engine/2d/NodeGrid.h"

#include "engine/2d/GridBase.h"
#include "engine/platform/Director.h"
#include "engine/renderer/Renderer.h"

namespace ge {

NodeGrid* NodeGrid::create() {
  auto* node = new NodeGrid();
  if (node->init()) return static_cast<NodeGrid*>(node->autorelease());
  delete node;
  return nullptr;
}

NodeGrid* NodeGrid::create(const Rect& rect) {
  NodeGrid* node = create();
  if (node != nullptr) node->gridRect_ = rect;
  return node;
}

NodeGrid::~NodeGrid() {
  if (target_ != nullptr) target_->release();
  if (grid_ != nullptr) grid_->release();
}

void NodeGrid::setTarget(Node* target) {
  // Retaining the new target before releasing the old one keeps it alive when both are the same
  // object.
  if (target != nullptr) target->retain();
  if (target_ != nullptr) target_->release();
  target_ = target;
}

void NodeGrid::setGrid(GridBase* grid) {
  if (grid != nullptr) grid->retain();
  if (grid_ != nullptr) grid_->release();
  grid_ = grid;
}

void NodeGrid::onGridBeginDraw() {
  if (grid_ != nullptr && grid_->isActive()) grid_->beforeDraw();
}

void NodeGrid::onGridEndDraw() {
  if (grid_ != nullptr && grid_->isActive()) grid_->afterDraw(this);
}

void NodeGrid::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!visible_ || !isVisitableByVisitingCamera() || renderer == nullptr) return;
  const bool dirty = (parentFlags & 1u) != 0 || transformUpdated_;
  if (dirty) modelViewTransform_ = parentTransform * getNodeToParentTransform();
  transformUpdated_ = false;
  const uint32_t flags = dirty ? 1u : 0u;

  const float order = getGlobalZOrder();
  // The group command joins the current queue before its own queue is pushed; everything added
  // until popGroup then lands inside the group.
  groupCommand_.init(order);
  renderer->addCommand(&groupCommand_);
  renderer->pushGroup(groupCommand_.getRenderQueueID());

  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);

  Director::Projection beforeProjection = Director::Projection::_3D;
  const bool gridActive = grid_ != nullptr && grid_->isActive();
  if (gridActive) {
    beforeProjection = director->getProjection();
    grid_->set2DProjection();
  }

  gridBeginCommand_.init(order);
  // The callback captures this, and the renderer is given a pointer to a member command, so the
  // node must stay alive until the queue has run.
  gridBeginCommand_.func = [this]() { onGridBeginDraw(); };
  renderer->addCommand(&gridBeginCommand_);

  if (target_ != nullptr) target_->visit(renderer, modelViewTransform_, flags);

  const bool visibleByCamera = isVisitableByVisitingCamera();
  if (!children_.empty()) {
    sortAllChildren();
    ssize_t i = 0;
    // Sorted children with negative local z come before the node's own draw: with z of -2, -1, 0
    // and 3, the first two are visited, then draw runs, then the others.
    for (; i < children_.size(); ++i) {
      Node* child = children_.at(i);
      if (child == nullptr || child->getLocalZOrder() >= 0) break;
      child->visit(renderer, modelViewTransform_, flags);
    }
    if (visibleByCamera) draw(renderer, modelViewTransform_, flags);
    for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);
  } else if (visibleByCamera) {
    draw(renderer, modelViewTransform_, flags);
  }

  // Uses the state sampled before the children were visited, so a projection is restored only if
  // one was saved.
  if (gridActive) director->setProjection(beforeProjection);

  gridEndCommand_.init(order);
  gridEndCommand_.func = [this]() { onGridEndDraw(); };
  renderer->addCommand(&gridEndCommand_);

  renderer->popGroup();
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

}  // namespace ge
