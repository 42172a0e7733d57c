// The scene graph's side of 2D physics: bodies carried by nodes, the push of node
// transforms into bodies and the pull of body poses into nodes.
#include "engine/2d/Node.h"
#include "engine/2d/NodePhysicsLink.h"

namespace ge {

namespace {

NodePhysics* s_nodePhysics = nullptr;  // main thread only

}  // namespace

void setNodePhysics(NodePhysics* physics) { s_nodePhysics = physics; }
NodePhysics* getNodePhysics() { return s_nodePhysics; }

// Swaps the body and keeps physicsBodyAssociatedWith_ in step on this node and all its ancestors.
// Passing null only detaches. Without a registered implementation nothing changes, not even for
// null.
void Node::setPhysicsBody(PhysicsBody* body) {
  if (body == physicsBody_ || s_nodePhysics == nullptr) return;
  if (physicsBody_) {
    PhysicsBody* old = physicsBody_;
    // The field is cleared first, so the node no longer points at the body while detachBody runs.
    physicsBody_ = nullptr;
    s_nodePhysics->detachBody(old);
    for (Node* node = this; node; node = node->parent_) node->physicsBodyAssociatedWith_--;
  }
  if (body == nullptr) return;
  s_nodePhysics->attachBody(body, this);
  physicsBody_ = body;
  // Scale and rotation at attachment become the body's baseline. Under an unscaled parent, a node
  // attached at scale 2 and later set to 3 pushes 1.5.
  physicsScaleStartX_ = scaleX_;
  physicsScaleStartY_ = scaleY_;
  physicsRotationOffset_ = rotationZ_X_;
  for (Node* node = this; node; node = node->parent_) node->physicsBodyAssociatedWith_++;
  if (physicsWorld_) {
    // Forces the next update to push the pose even if no transform flag is set.
    physicsTransformDirty_ = true;
    s_nodePhysics->addBody(physicsWorld_, body);
  }
}

void Node::markPhysicsTransformChanged() {
  // The count includes bodies of descendants, so moving a node without a body still marks the
  // world when a body hangs below it.
  if (physicsWorld_ && physicsBodyAssociatedWith_ > 0 && s_nodePhysics)
    s_nodePhysics->setBodyTransformsDirty(physicsWorld_, true);
}

// Moves the subtree to another world, or out of any world when null. The body leaves the old world
// before it enters the new one. A node already in the given world ends the walk for its branch.
void Node::setPhysicsWorldRecursive(PhysicsWorld* world) {
  if (world == physicsWorld_) return;
  if (physicsBody_ && s_nodePhysics) {
    if (physicsWorld_) s_nodePhysics->removeBodyFromWorld(physicsBody_);
    if (world) {
      physicsTransformDirty_ = true;
      s_nodePhysics->addBody(world, physicsBody_);
    }
  }
  physicsWorld_ = world;
  for (Node* child : children_) child->setPhysicsWorldRecursive(world);
}

void Node::updatePhysicsBodyTransform(const Mat4& parentTransform, uint32_t parentFlags,
                                      float parentScaleX, float parentScaleY) {
  updateTransformFromPhysics_ = false;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  updateTransformFromPhysics_ = true;
  const float scaleX = parentScaleX * scaleX_;
  const float scaleY = parentScaleY * scaleY_;
  // Adds up rotations from the root down, which is why the node must finish before its children
  // are visited.
  physicsRotation_ = (parent_ ? parent_->physicsRotation_ : 0.0f) + rotationZ_X_;
  if (physicsBody_ && s_nodePhysics && ((flags & FLAGS_DIRTY_MASK) || physicsTransformDirty_)) {
    physicsTransformDirty_ = false;
    const Vec3 centre(contentSize_.width * 0.5f, contentSize_.height * 0.5f, 0.0f);
    Vec3 world;
    modelViewTransform_.transformPoint(centre, &world);
    Vec3 inParent;
    parentTransform.getInversed().transformPoint(world, &inParent);
    // Records the distance from the node's position to its content centre, in parent space, for
    // syncTransformFromPhysicsBody to subtract. With the position at (100, 50) and the centre at
    // (120, 60) the offset is (20, 10); a body later found at (130, 60) in parent space puts the
    // node at (110, 50).
    physicsOffsetX_ = inParent.x - position_.x;
    physicsOffsetY_ = inParent.y - position_.y;
    s_nodePhysics->pushBodyTransform(physicsBody_, Vec2(world.x, world.y),
                                     scaleX / physicsScaleStartX_, scaleY / physicsScaleStartY_,
                                     physicsRotation_ - physicsRotationOffset_);
  }
  for (Node* child : children_)
    child->updatePhysicsBodyTransform(modelViewTransform_, flags, scaleX, scaleY);
}

// Takes the pose back from the body. The node must hold a body, as physicsBody_ is passed on
// unchecked, and the offsets come from the last push.
void Node::syncTransformFromPhysicsBody(const Mat4& parentTransform, uint32_t parentFlags) {
  if (s_nodePhysics == nullptr) return;
  // Saved here and written back at the end, so that applying the body's own pose leaves the
  // world's dirty flag as it was.
  const bool dirty = physicsWorld_ && s_nodePhysics->bodyTransformsDirty(physicsWorld_);
  Vec2 position;
  if (s_nodePhysics->pullBodyPosition(physicsBody_, parentFlags != 0, &position)) {
    Vec3 local;
    parentTransform.getInversed().transformPoint(Vec3(position.x, position.y, 0.0f), &local);
    setPosition(local.x - physicsOffsetX_, local.y - physicsOffsetY_);
  }
  physicsRotation_ = s_nodePhysics->bodyRotation(physicsBody_);
  setRotation(physicsRotation_ - (parent_ ? parent_->physicsRotation_ : 0.0f) +
              physicsRotationOffset_);
  if (physicsWorld_) s_nodePhysics->setBodyTransformsDirty(physicsWorld_, dirty);
}

}  // namespace ge
