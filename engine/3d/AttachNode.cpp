/*
 * Places a node's subtree in the frame of a bone by composing the bone's matrix into the node's
 * transform.
 */
#include "engine/3d/AttachNode.h"

#include "engine/3d/Bone3D.h"

namespace ge {

AttachNode* AttachNode::create(Bone3D* attachBone) {
  auto* node = new AttachNode(attachBone);
  node->init();
  node->autorelease();
  return node;
}

const Mat4& AttachNode::getNodeToParentTransform() const {
  const Mat4& local = Node::getNodeToParentTransform();
  // With the bone's matrix on the left, the local offset applies first, inside the bone's frame.
  // The next call overwrites the matrix returned here.
  transformToParent_ = attachBone_->getWorldMat() * local;
  return transformToParent_;
}

Mat4 AttachNode::getNodeToWorldTransform() const { return Node::getNodeToWorldTransform(); }

Mat4 AttachNode::getWorldToNodeTransform() const { return getNodeToWorldTransform().getInversed(); }

void AttachNode::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t) {
  // The bone moves without the node hearing of it: recompute the subtree every time.
  Node::visit(renderer, parentTransform, FLAGS_TRANSFORM_DIRTY | FLAGS_CONTENT_SIZE_DIRTY);
}

}  // namespace ge
