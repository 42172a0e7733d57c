/*
 * Helpers over the node tree, shared by the windows: a recursive search by name and a deferred
 * removal.
 */
#include "application/shell/panelTools.h"

#include "engine/2d/Node.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/Director.h"

ge::Node* findNamed(ge::Node* root, const std::string& name) {
  if (root == nullptr) return nullptr;
  for (ge::Node* child : root->getChildren()) {
    if (child->getName() == name) return child;
    if (ge::Node* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

void removeLater(ge::Node* node) {
  // Without this reference the node could be destroyed before the queued function runs; the
  // release there balances it.
  node->retain();
  ge::Director::getInstance()->getScheduler()->performFunctionInMainThread([node] {
    node->removeFromParent();
    node->release();
  });
}
