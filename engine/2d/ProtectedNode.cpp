/*
 * Runs a second child list beside the ordinary one and forwards the node's lifecycle, colour,
 * opacity, camera and Z calls to it. Most overrides call the Node version first and then loop over
 * protectedChildren_. Adding or reordering a child only marks the list dirty; the sort happens on
 * the next visit or sort call. visit interleaves both lists with the node's own drawing.
 */
#include "engine/2d/ProtectedNode.h"

#include "engine/2d/Scene.h"
#include "engine/base/Log.h"
#include "engine/platform/Director.h"

namespace ge {

ProtectedNode* ProtectedNode::create() {
  ProtectedNode* node = new ProtectedNode();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

// A child may outlive this node if something else holds it, so its parent pointer must not be left
// dangling.
ProtectedNode::~ProtectedNode() {
  for (Node* child : protectedChildren_) child->setParent(nullptr);
}

void ProtectedNode::addProtectedChild(Node* child) {
  addProtectedChild(child, child->getLocalZOrder(), child->getTag());
}

void ProtectedNode::addProtectedChild(Node* child, int localZOrder) {
  addProtectedChild(child, localZOrder, child->getTag());
}

void ProtectedNode::addProtectedChild(Node* child, int localZOrder, int tag) {
  // A child can have only one parent, so it must be removed from its old one before it is added
  // here.
  if (child == nullptr || child->getParent() != nullptr || child == this) {
    log("ProtectedNode::addProtectedChild: refused a null child or one that has a parent");
    return;
  }
  if (protectedChildren_.empty()) protectedChildren_.reserve(4);
  reorderProtectedChildDirty_ = true;
  protectedChildren_.pushBack(child);
  child->setLocalZOrder(localZOrder);
  child->setTag(tag);
  child->setParent(this);
  child->setOrderOfArrival(nextOrderOfArrival());
  // Climbs from this node to the nearest Scene that has a physics world and registers the child
  // there; a Scene without one is passed over.
  for (Node* node = this; node; node = node->getParent()) {
    Scene* scene = dynamic_cast<Scene*>(node);
    if (scene && scene->getPhysicsWorld()) {
      scene->addChildToPhysicsWorld(child);
      break;
    }
  }
  // A child added to a running node has missed the enter calls and gets them now. The second is
  // sent only if the transition is over; otherwise onEnterTransitionDidFinish delivers it later.
  if (running_) {
    child->onEnter();
    if (isTransitionFinished_) child->onEnterTransitionDidFinish();
  }
  // Brings the new child's displayed colour and opacity in line with this node at once.
  if (cascadeColorEnabled_) updateCascadeColor();
  if (cascadeOpacityEnabled_) updateCascadeOpacity();
}

// Looks at direct protected children only and returns the first match in list order if several
// share the tag.
Node* ProtectedNode::getProtectedChildByTag(int tag) {
  for (Node* child : protectedChildren_)
    if (child && child->getTag() == tag) return child;
  return nullptr;
}

// A child that is not in the list is ignored. The exit calls and cleanup run while the child still
// has its parent, and the erase comes last because the list may hold the last reference.
void ProtectedNode::removeProtectedChild(Node* child, bool doCleanup) {
  const ssize_t index = protectedChildren_.getIndex(child);
  if (index == -1) return;
  if (running_) {
    child->onExitTransitionDidStart();
    child->onExit();
  }
  if (child->getPhysicsWorld()) child->setPhysicsWorldRecursive(nullptr);
  if (doCleanup) child->cleanup();
  child->setParent(nullptr);
  protectedChildren_.erase(index);
}

void ProtectedNode::removeProtectedChildByTag(int tag, bool doCleanup) {
  if (Node* child = getProtectedChildByTag(tag)) removeProtectedChild(child, doCleanup);
}

// Takes each child through the same steps as removeProtectedChild but empties the list once at the
// end, so the loop does not run over a list that is shrinking.
void ProtectedNode::removeAllProtectedChildrenWithCleanup(bool doCleanup) {
  for (Node* child : protectedChildren_) {
    if (running_) {
      child->onExitTransitionDidStart();
      child->onExit();
    }
    if (child->getPhysicsWorld()) child->setPhysicsWorldRecursive(nullptr);
    if (doCleanup) child->cleanup();
    child->setParent(nullptr);
  }
  protectedChildren_.clear();
}

// The child gets a fresh order of arrival, as if it had just been added. The list itself is not
// moved until the next sort.
void ProtectedNode::reorderProtectedChild(Node* child, int localZOrder) {
  reorderProtectedChildDirty_ = true;
  child->setOrderOfArrival(nextOrderOfArrival());
  child->setLocalZOrder(localZOrder);
}

void ProtectedNode::sortAllProtectedChildren() {
  if (!reorderProtectedChildDirty_) return;
  sortNodes(protectedChildren_);
  reorderProtectedChildDirty_ = false;
}

// An invisible node returns at once, so neither child list is visited. The matrix pushed here must
// be popped on every path that follows, or later nodes would draw with the wrong transform.
void ProtectedNode::visit(Renderer* renderer, const Mat4& parentTransform,
                          uint32_t parentFlags) {
  if (!visible_ || !isVisitableByVisitingCamera()) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  director_->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director_->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);
  sortAllChildren();
  // sortAllChildren already sorts the protected list in this class, so this call normally finds
  // the flag clear and returns.
  sortAllProtectedChildren();
  // Each call returns the index where it stopped, and the loops below resume there: i = 2 of 5
  // leaves children 2, 3 and 4. Both lists must be sorted by now. After draw the remaining
  // protected children come before the ordinary ones, which therefore end up on top.
  ssize_t i = visitNegative(children_, 0, renderer, modelViewTransform_, flags);
  ssize_t j = visitNegative(protectedChildren_, 0, renderer, modelViewTransform_, flags);
  if (isVisitableByVisitingCamera()) draw(renderer, modelViewTransform_, flags);
  for (; j < protectedChildren_.size(); ++j)
    protectedChildren_.at(j)->visit(renderer, modelViewTransform_, flags);
  for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);
  director_->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void ProtectedNode::sortAllChildren() {
  Node::sortAllChildren();
  sortAllProtectedChildren();
}

// Ordinary descendants win over protected ones. Among the protected, all direct children are
// compared before any subtree is searched, so a direct match beats a deeper one.
Node* ProtectedNode::getDescendantByName(const std::string& name) {
  if (Node* found = Node::getDescendantByName(name)) return found;
  for (Node* child : protectedChildren_)
    if (child->getName() == name) return child;
  for (Node* child : protectedChildren_)
    if (Node* found = child->getDescendantByName(name)) return found;
  return nullptr;
}

// Lifts each child above this node: with Z 3 here and 2 on the child, the child gets 3 + 2 + 1 = 6
// before its own children are stacked on that value. The result builds on the current Z, so a
// second call would give 3 + 6 + 1 = 10.
void ProtectedNode::stackChildrenZOrder() {
  Node::stackChildrenZOrder();
  for (Node* child : protectedChildren_) {
    child->setLocalZOrder(localZOrder_ + child->getLocalZOrder() + 1);
    child->stackChildrenZOrder();
  }
}

void ProtectedNode::setGlobalZOrder(float globalZOrder) {
  Node::setGlobalZOrder(globalZOrder);
  for (Node* child : protectedChildren_) child->setGlobalZOrder(globalZOrder);
}

void ProtectedNode::onEnter() {
  Node::onEnter();
  for (Node* child : protectedChildren_) child->onEnter();
}

void ProtectedNode::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  for (Node* child : protectedChildren_) child->onEnterTransitionDidFinish();
}

