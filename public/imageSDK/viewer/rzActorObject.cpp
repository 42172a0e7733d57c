/*
 * Keeps an actor's nodes in step with its render window. Nodes may be added before or after the
 * window is set: earlier ones are only listed until setRenderWindow hands them over, later ones go
 * to the window at once. Adding passes through list, which refuses duplicates, and each of the
 * three lists pairs with its own add and remove calls on the window.
 */
#include "public/imageSDK/viewer/rzActorObject.h"

#include "public/imageSDK/viewer/rzRenderWindowBase.h"
#include "public/kyui/KyNotificationCenter.h"

namespace rzImageSDK {

rzActorObject* rzActorObject::create() {
  rzActorObject* actor = new rzActorObject();
  if (!actor->init()) {
    actor->release();
    return nullptr;
  }
  actor->autorelease();
  return actor;
}

rzActorObject::~rzActorObject() { rzActorObject::clear(); }

bool rzActorObject::init() {
  if (!rzObject::init()) return false;
  // Forgets the window without releasing it, so init has to run before setRenderWindow.
  window_ = nullptr;
  return true;
}

void rzActorObject::clear() {
  rzObject::clear();
  KyUI::KyNotificationCenter::getInstance()->removeObserver(this);
  if (window_) window_->release();
  window_ = nullptr;
  nodes_.clear();
  actorNodes_.clear();
  overlayNodes_.clear();
}

void rzActorObject::setRenderWindow(rzRenderWindowBase* window) {
  if (window_ || !window) return;
  window->retain();
  window_ = window;
  for (ge::Node* node : nodes_) window_->addChild(node);
  for (ge::Node* node : actorNodes_) window_->addActorNode(node);
  for (ge::Node* node : overlayNodes_) window_->addOverlayNode(node);
}

// Reaches only the nodes listed at this moment; one added later keeps its own visibility.
void rzActorObject::setVisible(bool visible) {
  if (!window_) return;
  for (const ge::Vector<ge::Node*>* nodes : {&nodes_, &actorNodes_, &overlayNodes_})
    for (ge::Node* node : *nodes) node->setVisible(visible);
}

bool rzActorObject::list(ge::Vector<ge::Node*>& nodes, ge::Node* node) {
  if (!node) return false;
  // Compares object ids within this one list. The false result also stops the add methods from
  // handing the window the same node twice.
  for (ge::Node* n : nodes)
    if (n->getObjectID() == node->getObjectID()) return false;
  node->setTag(static_cast<int>(getObjectID()));
  nodes.pushBack(node);
  return true;
}

void rzActorObject::unlist(ge::Vector<ge::Node*>& nodes, ge::Node* node) {
  for (ssize_t i = 0; i < nodes.size(); ++i) {
    if (nodes.at(i)->getObjectID() == node->getObjectID()) {
      nodes.erase(i);
      // One match is enough, as list lets a node in only once; leaving here also avoids walking on
      // over shifted indexes.
      return;
    }
  }
}

void rzActorObject::addNode(ge::Node* node) {
  if (list(nodes_, node) && window_) window_->addChild(node);
}

void rzActorObject::removeNode(ge::Node* node) {
  if (!node) return;
  node->retain();  // the list may hold the last reference
  unlist(nodes_, node);
  // Runs even when the node was not in the list.
  if (window_) window_->removeChild(node, true);
  node->release();
}

void rzActorObject::addActorNode(ge::Node* node) {
  if (list(actorNodes_, node) && window_) window_->addActorNode(node);
}

void rzActorObject::removeActorNode(ge::Node* node) {
  if (!node) return;
  node->retain();
  unlist(actorNodes_, node);
  if (window_) window_->removeActorNode(node);
  node->release();
}

void rzActorObject::addOverlayNode(ge::Node* node) {
  if (list(overlayNodes_, node) && window_) window_->addOverlayNode(node);
}

// The lists keep their references during the loops, so a node that leaves the window is not
// destroyed while it is being visited.
void rzActorObject::detachNodes() {
  if (!window_) return;
  for (ge::Node* node : nodes_) window_->removeChild(node, true);
  for (ge::Node* node : actorNodes_) window_->removeActorNode(node);
  for (ge::Node* node : overlayNodes_) window_->removeOverlayNode(node);
}

}  // namespace rzImageSDK
