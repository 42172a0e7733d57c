#pragma once

#include <vector>

#include "engine/math/BoneBlendState.h"
#include "engine/math/Mat4.h"

namespace ge {

/// The pose of one skeleton bone: rest pose, inverse bind pose, the blend
/// states written by the playing animations, and the local and world matrices
/// blended from them. Poses form a tree through non-owning links: whoever
/// builds the tree (the bone class of the 3D layer, a skeleton) keeps every
/// pose alive for as long as it is linked. Main thread only.
class BonePose {
 public:
  BonePose() = default;
  BonePose(const BonePose&) = delete;
  BonePose& operator=(const BonePose&) = delete;

  void setInverseBindPose(const Mat4& m) { invBindPose_ = m; }
  const Mat4& getInverseBindPose() const { return invBindPose_; }
  /// Stores the rest pose (the local matrix that resetPose restores).
  void setOriPose(const Mat4& m) { oriPose_ = m; }

  /// local = rest pose, for this pose and, recursively, every descendant.
  void resetPose();
  /// Sets the world-dirty flag on this pose and every descendant.
  void setWorldMatDirty(bool dirty);
  bool isWorldMatDirty() const { return worldDirty_; }
  /// The world matrix. While dirty it first blends the local matrix from the
  /// pending blend states and composes parent world x local (the parent is
  /// brought up to date first); a clean pose returns its stored matrix and
  /// leaves pending states for the next dirty update.
  const Mat4& getWorldMat();
  /// getWorldMat, then updateWorldMat of each child in order.
  void updateWorldMat();
  const Mat4& getLocalMat() const { return local_; }

  /// Records the values of one source. A state with the same tag is updated:
  /// each non-null component replaces the stored one and the weight is
  /// replaced; otherwise a new state (defaults for null components) is appended.
  /// @param trans [in] 3 floats or null; @param rot [in] 4 floats x, y, z, w or
  /// null; @param scale [in] 3 floats or null.
  void setAnimationValue(const float* trans, const float* rot, const float* scale, void* tag,
                         float weight);
  /// Drops the pending states of this pose and every descendant.
  void clearBoneBlendState();
  const std::vector<BoneBlendState>& getBlendStates() const { return blendStates_; }

  /// Tree links; none of them owns the other pose.
  void setParentPose(BonePose* parent) { parent_ = parent; }
  BonePose* getParentPose() const { return parent_; }
  /// Appends child unless it is already a child.
  void addChildPose(BonePose* child);
  /// Removes the first occurrence; nothing when absent.
  void removeChildPose(BonePose* child);
  int getChildPoseCount() const { return static_cast<int>(children_.size()); }
  BonePose* getChildPose(int index) const { return children_[index]; }

 private:
  /// Blends the pending states into the local matrix and consumes them.
  void updateLocalMat();

  Mat4 invBindPose_;
  Mat4 oriPose_;
  Mat4 world_;
  Mat4 local_;
  bool worldDirty_ = true;
  BonePose* parent_ = nullptr;
  std::vector<BonePose*> children_;
  std::vector<BoneBlendState> blendStates_;
};

}  // namespace ge
