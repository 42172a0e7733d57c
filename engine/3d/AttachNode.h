#pragma once

#include "engine/2d/Node.h"

namespace ge {

class Bone3D;

/// A node whose frame follows one bone of its parent 3D sprite: its transform to the
/// parent is the bone's world matrix x its own local transform, recomputed on every
/// visit. The bone is not retained; the sprite's skeleton keeps it alive.
/// Threads: main thread only.
class AttachNode : public Node {
 public:
  static AttachNode* create(Bone3D* attachBone);

  const Mat4& getNodeToParentTransform() const override;
  Mat4 getNodeToWorldTransform() const override;
  Mat4 getWorldToNodeTransform() const override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  using Node::getNodeToParentTransform;
  using Node::visit;

  Bone3D* getAttachBone() const { return attachBone_; }

 protected:
  explicit AttachNode(Bone3D* attachBone) : attachBone_(attachBone) {}

 private:
  Bone3D* attachBone_;
  mutable Mat4 transformToParent_;
};

}  // namespace ge
