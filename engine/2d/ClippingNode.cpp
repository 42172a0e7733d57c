/*
 * Queues one render group per visit: a command that begins the clip, whatever the stencil node
 * draws, a command that ends the stencil phase, the children with the node's own drawing, and a
 * command that closes the clip. visit() only records these steps; the three callbacks do their
 * work on clip_ when the renderer runs them. The stencil is not kept in children_, so enter, exit
 * and camera mask calls are passed on to it by hand.
 */
#include "engine/2d/ClippingNode.h"

#include "engine/platform/Director.h"
#include "engine/renderer/Renderer.h"

namespace ge {

ClippingNode* ClippingNode::create() { return create(nullptr); }

ClippingNode* ClippingNode::create(Node* stencil) {
  auto* node = new ClippingNode();
  if (node->init(stencil)) return static_cast<ClippingNode*>(node->autorelease());
  delete node;
  return nullptr;
}

ClippingNode::~ClippingNode() {
  if (stencil_ != nullptr) {
    stencil_->stopAllActions();
    stencil_->release();
  }
}

// Retains the new stencil before releasing the old one, so passing the node already held cannot
// destroy it in between. Also resets the threshold to 1 and turns inversion off.
bool ClippingNode::init(Node* stencil) {
  if (stencil != nullptr) stencil->retain();
  if (stencil_ != nullptr) stencil_->release();
  stencil_ = stencil;
  alphaThreshold_ = 1.0f;
  inverted_ = false;
  return true;
}

void ClippingNode::setStencil(Node* stencil) {
  if (stencil == stencil_) return;
  if (stencil != nullptr) stencil->retain();
  if (stencil_ != nullptr) stencil_->release();
  stencil_ = stencil;
}

void ClippingNode::onEnter() {
  Node::onEnter();
  if (stencil_ != nullptr) stencil_->onEnter();
}

void ClippingNode::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  if (stencil_ != nullptr) stencil_->onEnterTransitionDidFinish();
}

// Leaving runs in the reverse order of entering: the stencil first, then the node and its
// children.
void ClippingNode::onExitTransitionDidStart() {
  if (stencil_ != nullptr) stencil_->onExitTransitionDidStart();
  Node::onExitTransitionDidStart();
}

void ClippingNode::onExit() {
  if (stencil_ != nullptr) stencil_->onExit();
  Node::onExit();
}

void ClippingNode::addCameraMask(int flag, bool applyChildren) {
  Node::addCameraMask(flag, applyChildren);
  if (stencil_ != nullptr) stencil_->addCameraMask(flag, applyChildren);
}

void ClippingNode::removeCameraMask(int flag, bool applyChildren) {
  Node::removeCameraMask(flag, applyChildren);
  if (stencil_ != nullptr) stencil_->removeCameraMask(flag, applyChildren);
}

void ClippingNode::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  // Without children nothing is queued, not even the stencil.
  if (!visible_ || !hasContent() || !isVisitableByVisitingCamera() || renderer == nullptr) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);

  // Every step is queued at the node's own global order, so the group brackets exactly
  // this node's stencil and children wherever the node sorts.
  const float order = getGlobalZOrder();
  groupCommand_.init(order);
  renderer->addCommand(&groupCommand_);
  renderer->pushGroup(groupCommand_.getRenderQueueID());

  beforeVisitCmd_.init(order);
  // Captures the node rather than its settings, so the inversion and threshold in force are those
  // at execution, and the node must still exist then.
  beforeVisitCmd_.func = [this]() { clip_.begin(inverted_, alphaThreshold_); };
  renderer->addCommand(&beforeVisitCmd_);
  if (stencil_ != nullptr) stencil_->visit(renderer, modelViewTransform_, flags);
  afterDrawStencilCmd_.init(order);
  afterDrawStencilCmd_.func = [this]() { clip_.afterDrawStencil(); };
  renderer->addCommand(&afterDrawStencilCmd_);

  const bool visibleByCamera = isVisitableByVisitingCamera();
  sortAllChildren();
  ssize_t i = 0;
  // With local orders -2, -1, 0 and 3, this loop visits the first two, draw() follows, and the
  // second loop goes on from the same i with 0 and 3.
  for (; i < children_.size() && children_.at(i)->getLocalZOrder() < 0; ++i)
    children_.at(i)->visit(renderer, modelViewTransform_, flags);
  if (visibleByCamera) draw(renderer, modelViewTransform_, flags);
  for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);

  afterVisitCmd_.init(order);
  afterVisitCmd_.func = [this]() { clip_.end(); };
  renderer->addCommand(&afterVisitCmd_);

  renderer->popGroup();
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

}  // namespace ge