void ProtectedNode::onExit() {
  Node::onExit();
  for (Node* child : protectedChildren_) child->onExit();
}

void ProtectedNode::onExitTransitionDidStart() {
  Node::onExitTransitionDidStart();
  for (Node* child : protectedChildren_) child->onExitTransitionDidStart();
}

void ProtectedNode::cleanup() {
  Node::cleanup();
  for (Node* child : protectedChildren_) child->cleanup();
}

// The base call comes first because the children are given displayedOpacity_, this node's
// resulting value, and not parentOpacity.
void ProtectedNode::updateDisplayedOpacity(uint8_t parentOpacity) {
  Node::updateDisplayedOpacity(parentOpacity);
  for (Node* child : protectedChildren_) child->updateDisplayedOpacity(displayedOpacity_);
}

void ProtectedNode::updateDisplayedColor(const Color3B& parentColor) {
  Node::updateDisplayedColor(parentColor);
  for (Node* child : protectedChildren_) child->updateDisplayedColor(displayedColor_);
}

// With applyChildren false only this node changes; otherwise the flag goes down the whole
// protected subtree.
void ProtectedNode::addCameraMask(int flag, bool applyChildren) {
  Node::addCameraMask(flag, applyChildren);
  if (applyChildren)
    for (Node* child : protectedChildren_) child->addCameraMask(flag, true);
}

void ProtectedNode::removeCameraMask(int flag, bool applyChildren) {
  Node::removeCameraMask(flag, applyChildren);
  if (applyChildren)
    for (Node* child : protectedChildren_) child->removeCameraMask(flag, true);
}

// 255 is the neutral parent opacity, so the children fall back to their own values.
void ProtectedNode::disableCascadeOpacity() {
  Node::disableCascadeOpacity();
  for (Node* child : protectedChildren_) child->updateDisplayedOpacity(255);
}

// White is the neutral parent colour, just as 255 is for opacity.
void ProtectedNode::disableCascadeColor() {
  Node::disableCascadeColor();
  for (Node* child : protectedChildren_) child->updateDisplayedColor(Color3B(255, 255, 255));
}

}  // namespace ge
