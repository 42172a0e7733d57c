#pragma once

namespace ge {

class Skeleton3D;

/// What a node owning a skeleton (Sprite3D) shows to the actions that drive its bones.
/// A holder without a skeleton binds no bones.
class SkeletonHolder {
 public:
  virtual Skeleton3D* getSkeleton() const = 0;

 protected:
  ~SkeletonHolder() = default;
};

}  // namespace ge
