// Children, names and tags, z orders, lifecycle and closing of Node.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "engine/2d/ComponentContainer.h"
#include "engine/2d/Node.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventKeyboard.h"
#include "engine/base/EventListenerKeyboard.h"
#include "engine/base/Log.h"

namespace ge {

namespace {
// One counter serves all nodes. Only the order of the numbers matters, and they are compared
// between siblings with equal local z.
int s_globalOrderOfArrival = 1;
}

int Node::nextOrderOfArrival() { return s_globalOrderOfArrival++; }

// ---- Adding and removing ----------------------------------------------------------------

void Node::addChild(Node* child) { addChild(child, child->localZOrder_, child->name_); }

void Node::addChild(Node* child, int localZOrder) { addChild(child, localZOrder, child->name_); }

void Node::addChild(Node* child, int localZOrder, int tag) {
  // With the flag true the helper sets the tag and ignores the empty name, so the child keeps the
  // name it had.
  addChildHelper(child, localZOrder, tag, std::string(), true);
}

void Node::addChild(Node* child, int localZOrder, const std::string& name) {
  // The -1 is never applied: with the flag false the helper sets the name and leaves the child's
  // tag alone.
  addChildHelper(child, localZOrder, -1, name, false);
}

// All addChild() overloads of Node end here. A refusal is logged and returned as false, but those
// overloads return void, so their callers see only the log.
bool Node::addChildHelper(Node* child, int localZOrder, int tag, const std::string& name,
                          bool setTagFlag) {
  // A node in two child lists would be released twice: refuse the second parent.
  if (child == nullptr || child->parent_ != nullptr || child == this) {
    log("Node::addChild: refused a null child, this node itself or a child that has a parent");
    return false;
  }
  if (children_.empty()) children_.reserve(4);
  transformUpdated_ = true;
  // The child is appended at the end whatever its z; sortAllChildren() puts it in place later
  // because of this flag.
  reorderChildDirty_ = true;
  children_.pushBack(child);
  child->_setLocalZOrder(localZOrder);
  if (setTagFlag)
    child->setTag(tag);
  else
    child->setName(name);
  // The parent is linked before onEnter() below, so code run there can already reach it through
  // getParent().
  child->setParent(this);
  child->setOrderOfArrival(nextOrderOfArrival());
  // The child's count is added to this node and each ancestor: a child with 2 raises the count by
  // 2 all the way up to the root.
  if (child->physicsBodyAssociatedWith_ != 0)
    for (Node* node = this; node; node = node->parent_)
      node->physicsBodyAssociatedWith_ += child->physicsBodyAssociatedWith_;
  if (physicsWorld_) child->setPhysicsWorldRecursive(physicsWorld_);
  // A child added to a running node enters at once; otherwise it waits for this node's onEnter().
  // If the transition is still going on, the second call comes later from
  // onEnterTransitionDidFinish().
  if (running_) {
    child->onEnter();
    if (isTransitionFinished_) child->onEnterTransitionDidFinish();
  }
  if (cascadeColorEnabled_) updateCascadeColor();
  if (cascadeOpacityEnabled_) updateCascadeOpacity();
  return true;
}

void Node::removeFromParentAndCleanup(bool cleanupFlag) {
  // The parent may hold the last reference, so this node may no longer exist when the call
  // returns.
  if (parent_) parent_->removeChild(this, cleanupFlag);
}

void Node::removeChild(Node* child, bool cleanupFlag) {
  if (children_.empty()) return;
  const ssize_t index = children_.getIndex(child);
  // A node that is not in the list is ignored.
  if (index != -1) detachChild(child, index, cleanupFlag);
}

// The order matters: the exit calls and cleanup() run while the child still has its parent and its
// place in the list. Erasing comes last, as it may release the last reference and destroy the
// child.
void Node::detachChild(Node* child, ssize_t index, bool doCleanup) {
  if (running_) {
    child->onExitTransitionDidStart();
    child->onExit();
  }
  if (child->physicsWorld_) child->setPhysicsWorldRecursive(nullptr);
  if (doCleanup) child->cleanup();
  child->setParent(nullptr);
  children_.erase(index);
}

void Node::removeChildByTag(int tag, bool cleanupFlag) {
  // Removes the first match only; further children with the same tag stay.
  if (Node* child = getChildByTag(tag)) removeChild(child, cleanupFlag);
}

void Node::removeChildByName(const std::string& name, bool cleanupFlag) {
  if (Node* child = getChildByName(name)) removeChild(child, cleanupFlag);
}

void Node::removeAllChildrenWithCleanup(bool cleanupFlag) {
  // Takes each child through the steps of detachChild() but empties the list once at the end. Exit
  // callbacks must not add or remove children of this node, since that would disturb the loop.
  for (Node* child : children_) {
    if (running_) {
      child->onExitTransitionDidStart();
      child->onExit();
    }
    if (child->physicsWorld_) child->setPhysicsWorldRecursive(nullptr);
    if (cleanupFlag) child->cleanup();
    child->setParent(nullptr);
  }
  children_.clear();
}

// Sets only the upward link and the flags that depend on it; the caller keeps children_ in step.
// With null the walk upward does nothing.
void Node::setParent(Node* parent) {
  parent_ = parent;
  markHasDescendantsUpward(parent);
  markTransformDirty();
}

void Node::markHasDescendantsUpward(Node* start) {
  for (Node* p = start; p != nullptr; p = p->getParent()) p->hasDescendants_ = true;
}

// ---- Searches ---------------------------------------------------------------------------

Node* Node::getChildByTag(int tag) const {
  for (Node* child : children_)
    if (child && child->tag_ == tag) return child;
  return nullptr;
}

// Depth first: a child's whole subtree is searched before its next sibling, so a deep match under
// the first child wins over the second child itself.
Node* Node::getDescendantByTag(int tag) const {
  for (Node* child : children_) {
    if (child->getTag() == tag) return child;
    if (Node* found = child->getDescendantByTag(tag)) return found;
  }
  return nullptr;
}

Node* Node::getChildByName(const std::string& name) const {
  const size_t hash = std::hash<std::string>()(name);
  // Comparing hashes rejects most names cheaply. The string comparison is still needed because
  // different names can share a hash.
  for (Node* child : children_)
    if (child->hashOfName_ == hash && child->name_ == name) return child;
  return nullptr;
}

// Unlike the search by tag, all direct children are tried before any subtree, so a direct child
// wins over a deeper node of the same name.
Node* Node::getDescendantByName(const std::string& name) {
  const size_t hash = std::hash<std::string>()(name);
  for (Node* child : children_)
    if (child->hashOfName_ == hash && child->name_ == name) return child;
  for (Node* child : children_)
    if (Node* found = child->getDescendantByName(name)) return found;
  return nullptr;
}

void Node::setName(const std::string& name) {
  name_ = name;
  // Must change together with name_, or the searches by name would miss this node.
  hashOfName_ = std::hash<std::string>()(name);
}

void Node::setUserObject(Ref* userObject) {
  // Retaining first keeps the object alive when the same one is set again.
  if (userObject) userObject->retain();
  if (userObject_) userObject_->release();
  userObject_ = userObject;
}

// A leading "//" applies the pattern at every level below this node, and a trailing "/.." moves
// the match one level down. "//ab/.." becomes "[[:alnum:]]+/ab", searched recursively. The
// callback returns true to stop the enumeration.
void Node::enumerateChildren(const std::string& name,
                             const std::function<bool(Node*)>& callback) const {
  const size_t length = name.length();
  size_t subStart = 0;
  size_t subLength = length;
  bool searchRecursively = false;
  bool searchFromParent = false;
  if (length > 2) {
    if (name[0] == '/' && name[1] == '/') {
      searchRecursively = true;
      subStart = 2;
      subLength -= 2;
    }
    if (length > 3 && name[length - 3] == '/' && name[length - 2] == '.') {
      if (name[length - 1] == '.') {
        searchFromParent = true;
        subLength -= 3;
      }
    }
  }
  std::string pattern = name.substr(subStart, subLength);
  // The added part matches a child whose name is one or more letters or digits; the rest is then
  // matched against that child's children.
  if (searchFromParent) pattern.insert(0, "[[:alnum:]]+/");
  if (searchRecursively)
    doEnumerateRecursive(this, pattern, callback);
  else
    doEnumerate(pattern, callback);
}

bool Node::doEnumerateRecursive(const Node* node, const std::string& pattern,
                                const std::function<bool(Node*)>& callback) const {
  // Tries the pattern with this node as the start, then with each child as the start. True means
  // the callback asked to stop, and it ends the whole walk.
  if (node->doEnumerate(pattern, callback)) return true;
  for (Node* child : node->getChildren())
    if (doEnumerateRecursive(child, pattern, callback)) return true;
  return false;
}

// The pattern is a copy because its first segment is cut off here: "a/b" matches children against
// "a" and passes "b" on to those that fit. The callback sees only nodes that match the last
// segment.
bool Node::doEnumerate(std::string pattern, const std::function<bool(Node*)>& callback) const {
  const size_t slash = pattern.find('/');
  const bool needRecursive = slash != std::string::npos;
  std::string searchName = pattern;
  if (needRecursive) {
    searchName = pattern.substr(0, slash);
    pattern.erase(0, slash + 1);
  }
  for (Node* child : children_) {
    // A pattern that is not a valid expression matches nothing.
    bool matched = false;
    try {
      // The whole name has to match: "item[0-9]" accepts "item7" but not "item70".
      matched = std::regex_match(child->name_, std::regex(searchName));
    } catch (const std::regex_error&) {
      return false;
    }
    if (!matched) continue;
    if (needRecursive) {
      if (child->doEnumerate(pattern, callback)) return true;
    } else if (callback(child)) {
      return true;
    }
  }
  return false;
}

std::string Node::getDescription() const {
  char text[64];
  std::snprintf(text, sizeof text, "<Node | Tag = %d", tag_);
  return text;
}

// ---- Z orders ---------------------------------------------------------------------------

void Node::setLocalZOrder(int z) {
  if (localZOrder_ == z) return;
  localZOrder_ = z;
  // The parent also gives a new arrival number, so this node goes behind siblings that already
  // have the new z.
  if (parent_) parent_->reorderChild(this, z);
  if (eventDispatcher_) eventDispatcher_->setDirtyForNode(this);
}

// Moves nothing in the list; it only records the new place for the next sortAllChildren().
void Node::reorderChild(Node* child, int z) {
  reorderChildDirty_ = true;
  child->setOrderOfArrival(nextOrderOfArrival());
  child->_setLocalZOrder(z);
}

void Node::sortNodes(Vector<Node*>& list) {
  // std::sort does not keep the order of equal elements, so arrival decides between equal z. The
  // (z, arrival) pairs (0,5), (1,2), (0,3) become (0,3), (0,5), (1,2).
  std::sort(list.begin(), list.end(), [](Node* a, Node* b) {
    return a->getLocalZOrder() < b->getLocalZOrder() ||
           (a->getLocalZOrder() == b->getLocalZOrder() &&
            a->getOrderOfArrival() < b->getOrderOfArrival());
  });
}

void Node::sortAllChildren() {
  if (!reorderChildDirty_) return;
  sortNodes(children_);
  reorderChildDirty_ = false;
}

void Node::stackChildrenZOrder() {
  for (Node* child : children_) {
    // Lifts each child above its parent: with this node at 10, a child at 0 becomes 11 and its own
    // child at 0 becomes 12. Values add up, so a second call would raise that child from 11 to 22.
    child->setLocalZOrder(localZOrder_ + child->getLocalZOrder() + 1);
    child->stackChildrenZOrder();
  }
}

void Node::setGlobalZOrder(float globalZOrder) {
  if (globalZOrder_ != globalZOrder || std::isnan(globalZOrder)) {
    globalZOrder_ = globalZOrder;
    if (eventDispatcher_) eventDispatcher_->setDirtyForNode(this);
  }
  // Outside the test above, so the subtree gets the value even if this node already had it.
  for (Node* child : children_) child->setGlobalZOrder(globalZOrder);
}

// ---- Lifecycle --------------------------------------------------------------------------

void Node::onEnter() {
  if (onEnterCallback_) onEnterCallback_();
  if (componentContainer_ && !componentContainer_->isEmpty()) componentContainer_->onEnter();
  isTransitionFinished_ = false;
  for (Node* child : children_) child->onEnter();
  resume();
  // Set last on purpose. A child added by the callback above is not entered by addChildHelper()
  // but by the loop, so it enters once and not twice.
  running_ = true;
}

void Node::onEnterTransitionDidFinish() {
  if (onEnterTransitionDidFinishCallback_) onEnterTransitionDidFinishCallback_();
  // Set after the callback, so a child added there is told by the loop below and not a second time
  // by addChildHelper().
  isTransitionFinished_ = true;
  for (Node* child : children_) child->onEnterTransitionDidFinish();
}

void Node::onExitTransitionDidStart() {
  if (onExitTransitionDidStartCallback_) onExitTransitionDidStartCallback_();
  for (Node* child : children_) child->onExitTransitionDidStart();
}

void Node::onExit() {
  if (onExitCallback_) onExitCallback_();
  if (componentContainer_ && !componentContainer_->isEmpty()) componentContainer_->onExit();
  // Timers and actions are only paused, so a node that enters again continues them; cleanup() is
  // what removes them.
  pause();
  running_ = false;
  for (Node* child : children_) child->onExit();
}

// Takes the whole subtree apart: each child is cleaned up in turn and loses its parent link. The
// callback runs last, when the node has no children left.
void Node::cleanup() {
  stopAllActions();
  if (scheduler_) scheduler_->unscheduleAllForTarget(this);
  for (Node* child : children_) {
    if (child->physicsWorld_) child->setPhysicsWorldRecursive(nullptr);  // it leaves the tree
    child->cleanup();
    child->parent_ = nullptr;
  }
  children_.clear();
  if (cleanupCallback_) cleanupCallback_(this);
}

// ---- Closing ----------------------------------------------------------------------------

bool Node::close() {
  // May destroy this node, so no member is used afterwards.
  removeFromParent();
  return true;
}

void Node::enableEscapeToClose() {
  // Set even without a dispatcher, so findTopmostClosable() can still find the node.
  closable_ = true;
  if (!eventDispatcher_) return;
  EventListenerKeyboard* listener = EventListenerKeyboard::create();
  // The lambda holds a bare this, so the listener must not outlive the node; it is registered for
  // this node below.
  listener->onKeyReleased = [this](EventKeyboard::KeyCode key, Event* event) {
    onEscapeKeyReleased(static_cast<int>(key), event);
  };
  eventDispatcher_->addEventListenerWithSceneGraphPriority(listener, this);
}

void Node::onEscapeKeyReleased(int keyCode, Event* event) {
  if (keyCode != static_cast<int>(EventKeyboard::KeyCode::KEY_ESCAPE)) return;
  // Stopped before close(), which may destroy this node, so that one key press does not go on to
  // close another.
  if (event) event->stopPropagation();
  close();
}

// Returns the closable node of this subtree with the highest global z, then the highest local z,
// or null if there is none. Ties keep the earlier candidate: a child at (0,0) does not replace its
// parent at (0,0), but one at (0,1) does.
Node* Node::findTopmostClosable() {
  Node* candidate = closable_ ? this : nullptr;
  for (Node* child : children_) {
    Node* q = child->findTopmostClosable();
    if (!q) continue;
    if (!candidate || q->getGlobalZOrder() > candidate->getGlobalZOrder() ||
        (q->getGlobalZOrder() == candidate->getGlobalZOrder() &&
         q->getLocalZOrder() > candidate->getLocalZOrder()))
      candidate = q;
  }
  return candidate;
}

}  // namespace ge
